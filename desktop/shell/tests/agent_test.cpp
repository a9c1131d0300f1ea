// The real agent on a private X display: it starts with a fresh
// configuration directory pointing at the stand-in server, records the
// switches between two windows into activity.sqlite, closes the open span
// when the screen locks, uploads at its 30th tick and writes the open span
// when it is told to stop. Killed outright while an upload waits at the
// server or while it records switches, it keeps every span it committed and,
// restarted, hands each to the server once, in its latest version.
//
// Runs under run_under_xvfb.sh (Xvfb, openbox) and with_secret_service.sh
// (a private keyring for the sealed token file).

#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvelin/keychain.hpp"
#include "quorvelin/settings.hpp"
#include "quorvelin/timer.hpp"
#include "files.hpp"
#include "server_control.hpp"
#include "span_file.hpp"
#include "stand_in_server.hpp"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

extern char** environ;

namespace quorvelin {
namespace {

using namespace std::chrono_literals;

using testing::integrity_check;
using testing::read_spans;
using testing::Row;

std::map<std::string, Row> by_start(const std::vector<Row>& rows) {
  std::map<std::string, Row> out;
  for (const auto& row : rows) out[row.start] = row;
  return out;
}

// Every span committed earlier is still stored, with the same title and end.
void expect_kept(const std::vector<Row>& committed, const std::map<std::string, Row>& stored) {
  for (const auto& row : committed) {
    const auto found = stored.find(row.start);
    ASSERT_NE(found, stored.end()) << "lost: " << row.title << " from " << row.start;
    EXPECT_EQ(found->second.title, row.title) << row.start;
    EXPECT_EQ(found->second.end, row.end) << row.start;
  }
}

std::string now_text() { return timer::unix_ms_to_iso(SystemClock{}.unix_ms()); }

// Time text as Unix milliseconds, for comparing: the text drops trailing
// zeros of the fraction, so ".44Z" sorts after ".441Z" as text.
std::int64_t ms(const std::string& text) {
  const auto parsed = timer::parse_iso_ms(text);
  return parsed ? static_cast<std::int64_t>(*parsed) : -1;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits; the exit status, 128 + the signal that ended
  // it, or -1.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Sends SIGKILL and waits; true when the signal is what ended it.
  bool kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = 0;
};

// An xmessage window titled `title`, and its window id.
struct XmessageWindow {
  explicit XmessageWindow(const std::string& title)
      : process({"xmessage", "-title", title, "capture test"}),
        id(run("timeout 10 xdotool search --sync --name '^" + title + "$' | head -1")) {}
  void activate() const { (void)run("xdotool windowactivate --sync " + id); }
  Child process;
  std::string id;
};

template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::StandInServer::available()) GTEST_SKIP() << "testserver is not built";
    ASSERT_NE(display, nullptr) << "no X display";
    server = std::make_unique<testing::StandInServer>();
    control.emplace(server->origin());
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config_home, nullptr);
    config = std::filesystem::path(config_home) / "com.nimbrelstudio.quorvelin";
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
  }

  // Settings at the stand-in server and tokens as a sign-in leaves them.
  void sign_in(const std::string& token) {
    Settings settings;
    auto pointed = settings.with_server_url(server->origin());
    ASSERT_TRUE(pointed);
    ASSERT_TRUE(pointed->save(config / "settings.json"));
    KeyringStore store(config / "tokens", std::make_shared<SecretServiceKeychain>());
    const std::uint64_t hour_later = SystemClock{}.unix_ms() + 3'600'000;
    ASSERT_TRUE(
        store.save(OAuthTokens{token, "refresh", hour_later, pointed->oauthClientId,
                               server->origin() + "/oauth/token", server->origin() + "/api/mcp"}));
  }

  nlohmann::json held_spans() {
    return control->activity().value("spans", nlohmann::json::array());
  }

  std::vector<Row> spans_titled(const std::vector<std::string>& titles) {
    std::vector<Row> rows;
    for (auto& row : read_spans(config / "activity.sqlite")) {
      for (const auto& title : titles) {
        if (row.title == title) rows.push_back(row);
      }
    }
    return rows;
  }

  // Starts the agent against the configuration directory and waits until it
  // watches the workspace.
  void start_agent(std::optional<Child>& agent) {
    agent.emplace(std::vector<std::string>{QUORVELIN_EXE});
    ASSERT_GT(agent->pid(), 0);
    // The store exists early in setup; the workspace is watched a moment later.
    ASSERT_TRUE(
        wait_until([&] { return std::filesystem::exists(config / "activity.sqlite"); }, 20s));
    std::this_thread::sleep_for(2s);
  }

  // The agent's first upload, at its 30th tick, waits at the server while the
  // agent goes on recording, and the agent is killed then. The held request
  // is answered with `release`: "serve" takes the batch though the agent
  // never hears so, "drop" loses it. Started again, the agent sends the
  // server each span it committed, once and as committed.
  void kill_mid_upload(const std::string& release) {
    const std::string token = "agent-kill-token";
    ASSERT_NO_FATAL_FAILURE(control->accept_token(token));
    sign_in(token);
    const std::string tag = std::to_string(::getpid());
    const std::vector<std::string> titles = {"Alpha-" + tag, "Beta-" + tag, "Gamma-" + tag};
    XmessageWindow alpha(titles[0]);
    XmessageWindow beta(titles[1]);
    XmessageWindow gamma(titles[2]);
    for (const auto* window : {&alpha, &beta, &gamma}) ASSERT_FALSE(window->id.empty());
    const auto db = config / "activity.sqlite";

    ASSERT_NO_FATAL_FAILURE(control->post("/__test/activity/hold", {{"times", 1}}));
    std::optional<Child> agent;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start_agent(agent));
    for (const auto* window : {&alpha, &beta, &gamma, &alpha, &beta}) {
      window->activate();
      std::this_thread::sleep_for(1500ms);
    }
    const std::size_t before_hold = spans_titled(titles).size();
    ASSERT_GE(before_hold, 4U);

    // The server has read the batch and not answered: the upload is in flight.
    const auto waiting = [&] {
      return control->activity().value("hold", nlohmann::json::object()).value("waiting", 0);
    };
    // Generous: a busy machine stretches the ticker's thirty sleeps.
    ASSERT_TRUE(wait_until([&] { return waiting() >= 1; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               started + 90s - std::chrono::steady_clock::now())));
    // Switches go on being written while the upload waits.
    gamma.activate();
    std::this_thread::sleep_for(1500ms);
    alpha.activate();
    ASSERT_TRUE(wait_until([&] { return spans_titled(titles).size() >= before_hold + 2; }, 10s));
    ASSERT_EQ(waiting(), 1);

    const auto committed = spans_titled(titles);
    ASSERT_TRUE(agent->kill());
    agent.reset();
    nlohmann::json released;
    ASSERT_NO_FATAL_FAILURE(
        control->post("/__test/activity/release", {{"answer", release}}, &released));
    ASSERT_TRUE(released.is_object());
    EXPECT_EQ(released.value("released", 0), 1);
    EXPECT_EQ(integrity_check(db), "ok");
    const auto ours = [&](const nlohmann::json& span) {
      return std::find(titles.begin(), titles.end(), span.value("title", "")) != titles.end();
    };
    const auto at_kill = held_spans();
    const auto on_server_at_kill =
        static_cast<std::size_t>(std::count_if(at_kill.begin(), at_kill.end(), ours));
    if (release == "serve") {
      EXPECT_GE(on_server_at_kill, before_hold);
    } else {
      EXPECT_EQ(on_server_at_kill, 0U);
    }

    // Started again with the server answering, it uploads at its 30th tick.
    const std::string restarted_at = now_text();
    ASSERT_NO_FATAL_FAILURE(start_agent(agent));
    const auto delivered = [&] {
      std::map<std::string, nlohmann::json> on_server;
      for (const auto& span : held_spans()) on_server[span.value("start", "")] = span;
      std::map<std::string, bool> uploaded;
      for (const auto& row : spans_titled(titles)) uploaded[row.start] = row.uploaded;
      for (const auto& row : committed) {
        const auto found = on_server.find(row.start);
        if (found == on_server.end() || found->second.value("end", "") != row.end ||
            !uploaded[row.start]) {
          return false;
        }
      }
      return true;
    };
    ASSERT_TRUE(wait_until(delivered, 90s));
    EXPECT_EQ(agent->stop(), 0);
    agent.reset();

    EXPECT_EQ(integrity_check(db), "ok");
    const auto stored = by_start(spans_titled(titles));
    ASSERT_NO_FATAL_FAILURE(expect_kept(committed, stored));
    for (const auto& row : committed) EXPECT_TRUE(stored.at(row.start).uploaded) << row.start;
    // Pending now is only what the restarted agent recorded after its upload.
    for (const auto& [start, row] : stored) {
      if (!row.uploaded) {
        EXPECT_GE(ms(start), ms(restarted_at)) << row.title << " from " << start;
      }
    }
    // One copy of each span on the server, whatever device it came from, and
    // the version the agent last marked as sent.
    std::map<std::string, int> copies;
    std::size_t on_server = 0;
    for (const auto& span : held_spans()) {
      if (!ours(span)) continue;
      ++on_server;
      const std::string start = span.value("start", "");
      ++copies[start];
      const auto found = stored.find(start);
      ASSERT_NE(found, stored.end()) << "the server has a span the agent does not: " << start;
      if (!found->second.uploaded) continue;
      EXPECT_EQ(span.value("end", ""), found->second.end) << start;
      EXPECT_EQ(span.value("title", ""), found->second.title) << start;
      EXPECT_EQ(span.value("app", ""), found->second.app) << start;
    }
    for (const auto& [start, count] : copies) EXPECT_EQ(count, 1) << start;
    std::cout << "[ figures  ] agent killed mid-upload (" << release << "): " << committed.size()
              << " spans committed, " << on_server_at_kill << " on the server at the kill, "
              << on_server << " on the server after the restart\n";
  }

  void screen_saver(bool on) {
    XForceScreenSaver(display, on ? ScreenSaverActive : ScreenSaverReset);
    XSync(display, False);
  }

  Display* display = XOpenDisplay(nullptr);
  std::unique_ptr<testing::StandInServer> server;
  std::optional<testing::ServerControl> control;
  std::filesystem::path config;
};

TEST_F(Agent, RecordsWindowSwitchesClosesTheSpanOnLockUploadsAndWritesTheOpenSpanOnExit) {
  const std::string token = "agent-test-token";
  ASSERT_NO_FATAL_FAILURE(control->accept_token(token));
  sign_in(token);

  const std::string alpha_title = "Alpha-" + std::to_string(::getpid());
  const std::string beta_title = "Beta-" + std::to_string(::getpid());
  XmessageWindow alpha(alpha_title);
  XmessageWindow beta(beta_title);
  ASSERT_FALSE(alpha.id.empty());
  ASSERT_FALSE(beta.id.empty());

  Child agent({QUORVELIN_EXE});
  ASSERT_GT(agent.pid(), 0);
  const auto started = std::chrono::steady_clock::now();
  // The store exists early in setup; the workspace is watched a moment later.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(config / "activity.sqlite"); }, 20s));
  std::this_thread::sleep_for(2s);

  alpha.activate();
  std::this_thread::sleep_for(1500ms);
  beta.activate();
  std::this_thread::sleep_for(1500ms);

  const std::string before_lock = now_text();
  screen_saver(true);
  ASSERT_TRUE(wait_until([&] { return spans_titled({beta_title}).size() == 1; }, 15s));
  const std::string after_lock = now_text();

  // While locked nothing is sampled, not even by the ticker.
  alpha.activate();
  std::this_thread::sleep_for(6s);
  auto rows = spans_titled({alpha_title, beta_title});
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].app, "Xmessage");
  EXPECT_EQ(rows[0].title, alpha_title);
  EXPECT_EQ(rows[1].title, beta_title);
  // The switch closes one span and opens the next. openbox clears the
  // active window for a moment on the way, so the two samples may lie a few
  // milliseconds apart.
  const auto gap_ms = [](const std::string& from, const std::string& to) {
    return ms(to) - ms(from);
  };
  EXPECT_GE(gap_ms(rows[0].end, rows[1].start), 0);
  EXPECT_LT(gap_ms(rows[0].end, rows[1].start), 2000);
  EXPECT_LT(ms(rows[0].start), ms(rows[0].end));
  // The lock closed Beta's span when it came.
  EXPECT_GE(ms(rows[1].end), ms(before_lock)) << rows[1].end;
  EXPECT_LE(ms(rows[1].end), ms(after_lock)) << rows[1].end;

  // Unlocking samples at once: Alpha is in front again.
  const std::string before_unlock = now_text();
  screen_saver(false);

  // The 30th tick uploads what is stored.
  // Generous: a busy machine stretches the ticker's thirty sleeps.
  const auto upload_deadline = started + 90s;
  ASSERT_TRUE(wait_until(
      [&] {
        int found = 0;
        for (const auto& span : held_spans()) {
          found += span["title"] == alpha_title || span["title"] == beta_title ? 1 : 0;
        }
        return found == 2;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(upload_deadline -
                                                            std::chrono::steady_clock::now())));

  // Stopping writes the open span, which began at the unlock.
  EXPECT_EQ(agent.stop(), 0);
  rows = spans_titled({alpha_title});
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_GE(ms(rows[1].start), ms(before_unlock)) << rows[1].start;
  EXPECT_GT(ms(rows[1].end), ms(rows[1].start));
}

TEST_F(Agent, KilledWhileItsUploadIsHeldAtTheServerWhichThenAnswersKeepsAndResendsEverySpan) {
  kill_mid_upload("serve");
}

TEST_F(Agent, KilledWhileItsUploadIsHeldAtTheServerWhichThenDropsItKeepsAndResendsEverySpan) {
  kill_mid_upload("drop");
}

TEST_F(Agent, KilledRightAfterSwitchesKeepsEveryCommittedSpanAndRecordsAgain) {
  const std::string tag = std::to_string(::getpid());
  const std::vector<std::string> titles = {"Alpha-" + tag, "Beta-" + tag, "Gamma-" + tag};
  XmessageWindow alpha(titles[0]);
  XmessageWindow beta(titles[1]);
  XmessageWindow gamma(titles[2]);
  const std::vector<const XmessageWindow*> windows = {&alpha, &beta, &gamma};
  for (const auto* window : windows) ASSERT_FALSE(window->id.empty());
  const auto db = config / "activity.sqlite";

  // Each round: quick switches, and the kill lands right after the last one,
  // while the agent may be writing the span that switch closed.
  std::vector<Row> committed;
  std::size_t switches = 0;
  for (int round = 0; round < 3; ++round) {
    std::optional<Child> agent;
    ASSERT_NO_FATAL_FAILURE(start_agent(agent));
    for (int i = 0; i < 8; ++i) {
      windows[switches++ % windows.size()]->activate();
      std::this_thread::sleep_for(150ms);
    }
    const auto before = spans_titled(titles);
    ASSERT_GT(before.size(), committed.size() + 4) << "round " << round << " recorded too little";
    committed = before;
    windows[switches++ % windows.size()]->activate();
    ASSERT_TRUE(agent->kill());
    ASSERT_EQ(integrity_check(db), "ok") << "round " << round;
  }

  const auto stored = by_start(spans_titled(titles));
  ASSERT_NO_FATAL_FAILURE(expect_kept(committed, stored));
  // The store still takes writes: one more run records and stops cleanly.
  std::optional<Child> agent;
  ASSERT_NO_FATAL_FAILURE(start_agent(agent));
  windows[switches++ % windows.size()]->activate();
  std::this_thread::sleep_for(1500ms);
  windows[switches++ % windows.size()]->activate();
  ASSERT_TRUE(
      wait_until([&] { return spans_titled(titles).size() > stored.size(); }, 10s));
  EXPECT_EQ(agent->stop(), 0);
  EXPECT_EQ(integrity_check(db), "ok");
  std::cout << "[ figures  ] agent killed after switches: 3 kills, " << committed.size()
            << " spans committed and kept, " << switches << " switches\n";
}

TEST_F(Agent, ASettingsFileThatCannotBeReadEndsStartUpWithTheSetupLine) {
  std::filesystem::create_directories(config);
  std::ofstream(config / "settings.json") << "{not json";
  const std::string output = run(std::string(QUORVELIN_EXE) + " 2>&1; echo \"status $?\"");
  EXPECT_NE(output.find("Failed to setup app: error encountered during setup hook: " +
                        SettingsError::invalid_json().message()),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("status 1"), std::string::npos) << output;
}

TEST_F(Agent, WithoutASecretServiceStartUpFailsWithTheKeychainsMessageAndDeletesNothing) {
  ASSERT_NO_FATAL_FAILURE(sign_in("agent-no-bus-token"));
  const std::string settings_before = testing::read_file(config / "settings.json");
  const std::string tokens_before = testing::read_file(config / "tokens");
  ASSERT_FALSE(tokens_before.empty());

  const std::string output =
      run("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvelin-test-bus " +
          std::string(QUORVELIN_EXE) + " 2>&1; echo \"status $?\"");
  const std::string setup_line = "Failed to setup app: error encountered during setup hook: ";
  EXPECT_TRUE(output.find(setup_line + "Platform secure storage failure: ") != std::string::npos ||
              output.find(setup_line + "Couldn't access platform secure storage: ") !=
                  std::string::npos)
      << output;
  EXPECT_NE(output.find("status 1"), std::string::npos) << output;
  EXPECT_EQ(testing::read_file(config / "tokens"), tokens_before);
  EXPECT_EQ(testing::read_file(config / "settings.json"), settings_before);
}

TEST_F(Agent, ATokenFileDamagedBetweenRunsStartsSignedOutAndRemovesTheFile) {
  ASSERT_NO_FATAL_FAILURE(sign_in("agent-damaged-token"));
  const auto tokens = config / "tokens";
  const std::string sealed = testing::read_file(tokens);
  ASSERT_GT(sealed.size(), 8U);
  std::ofstream(tokens, std::ios::binary | std::ios::trunc) << sealed.substr(0, sealed.size() / 2);

  std::optional<Child> agent;
  ASSERT_NO_FATAL_FAILURE(start_agent(agent));
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(tokens); }, 20s))
      << "the damaged token file is still there";
  // Signed out, the agent goes on recording; it ends cleanly when told to.
  EXPECT_EQ(::kill(agent->pid(), 0), 0) << "the agent ended";
  EXPECT_EQ(agent->stop(), 0);
  EXPECT_EQ(integrity_check(config / "activity.sqlite"), "ok");
}

}  // namespace
}  // namespace quorvelin
