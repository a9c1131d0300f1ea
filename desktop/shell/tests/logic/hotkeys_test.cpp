/*
 * Tests handle_hotkey, which routes a global shortcut press to one of two callbacks. A press that
 * matches the saved pauseHotkey goes to toggle_pause, any other press goes to toggle_timer, and a
 * release goes to neither. Parameterized rows write settings through ShellFixture, run setup, then
 * call handle_hotkey directly with recording hooks. Further tests cover an app without state and
 * presses delivered through the framework's registered shortcuts.
 */
#include "hotkeys.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"
#include "start_fixture.hpp"

namespace quorvelin {
namespace {

using testing::ShellFixture;

// Dereferences without a check; every text passed here parses.
framework::Shortcut shortcut(const char* text) { return *framework::parse_accelerator(text); }

// One row: the saved pause hotkey text, the pressed accelerator, press or release, whether to
// poison the pairing lock first, and the calls expected.
struct HotkeyCase {
  const char* label;
  const char* pause_setting;
  const char* pressed;
  framework::ShortcutState state;
  bool poison = false;
  std::vector<std::string> calls;
};

class Hotkeys : public ::testing::TestWithParam<HotkeyCase> {};

TEST_P(Hotkeys, APressOfThePauseHotkeyPausesAndAnyOtherTogglesTheTimer) {
  const HotkeyCase& c = GetParam();
  ShellFixture f;
  f.write_settings({{"hotkey", "Alt+F5"}, {"pauseHotkey", c.pause_setting}});
  ASSERT_TRUE(f.setup());
  // Drops the calls recorded during setup so that only the handler's calls are compared.
  f.calls.clear();
  if (c.poison) {
    // A callback that throws inside pairing.with poisons the lock, so the pause setting cannot be
    // read.
    EXPECT_THROW(
        (void)f.state()->pairing.with([](Pairing&) -> int { throw std::runtime_error("x"); }),
        std::runtime_error);
  }
  const auto hooks = f.recording_hooks();
  handle_hotkey(*f.app, shortcut(c.pressed), c.state, hooks.toggle_timer, hooks.toggle_pause);
  EXPECT_EQ(f.calls, c.calls);
}

using State = framework::ShortcutState;
// A pause setting in any spelling matches by its parsed key and modifiers, and CommandOrControl
// matches Control. The same key with fewer modifiers is a timer press. A release calls nothing. An
// unparsable setting or a poisoned lock falls back to the timer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hotkeys,
    ::testing::Values(
        HotkeyCase{"pause",
                   "CommandOrControl+Shift+P",
                   "Control+Shift+P",
                   State::Pressed,
                   false,
                   {"toggle_pause"}},
        HotkeyCase{"pause_written_otherwise",
                   "shift + ctrl + p",
                   "Control+Shift+P",
                   State::Pressed,
                   false,
                   {"toggle_pause"}},
        HotkeyCase{
            "timer", "CommandOrControl+Shift+P", "Alt+F5", State::Pressed, false, {"toggle_timer"}},
        HotkeyCase{"same_key_other_modifiers",
                   "CommandOrControl+Shift+P",
                   "Control+P",
                   State::Pressed,
                   false,
                   {"toggle_timer"}},
        HotkeyCase{
            "release", "CommandOrControl+Shift+P", "Control+Shift+P", State::Released, false, {}},
        HotkeyCase{"pause_setting_unparsable",
                   "Shift+",
                   "Control+Shift+P",
                   State::Pressed,
                   false,
                   {"toggle_timer"}},
        HotkeyCase{"poisoned_pairing",
                   "CommandOrControl+Shift+P",
                   "Control+Shift+P",
                   State::Pressed,
                   true,
                   {"toggle_timer"}}),
    test::LabelName());

// With no app state there is no pause hotkey to read, so even this pause combination toggles the
// timer.
TEST(HotkeysWithoutState, EveryPressTogglesTheTimer) {
  framework::fake::FakeApp app;
  std::vector<std::string> calls;
  handle_hotkey(
      app, shortcut("Control+Shift+P"), framework::ShortcutState::Pressed,
      [&](framework::AppHandle&) { calls.emplace_back("timer"); },
      [&](framework::AppHandle&) { calls.emplace_back("pause"); });
  EXPECT_EQ(calls, std::vector<std::string>{"timer"});
}

// Pressing and releasing each registered shortcut once gives exactly one timer toggle and one
// pause toggle, in registration order; releases add nothing.
TEST(HotkeysWiring, APressThroughTheFrameworkReachesTheHandler) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  const auto hooks = f.recording_hooks();
  f.app->set_shortcut_handler(
      [&](framework::AppHandle& app, const framework::Shortcut& s, framework::ShortcutState state) {
        handle_hotkey(app, s, state, hooks.toggle_timer, hooks.toggle_pause);
      });
  f.calls.clear();
  for (const auto& registered : f.app->shortcuts().registered()) {
    f.app->press_shortcut(registered);
    f.app->press_shortcut(registered, framework::ShortcutState::Released);
  }
  EXPECT_EQ(f.calls, (std::vector<std::string>{"toggle_timer", "toggle_pause"}));
}

}  // namespace
}  // namespace quorvelin
