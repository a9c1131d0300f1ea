/*
 * Names the permission states, turns the accessibility state into a one-key JSON object and steps
 * the permission state machine. request moves only NotRequested to Requested. poll derives the
 * next state from whether the process is currently trusted.
 */
#include "quorvelin/permissions.hpp"

#include <array>
#include <string>
#include <utility>

namespace quorvelin::permissions {
namespace {

// One table serves both directions, so to_text and from_text stay inverse; a new state needs a row
// here or it has no name.
constexpr std::array<std::pair<PermissionState, std::string_view>, 4> names{{
    {PermissionState::NotRequested, "not_requested"},
    {PermissionState::Requested, "requested"},
    {PermissionState::Granted, "granted"},
    {PermissionState::Denied, "denied"},
}};

}  // namespace

std::string_view to_text(PermissionState state) noexcept {
  for (const auto& [value, name] : names) {
    if (value == state) return name;
  }
  // Reached only for a value with no row in the table, such as an integer cast to the enum.
  return "not_requested";
}

std::optional<PermissionState> from_text(std::string_view text) noexcept {
  for (const auto& [value, name] : names) {
    if (name == text) return value;
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const Permissions& permissions) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accessibility"] = std::string{to_text(permissions.accessibility)};
  return out;
}

PollOutcome poll(PermissionState previous, bool trusted) noexcept {
  PermissionState next = PermissionState::Granted;
  if (!trusted) {
    // Untrusted keeps NotRequested as it is, so a user who was never asked is not shown as Denied;
    // Requested, Granted and Denied all become Denied.
    next = previous == PermissionState::NotRequested ? PermissionState::NotRequested
                                                     : PermissionState::Denied;
  }
  // The second field is true only when trust is lost from Granted; the third reports any change.
  // Example: Requested polled while trusted gives Granted, false, true.
  return PollOutcome{next, previous == PermissionState::Granted && !trusted, next != previous};
}

PermissionState request(PermissionState previous) noexcept {
  return previous == PermissionState::NotRequested ? PermissionState::Requested : previous;
}

}  // namespace quorvelin::permissions
