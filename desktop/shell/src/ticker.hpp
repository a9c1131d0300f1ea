#pragma once
// The ticker: one thread that wakes once a second and drives the periodic
// work. Every 5th tick samples the frontmost window and polls the
// permission; every 30th also uploads, rolls old spans up, writes the open
// span and refreshes the tray from the server, then checks for prompts. The
// other ticks only refresh the tray from memory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/app.hpp"

namespace quorvelin {

namespace ticker {

enum class Step {
  Upload,        // send pending spans
  Rollup,        // fold old uploaded spans into daily totals
  Flush,         // write the open span, keep it open
  Resample,      // sample the frontmost window
  Permissions,   // poll the permission
  SyncTray,      // read the running timer from the server, refresh the tray
  IdleAndNudge,  // the welcome-back and no-timer prompts
  ApplyTray,     // refresh the tray from memory
};

// The steps of tick `counter` (1 for the first tick), in the order they run.
std::vector<Step> steps_for_tick(std::uint64_t counter);

// The counter after one more tick: it stays at its maximum once there.
std::uint64_t next_counter(std::uint64_t counter) noexcept;

// What each step does. An empty step does nothing.
struct Steps {
  std::function<void()> upload;
  std::function<void()> rollup;
  std::function<void()> flush;
  std::function<void()> resample;
  std::function<void()> permissions;
  std::function<void()> sync_tray;
  std::function<void()> idle_and_nudge;
  std::function<void()> apply_tray;
};

// Counts one tick and runs its steps.
void tick(std::uint64_t& counter, const Steps& steps);

inline constexpr std::chrono::seconds interval{1};

}  // namespace ticker

// The steps as the shell runs them for `app`; the tray and prompt steps are
// given by their owners.
struct TickerHooks {
  std::function<void(framework::AppHandle&)> sync_tray;
  std::function<void(framework::AppHandle&)> apply_tray;
  std::function<void(framework::AppHandle&)> tick_idle_and_nudge;
  std::function<void(framework::AppHandle&)> tick_upload;
};
ticker::Steps ticker_steps(framework::AppHandle& app, const TickerHooks& hooks);

// Sleeps a second, ticks, and again, for the life of the process. The sleep
// does not subtract the time the work took: ticks count sleeps, not wall
// time.
[[noreturn]] void ticker_loop(ticker::Steps steps);

}  // namespace quorvelin
