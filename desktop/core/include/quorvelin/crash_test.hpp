#pragma once
// The hidden "Crash Test" menu for testers: a native crash, a panic of the
// native code and an uncaught page error on demand, each tagged for the
// report that follows and written to standard error and to crash-test.log,
// so that a report that was not sent can be told from a click that did
// nothing. The page error is the shell's; everything else is here.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelin/crash_reporting.hpp"
#include "quorvelin/timer.hpp"

namespace quorvelin::crash_test {

inline constexpr std::string_view log_file_name = "crash-test.log";
inline constexpr std::string_view submenu_label = "Crash Test";
inline constexpr std::string_view outcome_event = "crash-test-outcome";
inline constexpr std::string_view report_key = "crash-test";
inline constexpr std::string_view attribute_name = "quorvelin.crash_test";
inline constexpr std::string_view panic_message =
    "Quorvelin crash test: this panic was raised from the tray menu";

// The submenu's items, in their order.
struct Item {
  std::string_view id;
  std::string_view label;
  std::string_view test_label;  // in the log and the report
};
inline constexpr std::array<Item, 3> items = {{
    {"crash-test-native", "Native crash", "native"},
    {"crash-test-panic", "Panic in native code", "panic"},
    {"crash-test-javascript", "JavaScript error", "javascript"},
}};

// Whether QUORVELIN_CRASH_TEST's value (null: unset) turns the submenu on:
// anything not blank after trimming, bytes that are not UTF-8 counting as
// characters.
bool enabled(const char* value);

// Writes "quorvelin: crash test: {message}" to standard error, then appends
// "{time} {message}" to crash-test.log in `log_dir` (created when missing).
// Nothing fails outward: without a directory or a writable file only the
// standard-error line is written.
void log(const std::optional<std::filesystem::path>& log_dir, std::string_view message,
         Clock& clock);

// Tags the next report for the test `label` when the client runs; otherwise
// logs that reporting is off.
void mark(CrashReporter* reporter, const std::optional<std::filesystem::path>& log_dir,
          std::string_view label, Clock& clock);

// The page's outcome payload made one log line: the JSON string's text (or
// the payload as it came when it is not one), control characters as spaces,
// at most 300 characters.
std::string outcome(std::string_view payload);

// Stores a zero byte at the address 8, which is never mapped; should that not
// stop the process, aborts it.
[[noreturn]] void native_crash();

// Ends the process through an uncaught exception with `panic_message`.
[[noreturn]] void panic();

// The two native items: tag, log, then crash or panic.
[[noreturn]] void run_native(CrashReporter* reporter,
                             const std::optional<std::filesystem::path>& log_dir, Clock& clock);
[[noreturn]] void run_panic(CrashReporter* reporter,
                            const std::optional<std::filesystem::path>& log_dir, Clock& clock);

}  // namespace quorvelin::crash_test
