// URLs and form bodies from outside: the server address the user types, the
// sign-in redirect's query, the server's form replies.
//
// A parsed URL is already in its written form: its text parses to the same
// URL. Form pairs survive the writer and the reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "quorvelin/url.hpp"

namespace {

namespace url = quorvelin::url;

void check_url(std::string_view text) {
  const auto parsed = url::parse(text);
  QV_FUZZ_CHECK(url::is_http_url(text) == parsed.has_value(), "is_http_url agrees with parse");
  if (!parsed) return;
  QV_FUZZ_CHECK(parsed->scheme == "http" || parsed->scheme == "https", "only http and https");
  QV_FUZZ_CHECK(!parsed->host.empty(), "a parsed URL has a host");
  QV_FUZZ_CHECK(parsed->path.starts_with('/'), "the path starts with a slash");
  QV_FUZZ_CHECK(!parsed->port || *parsed->port != (parsed->scheme == "https" ? 443 : 80),
                "the default port is dropped");

  const std::string href = parsed->href();
  QV_FUZZ_CHECK(href.starts_with(parsed->scheme + "://"), "href starts with the scheme");
  QV_FUZZ_CHECK(quorvelin::fuzz::is_valid_utf8(href), "href is UTF-8");
  const auto again = url::parse(href);
  QV_FUZZ_CHECK(again.has_value(), "href parses");
  QV_FUZZ_CHECK(*again == *parsed, "href parses to the same URL");
  QV_FUZZ_CHECK(again->href() == href, "href is stable");

  // Appending pairs keeps the URL a URL.
  url::Url extended = *parsed;
  const std::vector<url::FormPair> pairs{{"state", "a b&c=d"}, {"", "\xC3\xA9"}};
  url::append_query_pairs(extended, pairs);
  const auto reparsed = url::parse(extended.href());
  QV_FUZZ_CHECK(reparsed.has_value() && *reparsed == extended,
                "a URL with appended pairs parses to itself");
}

void check_form(std::string_view text) {
  const std::vector<url::FormPair> pairs = url::form_decode(text);
  for (const auto& [name, value] : pairs) {
    QV_FUZZ_CHECK(quorvelin::fuzz::is_valid_utf8(name) && quorvelin::fuzz::is_valid_utf8(value),
                  "decoded pairs are UTF-8");
  }
  QV_FUZZ_CHECK(url::form_decode(url::form_encode(pairs)) == pairs,
                "encoded pairs decode to themselves");
  QV_FUZZ_CHECK(url::percent_decode(text).size() <= text.size(), "decoding never lengthens");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  check_url(input);
  check_form(input);
  return 0;
}
