// Fault injection across modules: a writer killed mid-run, a server that
// misbehaves in every way it can, a wall clock that jumps, and files damaged
// between runs. Each uses the real SQLite store and, where uploads happen,
// the stand-in server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory_keychain.hpp"
#include "quorvelin/idle.hpp"
#include "quorvelin/keychain.hpp"
#include "quorvelin/nudge.hpp"
#include "quorvelin/pairing.hpp"
#include "quorvelin/settings.hpp"
#include "quorvelin/store.hpp"
#include "quorvelin/timer.hpp"
#include "quorvelin/upload.hpp"
#include "server_control.hpp"
#include "span_file.hpp"
#include "stand_in_server.hpp"
#include "temp_dir.hpp"

namespace quorvelin {
namespace {

using testing::integrity_check;
using testing::TempDir;
using Kind = UploadOutcome::Kind;

// 2024-05-01T10:00:00.000Z
constexpr std::uint64_t now = 1'714'557'600'000;
constexpr const char* token = "fault-test-token";
constexpr const char* device = "laptop";

std::string iso(std::uint64_t ms) { return timer::unix_ms_to_iso(ms); }

std::unique_ptr<SqliteSpanStore> open_store(const std::string& path) {
  auto opened = SqliteSpanStore::open(path);
  if (!opened) throw std::runtime_error(opened.error().message());
  return std::move(*opened);
}

// Every stored span, by start.
std::vector<StoredSpan> all_spans(SpanStore& store) {
  auto listed = store.list_range("0000", "9999");
  if (!listed) throw std::runtime_error(listed.error().message());
  return *listed;
}

// The stand-in server with a registered token, and what it holds.
class FaultsAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::StandInServer::available()) GTEST_SKIP() << "testserver is not built";
    server_ = std::make_unique<testing::StandInServer>();
    control_.emplace(server_->origin());
    control_->accept_token(token);
    store_ = open_store(db_path_);
  }

  // The spans the server holds.
  nlohmann::json held_spans() {
    return control_->activity().value("spans", nlohmann::json::array());
  }

  UploadResult attempt(std::uint64_t at) { return attempt_over(http_, at); }

  UploadResult attempt_over(Http& http, std::uint64_t at) {
    return upload::upload_pending(http, *store_, schedule_, server_->origin(), token, device, at);
  }

  // Compares the server with the store: every stored span exactly once, in
  // its stored version, and nothing pending. Returns how many the server holds.
  std::size_t expect_server_matches_store() {
    const auto stored = all_spans(*store_);
    const auto held = held_spans();
    std::map<std::string, int> times_held;
    for (const auto& span : held) ++times_held[span["start"].get<std::string>()];
    for (const auto& [start, times] : times_held) EXPECT_EQ(times, 1) << start;
    std::map<std::string, nlohmann::json> by_start;
    for (const auto& span : held) by_start[span["start"].get<std::string>()] = span;
    EXPECT_EQ(held.size(), stored.size());
    for (const auto& row : stored) {
      const auto found = by_start.find(row.span.start);
      if (found == by_start.end()) {
        ADD_FAILURE() << "not on the server: " << row.span.start;
        continue;
      }
      const auto& span = found->second;
      EXPECT_EQ(span["end"], row.span.end) << row.span.start;
      EXPECT_EQ(span["title"], row.span.title) << row.span.start;
      EXPECT_EQ(span["app"], row.span.app) << row.span.start;
      EXPECT_EQ(span["idle"], row.span.idle) << row.span.start;
      EXPECT_EQ(span["device"], device) << row.span.start;
      EXPECT_TRUE(row.uploaded) << row.span.start;
    }
    auto pending = store_->pending_upload(1'000'000);
    EXPECT_TRUE(pending && pending->empty());
    return held.size();
  }

  TempDir dir_;
  std::string db_path_ = dir_.file("activity.sqlite");
  // Uploads and test calls on connections of their own (see server_control.hpp).
  BlockingHttp http_;
  UploadSchedule schedule_;
  std::unique_ptr<testing::StandInServer> server_;
  std::optional<testing::ServerControl> control_;
  std::unique_ptr<SqliteSpanStore> store_;
};

// --- a writer killed with SIGKILL ---------------------------------------------------------------

// What the writer reports once `put` returned: a fixed-size record, written
// in one call (atomic on a pipe), so the reader never sees half of one.
struct Committed {
  std::uint64_t start_ms;
  std::uint64_t end_ms;
};

// The child's loop: a new span every step, which then grows twice, and an
// upload attempt every few steps, so the kill may land mid-write or mid-upload.
[[noreturn]] void write_until_killed(const std::string& db_path, const std::string& origin,
                                     int report_fd) {
  auto opened = SqliteSpanStore::open(db_path);
  if (!opened) ::_exit(3);
  auto& store = **opened;
  BlockingHttp http;
  UploadSchedule schedule;
  for (std::uint64_t i = 0;; ++i) {
    const std::uint64_t start = now - 86'400'000 + i * 60'000;
    for (std::uint64_t grow = 0; grow < 3; ++grow) {
      const std::uint64_t end = start + 1'000 + grow * 10'000;
      const Span span{"Editor", "file " + std::to_string(i) + " v" + std::to_string(grow),
                      iso(start), iso(end), i % 7 == 0};
      if (!store.put(span)) ::_exit(4);
      const Committed record{start, end};
      if (::write(report_fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
        ::_exit(5);
      }
    }
    if (i % 5 == 4) {
      schedule = UploadSchedule{};
      (void)upload::upload_pending(http, store, schedule, origin, token, device, now);
    }
  }
}

TEST_F(FaultsAgainstServer, AWriterKilledMidRunLosesNoCommittedSpanAndEachReachesTheServerOnce) {
  store_.reset();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    write_until_killed(db_path_, server_->origin(), pipe_fds[1]);
  }
  ::close(pipe_fds[1]);

  // Kill it once it has committed a good number of writes and some uploads.
  constexpr std::size_t writes_before_kill = 600;
  std::map<std::uint64_t, std::uint64_t> committed;  // start -> latest reported end
  std::size_t writes = 0;
  Committed record{};
  auto read_record = [&] {
    return ::read(pipe_fds[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record);
  };
  while (writes < writes_before_kill && read_record()) {
    committed[record.start_ms] = record.end_ms;
    ++writes;
  }
  ASSERT_EQ(writes, writes_before_kill) << "the writer stopped early";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // What it reported before it died is committed too.
  while (read_record()) {
    committed[record.start_ms] = record.end_ms;
    ++writes;
  }
  ::close(pipe_fds[0]);

  EXPECT_EQ(integrity_check(db_path_), "ok");
  store_ = open_store(db_path_);
  const auto stored = all_spans(*store_);
  std::map<std::uint64_t, std::uint64_t> stored_end;
  for (const auto& row : stored) {
    stored_end[static_cast<std::uint64_t>(*span::parse_ms(row.span.start))] =
        static_cast<std::uint64_t>(*span::parse_ms(row.span.end));
  }
  for (const auto& [start, end] : committed) {
    const auto found = stored_end.find(start);
    ASSERT_NE(found, stored_end.end()) << "lost: " << iso(start);
    EXPECT_GE(found->second, end) << iso(start);
  }
  // At most the one write in progress at the kill is there unreported.
  EXPECT_LE(stored.size(), committed.size() + 1);

  // The restarted agent drains the queue; the server ends up with each span
  // once, in its latest version.
  std::uint64_t at = now + 60'000;
  for (int attempts = 0; attempts < 50; ++attempts) {
    const auto result = attempt(at);
    ASSERT_TRUE(result) << result.error().message();
    if (result->kind() == Kind::Idle) break;
    ASSERT_EQ(result->kind(), Kind::Uploaded);
    at = schedule_.next_attempt_ms;
  }
  const std::size_t on_server = expect_server_matches_store();
  std::cout << "[ figures  ] killed writer: " << committed.size() << " spans committed ("
            << writes << " writes), " << stored.size() << " stored, " << on_server
            << " on the server\n";
}

// --- a storm of server faults -------------------------------------------------------------------

TEST_F(FaultsAgainstServer, AStormOfErrorsThrottlingAndDropsBacksOffAsScheduledAndLosesNothing) {
  constexpr int span_count = 450;  // three batches
  for (int i = 0; i < span_count; ++i) {
    const std::uint64_t start = now - 86'400'000 + static_cast<std::uint64_t>(i) * 60'000;
    ASSERT_TRUE(store_->put(Span{"Editor", "file " + std::to_string(i), iso(start),
                                 iso(start + 30'000), false}));
  }
  control_->script_activity({{"answer", 500}, {"times", 7}});
  control_->script_activity({{"answer", 429}, {"retryAfter", 5}, {"times", 2}});
  // A wait longer than the cap is cut to it.
  control_->script_activity({{"answer", 429}, {"retryAfter", 7200}});
  // No retryAfter: the back-off of the failure count.
  control_->script_activity({{"answer", 429}});
  control_->script_activity({{"answer", "close"}, {"times", 3}});

  // What each attempt is expected to give: the wait it sets, or a dropped
  // connection, which leaves the schedule as it was.
  struct Step {
    std::string fault;
    Kind kind;
    std::uint64_t wait_ms;  // for RetryIn
    std::uint32_t failures;
  };
  const std::vector<Step> steps = {
      {"500", Kind::RetryIn, 60'000, 1},
      {"500", Kind::RetryIn, 120'000, 2},
      {"500", Kind::RetryIn, 240'000, 3},
      {"500", Kind::RetryIn, 480'000, 4},
      {"500", Kind::RetryIn, 900'000, 5},
      {"500", Kind::RetryIn, 900'000, 6},
      {"500", Kind::RetryIn, 900'000, 7},
      {"429 retryAfter 5", Kind::RetryIn, 5'000, 8},
      {"429 retryAfter 5", Kind::RetryIn, 5'000, 9},
      {"429 retryAfter 7200", Kind::RetryIn, 900'000, 10},
      {"429", Kind::RetryIn, 900'000, 11},
  };
  std::uint64_t at = now;
  for (const auto& step : steps) {
    const auto result = attempt(at);
    ASSERT_TRUE(result) << step.fault << ": " << result.error().message();
    EXPECT_EQ(result->kind(), step.kind) << step.fault;
    EXPECT_EQ(result->wait_ms(), step.wait_ms) << step.fault;
    EXPECT_EQ(schedule_.failures, step.failures) << step.fault;
    EXPECT_EQ(schedule_.next_attempt_ms, at + step.wait_ms) << step.fault;
    // One millisecond early is still too early, and touches nothing.
    const auto early = attempt(at + step.wait_ms - 1);
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, UploadOutcome::retry_in(1)) << step.fault;
    at = schedule_.next_attempt_ms;
  }
  EXPECT_TRUE(held_spans().empty());

  // Dropped connections: the server may have taken the batch, but the agent
  // cannot know, so the spans stay pending and the schedule unchanged.
  // Each on a fresh connection: a drop on a reused one is sent once more by
  // the client, which would take two scripted drops in one attempt.
  const UploadSchedule before_drops = schedule_;
  for (int drop = 0; drop < 3; ++drop) {
    BlockingHttp fresh;
    const auto result = attempt_over(fresh, at);
    ASSERT_FALSE(result) << "drop " << drop;
    EXPECT_EQ(result.error().kind(), UploadError::Kind::Http);
    EXPECT_EQ(schedule_, before_drops);
    at += 1'000;
  }
  auto pending = store_->pending_upload(1'000'000);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), static_cast<std::size_t>(span_count));

  // The storm is over: three batches, then idle, the failure count reset.
  std::vector<UploadOutcome> outcomes;
  for (int attempts = 0; attempts < 10; ++attempts) {
    const auto result = attempt(at);
    ASSERT_TRUE(result) << result.error().message();
    outcomes.push_back(*result);
    if (result->kind() == Kind::Idle) break;
    at = schedule_.next_attempt_ms;
  }
  EXPECT_EQ(outcomes, (std::vector<UploadOutcome>{
                          UploadOutcome::uploaded(200), UploadOutcome::uploaded(200),
                          UploadOutcome::uploaded(50), UploadOutcome::idle()}));
  EXPECT_EQ(schedule_.failures, 0u);
  const std::size_t on_server = expect_server_matches_store();
  std::cout << "[ figures  ] storm: " << span_count << " spans written, " << on_server
            << " on the server\n";
}

// --- a wall clock that jumps --------------------------------------------------------------------

constexpr std::uint64_t hour_ms = 3'600'000;
constexpr std::uint64_t day_ms = 24 * hour_ms;

TEST_F(FaultsAgainstServer, UploadsGoOnWhenTheClockStepsBackAnHourOrForwardADay) {
  auto put_at = [&](std::uint64_t start, const std::string& title) {
    ASSERT_TRUE(store_->put(Span{"Editor", title, iso(start), iso(start + 30'000), false}));
  };
  put_at(now - 120'000, "before the steps");
  auto result = attempt(now);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(*result, UploadOutcome::uploaded(1));
  EXPECT_EQ(schedule_.next_attempt_ms, now + upload::interval_ms);

  // An hour back: the wait set before would last an hour and a half. It is
  // longer than any this schedule sets, so the attempt goes at once.
  const std::uint64_t back = now - hour_ms;
  put_at(back, "after the step back");
  result = attempt(back);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, UploadOutcome::uploaded(1));
  EXPECT_EQ(schedule_.next_attempt_ms, back + upload::interval_ms);

  // A back-off in place, then the clock steps back: same rule.
  control_->script_activity({{"answer", 500}});
  put_at(back + 60'000, "during a back-off");
  result = attempt(back + upload::interval_ms);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, UploadOutcome::retry_in(60'000));
  result = attempt(back + upload::interval_ms - hour_ms);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, UploadOutcome::uploaded(1));

  // A day forward: every wait is long over.
  const std::uint64_t forward = now + day_ms;
  put_at(forward - 60'000, "after the step forward");
  result = attempt(forward);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, UploadOutcome::uploaded(1));
  result = attempt(schedule_.next_attempt_ms);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, UploadOutcome::idle());
  EXPECT_EQ(expect_server_matches_store(), 4u);
}

StoredSpan stored(std::uint64_t start, std::uint64_t end, bool idle_span = false) {
  return StoredSpan{0, Span{"Editor", "work", iso(start), iso(end), idle_span}, true};
}

TEST(ClockSteps, IdleAndNudgeChecksStaySane) {
  // Forty minutes of work with short gaps, the last ending a minute before now.
  const std::vector<StoredSpan> spans = {
      stored(now - 41 * 60'000, now - 21 * 60'000),
      stored(now - 20 * 60'000, now - 60'000),
  };
  const struct {
    std::string name;
    std::uint64_t check_at;
    std::uint64_t nudge_minutes;
    std::optional<AwayWindow> away;  // with a five-minute threshold
  } cases[] = {
      {"no step", now, 39, std::nullopt},
      // The clock stepped back an hour: the spans now end after the clock.
      // The work was done all the same, so the stretch keeps its length, and
      // no absence is offered (the last span has not ended yet).
      {"an hour back", now - hour_ms, 39, std::nullopt},
      // A day forward: the work is old, and the whole day reads as an absence
      // from the end of the last span.
      {"a day forward", now + day_ms, 0, AwayWindow{iso(now - 60'000), iso(now + day_ms)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nudge::continuous_active_minutes(spans, iso(c.check_at)), c.nudge_minutes) << c.name;
    EXPECT_EQ(idle::idle_return_prompt(spans, iso(c.check_at), 5), c.away) << c.name;
  }
}

// --- files damaged between runs -----------------------------------------------------------------

OAuthTokens signed_in_tokens() {
  return OAuthTokens{"access-1",
                     "refresh-1",
                     1'700'000'000'000,
                     Settings{}.oauthClientId,
                     "https://auth.example/token",
                     "https://example.com/api/mcp"};
}

std::string read_bytes(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  std::ifstream in{path, std::ios::binary};
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void rewrite(const std::filesystem::path& path,
             const std::function<std::string(std::string)>& edit) {
  const std::string bytes = edit(read_bytes(path));
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A settings file and a sealed token file in a folder of their own, over one
// keychain. Each run() is a start of the program: a token store with a fresh
// key cache.
struct ProgramFiles {
  TempDir dir;
  std::filesystem::path token_path = dir.path() / "tokens";
  std::filesystem::path settings_path = dir.path() / "settings.json";
  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();

  [[nodiscard]] KeyringStore run() const {
    return KeyringStore{token_path, keychain, std::make_shared<KeyCache>()};
  }

  // A first run that signs in, with private mode on when asked.
  void sign_in(bool private_mode = false) const {
    KeyringStore first_run = run();
    auto pairing = Pairing::load(settings_path, first_run, "host");
    ASSERT_TRUE(pairing) << pairing.error().message();
    if (private_mode) {
      ASSERT_TRUE(pairing->set_private_mode(true));
    }
    ASSERT_TRUE(pairing->complete_sign_in(first_run, signed_in_tokens()));
  }
};

const struct Damage {
  std::string name;
  std::function<std::string(std::string)> edit;
} damages[] = {
    {"emptied", [](std::string) { return std::string(); }},
    {"cut in half", [](std::string b) { return b.substr(0, b.size() / 2); }},
    {"last byte cut", [](std::string b) { return b.substr(0, b.size() - 1); }},
    {"one byte flipped",
     [](std::string b) {
       b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x01);
       return b;
     }},
    {"replaced by text", [](std::string) { return std::string("{\"accessToken\":\"x\"}"); }},
    {"zeros", [](std::string b) { return std::string(b.size(), '\0'); }},
};

TEST(DamagedFiles, ATokenFileDamagedBetweenRunsStartsSignedOutWithTheNotice) {
  for (const auto& damage : damages) {
    const ProgramFiles files;
    ASSERT_NO_FATAL_FAILURE(files.sign_in());
    const auto& token_path = files.token_path;
    const auto& settings_path = files.settings_path;
    rewrite(token_path, damage.edit);

    KeyringStore second_run = files.run();
    auto pairing = Pairing::load(settings_path, second_run, "host");
    ASSERT_TRUE(pairing) << damage.name << ": " << pairing.error().message();
    EXPECT_FALSE(pairing->tokens()) << damage.name;
    EXPECT_EQ(pairing->notice(), std::string{Pairing::notice_text}) << damage.name;
    EXPECT_FALSE(pairing->snapshot().signed_in) << damage.name;
    EXPECT_FALSE(std::filesystem::exists(token_path)) << damage.name;

    // A sign-in afterwards works and survives the next start.
    ASSERT_TRUE(pairing->complete_sign_in(second_run, signed_in_tokens())) << damage.name;
    KeyringStore third_run = files.run();
    auto again = Pairing::load(settings_path, third_run, "host");
    ASSERT_TRUE(again) << damage.name << ": " << again.error().message();
    EXPECT_EQ(again->tokens(), signed_in_tokens()) << damage.name;
    EXPECT_FALSE(again->notice()) << damage.name;
  }
}

TEST(DamagedFiles, ASettingsFileDamagedBetweenRunsFailsWithTheSettingsMessage) {
  const struct {
    std::string name;
    std::function<std::string(std::string)> edit;
    std::string message;
  } cases[] = {
      {"emptied", [](std::string) { return std::string(); }, "settings file is not JSON"},
      {"cut in half", [](std::string b) { return b.substr(0, b.size() / 2); },
       "settings file is not JSON"},
      {"closing brace cut", [](std::string b) { return b.substr(0, b.rfind('}')); },
       "settings file is not JSON"},
      {"zeros", [](std::string b) { return std::string(b.size(), '\0'); },
       "settings file is not JSON"},
      {"server URL mangled",
       [](std::string b) {
         const auto at = b.find("https://");
         return at == std::string::npos ? b : b.replace(at, 5, "gopher");
       },
       "server URL is not http(s)"},
  };
  for (const auto& c : cases) {
    const ProgramFiles files;
    ASSERT_NO_FATAL_FAILURE(files.sign_in(/*private_mode=*/true));
    const auto& token_path = files.token_path;
    const auto& settings_path = files.settings_path;
    rewrite(settings_path, c.edit);
    const std::string damaged = read_bytes(settings_path);
    const std::string sealed_tokens = read_bytes(token_path);

    KeyringStore second_run = files.run();
    auto pairing = Pairing::load(settings_path, second_run, "host");
    ASSERT_FALSE(pairing) << c.name;
    EXPECT_EQ(pairing.error().kind(), PairingError::Kind::Settings) << c.name;
    EXPECT_EQ(pairing.error().message(), c.message) << c.name;
    // Nothing was rewritten or removed on the way.
    EXPECT_EQ(read_bytes(settings_path), damaged) << c.name;
    EXPECT_EQ(read_bytes(token_path), sealed_tokens) << c.name;
  }
}

}  // namespace
}  // namespace quorvelin
