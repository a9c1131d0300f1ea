#include "quorvelin/http.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "raw_http_server.hpp"
#include "stand_in_server.hpp"
#include "test_tools.hpp"

namespace quorvelin {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;
using testing::RawRequest;

// Short enough for tests of a server that never answers; the product uses 30 s.
constexpr auto short_timeout = 400ms;

// Substring test, so error checks hold whatever detail follows the kind.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Passes std::nullopt as the body, so these requests carry no body and, as the header tests check,
// no content-length, content-type or transfer-encoding.
HttpResult<HttpResponse> get(Http& http, const std::string& url,
                             const std::vector<HttpHeader>& headers = {}) {
  return http.request("GET", url, headers, std::nullopt);
}

TEST(BlockingHttp, DefaultDeadlineIsThirtySeconds) {
  // 10'485'760 is 10 × 1024 × 1024, the body limit BodyLimit probes from both sides.
  EXPECT_EQ(BlockingHttp::default_timeout, 30s);
  EXPECT_EQ(BlockingHttp::max_body_bytes, 10'485'760u);
}

TEST(HttpError, MessageIsItsTextAlone) {
  EXPECT_EQ(HttpError::transport("x: Dns Failed").message(), "x: Dns Failed");
  EXPECT_EQ(HttpError::transport("a").kind(), HttpError::Kind::Transport);
}

class EveryStatus : public ::testing::TestWithParam<int> {};

TEST_P(EveryStatus, ComesBackAsAResponseWithItsBody) {
  const int status = GetParam();
  // 204 gets an empty body, since a 204 reply carries none; every other status echoes its number
  // in JSON, so a body taken from the wrong reply would show.
  const std::string body =
      status == 204 ? "" : "{\"error\":\"status " + std::to_string(status) + "\"}";
  RawHttpServer server([&](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(status, body));
  });
  // short_timeout * 5 is 2 s, generous for a local server that answers at once.
  BlockingHttp http(short_timeout * 5);
  const auto response = get(http, server.url("/api/timer"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, status);
  EXPECT_EQ(response->body, body);
}

// Covers the edges of each range (200 and 299, 400, 500 and 599) and uncommon codes such as 418;
// none of them turns into an error.
INSTANTIATE_TEST_SUITE_P(Statuses, EveryStatus,
                         ::testing::Values(200, 201, 204, 299, 400, 401, 404, 418, 500, 503, 599));

struct BodyCase {
  std::string name;
  std::string raw_reply;
  std::string expected_body;
};

TEST(BlockingHttpBodies, AreReadAsUtf8WithReplacementsWhateverTheCharset) {
  // \xE9 and \xFF are not valid UTF-8 here, while \xC3\xA9 is.
  const std::string latin1 = "caf\xE9 \xFF ok \xC3\xA9";
  // In the latin-1 case each invalid byte becomes U+FFFD (EF BF BD) and the valid é stays, so the
  // declared charset is ignored; the cut sequence \xE2\x82 at the end becomes a single U+FFFD.
  const BodyCase cases[] = {
      {"empty", RawHttpServer::reply(200, ""), ""},
      {"declared latin-1",
       RawHttpServer::reply(200, latin1, "Content-Type: text/plain; charset=iso-8859-1\r\n"),
       "caf\xEF\xBF\xBD \xEF\xBF\xBD ok \xC3\xA9"},
      {"truncated sequence at the end", RawHttpServer::reply(200, "ok\xE2\x82"), "ok\xEF\xBF\xBD"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
       "close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "abcde"},
      {"until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
       "all of it"},
  };
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the case name.
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](RawHttpServer&, int fd, const RawRequest&) {
      RawHttpServer::send_all(fd, c.raw_reply);
    });
    BlockingHttp http(short_timeout * 5);
    const auto response = get(http, server.url());
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.expected_body);
  }
}

struct SizeCase {
  std::size_t size;
  bool with_length;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.size << (c.with_length ? " bytes with a length" : " bytes until close");
}

class BodyLimit : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BodyLimit, AcceptsTenMebibytesAndNotOneByteMore) {
  // Each size is run once with Content-Length and once with the body ended by closing the
  // connection, so the limit must hold without a declared length too.
  const auto [size, with_length] = GetParam();
  RawHttpServer server([&](RawHttpServer&, int fd, const RawRequest&) {
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    if (with_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
    RawHttpServer::send_all(fd, head + "\r\n" + std::string(size, 'x'));
  });
  // A longer deadline than the other tests, because about 10 MiB has to pass over the socket.
  BlockingHttp http(10s);
  const auto response = get(http, server.url());
  if (size <= BlockingHttp::max_body_bytes) {
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body.size(), size);
  } else {
    ASSERT_FALSE(response.has_value());
    // The message is compared whole, so both framings have to fail the same way.
    EXPECT_EQ(response.error().message(), "response too big for into_string");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BodyLimit,
                         ::testing::Values(SizeCase{10'485'760, true}, SizeCase{10'485'761, true},
                                           SizeCase{10'485'760, false},
                                           SizeCase{10'485'761, false}));

// "/hop/N" redirects to "/hop/N-1" with a body of its own; "/hop/0" answers.
RawHttpServer redirect_chain_server() {
  return RawHttpServer([](RawHttpServer&, int fd, const RawRequest& request) {
    // Takes the number after the last '/' of the target, so "/hop/3" gives 3.
    const int n = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    if (n == 0) {
      RawHttpServer::send_all(fd, RawHttpServer::reply(200, "arrived"));
    } else {
      // Even hops answer 302 and odd hops 307, so a chain follows both kinds; the "redirect body"
      // must not end up in the final response.
      RawHttpServer::send_all(
          fd, RawHttpServer::reply(n % 2 == 0 ? 302 : 307, "redirect body",
                                   "Location: /hop/" + std::to_string(n - 1) + "\r\n"));
    }
  });
}

TEST(BlockingHttpRedirects, FollowsFourAndFailsOnTheFifth) {
  auto server = redirect_chain_server();
  BlockingHttp http(short_timeout * 5);

  // /hop/4 takes four redirects (4, 3, 2, 1) and a fifth request to /hop/0, which answers.
  const auto four = get(http, server.url("/hop/4"));
  ASSERT_TRUE(four.has_value()) << four.error().message();
  EXPECT_EQ(four->status, 200);
  EXPECT_EQ(four->body, "arrived");

  // /hop/5 gets its fifth redirect from /hop/1 and fails there, so /hop/0 is never asked.
  const auto five = get(http, server.url("/hop/5"));
  ASSERT_FALSE(five.has_value());
  EXPECT_TRUE(contains(five.error().message(), "Too Many Redirects: reached max redirects (5)"))
      << five.error().message();
  // Five requests for each chain: /hop/4 through /hop/0, then /hop/5 through /hop/1.
  EXPECT_EQ(server.requests().size(), 5u + 5u);
}

TEST(BlockingHttpRedirects, ARedirectWithoutLocationIsAResponse) {
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(302, "nowhere"));
  });
  BlockingHttp http(short_timeout * 5);
  const auto response = get(http, server.url());
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, 302);
  // With no Location to follow, the 302 and its body come back as an ordinary response.
  EXPECT_EQ(response->body, "nowhere");
}

TEST(BlockingHttpRedirects, NeverLeaveHttpAndHttps) {
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(302, "", "Location: file:///etc/passwd\r\n"));
  });
  BlockingHttp http(short_timeout * 5);
  const auto response = get(http, server.url());
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(contains(response.error().message(), "Unknown Scheme")) << response.error().message();
}

TEST(BlockingHttpDeadline, AServerThatNeverAnswersFails) {
  // The handler holds the connection for 60 s without answering, far past the 400 ms deadline.
  RawHttpServer server([](RawHttpServer& self, int, const RawRequest&) { self.pause(60s); });
  BlockingHttp http(short_timeout);
  const auto response = get(http, server.url("/api/timer"));
  ASSERT_FALSE(response.has_value());
  // A failure before any reply has the URL and "Network Error" as its prefix.
  EXPECT_TRUE(response.error().message().starts_with(server.url("/api/timer") + ": Network Error"))
      << response.error().message();
  // A single recorded request shows the transport did not retry after the timeout.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BlockingHttpDeadline, ATricklingBodyFailsOnceTheDeadlinePasses) {
  RawHttpServer server([](RawHttpServer& self, int fd, const RawRequest&) {
    if (!RawHttpServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
    while (!self.stopping() && RawHttpServer::send_all(fd, "x")) self.pause(50ms);
  });
  BlockingHttp http(short_timeout);
  const auto response = get(http, server.url());
  ASSERT_FALSE(response.has_value());
  // A failure while reading the body carries the read error's text alone.
  EXPECT_TRUE(contains(response.error().message(), "timed out")) << response.error().message();
  EXPECT_FALSE(contains(response.error().message(), "Network Error")) << response.error().message();
}

TEST(BlockingHttpFailures, NameTheirKind) {
  // A port that was just free: nothing listens there.
  std::string refused_url;
  {
    // The server is destroyed at the end of this block, which frees its port, so connecting to
    // refused_url finds nothing listening.
    RawHttpServer closed([](RawHttpServer&, int, const RawRequest&) {});
    refused_url = closed.url("/x");
  }
  // Malformed URLs fail with "Bad URL" as a bare prefix, without the URL and colon the other kinds
  // start with.
  const struct {
    std::string url;
    std::string kind;
  } cases[] = {
      {refused_url, refused_url + ": Connection Failed"},
      {"http://quorvelin-no-such-host.invalid/",
       "http://quorvelin-no-such-host.invalid/: Dns Failed"},
      {"not a url", "Bad URL"},
      {"http://exa mple.com/", "Bad URL"},
      {"ftp://127.0.0.1/file", "ftp://127.0.0.1/file: Unknown Scheme"},
  };
  BlockingHttp http(5s);
  for (const auto& c : cases) {
    const auto response = get(http, c.url);
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_TRUE(response.error().message().starts_with(c.kind)) << response.error().message();
  }
}

TEST(BlockingHttpFailures, AnUnknownSchemeSendsNothing) {
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(200, "ok"));
  });
  BlockingHttp http(short_timeout);
  const auto response = get(http, "gopher://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(contains(response.error().message(), "Unknown Scheme"));
  // The pause gives the server time to record a connection, had one been made, before the count is
  // checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connections(), 0);
}

TEST(BlockingHttpFailures, MalformedRepliesNameWhatIsWrong) {
  const struct {
    std::string raw;
    const char* kind;
  } cases[] = {
      {"HTTP/1.1 abc Nope\r\n\r\n", "Bad Status"},
      {"hello there\r\n\r\n", "Bad Status"},
      {"HTTP/1.1 200 OK\r\nno colon in this line\r\nContent-Length: 2\r\n\r\nok", "Bad Header"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server, so one malformed reply cannot affect the next.
    RawHttpServer server(
        [&](RawHttpServer&, int fd, const RawRequest&) { RawHttpServer::send_all(fd, c.raw); });
    BlockingHttp http(short_timeout * 5);
    const auto response = get(http, server.url());
    ASSERT_FALSE(response.has_value()) << c.raw;
    EXPECT_TRUE(response.error().message().starts_with(server.url() + ": " + c.kind))
        << response.error().message();
  }
}

TEST(BlockingHttpHeaders, ReachTheWireInTheGivenOrderAndNothingElseOfOursIsAdded) {
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(200, "ok"));
  });
  BlockingHttp http(short_timeout * 5);
  // Names are out of alphabetical order, and one value is non-ASCII UTF-8 and one is empty, so any
  // sorting, re-encoding or dropping of headers would show.
  const std::vector<HttpHeader> headers = {{"x-b", "2"},
                                           {"accept", "application/json"},
                                           {"authorization", "Bearer t0k3n"},
                                           {"x-device-name", "Anna\xE2\x80\x99s Mac"},
                                           {"x-empty", ""},
                                           {"x-a", "1"}};
  ASSERT_TRUE(get(http, server.url("/api/projects?x=1"), headers).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RawRequest& request = requests.front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/projects?x=1");
  std::vector<HttpHeader> ours;
  // Keeps the recorded headers whose names were given, in wire order; the transport's own headers
  // (such as Host) are filtered out, so the equality checks order and values.
  for (const auto& [name, value] : request.headers) {
    for (const auto& [given, _] : headers) {
      if (name == given) ours.emplace_back(name, value);
    }
  }
  EXPECT_EQ(ours, headers);
  EXPECT_EQ(request.header("content-length"), nullptr);
  EXPECT_EQ(request.header("content-type"), nullptr);
  EXPECT_EQ(request.header("transfer-encoding"), nullptr);
  EXPECT_TRUE(request.body.empty());
}

TEST(BlockingHttpHeaders, ABodyGoesWithTheCallersContentTypeOnly) {
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest& request) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(201, request.body));
  });
  BlockingHttp http(short_timeout * 5);
  // Large enough that libcurl would otherwise wait for "100 Continue".
  const std::string big(200'000, 'b');
  const struct {
    std::vector<HttpHeader> headers;
    std::string body;
    const char* content_type;
  } cases[] = {
      {{}, "plain \xC3\xA9", nullptr},
      {{{"content-type", "application/json"}}, R"({"spans":[]})", "application/json"},
      {{{"Content-Type", "application/x-www-form-urlencoded"}},
       "a=1&b=%20",
       "application/x-www-form-urlencoded"},
      {{{"content-type", "application/json"}}, big, "application/json"},
      {{}, "", nullptr},
  };
  for (const auto& c : cases) {
    // All cases share one BlockingHttp and one server, so back() is the request just made.
    const auto response = http.request("POST", server.url("/api/activity"), c.headers, c.body);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, c.body);
    const RawRequest request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, c.body);
    ASSERT_NE(request.header("content-length"), nullptr);
    EXPECT_EQ(*request.header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(request.header("expect"), nullptr);
    if (c.content_type == nullptr) {
      EXPECT_EQ(request.header("content-type"), nullptr);
    } else {
      ASSERT_NE(request.header("content-type"), nullptr);
      EXPECT_EQ(*request.header("content-type"), c.content_type);
    }
  }
}

TEST(BlockingHttpHeaders, LineBreaksAndNulAreRefusedBeforeAnythingIsSent) {
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(200, "ok"));
  });
  BlockingHttp http(short_timeout);
  const struct {
    HttpHeader header;
    // The value part that has to stay out of the error text, since the header's value, such as a
    // bearer token, may be secret.
    const char* secret;  // must not appear in the error text
  } cases[] = {
      {{"x-device-name", "evil\r\nx-injected: 1"}, "evil"},
      {{"x-device-name", "line\nfeed"}, "feed"},
      {{"authorization", std::string("Bearer s3cr3t\0b", 15)}, "s3cr3t"},
      {{"bad name", "v"}, nullptr},
      {{"x:colon", "v"}, nullptr},
      {{"", "v"}, nullptr},
  };
  for (const auto& c : cases) {
    const auto response = get(http, server.url(), {c.header});
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(contains(response.error().message(), "Bad Header")) << response.error().message();
    if (c.secret != nullptr) {
      EXPECT_FALSE(contains(response.error().message(), c.secret)) << response.error().message();
    }
  }
  // Checked after every case: no bad header may open a connection, since the error must come
  // before anything is sent.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connections(), 0);
}

// An HTTPS server on 127.0.0.1 with a freshly made self-signed certificate
// for that address: correct in every respect except that nobody trusts it.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer() {
    key_.reset(EVP_EC_gen("P-256"));
    cert_.reset(X509_new());
    X509* cert = cert_.get();
    // The value 2 means X.509 version 3, which extensions such as subjectAltName require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago to an hour ahead, so clock skew or expiry cannot be why the
    // connection fails.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key_.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key_.get(), EVP_sha256());
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx_.get(), cert);
    SSL_CTX_use_PrivateKey(ctx_.get(), key_.get());
    // Constructed last, after ctx_ is set up; serve is handed to RawHttpServer in place of a
    // request handler and works on the connection's descriptor.
    server_ = std::make_unique<RawHttpServer>(nullptr, [this](int fd) { serve(fd); });
  }

  [[nodiscard]] std::string url() const {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + "/";
  }
  [[nodiscard]] bool received_request() const { return received_request_; }

 private:
  // received_request_ is set only after a completed handshake and a successful read, so it stays
  // false if the client gives up during the handshake.
  void serve(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;
    char buffer[1024];
    if (SSL_read(ssl.get(), buffer, sizeof buffer) > 0) {
      received_request_ = true;
      const std::string reply = RawHttpServer::reply(200, "secret");
      SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
    }
  }

  // Each OpenSSL object is paired with its own free function.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, X509_free};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  // Atomic because serve sets it on the server's side while the test reads it.
  std::atomic<bool> received_request_{false};
  // Declared last so it is destroyed first, before the context and key that serve uses are freed.
  std::unique_ptr<RawHttpServer> server_;
};

TEST(BlockingHttpTls, AnUntrustedCertificateFailsTheConnection) {
  UntrustedTlsServer server;
  BlockingHttp http(5s);
  const auto response = get(http, server.url(), {{"authorization", "Bearer t0k3n"}});
  // Printing the body on the unexpected success shows what the server sent back.
  ASSERT_FALSE(response.has_value()) << response->body;
  EXPECT_TRUE(response.error().message().starts_with(server.url() + ": Connection Failed"))
      << response.error().message();
  // Confirms the bearer header never reached a server nobody trusts.
  EXPECT_FALSE(server.received_request());
}

TEST(BlockingHttpProxy, NoProxyIsTakenFromTheEnvironment) {
  RawHttpServer proxy([](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(200, "via proxy"));
  });
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest&) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(200, "direct"));
  });
  // Each kind of proxy variable points at a server that answers "via proxy".
  const std::string proxy_url = proxy.url("");
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  ::setenv("ALL_PROXY", proxy_url.c_str(), 1);
  BlockingHttp http(short_timeout * 5);
  // The variables are removed before any ASSERT can return early, so they cannot leak into later
  // tests.
  const auto response = get(http, server.url());
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->body, "direct");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST(BlockingHttpThreads, OneTransportServesManyThreadsAtOnce) {
  RawHttpServer server([](RawHttpServer&, int fd, const RawRequest& request) {
    RawHttpServer::send_all(fd, RawHttpServer::reply(200, request.target));
  });
  BlockingHttp http(5s);
  // 8 threads × 6 requests = 48 concurrent requests on one BlockingHttp instance.
  constexpr int threads = 8;
  constexpr int per_thread = 6;
  std::vector<std::vector<std::string>> bodies(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        const auto response = get(http, server.url(path));
        // An error is stored as its message, so the check below shows it in place of the expected
        // path.
        bodies[static_cast<std::size_t>(t)].push_back(response ? response->body
                                                               : response.error().message());
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      // Each body echoes its own target, so a response handed to the wrong thread or request would
      // not match.
      EXPECT_EQ(bodies[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)],
                "/t" + std::to_string(t) + "/" + std::to_string(i));
    }
  }
}

TEST(BlockingHttpDownload, KeepsTheBodyByteForByteUpToItsOwnLimit) {
  // Eleven bytes including NUL, an invalid UTF-8 pair (\xC3\x28) and CR LF; the explicit length
  // keeps them past the NUL.
  const std::string bytes("\x00\xFF\xC3\x28\r\n\x7F end", 11);
  RawHttpServer server([&](RawHttpServer&, int fd, const RawRequest& request) {
    const std::string body = request.target == "/big" ? std::string(2048, 'b') : bytes;
    RawHttpServer::send_all(fd, RawHttpServer::reply(200, body));
  });
  BlockingHttp http(short_timeout * 5);
  const auto got = http.download(server.url("/package"), {}, 1024);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(std::string(got->body.begin(), got->body.end()), bytes);
  // The text transport replaces what is not UTF-8.
  EXPECT_NE(get(http, server.url("/package"))->body, bytes);

  // The 2048-byte body is over a 1024-byte limit and fails, while the same body passes with limit
  // 2048, so a body exactly at the limit is accepted.
  const auto big = http.download(server.url("/big"), {}, 1024);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "the download is larger than 1024 bytes");
  EXPECT_TRUE(http.download(server.url("/big"), {}, 2048).has_value());
}

TEST(BlockingHttpDownload, ATransportWithoutItFailsEveryDownload) {
  // Overrides only request, so download falls through to Http's own version.
  class TextOnly final : public Http {
   public:
    HttpResult<HttpResponse> request(std::string_view, std::string_view,
                                     std::span<const HttpHeader>,
                                     std::optional<std::string_view>) override {
      return HttpResponse{200, "text"};
    }
  } text_only;
  const auto got = text_only.download("https://x.example/p", {}, 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "https://x.example/p: this transport cannot download bytes");
}

TEST(BlockingHttpTls, ACaFileTrustsItsOwnServerAndNoOther) {
  if (!testing::StandInServer::available()) GTEST_SKIP() << "the stand-in server is not built";
  // Two separate certificates: the server presents the first, and the second's CA file must not
  // vouch for it.
  const testing::TestCertificate certificate;
  const testing::TestCertificate another;
  const testing::StandInServer server(certificate.server_args());
  ASSERT_TRUE(server.origin().starts_with("https://127.0.0.1:"));

  BlockingHttp trusting(5s, certificate.ca_file());
  const auto ok = get(trusting, server.origin() + "/health");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);

  BlockingHttp system_trust(5s);
  BlockingHttp other_trust(5s, another.ca_file());
  // Neither the system store nor an unrelated CA file may accept the server, and both fail at
  // connection time.
  for (BlockingHttp* http : {&system_trust, &other_trust}) {
    const auto refused = get(*http, server.origin() + "/health");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(
        refused.error().message().starts_with(server.origin() + "/health: Connection Failed"))
        << refused.error().message();
  }
}

}  // namespace
}  // namespace quorvelin
