/*
 * Implements the framework's interfaces in memory so tests can drive the shell without a display.
 * Fake windows, menu items, tray icons and shortcuts keep their state in plain fields that tests
 * read back. FakeApp owns them all behind one mutex, records emitted events, and routes invoke
 * through the real ipc::route with a CommandAuthority built from the context's ACL. Work meant for
 * the main thread or a blocking pool is queued and run only when drain_main_thread or
 * run_blocking_tasks is called, unless it can run inline. Callbacks into test code always run
 * after that mutex is released.
 */
#include "framework/fake_app.hpp"

#include <algorithm>

namespace quorvelin::framework::fake {

// --- FakeWindow --------------------------------------------------------------

Result<void> FakeWindow::record(std::string call) {
  // A destroyed window fails before anything is recorded, so calls made after remove_window never
  // appear in `calls`.
  if (destroyed) return fail(FrameworkError::Kind::WindowGone, label_);
  calls.push_back(std::move(call));
  return {};
}

Result<void> FakeWindow::show() {
  auto r = record("show");
  // The visible state changes only when the call was recorded, so a destroyed window keeps its
  // last state.
  if (r) visible = true;
  return r;
}

Result<void> FakeWindow::hide() {
  auto r = record("hide");
  if (r) visible = false;
  return r;
}

Result<void> FakeWindow::set_focus() {
  auto r = record("set_focus");
  if (r) focused = true;
  return r;
}

Result<void> FakeWindow::unminimize() {
  auto r = record("unminimize");
  if (r) minimized = false;
  return r;
}

Result<bool> FakeWindow::is_visible() {
  if (destroyed) return fail(FrameworkError::Kind::WindowGone, label_);
  return visible;
}

Result<bool> FakeWindow::is_minimized() {
  if (destroyed) return fail(FrameworkError::Kind::WindowGone, label_);
  return minimized;
}

Result<std::string> FakeWindow::title() {
  if (destroyed) return fail(FrameworkError::Kind::WindowGone, label_);
  return window_title;
}

Result<std::string> FakeWindow::url() {
  if (destroyed) return fail(FrameworkError::Kind::WindowGone, label_);
  return current_url;
}

Result<void> FakeWindow::eval(const std::string& script) {
  if (destroyed) return fail(FrameworkError::Kind::WindowGone, label_);
  // Scripts go to `scripts` and not to `calls`, which holds only the four window actions.
  scripts.push_back(script);
  return {};
}

Result<void> FakeWindow::set_theme(std::optional<Theme> value) {
  if (destroyed) return fail(FrameworkError::Kind::WindowGone, label_);
  theme = value;
  return {};
}

// --- menus ---------------------------------------------------------------------

Result<std::string> FakeMenuItem::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

Result<void> FakeMenuItem::set_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  text_ = text;
  return {};
}

Result<bool> FakeMenuItem::is_enabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}

Result<void> FakeMenuItem::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  return {};
}

Result<bool> FakeMenuItem::is_checked() {
  std::lock_guard lock(mutex_);
  // An empty checked_ marks a plain item; asking a plain item for its check state is a Menu error,
  // not false.
  if (!checked_) return fail(FrameworkError::Kind::Menu, "item " + id_ + " is not a check item");
  return *checked_;
}

Result<void> FakeMenuItem::set_checked(bool checked) {
  std::lock_guard lock(mutex_);
  if (!checked_) return fail(FrameworkError::Kind::Menu, "item " + id_ + " is not a check item");
  checked_ = checked;
  return {};
}

void FakeMenuItem::click_toggle() {
  std::lock_guard lock(mutex_);
  // Plain items do nothing here, so a click on them only reaches the menu event handler.
  if (checked_) checked_ = !*checked_;
}

Result<void> FakeItems::insert(std::shared_ptr<MenuEntry> entry, std::size_t position) {
  // A null entry is rejected before the lock is taken, so an empty pointer never enters the list.
  if (!entry) return fail(FrameworkError::Kind::Menu, "no item to insert");
  std::lock_guard lock(mutex_);
  // Positions past the end are clamped: inserting at 10 into 3 items places the entry at index 3,
  // like append.
  position = std::min(position, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  return {};
}

Result<void> FakeItems::remove(const std::shared_ptr<MenuEntry>& entry) {
  std::lock_guard lock(mutex_);
  // Matches by pointer identity, not by id, and removes only the first occurrence.
  auto found = std::find(items_.begin(), items_.end(), entry);
  if (found == items_.end())
    return fail(FrameworkError::Kind::Menu, "the item is not in this menu");
  items_.erase(found);
  return {};
}

std::vector<std::shared_ptr<MenuEntry>> FakeItems::items() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers can walk it while other threads change the menu.
  return items_;
}

std::size_t FakeItems::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// --- tray and shortcuts --------------------------------------------------------

Result<void> FakeTrayIcon::set_tooltip(const std::optional<std::string>& tooltip) {
  std::lock_guard lock(mutex_);
  spec_.tooltip = tooltip;
  return {};
}

Result<void> FakeTrayIcon::set_menu(std::shared_ptr<Menu> menu) {
  std::lock_guard lock(mutex_);
  spec_.menu = std::move(menu);
  return {};
}

Result<void> FakeTrayIcon::set_icon(const std::vector<std::uint8_t>& png) {
  std::lock_guard lock(mutex_);
  spec_.icon_png = png;
  return {};
}

Result<void> FakeTrayIcon::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
  return {};
}

std::optional<std::string> FakeTrayIcon::tooltip() const {
  std::lock_guard lock(mutex_);
  return spec_.tooltip;
}

std::shared_ptr<Menu> FakeTrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return spec_.menu;
}

bool FakeTrayIcon::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

Result<void> FakeShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Refusal is checked first and keyed by the shortcut's text form, so a refused shortcut is never
  // added, even when it is not registered yet.
  if (refused.contains(shortcut.to_string())) {
    return fail(FrameworkError::Kind::ShortcutRefused, shortcut.to_string());
  }
  if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end()) {
    return fail(FrameworkError::Kind::ShortcutTaken, shortcut.to_string());
  }
  registered_.push_back(shortcut);
  return {};
}

Result<void> FakeShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  auto found = std::find(registered_.begin(), registered_.end(), shortcut);
  if (found == registered_.end()) {
    return fail(FrameworkError::Kind::ShortcutUnknown, shortcut.to_string());
  }
  registered_.erase(found);
  return {};
}

void FakeShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  registered_.clear();
}

bool FakeShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

std::vector<Shortcut> FakeShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

// --- FakeApp -------------------------------------------------------------------

FakeApp::FakeApp(Context context, std::filesystem::path root)
    : context_(std::move(context)), main_thread_(std::this_thread::get_id()) {
  // An empty identifier gets a fixed fallback; any identifier the context already has is kept.
  if (context_.identifier.empty()) context_.identifier = "com.example.fake";
  paths_ = Paths{root / "config", root / "data", root / "cache", root / "logs", root / "run"};
  // Without ACL tables the authority starts from empty tables.
  authority_ = std::make_unique<CommandAuthority>(context_.acl ? *context_.acl : AclTables{});
  for (const auto& window : context_.windows) {
    // Only windows with create set get a fake window; the others can be added later with
    // add_window.
    if (window.create) add_window(window.label);
  }
  // The event plugin, as pages use it: emits from a page reach native listeners.
  plugins_["plugin:event|emit"] = [this](AppHandle&, Invocation& invocation) {
    auto event = invocation.arg<std::string>("event");
    if (!event) return invocation.reject(event.error());
    // A missing "payload" argument is emitted as JSON null.
    auto payload = invocation.args().value("payload", nlohmann::ordered_json());
    auto r = emit(*event, payload);
    if (!r) return invocation.reject(r.error().message());
    invocation.resolve(nullptr);
  };
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten"}) {
    // Listening is accepted and does nothing, so page listeners never receive events in the fake.
    plugins_[name] = [](AppHandle&, Invocation& invocation) { invocation.resolve(nullptr); };
  }
}

FakeApp::~FakeApp() = default;

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label) {
  std::lock_guard lock(mutex_);
  auto window = std::make_shared<FakeWindow>(label);
  // A repeated label replaces the old window, which is not marked destroyed and keeps working for
  // anyone still holding it.
  windows_[std::move(label)] = window;
  return window;
}

void FakeApp::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto found = windows_.find(label); found != windows_.end()) {
    // Marked before erasing so that holders of the shared pointer see WindowGone from then on.
    found->second->destroyed = true;
    windows_.erase(found);
  }
}

std::shared_ptr<Window> FakeApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

Result<void> FakeApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back(Event{std::string(event), payload, {}});
    for (const auto& [id, entry] : listeners_) {
      // Handlers are copied under the lock and called after it is released, so a handler may call
      // emit, listen or unlisten without deadlocking on the non-recursive mutex. Handlers added
      // during delivery miss this event. The map is ordered by id, so handlers run in the order
      // they were registered.
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  const Event delivered{std::string(event), payload, {}};
  for (const auto& handler : handlers) handler(delivered);
  return {};
}

ListenerId FakeApp::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only increase, so an id is never handed out twice.
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void FakeApp::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

Result<void> FakeApp::run_on_main_thread(std::function<void()> task) {
  if (loop_closed_) return fail(FrameworkError::Kind::EventLoopGone);
  // On the constructing thread the task runs at once, before this returns; from any other thread
  // it waits for drain_main_thread.
  if (is_main_thread()) {
    task();
    return {};
  }
  std::lock_guard lock(mutex_);
  main_tasks_.push_back(std::move(task));
  return {};
}

bool FakeApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void FakeApp::spawn_blocking(std::function<void()> task) {
  // Inline by default; after set_inline_blocking(false), tasks wait for run_blocking_tasks.
  if (inline_blocking_) {
    task();
    return;
  }
  std::lock_guard lock(mutex_);
  blocking_tasks_.push_back(std::move(task));
}

void FakeApp::exit(int code) { exit_code_ = code; }

void FakeApp::restart() {
  restart_requested_ = true;
  // Restart also sets exit code 0, so exit_code() reports it as a clean exit.
  exit_code_ = 0;
}

Result<std::shared_ptr<MenuItem>> FakeApp::make_menu_item(std::string id, std::string text,
                                                          bool enabled) {
  return std::make_shared<FakeMenuItem>(std::move(id), std::move(text), enabled, std::nullopt);
}

Result<std::shared_ptr<CheckMenuItem>> FakeApp::make_check_menu_item(std::string id,
                                                                     std::string text, bool enabled,
                                                                     bool checked) {
  return std::make_shared<FakeMenuItem>(std::move(id), std::move(text), enabled, checked);
}

Result<std::shared_ptr<Separator>> FakeApp::make_separator() {
  return std::make_shared<FakeSeparator>();
}

Result<std::shared_ptr<Submenu>> FakeApp::make_submenu(
    std::string id, std::string text, bool enabled, std::vector<std::shared_ptr<MenuEntry>> items) {
  auto submenu = std::make_shared<FakeSubmenu>(std::move(id), std::move(text), enabled);
  for (auto& item : items) {
    // The first append that fails, such as one for a null item, aborts the build, and the partly
    // built submenu is discarded.
    if (auto r = submenu->append(std::move(item)); !r) return std::unexpected(r.error());
  }
  return submenu;
}

Result<std::shared_ptr<Menu>> FakeApp::make_menu(std::vector<std::shared_ptr<MenuEntry>> items) {
  auto menu = std::make_shared<FakeMenu>();
  for (auto& item : items) {
    if (auto r = menu->append(std::move(item)); !r) return std::unexpected(r.error());
  }
  return menu;
}

Result<std::shared_ptr<TrayIcon>> FakeApp::build_tray(TrayIconSpec spec) {
  std::lock_guard lock(mutex_);
  // Tray ids must be unique; the second build_tray with an id already in use fails and leaves the
  // first tray in place.
  if (trays_.contains(spec.id)) return fail(FrameworkError::Kind::Tray, "duplicate id " + spec.id);
  auto tray = std::make_shared<FakeTrayIcon>(std::move(spec));
  trays_[tray->id()] = tray;
  return tray;
}

std::shared_ptr<TrayIcon> FakeApp::tray_by_id(std::string_view id) { return fake_tray(id); }

std::shared_ptr<FakeTrayIcon> FakeApp::fake_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

CommandResult FakeApp::invoke(std::string command, nlohmann::ordered_json args, std::string window,
                              Origin origin) {
  // Shared so that the resolve callback stays valid even if a handler keeps the invocation after
  // invoke returns.
  auto answer = std::make_shared<std::optional<CommandResult>>();
  Invocation invocation(std::move(command), std::move(args), std::move(window),
                        [answer](CommandResult result) { *answer = std::move(result); });
  ipc::route(*this, *authority_, plugins_, handler_, std::move(invocation), origin, "");
  // Runs queued work until the command answers or a pass runs nothing. Because `||`
  // short-circuits, main-thread tasks are drained only in passes where no blocking task ran.
  while (!answer->has_value() && (run_blocking_tasks() > 0 || drain_main_thread() > 0)) {
  }
  // A command that is still waiting on work nobody has run comes back as an error string rather
  // than blocking the test.
  if (!answer->has_value()) return std::unexpected(std::string("no answer yet"));
  return std::move(**answer);
}

std::shared_ptr<MenuEntry> FakeApp::find_item(const std::vector<std::shared_ptr<MenuEntry>>& items,
                                              const std::string& id) {
  for (const auto& item : items) {
    if (!item) continue;
    // Only a FakeMenuItem can match; a submenu with the same id is searched but never returned.
    // The search is depth-first in menu order, so the first match wins.
    if (item->id() == id && std::dynamic_pointer_cast<FakeMenuItem>(item)) return item;
    if (auto submenu = std::dynamic_pointer_cast<FakeSubmenu>(item)) {
      if (auto found = find_item(submenu->items(), id)) return found;
    }
  }
  return nullptr;
}

bool FakeApp::click_menu_item(const std::string& id) {
  std::vector<std::shared_ptr<FakeTrayIcon>> trays;
  {
    std::lock_guard lock(mutex_);
    // The trays are copied out so the lock is released before on_menu_event, which receives this
    // app and may call back into it.
    for (const auto& [tray_id, tray] : trays_) trays.push_back(tray);
  }
  for (const auto& tray : trays) {
    auto menu = tray->menu();
    if (!menu) continue;
    auto item = std::dynamic_pointer_cast<FakeMenuItem>(find_item(menu->items(), id));
    if (!item) continue;
    // A disabled item is found but refused: no toggle and no event, and the search does not go on
    // to other trays.
    if (!item->is_enabled().value_or(false)) return false;
    item->click_toggle();
    if (tray->spec().on_menu_event) tray->spec().on_menu_event(*this, id);
    return true;
  }
  return false;
}

void FakeApp::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  // Presses on unregistered shortcuts, or with no handler set, are silently dropped.
  if (shortcuts_.is_registered(shortcut) && shortcut_handler_) {
    shortcut_handler_(*this, shortcut, state);
  }
}

std::size_t FakeApp::drain_main_thread() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out means tasks queued while these run wait for the next call, and the
    // count covers only this batch.
    tasks.swap(main_tasks_);
  }
  for (auto& task : tasks) task();
  return tasks.size();
}

std::size_t FakeApp::run_blocking_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(blocking_tasks_);
  }
  for (auto& task : tasks) task();
  return tasks.size();
}

std::vector<Event> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can inspect the events while other threads keep emitting.
  return emitted_;
}

}  // namespace quorvelin::framework::fake
