#pragma once
// The user's settings: which server and OAuth client, the two hotkeys, start
// at login, pause, private mode and the user's additions to the deny lists.
// Kept as settings.json in the configuration directory.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelin/build_config.hpp"
#include "quorvelin/privacy.hpp"

namespace quorvelin {

class SettingsError {
 public:
  enum class Kind { EmptyServerUrl, InvalidServerUrl, InvalidJson, Io };

  static SettingsError empty_server_url() { return SettingsError{Kind::EmptyServerUrl, {}}; }
  static SettingsError invalid_server_url() { return SettingsError{Kind::InvalidServerUrl, {}}; }
  static SettingsError invalid_json() { return SettingsError{Kind::InvalidJson, {}}; }
  // `text` describes the file-system failure; it is the whole message.
  static SettingsError io(std::string text) { return SettingsError{Kind::Io, std::move(text)}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const SettingsError&) const = default;

 private:
  SettingsError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using SettingsResult = std::expected<T, SettingsError>;

namespace settings {

inline constexpr std::string_view default_server_url() noexcept {
  return build::default_server_url;
}
inline constexpr std::string_view default_oauth_client_id() noexcept {
  return build::default_oauth_client_id;
}
inline constexpr std::string_view alternate_oauth_client_id() noexcept {
  return build::alternate_oauth_client_id;
}
inline constexpr std::string_view default_hotkey() noexcept { return "CommandOrControl+Shift+S"; }
inline constexpr std::string_view default_pause_hotkey() noexcept {
  return "CommandOrControl+Shift+P";
}

}  // namespace settings

// Members carry the names of the file's keys, in the file's order. A value
// built with `Settings{}` has every key at its default.
struct Settings {
  std::string serverUrl{settings::default_server_url()};
  std::string oauthClientId{settings::default_oauth_client_id()};
  std::string hotkey{settings::default_hotkey()};
  std::string pauseHotkey{settings::default_pause_hotkey()};
  bool autostart = true;
  bool capturePaused = false;
  bool privateMode = false;
  std::vector<std::string> extraDeniedApps;
  std::vector<std::string> extraDeniedTitles;

  static Settings defaults() { return Settings{}; }

  // Reads and normalises the file; a missing file gives the defaults.
  static SettingsResult<Settings> load(const std::filesystem::path& path);
  // Writes the whole record, creating the directories on the way. The file is
  // replaced through a temporary file in the same directory, so a failure
  // part-way leaves the previous file as it was.
  [[nodiscard]] SettingsResult<void> save(const std::filesystem::path& path) const;
  // A copy with the server URL replaced by its normalised form and the OAuth
  // client id re-chosen for it.
  [[nodiscard]] SettingsResult<Settings> with_server_url(std::string_view url) const;
  // The privacy filter for this record: the switches and the deny lists
  // built from the built-in lists and the user's additions.
  [[nodiscard]] Privacy privacy() const;

  bool operator==(const Settings&) const = default;
};

namespace settings {

// Trims white space and every trailing "/", then checks that what is left is
// an absolute http or https URL with a host. The trimmed text is returned as
// typed (case, port, path and query kept).
SettingsResult<std::string> normalize_server_url(std::string_view text);

// The client id to use with `server_url`: a custom id (trimmed) whatever the
// server; for a built-in or empty id, built-in id A on the default server and
// built-in id B elsewhere.
std::string follow_server(std::string_view client_id, std::string_view server_url);

// The file's text for `settings`: two-space indented JSON, keys in order,
// ending with a line break.
std::string to_json_text(const Settings& settings);

}  // namespace settings
}  // namespace quorvelin
