/*
 * Tests the tray's crash-test submenu. It exists only when the variable is non-blank, and each of
 * its three items logs to crash-test.log in the app's log directory and to stderr before acting.
 * The JavaScript item has the main window run a throwing script and logs where it threw, with the
 * URL reduced to its origin and path. Outcomes the page emits back on crash-test-outcome are
 * flattened into single log lines. The native and panic items end the process, so those tests run
 * in a child and check the signal.
 */
#include "crash_test_menu.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

#include "crash_reporting_shell.hpp"
#include "framework/fake_app.hpp"
#include "temp_dir.hpp"
#include "test_tools.hpp"

namespace quorvelin {
namespace {

using framework::fake::FakeApp;

// The crash-test log's lines without their time stamps; each stamp must be
// RFC 3339 UTC time text (".000" for whole seconds, else no trailing zeros).
std::vector<std::string> log_lines(const std::filesystem::path& log_dir) {
  std::istringstream in(testing::read_file(log_dir / "crash-test.log"));
  // Group 2 is the message after the stamp. The fraction is either .000 or one to three digits
  // that do not end in zero, for example .5 or .125.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.(000|\d{0,2}[1-9])Z (.*)$)");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // A line without a valid stamp is kept with an unstamped prefix, so a bad stamp shows up as a
    // mismatch.
    out.push_back(std::regex_match(line, m, stamp) ? m[2].str() : "unstamped: " + line);
  }
  return out;
}

class CrashTestMenu : public ::testing::Test {
 protected:
  std::filesystem::path log_dir() const { return *app_.log_dir(); }
  // Triggers the JavaScript item, expects it to be handled, and returns what it wrote to stderr.
  std::string javascript() {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(crash_test_menu::handle_menu_event(app_, "crash-test-javascript"));
    return ::testing::internal::GetCapturedStderr();
  }

  testing::TempDir dir_;
  FakeApp app_{{}, dir_.path()};
};

TEST_F(CrashTestMenu, TheSubmenuFollowsTheVariable) {
  // Null, empty and whitespace-only values each give a successful result that holds no menu.
  // Outcome events are then not listened to, so no log file appears.
  for (const char* off : {static_cast<const char*>(nullptr), "", " \t "}) {
    auto menu = crash_test_menu::submenu(app_, off);
    ASSERT_TRUE(menu);
    EXPECT_EQ(*menu, nullptr);
  }
  app_.emit("crash-test-outcome", "unheard");
  EXPECT_FALSE(std::filesystem::exists(log_dir() / "crash-test.log"));

  // Any other value, here 1, yields the crash-test menu with three enabled items in a fixed order.
  auto menu = crash_test_menu::submenu(app_, "1");
  ASSERT_TRUE(menu && *menu);
  EXPECT_EQ((*menu)->id(), "crash-test");
  EXPECT_EQ(*(*menu)->text(), "Crash Test");
  std::vector<std::string> items;
  for (const auto& entry : (*menu)->items()) {
    auto item = std::dynamic_pointer_cast<framework::MenuItem>(entry);
    ASSERT_TRUE(item);
    EXPECT_TRUE(*item->is_enabled());
    items.push_back(item->id() + "=" + *item->text());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"crash-test-native=Native crash",
                                             "crash-test-panic=Panic in native code",
                                             "crash-test-javascript=JavaScript error"}));
}

TEST_F(CrashTestMenu, OutcomesFromThePageBecomeOneCleanLogLine) {
  // Newlines and tabs become spaces, a 1000-character message is cut to 300, and a non-string
  // payload is logged as its JSON text. The first outcome is also echoed to stderr.
  ASSERT_TRUE(crash_test_menu::submenu(app_, "yes"));
  ::testing::internal::CaptureStderr();
  app_.emit("crash-test-outcome", "click 1 on this page: line\nand\ttab");
  app_.emit("crash-test-outcome", std::string(1000, 'x'));
  app_.emit("crash-test-outcome", nlohmann::ordered_json{{"not", "a string"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log_lines(log_dir()),
            (std::vector<std::string>{"javascript: click 1 on this page: line and tab",
                                      "javascript: " + std::string(300, 'x'),
                                      R"(javascript: {"not":"a string"})"}));
  EXPECT_TRUE(err.starts_with("quorvelin: crash test: javascript: click 1 on this page: line and"))
      << err;
}

TEST_F(CrashTestMenu, TheJavaScriptTestThrowsInTheMainWindowAndSaysWhere) {
  auto window = app_.add_window("main");
  struct Case {
    bool visible;
    std::string url;
    std::string line;
  };
  // The logged location keeps only the scheme, host and path. The host is lowercased, the default
  // port 443, the query and the fragment are dropped, and a non-default port stays. A
  // custom-scheme URL logs its origin as null.
  const std::vector<Case> cases = {
      {true, "https://Example.test:443/app/today?token=x#frag",
       "javascript: throwing in the main window (showing, at https://example.test/app/today)"},
      {false, "http://127.0.0.1:8080/",
       "javascript: throwing in the main window (hidden, at "
       "http://127.0.0.1:8080/)"},
      {true, "quorvelin://localhost/app/?q=1",
       "javascript: throwing in the main window (showing, at null/app/)"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    window->visible = c.visible;
    window->current_url = c.url;
    javascript();
    // Every trigger first logs that reporting is off, because this app never started crash
    // reporting.
    expected.push_back(
        "javascript: crash reporting is off (no BugSplat database), so nothing is "
        "sent");
    expected.push_back(c.line);
  }
  EXPECT_EQ(log_lines(log_dir()), expected);
  // Each trigger runs one script, which throws the crash-test global and reports back on
  // crash-test-outcome.
  ASSERT_EQ(window->scripts.size(), cases.size());
  EXPECT_NE(window->scripts[0].find("throw window.__QUORVELIN_CRASH_TEST__;"), std::string::npos);
  EXPECT_NE(window->scripts[0].find("crash-test-outcome"), std::string::npos);
}

TEST_F(CrashTestMenu, WithoutAMainWindowNothingIsThrown) {
  // Without a main window, only the off line and the no-window line are logged, and the no-window
  // line also ends the stderr output.
  const std::string err = javascript();
  EXPECT_EQ(log_lines(log_dir()),
            (std::vector<std::string>{
                "javascript: crash reporting is off (no BugSplat database), so nothing is sent",
                "javascript: there is no main window to throw in"}));
  EXPECT_TRUE(
      err.ends_with("quorvelin: crash test: javascript: there is no main window to throw "
                    "in\n"));
}

TEST_F(CrashTestMenu, AWindowThatWillNotRunTheScriptIsLogged) {
  // A destroyed window is logged as hidden at an unknown page, and its refusal to run the script
  // becomes a third line.
  auto window = app_.add_window("main");
  window->destroyed = true;
  javascript();
  const auto lines = log_lines(log_dir());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      lines[1].starts_with("javascript: throwing in the main window (hidden, at an "
                           "unknown page ("))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("javascript: the window would not run the script: "))
      << lines[2];
}

TEST_F(CrashTestMenu, OtherIdsAreNotItsOwn) {
  // Ids that are not crash-test items return false and create no log.
  EXPECT_FALSE(crash_test_menu::handle_menu_event(app_, "quit"));
  EXPECT_FALSE(std::filesystem::exists(log_dir() / "crash-test.log"));
}

TEST_F(CrashTestMenu, TheNativeItemsLogThenEndTheProcessByTheirSignal) {
  struct Case {
    std::string id;
    std::string label;
    std::string line;
    int signal;
  };
  const std::vector<Case> cases = {
      {"crash-test-native", "native", "native: crashing now", SIGSEGV},
      {"crash-test-panic", "panic", "panic: panicking now", SIGABRT},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Each native item runs in a child process with its own temp dir. The child must end by the
    // given signal rather than by exiting, after writing the off line and its action line to both
    // the log and stderr.
    const auto end = testing::run_in_child([&] {
      FakeApp app({}, dir.path());
      crash_test_menu::handle_menu_event(app, c.id);
      return 0;
    });
    EXPECT_FALSE(end.exited) << c.id;
    EXPECT_EQ(end.signal, c.signal) << c.id;
    const std::string off =
        c.label + ": crash reporting is off (no BugSplat database), so nothing is sent";
    // This FakeApp keeps its logs in a logs folder under the directory it was given.
    EXPECT_EQ(log_lines(dir.path() / "logs"), (std::vector<std::string>{off, c.line})) << c.id;
    EXPECT_TRUE(end.err.starts_with("quorvelin: crash test: " + off +
                                    "\nquorvelin: crash test: " + c.line + "\n"))
        << end.err;
  }
}

}  // namespace
}  // namespace quorvelin
