// Span store speed: the writes of the capture path, a day's listing and the
// roll-up of old uploaded spans, on real SQLite files.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "quorvelin/store.hpp"
#include "quorvelin/timer.hpp"

namespace {

using quorvelin::Span;
using quorvelin::SqliteSpanStore;

constexpr std::uint64_t day_ms = 86'400'000;
constexpr std::uint64_t base_ms = 1'700'000'000'000;

std::string temp_path(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("quorvelin-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  return file.string();
}

std::unique_ptr<SqliteSpanStore> open_store(const std::string& path) {
  auto store = SqliteSpanStore::open(path);
  if (!store) throw std::runtime_error(store.error().message());
  return std::move(*store);
}

// Fills the table in one transaction straight through SQLite: building a
// large fixture through `put` would take most of the run.
void fill(const std::string& path, std::uint64_t days, std::uint64_t per_day, bool uploaded) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO spans (app, title, start, end, idle, uploaded) "
                     "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
                     -1, &insert, nullptr);
  const std::uint64_t step = day_ms / per_day;
  for (std::uint64_t d = 0; d < days; ++d) {
    for (std::uint64_t i = 0; i < per_day; ++i) {
      const std::uint64_t start = base_ms + d * day_ms + i * step;
      const std::string app = "App " + std::to_string(i % 12);
      const std::string start_text = quorvelin::timer::unix_ms_to_iso(start);
      const std::string end_text = quorvelin::timer::unix_ms_to_iso(start + step);
      sqlite3_bind_text(insert, 1, app.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, "Some window title - Editor", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, start_text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, end_text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 5, uploaded ? 1 : 0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_PutNewSpan(benchmark::State& state) {
  auto store = open_store(temp_path("put-new.sqlite"));
  std::uint64_t start = base_ms;
  for (auto _ : state) {
    Span span{"Editor", "main.cpp - project", quorvelin::timer::unix_ms_to_iso(start),
              quorvelin::timer::unix_ms_to_iso(start + 5'000), false};
    benchmark::DoNotOptimize(store->put(span));
    start += 10'000;
  }
}
BENCHMARK(BM_PutNewSpan)->Unit(benchmark::kMicrosecond);

void BM_PutGrowingSpan(benchmark::State& state) {
  auto store = open_store(temp_path("put-growing.sqlite"));
  const std::string start = quorvelin::timer::unix_ms_to_iso(base_ms);
  std::uint64_t end = base_ms + 30'000;
  for (auto _ : state) {
    Span span{"Editor", "main.cpp - project", start, quorvelin::timer::unix_ms_to_iso(end), false};
    benchmark::DoNotOptimize(store->put(span));
    end += 30'000;
  }
}
BENCHMARK(BM_PutGrowingSpan)->Unit(benchmark::kMicrosecond);

void BM_ListOneDayOf180(benchmark::State& state) {
  const std::string path = temp_path("list.sqlite");
  open_store(path);
  fill(path, 180, 2'000, true);
  auto store = open_store(path);
  std::uint64_t day = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto [from, to] =
        quorvelin::store::utc_day_bounds(quorvelin::timer::unix_ms_to_iso(base_ms + day * day_ms));
    auto listed = store->list_range(from, to);
    rows = listed ? listed->size() : 0;
    day = (day + 1) % 180;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListOneDayOf180)->Unit(benchmark::kMillisecond);

void BM_RollupOneMillion(benchmark::State& state) {
  const std::string path = temp_path("rollup.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    open_store(path);
    fill(path, 500, 2'000, true);
    auto store = open_store(path);
    state.ResumeTiming();
    auto folded = store->rollup(quorvelin::timer::unix_ms_to_iso(base_ms + 800 * day_ms));
    state.counters["folded"] = static_cast<double>(folded ? *folded : 0);
  }
}
BENCHMARK(BM_RollupOneMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
