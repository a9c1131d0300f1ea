#include "quorvelin/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvelin {
namespace {

struct ParseCase {
  const char* input;
  const char* href;  // nullptr when the input must be refused
  UrlError::Kind error = UrlError::Kind::Invalid;
};

// Test names show the input with anything unprintable escaped.
void PrintTo(const ParseCase& c, std::ostream* os) {
  for (const char ch : std::string_view(c.input)) {
    const auto b = static_cast<unsigned char>(ch);
    if (b > 0x20 && b < 0x7F) {
      *os << ch;
    } else {
      static constexpr char digits[] = "0123456789ABCDEF";
      *os << "\\x" << digits[b >> 4] << digits[b & 0xF];
    }
  }
}

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SerialisesLikeABrowserOrRefuses) {
  const auto& c = GetParam();
  const auto parsed = url::parse(c.input);
  if (c.href == nullptr) {
    ASSERT_FALSE(parsed.has_value()) << c.input << " parsed as " << parsed->href();
    EXPECT_EQ(parsed.error().kind(), c.error) << c.input;
    EXPECT_FALSE(url::is_http_url(c.input));
  } else {
    ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error().message();
    EXPECT_EQ(parsed->href(), c.href) << c.input;
    EXPECT_TRUE(url::is_http_url(c.input));
    // Parsing the serialisation again changes nothing.
    const auto again = url::parse(parsed->href());
    ASSERT_TRUE(again.has_value()) << parsed->href();
    EXPECT_EQ(*again, *parsed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, UrlParse,
    ::testing::Values(ParseCase{"http://example.com", "http://example.com/"},
                      ParseCase{"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
                      ParseCase{"https://example.com:443/a", "https://example.com/a"},
                      ParseCase{"https://example.com:80/a", "https://example.com:80/a"},
                      ParseCase{"http://a:0080/", "http://a/"},
                      ParseCase{"http://a:/", "http://a/"},
                      ParseCase{"  http://example.com/ \n", "http://example.com/"},
                      ParseCase{"ht\ttp://exa\nmple.com/p\r", "http://example.com/p"},
                      ParseCase{"http:example.com/x", "http://example.com/x"},
                      ParseCase{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
                      ParseCase{"http:////example.com", "http://example.com/"},
                      ParseCase{"http://example.com/a/./b/../c", "http://example.com/a/c"},
                      ParseCase{"http://example.com/a/%2e%2E/b/.", "http://example.com/b/"},
                      ParseCase{"http://example.com/..", "http://example.com/"},
                      ParseCase{"http://example.com/a b?c d#e f",
                                "http://example.com/a%20b?c%20d#e%20f"},
                      ParseCase{"http://example.com/{x}?q='x'&r=<>",
                                "http://example.com/%7Bx%7D?q=%27x%27&r=%3C%3E"},
                      ParseCase{"http://example.com/\xC3\xBCml?\xC3\xBC#\xC3\xBC",
                                "http://example.com/%C3%BCml?%C3%BC#%C3%BC"},
                      ParseCase{"http://example.com/%41%zz", "http://example.com/%41%zz"},
                      ParseCase{"http://example.com?x", "http://example.com/?x"},
                      ParseCase{"http://example.com#f?g", "http://example.com/#f?g"},
                      ParseCase{"http://example.com/?", "http://example.com/?"},
                      ParseCase{"http://user:p@ss@example.com/", "http://user:p%40ss@example.com/"},
                      ParseCase{"http://@example.com/", "http://example.com/"},
                      ParseCase{"http://ex%61mple.com/", "http://example.com/"},
                      ParseCase{"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
                      ParseCase{"http://XN--MNCHEN-3YA.de/", "http://xn--mnchen-3ya.de/"},
                      ParseCase{"http://EXAMPLE.com./", "http://example.com./"},
                      ParseCase{"http://under_score.example/", "http://under_score.example/"},
                      ParseCase{"http://192.168.0.1:8080/", "http://192.168.0.1:8080/"},
                      ParseCase{"http://0x7f.1/", "http://127.0.0.1/"},
                      ParseCase{"http://3232235521/", "http://192.168.0.1/"},
                      ParseCase{"http://0300.0250.0.1/", "http://192.168.0.1/"},
                      ParseCase{"http://127.1./", "http://127.0.0.1/"},
                      ParseCase{"http://[::1]:3000/x", "http://[::1]:3000/x"},
                      ParseCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
                      ParseCase{"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
                      ParseCase{"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
                      ParseCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, UrlParse,
    ::testing::Values(
        ParseCase{"", nullptr}, ParseCase{"   ", nullptr}, ParseCase{"example.com", nullptr},
        ParseCase{"localhost", nullptr}, ParseCase{"/path", nullptr},
        ParseCase{"://example.com", nullptr}, ParseCase{"1http://example.com", nullptr},
        ParseCase{"http://", nullptr}, ParseCase{"http:///", nullptr},
        ParseCase{"http://:80/", nullptr}, ParseCase{"http://?x", nullptr},
        ParseCase{"http://exa mple.com/", nullptr}, ParseCase{"http://a<b/", nullptr},
        ParseCase{"http://a%20b/", nullptr}, ParseCase{"http://a%/", nullptr},
        ParseCase{"http://a|b/", nullptr}, ParseCase{"http://user@/", nullptr},
        ParseCase{"http://example.com:65536/", nullptr},
        ParseCase{"http://example.com:8a/", nullptr}, ParseCase{"http://example.com:1:2/", nullptr},
        ParseCase{"http://1.2.3.256/", nullptr}, ParseCase{"http://1.2.3.4.5/", nullptr},
        ParseCase{"http://09.1/", nullptr}, ParseCase{"http://4294967296/", nullptr},
        ParseCase{"http://[::1/", nullptr}, ParseCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        ParseCase{"http://[::1::]/", nullptr}, ParseCase{"http://[::1.2.3]/", nullptr},
        ParseCase{"http://[1:2]/", nullptr},
        ParseCase{"http://\xE2\x80\xAE"
                  "evil.com/",
                  nullptr},
        ParseCase{"ftp://example.com/", nullptr, UrlError::Kind::NotHttp},
        ParseCase{"mailto:a@example.com", nullptr, UrlError::Kind::NotHttp},
        ParseCase{"FILE:///etc/passwd", nullptr, UrlError::Kind::NotHttp},
        ParseCase{"javascript:alert(1)", nullptr, UrlError::Kind::NotHttp},
        ParseCase{"localhost:8080", nullptr, UrlError::Kind::NotHttp}));

TEST(UrlParts, SplitsIntoOriginPathQueryAndFragment) {
  const auto parsed = url::parse("HTTPS://User:pw@Example.COM:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->username, "User");
  EXPECT_EQ(parsed->password, "pw");
  EXPECT_EQ(parsed->host, "example.com");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->origin(), "https://example.com:8443");
  EXPECT_EQ(parsed->path, "/a/b");
  EXPECT_EQ(parsed->query, "x=1&y");
  EXPECT_EQ(parsed->fragment, "frag");
  EXPECT_EQ(parsed->effective_port(), 8443);

  const auto plain = url::parse("http://example.com");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->origin(), "http://example.com");
  EXPECT_EQ(plain->query, std::nullopt);
  EXPECT_EQ(plain->fragment, std::nullopt);
  EXPECT_EQ(plain->effective_port(), 80);
}

TEST(UrlErrors, HaveFixedMessages) {
  EXPECT_EQ(UrlError(UrlError::Kind::Invalid).message(), "not an absolute URL");
  EXPECT_EQ(UrlError(UrlError::Kind::NotHttp).message(), "URL scheme is not http or https");
}

TEST(UrlSlashes, StripsEveryTrailingSlashAndNothingElse) {
  EXPECT_EQ(url::strip_trailing_slashes("http://a///"), "http://a");
  EXPECT_EQ(url::strip_trailing_slashes("http://a/b/"), "http://a/b");
  EXPECT_EQ(url::strip_trailing_slashes("///"), "");
  EXPECT_EQ(url::strip_trailing_slashes("http://a/b"), "http://a/b");
  EXPECT_EQ(url::strip_trailing_slashes("http://a/ "), "http://a/ ");
}

struct EncodeCase {
  std::vector<url::FormPair> pairs;
  const char* encoded;
};

TEST(FormEncode, KeepsOnlyTheUnreservedSetAndWritesSpacesAsPlus) {
  const EncodeCase cases[] = {
      {{{"scope", "openid profile email offline_access"}},
       "scope=openid+profile+email+offline_access"},
      {{{"redirect_uri", "http://127.0.0.1:1234/callback"}, {"state", "a+b/c"}},
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A1234%2Fcallback&state=a%2Bb%2Fc"},
      {{{"a*-._~", "\xC3\xA9&=%"}}, "a*-._%7E=%C3%A9%26%3D%25"},
      {{{"", ""}}, "="},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::form_encode(c.pairs), c.encoded);
    if (!c.pairs.empty() && !c.pairs.front().first.empty()) {
      EXPECT_EQ(url::form_decode(c.encoded), c.pairs) << c.encoded;
    }
  }
}

struct DecodeCase {
  const char* query;
  std::vector<url::FormPair> pairs;
};

TEST(FormDecode, ReadsPairsLikeABrowser) {
  const DecodeCase cases[] = {
      {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"state=a+b%2Fc", {{"state", "a b/c"}}},
      {"code=1&code=2", {{"code", "1"}, {"code", "2"}}},
      {"&&x&=y&z=&", {{"x", ""}, {"", "y"}, {"z", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"bad=%C3%28%FF", {{"bad", "\xEF\xBF\xBD(\xEF\xBF\xBD"}}},
      {"e=%C3%A9%e2%82%ac", {{"e", "\xC3\xA9\xE2\x82\xAC"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::form_decode(c.query), c.pairs) << c.query;
  }
}

TEST(AppendQueryPairs, FollowsTheQueryTheUrlAlreadyHas) {
  const std::vector<url::FormPair> pairs = {{"client_id", "abc"}, {"scope", "a b"}};
  const struct {
    const char* endpoint;
    const char* result;
  } cases[] = {
      {"https://auth.example.com/authorize",
       "https://auth.example.com/authorize?client_id=abc&scope=a+b"},
      {"https://auth.example.com/authorize?",
       "https://auth.example.com/authorize?client_id=abc&scope=a+b"},
      {"https://auth.example.com/authorize?prompt=login#top",
       "https://auth.example.com/authorize?prompt=login&client_id=abc&scope=a+b#top"},
  };
  for (const auto& c : cases) {
    auto parsed = url::parse(c.endpoint);
    ASSERT_TRUE(parsed.has_value()) << c.endpoint;
    url::append_query_pairs(*parsed, pairs);
    EXPECT_EQ(parsed->href(), c.result);
  }
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  EXPECT_EQ(url::percent_decode("a%20b%2fc%"), "a b/c%");
  EXPECT_EQ(url::percent_decode("%%41%4"), "%A%4");
  EXPECT_EQ(url::percent_decode("%00x"), std::string("\0x", 2));
}

}  // namespace
}  // namespace quorvelin
