#pragma once
// The span: one stretch of activity in one application, and its stored forms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvelin {

struct Span {
  std::string app;
  std::string title;
  std::string start;  // time text
  std::string end;    // time text
  bool idle = false;

  bool operator==(const Span&) const = default;
};

struct StoredSpan {
  std::int64_t id = 0;
  Span span;
  bool uploaded = false;

  bool operator==(const StoredSpan&) const = default;
};

struct DailyTotal {
  std::string day;
  std::string app;
  std::int64_t duration_s = 0;
  std::int64_t idle_duration_s = 0;

  bool operator==(const DailyTotal&) const = default;
};

namespace span {

// Unix milliseconds of a time text, truncated toward zero (negative before
// the epoch), or nothing when the text is not time text.
std::optional<std::int64_t> parse_ms(std::string_view text) noexcept;

// JSON forms, keys in their fixed order.
nlohmann::ordered_json to_json(const Span& span);
nlohmann::ordered_json to_json(const StoredSpan& stored);

// Compact JSON text; invalid UTF-8 in the fields is replaced, never thrown.
std::string to_json_text(const Span& span);
std::string to_json_text(const StoredSpan& stored);

// Reads a span from JSON text: an object with the required "app", "title",
// "start" and "end" strings and an optional "idle" boolean (other keys are
// ignored), or an array of four or five values in that order. The error is
// the text shown to the caller, such as "missing field `end`".
std::expected<Span, std::string> from_json_text(std::string_view json);

}  // namespace span
}  // namespace quorvelin
