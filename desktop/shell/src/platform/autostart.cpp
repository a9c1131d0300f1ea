#include "platform/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace quorvelin::platform {
namespace {

std::optional<std::filesystem::path> default_config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

// Escapes a value of type string: backslash and control characters.
std::string escape_string_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_value(const std::string& program) {
  // Inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; a
  // literal percent sign is written twice. The whole value is then escaped
  // as a string value.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_string_value(quoted);
}

XdgAutostart::XdgAutostart(std::string identifier, std::string name,
                           std::optional<std::filesystem::path> executable,
                           std::optional<std::filesystem::path> config_home)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      config_home_(std::move(config_home)) {}

PlatformResult<std::filesystem::path> XdgAutostart::entry_path() const {
  auto home = config_home_ ? config_home_ : default_config_home();
  if (!home) return std::unexpected(PlatformError(PlatformError::Kind::NoConfigDir, {}));
  return *home / "autostart" / (identifier_ + ".desktop");
}

PlatformResult<void> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::filesystem::path program;
  if (executable_) {
    program = *executable_;
  } else {
    std::error_code ec;
    program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(PlatformError(PlatformError::Kind::NoExecutable, ec.message()));
  }
  for (char c : program.string()) {
    if (c == '\n' || c == '\r' || c == '\0') {
      return std::unexpected(
          PlatformError(PlatformError::Kind::NoExecutable, "the path holds a line break"));
    }
  }

  const std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Comment={} desktop agent\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      escape_string_value(name_), escape_string_value(name_), desktop_exec_value(program.string()));

  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(PlatformError(PlatformError::Kind::Write, ec.message()));
  const auto temp = path->string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry;
    out.flush();
    if (!out) return std::unexpected(PlatformError(PlatformError::Kind::Write, temp));
  }
  std::filesystem::rename(temp, *path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(PlatformError(PlatformError::Kind::Write, path->string()));
  }
  return {};
}

PlatformResult<void> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected(PlatformError(PlatformError::Kind::Remove, ec.message()));
  return {};
}

PlatformResult<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  return std::filesystem::is_regular_file(*path, ec);
}

}  // namespace quorvelin::platform
