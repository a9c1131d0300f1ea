#pragma once
// Sealing of the token file: AES-256-GCM under a 32-byte key that is kept in
// the keychain as base64 text.
//
// Sealed form: the version byte 0x01, a fresh 12-byte nonce, the ciphertext
// (as long as the plaintext) and the 16-byte tag. No associated data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelin/tokens.hpp"

namespace quorvelin::secret {

using Key = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t format_version = 0x01;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t overhead = 1 + nonce_size + tag_size;

// 32 bytes from the random source; TokenError::Store with its text on failure.
TokenResult<Key> generate_key();

// Padded standard base64: always 44 characters.
std::string encode_key(const Key& key);

// Strict canonical padded base64 of exactly 32 bytes, white space at both
// ends allowed; anything else is TokenError::InvalidJson.
TokenResult<Key> decode_key(std::string_view text);

// Seals `plaintext`; TokenError::Store when the random source or the cipher fails.
TokenResult<Bytes> seal(const Key& key, std::span<const std::uint8_t> plaintext);

// Opens a sealed value; every unreadable value is TokenError::InvalidJson.
TokenResult<Bytes> open(const Key& key, std::span<const std::uint8_t> sealed);

}  // namespace quorvelin::secret
