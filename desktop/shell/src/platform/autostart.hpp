#pragma once
// Start at login: an XDG autostart entry that starts this executable with no
// arguments when the user logs in.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform_error.hpp"

namespace quorvelin::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual PlatformResult<void> enable() = 0;
  virtual PlatformResult<void> disable() = 0;
  virtual PlatformResult<bool> is_enabled() = 0;
};

class XdgAutostart final : public Autostart {
 public:
  // The entry `<config home>/autostart/<identifier>.desktop`; the config home
  // comes from XDG_CONFIG_HOME or HOME unless given. The executable defaults to
  // this process's own.
  XdgAutostart(std::string identifier, std::string name,
               std::optional<std::filesystem::path> executable = std::nullopt,
               std::optional<std::filesystem::path> config_home = std::nullopt);

  PlatformResult<void> enable() override;
  PlatformResult<void> disable() override;
  PlatformResult<bool> is_enabled() override;

  [[nodiscard]] PlatformResult<std::filesystem::path> entry_path() const;

 private:
  std::string identifier_;
  std::string name_;
  std::optional<std::filesystem::path> executable_;
  std::optional<std::filesystem::path> config_home_;
};

// The Exec value for a program path: quoted as the desktop entry rules ask.
std::string desktop_exec_value(const std::string& program);

}  // namespace quorvelin::platform
