#pragma once
// The application context of Quorvelin: who the program is, its one window,
// the page scripts, the command permissions granted to the page and the
// updater's settings. Everything here is fixed when the program is built.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/context.hpp"

namespace quorvelin::app_config {

inline constexpr std::string_view product_name = "Quorvelin";
inline constexpr std::string_view identifier = "com.nimbrelstudio.quorvelin";
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view updater_endpoint_path =
    "/api/updates/{{target}}/{{arch}}/{{current_version}}";

// The release version, "0.2.6" in this release.
std::string_view version();
// The updater's public key: 152 characters of base64 that decode to the two
// lines of a minisign public key file. A setting of the build.
std::string_view updater_pubkey();

// The fourteen commands that the shell serves to the page.
const std::vector<std::string>& desktop_commands();

// The command permissions: every granted command for pages of the program's
// own content in the window `main`, nothing else.
framework::AclTables acl_tables();

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when malformed.
std::optional<framework::SemVer> parse_semver(std::string_view text);

}  // namespace quorvelin::app_config

namespace quorvelin::run {

// Builds the application context from the embedded asset table.
framework::Context inner(std::shared_ptr<const framework::AssetTable> assets);

class ContextError {
 public:
  enum class Kind { ThreadSpawn, BuilderFailed };
  ContextError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;
  // The process's exit status for this failure: 101 when the builder failed.
  [[nodiscard]] int exit_status() const noexcept { return kind_ == Kind::BuilderFailed ? 101 : 1; }

 private:
  Kind kind_;
  std::string detail_;
};

// The size of the context thread's stack.
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Runs `build` (by default `inner`) on a thread of its own with an 8 MiB stack
// and waits for it.
std::expected<framework::Context, ContextError> build_context(
    std::shared_ptr<const framework::AssetTable> assets,
    const std::function<framework::Context(std::shared_ptr<const framework::AssetTable>)>& build =
        inner);

}  // namespace quorvelin::run
