#include "server_replies.hpp"

#include <set>
#include <vector>

namespace quorvelin {

namespace {

using nlohmann::json;

// Parses a reply, refusing a member given twice in any object whose path is
// in `records` ("" is the top level, "/entry" the object under "entry",
// "/projects/[]" each element of the "projects" array).
std::optional<json> read_reply(std::string_view body, const std::set<std::string>& records) {
  struct Frame {
    std::string path;
    bool object = false;
    std::string last_key;
    std::set<std::string> keys;
  };
  std::vector<Frame> frames;
  bool duplicate = false;
  const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        std::string path;
        if (!frames.empty()) {
          const Frame& parent = frames.back();
          path = parent.path + "/" + (parent.object ? parent.last_key : std::string("[]"));
        }
        frames.push_back(
            Frame{std::move(path), event == json::parse_event_t::object_start, {}, {}});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key:
        if (!frames.empty()) {
          Frame& frame = frames.back();
          frame.last_key = parsed.get<std::string>();
          if (records.contains(frame.path) && !frame.keys.insert(frame.last_key).second) {
            duplicate = true;
          }
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    return true;
  };
  json value = json::parse(body, check, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::optional<TimerEntry>> read_timer_response(std::string_view body) {
  const auto reply = read_reply(body, {"", "/entry"});
  if (!reply) return std::nullopt;
  const auto entry = reply->find("entry");
  if (entry == reply->end() || entry->is_null()) return std::optional<TimerEntry>();
  if (!entry->is_object()) return std::nullopt;
  const auto id = entry->find("id");
  const auto started = entry->find("startedAt");
  const auto project = entry->find("projectId");
  if (id == entry->end() || !id->is_string()) return std::nullopt;
  if (started == entry->end() || !started->is_string()) return std::nullopt;
  TimerEntry out{id->get<std::string>(), started->get<std::string>(), std::nullopt};
  if (project != entry->end() && !project->is_null()) {
    if (!project->is_string()) return std::nullopt;
    out.projectId = project->get<std::string>();
  }
  return std::optional<TimerEntry>(std::move(out));
}

std::optional<std::vector<std::pair<std::string, std::string>>> read_projects_response(
    std::string_view body) {
  const auto reply = read_reply(body, {"", "/projects/[]"});
  if (!reply) return std::nullopt;
  const auto projects = reply->find("projects");
  if (projects == reply->end() || !projects->is_array()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : *projects) {
    if (!row.is_object()) return std::nullopt;
    const auto id = row.find("id");
    const auto name = row.find("name");
    if (id == row.end() || !id->is_string() || name == row.end() || !name->is_string()) {
      return std::nullopt;
    }
    rows.emplace_back(id->get<std::string>(), name->get<std::string>());
  }
  return rows;
}

std::optional<nlohmann::json> read_settings_response(std::string_view body) {
  const auto reply = read_reply(body, {""});
  if (!reply) return std::nullopt;
  const auto settings = reply->find("settings");
  if (settings == reply->end() || !settings->is_object()) return std::nullopt;
  return *settings;
}

}  // namespace quorvelin
