/*
 * Exercises the in-memory FakeApp: windows built from the generated context, tray menus, the
 * main-thread queue, events, global shortcuts and typed app state. FakeApp records what code does
 * to it, such as window calls and emitted events. It also offers test-only triggers, such as
 * click_menu_item, press_shortcut and drain_main_thread, that play the part of user and system
 * input.
 */
#include "framework/fake_app.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "app_config.hpp"

namespace quorvelin::framework::fake {
namespace {

TEST(FakeApp, CreatesTheContextsWindowsAndFindsThemByLabel) {
  // Windows come from the context's window list, so only main exists.
  FakeApp app(run::inner(nullptr));
  auto main = app.get_window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->label(), "main");
  EXPECT_EQ(app.get_window("other"), nullptr);
  ASSERT_TRUE(main->unminimize() && main->show() && main->set_focus());
  // FakeWindow logs each method name in call order.
  auto fake = std::dynamic_pointer_cast<FakeWindow>(main);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  // A window handle kept after remove_window is still an object, but every call on it fails with
  // WindowGone.
  app.remove_window("main");
  EXPECT_EQ(app.get_window("main"), nullptr);
  EXPECT_EQ(main->show().error().kind(), FrameworkError::Kind::WindowGone);
}

TEST(FakeApp, CheckItemsChangedFromCodeDoNotReportAClick) {
  FakeApp app;
  std::vector<std::string> clicks;
  // The trailing arguments set the items' state, as the checks below show: pause starts enabled
  // and unchecked, and start is disabled.
  auto pause = *app.make_check_menu_item("pause", "Pause capture", true, false);
  auto start = *app.make_menu_item("start", "Start", false);
  auto separator = *app.make_separator();
  // The same separator object appears twice in the menu.
  auto menu = *app.make_menu({start, separator, pause, separator});
  ASSERT_TRUE(app.build_tray(
      {.id = "main",
       .icon_png = {},
       .icon_as_template = true,
       .tooltip = "Quorvelin",
       .menu = menu,
       .menu_on_left_click = true,
       .on_menu_event = [&](AppHandle&, const std::string& id) { clicks.push_back(id); }}));
  // Changing the check mark from code fires no menu event. Only click_menu_item does that, and it
  // also flips the mark.
  ASSERT_TRUE(pause->set_checked(true));
  EXPECT_TRUE(clicks.empty());
  EXPECT_TRUE(app.click_menu_item("pause"));
  EXPECT_EQ(pause->is_checked(), false);       // the user's click flipped the mark
  EXPECT_FALSE(app.click_menu_item("start"));  // disabled
  EXPECT_EQ(clicks, std::vector<std::string>{"pause"});

  auto update = *app.make_menu_item("update", "Update available", true);
  ASSERT_TRUE(menu->insert(update, 0));
  ASSERT_TRUE(menu->insert(*app.make_separator(), 1));
  // The four original items plus the two inserted give six, and insert at 0 puts update first.
  EXPECT_EQ(menu->items().size(), 6U);
  EXPECT_EQ(menu->items()[0]->id(), "update");
  EXPECT_EQ(app.tray_by_id("main")->id(), "main");
  EXPECT_EQ(app.tray_by_id("other"), nullptr);
}

TEST(FakeApp, MainThreadHandOff) {
  FakeApp app;
  int ran = 0;
  // Called on the main thread, the function runs before run_on_main_thread returns. From another
  // thread it is queued until drain_main_thread, which returns how many it ran.
  ASSERT_TRUE(app.run_on_main_thread([&] { ++ran; }));
  EXPECT_EQ(ran, 1);  // on the main thread it runs at once
  std::thread([&] { ASSERT_TRUE(app.run_on_main_thread([&] { ++ran; })); }).join();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(app.drain_main_thread(), 1U);
  EXPECT_EQ(ran, 2);
  // Once the loop is closed, the call fails with EventLoopGone and the function does not run.
  app.close_event_loop();
  EXPECT_EQ(app.run_on_main_thread([&] { ++ran; }).error().kind(),
            FrameworkError::Kind::EventLoopGone);
}

TEST(FakeApp, EventsReachNativeListenersAndAreRecorded) {
  FakeApp app(run::inner(nullptr));
  std::vector<nlohmann::ordered_json> seen;
  const auto id =
      app.listen("crash-test-outcome", [&](const Event& e) { seen.push_back(e.payload); });
  // The page-side emit command reaches native listeners and returns JSON null. Like app.emit, it
  // is recorded.
  ASSERT_TRUE(app.emit("auth-changed", true));
  EXPECT_EQ(app.invoke("plugin:event|emit", {{"event", "crash-test-outcome"}, {"payload", "ok"}}),
            nlohmann::ordered_json(nullptr));
  app.unlisten(id);
  // After unlisten the event is still recorded but no longer delivered. So emitted() holds all
  // three events, while seen holds only the one sent before unlisten.
  ASSERT_TRUE(app.emit("crash-test-outcome", "late"));
  EXPECT_EQ(seen, std::vector<nlohmann::ordered_json>{"ok"});
  ASSERT_EQ(app.emitted().size(), 3U);
  EXPECT_EQ(app.emitted()[0].name, "auth-changed");
  EXPECT_EQ(app.emitted()[0].payload, true);
}

TEST(FakeApp, ShortcutsAndState) {
  FakeApp app;
  // parse_accelerator folds CommandOrControl and Ctrl to Control, which is why the refused set and
  // the expected names use Control.
  auto s = *parse_accelerator("CommandOrControl+Shift+S");
  app.shortcuts().refused.insert("Control+Shift+P");
  std::vector<std::string> pressed;
  app.set_shortcut_handler([&](AppHandle&, const Shortcut& shortcut, ShortcutState state) {
    if (state == ShortcutState::Pressed) pressed.push_back(shortcut.to_string());
  });
  // A second registration of the same shortcut fails with ShortcutTaken. A shortcut in the refused
  // set fails with a message naming it.
  ASSERT_TRUE(app.global_shortcuts().register_shortcut(s));
  EXPECT_EQ(app.global_shortcuts().register_shortcut(s).error().kind(),
            FrameworkError::Kind::ShortcutTaken);
  auto refused = app.global_shortcuts().register_shortcut(*parse_accelerator("Ctrl+Shift+P"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the display refused the shortcut \"Control+Shift+P\"; another program may hold it");
  app.press_shortcut(s);
  // The handler records only Pressed, so the release adds nothing.
  app.press_shortcut(s, ShortcutState::Released);
  EXPECT_EQ(pressed, std::vector<std::string>{"Control+Shift+S"});

  struct AppState {
    int value = 7;
  };
  // For an unmanaged type, try_state gives nullptr and state().get gives an error whose message
  // names the type. manage accepts the first value of a type and refuses a second.
  EXPECT_EQ(app.try_state<AppState>(), nullptr);
  auto missing = app.state().get<AppState>();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("AppState"), std::string::npos);
  EXPECT_TRUE(app.manage(std::make_shared<AppState>()));
  EXPECT_FALSE(app.manage(std::make_shared<AppState>()));
  EXPECT_EQ(app.try_state<AppState>()->value, 7);
}

}  // namespace
}  // namespace quorvelin::framework::fake
