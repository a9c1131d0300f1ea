#pragma once
// The interfaces that the shell codes against: the application handle with
// its windows, events, commands, menus, tray icon, global shortcuts, state
// registry and main-thread hand-off. The GTK/WebKitGTK implementation lives in
// gtk_app.hpp; tests use the fake in fake_app.hpp.
//
// Threads: every handle may be used from any thread. Changes to windows,
// menus and the tray icon are carried out on the main thread; a call from
// another thread is handed to it and waits until it is done, so never call
// them while holding a lock that the main thread may need.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/accelerator.hpp"
#include "framework/context.hpp"
#include "framework/error.hpp"
#include "framework/paths.hpp"
#include "framework/state.hpp"

namespace quorvelin::framework {

class AppHandle;

enum class Theme { Light, Dark };

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<std::string> title() = 0;
  // The web view's current URL.
  virtual Result<std::string> url() = 0;
  // Runs a script in the page; does not wait for it.
  virtual Result<void> eval(const std::string& script) = 0;
  // Light, dark, or nothing to follow the system.
  virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
};

// --- commands ---------------------------------------------------------------

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// One command invoked by a page. Answer it once with resolve or reject, from
// any thread; the answer reaches the page on the main thread. An invocation
// dropped without an answer rejects itself, so a page's promise never hangs.
class Invocation {
 public:
  using Completion = std::function<void(CommandResult)>;

  Invocation(std::string command, nlohmann::ordered_json args, std::string window,
             Completion complete);
  Invocation(Invocation&& other) noexcept;
  Invocation& operator=(Invocation&& other) noexcept;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation();

  [[nodiscard]] const std::string& command() const noexcept { return command_; }
  [[nodiscard]] const nlohmann::ordered_json& args() const noexcept { return args_; }
  [[nodiscard]] const std::string& window() const noexcept { return window_; }
  [[nodiscard]] bool answered() const noexcept { return !complete_; }

  void resolve(nlohmann::ordered_json value);
  void reject(std::string message);
  void answer(CommandResult result);

  // A required argument, read as T; the error is the framework's text naming
  // the command and the key.
  template <typename T>
  [[nodiscard]] std::expected<T, std::string> arg(std::string_view key) const {
    const auto* value = find_arg(key);
    if (value == nullptr) return std::unexpected(missing_arg_message(key));
    try {
      return value->get<T>();
    } catch (const nlohmann::ordered_json::exception& e) {
      return std::unexpected(invalid_arg_message(key, e.what()));
    }
  }

  // An optional argument: nothing when absent or null.
  template <typename T>
  [[nodiscard]] std::expected<std::optional<T>, std::string> optional_arg(
      std::string_view key) const {
    const auto* value = find_arg(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    try {
      return std::optional<T>(value->get<T>());
    } catch (const nlohmann::ordered_json::exception& e) {
      return std::unexpected(invalid_arg_message(key, e.what()));
    }
  }

 private:
  [[nodiscard]] const nlohmann::ordered_json* find_arg(std::string_view key) const;
  [[nodiscard]] std::string missing_arg_message(std::string_view key) const;
  [[nodiscard]] std::string invalid_arg_message(std::string_view key, std::string_view why) const;

  std::string command_;
  nlohmann::ordered_json args_;
  std::string window_;
  Completion complete_;
};

// The shell's command handler: answers (now or later) and returns true for a
// command it serves; returns false, leaving the invocation alone, for any
// other name, which the framework answers with "Command {} not found".
using CommandHandler = std::function<bool(AppHandle&, Invocation&)>;

// Runs `body` on the blocking pool and answers the invocation with its result;
// a body that throws rejects with a text that describes the failed task.
void run_blocking(AppHandle& app, Invocation invocation, std::function<CommandResult()> body);

// --- events -----------------------------------------------------------------

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
  std::string window;  // the window whose page emitted it; empty for native emits
};

using EventHandler = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind;
  bool prevent_close = false;  // set by a handler of CloseRequested to keep the window
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

enum class RunEvent { Ready, Exit };
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;

using SetupHandler = std::function<std::expected<void, std::string>(AppHandle&)>;
using ShortcutHandler = std::function<void(AppHandle&, const Shortcut&, ShortcutState)>;
using SecondLaunchHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
using MenuEventHandler = std::function<void(AppHandle&, const std::string& id)>;

// --- menus ------------------------------------------------------------------

class MenuEntry {
 public:
  virtual ~MenuEntry() = default;
  [[nodiscard]] virtual const std::string& id() const = 0;
};

class MenuItem : public MenuEntry {
 public:
  virtual Result<std::string> text() = 0;
  virtual Result<void> set_text(const std::string& text) = 0;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> set_enabled(bool enabled) = 0;
};

class CheckMenuItem : public MenuItem {
 public:
  virtual Result<bool> is_checked() = 0;
  // Sets the tick mark without firing the item's menu event.
  virtual Result<void> set_checked(bool checked) = 0;
};

class Separator : public MenuEntry {};

class MenuContainer {
 public:
  virtual ~MenuContainer() = default;
  virtual Result<void> append(std::shared_ptr<MenuEntry> entry) = 0;
  virtual Result<void> prepend(std::shared_ptr<MenuEntry> entry) = 0;
  // Inserts at `position` (0 is the top); a position past the end appends.
  virtual Result<void> insert(std::shared_ptr<MenuEntry> entry, std::size_t position) = 0;
  virtual Result<void> remove(const std::shared_ptr<MenuEntry>& entry) = 0;
  [[nodiscard]] virtual std::vector<std::shared_ptr<MenuEntry>> items() const = 0;
};

class Menu : public MenuContainer {};

class Submenu : public MenuEntry, public MenuContainer {
 public:
  virtual Result<std::string> text() = 0;
  virtual Result<void> set_enabled(bool enabled) = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  [[nodiscard]] virtual const std::string& id() const = 0;
  // The tooltip; this platform's tray shows it as the indicator's title.
  virtual Result<void> set_tooltip(const std::optional<std::string>& tooltip) = 0;
  virtual Result<void> set_menu(std::shared_ptr<Menu> menu) = 0;
  virtual Result<void> set_icon(const std::vector<std::uint8_t>& png) = 0;
  virtual Result<void> set_visible(bool visible) = 0;
};

struct TrayIconSpec {
  std::string id;
  std::vector<std::uint8_t> icon_png;
  bool icon_as_template = false;
  std::optional<std::string> tooltip;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;  // every item of the icon's menus reports here
};

// --- global shortcuts -------------------------------------------------------

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Registers a system-wide shortcut; its presses and releases go to the
  // builder's shortcut handler. A grab that the display refuses is an error.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<void> unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual void unregister_all() = 0;
  [[nodiscard]] virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

// --- the application --------------------------------------------------------

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  [[nodiscard]] virtual const Context& context() const = 0;
  [[nodiscard]] virtual StateRegistry& state() = 0;

  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return state().manage<T>(std::move(value));
  }
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> try_state() {
    return state().try_get<T>();
  }

  // The window with this label, or null.
  [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Sends an event to every window's listeners and to native listeners.
  virtual Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Native listener for events from any window or from emit.
  virtual ListenerId listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // On the main thread `task` runs at once; from another thread it is queued
  // to the event loop. Fails when the event loop no longer accepts work.
  virtual Result<void> run_on_main_thread(std::function<void()> task) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0;
  // Runs blocking work on the framework's pool of worker threads.
  virtual void spawn_blocking(std::function<void()> task) = 0;

  // Ends the event loop; the process exits with `code` after the exit events.
  virtual void exit(int code) = 0;
  // Ends the event loop in order, then starts the program again.
  virtual void restart() = 0;

  // The application's folders, derived from its identifier.
  virtual Result<Paths> paths() const = 0;
  Result<std::filesystem::path> config_dir() const {
    auto p = paths();
    if (!p) return std::unexpected(p.error());
    return p->config_dir;
  }
  Result<std::filesystem::path> log_dir() const {
    auto p = paths();
    if (!p) return std::unexpected(p.error());
    return p->log_dir;
  }

  virtual Result<std::shared_ptr<MenuItem>> make_menu_item(std::string id, std::string text,
                                                           bool enabled) = 0;
  virtual Result<std::shared_ptr<CheckMenuItem>> make_check_menu_item(std::string id,
                                                                      std::string text,
                                                                      bool enabled,
                                                                      bool checked) = 0;
  virtual Result<std::shared_ptr<Separator>> make_separator() = 0;
  virtual Result<std::shared_ptr<Submenu>> make_submenu(
      std::string id, std::string text, bool enabled,
      std::vector<std::shared_ptr<MenuEntry>> items) = 0;
  virtual Result<std::shared_ptr<Menu>> make_menu(
      std::vector<std::shared_ptr<MenuEntry>> items) = 0;

  virtual Result<std::shared_ptr<TrayIcon>> build_tray(TrayIconSpec spec) = 0;
  [[nodiscard]] virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;

  virtual GlobalShortcuts& global_shortcuts() = 0;
};

}  // namespace quorvelin::framework
