#pragma once
// The update checker's side in the shell: the tray item "update" at the top
// of the menu, the update thread with its hourly wake, the install task of a
// click and the restart into the installed release.
//
// The phase, the pending record and the last success live in UpdateState
// (core); this record owns it, brings the item in line with the phase on the
// main thread and carries out the clicks.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "framework/app.hpp"
#include "quorvelin/http.hpp"
#include "quorvelin/timer.hpp"
#include "quorvelin/update.hpp"

namespace quorvelin {

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  static constexpr std::string_view item_id = "update";
  // Package downloads take longer than the usual request deadline.
  static constexpr std::chrono::milliseconds http_timeout{600'000};

  struct Options {
    UpdaterConfig config;
    // The updater's own transport; none: a BlockingHttp with `http_timeout`.
    std::shared_ptr<Http> http;
    // The configured server URL at the time of a check; none: updates::server_url.
    std::function<std::optional<std::string>(framework::AppHandle&)> server_url;
    // The file an install replaces; none: the running executable.
    std::optional<std::filesystem::path> executable;
  };

  // Makes the item (label "Update available", enabled) and its separator;
  // inserts neither. Fails with the framework's error when either cannot be
  // made.
  static framework::Result<std::shared_ptr<Updates>> create(framework::AppHandle& app,
                                                            std::shared_ptr<framework::Menu> menu,
                                                            Options options);
  static framework::Result<std::shared_ptr<Updates>> create(framework::AppHandle& app,
                                                            std::shared_ptr<framework::Menu> menu);
  ~Updates();
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  [[nodiscard]] UpdateState& state() noexcept { return state_; }
  [[nodiscard]] const std::shared_ptr<framework::MenuItem>& item() const noexcept { return item_; }
  [[nodiscard]] const std::shared_ptr<framework::Separator>& separator() const noexcept {
    return separator_;
  }

  // Stores the phase and brings the item in line with it on the main thread.
  void set_phase(UpdatePhase phase);
  // One check against the server URL configured now.
  void check(Clock& clock);
  // A click on the item (main thread).
  void clicked();
  // Brings the item in line with the phase (main thread).
  void refresh();

  // Starts the update thread: a check at once, then a wake every hour that
  // checks once the last success is 24 hours old. The thread lives as long
  // as the process; it stops waking when this record is destroyed.
  std::expected<void, std::string> start(
      std::shared_ptr<Clock> clock, std::chrono::milliseconds interval = update::wake_interval);

 private:
  Updates(framework::AppHandle& app, std::shared_ptr<framework::Menu> menu, Options options);
  void queue_refresh();

  framework::AppHandle* app_;
  std::shared_ptr<framework::Menu> menu_;
  Options options_;
  std::shared_ptr<framework::MenuItem> item_;
  std::shared_ptr<framework::Separator> separator_;
  std::mutex item_shown_mutex_;
  bool item_shown_ = false;
  std::stop_source stop_;
  UpdateState state_;
};

namespace updates {

// A copy of the configured server URL, read under the pairing lock and
// released at once; none when AppState is not registered or the lock is
// poisoned.
std::optional<std::string> server_url(framework::AppHandle& app);

// Starts the registered checker's thread; nothing when it is not registered.
// The error is "failed to spawn thread: {e}".
std::expected<void, std::string> start(framework::AppHandle& app, std::shared_ptr<Clock> clock);

// The tray item "update" was clicked (main thread).
void clicked(framework::AppHandle& app);

}  // namespace updates
}  // namespace quorvelin
