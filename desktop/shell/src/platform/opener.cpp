#include "platform/opener.hpp"

#include <gio/gio.h>

namespace quorvelin::platform {

PlatformResult<void> GioOpener::open_url(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error) != FALSE) return {};
  std::string detail = text;
  if (error != nullptr) {
    detail += ": ";
    detail += error->message;
    g_error_free(error);
  }
  return std::unexpected(PlatformError(PlatformError::Kind::Open, detail));
}

}  // namespace quorvelin::platform
