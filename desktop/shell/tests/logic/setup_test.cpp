/*
 * Tests of the shell's startup and its handlers, run on ShellFixture's fake desktop with real
 * files in a temporary directory. They cover how the config directory is created, the order in
 * which setup calls its hooks, the tray menu drawn from the loaded settings, hotkey registration,
 * and that a failing step stops every later one. They also cover the window-close, run-event and
 * second-launch handlers. Helpers turn the fake tray's menu into one string per entry so a whole
 * menu is compared at once.
 */
#include "setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "capture_path.hpp"
#include "quorvelin/locked.hpp"
#include "start_fixture.hpp"
#include "tray_model.hpp"

namespace quorvelin {
namespace {

using framework::fake::FakeMenuItem;
using framework::fake::FakeSubmenu;
using testing::Row;
using testing::ShellFixture;

// Keeps only the permission bits (mask 07777) and drops the file-type bits, so a private directory
// reads as 0700.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// One drawn menu entry: its id, label, whether it is a check item, enabled
// and checked; a separator reads as "-".
std::string describe(const std::shared_ptr<framework::MenuEntry>& entry) {
  // Renders, for example, `pause "Pause capture" [x]` or `stop "Stop" disabled`; any other entry
  // kind shows as "?" so it stands out in the compared list.
  if (std::dynamic_pointer_cast<framework::Separator>(entry)) return "-";
  if (auto submenu = std::dynamic_pointer_cast<FakeSubmenu>(entry)) {
    return "submenu " + submenu->id() + " " + *submenu->text();
  }
  auto item = std::dynamic_pointer_cast<FakeMenuItem>(entry);
  if (!item) return "?";
  std::string text = item->id() + " \"" + *item->text() + "\"";
  if (!*item->is_enabled()) text += " disabled";
  if (item->is_check_item()) text += *item->is_checked() ? " [x]" : " [ ]";
  return text;
}

// Returns an empty list when no "main" tray was built, so a setup that ended before the icon
// compares as an empty menu.
std::vector<std::string> drawn_menu(framework::fake::FakeApp& app) {
  std::vector<std::string> lines;
  auto tray = app.fake_tray("main");
  if (!tray) return lines;
  for (const auto& entry : tray->menu()->items()) lines.push_back(describe(entry));
  return lines;
}

TEST(ConfigDir, IsCreatedPrivateWithItsParentsAndAnExistingOneIsLeftAsItIs) {
  testing::TempDir root;
  const auto dir = root.path() / "home" / ".config" / "quorvelin";
  ASSERT_TRUE(create_config_dir(dir));
  // The expected mode is 0700 minus the process umask. The umask can only be read by setting it,
  // so the lambda sets 0, keeps the old mask and puts it back. For example, a umask of 0200 gives
  // 0500.
  EXPECT_EQ(
      mode_of(dir), 0700 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());

  // An existing directory is accepted and its 0755 mode is left unchanged.
  const auto shared = root.path() / "shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 0755);
  ASSERT_TRUE(create_config_dir(shared));
  EXPECT_EQ(mode_of(shared), 0755U);
}

TEST(ConfigDir, APathUnderAFileFailsWithTheSystemsText) {
  testing::TempDir root;
  std::ofstream(root.path() / "file") << "x";
  auto made = create_config_dir(root.path() / "file" / "quorvelin");
  ASSERT_FALSE(made);
  // The error carries the system's text for a path component that is a regular file.
  EXPECT_EQ(made.error(), "Not a directory");
}

TEST(ShellSetup, RunsItsStepsInOrderAndLeavesTheStateRegistered) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  // updates_new runs first, its registration callback only runs once AppState is registered, and
  // then the ticker, the tray sync and the update start follow.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"updates_new", "register_updates after state",
                                               "spawn_ticker", "sync_tray", "start_updates"}));
  EXPECT_TRUE(f.ticker_registered_state);
  ASSERT_TRUE(f.state());
  EXPECT_EQ(f.app->try_state<Workspace>(), f.workspace);
  // Only the group and other bits are checked, so the result holds under any umask.
  EXPECT_EQ(mode_of(f.config_dir()) & 0077, 0U);
  EXPECT_TRUE(std::filesystem::exists(f.db_path()));
  // The workspace's notifications reach the engine.
  EXPECT_TRUE(f.workspace->observer);
}

TEST(ShellSetup, DrawsTheTrayMenuWithTheChecksOfTheLoadedSettings) {
  struct Case {
    bool paused, private_mode;
  };
  // All four combinations of the two checks are drawn from a fresh fixture each time.
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    ShellFixture f;
    f.write_settings({{"capturePaused", c.paused}, {"privateMode", c.private_mode}});
    ASSERT_TRUE(f.setup());
    const std::string mark_pause = c.paused ? "[x]" : "[ ]";
    const std::string mark_private = c.private_mode ? "[x]" : "[ ]";
    EXPECT_EQ(drawn_menu(*f.app), (std::vector<std::string>{
                                      "start \"Start\"",
                                      "stop \"Stop\"",
                                      "continue \"Continue\"",
                                      "-",
                                      "pause \"Pause capture\" " + mark_pause,
                                      "private \"Private mode\" " + mark_private,
                                      "captured \"What I captured today\"",
                                      "-",
                                      "open \"Open Quorvelin\"",
                                      "quit \"Quit\"",
                                  }));
    // The five items the shell changes later are the drawn ones.
    auto tray = f.state()->tray_menu.lock();
    ASSERT_TRUE(tray && (*tray)->has_value());
    const TrayMenu& items = ***tray;
    EXPECT_EQ(items.start->id(), "start");
    EXPECT_EQ(items.stop->id(), "stop");
    EXPECT_EQ(items.continue_->id(), "continue");
    EXPECT_EQ(items.pause->id(), "pause");
    EXPECT_EQ(*items.pause->is_checked(), c.paused);
    EXPECT_EQ(items.private_->id(), "private");
    EXPECT_EQ(*items.private_->is_checked(), c.private_mode);
  }
}

TEST(ShellSetup, TheTrayIconCarriesATemplateImageTheFirstTooltipAndTheMenusEvents) {
  ShellFixture f;
  std::vector<std::string> clicked;
  auto hooks = f.recording_hooks();
  hooks.handle_tray_menu = [&clicked](framework::AppHandle&, const std::string& id) {
    clicked.push_back(id);
  };
  ASSERT_TRUE(f.setup(hooks));
  auto tray = f.app->fake_tray("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip(), "Quorvelin");
  EXPECT_TRUE(tray->spec().icon_as_template);
  EXPECT_TRUE(tray->spec().menu_on_left_click);
  // A PNG of 44 x 44 pixels, 8 bits per channel, RGBA.
  const auto& png = tray->spec().icon_png;
  // 26 bytes reach the colour-type byte. In the PNG format byte 0 is not a letter, so "PNG" sits
  // at bytes 1 to 3, the IHDR type at 12 to 15, the width and height at 16 and 20, the bit depth
  // at 24 and the colour type at 25 (6 meaning RGBA).
  ASSERT_GE(png.size(), 26U);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // Reads a big-endian 32-bit value as PNG stores it.
  const auto be32 = [&png](std::size_t at) {
    return (std::uint32_t{png[at]} << 24U) | (std::uint32_t{png[at + 1]} << 16U) |
           (std::uint32_t{png[at + 2]} << 8U) | std::uint32_t{png[at + 3]};
  };
  EXPECT_EQ(be32(16), 44U);
  EXPECT_EQ(be32(20), 44U);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);

  // Clicks go through the tray's menu event to the hook set above, which records their ids in
  // order.
  EXPECT_TRUE(f.app->click_menu_item("captured"));
  EXPECT_TRUE(f.app->click_menu_item("quit"));
  EXPECT_EQ(clicked, (std::vector<std::string>{"captured", "quit"}));
}

TEST(ShellSetup, TheCrashTestSubmenuFollowsQuitBelowASeparator) {
  ShellFixture f;
  auto hooks = f.recording_hooks();
  hooks.crash_test_submenu = [](framework::AppHandle& app)
      -> std::expected<std::shared_ptr<framework::Submenu>, std::string> {
    auto made = app.make_submenu("crash-test", "Crash Test", true, {});
    if (!made) return std::unexpected(made.error().message());
    return *made;
  };
  ASSERT_TRUE(f.setup(hooks));
  const auto menu = drawn_menu(*f.app);
  // That is the ten standard entries plus a separator and the submenu.
  ASSERT_EQ(menu.size(), 12U);
  EXPECT_EQ(menu[9], "quit \"Quit\"");
  EXPECT_EQ(menu[10], "-");
  EXPECT_EQ(menu[11], "submenu crash-test Crash Test");
}

TEST(ShellSetup, AStartWithCapturePausedSamplesNothingAndStoresNothingAfterTheResume) {
  ShellFixture f;
  f.write_settings({{"capturePaused", true}});
  ASSERT_TRUE(f.setup());
  auto state = f.state();
  EXPECT_TRUE(state->capture->capture_paused());

  // Activations and ticker samples while paused take no sample.
  f.workspace->observer(WorkspaceEvent::Activated);
  state->capture->resample();
  EXPECT_EQ(f.workspace->samples, 0);

  // The user resumes an hour later: the settings say not paused and the
  // engine runs again. Nothing of the paused hour is written.
  f.clock->now += 3'600'000;
  // Both the stored settings and the engine are told, because the spans reach the store only when
  // the settings say not paused.
  ASSERT_TRUE(state->pairing.with([](Pairing& p) { return p.set_capture_paused(false); }));
  state->capture->set_capture_paused(false);
  // A flush right after the resume has no sample from the paused hour to write.
  state->capture->flush();
  EXPECT_TRUE(testing::read_spans(f.db_path()).empty());

  // From the resume on, capture stores as usual.
  state->capture->resample();
  f.clock->now += 60'000;
  state->capture->flush();
  EXPECT_EQ(
      testing::read_spans(f.db_path()),
      (std::vector<Row>{{"Editor", "notes.txt", timer::unix_ms_to_iso(testing::t0 + 3'600'000),
                         timer::unix_ms_to_iso(testing::t0 + 3'660'000), false}}));
}

TEST(ShellSetup, TheFirstPermissionPollGrantsATrustedProcessAndTellsThePage) {
  for (const bool trusted : {true, false}) {
    ShellFixture f;
    f.workspace->trusted = trusted;
    ASSERT_TRUE(f.setup());
    auto permissions = f.state()->permissions.lock();
    ASSERT_TRUE(permissions);
    // A trusted process is marked Granted and the page gets exactly one "settings-changed" event;
    // an untrusted one stays NotRequested and gets no event.
    EXPECT_EQ((*permissions)->accessibility,
              trusted ? PermissionState::Granted : PermissionState::NotRequested);
    const auto events = f.app->emitted();
    EXPECT_EQ(events.size(), trusted ? 1U : 0U);
    if (!events.empty()) {
      EXPECT_EQ(events[0].name, "settings-changed");
    }
  }
}

TEST(ShellSetup, RegistersBothHotkeysAndSkipsOneThatDoesNotParse) {
  struct Case {
    const char* hotkey;
    const char* pause;
    std::vector<std::string> registered;
  };
  // CommandOrControl registers as Control here. "Shift+Nonsense+", a bare "Shift", "Hyper+Q" and
  // "Ctrl+Shift+" do not parse and are skipped without failing setup, so two bad ones register
  // nothing.
  const Case cases[] = {
      {"CommandOrControl+Shift+S",
       "CommandOrControl+Shift+P",
       {"Control+Shift+S", "Control+Shift+P"}},
      {"Shift+Nonsense+", "Alt+F5", {"Alt+F5"}},
      {"Alt+F5", "Shift", {"Alt+F5"}},
      {"Hyper+Q", "Ctrl+Shift+", {}},
  };
  for (const Case& c : cases) {
    ShellFixture f;
    f.write_settings({{"hotkey", c.hotkey}, {"pauseHotkey", c.pause}});
    ASSERT_TRUE(f.setup()) << c.hotkey << " / " << c.pause;
    std::vector<std::string> registered;
    for (const auto& shortcut : f.app->shortcuts().registered()) {
      registered.push_back(shortcut.to_string());
    }
    EXPECT_EQ(registered, c.registered) << c.hotkey << " / " << c.pause;
  }
}

// Each failure ends setup with its step's text, and nothing after it runs.
TEST(ShellSetup, AFailingStepEndsSetupWithItsTextAndRunsNothingAfterIt) {
  struct Case {
    const char* name;
    std::function<void(ShellFixture&)> arrange;
    std::string error;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> none;
  // A refused hotkey fails after the update callback has run and before the ticker starts.
  const std::vector<std::string> through_updates{"updates_new", "register_updates after state"};
  const Case cases[] = {
      {"config dir is a file",
       [](ShellFixture& f) { std::ofstream(f.root.path() / "config") << "x"; }, "File exists",
       none},
      {"database is a directory",
       [](ShellFixture& f) { std::filesystem::create_directories(f.db_path()); },
       "unable to open database file", none},
      {"settings are not JSON",
       [](ShellFixture& f) {
         std::filesystem::create_directories(f.config_dir());
         std::ofstream(f.settings_path()) << "{not json";
       },
       SettingsError::invalid_json().message(), none},
      {"stored tokens cannot be read",
       [](ShellFixture& f) {
         f.keychain->fail(testing::MemoryKeychain::Op::Read, "oauth",
                          KeychainError::platform_failure("keyring locked"));
       },
       "keyring locked", none},
      {"hotkey refused",
       [](ShellFixture& f) { f.app->shortcuts().refused.insert("Control+Shift+P"); },
       "the display refused the shortcut \"Control+Shift+P\"; another program may hold it",
       through_updates},
      {"ticker thread refused",
       [](ShellFixture& f) { f.spawn_error = "Resource temporarily unavailable"; },
       "failed to spawn thread: Resource temporarily unavailable",
       {"updates_new", "register_updates after state", "spawn_ticker"}},
  };
  for (const Case& c : cases) {
    ShellFixture f;
    c.arrange(f);
    auto result = f.setup();
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error(), ::testing::HasSubstr(c.error)) << c.name;
    EXPECT_EQ(f.calls, c.calls) << c.name;
  }
}

TEST(ShellSetup, AnUpdateStateThatCannotBeMadeEndsSetupBeforeTheIconAndTheState) {
  ShellFixture f;
  auto hooks = f.recording_hooks();
  // A failing updates_new leaves no tray icon and no registered AppState.
  hooks.updates_new =
      [](framework::AppHandle&,
         std::shared_ptr<framework::Menu>) -> std::expected<std::function<void()>, std::string> {
    return std::unexpected(std::string("menu error: no room"));
  };
  auto result = f.setup(hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "menu error: no room");
  EXPECT_FALSE(f.app->fake_tray("main"));
  EXPECT_FALSE(f.state());
}

// --- the handlers -----------------------------------------------------------

TEST(WindowClose, ACloseRequestHidesTheWindowAndOtherEventsAreIgnored) {
  using Kind = framework::WindowEvent::Kind;
  // Only CloseRequested prevents the close and hides the window; every other kind leaves the event
  // and the window untouched.
  for (const Kind kind : {Kind::CloseRequested, Kind::Destroyed, Kind::Focused, Kind::Unfocused}) {
    framework::fake::FakeWindow window("main");
    framework::WindowEvent event{kind};
    handle_window_close(window, event);
    const bool close = kind == Kind::CloseRequested;
    EXPECT_EQ(event.prevent_close, close);
    EXPECT_EQ(window.visible, !close);
    EXPECT_EQ(window.calls, close ? std::vector<std::string>{"hide"} : std::vector<std::string>{});
  }
}

TEST(RunEvents, TheExitWritesTheOpenSpanWithItsEndNowUnderTheSameStart) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  auto state = f.state();
  // The sample starts the span at t0, and the flush 30,000 ms later writes it with that end.
  state->capture->resample();
  f.clock->now += 30'000;
  state->capture->flush();
  f.clock->now += 12'000;
  // Ready does not rewrite the stored end.
  handle_run_event(*f.app, framework::RunEvent::Ready);
  EXPECT_EQ(testing::read_spans(f.db_path()).at(0).end,
            timer::unix_ms_to_iso(testing::t0 + 30'000));
  // At exit, 42,000 ms after the start, the same row gets its new end instead of a second row
  // being written.
  handle_run_event(*f.app, framework::RunEvent::Exit);
  EXPECT_EQ(testing::read_spans(f.db_path()),
            (std::vector<Row>{{"Editor", "notes.txt", timer::unix_ms_to_iso(testing::t0),
                               timer::unix_ms_to_iso(testing::t0 + 42'000), false}}));
}

TEST(RunEvents, AnExitBeforeSetupDoesNothing) {
  framework::fake::FakeApp app;
  // With no AppState registered, the exit handler returns without writing or registering anything.
  handle_run_event(app, framework::RunEvent::Exit);
  EXPECT_FALSE(app.try_state<AppState>());
}

TEST(SecondLaunch, ShowsTheMainWindow) {
  ShellFixture f;
  // The second launch only calls the show_window hook.
  handle_second_launch(*f.app, f.recording_hooks());
  EXPECT_EQ(f.calls, std::vector<std::string>{"show_window"});
}

}  // namespace
}  // namespace quorvelin
