/*
 * Loads, normalises and saves the user's settings file. load reads the whole file and parses it
 * strictly; a missing file yields a default Settings. It then normalises the record: the server
 * URL is cleaned and checked, a legacy URL becomes the default, the OAuth client id follows the
 * server and empty hotkeys get defaults. save renders a fixed-order JSON text and replaces the
 * file through a temporary file and a rename. with_server_url applies the same URL and client-id
 * rules to a copy, and privacy builds the capture filter from the record.
 */
#include "quorvelin/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvelin/text.hpp"
#include "quorvelin/url.hpp"

namespace quorvelin {

// Only Io carries its own text; the other kinds have fixed messages.
std::string SettingsError::message() const {
  switch (kind_) {
    case Kind::EmptyServerUrl:
      return "server URL is empty";
    case Kind::InvalidServerUrl:
      return "server URL is not http(s)";
    case Kind::InvalidJson:
      return "settings file is not JSON";
    case Kind::Io:
      break;
  }
  return text_;
}

namespace {

using nlohmann::json;

// Positions matter: the array form of the file and the case numbers in assign both follow this
// order.
constexpr std::string_view key_names[] = {
    "serverUrl",     "oauthClientId", "hotkey",          "pauseHotkey",       "autostart",
    "capturePaused", "privateMode",   "extraDeniedApps", "extraDeniedTitles",
};
constexpr std::size_t key_count = std::size(key_names);

std::optional<std::size_t> key_index(std::string_view key) {
  for (std::size_t i = 0; i < key_count; ++i) {
    if (key_names[i] == key) return i;
  }
  return std::nullopt;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Only ASCII A–Z are folded; every other byte must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// On a wrong type the field keeps its previous value.
bool get_text(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool get_bool(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// Items are collected in a temporary, so a non-string item leaves the field untouched.
bool get_list(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  std::vector<std::string> items;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return true;
}

// Stores `value` into the record's key number `index`, checking its type.
bool assign(Settings& s, std::size_t index, const json& value) {
  switch (index) {
    case 0:
      return get_text(value, s.serverUrl);
    case 1:
      return get_text(value, s.oauthClientId);
    case 2:
      return get_text(value, s.hotkey);
    case 3:
      return get_text(value, s.pauseHotkey);
    case 4:
      return get_bool(value, s.autostart);
    case 5:
      return get_bool(value, s.capturePaused);
    case 6:
      return get_bool(value, s.privateMode);
    case 7:
      return get_list(value, s.extraDeniedApps);
    case 8:
      return get_list(value, s.extraDeniedTitles);
    default:
      return false;
  }
}

// Strict reading: one JSON value and nothing after it but white space; an
// object (the nine keys, others skipped, none of the nine twice) or an array
// of at most nine values in key order.
SettingsResult<Settings> parse_record(const std::string& content) {
  const auto not_json = std::unexpected(SettingsError::invalid_json());
  // The JSON reader would skip a byte-order mark; a settings file has none.
  if (content.starts_with("\xEF\xBB\xBF")) return not_json;

  // Each key of the top-level object reaches this callback before its value. A known key seen
  // twice sets duplicate, since the parsed object would hold only one of its values; unknown keys
  // are not tracked and may repeat.
  bool duplicate = false;
  std::array<bool, key_count> seen{};
  const json::parser_callback_t check_keys = [&](int depth, json::parse_event_t event,
                                                 json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      if (auto index = key_index(parsed.get<std::string>())) {
        duplicate = duplicate || seen.at(*index);
        seen.at(*index) = true;
      }
    }
    // Returning true keeps every element, so the callback only observes.
    return true;
  };
  // With exceptions off, any syntax error, including trailing text, yields a discarded value
  // instead of throwing.
  const json value = json::parse(content, check_keys, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return not_json;

  Settings record;
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      // Unknown keys are ignored, but a known key with the wrong type fails the whole record.
      if (auto index = key_index(key); index && !assign(record, *index, item)) return not_json;
    }
  } else if (value.is_array()) {
    if (value.size() > key_count) return not_json;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!assign(record, i, value[i])) return not_json;
    }
  } else {
    return not_json;
  }
  return record;
}

SettingsResult<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Only a missing file means "no settings"; any other open failure is an I/O error.
    if (error == ENOENT) return std::nullopt;
    return std::unexpected(SettingsError::io(errno_text(error)));
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried; the loop ends at end of file.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(SettingsError::io(errno_text(error)));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Invalid UTF-8 is reported as an I/O error, not as invalid JSON.
  if (text::to_valid_utf8(content) != content) {
    return std::unexpected(SettingsError::io("stream did not contain valid UTF-8"));
  }
  return content;
}

std::string json_string(const std::string& s) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, and
  // non-ASCII text is written as is.
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Example: {"a"} renders as "[", a line with four spaces and "a" in quotes, then two spaces and
// "]", lining up with the two-space field indent.
void write_list(std::string& out, const std::vector<std::string>& items) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    " + json_string(items[i]);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  out += "  ]";
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write can be partial, so the loop advances past what was written; on failure errno is left
    // for the caller.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `content` to a new file beside `target` and renames it over the
// target, so the target holds either the old text or the new, never a part.
SettingsResult<void> replace_file(const std::filesystem::path& target, std::string_view content) {
  // The pid and a shared counter keep names distinct within and across processes. O_EXCL refuses
  // an existing name, which is retried up to 100 times, and any other error stops at once.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  // errno still holds the last open failure here.
  if (fd < 0) return std::unexpected(SettingsError::io(errno_text(errno)));

  // Closes the descriptor if it is still open and removes the temporary file, leaving the target
  // as it was.
  const auto fail = [&](int error) -> SettingsResult<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(SettingsError::io(errno_text(error)));
  };
  // A file the user restricted keeps its permission bits.
  struct stat old {};
  // Copies all permission bits of an existing regular target; otherwise the new file gets 0666
  // less the umask.
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  }
  if (!write_all(fd, content)) return fail(errno);
  // Data is flushed before the rename, so the name never points at unwritten content after a
  // crash.
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  // Cleared so that fail does not close the descriptor a second time.
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

  // Flushing the directory makes the rename durable; this step is best effort and its failures are
  // ignored.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace

namespace settings {

// A value that is empty after trimming and trailing-slash stripping gives EmptyServerUrl; a
// non-empty one must also pass url::is_http_url.
SettingsResult<std::string> normalize_server_url(std::string_view text) {
  const std::string_view trimmed = url::strip_trailing_slashes(text::trim(text));
  if (trimmed.empty()) return std::unexpected(SettingsError::empty_server_url());
  if (!url::is_http_url(trimmed)) return std::unexpected(SettingsError::invalid_server_url());
  return std::string(trimmed);
}

std::string follow_server(std::string_view client_id, std::string_view server_url) {
  const std::string_view id = text::trim(client_id);
  // An empty id or either built-in id is replaced by the one matching the server: the default
  // server, compared ignoring ASCII case, gets the default id and any other server the alternate.
  // A custom id is kept, trimmed.
  if (id.empty() || id == default_oauth_client_id() || id == alternate_oauth_client_id()) {
    return std::string(ascii_iequals(server_url, default_server_url())
                           ? default_oauth_client_id()
                           : alternate_oauth_client_id());
  }
  return std::string(id);
}

// Keys always come in the same order with two-space indent, and only the last field has no comma.
std::string to_json_text(const Settings& s) {
  std::string out = "{\n";
  const auto field = [&](std::string_view key, const std::string& value, bool last = false) {
    out += fmt::format("  \"{}\": {}{}\n", key, value, last ? "" : ",");
  };
  const auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  field("serverUrl", json_string(s.serverUrl));
  field("oauthClientId", json_string(s.oauthClientId));
  field("hotkey", json_string(s.hotkey));
  field("pauseHotkey", json_string(s.pauseHotkey));
  field("autostart", boolean(s.autostart));
  field("capturePaused", boolean(s.capturePaused));
  field("privateMode", boolean(s.privateMode));
  std::string apps;
  write_list(apps, s.extraDeniedApps);
  field("extraDeniedApps", apps);
  std::string titles;
  write_list(titles, s.extraDeniedTitles);
  field("extraDeniedTitles", titles, true);
  out += "}\n";
  return out;
}

}  // namespace settings

SettingsResult<Settings> Settings::load(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (!content) return std::unexpected(content.error());
  // No file means default settings; the normalising below does not run then.
  if (!*content) return Settings{};

  auto parsed = parse_record(**content);
  if (!parsed) return parsed;
  Settings record = std::move(*parsed);

  // Normalising runs after parsing, so a file whose serverUrl is blank fails to load.
  auto server = settings::normalize_server_url(record.serverUrl);
  if (!server) return std::unexpected(server.error());
  record.serverUrl = std::move(*server);
  // Compared after normalising, ignoring ASCII case.
  if (ascii_iequals(record.serverUrl, build::legacy_server_url)) {
    record.serverUrl = std::string(settings::default_server_url());
  }
  // Resolved after the legacy swap, so the client id follows the final URL.
  record.oauthClientId = settings::follow_server(record.oauthClientId, record.serverUrl);
  if (text::trim(record.hotkey).empty()) record.hotkey = std::string(settings::default_hotkey());
  if (text::trim(record.pauseHotkey).empty()) {
    record.pauseHotkey = std::string(settings::default_pause_hotkey());
  }
  return record;
}

SettingsResult<void> Settings::save(const std::filesystem::path& path) const {
  if (path.has_parent_path()) {
    std::error_code error;
    // Parent directories are created first so the temporary file can be made beside the target.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(SettingsError::io(error.message()));
  }
  // Write through a link to the file it points at, as an in-place write would.
  std::filesystem::path target = path;
  std::error_code ignored;
  if (std::filesystem::is_symlink(path, ignored)) {
    // If the link cannot be resolved, target stays the link path and the rename puts a regular
    // file in place of the link.
    if (auto resolved = std::filesystem::canonical(path, ignored); !ignored) target = resolved;
  }
  return replace_file(target, settings::to_json_text(*this));
}

SettingsResult<Settings> Settings::with_server_url(std::string_view url) const {
  auto normalized = settings::normalize_server_url(url);
  if (!normalized) return std::unexpected(normalized.error());
  Settings copy = *this;
  // The id is derived from the current id and the new URL before the URL is stored; *this is not
  // changed.
  copy.oauthClientId = settings::follow_server(oauthClientId, *normalized);
  copy.serverUrl = std::move(*normalized);
  return copy;
}

Privacy Settings::privacy() const {
  // The lists are copied into the new Privacy on each call.
  return Privacy{capturePaused, privateMode, extraDeniedApps, extraDeniedTitles};
}

}  // namespace quorvelin
