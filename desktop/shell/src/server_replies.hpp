#pragma once
// The server's replies that the shell reads itself (the tray's running timer
// and project names, the nudge settings). Each reply must be a JSON object
// with no member given twice in the objects read as records; members not
// listed are ignored. Nothing when it does not read as its record.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvelin {

struct TimerEntry {
  std::string id;
  std::string startedAt;
  std::optional<std::string> projectId;

  bool operator==(const TimerEntry&) const = default;
};

// GET /api/timer: the running entry, or nothing inside when "entry" is null
// or missing.
std::optional<std::optional<TimerEntry>> read_timer_response(std::string_view body);

// GET /api/projects: the (id, name) rows in order.
std::optional<std::vector<std::pair<std::string, std::string>>> read_projects_response(
    std::string_view body);

// GET /api/settings: the "settings" object.
std::optional<nlohmann::json> read_settings_response(std::string_view body);

}  // namespace quorvelin
