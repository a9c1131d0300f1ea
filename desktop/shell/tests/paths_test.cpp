#include "framework/paths.hpp"

#include <map>

#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvelin::framework {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

constexpr std::string_view id = "com.nimbrelstudio.quorvelin";

TEST(AppPaths, DefaultsUnderHome) {
  auto paths = resolve_paths(id, env_of({{"HOME", "/home/ada"}}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->config_dir, "/home/ada/.config/com.nimbrelstudio.quorvelin");
  EXPECT_EQ(paths->data_dir, "/home/ada/.local/share/com.nimbrelstudio.quorvelin");
  EXPECT_EQ(paths->cache_dir, "/home/ada/.cache/com.nimbrelstudio.quorvelin");
  EXPECT_EQ(paths->log_dir, "/home/ada/.local/state/com.nimbrelstudio.quorvelin/logs");
  EXPECT_EQ(paths->runtime_dir, "/tmp/quorvelin-runtime-" + std::to_string(::getuid()) +
                                    "/com.nimbrelstudio.quorvelin");
}

TEST(AppPaths, XdgVariablesWinWhenAbsolute) {
  auto paths = resolve_paths(id, env_of({{"HOME", "/home/ada"},
                                         {"XDG_CONFIG_HOME", "/cfg"},
                                         {"XDG_DATA_HOME", "relative/data"},
                                         {"XDG_CACHE_HOME", ""},
                                         {"XDG_STATE_HOME", "/state"},
                                         {"XDG_RUNTIME_DIR", "/run/user/1000"}}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->config_dir, "/cfg/com.nimbrelstudio.quorvelin");
  EXPECT_EQ(paths->data_dir, "/home/ada/.local/share/com.nimbrelstudio.quorvelin");
  EXPECT_EQ(paths->cache_dir, "/home/ada/.cache/com.nimbrelstudio.quorvelin");
  EXPECT_EQ(paths->log_dir, "/state/com.nimbrelstudio.quorvelin/logs");
  EXPECT_EQ(paths->runtime_dir, "/run/user/1000/com.nimbrelstudio.quorvelin");
}

TEST(AppPaths, NoHomeIsAnErrorUnlessEveryFolderIsGiven) {
  auto none = resolve_paths(id, env_of({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "could not determine the home directory");
  EXPECT_FALSE(resolve_paths(id, env_of({{"HOME", "relative"}})));
  auto all = resolve_paths(id, env_of({{"XDG_CONFIG_HOME", "/c"},
                                       {"XDG_DATA_HOME", "/d"},
                                       {"XDG_CACHE_HOME", "/k"},
                                       {"XDG_STATE_HOME", "/s"}}));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->config_dir, "/c/com.nimbrelstudio.quorvelin");
}

}  // namespace
}  // namespace quorvelin::framework
