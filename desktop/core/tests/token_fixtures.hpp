/*
 * Builds sample OAuthTokens whose fields are fixed except the access token. It also wraps a token
 * set, or no token set, as the successful value of a token-store load result, so tests can compare
 * loads directly.
 */
#pragma once
// Sample tokens and small readers shared by the token-store tests.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "files.hpp"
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

}  // namespace quorvelin::testing
