#include "framework/single_instance.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quorvelin::framework {
namespace {

TEST(SingleInstance, ALaterCopyHandsItsLaunchToTheFirst) {
  testing::TempDir dir;
  const auto runtime = dir.path() / "run" / "com.nimbrelstudio.quorvelin";
  auto first = InstanceGuard::acquire(runtime);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));
  struct stat info {};
  ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777U, 0700U);

  auto second = InstanceGuard::acquire(runtime);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<InstanceGuard::AnotherInstance>(*second));

  std::vector<Launch> launches;
  std::get<std::unique_ptr<InstanceGuard>>(*first)->listen(
      [&](const Launch& launch) { launches.push_back(launch); });
  Result<void> told = fail(FrameworkError::Kind::Io, "not yet");
  bool done = false;
  std::thread later([&] {
    told = notify_instance(runtime, Launch{{"quorvelin", "--flag"}, "/home/ada"});
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!done || launches.empty()) && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  later.join();
  EXPECT_TRUE(told) << told.error().message();
  ASSERT_EQ(launches.size(), 1U);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"quorvelin", "--flag"}));
  EXPECT_EQ(launches[0].cwd, "/home/ada");

  // When the first copy ends, the next one becomes the first.
  first->emplace<InstanceGuard::AnotherInstance>();
  auto next = InstanceGuard::acquire(runtime);
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*next));
}

TEST(SingleInstance, NoRunningCopyIsAnErrorAfterTheDeadline) {
  testing::TempDir dir;
  auto told = notify_instance(dir.path(), Launch{}, std::chrono::milliseconds(200));
  ASSERT_FALSE(told);
  EXPECT_TRUE(told.error().message().starts_with("cannot reach the running instance"))
      << told.error().message();
}

}  // namespace
}  // namespace quorvelin::framework
