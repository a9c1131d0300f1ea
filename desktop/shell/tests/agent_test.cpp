// The real agent on a private X display: it starts with a fresh
// configuration directory pointing at the stand-in server, records the
// switches between two windows into activity.sqlite, closes the open span
// when the screen locks, uploads at its 30th tick and writes the open span
// when it is told to stop.
//
// Runs under run_under_xvfb.sh (Xvfb, openbox) and with_secret_service.sh
// (a private keyring for the sealed token file).

#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvelin/http.hpp"
#include "quorvelin/keychain.hpp"
#include "quorvelin/settings.hpp"
#include "quorvelin/timer.hpp"
#include "stand_in_server.hpp"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

extern char** environ;

namespace quorvelin {
namespace {

using namespace std::chrono_literals;

struct Row {
  std::string app, title, start, end;
};

std::vector<Row> read_spans(const std::filesystem::path& db) {
  std::vector<Row> rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, "SELECT app, title, start, \"end\" FROM spans ORDER BY start", -1,
                       &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      auto text = [statement](int column) {
        const auto* value = sqlite3_column_text(statement, column);
        return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
      };
      rows.push_back(Row{text(0), text(1), text(2), text(3)});
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return rows;
}

std::string now_text() { return timer::unix_ms_to_iso(SystemClock{}.unix_ms()); }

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
  // Sends SIGTERM and waits; the exit status, or -1.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config_home, nullptr);
    config = std::filesystem::path(config_home) / "com.nimbrelstudio.quorvelin";
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
  }

  void accept_token(const std::string& token) {
    const std::string body = nlohmann::json{{"token", token}}.dump();
    auto reply = http.request("POST", server->origin() + "/__test/tokens",
                              std::vector<HttpHeader>{{"content-type", "application/json"}}, body);
    ASSERT_TRUE(reply && reply->status == 200);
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
    auto reply = http.request("GET", server->origin() + "/__test/activity", {}, std::nullopt);
    if (!reply || reply->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(reply->body)["spans"];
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

  void screen_saver(bool on) {
    XForceScreenSaver(display, on ? ScreenSaverActive : ScreenSaverReset);
    XSync(display, False);
  }

  Display* display = XOpenDisplay(nullptr);
  BlockingHttp http;
  std::unique_ptr<testing::StandInServer> server;
  std::filesystem::path config;
};

TEST_F(Agent, RecordsWindowSwitchesClosesTheSpanOnLockUploadsAndWritesTheOpenSpanOnExit) {
  const std::string token = "agent-test-token";
  accept_token(token);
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
    return static_cast<std::int64_t>(*timer::parse_iso_ms(to)) -
           static_cast<std::int64_t>(*timer::parse_iso_ms(from));
  };
  EXPECT_GE(gap_ms(rows[0].end, rows[1].start), 0);
  EXPECT_LT(gap_ms(rows[0].end, rows[1].start), 2000);
  EXPECT_LT(rows[0].start, rows[0].end);
  // The lock closed Beta's span when it came.
  EXPECT_GE(rows[1].end, before_lock);
  EXPECT_LE(rows[1].end, after_lock);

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
  EXPECT_GE(rows[1].start, before_unlock);
  EXPECT_GT(rows[1].end, rows[1].start);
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

}  // namespace
}  // namespace quorvelin
