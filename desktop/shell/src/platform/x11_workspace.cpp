#include "platform/x11_workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvelin/text.hpp"

namespace quorvelin {
namespace {

// --- Handles --------------------------------------------------------------

struct DisplayCloser {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const noexcept { XFree(data); }
};

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GSourceDestroy {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};

struct AppInfoListFree {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

// Set by the application monitor, on the main context, when desktop entries
// are added, changed or removed; read by whichever thread samples next.
using ChangeFlag = std::shared_ptr<std::atomic<bool>>;

void on_applications_changed(GAppInfoMonitor* /*monitor*/, gpointer data) {
  static_cast<ChangeFlag*>(data)->get()->store(true);
}

void free_change_flag(gpointer data, GClosure* /*closure*/) {
  delete static_cast<ChangeFlag*>(data);
}

// --- X errors -------------------------------------------------------------

// Windows come and go between the moment a window id is read and the moment
// it is asked about; the server then answers BadWindow. Xlib's default
// handler would end the process. Errors on our own connections are dropped
// (the failed request reports its own failure); any other connection's
// errors go to whoever handled them before.
std::mutex our_displays_mutex;
std::vector<Display*> our_displays;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    const std::lock_guard lock{our_displays_mutex};
    if (std::ranges::find(our_displays, display) != our_displays.end()) return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void adopt_display(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
  const std::lock_guard lock{our_displays_mutex};
  our_displays.push_back(display);
}

// Closes one of our connections; errors it still flushes out are ours too.
void close_display(DisplayPtr& display) {
  Display* raw = display.get();
  if (raw == nullptr) return;
  display.reset();
  const std::lock_guard lock{our_displays_mutex};
  if (const auto found = std::ranges::find(our_displays, raw); found != our_displays.end()) {
    our_displays.erase(found);
  }
}

// --- Properties -----------------------------------------------------------

// The longest property read, in 32-bit units: 64 KiB of title text.
constexpr long max_property_units = 16 * 1024;

struct Property {
  std::unique_ptr<unsigned char, XFreeDeleter> data;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  bool truncated = false;
};

// A property the window does not have reads as none; so does any property of
// a window that no longer exists, which then also sets `window_gone`.
std::optional<Property> read_property(Display* display, Window window, Atom name, Atom type,
                                      bool* window_gone = nullptr) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, name, 0, max_property_units, False, type,
                                        &actual_type, &actual_format, &items, &bytes_after, &data);
  Property property{std::unique_ptr<unsigned char, XFreeDeleter>{data}, actual_type, actual_format,
                    items, bytes_after > 0};
  if (status != Success && window_gone != nullptr) *window_gone = true;
  if (status != Success || actual_type == None || property.data == nullptr) return std::nullopt;
  if (type != AnyPropertyType && actual_type != type) return std::nullopt;
  return property;
}

// The first value of a 32-bit property (Xlib hands those over as longs).
std::optional<unsigned long> first_cardinal(const Property& property) {
  if (property.format != 32 || property.items == 0) return std::nullopt;
  unsigned long value = 0;
  std::memcpy(&value, property.data.get(), sizeof value);
  return value;
}

std::string_view bytes_of(const Property& property) {
  if (property.format != 8) return {};
  std::string_view bytes{reinterpret_cast<const char*>(property.data.get()), property.items};
  // A cut-off read must not end inside a character.
  if (property.truncated) {
    while (!bytes.empty() && !text::is_char_boundary(bytes, bytes.size())) bytes.remove_suffix(1);
  }
  return bytes;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// --- Desktop entries ------------------------------------------------------

struct DesktopEntry {
  std::string id;
  std::string name;
};

std::optional<DesktopEntry> entry_of(GAppInfo* info) {
  const char* id = g_app_info_get_id(info);
  const char* name = g_app_info_get_name(info);
  if (id == nullptr || name == nullptr) return std::nullopt;
  return DesktopEntry{id, name};
}

std::string ascii_lower(std::string_view s) {
  std::string out{s};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The desktop entry of a window's application: the one that declares the
// window's class as its StartupWMClass, else the one whose id is the class or
// the instance name (also in lower case, as most entries are named).
std::optional<DesktopEntry> find_desktop_entry(const std::string& res_class,
                                               const std::string& res_name) {
  if (!res_class.empty()) {
    const std::unique_ptr<GList, AppInfoListFree> all{g_app_info_get_all()};
    for (GList* item = all.get(); item != nullptr; item = item->next) {
      if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
      auto* info = G_DESKTOP_APP_INFO(item->data);
      const char* wm_class = g_desktop_app_info_get_startup_wm_class(info);
      if (wm_class != nullptr && res_class == wm_class) return entry_of(G_APP_INFO(info));
    }
  }
  for (const std::string& stem :
       {res_class, ascii_lower(res_class), res_name, ascii_lower(res_name)}) {
    if (stem.empty()) continue;
    const std::string id = stem + ".desktop";
    const GObjectPtr<GDesktopAppInfo> info{g_desktop_app_info_new(id.c_str())};
    if (info) return entry_of(G_APP_INFO(info.get()));
  }
  return std::nullopt;
}

// The file name of a process's executable, when this user may read it.
std::optional<std::string> executable_name(unsigned long pid) {
  if (pid == 0) return std::nullopt;
  std::error_code error;
  const auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  if (error) return std::nullopt;
  std::string name = target.filename().string();
  constexpr std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// --- The workspace --------------------------------------------------------

struct X11Workspace::Impl {
  // Queries: any thread, one at a time.
  std::mutex query_mutex;
  DisplayPtr query;
  // Notifications: only the thread of the main context they were attached to.
  DisplayPtr events;

  Atom net_active_window = None;
  Atom net_wm_name = None;
  Atom net_wm_pid = None;
  Atom utf8_string = None;
  Atom compound_text = None;
  bool has_screen_saver = false;
  int screen_saver_event_base = 0;

  // Class and instance name → desktop entry (or none), under query_mutex;
  // emptied when the installed applications change.
  std::unordered_map<std::string, std::optional<DesktopEntry>> entries;
  ChangeFlag applications_changed = std::make_shared<std::atomic<bool>>(false);
  GObjectPtr<GAppInfoMonitor> application_monitor;
  gulong application_handler = 0;

  // What the query connection knows of the windows it watches, under
  // query_mutex. A window's facts are read once, after the connection has
  // selected its property and destruction events, and then kept current by
  // those events: a changed class or pid drops the facts, a changed title the
  // title, a destroyed window everything. Every sample makes one round trip
  // first, and the server sends all events that came before its reply, so
  // what is kept is as fresh as a new read.
  struct WindowFacts {
    std::string res_class;
    std::string res_name;
    unsigned long pid = 0;
    std::optional<std::string> executable;
    std::optional<std::string> title;
  };
  std::unordered_map<Window, WindowFacts> watched;
  // Enough for the windows one switches among; past it watching starts over.
  static constexpr std::size_t max_watched = 32;

  std::vector<std::function<void(WorkspaceEvent)>> observers;
  bool observing = false;
  GSourcePtr x_source;
  GSourcePtr query_source;
  struct Subscription {
    GObjectPtr<GDBusConnection> bus;
    guint id = 0;
  };
  std::vector<Subscription> subscriptions;

  // The screen counts as locked while the X screen saver or a locker runs.
  bool saver_active = false;
  bool locker_active = false;

  ~Impl() {
    for (Subscription& s : subscriptions) g_dbus_connection_signal_unsubscribe(s.bus.get(), s.id);
    if (application_handler != 0) {
      g_signal_handler_disconnect(application_monitor.get(), application_handler);
    }
    x_source.reset();
    query_source.reset();
    close_display(events);
    close_display(query);
  }

  void deliver(WorkspaceEvent event) {
    // An observer may add another; walk by index.
    for (std::size_t i = 0; i < observers.size(); ++i) observers[i](event);
  }

  void set_locked(bool& source, bool active) {
    const bool was_locked = saver_active || locker_active;
    source = active;
    const bool locked = saver_active || locker_active;
    if (locked != was_locked) {
      deliver(locked ? WorkspaceEvent::ScreenLocked : WorkspaceEvent::ScreenUnlocked);
    }
  }

  void drain_x_events() {
    Display* d = events.get();
    // Several activations read together are one: they would be sampled at
    // the same moment.
    bool activated = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == net_active_window) {
        activated = true;
      } else if (has_screen_saver && event.type == screen_saver_event_base + ScreenSaverNotify) {
        const auto* saver = reinterpret_cast<const XScreenSaverNotifyEvent*>(&event);
        if (saver->state == ScreenSaverOn || saver->state == ScreenSaverOff) {
          if (activated) deliver(WorkspaceEvent::Activated);
          activated = false;
          set_locked(saver_active, saver->state == ScreenSaverOn);
        }
      }
    }
    if (activated) deliver(WorkspaceEvent::Activated);
  }

  void subscribe(GBusType bus_type, const char* interface, const char* member, const char* path,
                 GDBusSignalCallback callback) {
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus{g_bus_get_sync(bus_type, nullptr, &raw_error)};
    const std::unique_ptr<GError, GErrorFree> error{raw_error};
    if (!bus) return;  // no such bus here: these notifications never come
    const guint id =
        g_dbus_connection_signal_subscribe(bus.get(), nullptr, interface, member, path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
    subscriptions.push_back(Subscription{std::move(bus), id});
  }

  std::optional<DesktopEntry> desktop_entry(const std::string& res_class,
                                            const std::string& res_name) {
    if (applications_changed->exchange(false)) entries.clear();
    const std::string key = res_class + '\n' + res_name;
    if (const auto found = entries.find(key); found != entries.end()) return found->second;
    // Entries are looked up once per window class; the map stays small, but
    // is cleared rather than allowed to grow without bound.
    if (entries.size() >= 512) entries.clear();
    return entries.emplace(key, find_desktop_entry(res_class, res_name)).first->second;
  }

  // Applies the events that have arrived on the query connection; never
  // waits for more.
  void drain_query_events() {
    Display* d = query.get();
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == DestroyNotify) {
        watched.erase(event.xdestroywindow.window);
      } else if (event.type == PropertyNotify) {
        const auto found = watched.find(event.xproperty.window);
        if (found == watched.end()) continue;
        const Atom atom = event.xproperty.atom;
        if (atom == XA_WM_CLASS || atom == net_wm_pid) {
          watched.erase(found);
        } else if (atom == net_wm_name || atom == XA_WM_NAME) {
          found->second.title.reset();
        }
      }
    }
  }

  // The facts of a window not watched yet; watched from now on unless it is
  // already gone.
  WindowFacts& watch(Window window, WindowFacts& scratch) {
    Display* d = query.get();
    if (watched.size() >= max_watched) {
      for (const auto& [old, facts] : watched) XSelectInput(d, old, NoEventMask);
      watched.clear();
    }
    // Select first, then read: a change the server makes after the reads
    // arrives as an event.
    XSelectInput(d, window, PropertyChangeMask | StructureNotifyMask);
    bool gone = false;
    WindowFacts facts;
    if (const auto property = read_property(d, window, net_wm_pid, XA_CARDINAL, &gone)) {
      facts.pid = first_cardinal(*property).value_or(0);
      if (facts.pid > 0x7fffffff) facts.pid = 0;
    }
    XClassHint hint{nullptr, nullptr};
    if (!gone && XGetClassHint(d, window, &hint) != 0) {
      if (hint.res_class != nullptr) facts.res_class = text::to_valid_utf8(hint.res_class);
      if (hint.res_name != nullptr) facts.res_name = text::to_valid_utf8(hint.res_name);
      XFree(hint.res_class);
      XFree(hint.res_name);
    }
    facts.executable = executable_name(facts.pid);
    if (gone) {
      scratch = std::move(facts);
      return scratch;
    }
    return watched.emplace(window, std::move(facts)).first->second;
  }

  std::string window_title(Window window, bool* window_gone) {
    Display* d = query.get();
    if (auto name = read_property(d, window, net_wm_name, utf8_string, window_gone)) {
      return text::to_valid_utf8(bytes_of(*name));
    }
    const auto name = read_property(d, window, XA_WM_NAME, AnyPropertyType, window_gone);
    if (!name || name->format != 8) return {};
    if (name->type == XA_STRING) return latin1_to_utf8(bytes_of(*name));
    if (name->type == utf8_string) return text::to_valid_utf8(bytes_of(*name));
    if (name->type != compound_text) return {};
    XTextProperty property{name->data.get(), name->type, name->format, name->items};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &property, &list, &count) < Success || list == nullptr) {
      return {};
    }
    std::string title;
    for (int i = 0; i < count; ++i) title += list[i];
    XFreeStringList(list);
    return text::to_valid_utf8(title);
  }
};

namespace {

gboolean on_x_readable(gint /*fd*/, GIOCondition condition, gpointer data) {
  auto* impl = static_cast<X11Workspace::Impl*>(data);
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) return G_SOURCE_REMOVE;
  impl->drain_x_events();
  return G_SOURCE_CONTINUE;
}

// Events on the query connection are read between samples too, so that they
// do not pile up while nothing samples (a paused capture).
gboolean on_query_readable(gint /*fd*/, GIOCondition condition, gpointer data) {
  auto* impl = static_cast<X11Workspace::Impl*>(data);
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) return G_SOURCE_REMOVE;
  const std::lock_guard lock{impl->query_mutex};
  impl->drain_query_events();
  return G_SOURCE_CONTINUE;
}

bool boolean_argument(GVariant* parameters, bool& value) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    return false;
  }
  gboolean flag = FALSE;
  g_variant_get(parameters, "(b)", &flag);
  value = flag != FALSE;
  return true;
}

void on_screen_saver_active(GDBusConnection* /*bus*/, const gchar* /*sender*/,
                            const gchar* /*path*/, const gchar* /*interface*/,
                            const gchar* /*member*/, GVariant* parameters, gpointer data) {
  auto* impl = static_cast<X11Workspace::Impl*>(data);
  bool active = false;
  if (boolean_argument(parameters, active)) impl->set_locked(impl->locker_active, active);
}

void on_prepare_for_sleep(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                          const gchar* /*interface*/, const gchar* /*member*/, GVariant* parameters,
                          gpointer data) {
  auto* impl = static_cast<X11Workspace::Impl*>(data);
  bool going = false;
  if (boolean_argument(parameters, going)) {
    impl->deliver(going ? WorkspaceEvent::WillSleep : WorkspaceEvent::DidWake);
  }
}

DisplayPtr open_display(const std::string& name) {
  DisplayPtr display{XOpenDisplay(name.empty() ? nullptr : name.c_str())};
  if (display) adopt_display(display.get());
  return display;
}

}  // namespace

std::string X11WorkspaceError::message() const {
  switch (kind_) {
    case Kind::NoDisplay:
      break;
  }
  return display_.empty() ? std::string{"cannot open the X display"}
                          : fmt::format("cannot open the X display {}", display_);
}

std::expected<std::unique_ptr<X11Workspace>, X11WorkspaceError> X11Workspace::open(
    std::string_view display_name) {
  const std::string name{display_name};
  auto impl = std::make_unique<Impl>();
  impl->query = open_display(name);
  if (impl->query) impl->events = open_display(name);
  if (!impl->query || !impl->events) {
    const char* env = std::getenv("DISPLAY");
    return std::unexpected(
        X11WorkspaceError::no_display(!name.empty() ? name : (env != nullptr ? env : "")));
  }

  Display* d = impl->query.get();
  impl->net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  impl->net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  impl->net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  impl->utf8_string = XInternAtom(d, "UTF8_STRING", False);
  impl->compound_text = XInternAtom(d, "COMPOUND_TEXT", False);
  int error_base = 0;
  impl->has_screen_saver =
      XScreenSaverQueryExtension(d, &impl->screen_saver_event_base, &error_base) != 0;

  // Applications installed, changed or removed while the agent runs are
  // found at the next sample: the monitor reports on the main context that
  // is the thread's default now.
  impl->application_monitor.reset(g_app_info_monitor_get());
  impl->application_handler = g_signal_connect_data(
      impl->application_monitor.get(), "changed", G_CALLBACK(on_applications_changed),
      new ChangeFlag{impl->applications_changed}, free_change_flag, GConnectFlags{});
  return std::unique_ptr<X11Workspace>{new X11Workspace{std::move(impl)}};
}

X11Workspace::X11Workspace(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

X11Workspace::~X11Workspace() = default;

std::optional<FrontmostApp> X11Workspace::frontmost_app() {
  const std::lock_guard lock{impl_->query_mutex};
  Display* d = impl_->query.get();
  // The one round trip: after its reply every earlier event is in.
  const auto active = read_property(d, DefaultRootWindow(d), impl_->net_active_window, XA_WINDOW);
  impl_->drain_query_events();
  const auto window = active ? first_cardinal(*active) : std::nullopt;
  if (!window || *window == None) return std::nullopt;

  Impl::WindowFacts scratch;
  const auto found = impl_->watched.find(*window);
  const Impl::WindowFacts& facts =
      found != impl_->watched.end() ? found->second : impl_->watch(*window, scratch);

  FrontmostApp app;
  app.window = *window;
  app.pid = static_cast<std::int32_t>(facts.pid);
  std::optional<DesktopEntry> entry;
  if (!facts.res_class.empty() || !facts.res_name.empty()) {
    entry = impl_->desktop_entry(facts.res_class, facts.res_name);
  }
  if (entry) {
    app.name = entry->name;
    app.identifier = entry->id;
  } else {
    if (!facts.res_class.empty()) app.name = facts.res_class;
    app.identifier = facts.executable;
  }
  return app;
}

std::string X11Workspace::focused_window_title(const FrontmostApp& app) {
  if (app.window == 0) return {};
  const std::lock_guard lock{impl_->query_mutex};
  impl_->drain_query_events();
  const auto found = impl_->watched.find(app.window);
  if (found != impl_->watched.end() && found->second.title) return *found->second.title;
  bool gone = false;
  std::string title = impl_->window_title(app.window, &gone);
  // Only a watched window's title is kept: its changes are heard of.
  if (!gone && found != impl_->watched.end()) found->second.title = title;
  return title;
}

std::optional<double> X11Workspace::seconds_since_input() {
  const std::lock_guard lock{impl_->query_mutex};
  if (!impl_->has_screen_saver) return std::nullopt;
  Display* d = impl_->query.get();
  const std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info{XScreenSaverAllocInfo()};
  if (!info || XScreenSaverQueryInfo(d, DefaultRootWindow(d), info.get()) == 0) {
    return std::nullopt;
  }
  return static_cast<double>(info->idle) / 1000.0;
}

bool X11Workspace::is_trusted() { return impl_->query != nullptr; }

void X11Workspace::observe(std::function<void(WorkspaceEvent)> observer) {
  Impl& impl = *impl_;
  impl.observers.push_back(std::move(observer));
  if (impl.observing) return;
  impl.observing = true;

  Display* d = impl.events.get();
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, PropertyChangeMask);
  if (impl.has_screen_saver) XScreenSaverSelectInput(d, root, ScreenSaverNotifyMask);
  XFlush(d);

  GMainContext* context = g_main_context_get_thread_default();
  impl.x_source.reset(g_unix_fd_source_new(ConnectionNumber(d), G_IO_IN));
  g_source_set_callback(impl.x_source.get(), G_SOURCE_FUNC(on_x_readable), &impl, nullptr);
  g_source_attach(impl.x_source.get(), context);
  impl.query_source.reset(g_unix_fd_source_new(ConnectionNumber(impl.query.get()), G_IO_IN));
  g_source_set_callback(impl.query_source.get(), G_SOURCE_FUNC(on_query_readable), &impl, nullptr);
  g_source_attach(impl.query_source.get(), context);

  impl.subscribe(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr,
                 on_screen_saver_active);
  impl.subscribe(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1.Manager", "PrepareForSleep",
                 "/org/freedesktop/login1", on_prepare_for_sleep);
}

}  // namespace quorvelin
