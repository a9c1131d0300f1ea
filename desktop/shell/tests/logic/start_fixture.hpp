/*
 * ShellFixture fills a Platform whose factories hand out the fixture's own keychain, HTTP,
 * workspace and clock. Its ticker spawn keeps the loop instead of starting a thread. Each hook
 * from recording_hooks appends its name to `calls`, so a test runs setup and then checks the order
 * of steps and the AppState it registered. All files sit under root/config. Settings and tokens
 * are written before setup to start from a given state.
 */
#pragma once
// What the shell's logic tests share: a fake desktop (framework, workspace,
// clock, keychain) around real files in a temporary directory, and a setup
// run on it that records the hooks it calls instead of starting threads.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "fake_clock.hpp"
#include "fake_workspace.hpp"
#include "framework/fake_app.hpp"
#include "memory_keychain.hpp"
#include "quorvelin/capture_engine.hpp"
#include "quorvelin/keychain.hpp"
#include "quorvelin/pairing.hpp"
#include "quorvelin/store.hpp"
#include "setup.hpp"
#include "span_file.hpp"
#include "temp_dir.hpp"

namespace quorvelin::testing {

class ShellFixture {
 public:
  ShellFixture() {
    // The factories return the member as it is when setup calls them, so a test may swap keychain,
    // http or workspace beforehand.
    platform.keychain = [this] { return keychain; };
    platform.http = [this] { return http; };
    platform.device_name = [] { return std::string("test-machine"); };
    platform.workspace = [this]() -> std::expected<std::shared_ptr<Workspace>, std::string> {
      return std::shared_ptr<Workspace>(workspace);
    };
    platform.clock = clock;
    // The call is recorded, the loop kept and state registration noted before spawn_error is
    // checked, so a refused spawn still shows in `calls`.
    platform.spawn_ticker = [this](std::function<void()> loop) -> std::expected<void, std::string> {
      calls.push_back("spawn_ticker");
      ticker_registered_state = app->try_state<AppState>() != nullptr;
      ticker_loop = std::move(loop);
      if (spawn_error) return std::unexpected(*spawn_error);
      return {};
    };
  }

  [[nodiscard]] std::filesystem::path config_dir() const { return root.path() / "config"; }
  [[nodiscard]] std::filesystem::path settings_path() const {
    return config_dir() / "settings.json";
  }
  [[nodiscard]] std::filesystem::path db_path() const { return config_dir() / "activity.sqlite"; }

  // Writes settings.json with these members over the defaults.
  void write_settings(const nlohmann::ordered_json& members) const {
    std::filesystem::create_directories(config_dir());
    // Passing null writes an empty object.
    const nlohmann::ordered_json text =
        members.is_null() ? nlohmann::ordered_json::object() : members;
    std::ofstream(settings_path()) << text.dump(2) << "\n";
  }

  // Stores tokens as a sign-in with the written settings would have.
  void sign_in(const std::string& access_token, const std::string& server_url) const {
    std::filesystem::create_directories(config_dir());
    auto settings = Settings::load(settings_path());
    if (!settings) throw std::runtime_error("cannot read the test settings");
    KeyringStore store(config_dir() / "tokens", keychain);
    // The refresh token is "refresh-" plus the access token. The expiry is an hour after the fake
    // clock's current time. The client id comes from the written settings, so a test writes those
    // first.
    OAuthTokens tokens{access_token,
                       "refresh-" + access_token,
                       clock->now + 3'600'000,
                       settings->oauthClientId,
                       server_url + "/oauth/token",
                       server_url + "/api/mcp"};
    if (!store.save(tokens)) throw std::runtime_error("cannot store the test tokens");
  }

  // The hooks, each recording its call by name.
  ShellHooks recording_hooks() {
    ShellHooks hooks;
    // Returns a hook that appends `name` to `calls` whenever it runs.
    auto record = [this](std::string name) {
      return [this, name](framework::AppHandle&) { calls.push_back(name); };
    };
    hooks.sync_tray = record("sync_tray");
    hooks.apply_tray = record("apply_tray");
    hooks.tick_idle_and_nudge = record("tick_idle_and_nudge");
    hooks.show_window = record("show_window");
    hooks.toggle_timer = record("toggle_timer");
    hooks.toggle_pause = record("toggle_pause");
    hooks.updates_new = [this](framework::AppHandle&, std::shared_ptr<framework::Menu>)
        -> std::expected<std::function<void()>, std::string> {
      calls.push_back("updates_new");
      // The registration callback notes whether AppState was already registered when setup ran it;
      // setup is expected to give "after state".
      return [this] {
        calls.push_back(app->try_state<AppState>() ? "register_updates after state"
                                                   : "register_updates before state");
      };
    };
    hooks.start_updates = [this](framework::AppHandle&) -> std::expected<void, std::string> {
      calls.push_back("start_updates");
      return {};
    };
    return hooks;
  }

  std::expected<void, std::string> setup() { return setup(recording_hooks()); }
  std::expected<void, std::string> setup(const ShellHooks& hooks) {
    return shell_setup(*app, platform, hooks);
  }

  std::shared_ptr<AppState> state() { return app->try_state<AppState>(); }

  TempDir root;
  // The app has an empty Context and is rooted at the temporary directory.
  std::unique_ptr<framework::fake::FakeApp> app =
      std::make_unique<framework::fake::FakeApp>(framework::Context{}, root.path());
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  // A BlockingHttp given 5,000 ms, used as-is unless a test replaces it.
  std::shared_ptr<Http> http = std::make_shared<BlockingHttp>(std::chrono::milliseconds(5'000));
  Platform platform;

  std::vector<std::string> calls;
  std::function<void()> ticker_loop;
  bool ticker_registered_state = false;
  std::optional<std::string> spawn_error;
};

}  // namespace quorvelin::testing
