// The privacy filter on the capture path: one filter is built from the
// settings for every span, then the span is filtered. Runs over 10,000
// realistic titles (browsers with addresses, editors, terminals, chat) with
// the built-in deny list and 20 title patterns of the user's.
//
// "per_span" is the mean time per span.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "quorvelin/pattern.hpp"
#include "quorvelin/privacy.hpp"

namespace {

using quorvelin::Privacy;
using quorvelin::Span;

constexpr std::size_t SPAN_COUNT = 10'000;

const std::vector<std::string> USER_APPS = {"signal", "whatsapp", "Ledger Live"};

const std::vector<std::string> USER_TITLES = {
    "(?i)salary",          R"((?i)\bhr\b)",
    "(?i)medical",         "Confidential",
    "(?i)therapy",         "(?i)tax return",
    "(?i)payroll",         R"((?i)\bpin\b)",
    "^Private:",           "(?i)interview",
    "(?i)lawyer|attorney", "(?i)diagnos(?:is|es)",
    R"((?i)\bnda\b)",      "Secret Project [A-Z]+",
    "(?i)dating",          "(?i)bewerbung",
    "(?i)gehalt",          R"(\d{4}-\d{4}-\d{4}-\d{4})",
    "(?i)passport",        R"((?i)\bvisa\s+application\b)",
};

struct Source {
  const char* app;
  std::vector<std::string> titles;
};

std::vector<Span> realistic_spans() {
  const std::vector<Source> sources = {
      {"Google Chrome",
       {"Pull request #{n} by dev \xC2\xB7 org/repo - Google Chrome",
        "https://github.com/org/repo/pull/{n}/files?diff=split&token=abc{n} - Google Chrome",
        "Inbox ({n}) - someone@example.com - Gmail - Google Chrome",
        "localhost:3000/dashboard?user={n} - Google Chrome",
        "Sign in - Google Accounts - Google Chrome", "Quarterly plan - Docs - Google Chrome",
        "jira.example.com/browse/PRJ-{n} and 3 more pages - Google Chrome",
        "Wiki - Google Chrome (Incognito)"}},
      {"Firefox",
       {"Rust by Example \xE2\x80\x94 Mozilla Firefox",
        "Search results for cats at docs.example.org/search?q=cats&session_token=x{n} \xE2\x80\x94 "
        "Mozilla Firefox",
        "Page \xE2\x80\x94 Mozilla Firefox Private Browsing",
        "Nouvel onglet \xE2\x80\x94 Mozilla Firefox"}},
      {"Safari",
       {"Apple \xE2\x80\x94 Safari", "10.0.0.{n}/status \xE2\x80\x94 Safari",
        "Online Banking \xE2\x80\x94 Safari"}},
      {"Code",
       {"main.cpp \xE2\x80\x94 quorvelin \xE2\x80\x94 Visual Studio Code",
        "privacy_test.cpp \xE2\x80\x94 quorvelin \xE2\x80\x94 Visual Studio Code",
        "README.md - notes - Visual Studio Code", "settings.json \xE2\x80\x94 Code"}},
      {"Terminal",
       {"dev@build-{n}: ~/src/quorvelin",
        "curl https://api.example.com/v1/items?api_key=K{n}&page=2 \xE2\x80\x94 bash",
        "ssh prod-db-{n}", "git push origin main", "vim ~/.config/app/config.toml",
        "psql postgres://admin:hunter{n}@db.internal:5432/app?sslmode=require"}},
      {"Slack", {"general (Channel) - Team - Slack", "Direct message with Sam - Slack"}},
      {"Spotify", {"Song {n} - Artist"}},
      {"KeePassXC", {"Passwords.kdbx - KeePassXC"}},
  };

  std::mt19937 random(20240501);
  std::vector<Span> spans;
  spans.reserve(SPAN_COUNT);
  for (std::size_t i = 0; i < SPAN_COUNT; ++i) {
    const Source& source = sources[random() % sources.size()];
    std::string title = source.titles[random() % source.titles.size()];
    for (std::size_t at = title.find("{n}"); at != std::string::npos; at = title.find("{n}")) {
      title.replace(at, 3, std::to_string(random() % 1000));
    }
    spans.push_back(Span{source.app, std::move(title), "2024-05-01T09:00:00.000Z",
                         "2024-05-01T09:00:05.000Z", false});
  }
  return spans;
}

const std::vector<Span>& spans() {
  static const std::vector<Span> all = realistic_spans();
  return all;
}

void report_per_span(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(SPAN_COUNT));
  state.counters["per_span"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(SPAN_COUNT),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What the capture path does: a filter built from the settings per span.
void BM_AcceptWithRebuild(benchmark::State& state) {
  for (auto _ : state) {
    for (const Span& span : spans()) {
      const Privacy privacy(false, false, USER_APPS, USER_TITLES);
      benchmark::DoNotOptimize(privacy.accept(span));
    }
  }
  report_per_span(state);
}
BENCHMARK(BM_AcceptWithRebuild)->Unit(benchmark::kMillisecond);

void BM_AcceptOnly(benchmark::State& state) {
  const Privacy privacy(false, false, USER_APPS, USER_TITLES);
  for (auto _ : state) {
    for (const Span& span : spans()) benchmark::DoNotOptimize(privacy.accept(span));
  }
  report_per_span(state);
}
BENCHMARK(BM_AcceptOnly)->Unit(benchmark::kMillisecond);

void BM_RebuildOnly(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Privacy(false, false, USER_APPS, USER_TITLES));
  }
}
BENCHMARK(BM_RebuildOnly)->Unit(benchmark::kMicrosecond);

// The rebuild if every pattern were compiled afresh, as a reference for the
// cache that the rebuild uses.
void BM_RebuildWithoutPatternCache(benchmark::State& state) {
  using quorvelin::pattern::WordEdges;
  for (auto _ : state) {
    for (const auto text : quorvelin::privacy::DENIED_TITLES_BUILTIN) {
      benchmark::DoNotOptimize(quorvelin::pattern::compile_uncached(text, WordEdges::Unicode));
    }
    for (const std::string& text : USER_TITLES) {
      benchmark::DoNotOptimize(quorvelin::pattern::compile_uncached(text, WordEdges::Engine));
    }
  }
}
BENCHMARK(BM_RebuildWithoutPatternCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
