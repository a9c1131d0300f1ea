/*
 * Runs a deliberate crash so that crash reporting can be tested, and formats the text that reports
 * the outcome. The `run_native` and `run_panic` functions first call `mark` and then `log`, so the
 * test's label is attached to the crash reporter, or written to the log, before the process dies.
 * `log` always writes to stderr. When a directory is given, it also appends a timestamped line to
 * a file there. `outcome` accepts a JSON string or raw text and reduces it to at most 300
 * characters of valid UTF-8, with control characters replaced by spaces.
 */
#include "quorvelin/crash_test.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvelin/text.hpp"

namespace quorvelin::crash_test {
namespace {

// The limit counts code points, not bytes, so 300 three-byte characters give 900 bytes.
constexpr std::size_t max_outcome_chars = 300;

// The length of the UTF-8 sequence that `lead` begins (the text is valid).
std::size_t sequence_length(unsigned char lead) noexcept {
  // The text is valid UTF-8 and is walked one whole sequence at a time, so `lead` is never a
  // continuation byte.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The code point of the sequence of `length` bytes at `at`.
char32_t decode(std::string_view s, std::size_t at, std::size_t length) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      // For example, é is C3 A9: (0x03 << 6) | 0x29 = 0xE9.
      return static_cast<char32_t>(((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu));
    case 3:
      return static_cast<char32_t>(((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) |
                                   (byte(2) & 0x3Fu));
    default:
      return static_cast<char32_t>(((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) |
                                   ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu));
  }
}

}  // namespace

bool enabled(const char* value) {
  // A variable that is unset is off, and so is one that is empty or only whitespace after
  // trimming.
  if (value == nullptr) return false;
  return !text::trim(text::to_valid_utf8(value)).empty();
}

void log(const std::optional<std::filesystem::path>& log_dir, std::string_view message,
         Clock& clock) {
  std::fputs(fmt::format("quorvelin: crash test: {}\n", message).c_str(), stderr);
  std::fflush(stderr);
  if (!log_dir) return;
  std::error_code ignored;
  // Any error here is ignored. If the directory is missing, the open below fails and the stderr
  // copy is the only record.
  std::filesystem::create_directories(*log_dir, ignored);
  std::ofstream file(*log_dir / log_file_name, std::ios::app | std::ios::binary);
  if (!file) return;
  file << timer::unix_ms_to_iso(clock.unix_ms()) << ' ' << message << '\n';
}

void mark(CrashReporter* reporter, const std::optional<std::filesystem::path>& log_dir,
          std::string_view label, Clock& clock) {
  // With a running reporter the label travels with the crash report and nothing is logged;
  // otherwise only the log line records it.
  if (reporter != nullptr && reporter->running()) {
    reporter->set_description(fmt::format("Quorvelin crash test: {}", label));
    reporter->set_key(report_key);
    reporter->set_attribute(attribute_name, label);
    return;
  }
  log(log_dir,
      fmt::format("{}: crash reporting is off (no BugSplat database), so nothing is sent", label),
      clock);
}

std::string outcome(std::string_view payload) {
  std::string raw(payload);
  // Because exceptions are off, bad JSON yields a discarded value and the payload stays raw. A
  // JSON string such as "a\nb" is unescaped, and its newline later becomes a space.
  const auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_string()) raw = parsed.get<std::string>();
  const std::string valid = text::to_valid_utf8(raw);

  std::string result;
  std::size_t chars = 0;
  // Each pass counts one character, whether it is kept or replaced, and stops at the limit or at
  // the end of the text.
  for (std::size_t at = 0; at < valid.size() && chars < max_outcome_chars; ++chars) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(valid[at]));
    const char32_t c = decode(valid, at, length);
    // C0 controls, DEL and the C1 controls each become one space, even where the C1 control took
    // two bytes.
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control) {
      result += ' ';
    } else {
      result.append(valid, at, length);
    }
    at += length;
  }
  return result;
}

void native_crash() {
  // Read through a volatile so the compiler keeps the store it cannot see through.
  volatile std::uintptr_t address = 8;
  *reinterpret_cast<volatile char*>(address) = 0;
  // This is reached only if the write did not end the process, so the function never returns.
  std::abort();
}

namespace {
// Kept out of line so the exception leaves a noexcept frame: terminate, not unwinding.
[[noreturn]] void throw_panic() { throw std::runtime_error(std::string(panic_message)); }
}  // namespace

void panic() {
  // An exception leaving a noexcept lambda calls std::terminate. The abort below is a fallback.
  const auto raise_uncaught = []() noexcept { throw_panic(); };
  raise_uncaught();
  std::abort();
}

void run_native(CrashReporter* reporter, const std::optional<std::filesystem::path>& log_dir,
                Clock& clock) {
  mark(reporter, log_dir, "native", clock);
  log(log_dir, "native: crashing now", clock);
  native_crash();
}

void run_panic(CrashReporter* reporter, const std::optional<std::filesystem::path>& log_dir,
               Clock& clock) {
  mark(reporter, log_dir, "panic", clock);
  log(log_dir, "panic: panicking now", clock);
  panic();
}

}  // namespace quorvelin::crash_test
