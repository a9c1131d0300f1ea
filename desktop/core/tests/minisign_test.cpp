/*
 * Tests the minisign reader and verifier against keys and signatures made by the MinisignKey tool.
 * One key serves the whole suite, and its text form is parsed back for each check. Signatures come
 * as four-line files that are taken apart with split_lines, edited and joined again to build
 * damaged or forged inputs. Each test checks which MinisignError kind reading or verifying
 * returns. The last tests cover finding the signed version in a trusted comment and requiring it
 * to equal an offered version.
 */
#include "quorvelin/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_tools.hpp"

namespace quorvelin {
namespace {

using testing::base64;
using testing::MinisignKey;

// Views the string's bytes without copying, so the string must outlive the span. That holds for
// the temporaries here, since each lives until the end of its full expression.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lines of a signature file, to take apart and put together again.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Puts a line feed after every line, so joining the split of a file that ends in a line feed
// rebuilds it exactly.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class MinisignTool : public ::testing::Test {
 protected:
  // One key serves the whole suite: it is made before the first test and deleted after the last. A
  // test that needs a second key makes its own.
  static void SetUpTestSuite() { key_ = new MinisignKey(); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  static MinisignKey& key() { return *key_; }

  static minisign::PublicKey public_key() {
    auto key = minisign::read_public_key(key_->public_key_text());
    EXPECT_TRUE(key.has_value());
    return *key;
  }

 private:
  static MinisignKey* key_;
};
MinisignKey* MinisignTool::key_ = nullptr;

TEST_F(MinisignTool, TheBuildFormOfTheKeyIs152CharactersAndReadsLikeTheFile) {
  const std::string encoded = key().public_key_base64();
  EXPECT_EQ(encoded.size(), 152u);
  const auto from_base64 = minisign::decode_public_key(encoded);
  ASSERT_TRUE(from_base64.has_value());
  EXPECT_EQ(from_base64->key, public_key().key);
  EXPECT_EQ(from_base64->key_id, public_key().key_id);
}

TEST_F(MinisignTool, BothSignatureFormsVerifyOverTheSignedBytesOnly) {
  // The explicit length keeps the embedded NUL, giving 14 bytes that also include a byte above
  // 0x7F.
  const std::string content("release\0bytes\xFF", 14);
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    const auto signature = minisign::read_signature(key().sign(content, "version:1.0.0", legacy));
    ASSERT_TRUE(signature.has_value());
    // The non-legacy form signs a prehash of the content, and both forms must carry the trusted
    // comment through unchanged.
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_EQ(signature->trusted_comment, "version:1.0.0");
    EXPECT_TRUE(minisign::verify(public_key(), *signature, bytes_of(content)).has_value());

    const auto bad = MinisignError(MinisignError::Kind::BadSignature);
    // Dropping the first byte, or flipping the low bit of byte 3, changes the signed bytes, so
    // each must fail as BadSignature.
    EXPECT_EQ(minisign::verify(public_key(), *signature, bytes_of(content.substr(1))).error(), bad);
    std::string flipped = content;
    flipped[3] = static_cast<char>(flipped[3] ^ 1);
    EXPECT_EQ(minisign::verify(public_key(), *signature, bytes_of(flipped)).error(), bad);
  }
}

TEST_F(MinisignTool, AnEditedTrustedCommentFailsTheGlobalSignature) {
  const std::string content = "package";
  auto lines = split_lines(key().sign(content, "timestamp:1\tversion:1.0.0"));
  ASSERT_EQ(lines.size(), 4u);
  // Only the trusted comment line changes. Reading still succeeds, and verify blames the comment
  // rather than the content.
  lines[2] = "trusted comment: timestamp:1\tversion:9.9.9";
  const auto signature = minisign::read_signature(join_lines(lines));
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(minisign::verify(public_key(), *signature, bytes_of(content)).error().kind(),
            MinisignError::Kind::BadTrustedComment);
}

TEST_F(MinisignTool, ASignatureOfAnotherKeyIsRefusedByItsKeyId) {
  const MinisignKey other;
  const std::string content = "package";
  const auto signature = minisign::read_signature(other.sign(content, "version:1.0.0"));
  ASSERT_TRUE(signature.has_value());
  // The other key's id differs from this key's, so verification stops at KeyMismatch.
  EXPECT_EQ(minisign::verify(public_key(), *signature, bytes_of(content)).error().kind(),
            MinisignError::Kind::KeyMismatch);

  // The same signature with this key's id put in: the key id no longer
  // helps, and the Ed25519 check refuses it.
  auto lines = split_lines(other.sign(content, "version:1.0.0"));
  auto key_line = minisign::read_public_key(key().public_key_text());
  ASSERT_TRUE(key_line.has_value());
  // The 74 bytes are laid out as two algorithm letters, this key's id from byte 2, and the other
  // key's signature bytes from byte 10.
  std::string raw(74, '\0');
  {
    const auto decoded = minisign::decode_signature(base64(join_lines(lines)));
    ASSERT_TRUE(decoded.has_value());
    raw[0] = 'E';
    raw[1] = 'D';
    std::copy(key_line->key_id.begin(), key_line->key_id.end(), raw.begin() + 2);
    std::copy(decoded->signature.begin(), decoded->signature.end(), raw.begin() + 10);
  }
  lines[1] = base64(raw);
  const auto forged = minisign::read_signature(join_lines(lines));
  ASSERT_TRUE(forged.has_value());
  // With the key id now matching, only the Ed25519 check remains, and it fails because the other
  // key made the signature.
  EXPECT_EQ(minisign::verify(public_key(), *forged, bytes_of(content)).error().kind(),
            MinisignError::Kind::BadSignature);
}

TEST_F(MinisignTool, MalformedSignatureFilesAreRefused) {
  const auto lines = split_lines(key().sign("x", "version:1.0.0"));
  ASSERT_EQ(lines.size(), 4u);
  const auto with = [&](std::size_t index, const std::string& replacement) {
    auto copy = lines;
    copy[index] = replacement;
    return join_lines(copy);
  };
  // This has the same 74-byte length as a real signature line, so only the two-letter algorithm is
  // wrong and the result is UnknownAlgorithm rather than InvalidSignature.
  const std::string unknown_algorithm = base64("Xx" + std::string(72, 'a'));
  struct Case {
    std::string name;
    std::string text;
    MinisignError::Kind kind;
  };
  const Case cases[] = {
      {"empty", "", MinisignError::Kind::InvalidSignature},
      {"three lines", join_lines({lines[0], lines[1], lines[2]}),
       MinisignError::Kind::InvalidSignature},
      {"a fifth line", join_lines(lines) + "extra\n", MinisignError::Kind::InvalidSignature},
      {"no untrusted comment", with(0, "comment: x"), MinisignError::Kind::InvalidSignature},
      {"no trusted comment", with(2, "untrusted comment: x"),
       MinisignError::Kind::InvalidSignature},
      {"signature line not base64", with(1, "!!" + lines[1].substr(2)),
       MinisignError::Kind::InvalidSignature},
      {"signature line cut short", with(1, lines[1].substr(0, 96)),
       MinisignError::Kind::InvalidSignature},
      {"signature line with a space", with(1, " " + lines[1]),
       MinisignError::Kind::InvalidSignature},
      {"global signature of 63 bytes", with(3, base64(std::string(63, 'a'))),
       MinisignError::Kind::InvalidSignature},
      {"unknown algorithm", with(1, unknown_algorithm), MinisignError::Kind::UnknownAlgorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = minisign::read_signature(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), c.kind);
  }
  // CRLF endings and a missing last line feed are still the same file.
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  EXPECT_TRUE(minisign::read_signature(crlf).has_value());
  EXPECT_TRUE(minisign::read_signature(crlf.substr(0, crlf.size() - 2)).has_value());
  // decode_signature expects base64 input, so plain text is refused.
  EXPECT_FALSE(minisign::decode_signature("not base64").has_value());
}

TEST_F(MinisignTool, MalformedPublicKeysAreRefused) {
  const auto lines = split_lines(key().public_key_text());
  ASSERT_EQ(lines.size(), 2u);
  const std::string cases[] = {
      "",
      lines[1] + "\n",                                              // the key line alone
      join_lines({lines[0], lines[1], lines[1]}),                   // a third line
      join_lines({lines[0], lines[1].substr(4)}),                   // cut short
      join_lines({lines[0], base64("Ex" + std::string(40, 'k'))}),  // not an Ed25519 key
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(minisign::read_public_key(text).error().kind(),
              MinisignError::Kind::InvalidPublicKey);
  }
  EXPECT_EQ(minisign::decode_public_key("").error().kind(), MinisignError::Kind::InvalidPublicKey);
  // One trailing padding character makes the build form invalid even though the rest is the
  // correct key.
  EXPECT_EQ(minisign::decode_public_key(key().public_key_base64() + "=").error().kind(),
            MinisignError::Kind::InvalidPublicKey);
}

TEST(MinisignSignedVersion, IsTheFirstTabSeparatedVersionField) {
  struct Case {
    std::string comment;
    std::optional<std::string> version;
  };
  // Only a field that starts with version: counts, and fields are split on tabs alone. The first
  // match wins, and an empty value still counts as a version.
  const Case cases[] = {
      {"timestamp:1700000000\tfile:quorvelin\tversion:0.2.7", "0.2.7"},
      {"version:1.0.0-rc.1\tfile:x", "1.0.0-rc.1"},
      {"version:1\tversion:2", "1"},
      {"version:", ""},
      {"timestamp:1700000000\tfile:quorvelin", std::nullopt},
      {"file:version:2", std::nullopt},
      {"xversion:2", std::nullopt},
      {"timestamp:1 version:2", std::nullopt},  // a space is not a field separator
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto found = minisign::signed_version(c.comment);
    // The found value is copied into an owned string so that present and absent results compare
    // directly with the table.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.version);
  }
}

TEST(MinisignSignedVersion, MustNameTheOfferedVersionExactly) {
  minisign::Signature signature;
  signature.trusted_comment = "timestamp:1\tversion:0.2.7";
  // The version must match exactly. A different version and a missing version each fail with the
  // messages checked below.
  EXPECT_TRUE(minisign::require_version(signature, "0.2.7").has_value());
  EXPECT_EQ(minisign::require_version(signature, "0.2.8").error().message(),
            "the update signature was made for version 0.2.7, not 0.2.8");
  signature.trusted_comment = "timestamp:1\tfile:quorvelin";
  EXPECT_EQ(minisign::require_version(signature, "0.2.7").error().message(),
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
}

}  // namespace
}  // namespace quorvelin
