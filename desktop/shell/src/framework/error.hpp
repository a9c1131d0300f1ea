#pragma once
// The framework's own error: a kind with a fixed English message, and the
// detail that the failing call had (a label, an accelerator, a system text).

#include <expected>
#include <string>
#include <utility>

namespace quorvelin::framework {

class FrameworkError {
 public:
  enum class Kind {
    HomeUnknown,          // no home directory to put the application's folders in
    EventLoopGone,        // the event loop no longer accepts work
    WindowGone,           // the window was destroyed
    InvalidWindowConfig,  // a window record that cannot be made
    Menu,                 // a menu item that cannot be made or changed
    Tray,                 // a tray icon that cannot be made
    Icon,                 // an image that does not decode
    InvalidAccelerator,   // a shortcut text that does not parse
    ShortcutRefused,      // the display refused the key grab
    ShortcutTaken,        // this program registered the shortcut already
    ShortcutUnknown,      // unregistering a shortcut that is not registered
    NoDisplay,            // no X display to grab keys on
    DisplayUnavailable,   // the display cannot be opened
    Io,                   // a system call failed
    StateNotManaged,      // the state registry has no value of the type asked for
  };

  FrameworkError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const FrameworkError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using Result = std::expected<T, FrameworkError>;

inline std::unexpected<FrameworkError> fail(FrameworkError::Kind kind, std::string detail = {}) {
  return std::unexpected(FrameworkError(kind, std::move(detail)));
}

}  // namespace quorvelin::framework
