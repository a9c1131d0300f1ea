/*
 * Checks that seal and open round-trip any plaintext, that each seal gets a fresh nonce, and that
 * open refuses every altered, truncated, wrong-key or wrong-version value with
 * TokenError::invalid_json(). Key text must be padded standard Base64 that decodes back to the
 * key. White space around it is allowed, and every other deviation is refused.
 */
#include "quorvelin/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quorvelin {
namespace {

// A fixed key holding 0, 1, 2 and so on up to its size, used as a known input for the encoding
// tests.
secret::Key counting_key() {
  secret::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// The text encode_key must give for counting_key(); the refused cases further down are each a
// variation of it.
constexpr const char* counting_key_text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

secret::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// If generation fails, the test is marked failed but carries on with a default key rather than
// stopping.
secret::Key fresh_key() {
  auto key = secret::generate_key();
  EXPECT_TRUE(key.has_value());
  return key.value_or(secret::Key{});
}

TEST(Seal, OpensToTheSameBytesForEmptyAndLongPlaintexts) {
  const auto key = fresh_key();
  std::string long_text(100'000, '\0');
  for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>(i * 7);
  for (const std::string& text : {std::string(), std::string("x"), long_text}) {
    auto sealed = secret::seal(key, bytes_of(text));
    ASSERT_TRUE(sealed.has_value());
    // The overhead is 29 bytes: the version byte, a 12-byte nonce and 16 more bytes. An empty
    // plaintext therefore seals to 29 bytes and "x" to 30.
    ASSERT_EQ(sealed->size(), text.size() + 29);
    EXPECT_EQ(sealed->front(), 0x01);
    auto opened = secret::open(key, *sealed);
    ASSERT_TRUE(opened.has_value()) << text.size();
    EXPECT_EQ(*opened, bytes_of(text));
  }
}

TEST(Seal, UsesAFreshNonceEachTimeAndHidesThePlaintext) {
  const auto key = fresh_key();
  const std::string text = R"({"accessToken":"secret-access-token"})";
  auto first = secret::seal(key, bytes_of(text));
  auto second = secret::seal(key, bytes_of(text));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Bytes 1 to 12 are the nonce, and two seals under one key must not share it.
  EXPECT_FALSE(std::equal(first->begin() + 1, first->begin() + 13, second->begin() + 1));
  for (const auto* sealed : {&*first, &*second}) {
    EXPECT_EQ(secret::open(key, *sealed), bytes_of(text));
    const std::string raw(sealed->begin(), sealed->end());
    EXPECT_EQ(raw.find("secret-access-token"), std::string::npos);
  }
}

TEST(Open, RefusesAnotherKey) {
  auto sealed = secret::seal(fresh_key(), bytes_of("tokens"));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(secret::open(fresh_key(), *sealed), std::unexpected(TokenError::invalid_json()));
}

// Every single changed byte (version, nonce, ciphertext, tag) and every
// shortened value is refused.
TEST(Open, RefusesEveryChangedByteAndEveryTruncation) {
  const auto key = fresh_key();
  auto sealed = secret::seal(key, bytes_of("a short plaintext"));
  ASSERT_TRUE(sealed.has_value());
  // Each byte is flipped three ways: its lowest bit, its top bit and all bits. The 17-byte
  // plaintext seals to 46 bytes, so 138 altered values are tried.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    for (const int flip : {0x01, 0x80, 0xff}) {
      auto changed = *sealed;
      changed[i] = static_cast<std::uint8_t>(changed[i] ^ flip);
      EXPECT_EQ(secret::open(key, changed), std::unexpected(TokenError::invalid_json()))
          << "byte " << i << " flip " << flip;
    }
  }
  // Every prefix from 0 to 45 bytes, one short of the full value, is refused too.
  for (std::size_t n = 0; n < sealed->size(); ++n) {
    const secret::Bytes cut(sealed->begin(), sealed->begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(secret::open(key, cut), std::unexpected(TokenError::invalid_json())) << n;
  }
}

TEST(Open, RefusesShortAndOtherVersionValues) {
  const auto key = fresh_key();
  auto empty_sealed = secret::seal(key, {});
  ASSERT_TRUE(empty_sealed.has_value());
  ASSERT_EQ(empty_sealed->size(), 29U);
  const secret::Bytes twenty_eight(empty_sealed->begin(), empty_sealed->end() - 1);
  auto version_two = *empty_sealed;
  version_two[0] = 0x02;
  // Values of 0, 1 and 28 bytes are too short, and the last has version 0x02. All are refused the
  // same way.
  for (const auto& value : {secret::Bytes{}, secret::Bytes{0x01}, twenty_eight, version_two}) {
    EXPECT_EQ(secret::open(key, value), std::unexpected(TokenError::invalid_json()))
        << value.size();
  }
}

// 32 bytes are ten 3-byte groups plus 2 bytes, so they encode as 11 groups of 4 characters, 44 in
// all, ending in one '='.
TEST(KeyText, EncodesAsPaddedStandardBase64AndDecodesBack) {
  EXPECT_EQ(secret::encode_key(counting_key()), counting_key_text);
  EXPECT_EQ(secret::decode_key(counting_key_text), counting_key());
  for (int i = 0; i < 50; ++i) {
    const auto key = fresh_key();
    const std::string text = secret::encode_key(key);
    EXPECT_EQ(text.size(), 44U);
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(secret::decode_key(text), key);
  }
}

// ASCII white space and the Unicode spaces U+3000 and U+00A0 around the text are trimmed before
// decoding.
TEST(KeyText, DecodesWithWhiteSpaceAround) {
  const std::string text = counting_key_text;
  for (const std::string& framed :
       {"  " + text + "  ", text + "\n", "\t" + text + "\r\n", "\u3000" + text + "\u00a0"}) {
    EXPECT_EQ(secret::decode_key(framed), counting_key()) << framed;
  }
}

struct BadKeyText {
  const char* name;
  std::string text;
};

class DecodeKeyRefuses : public ::testing::TestWithParam<BadKeyText> {};

TEST_P(DecodeKeyRefuses, AsInvalidJson) {
  EXPECT_EQ(secret::decode_key(GetParam().text), std::unexpected(TokenError::invalid_json()))
      << GetParam().text;
}

// Each case is named after its param and breaks one rule: padding, length, alphabet, stray bits
// beyond the last key byte, or a character inside the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeKeyRefuses,
    ::testing::Values(BadKeyText{"Empty", ""},
                      BadKeyText{"NoPadding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
                      BadKeyText{"DoublePadding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=="},
                      BadKeyText{"ThirtyOneBytes", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="},
                      BadKeyText{"ThirtyThreeBytes",
                                 "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"},
                      BadKeyText{"UrlSafeAlphabet", "-_8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0="},
                      BadKeyText{"StrayLowBits", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9="},
                      BadKeyText{"PaddingInside", "AAECAwQFBgcICQoL=A0ODxAREhMUFRYXGBkaGxwdHh8="},
                      BadKeyText{"SpaceInside", "AAECAwQFBgcICQoL DA0ODxAREhMUFRYXGBkaGxwdHh8="},
                      BadKeyText{"NewlineInside", "AAECAwQFBgcICQoLDA0ODxAREhMU\nFRYXGBkaGxwdHh8="},
                      BadKeyText{"NotBase64", "this is not a key at all, not even close...."},
                      BadKeyText{"OnlyPadding", "===="}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// '+' and '/' must decode as standard Base64; the expected first two bytes and last byte pin down
// the values they map to.
TEST(KeyText, StandardAlphabetWithPlusAndSlashDecodes) {
  auto key = secret::decode_key("+/8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0=");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)[0], 0xfb);
  EXPECT_EQ((*key)[1], 0xff);
  EXPECT_EQ((*key)[31], 29);
}

TEST(GenerateKey, DrawsDifferentKeys) { EXPECT_NE(fresh_key(), fresh_key()); }

}  // namespace
}  // namespace quorvelin
