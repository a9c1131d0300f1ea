#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include "app_config.hpp"

namespace quorvelin::framework {
namespace {

class Permissions : public ::testing::Test {
 protected:
  CommandAuthority authority{app_config::acl_tables()};
  Origin local = Origin::local("quorvelin://localhost/app/");

  std::optional<std::string> check(std::string_view command, const Origin& origin,
                                   std::string_view window = "main") {
    return authority.refusal(command, origin, window, window);
  }
};

TEST_F(Permissions, TheTableHoldsExactlyTheGrantedCommands) {
  const auto& allowed = authority.tables().allowed;
  EXPECT_EQ(allowed.size(), 112U);
  EXPECT_TRUE(authority.tables().denied.empty());
  for (const auto& [key, grants] : allowed) {
    ASSERT_EQ(grants.size(), 1U) << key;
    EXPECT_EQ(grants[0].context, Grant::Context::Local) << key;
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << key;
  }
}

TEST_F(Permissions, EveryDesktopCommandIsGrantedToMain) {
  ASSERT_EQ(app_config::desktop_commands().size(), 14U);
  for (const auto& command : app_config::desktop_commands()) {
    EXPECT_EQ(check(command, local), std::nullopt) << command;
  }
}

TEST_F(Permissions, OtherOriginsAndWindowsHoldNoGrant) {
  const Origin remote = Origin::remote("https://calendar.example.com/consent");
  for (const auto& command : app_config::desktop_commands()) {
    EXPECT_EQ(check(command, remote), not_allowed_message(command)) << command;
    EXPECT_EQ(check(command, local, "settings"), not_allowed_message(command)) << command;
  }
  EXPECT_EQ(check("plugin:event|listen", remote), "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(check("plugin:window|show", local, "mainx"),
            "Command plugin:window|show not allowed by ACL");
}

TEST_F(Permissions, FrameworkCommandsFollowTheTable) {
  const std::pair<const char*, bool> cases[] = {
      {"plugin:window|show", true},
      {"plugin:window|set_focus", true},
      {"plugin:window|set_theme", true},
      {"plugin:window|unminimize", true},
      {"plugin:window|hide", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:event|emit", true},
      {"plugin:event|emit_to", true},
      {"plugin:app|version", true},
      {"plugin:crash-report|report_error", true},
      {"plugin:window|close", false},
      {"plugin:window|set_size", false},
      {"plugin:window|maximize", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:webview|print", false},
      {"plugin:app|app_hide", false},
      {"plugin:autostart|enable", false},
      {"plugin:autostart|disable", false},
      {"plugin:autostart|is_enabled", false},
      {"plugin:global-shortcut|register", false},
      {"plugin:global-shortcut|unregister_all", false},
      {"plugin:opener|open_url", false},
      {"plugin:opener|reveal_item_in_dir", false},
      {"plugin:updater|check", false},
      {"plugin:updater|download_and_install", false},
  };
  for (const auto& [command, granted] : cases) {
    const auto refusal = check(command, local);
    if (granted) {
      EXPECT_EQ(refusal, std::nullopt) << command;
    } else {
      EXPECT_EQ(refusal, std::string("Command ") + command + " not allowed by ACL");
    }
  }
}

TEST_F(Permissions, AMisspeltCommandIsRefusedByTheCheckNotAsUnknown) {
  EXPECT_EQ(check("desktop_stat", local), "Command desktop_stat not allowed by ACL");
  EXPECT_EQ(check("", local), "Command  not allowed by ACL");
}

TEST(PermissionRules, DeniedWinsAndPatternsAreWildcards) {
  AclTables tables;
  tables.allowed["a"] = {Grant{Grant::Context::Local, {}, {"ma*"}, {}}};
  tables.allowed["b"] = {Grant{Grant::Context::Remote, "https://*.example.com/*", {"main"}, {}}};
  tables.allowed["c"] = {Grant{Grant::Context::Local, {}, {}, {"view-?"}}};
  tables.denied["a2"] = {};
  tables.allowed["a2"] = tables.allowed["a"];
  CommandAuthority authority(tables);
  const auto local = Origin::local();
  EXPECT_EQ(authority.refusal("a", local, "main", ""), std::nullopt);
  EXPECT_EQ(authority.refusal("a", local, "mail", ""), std::nullopt);
  EXPECT_NE(authority.refusal("a", local, "other", ""), std::nullopt);
  EXPECT_NE(authority.refusal("a2", local, "main", ""), std::nullopt);
  EXPECT_EQ(authority.refusal("b", Origin::remote("https://x.example.com/p"), "main", ""),
            std::nullopt);
  EXPECT_NE(authority.refusal("b", Origin::remote("https://evil.test/p"), "main", ""),
            std::nullopt);
  EXPECT_NE(authority.refusal("b", local, "main", ""), std::nullopt);
  EXPECT_EQ(authority.refusal("c", local, "w", "view-1"), std::nullopt);
  EXPECT_NE(authority.refusal("c", local, "w", "view-10"), std::nullopt);
  tables.app_manifest = false;
  CommandAuthority unchecked(tables);
  EXPECT_EQ(unchecked.refusal("anything", Origin::remote("x"), "w", ""), std::nullopt);
  EXPECT_NE(unchecked.refusal("plugin:x|y", Origin::remote("x"), "w", ""), std::nullopt);
}

TEST(PermissionRules, NotFoundNamesTheShortCommand) {
  EXPECT_EQ(not_found_message(command_short_name("plugin:window|available_monitors")),
            "Command available_monitors not found");
  EXPECT_EQ(not_found_message(command_short_name("desktop_state")),
            "Command desktop_state not found");
  EXPECT_EQ(command_short_name("plugin:nobar"), "plugin:nobar");
}

}  // namespace
}  // namespace quorvelin::framework
