/*
 * Creates a uniquely named directory under the system temp path on construction and deletes its
 * whole tree on destruction. file() only joins a name onto the path and creates nothing.
 */
#pragma once
// A private temporary directory for one test, removed afterwards.

#include <filesystem>
#include <string>

#include <unistd.h>

namespace quorvelin::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvelin-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer in place, so on success pattern holds
    // the final directory name.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::filesystem::filesystem_error("mkdtemp",
                                              std::error_code(errno, std::generic_category()));
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The owner gets full access to the top directory first, so remove_all can still delete it if
    // a test took those permissions away. Errors are ignored because the destructor must not
    // throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvelin::testing
