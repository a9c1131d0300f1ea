/*
 * Turns a tick count into the steps due and runs them, and builds those steps for the shell from
 * the application state and the given hooks. `tick` maps each due step to its function and skips
 * empty ones. `ticker_loop` owns the counter and the steps for the life of its thread.
 */
#include "ticker.hpp"

#include <limits>
#include <thread>
#include <utility>

#include "app_state.hpp"
#include "permissions_poll.hpp"
#include "quorvelin/timer.hpp"

namespace quorvelin {
namespace ticker {

// For example, tick 30 gives Upload, Rollup, Flush, Resample, Permissions, SyncTray, IdleAndNudge.
// Tick 10 gives Resample, Permissions, ApplyTray, and tick 7 gives ApplyTray alone.
std::vector<Step> steps_for_tick(std::uint64_t counter) {
  std::vector<Step> steps;
  const bool thirtieth = counter % 30 == 0;
  if (thirtieth) {
    steps.insert(steps.end(), {Step::Upload, Step::Rollup, Step::Flush});
  }
  if (counter % 5 == 0) {
    steps.insert(steps.end(), {Step::Resample, Step::Permissions});
  }
  if (thirtieth) {
    steps.insert(steps.end(), {Step::SyncTray, Step::IdleAndNudge});
  } else {
    steps.push_back(Step::ApplyTray);
  }
  return steps;
}

// Saturating keeps the counter from wrapping to 0, which the schedule would treat as a thirtieth
// tick.
std::uint64_t next_counter(std::uint64_t counter) noexcept {
  return counter == std::numeric_limits<std::uint64_t>::max() ? counter : counter + 1;
}

void tick(std::uint64_t& counter, const Steps& steps) {
  // Counted before the steps are picked, so a counter starting at 0 runs tick 1 first.
  counter = next_counter(counter);
  for (const Step step : steps_for_tick(counter)) {
    const std::function<void()>* run = nullptr;
    switch (step) {
      case Step::Upload:
        run = &steps.upload;
        break;
      case Step::Rollup:
        run = &steps.rollup;
        break;
      case Step::Flush:
        run = &steps.flush;
        break;
      case Step::Resample:
        run = &steps.resample;
        break;
      case Step::Permissions:
        run = &steps.permissions;
        break;
      case Step::SyncTray:
        run = &steps.sync_tray;
        break;
      case Step::IdleAndNudge:
        run = &steps.idle_and_nudge;
        break;
      case Step::ApplyTray:
        run = &steps.apply_tray;
        break;
    }
    if (run != nullptr && *run) (*run)();
  }
}

}  // namespace ticker

// The steps keep a raw pointer to `app`, which must outlive them. Rollup, flush and resample look
// up `AppState` on every run and do nothing until it is registered. An empty hook gives an empty
// step.
ticker::Steps ticker_steps(framework::AppHandle& app, const TickerHooks& hooks) {
  framework::AppHandle* handle = &app;
  auto with_app = [handle](const std::function<void(framework::AppHandle&)>& step) {
    return step ? std::function<void()>([handle, step] { step(*handle); })
                : std::function<void()>();
  };
  ticker::Steps steps;
  steps.upload = with_app(hooks.tick_upload);
  steps.rollup = [handle] {
    if (auto state = handle->try_state<AppState>()) {
      (void)state->span_store->rollup(timer::unix_ms_to_iso(unix_ms()));
    }
  };
  steps.flush = [handle] {
    if (auto state = handle->try_state<AppState>()) state->capture->flush();
  };
  steps.resample = [handle] {
    if (auto state = handle->try_state<AppState>()) state->capture->resample();
  };
  steps.permissions = [handle] { tick_permissions(*handle); };
  steps.sync_tray = with_app(hooks.sync_tray);
  steps.idle_and_nudge = with_app(hooks.tick_idle_and_nudge);
  steps.apply_tray = with_app(hooks.apply_tray);
  return steps;
}

void ticker_loop(ticker::Steps steps) {
  std::uint64_t counter = 0;
  for (;;) {
    std::this_thread::sleep_for(ticker::interval);
    ticker::tick(counter, steps);
  }
}

}  // namespace quorvelin
