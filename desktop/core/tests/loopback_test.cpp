/*
 * Tests the loopback listener that waits for the browser's sign-in callback. BrowserConnection is
 * a real TCP client: it connects to the bound port, sends request bytes in pieces and reads
 * everything until the listener closes. Meanwhile accept_callback runs on another thread, and the
 * Callback it parses is compared with the expected one. The ServeCase table drives the main
 * parameterised test, and read_callback is also tested directly on head strings. A request that
 * carries no callback gets an empty reply and leaves the wait running, so the test ends it with a
 * second request.
 */
#include "quorvelin/loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvelin {
namespace {

using namespace std::chrono_literals;

// The bodies are 58 and 63 bytes, matching each content-length, and the listener's replies must
// equal these texts byte for byte.
const std::string signed_in_reply =
    "HTTP/1.1 200 OK\r\n"
    "content-type: text/plain; charset=utf-8\r\n"
    "content-length: 58\r\n"
    "connection: close\r\n"
    "\r\n"
    "Quorvelin Desktop is signed in. You can close this window.";
const std::string not_signed_in_reply =
    "HTTP/1.1 200 OK\r\n"
    "content-type: text/plain; charset=utf-8\r\n"
    "content-length: 63\r\n"
    "connection: close\r\n"
    "\r\n"
    "Quorvelin Desktop could not sign in. You can close this window.";
const std::string empty_reply =
    "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";

// One browser connection to the listener.
class BrowserConnection {
 public:
  explicit BrowserConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failed connect, or a failed socket call that leaves fd_ at -1, is only recorded here;
    // tests check connected() themselves.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval tv{10, 0};  // a listener that never answers fails the test, not hangs it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~BrowserConnection() { ::close(fd_); }
  BrowserConnection(const BrowserConnection&) = delete;
  BrowserConnection& operator=(const BrowserConnection&) = delete;

  [[nodiscard]] bool connected() const noexcept { return connected_; }
  void send(std::string_view data) const {
    while (!data.empty()) {
      // With MSG_NOSIGNAL, a write to a closed listener returns an error instead of raising
      // SIGPIPE. The loop resends whatever a partial write left and stops at the first error.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // This half-close lets the listener read end-of-stream while the reply can still come back on
  // the same socket.
  void finish_sending() const { ::shutdown(fd_, SHUT_WR); }
  // Everything the listener writes until it closes (a reset ends it too).
  [[nodiscard]] std::string reply() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    // recv returns 0 on an orderly close and -1 on a reset or once the ten-second receive timeout
    // passes, so the loop ends either way.
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Sends `pieces` one after the other with a short pause between them and
// returns the reply.
std::string browse(std::uint16_t port, const std::vector<std::string>& pieces) {
  BrowserConnection connection(port);
  EXPECT_TRUE(connection.connected());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pause gives the listener a chance to read each piece on its own, so heads split across
    // reads are exercised.
    if (i > 0) std::this_thread::sleep_for(20ms);
    connection.send(pieces[i]);
  }
  return connection.reply();
}

std::string head(std::string_view target) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Test/1.0\r\nAccept: */*\r\n\r\n";
}

// Throws with the bind message, so a test stops at the real cause instead of going on without a
// listener.
Loopback bound() {
  auto listener = Loopback::bind();
  if (!listener) throw std::runtime_error(listener.error().message());
  return std::move(*listener);
}

TEST(Loopback, RedirectUriNamesTheLoopbackAddressAndThePort) {
  Loopback listener = bound();
  EXPECT_NE(listener.port(), 0);
  EXPECT_EQ(listener.redirect_uri(),
            "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback");
}

TEST(Loopback, TwoListenersHaveTwoPortsAndDroppingOneReleasesIt) {
  Loopback first = bound();
  std::uint16_t second_port = 0;
  {
    Loopback second = bound();
    second_port = second.port();
    EXPECT_NE(first.port(), second_port);
    EXPECT_TRUE(BrowserConnection(second_port).connected());
  }
  // Once the second listener is destroyed its port refuses connections, while the listener moved
  // from the first still accepts on its port.
  EXPECT_FALSE(BrowserConnection(second_port).connected());
  Loopback moved = std::move(first);
  EXPECT_TRUE(BrowserConnection(moved.port()).connected());
}

struct ServeCase {
  std::string name;
  std::vector<std::string> pieces;  // sent one after the other
  std::string expected_reply;
  std::optional<Callback> expected;  // absent: the wait goes on
  bool close_write = false;          // the browser ends its side after sending
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const ServeCase& c, std::ostream* out) { *out << c.name; }

class LoopbackServes : public ::testing::TestWithParam<ServeCase> {};

TEST_P(LoopbackServes, AnswersAndReturnsOrKeepsWaiting) {
  const ServeCase& c = GetParam();
  Loopback listener = bound();
  // The wait runs on its own thread so this thread can act as the browser; the 20-second limit
  // bounds a hang.
  auto waiting = std::async(std::launch::async, [&] { return listener.accept_callback(20s); });

  std::string reply;
  {
    // The connection closes at the end of this block, before any follow-up request is sent.
    BrowserConnection connection(listener.port());
    ASSERT_TRUE(connection.connected());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(20ms);
      connection.send(c.pieces[i]);
    }
    if (c.close_write) connection.finish_sending();
    reply = connection.reply();
  }
  EXPECT_EQ(reply, c.expected_reply);

  Callback expected;
  if (c.expected) {
    expected = *c.expected;
  } else {
    // Still waiting: the next browser request ends it.
    EXPECT_EQ(browse(listener.port(), {head("/callback?code=next&state=s")}), signed_in_reply);
    expected = Callback{"next", "s", std::nullopt};
  }
  // get blocks until accept_callback returns, which the served request or the follow-up request
  // brings about within the 20 seconds.
  const auto result = waiting.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, expected);
}

// Builds a head of exactly total bytes. For target /callback?code=big, the text before the pad is
// 40 bytes, so 16,384 - 40 - 4 = 16,340 padding bytes plus the closing four bytes give 16,384.
// total must exceed the prefix size plus 4.
std::string padded_head(std::string_view target, std::size_t total) {
  std::string h = "GET " + std::string(target) + " HTTP/1.1\r\nX-Pad: ";
  h.append(total - h.size() - 4, 'a');
  return h + "\r\n\r\n";
}

// A head of exactly 16,384 bytes is served, while 16,385 padding bytes with no blank line get an
// empty reply and the wait goes on. A half-close before the blank line still counts as a complete
// head, and closing without sending anything gets no reply.
const std::vector<ServeCase> serve_cases = {
    {"CodeAndState",
     {head("/callback?code=c&state=s")},
     signed_in_reply,
     Callback{"c", "s", std::nullopt}},
    {"ErrorShowsTheNotSignedInPage",
     {head("/callback?error=access_denied&state=s")},
     not_signed_in_reply,
     Callback{std::nullopt, "s", "access_denied"}},
    {"StateWithoutACodeStillShowsSignedIn",
     {head("/callback?state=s")},
     signed_in_reply,
     Callback{std::nullopt, "s", std::nullopt}},
    {"AnyMethod",
     {"POST /callback?code=p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
     signed_in_reply,
     Callback{"p", std::nullopt, std::nullopt}},
    {"HeadSplitAcrossWrites",
     {"GET /callback?co", "de=split&state=s HTTP/1.1\r", "\nHost: x\r\n", "\r\n"},
     signed_in_reply,
     Callback{"split", "s", std::nullopt}},
    {"HeadEndingAtTheSizeLimit",
     {padded_head("/callback?code=big", 16'384)},
     signed_in_reply,
     Callback{"big", std::nullopt, std::nullopt}},
    {"PeerEndsItsSideBeforeTheBlankLine",
     {"GET /callback?code=half HTTP/1.1\r\nHost: x"},
     signed_in_reply,
     Callback{"half", std::nullopt, std::nullopt},
     true},
    {"InvalidUtf8IsReplaced",
     {head("/callback?code=\xFF&state=s")},
     signed_in_reply,
     Callback{"\xEF\xBF\xBD", "s", std::nullopt}},
    {"CallbackWithoutAQuery", {head("/callback")}, empty_reply, std::nullopt},
    {"CallbackWithOtherKeys", {head("/callback?foo=bar")}, empty_reply, std::nullopt},
    {"Favicon", {head("/favicon.ico")}, empty_reply, std::nullopt},
    {"OneWordRequestLine", {"HELLO\r\n\r\n"}, empty_reply, std::nullopt},
    {"NothingSentBeforeClosing", {}, "", std::nullopt, true},
    {"OversizedHeadWithoutABlankLine",
     {"GET /callback?code=x HTTP/1.1\r\nX-Pad: " + std::string(16'385, 'a')},
     "",
     std::nullopt},
};

// The name generator names each instance after its case, so case names must stay letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Browser, LoopbackServes, ::testing::ValuesIn(serve_cases),
                         [](const auto& test) { return test.param.name; });

// 65 = 25 bytes of status line, 19 of content-length header and 19 of connection header, each
// counted with its CRLF, plus the 2-byte blank line.
TEST(Loopback, TheEmptyReplyIs65Bytes) { EXPECT_EQ(loopback::empty_reply.size(), 65u); }

TEST(Loopback, TimesOutWhenNoBrowserComes) {
  Loopback listener = bound();
  const auto started = std::chrono::steady_clock::now();
  const auto result = listener.accept_callback(150ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LoopbackError::Kind::Timeout);
  EXPECT_EQ(result.error().message(), "timed out waiting for the browser");
  // An elapsed time of at least 150 ms shows that the listener waited out the whole timeout rather
  // than returning early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

TEST(Loopback, ASilentConnectionHoldsTheListenerUntilTheDeadline) {
  Loopback listener = bound();
  BrowserConnection silent(listener.port());
  ASSERT_TRUE(silent.connected());
  // The listener stays on the silent connection until the 300 ms deadline instead of moving on,
  // then closes it without writing anything.
  const auto result = listener.accept_callback(300ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LoopbackError::Kind::Timeout);
  EXPECT_EQ(silent.reply(), "");  // closed without a reply
}

TEST(Loopback, ARequestQueuedBeforeTheWaitIsServed) {
  Loopback listener = bound();
  // The client connects and sends before accept_callback starts; the listening socket's backlog
  // holds the connection until the wait begins.
  BrowserConnection early(listener.port());
  early.send(head("/callback?code=early&state=s"));
  const auto result = listener.accept_callback(5s);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->code, "early");
  EXPECT_EQ(early.reply(), signed_in_reply);
}

TEST(LoopbackRequestHead, TheFirstLineGivesTheCallback) {
  const struct {
    std::string head;
    std::optional<Callback> callback;
  } cases[] = {
      {"GET /callback?code=c1&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n",
       Callback{"c1", "s1", std::nullopt}},
      // A bare LF ends the line too; later lines never count.
      {"GET /callback?error=access_denied HTTP/1.1\nX: /callback?code=no\n\n",
       Callback{std::nullopt, std::nullopt, "access_denied"}},
      {"GET /callback?code=a HTTP/1.1", Callback{"a", std::nullopt, std::nullopt}},
      // Bytes that are not UTF-8 are replaced, not refused.
      {"GET /callback?state=\xff HTTP/1.1\r\n\r\n",
       Callback{std::nullopt, "\xef\xbf\xbd", std::nullopt}},
      {"GET /callback HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback?other=1 HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
      {"\r\nGET /callback?code=c HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  // Only the first line is read, so a leading empty line, a method with no target, or an empty
  // head gives no callback.
  for (const auto& c : cases) EXPECT_EQ(loopback::read_callback(c.head), c.callback) << c.head;
}

// Each factory puts its own fixed text in front of the system message it is given.
TEST(LoopbackErrors, Messages) {
  EXPECT_EQ(LoopbackError::bind("Address already in use").message(),
            "could not bind a loopback port: Address already in use");
  EXPECT_EQ(LoopbackError::unreadable("Bad file descriptor").message(),
            "callback request was unreadable: Bad file descriptor");
}

}  // namespace
}  // namespace quorvelin
