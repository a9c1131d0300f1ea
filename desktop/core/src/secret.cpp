/*
 * Generates a symmetric key, writes and reads it as padded standard base64, and seals or opens
 * byte strings with AES-256-GCM through OpenSSL. A sealed blob is one format-version byte, a
 * random nonce, the ciphertext and then the tag, so its length is the plaintext length plus
 * overhead. seal draws a fresh nonce on each call. open checks the version and length before
 * decrypting and returns plaintext only after the tag verifies. Every failure to open is reported
 * as the same invalid_json error.
 */
#include "quorvelin/secret.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "quorvelin/text.hpp"

namespace quorvelin::secret {
namespace {

// Frees the context on every early return of seal and open.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The text of the oldest error on OpenSSL's queue (the queue is emptied).
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // With nothing queued, the caller's fallback text is used.
  if (code == 0) return std::string(fallback);
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return buffer.data();
}

// RAND_bytes takes an int length, so a larger request is refused rather than truncated.
TokenResult<void> random_bytes(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return std::unexpected(TokenError::store(openssl_error("the random source failed")));
  }
  return {};
}

// Indexed by 6-bit value, the inverse of sextet().
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a base64 character, or -1.
int sextet(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical padded standard base64: whole quads, "=" only as the last one or
// two characters, and no stray bits in the final character.
std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A "=" second from last is accepted only with a "=" last as well. "QQ=A" is rejected here, and
  // a "=" anywhere else fails in sextet.
  if (!text.empty() && text.back() == '=') padding = 1;
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
    if (padding == 0) return std::nullopt;
    padding = 2;
  }
  const std::size_t chars = text.size() - padding;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < chars; ++i) {
    const int v = sextet(text[i]);
    if (v < 0) return std::nullopt;
    // acc may overflow and wrap, but only its low bits are ever read.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Example "QQ==": two 'Q' (16 each) give acc 1040 and 12 bits; one byte (1040 >> 4) & 0xff =
      // 65 is emitted and 4 bits remain.
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xffU));
    }
  }
  // What is left must be the zero filler bits of a padded final quad.
  if (bits > 0 && (acc & ((1U << bits) - 1U)) != 0) return std::nullopt;
  return out;
}

}  // namespace

TokenResult<Key> generate_key() {
  Key key{};
  // The key is filled in place; on failure the zeroed key is discarded.
  auto drawn = random_bytes(key);
  if (!drawn) return std::unexpected(drawn.error());
  return key;
}

// Each 3 bytes become 4 characters. A final group of 1 or 2 bytes is zero-filled and padded with
// "==" or "=", the same form decode_base64 requires.
std::string encode_key(const Key& key) {
  std::string out;
  out.reserve(44);
  for (std::size_t i = 0; i < key.size(); i += 3) {
    const std::size_t n = key.size() - i < 3 ? key.size() - i : 3;
    std::uint32_t block = static_cast<std::uint32_t>(key[i]) << 16;
    if (n > 1) block |= static_cast<std::uint32_t>(key[i + 1]) << 8;
    if (n > 2) block |= key[i + 2];
    out.push_back(alphabet[(block >> 18) & 0x3fU]);
    out.push_back(alphabet[(block >> 12) & 0x3fU]);
    out.push_back(n > 1 ? alphabet[(block >> 6) & 0x3fU] : '=');
    out.push_back(n > 2 ? alphabet[block & 0x3fU] : '=');
  }
  return out;
}

TokenResult<Key> decode_key(std::string_view text) {
  // Bad base64 and a wrong decoded length both give invalid_json.
  auto bytes = decode_base64(quorvelin::text::trim(text));
  Key key{};
  const bool fits = bytes && bytes->size() == key.size();
  if (fits) std::copy(bytes->begin(), bytes->end(), key.begin());
  // The decoded copy is wiped whether or not it was used.
  if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
  if (!fits) return std::unexpected(TokenError::invalid_json());
  return key;
}

TokenResult<Bytes> seal(const Key& key, std::span<const std::uint8_t> plaintext) {
  // Keeps overhead plus plaintext within int, the length type OpenSSL's update calls take.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - overhead) {
    return std::unexpected(TokenError::store("the plaintext is too long to seal"));
  }
  Bytes out(overhead + plaintext.size());
  out[0] = format_version;
  // The nonce is drawn straight into the output, just after the version byte.
  const std::span<std::uint8_t> nonce(out.data() + 1, nonce_size);
  auto drawn = random_bytes(nonce);
  if (!drawn) return std::unexpected(drawn.error());

  const auto fail = [] {
    return std::unexpected(TokenError::store(openssl_error("sealing failed")));
  };
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail();
  // The first init picks the cipher, the nonce length is set next, and key and nonce come in a
  // second init, since GCM needs the length fixed before the nonce is read.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return fail();
  }
  std::uint8_t* cipher = out.data() + 1 + nonce_size;
  int written = 0;
  // An empty plaintext skips the update; the final step still yields a tag, so sealing nothing
  // gives exactly overhead bytes.
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), cipher, &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return fail();
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &tail) != 1 ||
      static_cast<std::size_t>(written) + static_cast<std::size_t>(tail) != plaintext.size()) {
    return fail();
  }
  // The tag is written right after the ciphertext, filling the blob's last bytes.
  std::uint8_t* tag = cipher + plaintext.size();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), tag) != 1) {
    return fail();
  }
  return out;
}

TokenResult<Bytes> open(const Key& key, std::span<const std::uint8_t> sealed) {
  const auto unreadable = [] {
    ERR_clear_error();
    return std::unexpected(TokenError::invalid_json());
  };
  // A blob too short to hold version, nonce and tag, or carrying another version, is rejected
  // before any decryption.
  if (sealed.size() < overhead || sealed[0] != format_version) return unreadable();
  if (sealed.size() > static_cast<std::size_t>(INT_MAX)) return unreadable();
  const std::size_t length = sealed.size() - overhead;
  const std::uint8_t* nonce = sealed.data() + 1;
  const std::uint8_t* cipher = nonce + nonce_size;
  // The tag is handed to OpenSSL through a non-const pointer; give it a copy.
  std::array<std::uint8_t, tag_size> tag{};
  std::copy_n(cipher + length, tag_size, tag.begin());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return unreadable();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    return unreadable();
  }
  // A zero length is allowed; then only the tag is checked.
  Bytes plain(length);
  int written = 0;
  if (length > 0 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher, static_cast<int>(length)) != 1) {
    return unreadable();
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                          tag.data()) != 1) {
    return unreadable();
  }
  // The final step checks the tag (in constant time); on a mismatch the
  // decrypted bytes are wiped and never returned.
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &tail) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return unreadable();
  }
  return plain;
}

}  // namespace quorvelin::secret
