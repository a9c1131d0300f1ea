#include "quorvelin/http.hpp"

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "quorvelin/build_config.hpp"
#include "quorvelin/text.hpp"
#include "quorvelin/url.hpp"

namespace quorvelin {
namespace {

constexpr long max_followed_redirects = 4;  // the fifth redirect fails the request
constexpr int reported_redirect_limit = 5;
constexpr std::string_view too_big = "response too big for into_string";

struct EasyCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Adds a line to the list; false when there is no memory for it.
bool append(Slist& list, const char* line) {
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) return false;
  if (!list) list.reset(head);  // the first line makes the list; later ones keep its head
  return true;
}

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// An HTTP token: the characters allowed in a header name or a method.
bool is_token(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_safe_value(std::string_view s) noexcept {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  std::string body;
  std::size_t max_bytes = BlockingHttp::max_body_bytes;
  bool too_big = false;
  // The head of the response that is being delivered has been read in full;
  // a failure from here on is a failure while reading the body.
  bool head_done = false;
  long head_status = 0;
  bool head_has_location = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer.body.size() + n > transfer.max_bytes) {
    transfer.too_big = true;
    return 0;  // stops the transfer with a write error
  }
  transfer.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    transfer.head_done = false;
    transfer.head_has_location = false;
    transfer.head_status = 0;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && space + 3 < line.size()) {
      long status = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') break;
        status = status * 10 + (c - '0');
      }
      transfer.head_status = status;
    }
  } else if (line == "\r\n" || line == "\n") {
    // An interim (1xx) head or a redirect that will be followed is not the
    // head of the response that is delivered.
    const bool interim = transfer.head_status >= 100 && transfer.head_status < 200;
    const bool followed =
        transfer.head_status >= 300 && transfer.head_status < 400 && transfer.head_has_location;
    transfer.head_done = !interim && !followed;
  } else if (line.size() >= 9 && iequals(line.substr(0, 9), "location:")) {
    transfer.head_has_location = true;
  }
  return n;
}

std::size_t no_upload(char*, std::size_t, std::size_t, void*) { return 0; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string failure(std::string_view url, std::string_view kind, std::string_view detail) {
  std::string text;
  if (!url.empty()) text = fmt::format("{}: ", url);
  text += kind;
  if (!detail.empty()) text += fmt::format(": {}", detail);
  return text;
}

bool mentions(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (iequals(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// The text of a failed transfer: the URL, the kind of failure and libcurl's
// own description of it.
std::string describe(CURLcode code, std::string_view detail, const Transfer& transfer,
                     std::string_view url, std::string_view too_big_text) {
  switch (code) {
    case CURLE_FILESIZE_EXCEEDED:
      return std::string(too_big_text);
    case CURLE_WRITE_ERROR:
      if (transfer.too_big) return std::string(too_big_text);
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The scheme of the request itself was checked before; what is left is
      // a redirect to another scheme, or a reply that is not HTTP/1 or 2.
      if (mentions(detail, "HTTP/0.9") || mentions(detail, "HTTP version")) {
        return failure(url, "Bad Status", detail);
      }
      return failure(url, "Unknown Scheme", detail);
    case CURLE_URL_MALFORMAT:
      return failure(url, "Bad URL", detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return failure(url, "Dns Failed", detail);
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return failure(url, "Connection Failed", detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return failure(url, "Too Many Redirects",
                     fmt::format("reached max redirects ({})", reported_redirect_limit));
    case CURLE_WEIRD_SERVER_REPLY:
      if (mentions(detail, "header")) return failure(url, "Bad Header", detail);
      return failure(url, "Bad Status", detail);
    default:
      break;
  }
  // The head arrived and the body did not: the read error's text alone.
  if (transfer.head_done) return std::string(detail);
  return failure(url, "Network Error", detail);
}

}  // namespace

struct BlockingHttp::Pool {
  static constexpr std::size_t max_idle = 8;

  std::mutex mutex;  // guards `idle` only; never held during a transfer
  std::vector<Easy> idle;

  // A handle from the pool, keeping its live connections, or a new one.
  Easy take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy handle = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return Easy(curl_easy_init());
  }

  void give_back(Easy handle) {
    std::lock_guard lock(mutex);
    if (idle.size() < max_idle) idle.push_back(std::move(handle));
  }
};

HttpResult<HttpBytes> Http::download(std::string_view url, std::span<const HttpHeader>,
                                     std::size_t) {
  return std::unexpected(
      HttpError::transport(fmt::format("{}: this transport cannot download bytes", url)));
}

BlockingHttp::BlockingHttp(std::chrono::milliseconds timeout,
                           std::optional<std::filesystem::path> ca_file)
    : timeout_(timeout), pool_(std::make_unique<Pool>()) {
  if (ca_file) ca_file_ = ca_file->string();
  init_curl_once();
}

BlockingHttp::~BlockingHttp() = default;

HttpResult<HttpResponse> BlockingHttp::request(std::string_view method, std::string_view url,
                                               std::span<const HttpHeader> headers,
                                               std::optional<std::string_view> body) {
  auto raw = perform(method, url, headers, body, max_body_bytes, too_big);
  if (!raw) return std::unexpected(raw.error());
  return HttpResponse{raw->status, text::to_valid_utf8(raw->body)};
}

HttpResult<HttpBytes> BlockingHttp::download(std::string_view url,
                                             std::span<const HttpHeader> headers,
                                             std::size_t max_bytes) {
  const std::string too_long = fmt::format("the download is larger than {} bytes", max_bytes);
  auto raw = perform("GET", url, headers, std::nullopt, max_bytes, too_long);
  if (!raw) return std::unexpected(raw.error());
  const auto* first = reinterpret_cast<const std::uint8_t*>(raw->body.data());
  return HttpBytes{raw->status, std::vector<std::uint8_t>(first, first + raw->body.size())};
}

HttpResult<BlockingHttp::Raw> BlockingHttp::perform(std::string_view method, std::string_view url,
                                                    std::span<const HttpHeader> headers,
                                                    std::optional<std::string_view> body,
                                                    std::size_t max_bytes,
                                                    std::string_view too_big_text) {
  const auto fail = [](std::string text) {
    return std::unexpected(HttpError::transport(std::move(text)));
  };

  // The URL is read the way a browser reads it; libcurl gets the result.
  auto parsed = url::parse(url);
  if (!parsed) {
    if (parsed.error().kind() == UrlError::Kind::NotHttp) {
      return fail(failure(url, "Unknown Scheme", "only http and https are supported"));
    }
    return fail(failure({}, "Bad URL", parsed.error().message()));
  }
  const std::string href = parsed->href();
  if (!is_token(method)) return fail(failure(href, "Bad URL", "invalid request method"));

  Slist list;
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return fail(failure(href, "Bad Header", "invalid header name"));
    if (!is_safe_value(value)) {
      return fail(failure(href, "Bad Header", fmt::format("invalid value of header {}", name)));
    }
    has_content_type = has_content_type || iequals(name, "content-type");
    has_expect = has_expect || iequals(name, "expect");
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : fmt::format("{}: {}", name, value);
    if (!append(list, line.c_str())) return fail(failure(href, "Network Error", "out of memory"));
  }
  // libcurl would add a form content type to a body and a 100-continue wait
  // to a large one; an empty "Name:" removes what it would add.
  if (body && !has_content_type && !append(list, "Content-Type:")) {
    return fail(failure(href, "Network Error", "out of memory"));
  }
  if (!has_expect && !append(list, "Expect:")) {
    return fail(failure(href, "Network Error", "out of memory"));
  }

  Easy handle = pool_->take();
  if (!handle) return fail(failure(href, "Network Error", "cannot create a transfer"));
  CURL* easy = handle.get();
  Transfer transfer;
  transfer.max_bytes = max_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string method_text(method);
  const std::string user_agent = fmt::format("Quorvelin/{}", build::version);

  curl_easy_setopt(easy, CURLOPT_URL, href.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_followed_redirects);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file_) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_->c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, no_upload);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
  if (body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }

  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The buffer lives on this stack frame: detach it before the handle is pooled.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  const std::string detail =
      error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  pool_->give_back(std::move(handle));

  if (code != CURLE_OK) return fail(describe(code, detail, transfer, href, too_big_text));
  return Raw{static_cast<std::uint16_t>(status), std::move(transfer.body)};
}

}  // namespace quorvelin
