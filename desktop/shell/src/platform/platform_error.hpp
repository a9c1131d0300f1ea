#pragma once
// The error of the platform stand-ins: a fixed English message and the
// system's detail.

#include <expected>
#include <string>
#include <utility>

namespace quorvelin::platform {

class PlatformError {
 public:
  enum class Kind { NoExecutable, Write, Remove, Open, NoConfigDir };

  PlatformError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const {
    switch (kind_) {
      case Kind::NoExecutable:
        return "cannot find this program's executable: " + detail_;
      case Kind::Write:
        return "cannot write the autostart entry: " + detail_;
      case Kind::Remove:
        return "cannot remove the autostart entry: " + detail_;
      case Kind::Open:
        return "cannot open " + detail_;
      case Kind::NoConfigDir:
        return "could not determine the configuration directory";
    }
    return detail_;
  }

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using PlatformResult = std::expected<T, PlatformError>;

}  // namespace quorvelin::platform
