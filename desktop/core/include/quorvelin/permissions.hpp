#pragma once
// The accessibility permission as this program sees it: what the user was
// asked, and what the system last answered.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvelin {

// In this order: never asked, asked (until the next poll), trusted, refused.
enum class PermissionState { NotRequested, Requested, Granted, Denied };

struct Permissions {
  PermissionState accessibility = PermissionState::NotRequested;

  bool operator==(const Permissions&) const = default;
};

namespace permissions {

// "not_requested", "requested", "granted" or "denied".
std::string_view to_text(PermissionState state) noexcept;
std::optional<PermissionState> from_text(std::string_view text) noexcept;

// {"accessibility": "<state>"}, the form the page receives.
nlohmann::ordered_json to_json(const Permissions& permissions);

// What one poll of the system's trust decided.
struct PollOutcome {
  PermissionState state;   // the state to store
  bool withdrawn = false;  // was granted, is no longer: close the open span
  bool changed = false;    // differs from before: tell the page

  bool operator==(const PollOutcome&) const = default;
};

// The state after a poll that found the process trusted or not. A refusal
// reads as denied once the user has been asked; before that it stays
// not_requested.
PollOutcome poll(PermissionState previous, bool trusted) noexcept;

// The state after the user asked to grant the permission: only a state that
// was never asked becomes requested.
PermissionState request(PermissionState previous) noexcept;

// True when samples may be taken.
inline bool ready(const Permissions& permissions) noexcept {
  return permissions.accessibility == PermissionState::Granted;
}

}  // namespace permissions
}  // namespace quorvelin
