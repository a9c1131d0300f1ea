/*
 * Tests the JSON form of OAuthTokens in both directions and the message and debug texts of
 * TokenError. from_json_text returns an expected. The accepted table checks which variations still
 * read, and the refused table checks that each malformed or mistyped input yields invalid_json.
 * EachKeyIsRequired shows that dropping any one of the six keys yields invalid_json too.
 */
#include "quorvelin/tokens.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvelin {
namespace {

// The quotes and the non-ASCII letter in the access token exercise escaping. sample_json shows the
// quotes backslash-escaped and the letter written as raw UTF-8.
OAuthTokens sample() {
  return OAuthTokens{"at-\"quoted\"-\u00e9",
                     "rt-1",
                     1'700'000'000'000,
                     "client-a",
                     "https://auth.example.com/oauth/token",
                     "https://example.com/api/mcp"};
}

// Compact, with no spaces, keys in field order and expiresAt as a bare number.
constexpr const char* sample_json =
    R"({"accessToken":"at-\"quoted\"-)"
    "\u00e9"
    R"(","refreshToken":"rt-1","expiresAt":1700000000000,)"
    R"("clientId":"client-a","tokenEndpoint":"https://auth.example.com/oauth/token",)"
    R"("resource":"https://example.com/api/mcp"})";

TEST(TokensJson, WritesCompactlyInKeyOrderAndReadsBack) {
  const std::string written = tokens::to_json_text(sample());
  EXPECT_EQ(written, sample_json);
  EXPECT_EQ(tokens::from_json_text(written), sample());
}

// Default tokens have empty texts and zero expiry; they are written in full and read back equal.
TEST(TokensJson, EmptyTextsStayEmpty) {
  const OAuthTokens empty{};
  EXPECT_EQ(
      tokens::to_json_text(empty),
      R"({"accessToken":"","refreshToken":"","expiresAt":0,"clientId":"","tokenEndpoint":"","resource":""})");
  EXPECT_EQ(tokens::from_json_text(tokens::to_json_text(empty)), empty);
}

struct AcceptedCase {
  const char* name;
  std::string json;
  std::uint64_t expires_at;
};

class TokensJsonAccepted : public ::testing::TestWithParam<AcceptedCase> {};

// Every case must read to the same five texts, a, r, c, t and s, so only the expiry differs
// between cases.
TEST_P(TokensJsonAccepted, Reads) {
  auto read = tokens::from_json_text(GetParam().json);
  ASSERT_TRUE(read.has_value()) << GetParam().json;
  EXPECT_EQ(read->access_token, "a");
  EXPECT_EQ(read->refresh_token, "r");
  EXPECT_EQ(read->expires_at, GetParam().expires_at);
  EXPECT_EQ(read->client_id, "c");
  EXPECT_EQ(read->token_endpoint, "t");
  EXPECT_EQ(read->resource, "s");
}

// `expires` is pasted in as raw JSON, so it can be a non-number. `extra` goes just before the
// closing brace, so it must start with a comma.
std::string with(const std::string& expires, const std::string& extra = "") {
  return R"({"accessToken":"a","refreshToken":"r","expiresAt":)" + expires +
         R"(,"clientId":"c","tokenEndpoint":"t","resource":"s")" + extra + "}";
}

// Unknown keys are ignored even when their nested values reuse token key names. Key matching is
// case-sensitive, so ClientId counts as unknown. The expiry covers the whole uint64 range from 0
// to 18446744073709551615.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokensJsonAccepted,
    ::testing::Values(
        AcceptedCase{"Zero", with("0"), 0},
        AcceptedCase{"Max", with("18446744073709551615"), UINT64_MAX},
        AcceptedCase{"ExtraString", with("5", R"(,"scope":"x")"), 5},
        AcceptedCase{"ExtraNested",
                     with("5", R"(,"future":{"deep":[1,{"expiresAt":-1}],"clientId":2})"), 5},
        AcceptedCase{"CaseDiffersIsAnotherKey", with("5", R"(,"ClientId":"other","ACCESSTOKEN":7)"),
                     5},
        AcceptedCase{"WhitespaceAround", " \n\t" + with("5") + "\r\n ", 5},
        AcceptedCase{
            "AnyKeyOrder",
            R"({"resource":"s","clientId":"c","expiresAt":7,"tokenEndpoint":"t","refreshToken":"r","accessToken":"a"})",
            7},
        AcceptedCase{
            "EscapedText",
            R"({"accessToken":"\u0061","refreshToken":"r","expiresAt":1,"clientId":"c","tokenEndpoint":"t","resource":"s"})",
            1}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

struct RefusedCase {
  const char* name;
  std::string json;
};

class TokensJsonRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TokensJsonRefused, IsInvalidJson) {
  auto read = tokens::from_json_text(GetParam().json);
  ASSERT_FALSE(read.has_value()) << GetParam().json;
  EXPECT_EQ(read.error(), TokenError::invalid_json());
  EXPECT_EQ(read.error().message(), "stored tokens are not JSON");
}

// expiresAt must be a plain non-negative integer that fits in 64 bits, so fractions, exponents,
// -0, 12.0, strings and 2^64 are refused. Any duplicate key is refused, whether known or not. So
// are non-string texts, a top level that is not an object, trailing text, invalid UTF-8 and a lone
// surrogate escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokensJsonRefused,
    ::testing::Values(
        RefusedCase{"Fraction", with("1.5")}, RefusedCase{"Negative", with("-1")},
        RefusedCase{"NegativeZero", with("-0")}, RefusedCase{"Exponent", with("1e12")},
        RefusedCase{"WholeFloat", with("12.0")}, RefusedCase{"String", with(R"("123")")},
        RefusedCase{"Null", with("null")}, RefusedCase{"Bool", with("true")},
        RefusedCase{"TwoToThe64", with("18446744073709551616")},
        RefusedCase{"ArrayExpiry", with("[1]")},
        RefusedCase{"DuplicateClientId", with("5", R"(,"clientId":"c")")},
        RefusedCase{"DuplicateOtherKey", with("5", R"(,"x":1,"x":2)")},
        RefusedCase{
            "TextAsNumber",
            R"({"accessToken":1,"refreshToken":"r","expiresAt":1,"clientId":"c","tokenEndpoint":"t","resource":"s"})"},
        RefusedCase{
            "TextAsObject",
            R"({"accessToken":{},"refreshToken":"r","expiresAt":1,"clientId":"c","tokenEndpoint":"t","resource":"s"})"},
        RefusedCase{
            "TextAsNull",
            R"({"accessToken":"a","refreshToken":null,"expiresAt":1,"clientId":"c","tokenEndpoint":"t","resource":"s"})"},
        RefusedCase{"Empty", ""}, RefusedCase{"Blank", "  \n"}, RefusedCase{"NotJson", "hello"},
        RefusedCase{"TopLevelArray", "[" + with("5") + "]"},
        RefusedCase{"TopLevelString", R"("{}")"}, RefusedCase{"EmptyObject", "{}"},
        RefusedCase{"TrailingText", with("5") + "x"},
        RefusedCase{"TwoObjects", with("5") + with("5")},
        RefusedCase{"Truncated", with("5").substr(0, 40)},
        RefusedCase{"TrailingComma", with("5", ",")},
        RefusedCase{"InvalidUtf8", with("5", ",\"x\":\"\xff\"")},
        RefusedCase{"LoneSurrogate", with("5", R"(,"x":"\ud800")")}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(TokensJson, EachKeyIsRequired) {
  const std::string full = tokens::to_json_text(sample());
  for (const char* key :
       {"accessToken", "refreshToken", "expiresAt", "clientId", "tokenEndpoint", "resource"}) {
    // Rename the key so the object stays well-formed but lacks it.
    std::string json = full;
    // find takes the first match, and each quoted key name appears in the sample only once, as the
    // key itself.
    const auto at = json.find(std::string("\"") + key + "\"");
    ASSERT_NE(at, std::string::npos);
    // Inserting after the opening quote turns "accessToken" into "xaccessToken", an unknown key
    // the reader skips, so only the required key goes missing.
    json.insert(at + 1, "x");
    EXPECT_EQ(tokens::from_json_text(json), std::unexpected(TokenError::invalid_json())) << key;
  }
}

// debug gives the variant's name, and Store adds its message in quotes and parentheses.
TEST(TokenErrorText, MessagesAndDebugForms) {
  EXPECT_EQ(TokenError::missing().message(), "no tokens stored");
  EXPECT_EQ(TokenError::invalid_json().message(), "stored tokens are not JSON");
  EXPECT_EQ(TokenError::store("permission denied").message(), "permission denied");
  EXPECT_EQ(TokenError::missing().debug(), "Missing");
  EXPECT_EQ(TokenError::invalid_json().debug(), "InvalidJson");
  EXPECT_EQ(TokenError::store("permission denied").debug(), R"(Store("permission denied"))");
}

}  // namespace
}  // namespace quorvelin
