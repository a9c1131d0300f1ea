/*
 * Decides whether a page may run a command, using fixed allow and deny tables. A denied name is
 * always refused. Otherwise at least one grant listed under that exact name must fit the page's
 * origin and match the window label or the web view label by shell-style wildcard.
 */
#include "framework/acl.hpp"

#include <fnmatch.h>

#include <algorithm>

#include <fmt/format.h>

namespace quorvelin::framework {
namespace {

// The copy gives fnmatch a NUL-terminated string; with flags 0, '*' also matches '/' in URLs.
bool matches(const std::string& pattern, std::string_view text) {
  const std::string subject(text);
  return ::fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(pattern, text); });
}

bool grant_passes(const Grant& grant, const Origin& origin, std::string_view window,
                  std::string_view webview) {
  bool context_ok = false;
  if (grant.context == Grant::Context::Local) {
    context_ok = origin.kind == Origin::Kind::Local;
  } else {
    context_ok = origin.kind == Origin::Kind::Remote && matches(grant.url_pattern, origin.url);
  }
  if (!context_ok) return false;
  // A grant with no window or web view patterns never passes.
  return any_matches(grant.window_patterns, window) || any_matches(grant.webview_patterns, webview);
}

}  // namespace

std::string not_allowed_message(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

// For example, "plugin:tray|set_icon" gives "set_icon"; a plugin name without a bar is returned
// whole.
std::string_view command_short_name(std::string_view command) {
  if (command.starts_with("plugin:")) {
    const auto bar = command.find('|');
    if (bar != std::string_view::npos) return command.substr(bar + 1);
  }
  return command;
}

std::optional<std::string> CommandAuthority::refusal(std::string_view command, const Origin& origin,
                                                     std::string_view window,
                                                     std::string_view webview) const {
  // When app_manifest is false, bare command names skip every check and are allowed.
  const bool checked = command.starts_with("plugin:") || tables_.app_manifest;
  if (!checked) return std::nullopt;

  bool granted = false;
  // Only the presence of the name in the deny table is checked; the contents of its grants are not
  // examined.
  if (!tables_.denied.contains(command)) {
    if (auto found = tables_.allowed.find(command); found != tables_.allowed.end()) {
      granted = std::any_of(found->second.begin(), found->second.end(), [&](const Grant& grant) {
        return grant_passes(grant, origin, window, webview);
      });
    }
  }
  if (granted) return std::nullopt;
  return not_allowed_message(command);
}

}  // namespace quorvelin::framework
