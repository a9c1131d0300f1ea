#include "setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "app_state.hpp"
#include "capture_path.hpp"
#include "hotkeys.hpp"
#include "permissions_poll.hpp"
#include "quorvelin/pairing.hpp"
#include "quorvelin/store.hpp"
#include "flows.hpp"
#include "tray_model.hpp"
#include "upload_tick.hpp"

namespace quorvelin {
namespace {

std::expected<void, std::string> spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> create_config_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  const int error = errno;
  if (error == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
  return std::unexpected(std::error_code(error, std::generic_category()).message());
}

std::expected<void, std::string> shell_setup(framework::AppHandle& app, const Platform& platform,
                                             const ShellHooks& hooks) {
  // 1-3. The configuration directory and the paths in it.
  auto dir = app.config_dir();
  if (!dir) return std::unexpected(dir.error().message());
  if (auto made = create_config_dir(*dir); !made) return made;
  const auto settings_path = *dir / settings_file;
  const auto tokens_path = *dir / tokens_file;
  const auto activity_path = *dir / activity_file;

  // 4-7. The stores, the HTTP client and the device name.
  std::shared_ptr<TokenStore> token_store =
      std::make_shared<KeyringStore>(tokens_path, platform.keychain());
  auto opened = SqliteSpanStore::open(activity_path.string());
  if (!opened) return std::unexpected(opened.error().message());
  std::shared_ptr<SpanStore> span_store = std::move(*opened);
  std::shared_ptr<Http> http = platform.http();
  std::string device_name = platform.device_name();

  // 8. The pairing.
  auto pairing = Pairing::load(settings_path, *token_store, std::move(device_name));
  if (!pairing) return std::unexpected(pairing.error().message());

  // 9-10. Start at login, and the settings the next steps read.
  const bool signed_in = pairing->tokens().has_value();
  const Settings settings = pairing->settings();
  apply_autostart(app, signed_in, settings.autostart);

  // 11. The tray menu.
  auto tray =
      tray_model::build(app, tray_model::entries(settings.capturePaused, settings.privateMode));
  if (!tray) return std::unexpected(tray.error());

  // 12. The crash-test submenu, below a separator, when there is one.
  if (hooks.crash_test_submenu) {
    auto submenu = hooks.crash_test_submenu(app);
    if (!submenu) return std::unexpected(submenu.error());
    if (*submenu) {
      auto separator = app.make_separator();
      if (!separator) return std::unexpected(separator.error().message());
      if (auto r = tray->menu->append(*separator); !r) return std::unexpected(r.error().message());
      if (auto r = tray->menu->append(*submenu); !r) return std::unexpected(r.error().message());
    }
  }

  // 13. The update state on the menu.
  std::function<void()> register_updates;
  if (hooks.updates_new) {
    auto made = hooks.updates_new(app, tray->menu);
    if (!made) return std::unexpected(made.error());
    register_updates = std::move(*made);
  }

  // 14. The tray icon; it stays for the life of the process.
  framework::TrayIconSpec icon;
  icon.id = std::string(tray_model::icon_id);
  icon.icon_png = tray_model::icon_png();
  icon.icon_as_template = true;
  icon.tooltip = std::string(tray_model::initial_tooltip);
  icon.menu = tray->menu;
  icon.menu_on_left_click = true;
  icon.on_menu_event = hooks.handle_tray_menu;
  if (auto built = app.build_tray(std::move(icon)); !built) {
    return std::unexpected(built.error().message());
  }

  // 15. The capture engine. Its pause follows the loaded setting: a paused
  // start samples nothing, so nothing from the paused stretch is stored
  // when the user resumes.
  auto workspace = platform.workspace();
  if (!workspace) return std::unexpected(workspace.error());
  app.manage<Workspace>(*workspace);
  framework::AppHandle* handle = &app;
  auto engine = std::make_shared<CaptureEngine>(
      *workspace, platform.clock,
      [handle](Span span) { store_captured_span(*handle, std::move(span)); },
      [handle] { return permissions_ready(*handle); });
  engine->set_capture_paused(settings.capturePaused);

  // 16. The application state, then the update state.
  auto state = std::make_shared<AppState>(std::move(*pairing), token_store, span_store, http,
                                          engine, platform.clock, std::move(tray->items));
  app.manage<AppState>(state);
  if (register_updates) register_updates();

  // 17-18. The first permission poll, then the workspace's notifications.
  tick_permissions(app);
  CaptureEngine::install(engine);

  // 19. The hotkeys.
  if (auto registered = register_hotkeys(app, settings.hotkey, settings.pauseHotkey); !registered) {
    return registered;
  }

  // 20. The ticker.
  TickerHooks ticker_hooks{hooks.sync_tray, hooks.apply_tray, hooks.tick_idle_and_nudge,
                           &tick_upload};
  auto steps = ticker_steps(app, ticker_hooks);
  auto loop = [steps = std::move(steps)]() mutable { ticker_loop(std::move(steps)); };
  auto spawned = platform.spawn_ticker ? platform.spawn_ticker(std::move(loop))
                                       : spawn_detached(std::move(loop));
  if (!spawned) return std::unexpected("failed to spawn thread: " + spawned.error());

  // 21-22. The first tray refresh from the server, then the update checker.
  if (hooks.sync_tray) hooks.sync_tray(app);
  if (hooks.start_updates) {
    if (auto started = hooks.start_updates(app); !started) return started;
  }
  return {};
}

void handle_window_close(framework::Window& window, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = true;
  (void)window.hide();
}

void handle_run_event(framework::AppHandle& app, framework::RunEvent event) {
  if (event != framework::RunEvent::Exit) return;
  if (auto state = app.try_state<AppState>()) state->capture->flush();
}

void handle_second_launch(framework::AppHandle& app, const ShellHooks& hooks) {
  if (hooks.show_window) hooks.show_window(app);
}

}  // namespace quorvelin
