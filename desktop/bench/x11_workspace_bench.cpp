// One workspace sample on a real X server, as the capture engine takes it:
// the window in front with its application, the window's title and the idle
// time. The desktop entries are 300 generated ones in a private data folder,
// about what a desktop installation carries.
//
// Runs on $DISPLAY; without one it starts Xvfb itself, and without Xvfb it
// says so and measures nothing. No window manager is needed: the benchmark
// sets the root window's _NET_ACTIVE_WINDOW the way one would.

#include <benchmark/benchmark.h>

// Xlib after Google Benchmark: its macros (None, Bool, Status) clash with
// other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11_workspace.hpp"

extern char** environ;

namespace {

using quorvelin::X11Workspace;

constexpr int generated_entries = 300;

// A private Xvfb for runs without a display.
class PrivateXvfb {
 public:
  PrivateXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd",  fd,          "-screen",
                                  "0",    "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  [[nodiscard]] const std::optional<std::string>& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::optional<std::string> display_;
};

// The benchmark's own connection: makes windows and activates them.
struct Helper {
  Display* display = nullptr;
  Atom net_active_window = None;
  Atom net_wm_name = None;
  Atom net_wm_pid = None;
  Atom utf8_string = None;

  Window make_window(const std::string& res_class, const std::string& res_name,
                     const std::string& title) const {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    std::string class_copy = res_class;
    std::string name_copy = res_name;
    XClassHint hint{name_copy.data(), class_copy.data()};
    XSetClassHint(display, window, &hint);
    XChangeProperty(display, window, net_wm_name, utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    const long pid = ::getpid();
    XChangeProperty(display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
  }

  void activate(Window window) const {
    const long value = static_cast<long>(window);
    XChangeProperty(display, DefaultRootWindow(display), net_active_window, XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display, False);
  }

  void set_class(Window window, const std::string& res_class) const {
    std::string class_copy = res_class;
    std::string name_copy = "bench";
    XClassHint hint{name_copy.data(), class_copy.data()};
    XSetClassHint(display, window, &hint);
    XSync(display, False);
  }
};

Helper helper;
std::shared_ptr<X11Workspace> workspace;

// One sample as the capture engine takes it; false when the window in front
// has no name, which would mean the benchmark measures the wrong path.
bool sample() {
  const auto app = workspace->frontmost_app();
  if (!app || !app->name) return false;
  benchmark::DoNotOptimize(workspace->focused_window_title(*app));
  benchmark::DoNotOptimize(workspace->seconds_since_input());
  return true;
}

constexpr const char* unnamed = "the window in front has no name";

struct WindowKind {
  const char* res_class;
  const char* res_name;
};

// 0: named by an entry's StartupWMClass, 1: by an entry's id (the class in
// lower case), 2: no entry (the class names it, the executable identifies).
constexpr WindowKind kinds[] = {
    {"QvBenchStudio", "studio"}, {"Qv-Bench-Editor", "editor"}, {"QvNoEntry", "noentry"}};

void BM_Sample(benchmark::State& state) {
  const WindowKind& kind = kinds[state.range(0)];
  const Window window = helper.make_window(kind.res_class, kind.res_name, "notes.txt — Editor");
  helper.activate(window);
  // The first look-up of this class is not what is measured.
  if (!sample()) state.SkipWithError(unnamed);
  for (auto _ : state) {
    if (!sample()) {
      state.SkipWithError(unnamed);
      break;
    }
  }
  XDestroyWindow(helper.display, window);
  XSync(helper.display, False);
}
BENCHMARK(BM_Sample)
    ->ArgName("by_wm_class_id_none")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

// Switching among three applications between samples.
void BM_SampleWhileSwitching(benchmark::State& state) {
  std::vector<Window> windows;
  for (const WindowKind& kind : kinds) {
    windows.push_back(helper.make_window(kind.res_class, kind.res_name, "Board"));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    helper.activate(windows[next]);
    next = (next + 1) % windows.size();
    state.ResumeTiming();
    if (!sample()) {
      state.SkipWithError(unnamed);
      break;
    }
  }
  for (const Window window : windows) XDestroyWindow(helper.display, window);
  XSync(helper.display, False);
}
BENCHMARK(BM_SampleWhileSwitching)->Unit(benchmark::kMicrosecond);

// A class never seen before: the full search of the desktop entries, which
// every sample would pay without a cache.
void BM_SampleOfANewClass(benchmark::State& state) {
  const Window window = helper.make_window("QvFresh", "fresh", "Board");
  helper.activate(window);
  long serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    helper.set_class(window, "QvFresh" + std::to_string(++serial));
    state.ResumeTiming();
    if (!sample()) {
      state.SkipWithError(unnamed);
      break;
    }
  }
  XDestroyWindow(helper.display, window);
  XSync(helper.display, False);
}
BENCHMARK(BM_SampleOfANewClass)->Unit(benchmark::kMicrosecond);

void write_entry(const std::filesystem::path& dir, const std::string& id, const std::string& body) {
  std::ofstream out{dir / id};
  out << "[Desktop Entry]\nType=Application\nExec=true\n" << body;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::optional<PrivateXvfb> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    xvfb.emplace();
    if (!xvfb->display()) {
      std::fprintf(stderr, "x11_workspace_bench: no DISPLAY and no Xvfb to start; skipped\n");
      return 0;
    }
    setenv("DISPLAY", xvfb->display()->c_str(), 1);
  }

  // Desktop entries from a folder of the benchmark's own, set before GIO
  // first reads them.
  char pattern[] = "/tmp/quorvelin-x11-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  const std::filesystem::path data_home{dir};
  const auto applications = data_home / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(data_home / "empty");
  setenv("XDG_DATA_HOME", dir, 1);
  setenv("XDG_DATA_DIRS", (data_home / "empty").c_str(), 1);
  for (int i = 0; i < generated_entries; ++i) {
    write_entry(applications, "org.example.App" + std::to_string(i) + ".desktop",
                "Name=Application " + std::to_string(i) + "\nName[de]=Anwendung " +
                    std::to_string(i) + "\nComment=One of many\nIcon=app\nCategories=Utility;\n" +
                    (i % 3 == 0 ? "StartupWMClass=App" + std::to_string(i) + "\n" : ""));
  }
  write_entry(applications, "qv-bench-studio.desktop",
              "Name=Bench Studio\nStartupWMClass=QvBenchStudio\n");
  write_entry(applications, "qv-bench-editor.desktop", "Name=Bench Editor\n");

  int status = 0;
  auto opened = X11Workspace::open();
  helper.display = XOpenDisplay(nullptr);
  if (!opened || helper.display == nullptr) {
    std::fprintf(stderr, "x11_workspace_bench: cannot open the display %s\n",
                 std::getenv("DISPLAY"));
    status = 1;
  } else {
    workspace = std::move(*opened);
    helper.net_active_window = XInternAtom(helper.display, "_NET_ACTIVE_WINDOW", False);
    helper.net_wm_name = XInternAtom(helper.display, "_NET_WM_NAME", False);
    helper.net_wm_pid = XInternAtom(helper.display, "_NET_WM_PID", False);
    helper.utf8_string = XInternAtom(helper.display, "UTF8_STRING", False);
    benchmark::RunSpecifiedBenchmarks();
  }
  workspace.reset();
  if (helper.display != nullptr) XCloseDisplay(helper.display);
  benchmark::Shutdown();
  std::filesystem::remove_all(data_home);
  return status;
}
