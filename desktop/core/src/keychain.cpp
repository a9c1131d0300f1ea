/*
 * Keeps OAuth tokens in a file on disk, encrypted with a key held in the desktop secret store
 * through libsecret. load_or_create_key fetches that key through a process-wide KeyCache, and
 * creates and stores a new key when the store has none. KeyringStore::load opens the sealed file;
 * when no file exists, it moves tokens kept in the clear under the legacy account into a sealed
 * file and then deletes the legacy item. save seals and atomically replaces the file. clear
 * forgets the cached key and removes the file and both store items. Texts that held tokens or keys
 * are wiped with OPENSSL_cleanse.
 */
#include "quorvelin/keychain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include "quorvelin/text.hpp"

namespace quorvelin {
namespace {

// ---- files ----------------------------------------------------------------

std::string os_error_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

std::unexpected<TokenError> os_failure(int error) {
  return std::unexpected(TokenError::store(os_error_text(error)));
}

// Owns one file descriptor and closes it on destruction unless close() already ran.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now, so that a failing close is seen; returns 0 or an errno.
  int close() noexcept {
    const int fd = fd_;
    // The descriptor is given up before ::close, so the destructor never closes it a second time,
    // even when this close fails.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Creates the missing directories of `dir`, each owner-only.
int make_directories(const std::filesystem::path& dir) {
  // An empty path means the current directory, so there is nothing to create.
  if (dir.empty()) return 0;
  struct stat info {};
  // An existing non-directory fails with ENOTDIR. An existing directory is left with whatever mode
  // it has.
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  // Parents are created first. The `parent_path() != dir` check stops the recursion at the root,
  // which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (const int e = make_directories(dir.parent_path()); e != 0) return e;
  }
  // EEXIST is accepted because the directory may have appeared between the stat and the mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  // A write may take only part of the buffer, so the loop resumes at `done`. An interrupted write
  // is retried.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes `bytes` as the whole content of `path` with mode 0600: into a new
// temporary file beside it, which is then renamed over the old file, so a
// reader sees the old content or the new one and never a part.
int replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path dir = path.parent_path();
  if (const int e = make_directories(dir); e != 0) return e;

  // mkostemp replaces the XXXXXX in `temp` in place and creates the file exclusively, so `temp`
  // then names the real file for rename and unlink.
  std::string temp = (dir / (path.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno;
  int error = 0;
  // The mode is forced to 0600 whatever the umask, and this happens before any secret byte is
  // written.
  if (::fchmod(fd.get(), 0600) != 0) error = errno;
  if (error == 0) error = write_all(fd.get(), bytes);
  // The data is synced before the rename, so the new name never points at content that is not yet
  // on disk.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // The descriptor is closed in every case, but a close error is reported only when no earlier
  // step failed.
  if (const int e = fd.close(); error == 0) error = e;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and the old file stays as it was.
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // Syncing the directory makes the rename itself durable.
  Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());  // best effort: the rename itself is done
  return 0;
}

// Reads the whole file in 4096-byte chunks, retrying interrupted reads. Any open or read failure
// returns its errno.
std::expected<secret::Bytes, int> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  secret::Bytes out;
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

// Views the text's bytes without copying them, so the span is valid only while the text lives.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wipes a text that held tokens or a key before its memory is given back.
class Wiped {
 public:
  explicit Wiped(std::string& text) noexcept : text_(text) {}
  ~Wiped() { OPENSSL_cleanse(text_.data(), text_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  std::string& text_;
};

TokenError store_error(const KeychainError& error) { return TokenError::store(error.message()); }

// Turns a keychain failure to make an entry handle into a store TokenError.
TokenResult<std::unique_ptr<KeychainEntry>> make_entry(Keychain& keychain,
                                                       std::string_view account) {
  auto entry = keychain.entry(keychain::service, account);
  if (!entry) return std::unexpected(store_error(entry.error()));
  return std::move(*entry);
}

// Deletes an item, telling only a real failure (not absence) apart.
TokenResult<void> delete_item(Keychain& keychain, std::string_view account) {
  auto entry = make_entry(keychain, account);
  if (!entry) return std::unexpected(entry.error());
  auto deleted = (*entry)->delete_password();
  // NoEntry counts as success, so deleting an item that is already gone succeeds.
  if (!deleted && deleted.error().kind() != KeychainError::Kind::NoEntry) {
    return std::unexpected(store_error(deleted.error()));
  }
  return {};
}

// Deletes the older item; only a failure to address it is reported.
TokenResult<void> drop_legacy_item(Keychain& keychain) {
  auto entry = keychain::legacy_entry(keychain);
  if (!entry) return std::unexpected(entry.error());
  (void)(*entry)->delete_password();
  return {};
}

// ---- libsecret ------------------------------------------------------------

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Generic passwords addressed by service and account, whoever made them.
const SecretSchema* password_schema() {
  // Built once on first use. The attribute list ends with an entry whose name is null.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

KeychainError from_gerror(const GError* error) {
  const std::string description = error->message != nullptr ? error->message : "unknown error";
  // A locked collection, a cancelled prompt and a D-Bus access denial are reported as no storage
  // access. Every other error is a platform failure.
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
    return KeychainError::no_storage_access(description);
  }
  return KeychainError::platform_failure(description);
}

class SecretServiceEntry final : public KeychainEntry {
 public:
  SecretServiceEntry(std::string_view service, std::string_view account)
      : service_(service), account_(account) {}

  KeychainResult<std::string> get_password() override {
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(password_schema(), nullptr, &raw, "service",
                                                      service_.c_str(), "account", account_.c_str(),
                                                      nullptr));
    const ErrorPtr error(raw);
    // The error is checked first; a null value with no error means that nothing matched.
    if (error) return std::unexpected(from_gerror(error.get()));
    if (!value) return std::unexpected(KeychainError::no_entry());
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // The length is passed explicitly because the stored value is binary and need not be
    // NUL-terminated. A null data pointer gives an empty string.
    std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    // If making the text valid UTF-8 changed anything, the stored bytes were not valid UTF-8. The
    // rejected text is wiped before returning.
    if (quorvelin::text::to_valid_utf8(text) != text) {
      OPENSSL_cleanse(text.data(), text.size());
      return std::unexpected(KeychainError::bad_encoding());
    }
    return text;
  }

  KeychainResult<void> set_password(std::string_view password) override {
    const std::string label = fmt::format("{} ({})", service_, account_);
    // A NUL-terminated copy is made for c_str(), and it is wiped when the method returns.
    std::string copy(password);
    const Wiped wiped(copy);
    GError* raw = nullptr;
    // The secret goes into the default collection with the label "service (account)".
    secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                               copy.c_str(), nullptr, &raw, "service", service_.c_str(), "account",
                               account_.c_str(), nullptr);
    const ErrorPtr error(raw);
    if (error) return std::unexpected(from_gerror(error.get()));
    return {};
  }

  KeychainResult<void> delete_password() override {
    GError* raw = nullptr;
    const gboolean removed =
        secret_password_clear_sync(password_schema(), nullptr, &raw, "service", service_.c_str(),
                                   "account", account_.c_str(), nullptr);
    const ErrorPtr error(raw);
    if (error) return std::unexpected(from_gerror(error.get()));
    // FALSE with no error means nothing matched. delete_item treats that NoEntry result as
    // success.
    if (removed == FALSE) return std::unexpected(KeychainError::no_entry());
    return {};
  }

 private:
  std::string service_;
  std::string account_;
};

}  // namespace

std::string KeychainError::message() const {
  switch (kind_) {
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::PlatformFailure:
      return "Platform secure storage failure: " + description_;
    case Kind::NoStorageAccess:
      return "Couldn't access platform secure storage: " + description_;
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
  }
  // Reached only when kind_ holds a value outside the listed kinds.
  return description_;
}

KeychainResult<std::unique_ptr<KeychainEntry>> SecretServiceKeychain::entry(
    std::string_view service, std::string_view account) {
  return std::make_unique<SecretServiceEntry>(service, account);
}

std::shared_ptr<KeyCache> KeyCache::process() {
  // One cache is shared by every caller in the process and is created on first use.
  static const auto cache = std::make_shared<KeyCache>();
  return cache;
}

TokenResult<secret::Key> KeyCache::get_or_fill(
    const std::function<TokenResult<secret::Key>()>& fill) {
  // The lock is held while fill runs, so concurrent callers wait and then reuse the first caller's
  // key instead of each creating their own.
  const std::lock_guard lock(mutex_);
  if (poisoned_)
    return std::unexpected(TokenError::store("poisoned lock: another task failed inside"));
  if (key_) return *key_;
  try {
    auto key = fill();
    // A failed fill is not cached, so the next call tries again.
    if (!key) return key;
    key_ = *key;
    return key;
  } catch (...) {
    // A throwing fill poisons the cache: every later get_or_fill fails, and forget does nothing.
    poisoned_ = true;
    throw;
  }
}

void KeyCache::forget() {
  const std::lock_guard lock(mutex_);
  if (poisoned_ || !key_) return;
  // The key bytes are wiped before the optional is emptied.
  OPENSSL_cleanse(key_->data(), key_->size());
  key_.reset();
}

namespace keychain {

TokenResult<std::unique_ptr<KeychainEntry>> key_entry(Keychain& keychain) {
  return make_entry(keychain, key_account);
}

TokenResult<std::unique_ptr<KeychainEntry>> legacy_entry(Keychain& keychain) {
  return make_entry(keychain, legacy_account);
}

TokenResult<secret::Key> load_or_create_key(Keychain& keychain, KeyCache& cache) {
  // A stored key is decoded and used. Only NoEntry leads to generating a new key; any other store
  // error, or a stored key that fails to decode, is returned as is.
  return cache.get_or_fill([&keychain]() -> TokenResult<secret::Key> {
    auto entry = key_entry(keychain);
    if (!entry) return std::unexpected(entry.error());
    auto stored = (*entry)->get_password();
    if (stored) {
      const Wiped wiped(*stored);
      return secret::decode_key(*stored);
    }
    if (stored.error().kind() != KeychainError::Kind::NoEntry) {
      return std::unexpected(store_error(stored.error()));
    }
    auto key = secret::generate_key();
    if (!key) return key;
    // A second entry handle is made for the write.
    auto fresh_entry = key_entry(keychain);
    if (!fresh_entry) return std::unexpected(fresh_entry.error());
    std::string text = secret::encode_key(*key);
    const Wiped wiped(text);
    auto written = (*fresh_entry)->set_password(text);
    // If storing the new key fails, the key is neither cached nor returned, so a later call starts
    // over.
    if (!written) return std::unexpected(store_error(written.error()));
    return key;
  });
}

TokenResult<void> write_tokens(const std::filesystem::path& path, const OAuthTokens& tokens,
                               Keychain& keychain, KeyCache& cache) {
  auto key = load_or_create_key(keychain, cache);
  if (!key) return std::unexpected(key.error());
  std::string json = tokens::to_json_text(tokens);
  // The plain JSON is wiped on every return, including after a failed seal.
  const Wiped wiped(json);
  auto sealed = secret::seal(*key, as_bytes(json));
  if (!sealed) return std::unexpected(sealed.error());
  // An errno from replace_file becomes a store error with the system's message.
  if (const int e = replace_file(path, *sealed); e != 0) return os_failure(e);
  return {};
}

}  // namespace keychain

KeyringStore::KeyringStore(std::filesystem::path path, std::shared_ptr<Keychain> keychain,
                           std::shared_ptr<KeyCache> cache)
    : path_(std::move(path)), keychain_(std::move(keychain)), cache_(std::move(cache)) {}

TokenResult<std::optional<OAuthTokens>> KeyringStore::load() {
  struct stat info {};
  // Only a successful stat of the token file takes the sealed-file path.
  if (::stat(path_.c_str(), &info) == 0) {
    auto key = keychain::load_or_create_key(*keychain_, *cache_);
    if (!key) return std::unexpected(key.error());
    auto sealed = read_file(path_);
    if (!sealed) return os_failure(sealed.error());
    auto plain = secret::open(*key, *sealed);
    if (!plain) return std::unexpected(plain.error());
    // The plaintext is copied into a string and the original buffer is wiped at once; the string
    // is wiped on return.
    std::string json(plain->begin(), plain->end());
    OPENSSL_cleanse(plain->data(), plain->size());
    const Wiped wiped(json);
    auto read = tokens::from_json_text(json);
    if (!read) return std::unexpected(read.error());
    return std::optional<OAuthTokens>(std::move(*read));
  }

  // No token file: take over tokens that an older version kept in the clear.
  auto legacy = keychain::legacy_entry(*keychain_);
  if (!legacy) return std::unexpected(legacy.error());
  auto stored = (*legacy)->get_password();
  if (!stored) {
    if (stored.error().kind() == KeychainError::Kind::NoEntry) return std::optional<OAuthTokens>();
    return std::unexpected(store_error(stored.error()));
  }
  const Wiped wiped(*stored);
  auto read = tokens::from_json_text(*stored);
  if (!read) return std::unexpected(read.error());
  // The sealed file is written before the legacy item is deleted, so a failure in between leaves
  // the tokens in the legacy item, in the file, or in both.
  if (auto written = keychain::write_tokens(path_, *read, *keychain_, *cache_); !written) {
    return std::unexpected(written.error());
  }
  // Failing to address the legacy item fails the load, even though the sealed file is already
  // written.
  if (auto dropped = drop_legacy_item(*keychain_); !dropped)
    return std::unexpected(dropped.error());
  return std::optional<OAuthTokens>(std::move(*read));
}

TokenResult<void> KeyringStore::save(const OAuthTokens& tokens) {
  if (auto written = keychain::write_tokens(path_, tokens, *keychain_, *cache_); !written) {
    return written;
  }
  // Every successful save also drops any legacy item.
  return drop_legacy_item(*keychain_);
}

TokenResult<void> KeyringStore::clear() {
  // The cached key is forgotten first, so it is not reused after its stored item is deleted.
  cache_->forget();
  // A missing file is not an error.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  // The key item is deleted before the legacy item, and a failure stops before the legacy delete.
  if (auto deleted = delete_item(*keychain_, keychain::key_account); !deleted) return deleted;
  return delete_item(*keychain_, keychain::legacy_account);
}

}  // namespace quorvelin
