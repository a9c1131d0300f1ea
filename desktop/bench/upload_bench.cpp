// Span upload speed: one batch of 200 pending spans read from a real SQLite
// store, sent to the stand-in server on 127.0.0.1 and marked uploaded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "quorvelin/http.hpp"
#include "quorvelin/store.hpp"
#include "quorvelin/timer.hpp"
#include "quorvelin/upload.hpp"
#include "stand_in_server.hpp"

namespace {

using namespace quorvelin;

constexpr std::string_view token = "bench-token";

void BM_UploadBatchOf200(benchmark::State& state) {
  testing::StandInServer server;
  BlockingHttp http;
  const std::string body = std::string{R"({"token":")"} + std::string{token} + "\"}";
  const HttpHeader json{"content-type", "application/json"};
  if (!http.request("POST", server.origin() + "/__test/tokens", {&json, 1}, body)) {
    throw std::runtime_error("cannot register the token");
  }

  const auto dir = std::filesystem::temp_directory_path() /
                   ("quorvelin-upload-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto opened = SqliteSpanStore::open((dir / "activity.sqlite").string());
  if (!opened) throw std::runtime_error(opened.error().message());
  auto store = std::move(*opened);

  std::uint64_t start = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 200; ++i, start += 10'000) {
      (void)store->put(Span{"Editor", "main.cpp - project", timer::unix_ms_to_iso(start),
                            timer::unix_ms_to_iso(start + 5'000), false});
    }
    UploadSchedule schedule;
    state.ResumeTiming();
    auto outcome =
        upload::upload_pending(http, *store, schedule, server.origin(), token, "bench", start);
    if (!outcome) state.SkipWithError("upload failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UploadBatchOf200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
