#pragma once
// The embedded asset table: the page's files, each stored as one Brotli
// stream inside the executable and decompressed afresh for every request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvelin::framework {

// One entry as the asset embedder writes it: the key ("/" + the path inside
// the page's build output) and its compressed bytes. Entries with the same
// content share their bytes.
struct EmbeddedAsset {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t size;
};

// Decompresses one whole Brotli stream; nothing when it is not one.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> entries);

  // The file's bytes for an exact key, or nothing when the key is missing or
  // its stream does not decompress.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const;
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] std::vector<std::string> keys() const;

  struct Found {
    std::string key;
    std::vector<std::uint8_t> bytes;
  };
  // Resolves a request path (as it appears in the URL, percent-encoded) to a
  // file: one trailing "/" removed, percent-decoded, one leading "/" removed
  // ("" becomes "index.html"), then the key, the key + ".html", the key +
  // "/index.html" and finally "/index.html" are tried in turn.
  [[nodiscard]] std::optional<Found> resolve(std::string_view request_path) const;

 private:
  std::unordered_map<std::string_view, std::span<const std::uint8_t>> entries_;
};

// Percent-decodes a path; byte sequences that are not valid UTF-8 become
// U+FFFD. A "%" not followed by two hex digits stays as it is.
std::string percent_decode_path(std::string_view path);

// The content type for a served file: from its extension, else guessed from
// its first bytes.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace quorvelin::framework

namespace quorvelin::framework {

// The table that the asset embedder generated for this executable.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace quorvelin::framework
