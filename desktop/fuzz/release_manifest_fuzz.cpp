// The release manifest that the update endpoint answers with.
//
// A release is offered only when it is newer than the running version and
// its package address is an http(s) URL; every refusal says what is wrong.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/update.hpp"
#include "quorvelin/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvelin::UpdateError;
  namespace update = quorvelin::update;
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  const quorvelin::UpdaterConfig config;
  const auto read = update::read_manifest(input, config);
  if (!read) {
    const auto kind = read.error().kind();
    QV_FUZZ_CHECK(kind == UpdateError::Kind::InvalidManifest || kind == UpdateError::Kind::NoPackage,
                  "a manifest is refused as unreadable or without a package");
    QV_FUZZ_CHECK(!read.error().message().empty(), "a refusal has a text");
    return 0;
  }
  if (!*read) return 0;
  const quorvelin::Release& release = **read;
  QV_FUZZ_CHECK_ABOUT(update::is_newer(release.version, config.current_version),
                      "only a newer release is offered", release.version);
  QV_FUZZ_CHECK_ABOUT(quorvelin::url::is_http_url(release.url),
                      "the package address is an http(s) URL", release.url);
  return 0;
}
