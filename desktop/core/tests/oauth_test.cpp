/*
 * Tests OAuth discovery, PKCE values, building the authorization URL, parsing the redirect,
 * exchanging and refreshing tokens, and the error messages, mostly against local RawHttpServer
 * instances. DocumentServer answers paths from a table, and TokenEndpoint answers every request
 * with one fixed reply. Both record what they received, so tests can assert the exact requests
 * that were made. The discovery tables use placeholders because server ports are known only once
 * the servers run, and fill substitutes the real origins into both the served documents and the
 * expected values.
 */
#include "quorvelin/oauth.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "raw_http_server.hpp"

namespace quorvelin {
namespace {

using testing::RawHttpServer;
using testing::RawRequest;

// A port on 127.0.0.1 where nothing listens.
std::string dead_origin() {
  // Stays 0 only if the probe cannot report a port; the probe's own port is copied out before it
  // goes away.
  std::uint16_t port = 0;
  {
    // The probe exists only to obtain a port; its handler does nothing. The block ends the probe's
    // lifetime before the origin is built, which is what leaves nothing listening at the returned
    // origin.
    RawHttpServer probe([](RawHttpServer&, int, const RawRequest&) {});
    port = probe.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

// The status and body a fake server sends back.
struct Reply {
  int status;
  std::string body;
};

// Answers each path from a table; anything else is 404.
class DocumentServer {
 public:
  // The handler looks up the request target exactly as sent, query included, so "/x" and "/x?y"
  // are different entries. Any path not in the table gets 404 with the body "{}".
  DocumentServer()
      : server_([this](RawHttpServer&, int fd, const RawRequest& request) {
          // The lock guards replies_ against set calls made by the test while the handler is
          // reading it.
          std::lock_guard lock(mutex_);
          const auto it = replies_.find(request.target);
          // The reply is copied while the lock is held, so sending does not keep a reference into
          // the map.
          const Reply reply = it == replies_.end() ? Reply{404, "{}"} : it->second;
          RawHttpServer::send_all(fd, RawHttpServer::reply(reply.status, reply.body));
        }) {}

  // A second set for the same path replaces the earlier reply.
  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.insert_or_assign(path, std::move(reply));
  }
  // The bare origin, with no path, which is what fill substitutes for {own} or {second}.
  [[nodiscard]] std::string origin() const { return server_.url(""); }
  // Targets in the order they were received, so a test can check both which paths were asked for
  // and in what order.
  [[nodiscard]] std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) out.push_back(request.target);
    return out;
  }
  [[nodiscard]] std::vector<RawRequest> requests() const { return server_.requests(); }

 private:
  // mutex_ and replies_ are declared before server_, so they are constructed before the server can
  // call the handler and destroyed only after server_.
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  RawHttpServer server_;
};

// The protected-resource metadata path for the resource path /api/mcp; as_path below is the
// authorization-server metadata path.
constexpr std::string_view prm_path = "/.well-known/oauth-protected-resource/api/mcp";
constexpr std::string_view as_path = "/.well-known/oauth-authorization-server";

// Builds a minimal authorization-server document. The doubled braces are fmt escapes for literal
// braces.
std::string as_document(std::string_view authorize, std::string_view token) {
  return fmt::format(R"({{"issuer":"x","authorization_endpoint":"{}","token_endpoint":"{}"}})",
                     authorize, token);
}

// ---- discovery ----

// In the texts, {own} stands for the server's origin, {second} for the
// origin of a second server and {dead} for an origin where nothing listens.
struct DiscoveryCase {
  std::string name;
  std::optional<Reply> protected_resource;  // absent: 404
  std::optional<Reply> own_document;        // absent: 404
  std::optional<Reply> second_document;     // at {second}/tenant, absent: 404
  // The expected resource and endpoints, or the expected error.
  std::variant<AuthEndpoints, DiscoverError::Kind> expected;
  // The paths the server itself is asked for, in order.
  std::vector<std::string> own_targets;
  // How many requests the second server must receive; the default 0 asserts it is never contacted.
  int second_requests = 0;
};

std::string fill(std::string text, const std::string& own, const std::string& second,
                 const std::string& dead) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{own}", own},
                                   {"{second}", second},
                                   {"{dead}", dead}}) {
    // Each search restarts from the beginning, which is correct because the replaced text no
    // longer holds the key.
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

const std::string prm(prm_path);
const std::string as(as_path);
// The query "?x=1" in the authorize endpoint lets cases check that a discovered endpoint is
// returned verbatim.
const std::string good_own = as_document("{own}/authorize?x=1", "{own}/token");
const std::string good_second = as_document("{second}/tenant/authorize", "{second}/tenant/token");

// Read across the cases, the expected behaviour is as follows. The own authorization-server
// document is always fetched first and wins whenever it is usable, and the protected-resource
// status never matters. An unreadable protected-resource document, or an empty resource, leaves
// the default resource {own}/api/mcp. The second candidate is the first listed server with its
// trailing slashes stripped, tried only when the own document fails. If the own document answered
// 503, the result is ClerkNotConfigured unless the second candidate yields endpoints, although a
// 404 from it gives Unreachable. Endpoints must be http(s) with a host and a token endpoint
// present, and only 200 counts as a document.
const std::vector<DiscoveryCase> discovery_cases = {
    {"NoProtectedResourceDocument",
     std::nullopt,
     Reply{200, good_own},
     std::nullopt,
     AuthEndpoints{"{own}/api/mcp", "{own}/authorize?x=1", "{own}/token"},
     {prm, as}},
    {"ProtectedResourceNotJson",
     Reply{200, "<html>"},
     Reply{200, good_own},
     std::nullopt,
     AuthEndpoints{"{own}/api/mcp", "{own}/authorize?x=1", "{own}/token"},
     {prm, as}},
    {"EmptyResourceKeepsTheDefault",
     Reply{200, R"({"resource":""})"},
     Reply{200, good_own},
     std::nullopt,
     AuthEndpoints{"{own}/api/mcp", "{own}/authorize?x=1", "{own}/token"},
     {prm, as}},
    {"NamedResourceIsUsedUnchanged",
     Reply{200, R"({"resource":"urn:Quorvelin:API ","authorization_servers":null})"},
     Reply{200, good_own},
     std::nullopt,
     AuthEndpoints{"urn:Quorvelin:API ", "{own}/authorize?x=1", "{own}/token"},
     {prm, as}},
    {"AWrongTypeMakesTheWholeDocumentUnreadable",
     Reply{200, R"({"resource":"urn:x","authorization_servers":"{second}/tenant"})"},
     Reply{503, ""},
     Reply{200, good_second},
     DiscoverError::Kind::ClerkNotConfigured,
     {prm, as}},
    {"ARepeatedMemberMakesTheDocumentUnreadable",
     Reply{200, R"({"resource":"urn:x","resource":"urn:y"})"},
     Reply{200, good_own},
     std::nullopt,
     AuthEndpoints{"{own}/api/mcp", "{own}/authorize?x=1", "{own}/token"},
     {prm, as}},
    {"TheFirstListedServerWithoutItsTrailingSlashes",
     Reply{200, R"({"authorization_servers":["{second}/tenant//","{dead}"]})"},
     std::nullopt,
     Reply{200, good_second},
     AuthEndpoints{"{own}/api/mcp", "{second}/tenant/authorize", "{second}/tenant/token"},
     {prm, as},
     1},
    {"OwnDocumentWinsWithoutAskingTheListedServer",
     Reply{200, R"({"authorization_servers":["{second}/tenant"]})"},
     Reply{200, good_own},
     Reply{200, good_second},
     AuthEndpoints{"{own}/api/mcp", "{own}/authorize?x=1", "{own}/token"},
     {prm, as}},
    {"Only503WithNoSecondCandidate",
     std::nullopt,
     Reply{503, R"({"error":"clerk"})"},
     std::nullopt,
     DiscoverError::Kind::ClerkNotConfigured,
     {prm, as}},
    {"503ThenTheSecondFailsInTransport",
     Reply{200, R"({"authorization_servers":["{dead}"]})"},
     Reply{503, ""},
     std::nullopt,
     DiscoverError::Kind::ClerkNotConfigured,
     {prm, as}},
    {"503Then404",
     Reply{200, R"({"authorization_servers":["{second}/tenant"]})"},
     Reply{503, ""},
     Reply{404, ""},
     DiscoverError::Kind::Unreachable,
     {prm, as},
     1},
    {"TheSecondCandidateIsAskedEvenWhenItIsTheFirst",
     Reply{200, R"({"authorization_servers":["{own}/"]})"},
     Reply{503, ""},
     std::nullopt,
     DiscoverError::Kind::ClerkNotConfigured,
     {prm, as, as}},
    {"TheProtectedResourceStatusNeverCounts",
     Reply{503, ""},
     Reply{404, ""},
     std::nullopt,
     DiscoverError::Kind::Unreachable,
     {prm, as}},
    {"AnFtpTokenEndpointIsPassedOver",
     std::nullopt,
     Reply{200, as_document("{own}/authorize", "ftp://files.example/token")},
     std::nullopt,
     DiscoverError::Kind::Unreachable,
     {prm, as}},
    {"AMissingTokenEndpointIsPassedOver",
     std::nullopt,
     Reply{200, R"({"authorization_endpoint":"{own}/authorize","token_endpoint":null})"},
     std::nullopt,
     DiscoverError::Kind::Unreachable,
     {prm, as}},
    {"AnEndpointWithoutAHostIsPassedOver",
     std::nullopt,
     Reply{200, as_document("{own}/authorize", "/token")},
     std::nullopt,
     DiscoverError::Kind::Unreachable,
     {prm, as}},
    {"AnUnreadableDocumentFallsToTheNextCandidate",
     Reply{200, R"({"authorization_servers":["{second}/tenant"]})"},
     Reply{200, R"({"authorization_endpoint":"{own}/a","token_endpoint":"{own}/t"} trailing)"},
     Reply{200, good_second},
     AuthEndpoints{"{own}/api/mcp", "{second}/tenant/authorize", "{second}/tenant/token"},
     {prm, as},
     1},
    {"A200ThatIsNotTheDocument",
     std::nullopt,
     Reply{201, good_own},
     std::nullopt,
     DiscoverError::Kind::Unreachable,
     {prm, as}},
};

// gtest uses this to print the parameter in failure messages, so a failure shows the case name
// instead of raw struct bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, FindsTheEndpointsOrTheRightError) {
  const DiscoveryCase& c = GetParam();
  // Fresh servers for each case, so their ports, and therefore the filled texts, differ from case
  // to case.
  DocumentServer own;
  DocumentServer second;
  const std::string dead = dead_origin();
  const auto text = [&](const std::string& s) {
    return fill(s, own.origin(), second.origin(), dead);
  };
  // Only the paths a case supplies are registered; everything else falls to the DocumentServer's
  // 404.
  if (c.protected_resource) {
    own.set(prm, Reply{c.protected_resource->status, text(c.protected_resource->body)});
  }
  if (c.own_document) own.set(as, Reply{c.own_document->status, text(c.own_document->body)});
  if (c.second_document) {
    // The second document sits under /tenant, so the candidate {second}/tenant resolves to
    // {second}/tenant/.well-known/oauth-authorization-server, which shows that the issuer path is
    // kept before the well-known suffix.
    second.set("/tenant" + as, Reply{c.second_document->status, text(c.second_document->body)});
  }

  BlockingHttp http;
  // Discovery gets only the own origin; any other origin it contacts must come from the served
  // documents.
  const auto found = oauth::discover(http, own.origin());

  // The expected variant picks which branch to assert. Expected endpoints are filled the same way
  // as the served texts before they are compared.
  if (const auto* endpoints = std::get_if<AuthEndpoints>(&c.expected)) {
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->resource, text(endpoints->resource));
    EXPECT_EQ(found->authorization_endpoint, text(endpoints->authorization_endpoint));
    EXPECT_EQ(found->token_endpoint, text(endpoints->token_endpoint));
  } else {
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), std::get<DiscoverError::Kind>(c.expected));
  }
  // The exact ordered list catches extra or repeated fetches, for example the double "as" when the
  // listed server is the own origin.
  EXPECT_EQ(own.targets(), c.own_targets);
  EXPECT_EQ(second.requests().size(), static_cast<std::size_t>(c.second_requests));
  // Every request must be a GET carrying Accept: application/json; a missing header shows up as
  // "(none)" in the failure message.
  for (const auto& request : own.requests()) {
    EXPECT_EQ(request.method, "GET");
    const std::string* accept = request.header("accept");
    EXPECT_EQ(accept != nullptr ? *accept : "(none)", "application/json");
  }
}

INSTANTIATE_TEST_SUITE_P(OAuth, Discovery, ::testing::ValuesIn(discovery_cases),
                         [](const auto& test) { return test.param.name; });

// With no server answering at all, the expected kind is Unreachable, not ClerkNotConfigured.
TEST(Discovery, NothingAnswersAtAll) {
  BlockingHttp http;
  const auto found = oauth::discover(http, dead_origin());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), DiscoverError::Kind::Unreachable);
}

// ---- PKCE and base64url ----

std::string sha256_b64url(std::string_view text) {
  // Hashes the text and encodes the digest with base64url, which is the S256 challenge form used
  // to check pkce().
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return oauth::base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Inputs of 1, 2 and 3 bytes give 2, 3 and 4 characters with no '=' padding, and the three-byte
// case produces '-' and '_' from the URL alphabet.
TEST(Pkce, Base64UrlHasTheUrlAlphabetAndNoPadding) {
  EXPECT_EQ(oauth::base64url(""), "");
  EXPECT_EQ(oauth::base64url("f"), "Zg");
  EXPECT_EQ(oauth::base64url("fo"), "Zm8");
  EXPECT_EQ(oauth::base64url("foo"), "Zm9v");
  EXPECT_EQ(oauth::base64url("\xfb\xff\xbf"), "-_-_");
  // SHA-256 of "abc" (FIPS 180-2) is ba7816bf...f20015ad.
  EXPECT_EQ(sha256_b64url("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(Pkce, FreshValuesOfTheRightShapeEveryTime) {
  const auto url_safe = [](const std::string& s) {
    return s.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const Pkce p = oauth::pkce();
    // 43 characters is 32 bytes in unpadded base64url, since 256 bits / 6 is 42.67, rounded up.
    // The state's 22 characters are likewise 16 bytes: 128 / 6 is 21.33, rounded up.
    EXPECT_EQ(p.verifier.size(), 43u);
    EXPECT_EQ(p.challenge.size(), 43u);
    EXPECT_EQ(p.state.size(), 22u);
    EXPECT_TRUE(url_safe(p.verifier) && url_safe(p.challenge) && url_safe(p.state));
    EXPECT_EQ(p.challenge, sha256_b64url(p.verifier));
    // Verifiers and states share one set, so across 50 draws no value may repeat, and no state may
    // equal any verifier.
    EXPECT_TRUE(seen.insert(p.verifier).second);
    EXPECT_TRUE(seen.insert(p.state).second);
  }
  EXPECT_EQ(oauth::random_b64(0), "");
  // 5 bytes are 40 bits, and 40 / 6 rounded up gives 7 characters.
  EXPECT_EQ(oauth::random_b64(5).size(), 7u);
}

// ---- authorization URL ----

TEST(AuthorizationUrl, AppendsThePairsAfterTheEndpointsOwnQuery) {
  // The endpoint's scheme and host are lowercased, its own query is kept with the space written as
  // %20, and the new pairs go after it but before the fragment. Spaces in the appended values
  // become '+' and the reserved characters are percent-encoded. The final find checks that the
  // verifier is never sent.
  const AuthEndpoints endpoints{"https://example.com/api/mcp",
                                "HTTPS://Auth.Example/oauth/authorize?tenant=a b#frag", "unused"};
  const Pkce pkce{"verifier-never-sent", "CHALLENGE", "st/ate"};
  const auto url = oauth::authorization_url(AuthorizationRequest{
      endpoints, "qvDesktopClientB", "http://127.0.0.1:54321/callback", pkce, "Ana's Mac"});
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url,
            "https://auth.example/oauth/authorize?tenant=a%20b"
            "&client_id=qvDesktopClientB"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A54321%2Fcallback"
            "&response_type=code"
            "&scope=openid+profile+email+offline_access"
            "&code_challenge=CHALLENGE"
            "&code_challenge_method=S256"
            "&state=st%2Fate"
            "&resource=https%3A%2F%2Fexample.com%2Fapi%2Fmcp"
            "&device_name=Ana%27s+Mac"
            "#frag");
  EXPECT_EQ(url->find("verifier"), std::string::npos);
}

TEST(AuthorizationUrl, NoDeviceNamePairWhenTheNameIsEmpty) {
  // With no query on the endpoint the pairs start after '?', and an empty device name adds no
  // device_name pair.
  const AuthEndpoints endpoints{"r", "http://127.0.0.1:1/authorize", "t"};
  const Pkce pkce{"v", "c", "s"};
  const auto url =
      oauth::authorization_url(AuthorizationRequest{endpoints, "id", "http://r/cb", pkce, ""});
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "http://127.0.0.1:1/authorize?client_id=id&redirect_uri=http%3A%2F%2Fr%2Fcb"
            "&response_type=code&scope=openid+profile+email+offline_access&code_challenge=c"
            "&code_challenge_method=S256&state=s&resource=r");
}

// A non-http scheme, a relative path, an empty text and a script scheme are all refused with the
// same message.
TEST(AuthorizationUrl, RefusesAnEndpointThatIsNotHttp) {
  const Pkce pkce{"v", "c", "s"};
  for (const char* endpoint : {"ftp://auth.example/authorize", "/authorize", "", "javascript:x"}) {
    const AuthEndpoints endpoints{"r", endpoint, "t"};
    const auto url =
        oauth::authorization_url(AuthorizationRequest{endpoints, "id", "http://r/cb", pkce, ""});
    ASSERT_FALSE(url) << endpoint;
    EXPECT_EQ(url.error().message(), "authorization server returned a non-http(s) endpoint");
  }
}

// ---- the redirect's request line ----

struct RequestLineCase {
  std::string line;
  // nullopt means the line is expected to be rejected as not the callback.
  std::optional<Callback> expected;
};

// The expectations are these. Any method word is accepted, with runs of spaces, a tab or a
// non-ASCII separator between parts, and the HTTP version is optional. The path must be exactly
// /callback: case-sensitive, with no trailing slash, fragment or absolute form. The query starts
// at the first '?', so a later '?' stays in the value. A line that lacks a method is rejected.
TEST(Callback, RequestLines) {
  const std::vector<RequestLineCase> cases = {
      {"GET /callback?code=abc&state=xyz HTTP/1.1", Callback{"abc", "xyz", std::nullopt}},
      {"GET /callback HTTP/1.1", Callback{}},
      {"POST   /callback?error=access_denied\tHTTP/1.1",
       Callback{std::nullopt, std::nullopt, "access_denied"}},
      {"GET\xC2\xA0/callback?code=1", Callback{"1", std::nullopt, std::nullopt}},
      {"GET /callback?", Callback{}},
      {"GET /callback?code=1?x=2", Callback{"1?x=2", std::nullopt, std::nullopt}},
      {"GET /favicon.ico HTTP/1.1", std::nullopt},
      {"GET /callback/?code=1 HTTP/1.1", std::nullopt},
      {"GET /callback#x HTTP/1.1", std::nullopt},
      {"GET /Callback?code=1 HTTP/1.1", std::nullopt},
      {"GET http://127.0.0.1:5/callback?code=1 HTTP/1.1", std::nullopt},
      {"/callback?code=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oauth::parse_callback_request_line(c.line), c.expected) << c.line;
  }
}

// '+' decodes to a space and %2F to '/', and a repeated key keeps its last value. A key with no
// '=' still yields an empty value. Keys are case-sensitive, so "Code" is ignored along with
// unknown keys. An invalid %FF byte is expected to come out as a fixed three-byte sequence rather
// than passing through raw.
TEST(Callback, QueryDecodingAndTheLastOccurrenceWins) {
  EXPECT_EQ(oauth::parse_callback_query("state=a+b%2Fc").state, "a b/c");
  EXPECT_EQ(oauth::parse_callback_query("code=1&code=2").code, "2");
  EXPECT_EQ(oauth::parse_callback_query("code&state=").code, "");
  EXPECT_EQ(oauth::parse_callback_query("code&state=").state, "");
  EXPECT_EQ(oauth::parse_callback_query("error=%FF").error, "\xEF\xBF\xBD");
  EXPECT_EQ(oauth::parse_callback_query("Code=1&foo=bar"), Callback{});
}

// ---- token endpoint ----

// A token endpoint that answers every request with one reply.
class TokenEndpoint {
 public:
  // reply_ is declared before server_, so it is set before the handler can read it. The handler
  // ignores the request, and RawHttpServer still records it for requests().
  explicit TokenEndpoint(Reply reply)
      : reply_(std::move(reply)), server_([this](RawHttpServer&, int fd, const RawRequest&) {
          RawHttpServer::send_all(fd, RawHttpServer::reply(reply_.status, reply_.body));
        }) {}
  [[nodiscard]] std::string url() const { return server_.url("/oauth/token"); }
  [[nodiscard]] std::vector<RawRequest> requests() const { return server_.requests(); }
  // The connection count lets a test prove that no request was made at all.
  [[nodiscard]] int connections() const { return server_.connections(); }

 private:
  Reply reply_;
  RawHttpServer server_;
};

// The state "the-state" is what a callback must echo for the exchange to proceed.
const Pkce test_pkce{"the-verifier", "the-challenge", "the-state"};

// now is in milliseconds: 1,000,000 + expires_in 120 s × 1000 gives the expected 1,120,000. The
// client id's space becomes '+' and the code's '/' becomes %2F in the form. Only content-type and
// accept are compared, because the transport may add other headers.
TEST(ExchangeCode, PostsTheFormAndReadsTheTokens) {
  TokenEndpoint endpoint(
      {200,
       R"({"access_token":"at","refresh_token":"rt","expires_in":120,"token_type":"Bearer"})"});
  const AuthEndpoints endpoints{"https://example.com/api/mcp", "unused", endpoint.url()};
  BlockingHttp http;
  const auto tokens =
      oauth::exchange_code(http, endpoints, "client A", "http://127.0.0.1:9/callback", test_pkce,
                           Callback{"c/1", "the-state", std::nullopt}, 1'000'000);
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(*tokens, (OAuthTokens{"at", "rt", 1'120'000, "client A", endpoint.url(),
                                  "https://example.com/api/mcp"}));

  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            "grant_type=authorization_code&code=c%2F1"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&client_id=client+A"
            "&code_verifier=the-verifier&resource=https%3A%2F%2Fexample.com%2Fapi%2Fmcp");
  std::vector<std::string> ours;
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "content-type" || name == "accept") ours.push_back(name + ": " + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"content-type: application/x-www-form-urlencoded",
                                            "accept: application/json"}));
}

struct CallbackCheckCase {
  std::string name;
  Callback callback;
  std::string message;
};

// The expected order of checks: a returned error wins first, then the state must match exactly
// (case and length), then a code must be present. The connection count of 0 shows that all of
// these fail before anything is sent.
TEST(ExchangeCode, CallbackChecksComeBeforeAnyRequest) {
  const std::vector<CallbackCheckCase> cases = {
      {"an error wins over a wrong state",
       {"code", "wrong", "access_denied"},
       "authorization failed: access_denied"},
      {"no state, even with a code",
       {"code", std::nullopt, std::nullopt},
       "authorization state mismatch"},
      {"another state", {"code", "the-statE", std::nullopt}, "authorization state mismatch"},
      {"a longer state", {"code", "the-state-", std::nullopt}, "authorization state mismatch"},
      {"no code", {std::nullopt, "the-state", std::nullopt}, "authorization returned no code"},
  };
  TokenEndpoint endpoint({200, R"({"access_token":"at","refresh_token":"rt"})"});
  const AuthEndpoints endpoints{"r", "unused", endpoint.url()};
  BlockingHttp http;
  for (const auto& c : cases) {
    const auto tokens =
        oauth::exchange_code(http, endpoints, "id", "http://cb", test_pkce, c.callback, 0);
    ASSERT_FALSE(tokens) << c.name;
    EXPECT_EQ(tokens.error().message(), c.message) << c.name;
  }
  EXPECT_EQ(endpoint.connections(), 0);

  // A present but empty code is sent.
  const auto empty_code = oauth::exchange_code(http, endpoints, "id", "http://cb", test_pkce,
                                               Callback{"", "the-state", std::nullopt}, 0);
  EXPECT_TRUE(empty_code);
  EXPECT_EQ(endpoint.connections(), 1);
}

// A transport failure keeps kind Http and exposes the transport's own message unchanged; it does
// not count as a revoked grant.
TEST(ExchangeCode, TransportFailureIsTheTransportsMessage) {
  const AuthEndpoints endpoints{"r", "unused", dead_origin() + "/token"};
  BlockingHttp http;
  const auto tokens = oauth::exchange_code(http, endpoints, "id", "http://cb", test_pkce,
                                           Callback{"c", "the-state", std::nullopt}, 0);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().kind(), OAuthError::Kind::Http);
  ASSERT_TRUE(tokens.error().http_error());
  EXPECT_EQ(tokens.error().message(), tokens.error().http_error()->message());
  EXPECT_FALSE(oauth::refresh_revokes_grant(tokens.error()));
}

struct ResponseCase {
  std::string name;
  int status;
  std::string body;
  // Whether the response must carry a non-empty refresh token.
  bool required;
  std::variant<OAuthTokens, std::string> expected;  // tokens or the error's message
};

// Worked expiries: expires_in 30 gives now + 30,000 ms, a missing value gives one hour (3,600,000
// ms), and 0 gives now. The maximum uint64 expires_in would overflow when multiplied by 1000, so
// the expected value saturates at the uint64 maximum. A failure's message carries a non-empty
// error member if there is one, otherwise the status. Statuses other than 200, wrong types,
// negative or fractional numbers, repeated members and non-objects all fail.
TEST(TokensFromResponse, Cases) {
  constexpr std::uint64_t now = 1'700'000'000'000;
  const auto tokens = [](std::string access, std::string refresh, std::uint64_t expires_at) {
    return OAuthTokens{
        std::move(access), std::move(refresh), expires_at, "cid", "https://t/token", "res"};
  };
  const std::vector<ResponseCase> cases = {
      {"complete", 200, R"({"access_token":"a","refresh_token":"r","expires_in":30})", true,
       tokens("a", "r", now + 30'000)},
      {"no expires_in is one hour", 200, R"({"access_token":"a","refresh_token":"r"})", true,
       tokens("a", "r", now + 3'600'000)},
      {"expires_in 0 expires now", 200,
       R"({"access_token":"a","refresh_token":"r","expires_in":0})", true, tokens("a", "r", now)},
      {"an empty access token counts", 200, R"({"access_token":"","refresh_token":"r"})", true,
       tokens("", "r", now + 3'600'000)},
      {"null members are absent", 200,
       R"({"access_token":"a","refresh_token":null,"expires_in":null,"error":null})", false,
       tokens("a", "", now + 3'600'000)},
      {"a huge expires_in saturates", 200,
       R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615})", true,
       tokens("a", "r", std::numeric_limits<std::uint64_t>::max())},
      {"no refresh token when one is required", 200, R"({"access_token":"a"})", true,
       "token exchange returned no refresh_token (ask Clerk for offline_access)"},
      {"an empty refresh token when one is required", 200,
       R"({"access_token":"a","refresh_token":""})", true,
       "token exchange returned no refresh_token (ask Clerk for offline_access)"},
      {"no refresh token when none is required", 200, R"({"access_token":"a"})", false,
       tokens("a", "", now + 3'600'000)},
      {"error without an access token", 200, R"({"error":"invalid_request"})", true,
       "token exchange failed (invalid_request)"},
      {"a complete answer with 201", 201, R"({"access_token":"a","refresh_token":"r"})", true,
       "token exchange failed (201)"},
      {"400 with an error", 400, R"({"error":"invalid_grant","error_description":"x"})", true,
       "token exchange failed (invalid_grant)"},
      {"400 with an empty error", 400, R"({"error":""})", true, "token exchange failed (400)"},
      {"500 with HTML", 500, "<html>oops</html>", true, "token exchange failed (500)"},
      {"a negative expires_in", 200, R"({"access_token":"a","refresh_token":"r","expires_in":-5})",
       true, "token exchange failed (200)"},
      {"a fractional expires_in", 200,
       R"({"access_token":"a","refresh_token":"r","expires_in":1.5})", true,
       "token exchange failed (200)"},
      {"a text expires_in", 200, R"({"access_token":"a","refresh_token":"r","expires_in":"60"})",
       true, "token exchange failed (200)"},
      {"a number for the access token", 200, R"({"access_token":5,"refresh_token":"r"})", true,
       "token exchange failed (200)"},
      {"a repeated member", 200, R"({"access_token":"a","access_token":"b","refresh_token":"r"})",
       true, "token exchange failed (200)"},
      {"an array", 200, R"(["a","r"])", true, "token exchange failed (200)"},
      {"an empty body", 401, "", true, "token exchange failed (401)"},
  };
  for (const auto& c : cases) {
    // The status is narrowed to uint16 to fit HttpResponse; every status in the table is below
    // 65536.
    const auto result =
        oauth::tokens_from_response(HttpResponse{static_cast<std::uint16_t>(c.status), c.body},
                                    "cid", "https://t/token", "res", now, c.required);
    if (const auto* want = std::get_if<OAuthTokens>(&c.expected)) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_EQ(*result, *want) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), std::get<std::string>(c.expected)) << c.name;
    }
  }
}

// expires_at is 10,000 + 60 × 1000 = 70,000. With no refresh_token in the reply, the stored one is
// kept. The form sends the stored refresh token, client id and resource, but not the old access
// token.
TEST(RefreshTokens, PostsTheStoredValuesAndKeepsTheRefreshTokenWhenNoneComesBack) {
  TokenEndpoint endpoint({200, R"({"access_token":"new-access","expires_in":60})"});
  const OAuthTokens stored{"old-access", "old refresh", 5, "cid", endpoint.url(), "urn:res"};
  BlockingHttp http;
  const auto fresh = oauth::refresh_tokens(http, stored, 10'000);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(*fresh,
            (OAuthTokens{"new-access", "old refresh", 70'000, "cid", endpoint.url(), "urn:res"}));
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(endpoint.requests()[0].body,
            "grant_type=refresh_token&refresh_token=old+refresh&client_id=cid&resource=urn%3Ares");
}

// A refresh_token in the reply replaces the stored one.
TEST(RefreshTokens, ARotatedRefreshTokenReplacesTheStoredOne) {
  TokenEndpoint endpoint({200, R"({"access_token":"a2","refresh_token":"r2"})"});
  const OAuthTokens stored{"a1", "r1", 5, "cid", endpoint.url(), "res"};
  BlockingHttp http;
  const auto fresh = oauth::refresh_tokens(http, stored, 0);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->refresh_token, "r2");
}

struct RevokeCase {
  int status;
  std::string body;
  std::string message;
  bool revokes;
};

// The expected revocations: invalid_grant in any case, invalid_token and unauthorized_client
// revoke, and so do 400 and 401 replies with no readable error. invalid_request and 5xx replies do
// not. Each case gets its own endpoint, since a TokenEndpoint's reply is fixed.
TEST(RefreshTokens, FailuresAndWhetherTheyRevokeTheGrant) {
  const std::vector<RevokeCase> cases = {
      {400, R"({"error":"invalid_grant"})", "token refresh failed (invalid_grant)", true},
      {400, R"({"error":"INVALID_GRANT"})", "token refresh failed (INVALID_GRANT)", true},
      {400, R"({"error":"invalid_token"})", "token refresh failed (invalid_token)", true},
      {401, R"({"error":"unauthorized_client"})", "token refresh failed (unauthorized_client)",
       true},
      {400, R"({"error":"invalid_request"})", "token refresh failed (invalid_request)", false},
      {500, "<html>down</html>", "token refresh failed (500)", false},
      {401, "", "token refresh failed (401)", true},
      {400, "not json", "token refresh failed (400)", true},
      {503, R"({"error":""})", "token refresh failed (503)", false},
  };
  for (const auto& c : cases) {
    TokenEndpoint endpoint({c.status, c.body});
    const OAuthTokens stored{"a", "r", 0, "cid", endpoint.url(), "res"};
    BlockingHttp http;
    const auto fresh = oauth::refresh_tokens(http, stored, 0);
    ASSERT_FALSE(fresh) << c.body;
    EXPECT_EQ(fresh.error().kind(), OAuthError::Kind::Refresh);
    EXPECT_EQ(fresh.error().message(), c.message);
    EXPECT_EQ(oauth::refresh_revokes_grant(fresh.error()), c.revokes) << c.message;
  }
}

// The exchange kind matches invalid_grant in any case, but an empty text or one with a leading
// space does not match. The same text under the denied kind does not count, nor does a transport
// error or a missing refresh token.
TEST(RefreshRevokesGrant, OnlyExchangeAndRefreshFailuresCount) {
  EXPECT_TRUE(oauth::refresh_revokes_grant(OAuthError::exchange("Invalid_Grant")));
  EXPECT_FALSE(oauth::refresh_revokes_grant(OAuthError::exchange("")));
  EXPECT_FALSE(oauth::refresh_revokes_grant(OAuthError::exchange(" invalid_grant")));
  EXPECT_FALSE(oauth::refresh_revokes_grant(OAuthError::denied("invalid_grant")));
  EXPECT_FALSE(oauth::refresh_revokes_grant(OAuthError::http(HttpError::transport("400"))));
  EXPECT_FALSE(oauth::refresh_revokes_grant(OAuthError::missing_refresh_token()));
}

// ---- messages ----

TEST(OAuthErrors, MessagesAndDebugForms) {
  // Each error has a user-facing message and a debug form that names its kind and any payload.
  const std::vector<std::tuple<OAuthError, std::string, std::string>> cases = {
      {OAuthError::http(HttpError::transport("Network Error: refused")), "Network Error: refused",
       R"(Http(Transport("Network Error: refused")))"},
      {OAuthError::denied("access_denied"), "authorization failed: access_denied",
       R"(Denied("access_denied"))"},
      {OAuthError::state_mismatch(), "authorization state mismatch", "StateMismatch"},
      {OAuthError::missing_code(), "authorization returned no code", "MissingCode"},
      {OAuthError::exchange("400"), "token exchange failed (400)", R"(Exchange("400"))"},
      {OAuthError::missing_refresh_token(),
       "token exchange returned no refresh_token (ask Clerk for offline_access)",
       "MissingRefreshToken"},
      {OAuthError::refresh("invalid_grant"), "token refresh failed (invalid_grant)",
       R"(Refresh("invalid_grant"))"},
      {OAuthError::invalid_endpoint(), "authorization server returned a non-http(s) endpoint",
       "InvalidEndpoint"},
      {OAuthError::discover(DiscoverError(DiscoverError::Kind::ClerkNotConfigured)),
       "Clerk is not configured on this server", "Discover(ClerkNotConfigured)"},
      {OAuthError::discover(DiscoverError(DiscoverError::Kind::Unreachable)),
       "could not read the OAuth authorization-server document", "Discover(Unreachable)"},
  };
  for (const auto& [error, message, debug] : cases) {
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.debug(), debug);
  }
}

// An uppercase scheme and an origin with a port but no path are accepted. A missing host, a
// non-http scheme, a relative text and an empty text all fail with kind InvalidEndpoint.
TEST(ParseHttpUrl, SchemesAndHosts) {
  EXPECT_TRUE(oauth::parse_http_url("HTTPS://Auth.Example/token"));
  EXPECT_TRUE(oauth::parse_http_url("http://127.0.0.1:8080"));
  for (const char* bad : {"ftp://x/token", "mailto:a@b", "http://", "token", ""}) {
    const auto parsed = oauth::parse_http_url(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind(), OAuthError::Kind::InvalidEndpoint);
  }
}

}  // namespace
}  // namespace quorvelin
