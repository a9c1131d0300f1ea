/*
 * Tests the crash_test helpers. enabled() decides from an environment value whether crash testing
 * is on. log() writes a prefixed line to standard error and appends a timestamped line to
 * crash-test.log. mark() tags the next report through a CrashReporter or logs that reporting is
 * off. outcome() turns a payload into one bounded line, and run_native and run_panic log and then
 * end the process. FakeClock fixes the time so that log lines are exact, FakeReporter records what
 * mark() sets, and the cases that end the process run in a child process.
 */
#include "quorvelin/crash_test.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "temp_dir.hpp"
#include "test_tools.hpp"

namespace quorvelin {
namespace {

using testing::ChildEnd;
using testing::TempDir;

constexpr std::uint64_t t0 = 1'704'103'200'000;  // 2024-01-01T10:00:00.000Z

// Returns whatever now holds, so a test moves time forward by assigning to it.
class FakeClock final : public Clock {
 public:
  std::uint64_t now = t0;
  std::uint64_t unix_ms() override { return now; }
};

// Keeps the last description and key and each attribute by name; on decides what running()
// reports.
class FakeReporter final : public CrashReporter {
 public:
  bool on = true;
  std::string description;
  std::string key;
  std::map<std::string, std::string> attributes;

  [[nodiscard]] bool running() const override { return on; }
  void set_description(std::string_view d) override { description = d; }
  void set_key(std::string_view k) override { key = k; }
  void set_attribute(std::string_view name, std::string_view value) override {
    attributes[std::string(name)] = value;
  }
};

TEST(CrashTestMenu, IsOnForAnyValueThatIsNotBlank) {
  // Only null, empty or all-white-space values (including non-ASCII white space) are off. Anything
  // else turns the option on, even bytes that are not UTF-8.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false},   {" \t\n", false}, {"\xE2\x80\x83", false},  // em space
      {"1", true},      {" x ", true}, {"\xFF", true},  // U+FFFD is not blank
  };
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    EXPECT_EQ(crash_test::enabled(value), on);
  }
}

TEST(CrashTestLog, WritesStandardErrorFirstThenAppendsATimedLine) {
  TempDir dir;
  const auto log_dir = dir.path() / "logs" / "deeper";  // made when missing
  FakeClock clock;
  ::testing::internal::CaptureStderr();
  crash_test::log(log_dir, "native: crashing now", clock);
  // Moving the clock 1'234 ms past t0 gives 10:00:01.234Z in the second file line.
  clock.now = t0 + 1'234;
  crash_test::log(log_dir, "javascript: done", clock);
  // Standard error lines carry the "quorvelin: crash test: " prefix, while file lines carry a UTC
  // timestamp with milliseconds instead.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvelin: crash test: native: crashing now\n"
            "quorvelin: crash test: javascript: done\n");
  EXPECT_EQ(testing::read_file(log_dir / "crash-test.log"),
            "2024-01-01T10:00:00.000Z native: crashing now\n"
            "2024-01-01T10:00:01.234Z javascript: done\n");
}

TEST(CrashTestLog, WithoutAUsableFileOnlyStandardErrorIsWritten) {
  TempDir dir;
  testing::write_file(dir.path() / "file", "x");
  FakeClock clock;
  // No directory, a regular file used as the directory, and a path below a regular file each leave
  // only the standard error line. The existing file stays unchanged.
  for (const std::optional<std::filesystem::path>& log_dir :
       {std::optional<std::filesystem::path>{}, std::optional{dir.path() / "file"},
        std::optional{dir.path() / "file" / "below"}}) {
    ::testing::internal::CaptureStderr();
    crash_test::log(log_dir, "panic: panicking now", clock);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvelin: crash test: panic: panicking now\n");
  }
  EXPECT_EQ(testing::read_file(dir.path() / "file"), "x");
}

TEST(CrashTestMark, TagsTheNextReportOrSaysReportingIsOff) {
  TempDir dir;
  FakeClock clock;
  FakeReporter reporter;
  ::testing::internal::CaptureStderr();
  // With a running reporter, mark() only sets the tags: it prints nothing and writes no log file.
  crash_test::mark(&reporter, dir.path(), "javascript", clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reporter.description, "Quorvelin crash test: javascript");
  EXPECT_EQ(reporter.key, "crash-test");
  EXPECT_EQ(reporter.attributes,
            (std::map<std::string, std::string>{{"quorvelin.crash_test", "javascript"}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "crash-test.log"));

  // A stopped reporter and a null one both count as reporting off. Each prints one line and leaves
  // the earlier tags unchanged.
  reporter.on = false;
  for (CrashReporter* off :
       {static_cast<CrashReporter*>(&reporter), static_cast<CrashReporter*>(nullptr)}) {
    ::testing::internal::CaptureStderr();
    crash_test::mark(off, dir.path(), "native", clock);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvelin: crash test: native: crash reporting is off (no BugSplat database), so "
              "nothing is sent\n");
  }
  EXPECT_EQ(reporter.description, "Quorvelin crash test: javascript");
}

TEST(CrashTestOutcome, IsOneLineOfAtMost300Characters) {
  const std::string e_acute = "\xC3\xA9";
  std::string thousand(1000, 'a');
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += e_acute;
  struct Case {
    std::string name;
    std::string payload;
    std::string expected;
  };
  // outcome() unwraps a JSON string and turns each C0, DEL or C1 control into a space. It keeps
  // non-JSON or non-string input as it came, cuts to 300 characters rather than bytes, and
  // replaces invalid UTF-8 instead of dropping it. For example, 400 two-byte characters keep 300
  // of them, which is 600 bytes.
  const Case cases[] = {
      {"a JSON string", R"("click 1 on this page: sent")", "click 1 on this page: sent"},
      {"line feed and tab", R"("a\nb\tc")", "a b c"},
      {"C0, DEL and C1 controls", "\"x\\u0000y\\u007fz\\u0085w\\u009f\"", "x y z w "},
      {"not JSON", "{not json\n", "{not json "},
      {"JSON but not a string", "42", "42"},
      {"1000 characters", "\"" + thousand + "\"", std::string(300, 'a')},
      {"300 characters of two bytes", "\"" + accents + "\"", accents.substr(0, 600)},
      {"invalid UTF-8 as it came", "ab\xFF", "ab\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crash_test::outcome(c.payload), c.expected);
  }
}

// The native items in a child process with reporting off: the log lines,
// then death by the expected signal.
TEST(CrashTestNative, TheCrashAndThePanicLogThenEndTheProcess) {
  struct Case {
    std::string label;
    std::string line;
    int signal;
  };
  const Case cases[] = {
      {"native", "native: crashing now", SIGSEGV},
      {"panic", "panic: panicking now", SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // With a null reporter, the child first logs that reporting is off and then logs the item line
    // and dies. For "native", run_native ends the process, so run_panic is never reached.
    const ChildEnd end = testing::run_in_child([&]() -> int {
      FakeClock clock;
      if (c.label == "native") crash_test::run_native(nullptr, dir.path(), clock);
      crash_test::run_panic(nullptr, dir.path(), clock);
    });
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, c.signal);
    const std::string off =
        c.label + ": crash reporting is off (no BugSplat database), so nothing is sent";
    // With the clock fixed at t0, both file lines carry the same timestamp.
    EXPECT_EQ(testing::read_file(dir.path() / "crash-test.log"),
              "2024-01-01T10:00:00.000Z " + off + "\n2024-01-01T10:00:00.000Z " + c.line + "\n");
    EXPECT_TRUE(end.err.starts_with("quorvelin: crash test: " + off +
                                    "\nquorvelin: crash test: " + c.line + "\n"))
        << end.err;
    if (c.label == "panic") {
      EXPECT_NE(end.err.find(crash_test::panic_message), std::string::npos) << end.err;
    }
  }
}

}  // namespace
}  // namespace quorvelin
