/*
 * Tests KeyringStore, which writes tokens to a file sealed with a key whose text is kept in a
 * keychain item under key_account. An older plain-JSON item under legacy_account is read by load
 * when no file exists and is moved into the sealed file; save and clear remove it. An in-memory
 * keychain counts each operation per account and can be told to fail or throw. Each store gets its
 * own KeyCache, so a fresh cache stands for a new process while all stores share one keychain. The
 * tests cover the file format and mode, migration, damaged keys and files, keychain failures, the
 * order of steps in clear, poisoning of the key lock, and concurrent first use.
 */
#include "quorvelin/keychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "memory_keychain.hpp"
#include "token_fixtures.hpp"
#include "temp_dir.hpp"

namespace quorvelin {
namespace {

namespace fs = std::filesystem;
using testing::MemoryKeychain;
using Op = MemoryKeychain::Op;

constexpr std::string_view service = keychain::service;
constexpr std::string_view key_account = keychain::key_account;
constexpr std::string_view legacy_account = keychain::legacy_account;

using testing::absent;
using testing::Loaded;
using testing::present;
using testing::read_file;
using testing::tokens;

// Writes bytes verbatim and truncates, so tests can plant damaged or foreign contents where the
// sealed file was.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Masking with 07777 drops the file-type bits of st_mode and keeps only permission and special
// bits, so 0600 compares exactly.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777U;
}

// Each test gets a fresh temporary directory and keychain; the config directory under it does not
// exist until a save creates it.
class KeyringStoreTest : public ::testing::Test {
 protected:
  // A store as a freshly started process would have it: its own empty key cache.
  std::unique_ptr<KeyringStore> new_process_store() {
    // The keychain is shared but the key cache is new, so a store made here must read the key item
    // again, as another process would.
    return std::make_unique<KeyringStore>(path, keychain, std::make_shared<KeyCache>());
  }
  [[nodiscard]] std::optional<std::string> item(std::string_view account) const {
    return keychain->get(service, account);
  }
  // Lists the token file's directory so a test can see that a save leaves no other file behind.
  [[nodiscard]] std::vector<std::string> directory_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      names.push_back(e.path().filename());
    return names;
  }

  quorvelin::testing::TempDir dir;
  fs::path path = dir.path() / "config" / "tokens";
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  // Members initialise in declaration order, so store must stay after path and keychain, which
  // new_process_store reads.
  std::unique_ptr<KeyringStore> store = new_process_store();
};

TEST_F(KeyringStoreTest, SaveThenLoadSealsTheFileOwnerOnly) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  EXPECT_EQ(store->load(), present(tokens()));

  const std::string raw = read_file(path);
  ASSERT_FALSE(raw.empty());
  // The first byte is a format version; the WrongVersion case below shows that 2 is rejected.
  EXPECT_EQ(raw.front(), '\x01');
  // The sealed file is exactly 29 bytes longer than the token JSON, so a content-independent
  // overhead is added.
  EXPECT_EQ(raw.size(), tokens::to_json_text(tokens()).size() + 29);
  EXPECT_EQ(raw.find("access-token-1111"), std::string::npos);
  EXPECT_EQ(raw.find("refresh-token-2222"), std::string::npos);
  EXPECT_EQ(mode_of(path), 0600U);
  EXPECT_EQ(directory_listing(), std::vector<std::string>{"tokens"});  // no temporary file left

  const auto key_text = item(key_account);
  ASSERT_TRUE(key_text.has_value());
  // The key item holds text that decode_key accepts, not raw key bytes.
  EXPECT_TRUE(secret::decode_key(*key_text).has_value());
  EXPECT_FALSE(item(legacy_account).has_value());

  // Another process with the same keychain reads it back.
  EXPECT_EQ(new_process_store()->load(), present(tokens()));
}

TEST_F(KeyringStoreTest, SaveReplacesTheRecordAndTightensAnExistingFile) {
  ASSERT_TRUE(store->save(tokens("first")).has_value());
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(store->save(tokens("second")).has_value());
  EXPECT_EQ(mode_of(path), 0600U);
  EXPECT_EQ(new_process_store()->load(), present(tokens("second")));
}

// Load alone never creates a key or a file; both appear only when something is saved or migrated.
TEST_F(KeyringStoreTest, LoadWithNothingStoredIsAbsentAndMakesNoKey) {
  EXPECT_EQ(store->load(), absent());
  EXPECT_FALSE(item(key_account).has_value());
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(KeyringStoreTest, LoadTakesOverTheOlderPlainItem) {
  // The older item holds plain token JSON, the form this store moves into the sealed file.
  keychain->put(service, legacy_account, tokens::to_json_text(tokens()));

  EXPECT_EQ(store->load(), present(tokens()));
  EXPECT_FALSE(item(legacy_account).has_value());
  EXPECT_TRUE(item(key_account).has_value());
  EXPECT_EQ(mode_of(path), 0600U);
  EXPECT_EQ(read_file(path).find("access-token-1111"), std::string::npos);

  EXPECT_EQ(new_process_store()->load(), present(tokens()));
  // A single read of the older item across both stores shows that, once the file exists, load goes
  // to the key item and never back to the older one.
  EXPECT_EQ(keychain->count(Op::Read, legacy_account), 1);
}

// Unparsable content in the older item is reported and kept, so a failed migration loses nothing.
TEST_F(KeyringStoreTest, OlderItemThatIsNotTokensStaysAndIsReported) {
  keychain->put(service, legacy_account, "not json at all");
  auto loaded = store->load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "stored tokens are not JSON");
  EXPECT_EQ(item(legacy_account), "not json at all");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(KeyringStoreTest, SaveRemovesTheOlderItem) {
  keychain->put(service, legacy_account, "anything");
  ASSERT_TRUE(store->save(tokens()).has_value());
  EXPECT_FALSE(item(legacy_account).has_value());
  ASSERT_TRUE(store->save(tokens()).has_value());  // and succeeds when there is none
}

// The older item is planted again after the save so that clear must remove it as well; the second
// clear shows that clearing nothing succeeds.
TEST_F(KeyringStoreTest, ClearForgetsEverythingAndCanRepeat) {
  keychain->put(service, legacy_account, "old");
  ASSERT_TRUE(store->save(tokens()).has_value());
  keychain->put(service, legacy_account, "old");
  ASSERT_TRUE(store->clear().has_value());
  ASSERT_TRUE(store->clear().has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(item(key_account).has_value());
  EXPECT_FALSE(item(legacy_account).has_value());
  EXPECT_EQ(store->load(), absent());
}

// Clear deletes the key item, so the next save has to make a new key rather than reuse the old
// one.
TEST_F(KeyringStoreTest, SaveAfterClearSealsUnderANewKey) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  const auto old_key = item(key_account);
  const std::string old_file = read_file(path);
  ASSERT_TRUE(store->clear().has_value());
  ASSERT_TRUE(store->save(tokens()).has_value());
  const auto new_key = item(key_account);
  ASSERT_TRUE(old_key && new_key);
  EXPECT_NE(*old_key, *new_key);
  // The old key cannot open the new file.
  auto old = secret::decode_key(*old_key);
  const std::string raw = read_file(path);
  EXPECT_FALSE(secret::open(*old, secret::Bytes(raw.begin(), raw.end())).has_value());
  EXPECT_NE(raw, old_file);
}

// The cached key outlives the keychain item within one store. A new cache that finds a file but no
// key item makes and stores a new key, then fails to open the file and leaves it as it was.
TEST_F(KeyringStoreTest, LostKeyItemMakesTheFileUnreadableInANewProcessOnly) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  const std::string file_before = read_file(path);
  keychain->remove(service, key_account);

  // This process has the key cached: it goes on working.
  EXPECT_EQ(store->load(), present(tokens()));
  ASSERT_TRUE(store->save(tokens("again")).has_value());
  const std::string file_now = read_file(path);

  auto other = new_process_store();
  auto loaded = other->load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), TokenError::invalid_json());
  EXPECT_TRUE(item(key_account).has_value());  // a new key was made and stored
  EXPECT_EQ(read_file(path), file_now);        // the file is left as it was
  EXPECT_NE(file_now, file_before);
}

TEST_F(KeyringStoreTest, SaveCreatesMissingDirectories) {
  path = dir.path() / "a" / "b" / "config" / "tokens";
  store = new_process_store();
  ASSERT_TRUE(store->save(tokens()).has_value());
  EXPECT_EQ(store->load(), present(tokens()));
  EXPECT_EQ(mode_of(path.parent_path()), 0700U);
}

struct BadKeyItem {
  const char* name;
  std::string text;
};

class KeyringStoreBadKey : public KeyringStoreTest,
                           public ::testing::WithParamInterface<BadKeyItem> {};

// A key item whose text does not decode counts as invalid JSON; it is neither overwritten nor
// cached. Putting the good key back makes the same store load again.
TEST_P(KeyringStoreBadKey, IsInvalidJsonAndNotCached) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  const auto good = item(key_account);
  keychain->put(service, key_account, GetParam().text);

  auto other = new_process_store();
  EXPECT_EQ(other->load(), std::unexpected(TokenError::invalid_json()));
  EXPECT_EQ(item(key_account), GetParam().text);  // left alone, not replaced
  keychain->put(service, key_account, *good);
  EXPECT_EQ(other->load(), present(tokens()));  // the bad key was not cached
}

// The texts cover empty, malformed and wrong-length key encodings and plain JSON; each must fail
// to decode as a key.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringStoreBadKey,
    ::testing::Values(BadKeyItem{"Empty", ""},
                      BadKeyItem{"NoPadding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
                      BadKeyItem{"StrayBits", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9="},
                      BadKeyItem{"ShortKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="},
                      BadKeyItem{"UrlSafe", "-_8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0="},
                      BadKeyItem{"Json", R"({"accessToken":"a"})"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

struct DamagedFile {
  const char* name;
  std::string (*damage)(std::string);
};

class KeyringStoreDamagedFile : public KeyringStoreTest,
                                public ::testing::WithParamInterface<DamagedFile> {};

// Both a fresh store and the store that still caches the right key must reject the damaged file,
// so the cached key does not bypass checks on the file.
TEST_P(KeyringStoreDamagedFile, IsInvalidJson) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  write_file(path, GetParam().damage(read_file(path)));
  EXPECT_EQ(new_process_store()->load(), std::unexpected(TokenError::invalid_json()));
  EXPECT_EQ(store->load(), std::unexpected(TokenError::invalid_json()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringStoreDamagedFile,
    ::testing::Values(
        DamagedFile{"Empty", [](std::string) { return std::string(); }},
        DamagedFile{"Truncated", [](std::string s) { return s.substr(0, s.size() - 1); }},
        DamagedFile{"HeaderOnly", [](std::string s) { return s.substr(0, 13); }},
        DamagedFile{"FlippedBit",
                    [](std::string s) {
                      // A single flipped bit in the middle must be enough to make opening fail.
                      s[s.size() / 2] ^= 0x04;
                      return s;
                    }},
        DamagedFile{"WrongVersion",
                    [](std::string s) {
                      // Only the version byte changes; the rest of the sealed file stays intact.
                      s[0] = '\x02';
                      return s;
                    }},
        DamagedFile{"PlainJson", [](std::string) { return tokens::to_json_text(tokens()); }},
        DamagedFile{"Appended", [](std::string s) { return s + "x"; }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// The value is sealed correctly but is not a full token record, so a successful open alone does
// not make a load succeed.
TEST_F(KeyringStoreTest, SealedValueThatIsNotTokensIsInvalidJson) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  auto key = secret::decode_key(*item(key_account));
  const std::string text = R"({"accessToken":"a"})";
  auto sealed = secret::seal(*key, secret::Bytes(text.begin(), text.end()));
  write_file(path, std::string(sealed->begin(), sealed->end()));
  EXPECT_EQ(store->load(), std::unexpected(TokenError::invalid_json()));
}

// A directory at the token path makes save and load fail with the operating system's message as a
// Store error.
TEST_F(KeyringStoreTest, TokenPathThatIsADirectoryIsAStoreError) {
  fs::create_directories(path / "inside");
  EXPECT_FALSE(store->save(tokens()).has_value());
  auto loaded = store->load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), TokenError::store("Is a directory"));

  // Clearing stops at the file and leaves the key item.
  ASSERT_TRUE(item(key_account).has_value());
  // Clear removes the file before touching the keychain, so failing at the file leaves the key
  // item in place.
  auto cleared = store->clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().kind(), TokenError::Kind::Store);
  EXPECT_TRUE(item(key_account).has_value());
}

struct KeychainFailure {
  const char* name;
  KeychainError error;
  const char* text;
};

class KeyringStoreKeychainFailure : public KeyringStoreTest,
                                    public ::testing::WithParamInterface<KeychainFailure> {};

// Which keychain item load reads depends on whether the file exists, and each error kind gets its
// own prefix in the store error text.
TEST_P(KeyringStoreKeychainFailure, LoadReportsTheCredentialStoreText) {
  const auto& failure = GetParam();
  // Without a file the older item is read.
  keychain->fail(Op::Read, legacy_account, failure.error);
  EXPECT_EQ(store->load(), std::unexpected(TokenError::store(failure.text)));

  // With a file the key item is read.
  keychain->heal();
  ASSERT_TRUE(store->save(tokens()).has_value());
  keychain->fail(Op::Read, key_account, failure.error);
  EXPECT_EQ(new_process_store()->load(), std::unexpected(TokenError::store(failure.text)));
  // A failed key read leaves the sealed file intact.
  EXPECT_EQ(read_file(path).empty(), false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringStoreKeychainFailure,
    ::testing::Values(
        KeychainFailure{"Locked", KeychainError::no_storage_access("Cannot unlock collection"),
                        "Couldn't access platform secure storage: Cannot unlock collection"},
        KeychainFailure{"Platform", KeychainError::platform_failure("The name is not activatable"),
                        "Platform secure storage failure: The name is not activatable"},
        KeychainFailure{"NotUtf8", KeychainError::bad_encoding(), "Data is not UTF-8 encoded"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A failed key write fails save before any file is written, and the new key is not kept in the
// cache. The healed save makes and stores another key, which a new cache then uses to open the
// file.
TEST_F(KeyringStoreTest, FailedKeyWriteDropsTheNewKey) {
  keychain->fail(Op::Write, key_account, KeychainError::platform_failure("write refused"));
  EXPECT_EQ(store->save(tokens()),
            std::unexpected(TokenError::store("Platform secure storage failure: write refused")));
  EXPECT_FALSE(fs::exists(path));
  keychain->heal();
  ASSERT_TRUE(store->save(tokens()).has_value());
  // The key in use is the one in the keychain, not the dropped one.
  EXPECT_EQ(new_process_store()->load(), present(tokens()));
}

// The file is written before the older item is addressed, so a failure there is reported although
// the saved tokens are already readable.
TEST_F(KeyringStoreTest, SaveReportsAnUnaddressableOlderItemAfterWritingTheFile) {
  keychain->fail(Op::Entry, legacy_account, KeychainError::platform_failure("no handle"));
  EXPECT_EQ(store->save(tokens()),
            std::unexpected(TokenError::store("Platform secure storage failure: no handle")));
  keychain->heal();
  EXPECT_EQ(new_process_store()->load(), present(tokens()));
}

// Unlike a failure to address the older item, a failed delete of it does not fail save.
TEST_F(KeyringStoreTest, SaveIgnoresAFailedDeleteOfTheOlderItem) {
  keychain->put(service, legacy_account, "old");
  keychain->fail(Op::Delete, legacy_account, KeychainError::platform_failure("busy"));
  EXPECT_TRUE(store->save(tokens()).has_value());
}

// Clear runs three steps in turn: the file, then the key item, then the older item. It stops at
// the first failure, and a later clear completes the rest.
TEST_F(KeyringStoreTest, ClearStopsAtTheFirstFailingKeychainDelete) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  keychain->put(service, legacy_account, "old");
  keychain->fail(Op::Delete, key_account, KeychainError::no_storage_access("locked"));
  EXPECT_EQ(store->clear(),
            std::unexpected(TokenError::store("Couldn't access platform secure storage: locked")));
  EXPECT_FALSE(fs::exists(path));          // done before the failing step
  EXPECT_EQ(item(legacy_account), "old");  // not reached
  keychain->heal();
  EXPECT_TRUE(store->clear().has_value());
  EXPECT_FALSE(item(legacy_account).has_value());
}

// Each cache reads the key item once: once for the first store and once for other, however many
// loads and saves follow. Clear resets other's cache, so its next save reads once more, and the
// save after that reads nothing.
TEST_F(KeyringStoreTest, KeyIsReadOnceAndAgainAfterClear) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  auto other = new_process_store();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(other->load(), present(tokens()));
    ASSERT_TRUE(other->save(tokens()).has_value());
  }
  EXPECT_EQ(keychain->count(Op::Read, key_account), 2);  // one per process
  EXPECT_EQ(keychain->count(Op::Read, legacy_account), 0);
  ASSERT_TRUE(other->clear().has_value());
  ASSERT_TRUE(other->save(tokens()).has_value());
  ASSERT_TRUE(other->save(tokens()).has_value());
  EXPECT_EQ(keychain->count(Op::Read, key_account), 3);
}

// An exception thrown from inside the key lock poisons that store's cache. Later load and save
// return the poisoned error, while clear still removes the file and key item. Clear does not lift
// the poisoning, so a save after it still fails.
TEST_F(KeyringStoreTest, AFailureInsideTheKeyLockPoisonsIt) {
  ASSERT_TRUE(store->save(tokens()).has_value());
  auto other = new_process_store();
  keychain->throw_on_next_read(key_account);
  EXPECT_THROW((void)other->load(), std::runtime_error);

  const auto poisoned = TokenError::store("poisoned lock: another task failed inside");
  EXPECT_EQ(other->load(), std::unexpected(poisoned));
  EXPECT_EQ(other->save(tokens()), std::unexpected(poisoned));
  // Clearing goes on past the poisoned cache.
  EXPECT_TRUE(other->clear().has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(item(key_account).has_value());
  EXPECT_EQ(other->save(tokens()), std::unexpected(poisoned));
}

// Eight threads each save and load twenty times through one store and one cache; a single key
// write shows that only one thread creates the key.
TEST_F(KeyringStoreTest, ConcurrentFirstUseMakesOneKey) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!store->save(tokens("token-" + std::to_string(t))).has_value()) ++failures;
        auto loaded = store->load();
        // Load returns an expected holding an optional, so both an error and a missing value count
        // as failures.
        if (!loaded.has_value() || !loaded->has_value()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(keychain->count(Op::Write, key_account), 1);
  auto last = new_process_store()->load();
  ASSERT_TRUE(last.has_value() && last->has_value());
  // rfind with position 0 matches only at the start, so this checks that the final token came from
  // one of the threads.
  EXPECT_EQ((*last)->access_token.rfind("token-", 0), 0U);
}

}  // namespace
}  // namespace quorvelin
