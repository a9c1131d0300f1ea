#pragma once
// An in-memory implementation of the framework's interfaces for the shell's
// unit tests: windows, menus, the tray icon and shortcuts record what is done
// to them, commands go through the same permission check and routing as in a
// real page, and blocking work runs inline unless a test asks otherwise.

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "framework/app.hpp"
#include "framework/ipc.hpp"

namespace quorvelin::framework::fake {

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<std::string> title() override;
  Result<std::string> url() override;
  Result<void> eval(const std::string& script) override;
  Result<void> set_theme(std::optional<Theme> theme) override;

  // Test controls and records.
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool destroyed = false;  // every call then fails with WindowGone
  std::string window_title = "Quorvelin";
  std::string current_url = "quorvelin://localhost/app/";
  std::optional<Theme> theme;
  std::vector<std::string> calls;  // "show", "hide", "set_focus", "unminimize", in order
  std::vector<std::string> scripts;

 private:
  Result<void> record(std::string call);
  std::string label_;
};

class FakeMenuItem : public CheckMenuItem {
 public:
  FakeMenuItem(std::string id, std::string text, bool enabled, std::optional<bool> checked)
      : id_(std::move(id)), text_(std::move(text)), enabled_(enabled), checked_(checked) {}

  const std::string& id() const override { return id_; }
  Result<std::string> text() override;
  Result<void> set_text(const std::string& text) override;
  Result<bool> is_enabled() override;
  Result<void> set_enabled(bool enabled) override;
  Result<bool> is_checked() override;
  Result<void> set_checked(bool checked) override;
  [[nodiscard]] bool is_check_item() const { return checked_.has_value(); }
  // What a user's click does: a check item flips its mark first.
  void click_toggle();

 private:
  mutable std::mutex mutex_;
  std::string id_;
  std::string text_;
  bool enabled_;
  std::optional<bool> checked_;
};

class FakeSeparator final : public Separator {
 public:
  const std::string& id() const override { return id_; }

 private:
  std::string id_;
};

// The item list shared by the fake menu and submenu.
class FakeItems {
 public:
  Result<void> insert(std::shared_ptr<MenuEntry> entry, std::size_t position);
  Result<void> remove(const std::shared_ptr<MenuEntry>& entry);
  [[nodiscard]] std::vector<std::shared_ptr<MenuEntry>> items() const;
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MenuEntry>> items_;
};

#define QUORVELIN_FAKE_CONTAINER                                                         \
  Result<void> append(std::shared_ptr<MenuEntry> entry) override {                       \
    return items_.insert(std::move(entry), items_.size());                               \
  }                                                                                      \
  Result<void> prepend(std::shared_ptr<MenuEntry> entry) override {                      \
    return items_.insert(std::move(entry), 0);                                           \
  }                                                                                      \
  Result<void> insert(std::shared_ptr<MenuEntry> entry, std::size_t position) override { \
    return items_.insert(std::move(entry), position);                                    \
  }                                                                                      \
  Result<void> remove(const std::shared_ptr<MenuEntry>& entry) override {                \
    return items_.remove(entry);                                                         \
  }                                                                                      \
  std::vector<std::shared_ptr<MenuEntry>> items() const override { return items_.items(); }

class FakeMenu final : public Menu {
 public:
  QUORVELIN_FAKE_CONTAINER

 private:
  FakeItems items_;
};

class FakeSubmenu final : public Submenu {
 public:
  FakeSubmenu(std::string id, std::string text, bool enabled)
      : id_(std::move(id)), text_(std::move(text)), enabled_(enabled) {}
  const std::string& id() const override { return id_; }
  Result<std::string> text() override { return text_; }
  Result<void> set_enabled(bool enabled) override {
    enabled_ = enabled;
    return {};
  }
  [[nodiscard]] bool enabled() const { return enabled_; }
  QUORVELIN_FAKE_CONTAINER

 private:
  std::string id_;
  std::string text_;
  bool enabled_;
  FakeItems items_;
};

#undef QUORVELIN_FAKE_CONTAINER

class FakeTrayIcon final : public TrayIcon {
 public:
  explicit FakeTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
  Result<void> set_tooltip(const std::optional<std::string>& tooltip) override;
  Result<void> set_menu(std::shared_ptr<Menu> menu) override;
  Result<void> set_icon(const std::vector<std::uint8_t>& png) override;
  Result<void> set_visible(bool visible) override;

  [[nodiscard]] std::optional<std::string> tooltip() const;
  [[nodiscard]] std::shared_ptr<Menu> menu() const;
  [[nodiscard]] bool visible() const;
  [[nodiscard]] const TrayIconSpec& spec() const { return spec_; }

 private:
  mutable std::mutex mutex_;
  TrayIconSpec spec_;
  bool visible_ = true;
};

class FakeShortcuts final : public GlobalShortcuts {
 public:
  Result<void> register_shortcut(const Shortcut& shortcut) override;
  Result<void> unregister_shortcut(const Shortcut& shortcut) override;
  void unregister_all() override;
  bool is_registered(const Shortcut& shortcut) const override;

  // Shortcuts that the "display" refuses to grab.
  std::set<std::string> refused;
  [[nodiscard]] std::vector<Shortcut> registered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Shortcut> registered_;
};

class FakeApp final : public AppHandle {
 public:
  // A context with the window `main`, the given permissions (none when null)
  // and folders under `root`.
  explicit FakeApp(Context context = {}, std::filesystem::path root = "/tmp/quorvelin-fake");
  ~FakeApp() override;

  // --- AppHandle
  const Context& context() const override { return context_; }
  StateRegistry& state() override { return state_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  ListenerId listen(std::string event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  Result<void> run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  void spawn_blocking(std::function<void()> task) override;
  void exit(int code) override;
  void restart() override;
  Result<Paths> paths() const override { return paths_; }
  Result<std::shared_ptr<MenuItem>> make_menu_item(std::string id, std::string text,
                                                   bool enabled) override;
  Result<std::shared_ptr<CheckMenuItem>> make_check_menu_item(std::string id, std::string text,
                                                              bool enabled, bool checked) override;
  Result<std::shared_ptr<Separator>> make_separator() override;
  Result<std::shared_ptr<Submenu>> make_submenu(
      std::string id, std::string text, bool enabled,
      std::vector<std::shared_ptr<MenuEntry>> items) override;
  Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuEntry>> items) override;
  Result<std::shared_ptr<TrayIcon>> build_tray(TrayIconSpec spec) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  GlobalShortcuts& global_shortcuts() override { return shortcuts_; }

  // --- test controls
  std::shared_ptr<FakeWindow> add_window(std::string label);
  void remove_window(std::string_view label);
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  void set_shortcut_handler(ShortcutHandler handler) { shortcut_handler_ = std::move(handler); }

  // Invokes a command as a page in `window` would, through the permission
  // check, and returns its answer. Blocking work queued by the command is run
  // first when blocking work runs inline.
  CommandResult invoke(std::string command,
                       nlohmann::ordered_json args = nlohmann::ordered_json::object(),
                       std::string window = "main", Origin origin = Origin::local());

  // Clicks a tray menu item by id (a check item flips its mark first) and
  // reports the event to the tray icons' menu handlers.
  bool click_menu_item(const std::string& id);
  void press_shortcut(const Shortcut& shortcut, ShortcutState state = ShortcutState::Pressed);

  // Runs the tasks queued to the main thread from other threads.
  std::size_t drain_main_thread();
  // When false, blocking work waits in a queue until run_blocking_tasks.
  void set_inline_blocking(bool inline_blocking) { inline_blocking_ = inline_blocking; }
  std::size_t run_blocking_tasks();
  // Makes run_on_main_thread fail, as after the event loop has ended.
  void close_event_loop() { loop_closed_ = true; }

  [[nodiscard]] std::vector<Event> emitted() const;
  [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }
  [[nodiscard]] bool restart_requested() const { return restart_requested_; }
  FakeShortcuts& shortcuts() { return shortcuts_; }
  [[nodiscard]] std::shared_ptr<FakeTrayIcon> fake_tray(std::string_view id);

 private:
  static std::shared_ptr<MenuEntry> find_item(const std::vector<std::shared_ptr<MenuEntry>>& items,
                                              const std::string& id);

  Context context_;
  Paths paths_;
  StateRegistry state_;
  std::thread::id main_thread_;
  std::unique_ptr<CommandAuthority> authority_;
  ipc::PluginTable plugins_;
  CommandHandler handler_;
  ShortcutHandler shortcut_handler_;
  FakeShortcuts shortcuts_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<FakeTrayIcon>, std::less<>> trays_;
  std::vector<Event> emitted_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  ListenerId next_listener_ = 1;
  std::deque<std::function<void()>> main_tasks_;
  std::deque<std::function<void()>> blocking_tasks_;
  bool inline_blocking_ = true;
  bool loop_closed_ = false;
  std::optional<int> exit_code_;
  bool restart_requested_ = false;
};

}  // namespace quorvelin::framework::fake
