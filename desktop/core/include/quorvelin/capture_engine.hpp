#pragma once
// The capture engine: samples the frontmost application and its window title,
// feeds the coalescer, and hands every finished or growing span to the
// capture path. The platform is reached through `Workspace`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorvelin/capture.hpp"
#include "quorvelin/span.hpp"
#include "quorvelin/timer.hpp"

namespace quorvelin {

// The application in front, as the platform names it.
struct FrontmostApp {
  std::optional<std::string> name;        // its display name; may be empty
  std::optional<std::string> identifier;  // its stable identifier
  std::int32_t pid = 0;                   // 0 when unknown
  std::uint64_t window = 0;               // the platform's handle on its focused window

  bool operator==(const FrontmostApp&) const = default;
};

// What the workspace reports without being asked.
enum class WorkspaceEvent { Activated, WillSleep, DidWake, ScreenLocked, ScreenUnlocked };

// The desktop as the capture engine sees it. Queries may be made from any
// thread, one at a time or concurrently; notifications arrive on the thread
// whose main loop was current when `observe` was called.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Nothing when no application is in front.
  virtual std::optional<FrontmostApp> frontmost_app() = 0;
  // The title of the app's focused window; empty when it cannot be read.
  virtual std::string focused_window_title(const FrontmostApp& app) = 0;
  // Seconds since the last input event of any kind; nothing when unknown.
  virtual std::optional<double> seconds_since_input() = 0;
  // Whether the system lets this process read other applications' windows.
  virtual bool is_trusted() = 0;
  // Delivers every later notification to `observer`, for the life of the
  // workspace.
  virtual void observe(std::function<void(WorkspaceEvent)> observer) = 0;
};

class CaptureEngine {
 public:
  // Where finished and growing spans go; it drops its own failures.
  using SpanSink = std::function<void(Span)>;
  // Whether the accessibility permission is granted, as last polled.
  using PermissionCheck = std::function<bool()>;

  // Seconds without input from which a sample is idle.
  static constexpr double idle_after_seconds = 120.0;

  CaptureEngine(std::shared_ptr<Workspace> workspace, std::shared_ptr<Clock> clock,
                SpanSink store_captured_span, PermissionCheck permissions_ready);

  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // Routes the workspace's notifications to `engine` for as long as it lives.
  static void install(const std::shared_ptr<CaptureEngine>& engine);

  // Takes one sample, unless suspended, paused or without the permission.
  void resample();
  // Closes the open span now, whatever the flags say.
  void close_open();
  // Writes the open span with its end now and keeps it open.
  void flush();

  // The action for one notification: sleep and lock suspend sampling and
  // close the open span; wake and unlock resume and sample at once.
  void notify(WorkspaceEvent event);

  // The user's pause switch. Returns the previous value.
  bool set_capture_paused(bool paused) noexcept;
  // Sleep or screen lock. Returns the previous value.
  bool set_suspended(bool suspended) noexcept;
  [[nodiscard]] bool capture_paused() const noexcept { return capture_paused_.load(); }
  [[nodiscard]] bool suspended() const noexcept { return suspended_.load(); }

 private:
  std::string now_text();
  void store(std::optional<Span> span);

  std::shared_ptr<Workspace> workspace_;
  std::shared_ptr<Clock> clock_;
  SpanSink store_captured_span_;
  PermissionCheck permissions_ready_;

  // Held only around a coalescer call: never across a workspace query or the
  // sink, so the sink may call back into the engine.
  std::mutex coalescer_mutex_;
  Coalescer coalescer_;

  std::atomic<bool> suspended_{false};
  std::atomic<bool> capture_paused_{false};
};

}  // namespace quorvelin
