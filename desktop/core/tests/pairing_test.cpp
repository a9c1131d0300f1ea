#include "quorvelin/pairing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "memory_keychain.hpp"
#include "quorvelin/keychain.hpp"
#include "temp_dir.hpp"

namespace quorvelin {
namespace {

using testing::TempDir;

// A token store in memory whose save and clear can be made to fail.
class FakeTokenStore final : public TokenStore {
 public:
  TokenResult<std::optional<OAuthTokens>> load() override {
    if (load_error) return std::unexpected(*load_error);
    return stored;
  }
  TokenResult<void> save(const OAuthTokens& tokens) override {
    if (fail_writes) return std::unexpected(TokenError::store("keychain is locked"));
    stored = tokens;
    return {};
  }
  TokenResult<void> clear() override {
    ++clears;
    if (fail_writes) return std::unexpected(TokenError::store("keychain is locked"));
    stored.reset();
    return {};
  }

  std::optional<OAuthTokens> stored;
  std::optional<TokenError> load_error;
  bool fail_writes = false;
  int clears = 0;
};

OAuthTokens tokens_for(const std::string& client_id, const std::string& access = "access-1") {
  return OAuthTokens{access,
                     "refresh-1",
                     1'700'000'000'000,
                     client_id,
                     "https://auth.example/token",
                     "https://example.com/api/mcp"};
}

class PairingTest : public ::testing::Test {
 protected:
  Pairing load() {
    auto pairing = Pairing::load(settings_path_, store_, "work-laptop");
    if (!pairing) throw std::runtime_error(pairing.error().message());
    return std::move(*pairing);
  }
  std::string file_text() const {
    std::ifstream in{settings_path_};
    std::string text, line;
    while (std::getline(in, line)) text += line + '\n';
    return text;
  }

  TempDir dir_;
  std::filesystem::path settings_path_ = dir_.path() / "settings.json";
  FakeTokenStore store_;
  const std::string default_client_{Settings{}.oauthClientId};
};

TEST_F(PairingTest, FirstStartIsSignedOutWithDefaults) {
  const Pairing pairing = load();
  EXPECT_EQ(pairing.settings(), Settings{});
  EXPECT_FALSE(pairing.tokens());
  EXPECT_FALSE(pairing.notice());
  EXPECT_EQ(pairing.snapshot().device_name, "work-laptop");
}

TEST_F(PairingTest, TokensOfTheSettingsClientSignIn) {
  store_.stored = tokens_for(default_client_);
  const Pairing pairing = load();
  EXPECT_TRUE(pairing.snapshot().signed_in);
  EXPECT_FALSE(pairing.notice());
}

TEST_F(PairingTest, TokensOfAnotherClientSignOutWithTheNotice) {
  store_.stored = tokens_for("some-other-client");
  const Pairing pairing = load();
  EXPECT_FALSE(pairing.tokens());
  EXPECT_EQ(pairing.notice(), std::string{Pairing::notice_text});
  EXPECT_FALSE(store_.stored);
}

TEST_F(PairingTest, UnreadableTokenFileSignsOutWithTheNoticeAndIsRemoved) {
  store_.load_error = TokenError::invalid_json();
  const Pairing pairing = load();
  EXPECT_FALSE(pairing.tokens());
  EXPECT_EQ(pairing.notice(), std::string{Pairing::notice_text});
  EXPECT_EQ(store_.clears, 1);
}

TEST_F(PairingTest, UnreachableKeychainStillFailsTheLoadAndDeletesNothing) {
  store_.load_error = TokenError::store("Platform secure storage failure: no bus");
  auto pairing = Pairing::load(settings_path_, store_, "host");
  ASSERT_FALSE(pairing);
  EXPECT_EQ(pairing.error().message(), "Platform secure storage failure: no bus");
  EXPECT_EQ(store_.clears, 0);
}

TEST_F(PairingTest, DamagedSealedFileWithARealKeyringStoreLoadsSignedOut) {
  auto keychain = std::make_shared<testing::MemoryKeychain>();
  KeyringStore real{dir_.path() / "tokens", keychain, std::make_shared<KeyCache>()};
  ASSERT_TRUE(real.save(tokens_for(default_client_)));
  {
    std::fstream file{dir_.path() / "tokens", std::ios::in | std::ios::out | std::ios::binary};
    file.seekp(20);
    file.put('\x5a');  // one byte of the ciphertext changed
  }
  auto pairing = Pairing::load(settings_path_, real, "host");
  ASSERT_TRUE(pairing) << pairing.error().message();
  EXPECT_EQ(pairing->notice(), std::string{Pairing::notice_text});
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "tokens"));
}

TEST_F(PairingTest, SettingsThatCannotBeReadFailTheLoad) {
  std::ofstream{settings_path_} << "{not json";
  auto pairing = Pairing::load(settings_path_, store_, "host");
  ASSERT_FALSE(pairing);
  EXPECT_EQ(pairing.error().kind(), PairingError::Kind::Settings);
}

TEST_F(PairingTest, RejectAccessTokenOnlyForTheCurrentToken) {
  store_.stored = tokens_for(default_client_, "current");
  Pairing pairing = load();
  EXPECT_EQ(pairing.reject_access_token(store_, "older"), false);
  EXPECT_TRUE(pairing.tokens());
  EXPECT_EQ(pairing.reject_access_token(store_, "current"), true);
  EXPECT_EQ(pairing.notice(), std::string{Pairing::notice_text});
  EXPECT_FALSE(pairing.tokens());
  EXPECT_EQ(pairing.reject_access_token(store_, "current"), false);
}

TEST_F(PairingTest, FailedStoreWritesChangeNothingInMemory) {
  store_.stored = tokens_for(default_client_);
  Pairing pairing = load();
  store_.fail_writes = true;

  auto rejected = pairing.reject_sign_in(store_);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "keychain is locked");
  EXPECT_TRUE(pairing.tokens());

  EXPECT_FALSE(pairing.complete_sign_in(store_, tokens_for(default_client_, "new")));
  EXPECT_EQ(pairing.tokens()->access_token, "access-1");
  EXPECT_FALSE(pairing.sign_out(store_));
  EXPECT_TRUE(pairing.tokens());
}

TEST_F(PairingTest, SignInClearsTheNoticeAndSignOutToo) {
  store_.load_error = TokenError::invalid_json();
  Pairing pairing = load();
  store_.load_error.reset();
  ASSERT_TRUE(pairing.sign_out(store_));
  EXPECT_FALSE(pairing.notice());
  ASSERT_TRUE(pairing.reject_sign_in(store_));
  ASSERT_TRUE(pairing.complete_sign_in(store_, tokens_for(default_client_)));
  EXPECT_FALSE(pairing.notice());
  EXPECT_EQ(store_.stored, tokens_for(default_client_));
}

TEST_F(PairingTest, BlankServerUrlChangesNothingAndWritesNothing) {
  Pairing pairing = load();
  auto result = pairing.set_server_url(store_, "   ");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "server URL is empty");
  EXPECT_EQ(pairing.settings(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(settings_path_));
}

TEST_F(PairingTest, AnotherServerSignsOutWithoutANoticeAndTheSameServerKeepsTheTokens) {
  ASSERT_TRUE(load().set_server_url(store_, "https://one.example"));
  Pairing pairing = load();
  ASSERT_TRUE(pairing.complete_sign_in(store_, tokens_for(pairing.settings().oauthClientId)));

  ASSERT_TRUE(pairing.set_server_url(store_, "HTTPS://ONE.example/"));
  EXPECT_TRUE(pairing.tokens());

  ASSERT_TRUE(pairing.set_server_url(store_, "https://two.example"));
  EXPECT_FALSE(pairing.tokens());
  EXPECT_FALSE(pairing.notice());
  EXPECT_FALSE(store_.stored);
  EXPECT_NE(file_text().find("https://two.example"), std::string::npos);
}

TEST_F(PairingTest, FailedSettingsSaveKeepsTheNewValueInMemory) {
  Pairing pairing = load();
  std::filesystem::create_directory(settings_path_);  // the file cannot be written
  auto result = pairing.set_private_mode(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PairingError::Kind::Settings);
  EXPECT_TRUE(pairing.snapshot().private_mode);
}

TEST_F(PairingTest, SwitchesArePersisted) {
  Pairing pairing = load();
  ASSERT_TRUE(pairing.set_capture_paused(true));
  ASSERT_TRUE(pairing.set_private_mode(true));
  const Pairing reloaded = load();
  EXPECT_TRUE(reloaded.settings().capturePaused);
  EXPECT_TRUE(reloaded.settings().privateMode);
}

}  // namespace
}  // namespace quorvelin
