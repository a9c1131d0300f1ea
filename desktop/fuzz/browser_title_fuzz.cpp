// Window titles of web browsers, written by whatever page is open.
//
// Input: the application name, a line break, the title. The title is also
// tried under a browser's name and under a name that is no browser's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/browser.hpp"

namespace {

namespace browser = quorvelin::browser;

void check(std::string_view app, std::string_view title, bool is_browser) {
  const std::optional<std::string> shown = browser::browser_title(app, title);
  if (!is_browser) {
    QV_FUZZ_CHECK(shown.has_value() && *shown == title,
                  "other applications' titles pass unchanged");
    return;
  }
  if (!shown) return;
  QV_FUZZ_CHECK(!shown->empty(), "a recorded browser title is never empty");
  if (quorvelin::fuzz::is_valid_utf8(title)) {
    QV_FUZZ_CHECK(quorvelin::fuzz::is_valid_utf8(*shown), "a UTF-8 title stays UTF-8");
  }
  QV_FUZZ_CHECK(!browser::is_sign_in_page(title), "a sign-in page is never recorded");
  QV_FUZZ_CHECK(!browser::marks_private_window(title), "a private window is never recorded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [app, title] = quorvelin::fuzz::split_line(quorvelin::fuzz::as_text(data, size));
  (void)browser::browser_title(app, title);
  check("Firefox", title, true);
  check("  Google Chrome ", title, true);
  check("Terminal", title, false);
  QV_FUZZ_CHECK(browser::without_addresses(title).size() <= title.size(),
                "removing addresses never lengthens a title");
  (void)browser::segments(title);
  return 0;
}
