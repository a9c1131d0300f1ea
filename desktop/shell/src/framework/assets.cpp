/*
 * Serves the page's files from compressed blobs built into the executable. AssetTable maps each
 * key to a view of that file's Brotli bytes, and get runs them through brotli_decompress on every
 * call. resolve turns a URL path into a key by percent-decoding it and trying a fixed list of
 * fallback keys. content_type_for then picks the response type from the key's extension or,
 * failing that, from the decompressed bytes.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "quorvelin/text.hpp"

namespace quorvelin::framework {
namespace {

// Returns the digit's value from 0 to 15, or -1 for any other character; percent_decode_path reads
// -1 as "not an escape".
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the text after the last '.' of the last path segment and lowercases ASCII letters only.
// "/img/Logo.PNG" gives "png"; "/v1.2/readme" gives "" because the dot is in a directory name;
// "/.htaccess" gives "htaccess".
std::string lower_extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return ext;
}

// Compares bytes, not chars: the cast keeps bytes above 0x7f equal whatever the signedness of
// char. A span shorter than the prefix never matches.
bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  // The deleter destroys the decoder on every return path, including the failure returns.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(stream.size(), 64));
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  // Output comes in 64 KiB pieces: each call fills at most one piece, and the loop appends it
  // before checking the status.
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    const auto status = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                      &avail_out, &next_out, nullptr);
    // Appends even after a failed call; that partial output is dropped with `out` when nullopt is
    // returned.
    out.insert(out.end(), chunk.data(), next_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // trailing bytes after the stream
      return out;
    }
    // The chunk was full, so the loop calls again with an empty one. All input was handed over at
    // the start, so NEEDS_MORE_INPUT can only mean a truncated stream; it falls through with
    // ERROR.
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ends early
  }
}

// The map holds views, not copies, so each entry's key text and bytes must outlive the table. For
// a repeated key, emplace keeps the first entry and ignores later ones.
AssetTable::AssetTable(std::span<const EmbeddedAsset> entries) {
  for (const auto& entry : entries) {
    entries_.emplace(entry.key, std::span<const std::uint8_t>(entry.data, entry.size));
  }
}

// Nothing is cached: each call decompresses again and returns a new vector.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return brotli_decompress(found->second);
}

bool AssetTable::contains(std::string_view key) const { return entries_.contains(key); }

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [key, bytes] : entries_) out.emplace_back(key);
  // Sorted because the unordered map's iteration order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

// Example: "/docs/" drops its trailing slash, decodes to "/docs", drops the leading slash and
// becomes key "/docs"; then "/docs", "/docs.html", "/docs/index.html" and "/index.html" are tried
// in that order. "" and "/" both give key "/index.html". A path that matches nothing still gets
// "/index.html", reported under that key, so nullopt comes back only when every candidate fails.
std::optional<AssetTable::Found> AssetTable::resolve(std::string_view request_path) const {
  std::string_view path = request_path;
  // Only one slash is removed, and this happens before decoding, so an encoded "%2F" at the end
  // survives as a real slash in the key.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_path(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  const std::string key = rest.empty() ? std::string("/index.html") : "/" + std::string(rest);

  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = get(candidate)) return Found{candidate, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The bound requires both hex digits to lie inside the string, so a "%4" at the very end, like
    // "%zz", is copied literally.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(path[i]);
  }
  // Decoding can produce any byte, such as 0xFF from "%FF", so the result is made valid UTF-8
  // before it is used as a key.
  return text::to_valid_utf8(raw);
}

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> by_extension{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"xml", "application/xml"},
  }};
  // The extension wins, so "data.json" that holds HTML is still application/json; only unknown or
  // missing extensions reach the byte checks below.
  const std::string ext = lower_extension(key);
  for (const auto& [extension, type] : by_extension) {
    if (extension == ext) return std::string(type);
  }
  // The extension says nothing: look at the content.
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
  if (starts_with_bytes(bytes, "<!doctype html") || starts_with_bytes(bytes, "<!DOCTYPE html") ||
      starts_with_bytes(bytes, "<html")) {
    return "text/html; charset=utf-8";
  }
  if (starts_with_bytes(bytes, "<svg") || starts_with_bytes(bytes, "<?xml")) return "image/svg+xml";
  // A leading "{" or "[" counts as JSON without any parsing.
  if (starts_with_bytes(bytes, "{") || starts_with_bytes(bytes, "[")) return "application/json";
  // Only the first 512 bytes are checked. Bytes 0x00 to 0x08 and 0x7f mark the file as binary,
  // while other control bytes and every byte above 0x7f count as text. An empty file passes all_of
  // and is served as text/plain.
  const auto head = bytes.first(std::min<std::size_t>(bytes.size(), 512));
  const bool textual =
      std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b >= 0x09 && b != 0x7f; });
  return textual ? "text/plain; charset=utf-8" : "application/octet-stream";
}

}  // namespace quorvelin::framework
