// The privacy filter on window titles, which any program or page writes.
//
// Two readings of each input:
//   - as "application, line break, title": the filter and the scrubbers run
//     on it and must keep their promises (the span's other fields unchanged,
//     no fragment left by scrub_url, scrubbing twice changes nothing more);
//   - as the choices that build a title around a well-formed URL carrying a
//     secret in a sensitive query parameter (a key from the filter's own
//     list, spelt in any way that normalises to it): no output of the filter
//     may contain the secret.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/privacy.hpp"

namespace {

namespace privacy = quorvelin::privacy;
using quorvelin::Privacy;
using quorvelin::Span;

const Privacy& filter() {
  static const Privacy instance(false, false, {}, {});
  return instance;
}

Span span_of(std::string_view app, std::string_view title) {
  return Span{std::string(app), std::string(title), "2024-01-01T10:00:00.000Z",
              "2024-01-01T10:05:00.000Z", true};
}

void check_text(std::string_view app, std::string_view title) {
  const Span span = span_of(app, title);
  const std::optional<Span> kept = filter().accept(span);
  if (kept) {
    QV_FUZZ_CHECK(kept->app == span.app && kept->start == span.start && kept->end == span.end &&
                      kept->idle == span.idle,
                  "the filter changes nothing but the title");
  }

  const std::string url = privacy::scrub_url(title);
  QV_FUZZ_CHECK(url.find('#') == std::string::npos, "scrub_url leaves no fragment");
  QV_FUZZ_CHECK_ABOUT(privacy::scrub_url(url) == url, "scrub_url leaves nothing for a second pass",
                      title);
  const std::string scrubbed = privacy::scrub_title(title);
  QV_FUZZ_CHECK_ABOUT(privacy::scrub_title(scrubbed) == scrubbed,
                      "scrub_title leaves nothing for a second pass", title);
}

// Printable ASCII other than the space and `excluded`, as the fuzzer chose.
std::string safe_text(FuzzedDataProvider& in, std::size_t max, std::string_view excluded) {
  std::string out;
  for (const char c : in.ConsumeRandomLengthString(max)) {
    if (c > ' ' && c < 0x7F && excluded.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

// A spelling of `word` that the filter normalises back to it: letters in
// either case, some bytes percent-encoded, white space around (trimmed).
std::string spell(FuzzedDataProvider& in, std::string_view word) {
  static constexpr std::array<std::string_view, 5> padding = {"", "+", "%20", "%09", "%C2%A0"};
  static constexpr char hex[] = "0123456789abcdef0123456789ABCDEF";
  std::string out(padding[in.ConsumeIntegralInRange<std::size_t>(0, padding.size() - 1)]);
  for (const char c : word) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t upper = in.ConsumeBool() ? 16 : 0;
        out += '%';
        out += hex[upper + (byte >> 4)];
        out += hex[upper + (byte & 0x0F)];
        break;
      }
      case 1:
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        break;
      default:
        out += c;
        break;
    }
  }
  out += padding[in.ConsumeIntegralInRange<std::size_t>(0, padding.size() - 1)];
  return out;
}

std::string sensitive_key(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) {
    const auto& keys = privacy::SENSITIVE_KEYS;
    return spell(in, keys[in.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)]);
  }
  const auto& endings = privacy::SENSITIVE_KEY_ENDINGS;
  std::string word = safe_text(in, 8, "#%&;=+?");
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  word += endings[in.ConsumeIntegralInRange<std::size_t>(0, endings.size() - 1)];
  return spell(in, word);
}

template <std::size_t N>
std::string_view pick(FuzzedDataProvider& in, const std::array<std::string_view, N>& choices) {
  return choices[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

void check_secret(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 6> schemes = {
      "", "https://", "http://", "HTTPS://", "ftp://", "git+ssh://"};
  static constexpr std::array<std::string_view, 6> hosts = {
      "a.io", "10.0.0.1", "localhost", "[::1]", "Sub-1.EXAMPLE.com", "x.y."};
  static constexpr std::array<std::string_view, 5> apps = {"Terminal", "Firefox", "Google Chrome",
                                                           "Code", "Safari"};

  FuzzedDataProvider in(data, size);
  const std::string prefix = in.ConsumeRandomLengthString(64);
  const std::string_view scheme = pick(in, schemes);
  std::string authority;
  if (!scheme.empty() && in.ConsumeBool()) authority = safe_text(in, 16, "/?#@") + "@";
  authority += pick(in, hosts);
  if (in.ConsumeBool()) authority += ":" + std::to_string(in.ConsumeIntegral<std::uint16_t>());
  const std::string path = "/" + safe_text(in, 24, "#?");
  std::string before = safe_text(in, 32, "#");
  if (!before.empty()) before += in.ConsumeBool() ? "&" : ";";
  const std::string key = sensitive_key(in);
  std::string secret = "Qv5ecret";
  for (const char c : safe_text(in, 8, "#&;%+=?")) secret += c;
  std::string after;
  if (in.ConsumeBool()) after = (in.ConsumeBool() ? "&" : ";") + safe_text(in, 32, "#");
  std::string fragment;
  if (in.ConsumeBool()) fragment = "#" + safe_text(in, 16, "");
  const std::string_view app = pick(in, apps);
  const std::string suffix = in.ConsumeRemainingBytesAsString();

  const std::string url_before = std::string(scheme) + authority + path + "?" + before + key + "=";
  const std::string url_after = after + fragment;
  const std::string url = url_before + secret + url_after;
  const std::string title = prefix + " " + url + " " + suffix;
  // The secret must be nowhere else, or its presence proves nothing.
  const std::string elsewhere = prefix + " " + url_before + url_after + " " + suffix;
  if (elsewhere.find(secret) != std::string::npos) return;

  QV_FUZZ_CHECK_ABOUT(privacy::scrub_url(url).find(secret) == std::string::npos,
                      "scrub_url removes the value of a sensitive parameter", url);
  QV_FUZZ_CHECK_ABOUT(privacy::scrub_title(title).find(secret) == std::string::npos,
                      "scrub_title removes the value of a sensitive parameter", title);
  const std::optional<Span> kept = filter().accept(span_of(app, title));
  QV_FUZZ_CHECK_ABOUT(!kept || kept->title.find(secret) == std::string::npos,
                      "the filter removes the value of a sensitive parameter", title);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [app, title] = quorvelin::fuzz::split_line(quorvelin::fuzz::as_text(data, size));
  check_text(app, title);
  check_secret(data, size);
  return 0;
}
