/*
 * Converts spans to and from JSON text. Reading runs the parser with a callback that records each
 * member of the top-level container in document order, so a repeated key can be reported instead
 * of silently overwritten. An object is then matched by key name and an array by position; both
 * paths type-check every value into a Fields slot before build assembles the Span. Writing fills
 * an ordered JSON object so keys come out in a fixed order, and parse_ms turns a timestamp into
 * milliseconds.
 */
#include "quorvelin/span.hpp"

#include <fmt/format.h>
#include <array>
#include <utility>
#include <vector>

#include "quorvelin/timer.hpp"

namespace quorvelin::span {
namespace {

using nlohmann::json;

// Slot order is shared by Fields, check_type and build: indices 0 to 3 are the required string
// fields and 4 is the optional boolean. An array input is read in this same order.
constexpr std::array<std::string_view, 5> field_names{"app", "title", "start", "end", "idle"};
// Record name used in length errors and in the top-level type error.
constexpr std::string_view record_name = "struct Span";

// How a JSON value is named in a type error ("invalid type: …, expected …").
std::string describe(const json& value) {
  // Floats and strings are rendered by dump. The string case uses the replace handler so a string
  // holding invalid UTF-8 shows U+FFFD instead of throwing while an error message is being built.
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For example, the number 5 where a string belongs gives "invalid type: integer `5`, expected a
// string".
std::string type_error(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// The top-level members in document order, duplicates included: the JSON
// library keeps only one value per key, so they are collected while parsing.
struct Members {
  std::vector<std::pair<std::string, json>> items;
};

// Depth 1 means a direct member of the top-level container. A key event stores pending_key, and
// the member that follows is appended with it: a primitive arrives as a value event, a nested
// object or array as its closing event at the same depth. For a top-level array the entries carry
// an empty key and go unused, because from_array reads the parsed value instead. Returning true
// keeps every value in the parsed result. Parse failures come back as the exception text.
std::expected<json, std::string> parse_keeping_members(std::string_view text, Members& members) {
  std::string pending_key;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) {
      pending_key = parsed.get<std::string>();
    } else if (depth == 1 && (event == json::parse_event_t::value)) {
      members.items.emplace_back(pending_key, parsed);
    } else if (depth == 1 && (event == json::parse_event_t::object_end ||
                              event == json::parse_event_t::array_end)) {
      members.items.emplace_back(pending_key, parsed);
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& e) {
    return std::unexpected(std::string{e.what()});
  }
}

struct Fields {
  std::array<std::optional<json>, 5> values;
};

// Precondition: check_type has accepted every filled slot, so the get calls cannot hit a type
// mismatch. Required strings are checked in slot order, so the first missing one is named. A
// missing idle leaves the Span's own default.
std::expected<Span, std::string> build(Fields& fields) {
  Span span;
  std::array<std::string*, 4> texts{&span.app, &span.title, &span.start, &span.end};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!fields.values[i])
      return std::unexpected(fmt::format("missing field `{}`", field_names[i]));
    *texts[i] = fields.values[i]->get<std::string>();
  }
  if (fields.values[4]) span.idle = fields.values[4]->get<bool>();
  return span;
}

// Returns the type error for a value that does not fit its slot, or nothing when it fits; indices
// above 4 pass unchecked.
std::optional<std::string> check_type(std::size_t field, const json& value) {
  if (field < 4 && !value.is_string()) return type_error(value, "a string");
  if (field == 4 && !value.is_boolean()) return type_error(value, "a boolean");
  return std::nullopt;
}

// Any key not in field_names is skipped, even when repeated, while a known key seen twice fails
// even if both values match. The first problem in document order decides the error.
std::expected<Span, std::string> from_object(const Members& members) {
  Fields fields;
  for (const auto& [key, value] : members.items) {
    // field_names.size() serves as the not-found marker.
    std::size_t field = field_names.size();
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      if (key == field_names[i]) field = i;
    }
    if (field == field_names.size()) continue;  // unknown keys are ignored
    if (fields.values[field]) return std::unexpected(fmt::format("duplicate field `{}`", key));
    if (auto error = check_type(field, value)) return std::unexpected(*error);
    fields.values[field] = value;
  }
  return build(fields);
}

std::expected<Span, std::string> from_array(const json& array) {
  const std::size_t size = array.size();
  // A 4-element array leaves idle absent. For example, 3 elements give "invalid length 3, expected
  // struct Span with 5 elements", and 6 elements give the fewer-elements message.
  if (size < 4) {
    return std::unexpected(
        fmt::format("invalid length {}, expected {} with 5 elements", size, record_name));
  }
  if (size > 5) {
    return std::unexpected(
        fmt::format("invalid length {}, expected fewer elements in array", size));
  }
  Fields fields;
  for (std::size_t i = 0; i < size; ++i) {
    if (auto error = check_type(i, array[i])) return std::unexpected(*error);
    fields.values[i] = array[i];
  }
  return build(fields);
}

}  // namespace

// Empty when timer::parse rejects the text. For example, total nanoseconds of -1,500,000 yield -1,
// not -2.
std::optional<std::int64_t> parse_ms(std::string_view text) noexcept {
  const auto instant = timer::parse(text);
  if (!instant) return std::nullopt;
  // Division truncates toward zero, as the stored durations expect.
  return static_cast<std::int64_t>(instant->total_nanos() / 1'000'000);
}

namespace {

// ordered_json keeps insertion order, so keys serialize in exactly this order.
void write_fields(const Span& span, nlohmann::ordered_json& out) {
  out["app"] = span.app;
  out["title"] = span.title;
  out["start"] = span.start;
  out["end"] = span.end;
  out["idle"] = span.idle;
}

}  // namespace

nlohmann::ordered_json to_json(const Span& span) {
  nlohmann::ordered_json out;
  write_fields(span, out);
  return out;
}

// id leads and uploaded trails the span fields.
nlohmann::ordered_json to_json(const StoredSpan& stored) {
  nlohmann::ordered_json out;
  out["id"] = stored.id;
  write_fields(stored.span, out);
  out["uploaded"] = stored.uploaded;
  return out;
}

// Compact output with no indentation; invalid UTF-8 in any string becomes U+FFFD rather than
// throwing.
std::string to_json_text(const Span& span) {
  return to_json(span).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json_text(const StoredSpan& stored) {
  return to_json(stored).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Anything other than an object or array at the top level fails as a type error; for example, a
// bare string "x" gives "invalid type: string \"x\", expected struct Span".
std::expected<Span, std::string> from_json_text(std::string_view text) {
  Members members;
  auto parsed = parse_keeping_members(text, members);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_object()) return from_object(members);
  if (parsed->is_array()) return from_array(*parsed);
  return std::unexpected(type_error(*parsed, record_name));
}

}  // namespace quorvelin::span
