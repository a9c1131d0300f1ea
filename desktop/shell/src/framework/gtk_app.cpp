// The framework's application on GTK 3 + WebKitGTK 4.1.

#include "framework/gtk_app.hpp"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "framework/bridge.hpp"
#include "framework/gtk_internal.hpp"
#include "framework/ipc.hpp"
#include "framework/single_instance.hpp"

namespace quorvelin::framework {
namespace {

using gtk::connect;

// URI scheme served by GtkApp::serve and registered as secure and CORS-enabled in
// create_web_context; is_local_uri also checks pages against it.
constexpr const char* scheme = "quorvelin";

// Accepts only a non-empty name made of ASCII letters, digits and the characters '-', '/', ':' and
// '_'. For example "app:ready/v1_x" passes, while "" and "a b" are rejected.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// Keeps only the media type before any parameters, e.g. "text/html; charset=utf-8" becomes
// "text/html". With no ';', find returns npos and the whole string is kept.
std::string mime_essence(const std::string& content_type) {
  return content_type.substr(0, content_type.find(';'));
}

class GtkApp;

// One window with its web view. Lives on the main thread; its methods may be
// called from any thread and are carried out there.
class WebWindow final : public Window {
 public:
  // Only stores its inputs. No GTK objects exist until create() runs on the main thread.
  WebWindow(GtkApp& app, std::shared_ptr<MainQueue> queue, WindowConfig config)
      : app_(app), queue_(std::move(queue)), config_(std::move(config)) {}
  ~WebWindow() override = default;

  const std::string& label() const override { return config_.label; }

  // The widget actions from here to unminimize go through on_window, so they hop to the main
  // thread and fail with WindowGone once the window is destroyed.
  Result<void> show() override {
    return on_window([](GtkWindow* w, WebKitWebView*) { gtk_widget_show(g_cast<GtkWidget>(w)); });
  }
  Result<void> hide() override {
    return on_window([](GtkWindow* w, WebKitWebView*) { gtk_widget_hide(g_cast<GtkWidget>(w)); });
  }
  Result<void> set_focus() override {
    return on_window([](GtkWindow* w, WebKitWebView*) { gtk_window_present(w); });
  }
  Result<void> unminimize() override {
    return on_window([](GtkWindow* w, WebKitWebView*) { gtk_window_deiconify(w); });
  }
  // Each getter below except is_minimized runs on the main thread through call_on_main.
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<std::string> title() override;
  Result<std::string> url() override;
  Result<void> eval(const std::string& script) override;
  Result<void> set_theme(std::optional<Theme> theme) override;

  // Main thread only.
  Result<void> create(const Context& context, WebKitWebContext* web_context);
  // Returns nullptr once on_destroy has run, because that handler clears view_.
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] bool destroyed() const { return destroyed_; }
  // Reports true only when the view's current URI passes is_local_uri. GtkApp::deliver uses this
  // so events are never sent to a page loaded from elsewhere.
  [[nodiscard]] bool page_is_local() const {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_local_uri(uri);
  }
  // Maps an event name to the ids of the page's JS handlers. It is filled by the event plugins and
  // cleared when a new document commits, and is only touched on the main thread.
  std::map<std::string, std::set<std::uint64_t>, std::less<>>& listeners() { return listeners_; }
  // Skips windows that are already destroyed. gtk_widget_destroy fires on_destroy, which removes
  // the window from GtkApp's map.
  void destroy_now() {
    if (window_ != nullptr && !destroyed_) gtk_widget_destroy(g_cast<GtkWidget>(window_));
  }

 private:
  // Shared wrapper that runs body with the raw window and view on the main thread, after checking
  // destroyed_ there.
  Result<void> on_window(std::function<void(GtkWindow*, WebKitWebView*)> body);

  // The static GTK signal handlers from here to on_message get the WebWindow back from the
  // user-data pointer passed to connect in create().
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);

  GtkApp& app_;
  std::shared_ptr<MainQueue> queue_;
  WindowConfig config_;
  // Null until create() runs. It is never cleared, so code must check destroyed_ before touching
  // it.
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  // Atomic because is_minimized and destroyed() may read it off the main thread, while only
  // on_destroy writes it.
  std::atomic<bool> destroyed_ = false;
  // Cached from window-state events so is_minimized can answer without a round trip to the main
  // thread.
  std::atomic<bool> minimized_ = false;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;  // main thread
};

// Holds a reply that is still open, with its own reference, plus the JS context needed to build
// the answer string later in finish_reply.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  GRef<JSCContext> context;
};

class GtkApp final : public App {
 public:
  // Builds the global-shortcut backend and the built-in plugins, and records the current
  // dark-theme preference so set_theme(nullopt) can restore it.
  GtkApp(Context context, Result<Paths> paths, std::shared_ptr<MainQueue> queue,
         CommandHandler command, WindowEventHandler window_event, ShortcutHandler shortcut,
         std::vector<std::string> args)
      : context_(std::move(context)),
        paths_(std::move(paths)),
        queue_(std::move(queue)),
        authority_(context_.acl ? *context_.acl : AclTables{}),
        command_(std::move(command)),
        window_event_(std::move(window_event)),
        shortcut_handler_(std::move(shortcut)),
        args_(std::move(args)) {
    // The callback only forwards to the user's shortcut handler when one was given.
    shortcuts_ = gtk::make_x11_shortcuts(queue_, [this](const Shortcut& s, ShortcutState state) {
      if (shortcut_handler_) shortcut_handler_(*this, s, state);
    });
    install_plugins();
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 &initial_prefer_dark_, nullptr);
    // If reading the link fails, exe_path_ stays empty, and run() then skips the restart.
    std::error_code ec;
    exe_path_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  }

  // Closing the queue first stops tasks from running during teardown. Each reply still in pending_
  // holds a reference that is dropped here; its JS context reference goes with the map.
  ~GtkApp() override {
    queue_->close();
    shortcuts_.reset();
    for (auto& [id, pending] : pending_) webkit_script_message_reply_unref(pending.reply);
  }

  // --- App
  int run(RunEventHandler on_event) override;
  // Returns nullptr for an unknown label.
  WebKitWebView* web_view(std::string_view label) override {
    auto window = find_window(label);
    return window ? window->view() : nullptr;
  }

  // --- AppHandle
  const Context& context() const override { return context_; }
  StateRegistry& state() override { return state_; }
  std::shared_ptr<Window> get_window(std::string_view label) override { return find_window(label); }
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  // Native listeners live app-wide, separate from the per-window JS listeners. Ids count up from 1
  // and are never reused.
  ListenerId listen(std::string event, EventHandler handler) override {
    std::lock_guard lock(listeners_mutex_);
    const ListenerId id = next_listener_++;
    native_listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
    return id;
  }
  void unlisten(ListenerId id) override {
    std::lock_guard lock(listeners_mutex_);
    native_listeners_.erase(id);
  }
  // Runs the task inline when already on the main thread and the queue is still open. Otherwise it
  // queues the task and reports EventLoopGone if the queue refuses it.
  Result<void> run_on_main_thread(std::function<void()> task) override {
    if (queue_->is_main_thread() && !queue_->closed()) {
      task();
      return {};
    }
    if (!queue_->post(std::move(task))) return fail(FrameworkError::Kind::EventLoopGone);
    return {};
  }
  bool is_main_thread() const override { return queue_->is_main_thread(); }
  void spawn_blocking(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  // Records the code and the request before quitting, so run() sees them even when the loop has
  // not started yet.
  void exit(int code) override {
    exit_code_ = code;
    exit_requested_ = true;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }
  // Only sets the flag. The exec itself happens in run() after the loop has ended and the windows
  // are gone.
  void restart() override {
    restart_ = true;
    exit(0);
  }
  Result<Paths> paths() const override { return paths_; }
  Result<std::shared_ptr<MenuItem>> make_menu_item(std::string id, std::string text,
                                                   bool enabled) override {
    return gtk::make_menu_item(queue_, activation(), std::move(id), std::move(text), enabled);
  }
  Result<std::shared_ptr<CheckMenuItem>> make_check_menu_item(std::string id, std::string text,
                                                              bool enabled, bool checked) override {
    return gtk::make_check_menu_item(queue_, activation(), std::move(id), std::move(text), enabled,
                                     checked);
  }
  Result<std::shared_ptr<Separator>> make_separator() override {
    return gtk::make_separator(queue_);
  }
  // Items are appended in order. The first failing append returns its error, and the submenu built
  // so far is dropped.
  Result<std::shared_ptr<Submenu>> make_submenu(
      std::string id, std::string text, bool enabled,
      std::vector<std::shared_ptr<MenuEntry>> items) override {
    auto submenu = gtk::make_submenu(queue_, std::move(id), std::move(text), enabled);
    if (!submenu) return submenu;
    for (auto& item : items) {
      if (auto r = (*submenu)->append(std::move(item)); !r) return std::unexpected(r.error());
    }
    return submenu;
  }
  Result<std::shared_ptr<Menu>> make_menu(std::vector<std::shared_ptr<MenuEntry>> items) override {
    auto menu = gtk::make_menu(queue_);
    if (!menu) return menu;
    for (auto& item : items) {
      if (auto r = (*menu)->append(std::move(item)); !r) return std::unexpected(r.error());
    }
    return menu;
  }
  // Needs the resolved paths because icon files go under runtime_dir/tray. The id is checked for
  // duplicates under the lock, but the lock is released while the tray is built.
  Result<std::shared_ptr<TrayIcon>> build_tray(TrayIconSpec spec) override {
    if (!paths_) return std::unexpected(paths_.error());
    {
      std::lock_guard lock(trays_mutex_);
      if (trays_.contains(spec.id)) {
        return fail(FrameworkError::Kind::Tray, "a tray icon with id " + spec.id + " exists");
      }
    }
    // The handler and id are copied out before spec is moved into make_tray.
    auto handler = spec.on_menu_event;
    const std::string id = spec.id;
    auto tray = gtk::make_tray(queue_, std::move(spec), paths_->runtime_dir / "tray");
    if (!tray) return tray;
    std::lock_guard lock(trays_mutex_);
    trays_[id] = *tray;
    // Menu handlers are kept in one list shared by every tray. activation() calls all of them for
    // any item id.
    if (handler) menu_handlers_.push_back(std::move(handler));
    return tray;
  }
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override {
    std::lock_guard lock(trays_mutex_);
    auto found = trays_.find(id);
    return found == trays_.end() ? nullptr : found->second;
  }
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }

  // --- used by the windows (main thread)
  void handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  bool window_event(WebWindow& window, WindowEvent::Kind kind);
  void window_destroyed(WebWindow& window);
  void set_theme(std::optional<Theme> theme) {
    const gboolean dark = theme ? (*theme == Theme::Dark ? TRUE : FALSE) : initial_prefer_dark_;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }

  void set_setup(SetupHandler setup) { setup_ = std::move(setup); }
  void set_guard(std::unique_ptr<InstanceGuard> guard, SecondLaunchHandler handler) {
    guard_ = std::move(guard);
    second_launch_ = std::move(handler);
  }
  Result<void> create_web_context();

 private:
  std::shared_ptr<WebWindow> find_window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }
  // Copies the handler list under the lock and calls it unlocked, so a handler may build trays or
  // menus without deadlocking.
  gtk::MenuActivate activation() {
    return [this](const std::string& id) {
      std::vector<MenuEventHandler> handlers;
      {
        std::lock_guard lock(trays_mutex_);
        handlers = menu_handlers_;
      }
      for (const auto& handler : handlers) handler(*this, id);
    };
  }
  // The returned completion may be called from any thread. Off the main thread it posts
  // finish_reply back, because pending_ is only touched on the main thread.
  Invocation::Completion completion(std::uint64_t id) {
    return [this, queue = queue_, id](CommandResult result) {
      if (queue->is_main_thread()) {
        finish_reply(id, result);
        return;
      }
      queue->post([this, id, result = std::move(result)] { finish_reply(id, result); });
    };
  }
  void finish_reply(std::uint64_t id, const CommandResult& result);
  void deliver(const std::string& event, const nlohmann::ordered_json& payload,
               const std::string& source, const std::optional<std::string>& target);
  void install_plugins();
  static void serve(WebKitURISchemeRequest* request, gpointer data);

  Context context_;
  Result<Paths> paths_;
  std::shared_ptr<MainQueue> queue_;
  BlockingPool pool_;
  StateRegistry state_;
  CommandAuthority authority_;
  ipc::PluginTable plugins_;
  SetupHandler setup_;
  CommandHandler command_;
  WindowEventHandler window_event_;
  ShortcutHandler shortcut_handler_;
  SecondLaunchHandler second_launch_;
  std::vector<std::string> args_;
  std::filesystem::path exe_path_;

  // Shared by every window, and created by create_web_context before run().
  GRef<WebKitWebContext> web_context_;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;

  std::mutex listeners_mutex_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> native_listeners_;
  ListenerId next_listener_ = 1;

  std::mutex trays_mutex_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays_;
  std::vector<MenuEventHandler> menu_handlers_;

  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<InstanceGuard> guard_;

  // Open script-message replies keyed by a per-app counter that starts at 1.
  std::map<std::uint64_t, PendingReply> pending_;  // main thread
  std::uint64_t next_reply_ = 1;

  // Non-null only while run() owns a loop, so exit() can quit it.
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_ = 0;
  std::atomic<bool> exit_requested_ = false;
  std::atomic<bool> restart_ = false;
  // Captured once in the constructor and used when a window clears its theme override.
  gboolean initial_prefer_dark_ = FALSE;
};

// --- WebWindow -------------------------------------------------------------------

Result<void> WebWindow::on_window(std::function<void(GtkWindow*, WebKitWebView*)> body) {
  // destroyed_ is checked again on the main thread, since the window may be destroyed after the
  // call was queued.
  return call_on_main<void>(*queue_, [this, body = std::move(body)]() -> Result<void> {
    if (destroyed_) return fail(FrameworkError::Kind::WindowGone, config_.label);
    body(window_, view_);
    return {};
  });
}

Result<bool> WebWindow::is_visible() {
  return call_on_main<bool>(*queue_, [this]() -> Result<bool> {
    if (destroyed_) return fail(FrameworkError::Kind::WindowGone, config_.label);
    return gtk_widget_get_visible(g_cast<GtkWidget>(window_)) != FALSE;
  });
}

// Reads the cached flag directly, with no main-thread hop.
Result<bool> WebWindow::is_minimized() {
  if (destroyed_) return fail(FrameworkError::Kind::WindowGone, config_.label);
  return minimized_.load();
}

Result<std::string> WebWindow::title() {
  return call_on_main<std::string>(*queue_, [this]() -> Result<std::string> {
    if (destroyed_) return fail(FrameworkError::Kind::WindowGone, config_.label);
    const char* title = gtk_window_get_title(window_);
    return std::string(title != nullptr ? title : "");
  });
}

Result<std::string> WebWindow::url() {
  return call_on_main<std::string>(*queue_, [this]() -> Result<std::string> {
    if (destroyed_) return fail(FrameworkError::Kind::WindowGone, config_.label);
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri != nullptr ? uri : "");
  });
}

// Runs the script without a callback, so script errors and results are ignored. The length is
// passed explicitly instead of relying on a NUL scan.
Result<void> WebWindow::eval(const std::string& script) {
  return on_window([script](GtkWindow*, WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The theme change is global: it sets the GTK settings for every window, not just this one.
Result<void> WebWindow::set_theme(std::optional<Theme> theme) {
  return on_window([this, theme](GtkWindow*, WebKitWebView*) { app_.set_theme(theme); });
}

// Builds the content manager, web view and toplevel in that order, wiring signals to this object.
// The URI is loaded last, after the view is inside the window.
Result<void> WebWindow::create(const Context& context, WebKitWebContext* web_context) {
  auto* manager = webkit_user_content_manager_new();
  // Each page script is injected into the top frame only, at document start, so it runs before the
  // page's own scripts.
  for (const auto& source : context.page_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  // The detailed signal name must match the handler name registered just above, or on_message
  // never fires.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, bridge::message_handler, nullptr);
  const std::string signal =
      std::string("script-message-with-reply-received::") + bridge::message_handler;
  connect(manager, signal.c_str(), g_callback(&WebWindow::on_message), this);

  view_ = g_cast<WebKitWebView>(g_object_new(webkit_web_view_get_type(), "web-context", web_context,
                                             "user-content-manager", manager, nullptr));
  g_object_unref(manager);  // the view keeps its own reference
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, config_.devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  connect(view_, "load-changed", g_callback(&WebWindow::on_load_changed), this);

  window_ = g_cast<GtkWindow>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (context.default_window_icon && context.default_window_icon->width > 0) {
    const auto& icon = *context.default_window_icon;
    // Treats the icon as 8-bit RGBA with rows packed tightly. A 32×32 icon therefore has a row
    // stride of 32*4 = 128 bytes.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(g_cast<GtkContainer>(window_), g_cast<GtkWidget>(view_));
  connect(window_, "delete-event", g_callback(&WebWindow::on_delete), this);
  connect(window_, "destroy", g_callback(&WebWindow::on_destroy), this);
  connect(window_, "window-state-event", g_callback(&WebWindow::on_state), this);

  // Every window loads from the app origin joined with its configured relative URL.
  const std::string address = std::string(app_origin) + "/" + config_.url;
  webkit_web_view_load_uri(view_, address.c_str());
  gtk_widget_show(g_cast<GtkWidget>(view_));
  // Maximizing happens before showing, so the window first appears maximized.
  if (config_.maximized) gtk_window_maximize(window_);
  if (config_.visible) {
    if (config_.focus) {
      gtk_window_present(window_);
    } else {
      gtk_widget_show(g_cast<GtkWidget>(window_));
    }
  }
  return {};
}

// Returning TRUE stops GTK's default handling, which would destroy the window. That happens only
// when the user's handler set prevent_close on a CloseRequested event.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const bool keep = self->app_.window_event(*self, WindowEvent::Kind::CloseRequested);
  return keep ? TRUE : FALSE;
}

// Marks the window gone and clears view_ before telling the app, so later calls see WindowGone
// instead of touching freed widgets.
void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->destroyed_ = true;
  self->view_ = nullptr;
  self->app_.window_destroyed(*self);
}

// Minimized state is refreshed on every event. Focus events are raised only when the focus bit
// actually changed, and FALSE lets other handlers see the event.
gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if ((event->changed_mask & GDK_WINDOW_STATE_FOCUSED) != 0) {
    const bool focused = (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
    self->app_.window_event(*self,
                            focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
  }
  return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners until it registers its own.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(data)->listeners_.clear();
}

// Returning TRUE tells WebKit this handler owns the reply. handle_message always answers it,
// either right away or later through finish_reply.
gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->app_.handle_message(*self, value, reply);
  return TRUE;
}

// --- GtkApp ------------------------------------------------------------------------

Result<void> GtkApp::create_web_context() {
  // Web data and cache live under webview subfolders of the app's data and cache dirs. A directory
  // that cannot be created fails the whole build.
  if (!paths_) return std::unexpected(paths_.error());
  const auto data_dir = paths_->data_dir / "webview";
  const auto cache_dir = paths_->cache_dir / "webview";
  for (const auto& dir : {data_dir, cache_dir}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return fail(FrameworkError::Kind::Io,
                  fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    }
    // Narrows each directory to owner-only access. An error here is not checked.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // WebKit returns a new reference, which adopt takes over, while our own reference to the data
  // manager is dropped after the context is created.
  web_context_ =
      GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme, &GtkApp::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  return {};
}

// Answers a request on the app scheme from the embedded asset store. Anything that does not parse,
// is not for host localhost, or has no matching asset is refused with a not-found error.
void GtkApp::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  auto refuse = [request](const std::string& why) {
    GError* error = g_error_new_literal(g_io_error_quark(), G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GErrorBox parse_error;
  // ENCODED_PATH keeps the path percent-encoded, so the asset store's resolve gets the raw encoded
  // path.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, parse_error.out());
  if (parsed == nullptr) return refuse("malformed address");
  const char* host = g_uri_get_host(parsed);
  const std::string path = g_uri_get_path(parsed);
  const bool ours = host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0;
  g_uri_unref(parsed);
  if (!ours || !self->context_.assets) return refuse("no such content");

  // The resolved bytes are moved into a heap vector owned by the GBytes, which deletes it when the
  // last reference goes.
  auto found = self->context_.assets->resolve(path);
  if (!found) return refuse("no such content: " + path);
  const std::string full_type = content_type_for(found->key, found->bytes);
  // The response's content type gets only the media type, while the Content-Type header keeps any
  // parameters from full_type.
  const std::string type = mime_essence(full_type);
  auto* bytes = new std::vector<std::uint8_t>(std::move(found->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  const auto length = static_cast<gint64>(g_bytes_get_size(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // The memory stream holds its own reference to body, so ours can be dropped here. The same holds
  // for the stream once the response exists.
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", full_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Each message gets a new reply id and a stored reference to the reply before any check. Every
// path then ends through the completion, so the reply is always answered.
void GtkApp::handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::uint64_t id = next_reply_++;
  pending_[id] = PendingReply{webkit_script_message_reply_ref(reply),
                              GRef<JSCContext>::retain(jsc_value_get_context(value))};
  auto complete = completion(id);
  if (!jsc_value_is_string(value)) {
    complete(std::unexpected(std::string("command message is not text")));
    return;
  }
  // The JS string is copied into a std::string_view for parsing and freed immediately afterwards.
  // A null string is parsed as empty.
  GText text(jsc_value_to_string(value));
  auto message = ipc::parse_message(text ? std::string_view(text.get()) : std::string_view());
  text.reset();
  if (!message) {
    complete(std::unexpected(message.error()));
    return;
  }
  // The page's origin comes from what the view has loaded, never from the message.
  const char* uri = webkit_web_view_get_uri(window.view());
  // A local page gets Origin::local; anything else, including a view with no URI, is treated as
  // remote with the URI or "".
  const Origin origin = uri != nullptr && is_local_uri(uri)
                            ? Origin::local(uri)
                            : Origin::remote(uri != nullptr ? uri : "");
  Invocation invocation(std::move(message->command), std::move(message->args), window.label(),
                        std::move(complete));
  ipc::route(*this, authority_, plugins_, command_, std::move(invocation), origin, window.label());
}

// Unknown ids are ignored, so a second completion for the same invocation does nothing. The entry
// is removed before replying and the reference taken in handle_message is released after.
void GtkApp::finish_reply(std::uint64_t id, const CommandResult& result) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  PendingReply pending = std::move(found->second);
  pending_.erase(found);
  const std::string text = ipc::encode_reply(result);
  JSCValue* value = jsc_value_new_string(pending.context.get(), text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
}

// The payload is captured by value, since the task may run later on the main thread. Native
// listeners get an empty source.
Result<void> GtkApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  auto task = [this, event = std::string(event), payload] {
    deliver(event, payload, "", std::nullopt);
  };
  if (queue_->is_main_thread()) {
    task();
    return {};
  }
  if (!queue_->post(std::move(task))) return fail(FrameworkError::Kind::EventLoopGone);
  return {};
}

// Sends an event to JS listeners in matching windows, then to native listeners. With a target,
// only the window with that exact label is considered.
void GtkApp::deliver(const std::string& event, const nlohmann::ordered_json& payload,
                     const std::string& source, const std::optional<std::string>& target) {
  // Windows are snapshotted under the lock and used after releasing it, because eval and
  // destruction may need windows_mutex_ again.
  std::vector<std::shared_ptr<WebWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_) {
      if (!target || *target == label) windows.push_back(window);
    }
  }
  const std::string event_json = ipc::to_json_text(event);
  const std::string payload_json = ipc::to_json_text(payload);
  for (const auto& window : windows) {
    auto found = window->listeners().find(event);
    if (found == window->listeners().end() || found->second.empty()) continue;
    // Windows with no listeners for the event, destroyed windows and non-local pages are skipped.
    if (window->destroyed() || !window->page_is_local()) continue;
    std::string ids;
    // Joins the handler ids in ascending set order, e.g. {3,7} gives "3,7", which the script
    // passes as [3,7].
    for (auto handler : found->second) ids += (ids.empty() ? "" : ",") + std::to_string(handler);
    const std::string script =
        fmt::format("window.__QUORVELIN_IPC__&&window.__QUORVELIN_IPC__.deliver({},{},[{}]);",
                    event_json, payload_json, ids);
    (void)window->eval(script);
  }
  // Matching native handlers are copied under the lock and called after it is released, so a
  // handler may listen or unlisten without deadlocking.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : native_listeners_) {
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  const Event delivered{event, payload, source};
  for (const auto& handler : handlers) handler(delivered);
}

// Every kind reaches the user's handler, but only a prevented CloseRequested returns true.
bool GtkApp::window_event(WebWindow& window, WindowEvent::Kind kind) {
  WindowEvent event{kind, false};
  if (window_event_) window_event_(window, event);
  return kind == WindowEvent::Kind::CloseRequested && event.prevent_close;
}

// keep holds the last shared owner across the erase so the WebWindow, which is running this call
// from its destroy handler, stays alive until the Destroyed event has been delivered.
void GtkApp::window_destroyed(WebWindow& window) {
  std::shared_ptr<WebWindow> keep;
  {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(window.label());
    if (found != windows_.end()) {
      keep = found->second;
      windows_.erase(found);
    }
  }
  WindowEvent event{WindowEvent::Kind::Destroyed, false};
  if (window_event_) window_event_(window, event);
}

void GtkApp::install_plugins() {
  // Each plugin looks up its window by the invocation's label, because the window may be gone by
  // the time it runs.
  auto window_of = [this](Invocation& invocation) { return find_window(invocation.window()); };

  // Records a JS handler id under a validated event name for the calling window, and answers with
  // that id.
  plugins_["plugin:event|listen"] = [window_of](AppHandle&, Invocation& invocation) {
    auto event = invocation.arg<std::string>("event");
    if (!event) return invocation.reject(event.error());
    if (!valid_event_name(*event)) return invocation.reject("invalid event name: " + *event);
    auto handler = invocation.arg<std::uint64_t>("handler");
    if (!handler) return invocation.reject(handler.error());
    auto window = window_of(invocation);
    if (!window) return invocation.reject("the window is gone");
    window->listeners()[*event].insert(*handler);
    invocation.resolve(*handler);
  };
  // Resolves with null even when the window, event or id is unknown. An event's entry is removed
  // once its last id goes.
  plugins_["plugin:event|unlisten"] = [window_of](AppHandle&, Invocation& invocation) {
    auto event = invocation.arg<std::string>("event");
    if (!event) return invocation.reject(event.error());
    auto handler = invocation.arg<std::uint64_t>("eventId");
    if (!handler) return invocation.reject(handler.error());
    if (auto window = window_of(invocation)) {
      auto found = window->listeners().find(*event);
      if (found != window->listeners().end()) {
        found->second.erase(*handler);
        if (found->second.empty()) window->listeners().erase(found);
      }
    }
    invocation.resolve(nullptr);
  };
  // Builds emit and emit_to. Both use the calling window's label as source and a null payload when
  // none is given, and emit_to also requires a target label.
  auto emit_plugin = [this](bool targeted) {
    return [this, targeted](AppHandle&, Invocation& invocation) {
      auto event = invocation.arg<std::string>("event");
      if (!event) return invocation.reject(event.error());
      if (!valid_event_name(*event)) return invocation.reject("invalid event name: " + *event);
      std::optional<std::string> target;
      if (targeted) {
        auto label = invocation.arg<std::string>("target");
        if (!label) return invocation.reject(label.error());
        target = *label;
      }
      deliver(*event, invocation.args().value("payload", nlohmann::ordered_json()),
              invocation.window(), target);
      invocation.resolve(nullptr);
    };
  };
  plugins_["plugin:event|emit"] = emit_plugin(false);
  plugins_["plugin:event|emit_to"] = emit_plugin(true);

  using WindowAction = Result<void> (Window::*)();
  // Each entry pairs a plugin name with a Window member function. The call through the pointer
  // dispatches virtually to the WebWindow override.
  const std::pair<const char*, WindowAction> actions[] = {
      {"plugin:window|show", &Window::show},
      {"plugin:window|hide", &Window::hide},
      {"plugin:window|set_focus", &Window::set_focus},
      {"plugin:window|unminimize", &Window::unminimize},
  };
  for (const auto& [name, action] : actions) {
    plugins_[name] = [window_of, action](AppHandle&, Invocation& invocation) {
      auto window = window_of(invocation);
      if (!window) return invocation.reject("the window is gone");
      auto r = ((*window).*action)();
      if (!r) return invocation.reject(r.error().message());
      invocation.resolve(nullptr);
    };
  }
  // "light" or "dark" pick a theme. A missing value clears the override so the initial preference
  // returns, and any other string is rejected before the window is looked up.
  plugins_["plugin:window|set_theme"] = [window_of](AppHandle&, Invocation& invocation) {
    auto value = invocation.optional_arg<std::string>("value");
    if (!value) return invocation.reject(value.error());
    std::optional<Theme> theme;
    if (*value == "light") {
      theme = Theme::Light;
    } else if (*value == "dark") {
      theme = Theme::Dark;
    } else if (value->has_value()) {
      return invocation.reject("unknown theme: " + **value);
    }
    auto window = window_of(invocation);
    if (!window) return invocation.reject("the window is gone");
    auto r = window->set_theme(theme);
    if (!r) return invocation.reject(r.error().message());
    invocation.resolve(nullptr);
  };
}

// Creates the configured windows, runs setup and the ready event, then spins the GLib loop until
// exit(). Teardown closes the queue, drops shortcuts and destroys the windows, and may re-exec for
// a restart.
int GtkApp::run(RunEventHandler on_event) {
  if (guard_) {
    guard_->listen([this](const Launch& launch) {
      if (second_launch_) second_launch_(*this, launch.args, launch.cwd);
    });
  }
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    // Windows are put in the map before create(), so signals fired during creation can already
    // find them.
    auto window = std::make_shared<WebWindow>(*this, queue_, config);
    {
      std::lock_guard lock(windows_mutex_);
      windows_[config.label] = window;
    }
    if (auto r = window->create(context_, web_context_.get()); !r) {
      std::fprintf(stderr, "error while running %s: %s\n", context_.product_name.c_str(),
                   r.error().message().c_str());
      return 1;
    }
  }
  if (setup_) {
    auto r = setup_(*this);
    if (!r) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   r.error().c_str());
      queue_->close();
      return 1;
    }
  }
  if (on_event) on_event(*this, RunEvent::Ready);
  // exit() may already have been called from setup or the ready handler. The flag is checked again
  // after loop_ is set, because a quit issued before g_main_loop_run starts would not stop it.
  if (!exit_requested_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (!exit_requested_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
  if (on_event) on_event(*this, RunEvent::Exit);
  queue_->close();
  shortcuts_->unregister_all();
  {
    // The map is copied because each destroy_now calls window_destroyed, which takes
    // windows_mutex_ and erases from windows_.
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
    {
      std::lock_guard lock(windows_mutex_);
      windows = windows_;
    }
    for (auto& [label, window] : windows) window->destroy_now();
  }
  // Releases the instance lock and then replaces this process with the same binary and the
  // original arguments, falling back to argv[0] = exe path. execv only returns on failure.
  if (restart_ && !exe_path_.empty()) {
    guard_.reset();  // the new copy takes the lock
    std::vector<char*> argv;
    std::vector<std::string> args = args_;
    if (args.empty()) args.push_back(exe_path_.string());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(exe_path_.c_str(), argv.data());
    std::fprintf(stderr, "quorvelin: restart failed: %s\n", std::strerror(errno));
  }
  return exit_code_;
}

}  // namespace

bool is_local_uri(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return false;
  const char* uri_scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool local = uri_scheme != nullptr && g_ascii_strcasecmp(uri_scheme, scheme) == 0 &&
                     host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0 &&
                     g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return local;
}

Builder& Builder::setup(SetupHandler handler) {
  setup_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  command_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
Builder& Builder::on_shortcut(ShortcutHandler handler) {
  shortcut_ = std::move(handler);
  return *this;
}
Builder& Builder::single_instance(SecondLaunchHandler handler) {
  second_launch_ = std::move(handler);
  return *this;
}
// Copies argc entries starting at argv. These are both forwarded to a running copy and reused by
// restart.
Builder& Builder::args(int argc, char** argv) {
  args_.assign(argv, argv + argc);
  return *this;
}

// With a second-launch handler, it either takes the instance lock or hands the launch to the
// running copy and exits the process with status 0, even if that handoff failed.
Result<std::unique_ptr<App>> Builder::build(Context context) {
  auto paths = resolve_paths(context.identifier);

  std::unique_ptr<InstanceGuard> guard;
  if (second_launch_) {
    if (!paths) return std::unexpected(paths.error());
    auto acquired = InstanceGuard::acquire(paths->runtime_dir);
    if (!acquired) return std::unexpected(acquired.error());
    if (std::holds_alternative<InstanceGuard::AnotherInstance>(*acquired)) {
      std::error_code ec;
      const auto cwd = std::filesystem::current_path(ec);
      auto told = notify_instance(paths->runtime_dir, Launch{args_, cwd.string()});
      if (!told) {
        std::fprintf(stderr, "quorvelin: could not hand the launch to the running copy: %s\n",
                     told.error().message().c_str());
      }
      std::exit(0);
    }
    guard = std::move(std::get<std::unique_ptr<InstanceGuard>>(*acquired));
  }

  // GTK must be initialised before GtkApp's constructor runs, because it reads GTK settings and
  // builds shortcuts.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return fail(FrameworkError::Kind::DisplayUnavailable);
  }
  auto queue = std::make_shared<MainQueue>();
  auto app =
      std::make_unique<GtkApp>(std::move(context), std::move(paths), queue, std::move(command_),
                               std::move(window_event_), std::move(shortcut_), args_);
  app->set_setup(std::move(setup_));
  if (guard) app->set_guard(std::move(guard), std::move(second_launch_));
  // The web context is created after the app exists because the scheme handler is registered with
  // the app as its user data.
  if (auto r = app->create_web_context(); !r) return std::unexpected(r.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace quorvelin::framework
