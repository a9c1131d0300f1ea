#pragma once
// Opening a URL with the desktop's default handler for its scheme.

#include <string>
#include <string_view>

#include "platform/platform_error.hpp"

namespace quorvelin::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual PlatformResult<void> open_url(std::string_view url) = 0;
};

// Asks GIO for the scheme's default application and launches it with the URL
// as its one argument; no shell is involved.
class GioOpener final : public Opener {
 public:
  PlatformResult<void> open_url(std::string_view url) override;
};

}  // namespace quorvelin::platform
