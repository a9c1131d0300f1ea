#include "updates.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "app_state.hpp"

namespace quorvelin {

Updates::Updates(framework::AppHandle& app, std::shared_ptr<framework::Menu> menu, Options options)
    : app_(&app),
      menu_(std::move(menu)),
      options_(std::move(options)),
      state_([this] { queue_refresh(); }) {}

Updates::~Updates() { stop_.request_stop(); }

framework::Result<std::shared_ptr<Updates>> Updates::create(framework::AppHandle& app,
                                                            std::shared_ptr<framework::Menu> menu) {
  return create(app, std::move(menu), Options{});
}

framework::Result<std::shared_ptr<Updates>> Updates::create(framework::AppHandle& app,
                                                            std::shared_ptr<framework::Menu> menu,
                                                            Options options) {
  auto item = app.make_menu_item(std::string(item_id), "Update available", true);
  if (!item) return std::unexpected(item.error());
  auto separator = app.make_separator();
  if (!separator) return std::unexpected(separator.error());
  if (!options.http) options.http = std::make_shared<BlockingHttp>(http_timeout);
  if (!options.server_url) options.server_url = updates::server_url;
  std::shared_ptr<Updates> updates(new Updates(app, std::move(menu), std::move(options)));
  updates->item_ = std::move(*item);
  updates->separator_ = std::move(*separator);
  return updates;
}

void Updates::queue_refresh() {
  // Dropped without a word when the event loop no longer takes work.
  (void)app_->run_on_main_thread([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->refresh();
  });
}

void Updates::set_phase(UpdatePhase phase) { state_.set_phase(std::move(phase)); }

void Updates::check(Clock& clock) {
  update::check(state_, options_.server_url(*app_), *options_.http, options_.config, clock);
}

void Updates::refresh() {
  const auto shown_item = update::update_menu_item(state_.phase());
  std::lock_guard lock(item_shown_mutex_);
  // Failures of the menu operations are ignored: the flag follows the rule.
  if (shown_item) {
    (void)item_->set_text(shown_item->label);
    (void)item_->set_enabled(shown_item->enabled);
    if (!item_shown_) {
      if (menu_->insert(item_, 0)) (void)menu_->insert(separator_, 1);
      item_shown_ = true;
    }
  } else if (item_shown_) {
    (void)menu_->remove(item_);
    (void)menu_->remove(separator_);
    item_shown_ = false;
  }
}

void Updates::clicked() {
  auto click = state_.click();
  switch (click.kind) {
    case UpdateState::Click::Kind::Nothing:
      return;
    case UpdateState::Click::Kind::Restart:
      app_->restart();
      return;
    case UpdateState::Click::Kind::Install:
      break;
  }
  app_->spawn_blocking([self = shared_from_this(), release = std::move(*click.release),
                        version = std::move(click.version)] {
    std::filesystem::path executable;
    if (self->options_.executable) {
      executable = *self->options_.executable;
    } else if (auto running = update::current_executable()) {
      executable = std::move(*running);
    } else {
      std::fputs(
          fmt::format("quorvelin: installing {} failed: {}\n", version, running.error().message())
              .c_str(),
          stderr);
      self->set_phase(UpdatePhase::available(version));
      return;
    }
    update::install(self->state_, *self->options_.http, self->options_.config, release, version,
                    executable);
  });
}

std::expected<void, std::string> Updates::start(std::shared_ptr<Clock> clock,
                                                std::chrono::milliseconds interval) {
  try {
    std::thread([weak = weak_from_this(), stop = stop_.get_token(), clock = std::move(clock),
                 interval] {
      std::mutex mutex;
      std::condition_variable_any sleeper;
      while (!stop.stop_requested()) {
        if (auto self = weak.lock()) {
          update::wake(self->state_, *clock, [&] { self->check(*clock); });
        }
        std::unique_lock lock(mutex);
        sleeper.wait_for(lock, stop, interval, [] { return false; });
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("failed to spawn thread: {}", e.what()));
  }
  return {};
}

namespace updates {

std::optional<std::string> server_url(framework::AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return std::nullopt;
  auto url = state->pairing.with([](Pairing& pairing) { return pairing.settings().serverUrl; });
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::expected<void, std::string> start(framework::AppHandle& app, std::shared_ptr<Clock> clock) {
  if (auto updates = app.try_state<Updates>()) return updates->start(std::move(clock));
  return {};
}

void clicked(framework::AppHandle& app) {
  if (auto updates = app.try_state<Updates>()) updates->clicked();
}

}  // namespace updates
}  // namespace quorvelin
