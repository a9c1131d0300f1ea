// The process entry: assembles the framework with its services and the
// shell's handlers, builds the application context on a thread of its own,
// and runs the event loop. The program takes no arguments.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app_config.hpp"
#include "framework/gtk_app.hpp"
#include "capture_path.hpp"
#include "commands.hpp"
#include "crash_reporting_shell.hpp"
#include "crash_test_menu.hpp"
#include "flows.hpp"
#include "hotkeys.hpp"
#include "sign_in.hpp"
#include "tray.hpp"
#include "updates.hpp"
#include "platform/autostart.hpp"
#include "platform/opener.hpp"
#include "platform/x11_workspace.hpp"
#include "quorvelin/device.hpp"
#include "quorvelin/http.hpp"
#include "quorvelin/keychain.hpp"
#include "setup.hpp"

namespace quorvelin::run {
namespace {

Platform system_platform() {
  Platform platform;
  platform.keychain = [] { return std::make_shared<SecretServiceKeychain>(); };
  platform.http = [] { return std::make_shared<BlockingHttp>(); };
  platform.device_name = [] { return device::device_name(); };
  platform.workspace = []() -> std::expected<std::shared_ptr<Workspace>, std::string> {
    auto opened = X11Workspace::open();
    if (!opened) return std::unexpected(opened.error().message());
    return std::shared_ptr<Workspace>(std::move(*opened));
  };
  platform.clock = std::make_shared<SystemClock>();
  return platform;
}

// The shell's modules as setup, the ticker and the handlers call them.
ShellHooks shell_hooks() {
  ShellHooks hooks;
  hooks.sync_tray = &sync_tray;
  hooks.apply_tray = &apply_tray;
  hooks.tick_idle_and_nudge = &tick_idle_and_nudge;
  hooks.show_window = &show_window;
  hooks.toggle_timer = &toggle_timer;
  hooks.toggle_pause = &toggle_pause;
  hooks.handle_tray_menu = [](framework::AppHandle& app, const std::string& id) {
    if (id == Updates::item_id) {
      updates::clicked(app);
      return;
    }
    if (crash_test_menu::handle_menu_event(app, id)) return;
    handle_tray_menu(app, id);
  };
  hooks.dispatch_command = command_handler(CommandBodies{&accept_and_store_span});
  hooks.crash_test_submenu =
      [](framework::AppHandle& app) -> std::expected<std::shared_ptr<framework::Submenu>, std::string> {
    auto submenu = crash_test_menu::submenu(app);
    if (!submenu) return std::unexpected(submenu.error().message());
    return *submenu;
  };
  hooks.updates_new = [](framework::AppHandle& app, std::shared_ptr<framework::Menu> menu)
      -> std::expected<std::function<void()>, std::string> {
    auto made = Updates::create(app, std::move(menu));
    if (!made) return std::unexpected(made.error().message());
    framework::AppHandle* handle = &app;
    return [handle, updates = *made]() { handle->manage(updates); };
  };
  hooks.start_updates = [](framework::AppHandle& app) {
    return updates::start(app, std::make_shared<SystemClock>());
  };
  return hooks;
}

// The session ends a program with SIGTERM (and a terminal with SIGINT): both
// end the event loop in order, so the exit writes the open span as Quit does.
gboolean on_stop_signal(gpointer data) {
  static_cast<framework::AppHandle*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

int run(int argc, char** argv) {
  // Crash reporting starts before anything else and lives as long as the run.
  const auto crash_reporting = crash_reporting_shell::start();
  crash_reporting_shell::upload_pending_in_background(crash_reporting);

  const ShellHooks hooks = shell_hooks();
  const Platform platform = system_platform();

  framework::Builder builder;
  builder.args(argc, argv)
      .on_shortcut([&hooks](framework::AppHandle& app, const framework::Shortcut& shortcut,
                            framework::ShortcutState state) {
        handle_hotkey(app, shortcut, state, hooks.toggle_timer, hooks.toggle_pause);
      })
      .single_instance([&hooks](framework::AppHandle& app, const std::vector<std::string>&,
                                const std::string&) { handle_second_launch(app, hooks); })
      .setup([&hooks, &platform, &crash_reporting](framework::AppHandle& app) {
        crash_reporting_shell::register_with(app, crash_reporting);
        return shell_setup(app, platform, hooks);
      })
      .on_window_event(&handle_window_close)
      .invoke_handler([&hooks](framework::AppHandle& app, framework::Invocation& invocation) {
        return hooks.dispatch_command ? hooks.dispatch_command(app, invocation) : false;
      });

  auto assets = std::make_shared<const framework::AssetTable>(framework::embedded_assets());
  auto context = build_context(assets);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message().c_str());
    return context.error().exit_status();
  }

  if (crash_reporting) crash_reporting_shell::add_page_reporter(*context, *crash_reporting);
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "error while running Quorvelin: %s\n", app.error().message().c_str());
    return 1;
  }
  framework::App& running = **app;

  // The services the shell's modules find in the state registry.
  running.manage<platform::Opener>(std::make_shared<platform::GioOpener>());
  running.manage<platform::Autostart>(std::make_shared<platform::XdgAutostart>(
      std::string(app_config::identifier), std::string(app_config::product_name)));

  g_unix_signal_add(SIGTERM, &on_stop_signal, &running);
  g_unix_signal_add(SIGINT, &on_stop_signal, &running);

  const int status = running.run(&handle_run_event);
  // The ticker and the workspace's threads end with the process and may still
  // reach the app's state (the span store among it): leave the app standing.
  (void)app->release();
  return status;
}

}  // namespace
}  // namespace quorvelin::run

int main(int argc, char** argv) {
  const int status = quorvelin::run::run(argc, argv);
  // The ticker has no stop signal and ends with the process: leave without
  // tearing down what it may still be using.
  std::fflush(nullptr);
  std::_Exit(status);
}
