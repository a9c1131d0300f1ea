#include "quorvelin/update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "stand_in_server.hpp"
#include "temp_dir.hpp"
#include "test_tools.hpp"

namespace quorvelin {
namespace {

using namespace std::chrono_literals;
using testing::ChildEnd;
using testing::MinisignKey;
using testing::StandInServer;
using testing::TempDir;
using testing::TestCertificate;

constexpr std::uint64_t hour_ms = 3'600'000;
constexpr std::uint64_t t0 = 1'704'103'200'000;  // 2024-01-01T10:00:00.000Z

class FakeClock final : public Clock {
 public:
  std::atomic<std::uint64_t> now{t0};
  std::uint64_t unix_ms() override { return now.load(); }
};

Release release_of(std::string version) {
  Release release;
  release.version = std::move(version);
  release.url = "https://updates.example/quorvelin";
  release.signature = "c2lnbmF0dXJl";
  return release;
}

// ---- the pure rules -------------------------------------------------------

TEST(UpdateEndpoint, DropsEveryTrailingSlashAndKeepsAPath) {
  const std::string tail = "/api/updates/{{target}}/{{arch}}/{{current_version}}";
  const std::pair<std::string, std::string> cases[] = {
      {"https://time.example", "https://time.example" + tail},
      {"https://time.example/", "https://time.example" + tail},
      {"https://time.example///", "https://time.example" + tail},
      {"https://time.example/base/", "https://time.example/base" + tail},
      {"https://time.example:8443/a/b", "https://time.example:8443/a/b" + tail},
      {"", tail},
  };
  for (const auto& [base, expected] : cases) {
    SCOPED_TRACE(base);
    EXPECT_EQ(update::update_endpoint(base), expected);
  }
}

TEST(UpdateEndpoint, PlaceholdersAreFilledAsWrittenAndPercentEncoded) {
  UpdaterConfig config;
  config.current_version = "1.2.3-rc.1";
  EXPECT_EQ(update::fill_endpoint(update::update_endpoint("https://t.example/"), config),
            "https://t.example/api/updates/linux/x86_64/1.2.3-rc.1");
  EXPECT_EQ(update::fill_endpoint(
                "https://t.example/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D",
                config),
            "https://t.example/linux/x86_64/1.2.3-rc.1");
  EXPECT_EQ(UpdaterConfig{}.current_version, build::version);
  EXPECT_EQ(update::platform_key(config), "linux-x86_64");
}

TEST(UpdateVersions, ParseOnlySemanticVersions) {
  for (const char* valid :
       {"0.2.6", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(update::parse_version(valid).has_value()) << valid;
  }
  for (const char* invalid :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3-a_b", " 1.2.3", "18446744073709551616.0.0", "1.2.-3"}) {
    EXPECT_FALSE(update::parse_version(invalid).has_value()) << invalid;
  }
}

TEST(UpdateVersions, FollowSemanticVersionPrecedence) {
  // Each comes before the next.
  const char* ordered[] = {"0.2.6",
                           "0.2.7",
                           "0.9.0",
                           "0.10.0",
                           "1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-alpha.beta",
                           "1.0.0-beta",
                           "1.0.0-beta.2",
                           "1.0.0-beta.11",
                           "1.0.0-rc.1",
                           "1.0.0",
                           "2.0.0"};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(update::is_newer(ordered[i], ordered[j]), i > j)
          << ordered[i] << " vs " << ordered[j];
    }
  }
  EXPECT_FALSE(update::is_newer("1.0.0+build.2", "1.0.0+build.1"));  // build metadata is ignored
  EXPECT_FALSE(update::is_newer("v9.0.0", "0.2.6"));
  EXPECT_FALSE(update::is_newer("9.0.0", "garbage"));
}

TEST(UpdatePhaseRule, ChecksNeverDisturbAnInstallOrAWaitingRestart) {
  using P = UpdatePhase;
  struct Case {
    P current;
    std::optional<std::string> found;
    P expected;
  };
  const Case cases[] = {
      {P::idle(), std::nullopt, P::idle()},
      {P::idle(), "0.2.7", P::available("0.2.7")},
      {P::available("0.2.7"), std::nullopt, P::idle()},
      {P::available("0.2.7"), "0.2.8", P::available("0.2.8")},
      {P::installing("0.2.7"), std::nullopt, P::installing("0.2.7")},
      {P::installing("0.2.7"), "0.2.8", P::installing("0.2.7")},
      {P::ready_to_restart("0.2.7"), std::nullopt, P::ready_to_restart("0.2.7")},
      {P::ready_to_restart("0.2.7"), "0.2.8", P::ready_to_restart("0.2.7")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.current.kind));
    EXPECT_EQ(update::after_check(c.current, c.found), c.expected);
  }
}

TEST(UpdateItemRule, GivesTheThreeLabels) {
  EXPECT_EQ(update::update_menu_item(UpdatePhase::idle()), std::nullopt);
  EXPECT_EQ(update::update_menu_item(UpdatePhase::available("0.2.7")),
            (UpdateMenuItem{"Update available (0.2.7)", true}));
  EXPECT_EQ(update::update_menu_item(UpdatePhase::installing("0.2.7")),
            (UpdateMenuItem{"Installing 0.2.7\xE2\x80\xA6", false}));
  EXPECT_EQ(update::update_menu_item(UpdatePhase::ready_to_restart("0.2.7")),
            (UpdateMenuItem{"Restart to update to 0.2.7", true}));
}

TEST(UpdateSchedule, ChecksAtStartThenOncePast24Hours) {
  struct Case {
    std::optional<std::uint64_t> last;
    std::uint64_t now;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, t0, true},
      {t0, t0, false},
      {t0, t0 + 23 * hour_ms, false},
      {t0, t0 + 24 * hour_ms - 1, false},
      {t0, t0 + 24 * hour_ms, true},
      {t0, t0 + 30 * hour_ms, true},
      {t0, t0 - 1, true},  // the clock was set back before the last success
      {t0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(update::check_due(c.last, c.now), c.due);
  }
}

// ---- the manifest ------------------------------------------------------------

TEST(UpdateManifest, OffersOnlyANewerReleaseWithAPackageForThisPlatform) {
  UpdaterConfig config;
  config.current_version = "0.2.6";
  const auto read = [&](const nlohmann::json& manifest) {
    return update::read_manifest(manifest.dump(), config);
  };

  const auto top = read({{"version", "0.2.7"},
                         {"notes", "Fixes"},
                         {"pub_date", "2024-01-01T00:00:00Z"},
                         {"url", "https://u.example/q"},
                         {"signature", "c2ln"}});
  ASSERT_TRUE(top.has_value()) << top.error().message();
  ASSERT_TRUE(top->has_value());
  EXPECT_EQ(**top,
            (Release{"0.2.7", "Fixes", "2024-01-01T00:00:00Z", "https://u.example/q", "c2ln"}));

  const auto platforms =
      read({{"version", "0.3.0"},
            {"platforms",
             {{"darwin-aarch64", {{"url", "https://u.example/mac"}, {"signature", "bWFj"}}},
              {"linux-x86_64", {{"url", "https://u.example/linux"}, {"signature", "bGludXg="}}}}}});
  ASSERT_TRUE(platforms.has_value()) << platforms.error().message();
  ASSERT_TRUE(platforms->has_value());
  EXPECT_EQ((*platforms)->url, "https://u.example/linux");
  EXPECT_EQ((*platforms)->signature, "bGludXg=");
  EXPECT_EQ((*platforms)->notes, std::nullopt);

  // Not newer: nothing, whatever the package.
  for (const char* version : {"0.2.6", "0.2.5", "0.2.6-rc.1", "0.1.9"}) {
    const auto older = read({{"version", version}});
    ASSERT_TRUE(older.has_value()) << version;
    EXPECT_FALSE(older->has_value()) << version;
  }

  const auto elsewhere =
      read({{"version", "0.2.7"},
            {"platforms",
             {{"darwin-aarch64", {{"url", "https://u.example/m"}, {"signature", "c2ln"}}}}}});
  EXPECT_EQ(elsewhere.error().message(), "the release has no package for linux-x86_64");
  EXPECT_EQ(read({{"version", "0.2.7"}}).error().kind(), UpdateError::Kind::NoPackage);
}

TEST(UpdateManifest, RefusesWhatItCannotRead) {
  UpdaterConfig config;
  config.current_version = "0.2.6";
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "it is not a JSON object"},
      {"[1]", "it is not a JSON object"},
      {R"({"url":"https://u.example/q","signature":"c2ln"})", "\"version\" must be text"},
      {R"({"version":7})", "\"version\" must be text"},
      {R"({"version":"v0.3.0"})", "\"v0.3.0\" is not a version"},
      {R"({"version":"0.3.0","notes":5,"url":"https://u.example/q","signature":"x"})",
       "\"notes\" must be text"},
      {R"({"version":"0.3.0","url":"https://u.example/q"})",
       "the package's \"signature\" must be text"},
      {R"({"version":"0.3.0","url":"file:///etc/passwd","signature":"x"})",
       "the package's \"url\" is not an http or https URL"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":"https://u.example/q"}})",
       "\"platforms.linux-x86_64\" must be an object"},
  };
  for (const auto& [json, what] : cases) {
    SCOPED_TRACE(json);
    const auto read = update::read_manifest(json, config);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "the release manifest is not valid: " + what);
  }
}

// ---- the state ---------------------------------------------------------------

TEST(UpdateStateTest, ChecksAndClicksMoveThePhase) {
  int stored = 0;
  UpdateState state([&] { ++stored; });
  EXPECT_EQ(state.phase(), UpdatePhase::idle());
  EXPECT_EQ(state.click().kind, UpdateState::Click::Kind::Nothing);

  EXPECT_EQ(state.finish_check(std::nullopt, t0), UpdatePhase::idle());
  EXPECT_EQ(state.last_checked_ms(), t0);
  EXPECT_EQ(stored, 1);  // a successful check always stores

  state.finish_check(release_of("0.2.7"), t0 + 1);
  EXPECT_EQ(state.phase(), UpdatePhase::available("0.2.7"));
  EXPECT_EQ(state.pending(), release_of("0.2.7"));

  const auto click = state.click();
  EXPECT_EQ(click.kind, UpdateState::Click::Kind::Install);
  EXPECT_EQ(click.release, release_of("0.2.7"));
  EXPECT_EQ(click.version, "0.2.7");
  EXPECT_EQ(state.phase(), UpdatePhase::installing("0.2.7"));
  EXPECT_EQ(state.click().kind, UpdateState::Click::Kind::Nothing);  // disabled while installing

  // A check during the install only renews the time.
  state.finish_check(release_of("0.2.8"), t0 + 2);
  state.finish_check(std::nullopt, t0 + 3);
  EXPECT_EQ(state.phase(), UpdatePhase::installing("0.2.7"));
  EXPECT_EQ(state.pending(), release_of("0.2.7"));
  EXPECT_EQ(state.last_checked_ms(), t0 + 3);

  state.set_phase(UpdatePhase::ready_to_restart("0.2.7"));
  state.finish_check(std::nullopt, t0 + 4);
  EXPECT_EQ(state.phase(), UpdatePhase::ready_to_restart("0.2.7"));
  const auto restart = state.click();
  EXPECT_EQ(restart.kind, UpdateState::Click::Kind::Restart);
  EXPECT_EQ(restart.version, "0.2.7");
}

TEST(UpdateStateTest, AReleaseNoLongerOfferedLeavesTheMenu) {
  UpdateState state;
  state.finish_check(release_of("0.2.7"), t0);
  state.finish_check(std::nullopt, t0 + 1);
  EXPECT_EQ(state.phase(), UpdatePhase::idle());
  EXPECT_EQ(state.pending(), std::nullopt);
  // Available without a record (a phase stored by hand) does nothing on click.
  state.set_phase(UpdatePhase::available("0.2.7"));
  EXPECT_EQ(state.click().kind, UpdateState::Click::Kind::Nothing);
  EXPECT_EQ(state.phase(), UpdatePhase::available("0.2.7"));
}

// A check racing the click: once the click has stored Installing, no check
// may replace it, and the record the click takes is the one its phase names.
TEST(UpdateStateTest, AClickRacingChecksKeepsInstallingAndItsOwnRecord) {
  for (int round = 0; round < 200; ++round) {
    UpdateState state;
    state.finish_check(release_of("1.0.0"), t0);
    std::atomic<int> checks{0};
    std::atomic<bool> clicked{false};
    std::thread checker([&] {
      while (!clicked.load()) {
        state.finish_check(release_of(checks.load() % 2 == 0 ? "1.0.1" : "1.0.2"), t0 + 1);
        ++checks;
      }
      for (int i = 0; i < 5; ++i) state.finish_check(release_of("1.0.3"), t0 + 2);
    });
    while (checks.load() < 20) {
    }
    const UpdateState::Click click = state.click();  // the checks keep it Available until now
    clicked.store(true);
    checker.join();
    ASSERT_EQ(click.kind, UpdateState::Click::Kind::Install);
    ASSERT_TRUE(click.release.has_value());
    EXPECT_EQ(click.release->version, click.version);
    ASSERT_EQ(state.phase(), UpdatePhase::installing(click.version)) << "round " << round;
    EXPECT_EQ(state.pending(), click.release);
  }
}

TEST(UpdateScheduleThread, WakesAtOnceThenChecksOnlyWhenDueAndStopsOnRequest) {
  UpdateState state;
  FakeClock clock;
  std::atomic<int> checks{0};
  const auto run_check = [&] {
    ++checks;
    state.finish_check(std::nullopt, clock.unix_ms());
  };
  const auto wait_for = [&](int n) {
    for (int i = 0; i < 500 && checks.load() < n; ++i) std::this_thread::sleep_for(2ms);
    return checks.load();
  };
  std::jthread thread(
      [&](std::stop_token stop) { update::run_schedule(stop, state, clock, run_check, 5ms); });
  EXPECT_EQ(wait_for(1), 1);
  clock.now = t0 + 23 * hour_ms;
  std::this_thread::sleep_for(60ms);  // a dozen wakes
  EXPECT_EQ(checks.load(), 1);
  clock.now = t0 + 24 * hour_ms;
  EXPECT_EQ(wait_for(2), 2);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(checks.load(), 2);

  // A failed check leaves the time alone, so every wake tries again.
  clock.now = t0 + 48 * hour_ms;
  std::atomic<int> failures{0};
  UpdateState failing;
  std::jthread retrying([&](std::stop_token stop) {
    update::run_schedule(
        stop, failing, clock, [&] { ++failures; }, 2ms);
  });
  for (int i = 0; i < 500 && failures.load() < 3; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_GE(failures.load(), 3);

  const auto asked = std::chrono::steady_clock::now();
  thread.request_stop();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

TEST(UpdateScheduleThread, AnHourlyWakeSleepsUntilStopped) {
  UpdateState state;
  FakeClock clock;
  std::atomic<int> checks{0};
  std::jthread thread(
      [&](std::stop_token stop) { update::run_schedule(stop, state, clock, [&] { ++checks; }); });
  for (int i = 0; i < 500 && checks.load() < 1; ++i) std::this_thread::sleep_for(2ms);
  const auto asked = std::chrono::steady_clock::now();
  thread.request_stop();
  thread.join();
  EXPECT_EQ(checks.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

// ---- against the stand-in server over HTTPS -------------------------------

class UpdateServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  void SetUp() override {
    if (!StandInServer::available()) GTEST_SKIP() << "the stand-in server is not built";
    certificate_ = std::make_unique<TestCertificate>();
    server_ = std::make_unique<StandInServer>(certificate_->server_args());
    http_ = std::make_unique<BlockingHttp>(10s, certificate_->ca_file());
    config_.pubkey = key_->public_key_base64();
    config_.current_version = "0.2.6";
    executable_ = dir_.path() / "bin" / "quorvelin";
    std::filesystem::create_directories(executable_.parent_path());
    testing::write_file(executable_, old_build);
    ::chmod(executable_.c_str(), 0755);
  }

  static constexpr std::string_view old_build = "#!/bin/sh\necho old build\n";

  void script(const nlohmann::json& body) {
    const auto put = http_->request("PUT", server_->origin() + "/__test/updates", {}, body.dump());
    ASSERT_TRUE(put.has_value() && put->status == 200);
  }

  void put_package(const std::string& name, std::string_view bytes,
                   std::optional<std::size_t> cut_at = std::nullopt) {
    std::string path = "/__test/packages/" + name;
    if (cut_at) path += "?cutAt=" + std::to_string(*cut_at);
    const auto put = http_->request("PUT", server_->origin() + path, {}, bytes);
    ASSERT_TRUE(put.has_value() && put->status == 200);
  }

  // Offers `version` with a package and its signature as given.
  void offer(const std::string& version, const std::string& package_name,
             const std::string& signature_text) {
    script({{"release",
             {{"version", version},
              {"notes", "Test release"},
              {"url", server_->origin() + "/packages/" + package_name},
              {"signature", testing::base64(signature_text)}}}});
  }

  nlohmann::json requests() {
    const auto got = http_->request("GET", server_->origin() + "/__test/state", {}, std::nullopt);
    return nlohmann::json::parse(got->body)["requests"];
  }

  std::string check(UpdateState& state, std::optional<std::string> server_url) {
    ::testing::internal::CaptureStderr();
    update::check(state, server_url, *http_, config_, clock_);
    return ::testing::internal::GetCapturedStderr();
  }

  std::string install(UpdateState& state) {
    const auto click = state.click();
    EXPECT_EQ(click.kind, UpdateState::Click::Kind::Install);
    if (!click.release) return "no click";
    ::testing::internal::CaptureStderr();
    update::install(state, *http_, config_, *click.release, click.version, executable_);
    return ::testing::internal::GetCapturedStderr();
  }

  // The directory holds the executable and nothing else (no leftovers).
  void expect_only_the_executable() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(executable_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"quorvelin"});
  }

  static MinisignKey* key_;
  static MinisignKey* other_key_;
  TempDir dir_;
  std::unique_ptr<TestCertificate> certificate_;
  std::unique_ptr<StandInServer> server_;
  std::unique_ptr<BlockingHttp> http_;
  UpdaterConfig config_;
  FakeClock clock_;
  std::filesystem::path executable_;
};
MinisignKey* UpdateServer::key_ = nullptr;
MinisignKey* UpdateServer::other_key_ = nullptr;

TEST_F(UpdateServer, NoUpdateIsASuccessfulCheck) {
  UpdateState state;
  EXPECT_EQ(check(state, server_->origin() + "/"), "");
  EXPECT_EQ(state.last_checked_ms(), t0);
  EXPECT_EQ(state.phase(), UpdatePhase::idle());
  const auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["path"], "/api/updates/linux/x86_64/0.2.6");
  EXPECT_EQ(logged[0]["status"], 204);
}

TEST_F(UpdateServer, CheckFindsInstallsAndRestartsIntoTheNewRelease) {
  const std::string marker = dir_.file("started");
  const std::string new_build = "#!/bin/sh\necho \"new build $*\" > '" + marker + "'\n";
  put_package("quorvelin", new_build);
  offer("0.2.7", "quorvelin",
        key_->sign(new_build, "timestamp:1700000000\tfile:quorvelin\tversion:0.2.7"));

  std::vector<UpdatePhase> seen;
  UpdateState* self = nullptr;
  UpdateState state([&] { seen.push_back(self->phase()); });
  self = &state;
  EXPECT_EQ(check(state, server_->origin()), "");
  EXPECT_EQ(state.phase(), UpdatePhase::available("0.2.7"));
  EXPECT_EQ(update::update_menu_item(state.phase())->label, "Update available (0.2.7)");
  ASSERT_TRUE(state.pending().has_value());
  EXPECT_EQ(state.pending()->notes, "Test release");
  EXPECT_EQ(testing::read_file(executable_), old_build);  // nothing is fetched before the click

  EXPECT_EQ(install(state), "");
  EXPECT_EQ(state.phase(), UpdatePhase::ready_to_restart("0.2.7"));
  EXPECT_EQ(seen, (std::vector<UpdatePhase>{UpdatePhase::available("0.2.7"),
                                            UpdatePhase::installing("0.2.7"),
                                            UpdatePhase::ready_to_restart("0.2.7")}));
  EXPECT_EQ(testing::read_file(executable_), new_build);
  struct stat info {};
  ASSERT_EQ(::stat(executable_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  expect_only_the_executable();

  // The click on "Restart to update to 0.2.7" runs the new file.
  const auto click = state.click();
  ASSERT_EQ(click.kind, UpdateState::Click::Kind::Restart);
  const ChildEnd end = testing::run_in_child([&] {
    update::ExecRestarter restarter(executable_, {executable_.string(), "--updated"});
    const auto failed = restarter.restart();
    return failed ? 0 : 3;  // only reached when exec failed
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(testing::read_file(marker), "new build --updated\n");
}

TEST_F(UpdateServer, TheLegacySignatureFormInstallsToo) {
  const std::string new_build = "#!/bin/sh\necho legacy\n";
  put_package("legacy", new_build);
  offer("0.3.0", "legacy", key_->sign(new_build, "version:0.3.0", /*legacy=*/true));
  UpdateState state;
  EXPECT_EQ(check(state, server_->origin()), "");
  EXPECT_EQ(install(state), "");
  EXPECT_EQ(testing::read_file(executable_), new_build);
}

TEST_F(UpdateServer, ARefusedPackageLeavesTheExecutableAndOffersTheReleaseAgain) {
  const std::string new_build = "#!/bin/sh\necho new build\n";
  const std::string good = key_->sign(new_build, "timestamp:1\tversion:0.2.7");
  std::string tampered_comment = good;
  {
    const auto at = tampered_comment.find("version:0.2.7");
    tampered_comment.replace(at, 13, "version:0.2.8");
  }
  struct Case {
    std::string name;
    std::string served;                 // the package bytes the server holds
    std::optional<std::size_t> cut_at;  // the connection ends after this many bytes
    std::string signature;              // the signature file's text
    std::string error;                  // the message, or its start when it ends in "*"
  };
  const Case cases[] = {
      {"unsigned", new_build, std::nullopt, "", "the update signature is not a minisign signature"},
      {"signature of garbage", new_build, std::nullopt, "untrusted comment: x\nnot a signature\n",
       "the update signature is not a minisign signature"},
      {"signed with another key", new_build, std::nullopt,
       other_key_->sign(new_build, "version:0.2.7"), "the update was signed with another key"},
      {"signature of other bytes", new_build, std::nullopt,
       key_->sign("#!/bin/sh\necho evil\n", "version:0.2.7"),
       "the update signature does not match the package"},
      {"package changed after signing", new_build + "rm -rf ~\n", std::nullopt, good,
       "the update signature does not match the package"},
      {"package stored cut short", new_build.substr(0, 12), std::nullopt, good,
       "the update signature does not match the package"},
      {"download cut short", new_build, 12, good, "*"},
      {"trusted comment edited", new_build, std::nullopt, tampered_comment,
       "the trusted comment of the update signature does not verify"},
      {"no version in the trusted comment", new_build, std::nullopt,
       key_->sign(new_build, "timestamp:1\tfile:quorvelin"),
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
       "`requireSignedVersion`."},
      {"signed for another version", new_build, std::nullopt,
       key_->sign(new_build, "timestamp:1\tversion:0.2.6"),
       "the update signature was made for version 0.2.6, not 0.2.7"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "package-" + std::to_string(n++);
    put_package(name, c.served, c.cut_at);
    offer("0.2.7", name, c.signature);
    UpdateState state;
    ASSERT_EQ(check(state, server_->origin()), "");
    const std::string err = install(state);
    const std::string prefix = "quorvelin: installing 0.2.7 failed: ";
    if (c.error == "*") {
      EXPECT_TRUE(err.starts_with(prefix) && err.ends_with("\n") && err.size() > prefix.size() + 1)
          << err;
    } else {
      EXPECT_EQ(err, prefix + c.error + "\n");
    }
    EXPECT_EQ(state.phase(), UpdatePhase::available("0.2.7"));
    EXPECT_EQ(update::update_menu_item(state.phase()),
              (UpdateMenuItem{"Update available (0.2.7)", true}));
    EXPECT_EQ(testing::read_file(executable_), old_build);
    expect_only_the_executable();
    // The record is still pending: the next click starts over with it.
    EXPECT_EQ(state.click().kind, UpdateState::Click::Kind::Install);
  }
}

TEST_F(UpdateServer, AMissingPackageFailsTheInstall) {
  offer("0.2.7", "nowhere", key_->sign("x", "version:0.2.7"));
  UpdateState state;
  ASSERT_EQ(check(state, server_->origin()), "");
  EXPECT_EQ(install(state),
            "quorvelin: installing 0.2.7 failed: the update package could not be downloaded: the "
            "server answered 404\n");
  EXPECT_EQ(state.phase(), UpdatePhase::available("0.2.7"));
}

TEST_F(UpdateServer, ALocationTheUserCannotWriteFailsTheInstall) {
  const std::string new_build = "#!/bin/sh\necho new build\n";
  put_package("quorvelin", new_build);
  offer("0.2.7", "quorvelin", key_->sign(new_build, "version:0.2.7"));
  UpdateState state;
  ASSERT_EQ(check(state, server_->origin()), "");

  // The directory belongs to someone else and is not writable; as root the
  // install runs in a child that gives up its rights first.
  const auto bin = executable_.parent_path();
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(bin.c_str(), 0555);
  const auto ca = dir_.path() / "ca.pem";
  std::filesystem::copy_file(certificate_->ca_file(), ca);
  ::chmod(ca.c_str(), 0644);
  const ChildEnd end = testing::run_in_child([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    BlockingHttp http(10s, ca);
    const auto click = state.click();
    if (!click.release) return 11;
    update::install(state, http, config_, *click.release, click.version, executable_);
    return state.phase() == UpdatePhase::available("0.2.7") ? 0 : 12;
  });
  ::chmod(bin.c_str(), 0755);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(end.err, "quorvelin: installing 0.2.7 failed: cannot write the new executable beside " +
                         executable_.string() + ": Permission denied\n");
  EXPECT_EQ(testing::read_file(executable_), old_build);
  expect_only_the_executable();
}

TEST_F(UpdateServer, AFailedCheckRecordsNothing) {
  UpdateState state;
  script({{"status", 500}});
  EXPECT_EQ(
      check(state, server_->origin()),
      "quorvelin: update check failed: Could not fetch a valid release JSON from the remote\n");
  script({{"release", {{"version", "0.3.0"}}}});
  EXPECT_EQ(check(state, server_->origin()),
            "quorvelin: update check failed: the release has no package for linux-x86_64\n");
  script({{"release", "not a manifest"}});
  EXPECT_EQ(check(state, server_->origin()),
            "quorvelin: update check failed: the release manifest is not valid: it is not a JSON "
            "object\n");
  EXPECT_EQ(state.last_checked_ms(), std::nullopt);
  EXPECT_EQ(state.phase(), UpdatePhase::idle());
}

TEST_F(UpdateServer, AnOlderOrEqualReleaseIsNoUpdateAndClearsAnOfferedOne) {
  UpdateState state;
  const std::string build = "#!/bin/sh\n";
  put_package("p", build);
  offer("0.2.7", "p", key_->sign(build, "version:0.2.7"));
  check(state, server_->origin());
  ASSERT_EQ(state.phase(), UpdatePhase::available("0.2.7"));
  offer("0.2.6", "p", key_->sign(build, "version:0.2.6"));
  clock_.now = t0 + 5;
  EXPECT_EQ(check(state, server_->origin()), "");
  EXPECT_EQ(state.phase(), UpdatePhase::idle());
  EXPECT_EQ(state.pending(), std::nullopt);
  EXPECT_EQ(state.last_checked_ms(), t0 + 5);
}

TEST_F(UpdateServer, TlsVerificationStaysOn) {
  BlockingHttp untrusting(10s);
  UpdateState state;
  ::testing::internal::CaptureStderr();
  update::check(state, server_->origin(), untrusting, config_, clock_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("quorvelin: update check failed: https://127.0.0.1:")) << err;
  EXPECT_NE(err.find("Connection Failed"), std::string::npos) << err;
  EXPECT_EQ(state.last_checked_ms(), std::nullopt);
}

TEST_F(UpdateServer, ABuildWithoutAKeySkipsEveryCheck) {
  config_.pubkey = "";
  UpdateState state;
  EXPECT_EQ(check(state, server_->origin()),
            "quorvelin: update check skipped: the updater's public key is not a minisign public "
            "key\n");
  EXPECT_TRUE(requests().empty());
}

TEST(UpdateCheck, APlainHttpServerIsSkippedWithoutARequest) {
  if (!StandInServer::available()) GTEST_SKIP() << "the stand-in server is not built";
  StandInServer server;
  BlockingHttp http(5s);
  FakeClock clock;
  UpdaterConfig config;
  UpdateState state;
  for (const std::string& url : {server.origin(), std::string("ftp://127.0.0.1/")}) {
    ::testing::internal::CaptureStderr();
    update::check(state, url, http, config, clock);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvelin: update check skipped: The configured updater endpoint must use a secure "
              "protocol like `https`.\n");
  }
  // No server URL, or one that is no URL: silently no check.
  for (const std::optional<std::string>& url :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"not a url"}}) {
    ::testing::internal::CaptureStderr();
    update::check(state, url, http, config, clock);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(state.last_checked_ms(), std::nullopt);
  const auto log = http.request("GET", server.origin() + "/__test/state", {}, std::nullopt);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(nlohmann::json::parse(log->body)["requestCount"], 0);
}

TEST(UpdateRestart, AProgramThatCannotStartIsAnError) {
  update::ExecRestarter restarter("/nonexistent/quorvelin", {"quorvelin"});
  const auto result = restarter.restart();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "cannot start /nonexistent/quorvelin: No such file or directory");
}

TEST(UpdateInstall, TheRunningExecutableIsFoundAndAMissingDirectoryIsAnError) {
  const auto self = update::current_executable();
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->filename(), "core_tests");

  const std::uint8_t bytes[] = {1, 2, 3};
  const auto missing = update::install_executable(bytes, "/nonexistent/dir/quorvelin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "cannot write the new executable beside /nonexistent/dir/quorvelin: No such file or "
            "directory");
}

}  // namespace
}  // namespace quorvelin
