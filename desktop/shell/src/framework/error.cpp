/*
 * Builds the English message for a FrameworkError: each kind has a fixed text, and kinds that
 * carry a detail splice it in with fmt.
 */
#include "framework/error.hpp"

#include <fmt/format.h>

namespace quorvelin::framework {

std::string FrameworkError::message() const {
  // Io returns the detail alone as its message; kinds with fixed texts, such as HomeUnknown,
  // ignore the detail entirely.
  switch (kind_) {
    case Kind::HomeUnknown:
      return "could not determine the home directory";
    case Kind::EventLoopGone:
      return "the event loop is no longer running";
    case Kind::WindowGone:
      return fmt::format("window {} no longer exists", detail_);
    case Kind::InvalidWindowConfig:
      return fmt::format("invalid window configuration: {}", detail_);
    case Kind::Menu:
      return fmt::format("menu error: {}", detail_);
    case Kind::Tray:
      return fmt::format("tray icon error: {}", detail_);
    case Kind::Icon:
      return fmt::format("invalid icon: {}", detail_);
    case Kind::InvalidAccelerator:
      return fmt::format("invalid shortcut {}", detail_);
    case Kind::ShortcutRefused:
      return fmt::format("the display refused the shortcut \"{}\"; another program may hold it",
                         detail_);
    case Kind::ShortcutTaken:
      return fmt::format("the shortcut \"{}\" is already registered", detail_);
    case Kind::ShortcutUnknown:
      return fmt::format("the shortcut \"{}\" is not registered", detail_);
    case Kind::NoDisplay:
      return "no X display is available for global shortcuts";
    case Kind::DisplayUnavailable:
      return "cannot open the display";
    case Kind::Io:
      return detail_;
    case Kind::StateNotManaged:
      return fmt::format("state not managed for type {}", detail_);
  }
  // Reached only for a Kind value outside the listed enumerators, such as one made by a cast,
  // because every listed kind returns inside the switch.
  return "unknown framework error";
}

}  // namespace quorvelin::framework
