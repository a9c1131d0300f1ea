#pragma once
// The keychain and the token store built on it: the tokens live sealed in a
// file, the sealing key lives in the keychain, so the file alone yields
// nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvelin/secret.hpp"
#include "quorvelin/tokens.hpp"

namespace quorvelin {

class KeychainError {
 public:
  enum class Kind { NoEntry, PlatformFailure, NoStorageAccess, BadEncoding };

  static KeychainError no_entry() { return KeychainError{Kind::NoEntry, {}}; }
  static KeychainError platform_failure(std::string description) {
    return KeychainError{Kind::PlatformFailure, std::move(description)};
  }
  static KeychainError no_storage_access(std::string description) {
    return KeychainError{Kind::NoStorageAccess, std::move(description)};
  }
  static KeychainError bad_encoding() { return KeychainError{Kind::BadEncoding, {}}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const KeychainError&) const = default;

 private:
  KeychainError(Kind kind, std::string description)
      : kind_(kind), description_(std::move(description)) {}
  Kind kind_;
  std::string description_;
};

template <typename T>
using KeychainResult = std::expected<T, KeychainError>;

// One generic password item, addressed by service and account. Absence of
// the item is always KeychainError::NoEntry, told apart from other failures.
class KeychainEntry {
 public:
  virtual ~KeychainEntry() = default;

  // The password as text; a stored password that is not UTF-8 is BadEncoding.
  virtual KeychainResult<std::string> get_password() = 0;
  // Creates the item or replaces its password.
  virtual KeychainResult<void> set_password(std::string_view password) = 0;
  virtual KeychainResult<void> delete_password() = 0;
};

// The user's credential store.
class Keychain {
 public:
  virtual ~Keychain() = default;

  virtual KeychainResult<std::unique_ptr<KeychainEntry>> entry(std::string_view service,
                                                               std::string_view account) = 0;
};

// The Secret Service (gnome-keyring, KWallet, ...) through libsecret: items
// in the default collection with the attributes "service" and "account".
class SecretServiceKeychain final : public Keychain {
 public:
  KeychainResult<std::unique_ptr<KeychainEntry>> entry(std::string_view service,
                                                       std::string_view account) override;
};

// The sealing key, read from the keychain once and kept for later seals and
// opens. One cache serves the whole process (`process()`); tests make their
// own to stand for a fresh process.
class KeyCache {
 public:
  static std::shared_ptr<KeyCache> process();

  // The cached key, or the one `fill` yields, which is then cached. The lock
  // is held throughout, so two callers never fill at once. When `fill`
  // throws, the lock is poisoned and every later call fails.
  TokenResult<secret::Key> get_or_fill(const std::function<TokenResult<secret::Key>()>& fill);
  // Drops the cached key; a poisoned cache is left as it is.
  void forget();

 private:
  std::mutex mutex_;
  std::optional<secret::Key> key_;
  bool poisoned_ = false;
};

namespace keychain {

// The keychain service of every item: the application identifier.
inline constexpr std::string_view service = "com.nimbrelstudio.quorvelin";
inline constexpr std::string_view key_account = "oauth-key";
// The older layout kept the tokens JSON in the clear under this account.
inline constexpr std::string_view legacy_account = "oauth";

TokenResult<std::unique_ptr<KeychainEntry>> key_entry(Keychain& keychain);
TokenResult<std::unique_ptr<KeychainEntry>> legacy_entry(Keychain& keychain);

// The sealing key from the cache, from the keychain, or newly made and
// stored in the keychain.
TokenResult<secret::Key> load_or_create_key(Keychain& keychain, KeyCache& cache);

// Seals the tokens and writes them to `path` (mode 0600) through a
// temporary file, creating missing parent directories.
TokenResult<void> write_tokens(const std::filesystem::path& path, const OAuthTokens& tokens,
                               Keychain& keychain, KeyCache& cache);

}  // namespace keychain

// The token store: a sealed file `tokens` in the configuration directory
// with its key in the keychain; takes over the older plain keychain item.
class KeyringStore final : public TokenStore {
 public:
  KeyringStore(std::filesystem::path path, std::shared_ptr<Keychain> keychain,
               std::shared_ptr<KeyCache> cache = KeyCache::process());

  TokenResult<std::optional<OAuthTokens>> load() override;
  TokenResult<void> save(const OAuthTokens& tokens) override;
  TokenResult<void> clear() override;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<KeyCache> cache_;
};

}  // namespace quorvelin
