#pragma once
// Sample tokens and small readers shared by the token-store tests.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "quorvelin/tokens.hpp"

namespace quorvelin::testing {

inline OAuthTokens tokens(std::string access = "access-token-1111") {
  return OAuthTokens{std::move(access),
                     "refresh-token-2222",
                     1'700'000'000'000,
                     "client-a",
                     "https://auth.example.com/token",
                     "https://example.com/api/mcp"};
}

using Loaded = TokenResult<std::optional<OAuthTokens>>;
inline Loaded present(const OAuthTokens& t) { return std::optional(t); }
inline Loaded absent() { return std::optional<OAuthTokens>(); }

// The whole file as bytes.
inline std::string read_file(const std::filesystem::path& path) {
  std::string content(std::filesystem::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

}  // namespace quorvelin::testing
