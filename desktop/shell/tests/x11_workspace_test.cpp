// The X11 workspace against a real X server: run by run_x11_workspace_test.sh
// under Xvfb with openbox (which keeps _NET_ACTIVE_WINDOW), a private session
// bus and a private bus standing in for the system bus.

#include "platform/x11_workspace.hpp"

// GoogleTest before Xlib, whose macros (None, Bool, Status) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvelin {
namespace {

using namespace std::chrono_literals;

std::filesystem::path data_home;

// Runs a command line and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void activate(unsigned long window) {
  ASSERT_EQ(
      std::system(
          fmt::format("timeout 10 xdotool windowactivate --sync {} 2>/dev/null", window).c_str()),
      0);
}

// Turns the main context until `done` holds; false when it never does.
template <typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A connection of the test's own, for making windows and setting properties.
struct TestDisplay {
  Display* display = XOpenDisplay(nullptr);
  ~TestDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }
  // What `xset s activate` and `xset s reset` do.
  void screen_saver(bool on) const {
    XForceScreenSaver(display, on ? ScreenSaverActive : ScreenSaverReset);
    XSync(display, False);
  }
};

struct WindowSpec {
  std::optional<std::string> res_class;
  std::optional<std::string> res_name;
  std::optional<std::string> net_wm_name;  // UTF-8
  std::optional<std::string> wm_name;      // Latin-1 STRING
  bool with_pid = true;
};

class TestWindow {
 public:
  TestWindow(TestDisplay& test_display, const WindowSpec& spec) : d_(test_display.display) {
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 200, 100, 0, 0, 0);
    if (spec.res_class || spec.res_name) {
      std::string res_class = spec.res_class.value_or("");
      std::string res_name = spec.res_name.value_or("");
      XClassHint hint{res_name.data(), res_class.data()};
      XSetClassHint(d_, window_, &hint);
    }
    if (spec.net_wm_name)
      set(test_display.atom("_NET_WM_NAME"), test_display.atom("UTF8_STRING"), *spec.net_wm_name);
    if (spec.wm_name) set(XA_WM_NAME, XA_STRING, *spec.wm_name);
    if (spec.with_pid) {
      const long pid = ::getpid();
      XChangeProperty(d_, window_, test_display.atom("_NET_WM_PID"), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapWindow(d_, window_);
    XSync(d_, False);
    // The window manager sets WM_STATE once it has taken the window on; only
    // then can the window be activated.
    const Atom wm_state = test_display.atom("WM_STATE");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d_, window_, wm_state, 0, 2, False, AnyPropertyType, &type, &format,
                         &items, &after, &data);
      if (data != nullptr) XFree(data);
      if (type != None) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~TestWindow() {
    XDestroyWindow(d_, window_);
    XSync(d_, False);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  [[nodiscard]] unsigned long id() const { return window_; }

 private:
  void set(Atom property, Atom type, const std::string& value) {
    XChangeProperty(d_, window_, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
  }
  Display* d_;
  Window window_ = 0;
};

// An xmessage window with a known title, ended when the test ends.
class Xmessage {
 public:
  explicit Xmessage(const std::string& title) {
    const std::string unique = fmt::format("{}-{}", title, ::getpid());
    std::vector<std::string> args{"xmessage", "-title", unique, "capture test"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "xmessage", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    const std::string id = run(fmt::format(
        "timeout 10 xdotool search --sync --name '^{}$' 2>/dev/null | head -1", unique));
    window_ = std::strtoul(id.c_str(), nullptr, 10);
    title_ = unique;
  }
  ~Xmessage() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xmessage(const Xmessage&) = delete;
  Xmessage& operator=(const Xmessage&) = delete;

  [[nodiscard]] unsigned long id() const { return window_; }
  [[nodiscard]] const std::string& title() const { return title_; }

 private:
  pid_t pid_ = 0;
  unsigned long window_ = 0;
  std::string title_;
};

void write_entry(const std::string& id, const std::string& body) {
  std::ofstream out{data_home / "applications" / id};
  out << "[Desktop Entry]\nType=Application\nExec=true\n" << body;
}

class X11WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = X11Workspace::open();
    ASSERT_TRUE(opened) << opened.error().message();
    workspace = std::move(*opened);
    ASSERT_NE(helper.display, nullptr);
  }

  std::shared_ptr<X11Workspace> workspace;
  TestDisplay helper;
};

std::string self_executable() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

TEST_F(X11WorkspaceTest, FollowsTheActiveWindowBetweenTwoXmessageWindows) {
  Xmessage alpha{"Alpha"};
  Xmessage beta{"Beta"};
  ASSERT_NE(alpha.id(), 0U);
  ASSERT_NE(beta.id(), 0U);

  for (const Xmessage* window : {&alpha, &beta, &alpha}) {
    activate(window->id());
    const auto app = workspace->frontmost_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->window, window->id());
    // No desktop entry names xmessage here: its class names it. It sets no
    // _NET_WM_PID, so there is no executable to identify it by.
    EXPECT_EQ(app->name, "Xmessage");
    EXPECT_EQ(app->identifier, std::nullopt);
    EXPECT_EQ(workspace->focused_window_title(*app), window->title());
  }
  EXPECT_TRUE(workspace->is_trusted());
}

struct WindowCase {
  const char* label;
  WindowSpec spec;
  std::optional<std::string> name;
  std::optional<std::string> identifier;  // "<self>" for this test's executable
  std::string title;
};

class X11WorkspaceWindows : public X11WorkspaceTest,
                            public ::testing::WithParamInterface<WindowCase> {};

TEST_P(X11WorkspaceWindows, NamesTheApplicationAndReadsTheTitle) {
  const WindowCase& c = GetParam();
  TestWindow window{helper, c.spec};
  activate(window.id());

  const auto app = workspace->frontmost_app();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->window, window.id());
  EXPECT_EQ(app->name, c.name);
  EXPECT_EQ(app->identifier,
            c.identifier == "<self>" ? std::optional{self_executable()} : c.identifier);
  if (c.spec.with_pid) {
    EXPECT_EQ(app->pid, ::getpid());
  }
  EXPECT_EQ(workspace->focused_window_title(*app), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X11WorkspaceWindows,
    ::testing::Values(WindowCase{"entry_by_startup_wm_class",
                                 {"QvProbeWm", "probe", "Board", std::nullopt, true},
                                 "Probe Studio",
                                 "qv-probe-studio.desktop",
                                 "Board"},
                      WindowCase{"entry_by_lower_case_class",
                                 {"Qv-Editor", "editor", "notes.txt", std::nullopt, true},
                                 "Quorvelin Test Editor",
                                 "qv-editor.desktop",
                                 "notes.txt"},
                      WindowCase{"entry_by_instance_name",
                                 {"QvUnknownClass", "qv-editor", "x", std::nullopt, true},
                                 "Quorvelin Test Editor",
                                 "qv-editor.desktop",
                                 "x"},
                      WindowCase{"no_entry_class_and_executable",
                                 {"QvNoEntry", "noentry", "Draft", std::nullopt, true},
                                 "QvNoEntry",
                                 "<self>",
                                 "Draft"},
                      WindowCase{"no_class_executable_only",
                                 {std::nullopt, std::nullopt, "Draft", std::nullopt, true},
                                 std::nullopt,
                                 "<self>",
                                 "Draft"},
                      WindowCase{"neither_class_nor_pid",
                                 {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
                                 std::nullopt,
                                 std::nullopt,
                                 ""},
                      WindowCase{"net_wm_name_wins_over_wm_name",
                                 {"QvNoEntry", "t", "R\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 draft",
                                  "old", true},
                                 "QvNoEntry",
                                 "<self>",
                                 "R\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 draft"},
                      WindowCase{"latin1_wm_name",
                                 {"QvNoEntry", "t", std::nullopt, "Caf\xe9", true},
                                 "QvNoEntry",
                                 "<self>",
                                 "Caf\xc3\xa9"},
                      WindowCase{"invalid_utf8_title_is_mended",
                                 {"QvNoEntry", "t",
                                  "a\xff"
                                  "b",
                                  std::nullopt, true},
                                 "QvNoEntry",
                                 "<self>",
                                 "a\xef\xbf\xbd"
                                 "b"}),
    [](const auto& test_info) { return std::string{test_info.param.label}; });

TEST_F(X11WorkspaceTest, AWindowThatVanishedYieldsNoNameAndDoesNotEndTheProcess) {
  // A window that is gone while _NET_ACTIVE_WINDOW still names it: every
  // query about it fails with BadWindow.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window gone =
      XCreateWindow(helper.display, DefaultRootWindow(helper.display), 0, 0, 10, 10, 0,
                    CopyFromParent, InputOutput, nullptr, CWOverrideRedirect, &attributes);
  XDestroyWindow(helper.display, gone);
  const long value = static_cast<long>(gone);
  XChangeProperty(helper.display, DefaultRootWindow(helper.display),
                  helper.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(helper.display, False);

  const auto app = workspace->frontmost_app();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->window, gone);
  EXPECT_EQ(app->name, std::nullopt);
  EXPECT_EQ(app->identifier, std::nullopt);
  EXPECT_EQ(workspace->focused_window_title(*app), "");
  // The connection is still usable afterwards.
  TestWindow window{helper, {"QvNoEntry", "t", "After", std::nullopt, true}};
  activate(window.id());
  const auto after = workspace->frontmost_app();
  ASSERT_TRUE(after);
  EXPECT_EQ(workspace->focused_window_title(*after), "After");
}

// The workspace keeps what it read of a window until the window tells it of
// a change: every change between two samples shows in the second.
struct ChangeCase {
  const char* label;
  WindowSpec spec;
  // Changes the window the way its application would.
  void (*change)(TestDisplay&, Window);
  std::optional<std::string> name;
  std::optional<std::string> identifier;  // "<self>" / "<parent>": that process's executable
  std::string title;
  bool parent_pid = false;  // the window now names the test's parent process
};

void set_text(TestDisplay& t, Window w, Atom property, Atom type, const std::string& value) {
  XChangeProperty(t.display, w, property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()),
                  static_cast<int>(value.size()));
}

void set_class(TestDisplay& t, Window w, const char* res_class, const char* res_name) {
  std::string class_copy = res_class;
  std::string name_copy = res_name;
  XClassHint hint{name_copy.data(), class_copy.data()};
  XSetClassHint(t.display, w, &hint);
}

std::string executable_of(pid_t pid) {
  return std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid)).filename().string();
}

// A failure names the case rather than dumping its bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class X11WorkspaceChanges : public X11WorkspaceTest,
                            public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(X11WorkspaceChanges, AChangeBetweenTwoSamplesShowsInTheSecond) {
  const ChangeCase& c = GetParam();
  TestWindow window{helper, c.spec};
  activate(window.id());
  const auto before = workspace->frontmost_app();
  ASSERT_TRUE(before);
  workspace->focused_window_title(*before);

  c.change(helper, window.id());
  XSync(helper.display, False);

  const auto app = workspace->frontmost_app();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->window, window.id());
  EXPECT_EQ(app->name, c.name);
  std::optional<std::string> identifier = c.identifier;
  if (identifier == "<self>") identifier = executable_of(::getpid());
  if (identifier == "<parent>") identifier = executable_of(::getppid());
  EXPECT_EQ(app->identifier, identifier);
  EXPECT_EQ(app->pid, c.parent_pid ? ::getppid() : ::getpid());
  EXPECT_EQ(workspace->focused_window_title(*app), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X11WorkspaceChanges,
    ::testing::Values(
        ChangeCase{"net_wm_name",
                   {"QvNoEntry", "t", "first", std::nullopt, true},
                   [](TestDisplay& d, Window w) {
                     set_text(d, w, d.atom("_NET_WM_NAME"), d.atom("UTF8_STRING"), "second");
                   },
                   "QvNoEntry",
                   "<self>",
                   "second"},
        ChangeCase{
            "wm_name",
            {"QvNoEntry", "t", std::nullopt, "first", true},
            [](TestDisplay& d, Window w) { set_text(d, w, XA_WM_NAME, XA_STRING, "second"); },
            "QvNoEntry",
            "<self>",
            "second"},
        ChangeCase{"net_wm_name_appears",
                   {"QvNoEntry", "t", std::nullopt, "old", true},
                   [](TestDisplay& d, Window w) {
                     set_text(d, w, d.atom("_NET_WM_NAME"), d.atom("UTF8_STRING"), "new");
                   },
                   "QvNoEntry",
                   "<self>",
                   "new"},
        ChangeCase{
            "net_wm_name_removed",
            {"QvNoEntry", "t", "new", "old", true},
            [](TestDisplay& d, Window w) { XDeleteProperty(d.display, w, d.atom("_NET_WM_NAME")); },
            "QvNoEntry",
            "<self>",
            "old"},
        ChangeCase{"class_gains_an_entry",
                   {"QvNoEntry", "t", "Board", std::nullopt, true},
                   [](TestDisplay& d, Window w) { set_class(d, w, "QvProbeWm", "probe"); },
                   "Probe Studio",
                   "qv-probe-studio.desktop",
                   "Board"},
        ChangeCase{"class_removed",
                   {"QvProbeWm", "probe", "Board", std::nullopt, true},
                   [](TestDisplay& d, Window w) { XDeleteProperty(d.display, w, XA_WM_CLASS); },
                   std::nullopt,
                   "<self>",
                   "Board"},
        ChangeCase{"pid",
                   {"QvNoEntry", "t", "Board", std::nullopt, true},
                   [](TestDisplay& d, Window w) {
                     const long pid = ::getppid();
                     XChangeProperty(d.display, w, d.atom("_NET_WM_PID"), XA_CARDINAL, 32,
                                     PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),
                                     1);
                   },
                   "QvNoEntry",
                   "<parent>",
                   "Board",
                   true}),
    [](const auto& test_info) { return std::string{test_info.param.label}; });

TEST_F(X11WorkspaceTest, IdleTimeGrowsWithoutInputAndInputResetsIt) {
  ASSERT_EQ(std::system("xdotool mousemove 100 100"), 0);
  const auto first = workspace->seconds_since_input();
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(1500ms);
  const auto later = workspace->seconds_since_input();
  ASSERT_TRUE(later);
  EXPECT_GE(*later, *first + 1.0);
  ASSERT_EQ(std::system("xdotool mousemove 200 200"), 0);
  const auto reset = workspace->seconds_since_input();
  ASSERT_TRUE(reset);
  EXPECT_LT(*reset, *later);
}

// --- Notifications ---------------------------------------------------------

class Notifications : public X11WorkspaceTest {
 protected:
  void SetUp() override {
    X11WorkspaceTest::SetUp();
    workspace->observe([this](WorkspaceEvent e) { seen.push_back(e); });
  }

  // Waits for exactly these events to have arrived since the last call.
  ::testing::AssertionResult expect_events(const std::vector<WorkspaceEvent>& expected) {
    pump_until([&] { return seen.size() >= expected.size(); });
    // Anything that was still on its way.
    pump_until([] { return false; }, 200ms);
    std::vector<WorkspaceEvent> got = std::move(seen);
    seen.clear();
    if (got == expected) return ::testing::AssertionSuccess();
    std::string text;
    for (auto e : got) text += fmt::format("{} ", static_cast<int>(e));
    return ::testing::AssertionFailure() << "got events: " << text;
  }

  static void emit(GBusType type, const char* path, const char* interface, const char* member,
                   bool value) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error != nullptr ? error->message : "");
    ASSERT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, path, interface, member,
                                              g_variant_new("(b)", value ? TRUE : FALSE), &error));
    ASSERT_TRUE(g_dbus_connection_flush_sync(bus, nullptr, &error));
    g_object_unref(bus);
  }

  std::vector<WorkspaceEvent> seen;
};

TEST_F(Notifications, ASwitchOfTheActiveWindowIsAnActivation) {
  TestWindow a{helper, {"QvNoEntry", "a", "A", std::nullopt, true}};
  TestWindow b{helper, {"QvNoEntry", "b", "B", std::nullopt, true}};
  activate(a.id());
  pump_until([&] { return !seen.empty(); });
  seen.clear();
  activate(b.id());
  EXPECT_TRUE(expect_events({WorkspaceEvent::Activated}));
}

TEST_F(Notifications, TheScreenSaverLocksAndUnlocks) {
  helper.screen_saver(true);
  EXPECT_TRUE(expect_events({WorkspaceEvent::ScreenLocked}));
  helper.screen_saver(false);
  EXPECT_TRUE(expect_events({WorkspaceEvent::ScreenUnlocked}));
}

TEST_F(Notifications, ALockerOnTheSessionBusLocksAndUnlocksTogetherWithTheScreenSaver) {
  constexpr auto path = "/org/freedesktop/ScreenSaver";
  constexpr auto interface = "org.freedesktop.ScreenSaver";
  emit(G_BUS_TYPE_SESSION, path, interface, "ActiveChanged", true);
  EXPECT_TRUE(expect_events({WorkspaceEvent::ScreenLocked}));

  // The screen stays locked while either of the two says so.
  helper.screen_saver(true);
  EXPECT_TRUE(expect_events({}));
  emit(G_BUS_TYPE_SESSION, path, interface, "ActiveChanged", false);
  EXPECT_TRUE(expect_events({}));
  helper.screen_saver(false);
  EXPECT_TRUE(expect_events({WorkspaceEvent::ScreenUnlocked}));
}

TEST_F(Notifications, LogindSleepAndWake) {
  constexpr auto path = "/org/freedesktop/login1";
  constexpr auto interface = "org.freedesktop.login1.Manager";
  emit(G_BUS_TYPE_SYSTEM, path, interface, "PrepareForSleep", true);
  EXPECT_TRUE(expect_events({WorkspaceEvent::WillSleep}));
  emit(G_BUS_TYPE_SYSTEM, path, interface, "PrepareForSleep", false);
  EXPECT_TRUE(expect_events({WorkspaceEvent::DidWake}));
}

TEST_F(Notifications, SignalsOfAnotherShapeAreIgnored) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  ASSERT_NE(bus, nullptr);
  ASSERT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                                            g_variant_new("(s)", "yes"), &error));
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  EXPECT_TRUE(expect_events({}));
}

// Without a session or system bus the window and screen-saver notifications
// still arrive (run with unreachable bus addresses).
TEST_F(Notifications, WithoutBusesWindowAndScreenSaverNotificationsStillArrive) {
  TestWindow a{helper, {"QvNoEntry", "a", "A", std::nullopt, true}};
  activate(a.id());
  pump_until([&] { return !seen.empty(); });
  seen.clear();
  helper.screen_saver(true);
  EXPECT_TRUE(expect_events({WorkspaceEvent::ScreenLocked}));
  helper.screen_saver(false);
  EXPECT_TRUE(expect_events({WorkspaceEvent::ScreenUnlocked}));
}

// --- The engine on the X11 workspace -----------------------------------------

TEST_F(X11WorkspaceTest, TheEngineRecordsWindowSwitchesAndALockClosesTheOpenSpan) {
  std::vector<Span> spans;
  auto engine = std::make_shared<CaptureEngine>(
      workspace, std::make_shared<SystemClock>(), [&](Span s) { spans.push_back(std::move(s)); },
      [] { return true; });
  CaptureEngine::install(engine);

  Xmessage alpha{"Alpha"};
  Xmessage beta{"Beta"};
  activate(alpha.id());
  pump_until([] { return false; }, 300ms);
  engine->resample();  // as the ticker would
  std::this_thread::sleep_for(20ms);
  activate(beta.id());
  ASSERT_TRUE(pump_until([&] { return !spans.empty(); }));
  EXPECT_EQ(spans[0].app, "Xmessage");
  EXPECT_EQ(spans[0].title, alpha.title());
  EXPECT_FALSE(spans[0].idle);

  std::this_thread::sleep_for(20ms);
  helper.screen_saver(true);
  ASSERT_TRUE(pump_until([&] { return spans.size() >= 2; }));
  EXPECT_TRUE(engine->suspended());
  EXPECT_EQ(spans[1].title, beta.title());
  EXPECT_EQ(spans[1].start, spans[0].end);
  EXPECT_TRUE(timer::is_later(spans[1].end, spans[1].start));

  helper.screen_saver(false);
  ASSERT_TRUE(pump_until([&] { return !engine->suspended(); }));
}

// Applications installed, renamed or removed while the workspace runs: the
// next sample after the application monitor has reported names them anew.
TEST_F(X11WorkspaceTest, ApplicationsInstalledOrRemovedWhileRunningAreFollowed) {
  TestWindow window{helper, {"QvLateArrival", "late", "Board", std::nullopt, true}};
  activate(window.id());
  const auto name = [&] {
    const auto app = workspace->frontmost_app();
    return app ? app->name : std::nullopt;
  };
  ASSERT_EQ(name(), "QvLateArrival");

  const auto entry = data_home / "applications" / "qv-late-arrival.desktop";
  // Written in one step, as a package manager does.
  const auto install = [&](const std::string& title) {
    const auto partial = data_home / "qv-late-arrival.partial";
    {
      std::ofstream out{partial};
      out << "[Desktop Entry]\nType=Application\nExec=true\nStartupWMClass=QvLateArrival\nName="
          << title << "\n";
    }
    std::filesystem::rename(partial, entry);
  };
  install("Late Arrival");
  EXPECT_TRUE(pump_until([&] { return name() == "Late Arrival"; })) << name().value_or("(none)");
  install("Late Arrival 2");
  EXPECT_TRUE(pump_until([&] { return name() == "Late Arrival 2"; })) << name().value_or("(none)");
  std::filesystem::remove(entry);
  EXPECT_TRUE(pump_until([&] { return name() == "QvLateArrival"; })) << name().value_or("(none)");
}

}  // namespace
}  // namespace quorvelin

int main(int argc, char** argv) {
  // Desktop entries come from a directory of the test's own, set before GIO
  // first reads them.
  char pattern[] = "/tmp/quorvelin-x11-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  quorvelin::data_home = dir;
  std::filesystem::create_directories(quorvelin::data_home / "applications");
  std::filesystem::create_directories(quorvelin::data_home / "empty");
  setenv("XDG_DATA_HOME", dir, 1);
  setenv("XDG_DATA_DIRS", (quorvelin::data_home / "empty").c_str(), 1);
  setenv("LANGUAGE", "", 1);
  setenv("LC_ALL", "C", 1);
  quorvelin::write_entry("qv-probe-studio.desktop",
                         "Name=Probe Studio\nName[de]=Sondenstudio\nStartupWMClass=QvProbeWm\n");
  quorvelin::write_entry("qv-editor.desktop", "Name=Quorvelin Test Editor\n");

  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(quorvelin::data_home);
  return status;
}
