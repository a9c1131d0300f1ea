#include "quorvelin/capture_engine.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quorvelin {
namespace {

// The coalescer's calls cannot fail short of running out of memory; if one
// does, its state can no longer be trusted and the process stops.
template <typename Call>
std::optional<Span> under_lock(std::mutex& mutex, Coalescer& coalescer, Call&& call) noexcept {
  try {
    const std::lock_guard lock{mutex};
    return std::forward<Call>(call)(coalescer);
  } catch (...) {
    std::fputs("capture coalescer\n", stderr);
    std::abort();
  }
}

// Ends the open stretch at `at`. A stretch that opened at that very instant,
// or after it (the clock stepped back), holds no time and ends too: kept
// open, it would run on across the lock, pause or absence that follows.
std::optional<Span> close_stretch(Coalescer& coalescer, const std::string& at) {
  std::optional<Span> closed = coalescer.boundary(at);
  if (!closed) coalescer = Coalescer{};
  return closed;
}

}  // namespace

CaptureEngine::CaptureEngine(std::shared_ptr<Workspace> workspace, std::shared_ptr<Clock> clock,
                             SpanSink store_captured_span, PermissionCheck permissions_ready)
    : workspace_(std::move(workspace)),
      clock_(std::move(clock)),
      store_captured_span_(std::move(store_captured_span)),
      permissions_ready_(std::move(permissions_ready)) {}

void CaptureEngine::install(const std::shared_ptr<CaptureEngine>& engine) {
  // The workspace keeps its observer as long as it lives, so the observer
  // holds the engine weakly: a notification after the engine is gone does
  // nothing, and the two never keep each other alive.
  std::weak_ptr<CaptureEngine> weak = engine;
  engine->workspace_->observe([weak](WorkspaceEvent event) {
    if (const auto strong = weak.lock()) strong->notify(event);
  });
}

std::string CaptureEngine::now_text() { return timer::unix_ms_to_iso(clock_->unix_ms()); }

void CaptureEngine::store(std::optional<Span> span) {
  if (span && store_captured_span_) store_captured_span_(std::move(*span));
}

void CaptureEngine::resample() {
  if (suspended_.load() || capture_paused_.load()) return;
  if (!permissions_ready_ || !permissions_ready_()) return;

  // One instant per sample: the new stretch's start, or the closing time
  // when nothing can be named.
  std::string now = now_text();

  std::optional<Sample> sample;
  if (auto app = workspace_->frontmost_app()) {
    // A display name is kept even when empty; the identifier stands in only
    // when there is no name at all.
    std::optional<std::string> name = app->name ? std::move(app->name) : std::move(app->identifier);
    if (name) {
      std::string title = workspace_->focused_window_title(*app);
      const auto idle_seconds = workspace_->seconds_since_input();
      const bool idle = idle_seconds && *idle_seconds >= idle_after_seconds;
      sample = Sample{std::move(*name), std::move(title), now, idle};
    }
  }

  store(under_lock(coalescer_mutex_, coalescer_, [&](Coalescer& c) {
    return sample ? c.sample(std::move(*sample)) : close_stretch(c, now);
  }));
}

void CaptureEngine::close_open() {
  const std::string now = now_text();
  store(under_lock(coalescer_mutex_, coalescer_,
                   [&](Coalescer& c) { return close_stretch(c, now); }));
}

void CaptureEngine::flush() {
  const std::string now = now_text();
  store(under_lock(coalescer_mutex_, coalescer_, [&](Coalescer& c) { return c.flush(now); }));
}

void CaptureEngine::notify(WorkspaceEvent event) {
  switch (event) {
    case WorkspaceEvent::Activated:
      resample();
      return;
    case WorkspaceEvent::WillSleep:
    case WorkspaceEvent::ScreenLocked:
      set_suspended(true);
      close_open();
      return;
    case WorkspaceEvent::DidWake:
    case WorkspaceEvent::ScreenUnlocked:
      set_suspended(false);
      resample();
      return;
  }
}

bool CaptureEngine::set_capture_paused(bool paused) noexcept {
  return capture_paused_.exchange(paused);
}

bool CaptureEngine::set_suspended(bool suspended) noexcept {
  return suspended_.exchange(suspended);
}

}  // namespace quorvelin
