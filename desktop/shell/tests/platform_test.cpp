#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "platform/opener.hpp"
#include "temp_dir.hpp"

namespace quorvelin::platform {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

bool wait_for_file(const std::filesystem::path& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(Autostart, TheEntryStartsThisExecutableWhateverItsPath) {
  testing::TempDir dir;
  // Spaces, quotes and shell characters must reach the launcher unchanged.
  const auto folder = dir.path() / "Quorvelin Apps";
  std::filesystem::create_directories(folder);
  const std::string program = (folder / "quor\"velin$HOME`id`\\bin").string();
  {
    std::ofstream out(program);
    out << "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  XdgAutostart autostart("com.nimbrelstudio.quorvelin", "Quorvelin", program, dir.path());
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);

  const auto entry = dir.path() / "autostart" / "com.nimbrelstudio.quorvelin.desktop";
  ASSERT_EQ(autostart.entry_path(), entry);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read_file(entry);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Quorvelin");
  // Launched as a session would at login: the exact program starts.
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
  EXPECT_TRUE(wait_for_file(folder / "started")) << read_file(entry);
  EXPECT_TRUE(g_desktop_app_info_get_boolean(info, "X-GNOME-Autostart-enabled"));
  g_object_unref(info);

  // Enabling again rewrites the same entry; disabling removes it, twice is fine.
  ASSERT_TRUE(autostart.enable());
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(autostart.disable());
}

TEST(Autostart, RefusesAPathThatWouldBreakTheEntry) {
  testing::TempDir dir;
  XdgAutostart autostart("id", "Quorvelin", "/tmp/a\nExec=/bin/evil", dir.path());
  auto result = autostart.enable();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "cannot find this program's executable: the path holds a line break");
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(Autostart, ExecValues) {
  EXPECT_EQ(desktop_exec_value("/usr/bin/quorvelin"), "\"/usr/bin/quorvelin\"");
  EXPECT_EQ(desktop_exec_value("/a b/100%"), "\"/a b/100%%\"");
  EXPECT_EQ(desktop_exec_value("/a$b"), "\"/a\\\\$b\"");
}

// The opener hands the URL to the scheme's default application as one
// argument: a handler registered for a test scheme records what it got.
TEST(Opener, LaunchesTheDefaultHandlerWithTheUrlAsIs) {
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  const auto config = dir.path() / "config";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  const auto handler = dir.path() / "handler.sh";
  const auto record = dir.path() / "opened";
  {
    std::ofstream out(handler);
    out << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << record.string() << ".tmp\" && mv \""
        << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  {
    std::ofstream out(data / "applications" / "qvtest-handler.desktop");
    out << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/qvtest;\n";
  }
  {
    std::ofstream out(config / "mimeapps.list");
    out << "[Default Applications]\nx-scheme-handler/qvtest=qvtest-handler.desktop\n";
  }

  GioOpener opener;
  const std::string url = "qvtest://open?a=1&b=$(touch%20/tmp/never);x";
  ASSERT_TRUE(opener.open_url(url));
  EXPECT_TRUE(wait_for_file(record));
  EXPECT_EQ(read_file(record), url);

  auto unknown = opener.open_url("qvnothing://x");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("cannot open qvnothing://x: "))
      << unknown.error().message();
}

}  // namespace
}  // namespace quorvelin::platform
