// The Secret Service keychain and the keyring token store against a real
// gnome-keyring. Run through with_secret_service.sh, which gives the process a
// private D-Bus session and an unlocked keyring in a temporary home.

#include <gtest/gtest.h>

#include "token_fixtures.hpp"
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "memory_keychain.hpp"
#include "quorvelin/keychain.hpp"
#include "quorvelin/pairing.hpp"
#include "temp_dir.hpp"

namespace quorvelin {
namespace {

namespace fs = std::filesystem;

// Test items live under this service, apart from keychain::service, so the item tests never touch
// the token store's own key and legacy items.
constexpr std::string_view test_service = "com.nimbrelstudio.quorvelin.test";

using testing::absent;
using testing::Loaded;
using testing::present;
using testing::read_file;
using testing::tokens;

// Stores raw bytes under service and account the way another program might,
// with a schema of its own that only shares the two attributes.
void store_foreign_item(std::string_view service, std::string_view account,
                        std::string_view bytes) {
  // The attribute list is read up to the first entry with a null name, so only the two shared
  // attributes are set on the item.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.example.OtherProgram";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  // Owned copies supply the null-terminated strings the variadic attribute list needs, since a
  // string_view's data need not end in a null.
  const std::string service_text(service);
  const std::string account_text(account);
  // The attribute name and value pairs end with nullptr, and the item goes into the default
  // collection.
  secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "foreign item", value,
                                    nullptr, &error, "service", service_text.c_str(), "account",
                                    account_text.c_str(), nullptr);
  secret_value_unref(value);
  // On failure error is set and its message is shown. The value has already been released, so
  // nothing leaks on either path.
  ASSERT_EQ(error, nullptr) << error->message;
}

class SecretService : public ::testing::Test {
 protected:
  // Deletes every item a test here may create and ignores the results, since most are absent. The
  // keyring outlives each test, so leftovers would change what the next test reads.
  void TearDown() override {
    for (const auto* account : {"a", "b", "raw"}) {
      if (auto entry = keychain->entry(test_service, account)) (void)(*entry)->delete_password();
    }
    for (auto account : {keychain::key_account, keychain::legacy_account}) {
      if (auto entry = keychain->entry(keychain::service, account))
        (void)(*entry)->delete_password();
    }
  }

  // Records a failed check when the keychain cannot make an entry, and returns nullptr in that
  // case.
  std::unique_ptr<KeychainEntry> entry(std::string_view service, std::string_view account) {
    auto made = keychain->entry(service, account);
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }

  // Each store gets a fresh KeyCache, so nothing an earlier store cached is visible. Loading has
  // to go through the keyring and the file, as in a new process.
  std::unique_ptr<KeyringStore> new_process_store() {
    return std::make_unique<KeyringStore>(path, keychain, std::make_shared<KeyCache>());
  }

  std::shared_ptr<SecretServiceKeychain> keychain = std::make_shared<SecretServiceKeychain>();
  quorvelin::testing::TempDir dir;
  fs::path path = dir.path() / "config" / "tokens";
};

TEST_F(SecretService, ItemsAreWrittenReplacedReadAndDeleted) {
  auto a = entry(test_service, "a");
  auto b = entry(test_service, "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get_password(), std::unexpected(KeychainError::no_entry()));
  // A non-ASCII password checks that text comes back unchanged, and the second set replaces the
  // item instead of adding one.
  ASSERT_TRUE(a->set_password("first \u00e9").has_value());
  EXPECT_EQ(a->get_password(), "first \u00e9");
  ASSERT_TRUE(a->set_password("second").has_value());
  EXPECT_EQ(a->get_password(), "second");
  // Items are addressed by service and account: neighbours stay apart.
  EXPECT_EQ(b->get_password(), std::unexpected(KeychainError::no_entry()));
  EXPECT_EQ(entry("com.nimbrelstudio.other", "a")->get_password(),
            std::unexpected(KeychainError::no_entry()));

  ASSERT_TRUE(a->delete_password().has_value());
  EXPECT_EQ(a->get_password(), std::unexpected(KeychainError::no_entry()));
  // Deleting an absent item reports no_entry rather than succeeding.
  EXPECT_EQ(a->delete_password(), std::unexpected(KeychainError::no_entry()));
}

TEST_F(SecretService, ForeignItemsAreFoundAndNonUtf8PasswordsRefused) {
  store_foreign_item(test_service, "a", "made elsewhere");
  // The item uses another program's schema, yet it is found by the service and account attributes
  // alone.
  EXPECT_EQ(entry(test_service, "a")->get_password(), "made elsewhere");

  store_foreign_item(test_service, "raw", "\xff\xfe not text");
  auto read = entry(test_service, "raw")->get_password();
  ASSERT_FALSE(read.has_value());
  // Bytes that are not UTF-8 are refused with this message instead of being returned as text.
  EXPECT_EQ(read.error().message(), "Data is not UTF-8 encoded");
}

TEST_F(SecretService, TokenStoreKeepsTheKeyInTheKeyring) {
  auto store = new_process_store();
  // Loading with nothing stored returns absent and creates no key item.
  EXPECT_EQ(store->load(), absent());
  EXPECT_EQ(entry(keychain::service, keychain::key_account)->get_password(),
            std::unexpected(KeychainError::no_entry()));

  ASSERT_TRUE(store->save(tokens()).has_value());
  auto key_text = entry(keychain::service, keychain::key_account)->get_password();
  ASSERT_TRUE(key_text.has_value());
  EXPECT_EQ(key_text->size(), 44U);

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison, so only plain
  // owner read and write passes.
  EXPECT_EQ(info.st_mode & 07777U, 0600U);
  const std::string raw = read_file(path);
  // The file starts with a 0x01 byte and neither token string appears in it, so the tokens are not
  // stored as plain text.
  EXPECT_EQ(raw.front(), '\x01');
  EXPECT_EQ(raw.find("access-token-1111"), std::string::npos);
  EXPECT_EQ(raw.find("refresh-token-2222"), std::string::npos);

  // A store with its own cache reads the tokens back from the file using the key in the keyring.
  EXPECT_EQ(new_process_store()->load(), present(tokens()));

  // Clearing twice succeeds both times. Afterwards the file and the key item are gone, and a fresh
  // store finds nothing.
  ASSERT_TRUE(store->clear().has_value());
  ASSERT_TRUE(store->clear().has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(entry(keychain::service, keychain::key_account)->get_password(),
            std::unexpected(KeychainError::no_entry()));
  EXPECT_EQ(new_process_store()->load(), absent());
}

TEST_F(SecretService, TokenStoreTakesOverTheOlderPlainItem) {
  // The legacy account holds the tokens as plain JSON text.
  ASSERT_TRUE(entry(keychain::service, keychain::legacy_account)
                  ->set_password(tokens::to_json_text(tokens()))
                  .has_value());
  // The first load returns those tokens and removes the legacy item. The file it leaves holds no
  // plain access token, and a second fresh store loads from it.
  EXPECT_EQ(new_process_store()->load(), present(tokens()));
  EXPECT_EQ(entry(keychain::service, keychain::legacy_account)->get_password(),
            std::unexpected(KeychainError::no_entry()));
  EXPECT_EQ(read_file(path).find("access-token-1111"), std::string::npos);
  EXPECT_EQ(new_process_store()->load(), present(tokens()));
}

TEST_F(SecretService, LostKeyItemLeavesTheFileUnreadable) {
  ASSERT_TRUE(new_process_store()->save(tokens()).has_value());
  // With the key item gone the file cannot be opened, so load reports invalid_json, and afterwards
  // a key item exists again.
  ASSERT_TRUE(entry(keychain::service, keychain::key_account)->delete_password().has_value());
  EXPECT_EQ(new_process_store()->load(), std::unexpected(TokenError::invalid_json()));
  EXPECT_TRUE(entry(keychain::service, keychain::key_account)->get_password().has_value());
}

// Run without a reachable session bus (its own CTest entry): every operation
// fails with the credential store's text, and nothing crashes.
TEST(SecretServiceUnreachable, FailuresAreReportedAsStoreErrors) {
  quorvelin::testing::TempDir dir;
  const auto keychain = std::make_shared<SecretServiceKeychain>();
  KeyringStore store(dir.path() / "tokens", keychain, std::make_shared<KeyCache>());

  // With no session bus, load, save and clear each fail with kind Store, and the load message
  // begins with one of the two texts.
  auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), TokenError::Kind::Store);
  EXPECT_TRUE(loaded.error().message().starts_with("Platform secure storage failure: ") ||
              loaded.error().message().starts_with("Couldn't access platform secure storage: "))
      << loaded.error().message();

  auto saved = store.save(tokens());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), TokenError::Kind::Store);
  // A failed save leaves no token file behind.
  EXPECT_FALSE(fs::exists(dir.path() / "tokens"));

  auto cleared = store.clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().kind(), TokenError::Kind::Store);
}


// Start-up with no Secret Service at all: the load fails with the keychain's
// message, and neither the sealed token file nor the settings are touched.
TEST(SecretServiceUnreachable, StartUpFailsWithTheKeychainMessageAndDeletesNothing) {
  quorvelin::testing::TempDir dir;
  const auto token_path = dir.path() / "tokens";
  const auto settings_path = dir.path() / "settings.json";
  {
    // An earlier run, signed in, with a keyring that was there then.
    auto earlier = std::make_shared<quorvelin::testing::MemoryKeychain>();
    // Loading Pairing with an in-memory keychain, setting private mode and completing sign-in
    // leaves a sealed token file and a settings file.
    KeyringStore store(token_path, earlier, std::make_shared<KeyCache>());
    auto pairing = Pairing::load(settings_path, store, "host");
    ASSERT_TRUE(pairing) << pairing.error().message();
    ASSERT_TRUE(pairing->set_private_mode(true));
    ASSERT_TRUE(pairing->complete_sign_in(store, tokens()));
  }
  // Byte copies of both files, used later to prove that the failed start-up rewrote neither.
  const std::string sealed = read_file(token_path);
  const std::string settings = read_file(settings_path);

  KeyringStore store(token_path, std::make_shared<SecretServiceKeychain>(),
                     std::make_shared<KeyCache>());
  // The bare load's error is kept so the Pairing error can be compared with it exactly.
  const auto keychain_error = store.load();
  ASSERT_FALSE(keychain_error.has_value());
  auto pairing = Pairing::load(settings_path, store, "host");
  ASSERT_FALSE(pairing.has_value());
  // Pairing::load passes the store's failure through as a Tokens error carrying the same message.
  EXPECT_EQ(pairing.error().kind(), PairingError::Kind::Tokens);
  EXPECT_EQ(pairing.error().message(), keychain_error.error().message());
  EXPECT_TRUE(pairing.error().message().starts_with("Platform secure storage failure: ") ||
              pairing.error().message().starts_with("Couldn't access platform secure storage: "))
      << pairing.error().message();
  // Both files are byte-for-byte as they were before, so nothing was deleted or rewritten.
  ASSERT_TRUE(fs::exists(token_path));
  EXPECT_EQ(read_file(token_path), sealed);
  EXPECT_EQ(read_file(settings_path), settings);
}

}  // namespace
}  // namespace quorvelin
