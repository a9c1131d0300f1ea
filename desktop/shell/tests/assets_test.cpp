/*
 * Tests the embedded asset table against the fixture page on disk. Every embedded key must
 * decompress to the bytes of the file at the same path, and request paths must resolve to the
 * expected keys. Hand-built tables of Brotli streams check that a stream that fails to decompress
 * counts as missing, and that the fallback needs the /index.html entry. brotli_decompress,
 * percent_decode_path and content_type_for are also tested on their own.
 */
#include "framework/assets.hpp"

#include <brotli/encode.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace quorvelin::framework {
namespace {

// Reads a fixture file as raw bytes, with the key appended to the QUORVELIN_FIXTURE_PAGE prefix. A
// file that cannot be opened yields an empty vector, which then fails the comparison.
std::vector<std::uint8_t> file_bytes(const std::string& relative) {
  std::ifstream in(std::string(QUORVELIN_FIXTURE_PAGE) + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound plus some slack.
// size goes in as the buffer capacity and comes back as the real output length, which the resize
// applies.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  const auto* input = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    input, &size, out.data()));
  out.resize(size);
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(EmbeddedAssets, TheTableHoldsEveryFixtureFileAndSharesEqualContent) {
  const AssetTable table(embedded_assets());
  // keys() must list the keys in exactly this sorted order.
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"/app/assets/page.js", "/app/icon-192.png",
                                                    "/app/index.html", "/index.html"}));
  for (const auto& key : table.keys()) {
    EXPECT_EQ(table.get(key), file_bytes(key)) << key;
  }
  // The two entry-document keys are looked up in the raw entries, and they must share the same
  // data pointer, not just equal bytes.
  const EmbeddedAsset* root = nullptr;
  const EmbeddedAsset* app = nullptr;
  for (const auto& entry : embedded_assets()) {
    if (entry.key == "/index.html") root = &entry;
    if (entry.key == "/app/index.html") app = &entry;
  }
  ASSERT_TRUE(root && app);
  EXPECT_EQ(root->data, app->data);  // one stream for the two keys of the entry document
}

TEST(EmbeddedAssets, RequestPathsResolveAsTheRulesSay) {
  const AssetTable table(embedded_assets());
  // These cases show the rules. An empty path or / gives /index.html. A path without an extension
  // gains .html, and a directory gains index.html. Percent escapes decode with either hex case.
  // Any path under /app that matches no file, a missing asset included, ends at /index.html, and
  // so do mixed-case and dot-dot paths.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/app", "/app/index.html"},
      {"/app/", "/app/index.html"},
      {"/app/timer", "/index.html"},
      {"/app/timeline", "/index.html"},
      {"/app/settings/", "/index.html"},
      {"/app/assets/page.js", "/app/assets/page.js"},
      {"/app/assets/index-MISSING.js", "/index.html"},
      {"/app/icon%2D192.png", "/app/icon-192.png"},
      {"/app/icon%2d192.png", "/app/icon-192.png"},
      {"/app/%2E%2E/index.html", "/index.html"},
      {"/App/Index.html", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    auto found = table.resolve(path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(found->key, key) << path;
    // Each resolved result also carries the decompressed bytes, which must equal the file on disk.
    EXPECT_EQ(found->bytes, file_bytes(key)) << path;
  }
}

TEST(EmbeddedAssets, BrokenStreamsCountAsMissingAndATableWithoutTheEntryDocumentFails) {
  const auto good = compress("<!doctype html><p>entry</p>");
  const auto page = compress("page");
  // These bytes do not form a decodable Brotli stream, so /app/page cannot be decompressed.
  const std::vector<std::uint8_t> broken{0x1b, 0xff, 0x00, 0x42};
  const EmbeddedAsset with_entry[] = {
      {"/index.html", good.data(), good.size()},
      {"/app/page", broken.data(), broken.size()},
      {"/app/page.html", page.data(), page.size()},
  };
  const AssetTable table(with_entry);
  // get reports the undecodable entry as absent. resolve then treats /app/page like any
  // extensionless path and finds /app/page.html.
  EXPECT_EQ(table.get("/app/page"), std::nullopt);
  auto found = table.resolve("/app/page");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "/app/page.html");
  EXPECT_EQ(as_text(found->bytes), "page");

  // Without /index.html, an exact or .html match still resolves. Paths that would fall back to the
  // entry document, and / itself, resolve to nothing.
  const EmbeddedAsset without_entry[] = {{"/app/page.html", page.data(), page.size()}};
  const AssetTable partial(without_entry);
  EXPECT_EQ(partial.resolve("/app/page")->key, "/app/page.html");
  EXPECT_EQ(partial.resolve("/app/other"), std::nullopt);
  EXPECT_EQ(partial.resolve("/"), std::nullopt);
}

TEST(EmbeddedAssets, DecompressionRefusesTruncatedAndTrailingBytes) {
  // Decompression must consume the whole stream exactly. Dropping its last byte or adding one zero
  // byte after it gives nullopt rather than partial output.
  auto stream = compress(std::string(100000, 'x') + "end");
  EXPECT_EQ(as_text(*brotli_decompress(stream)), std::string(100000, 'x') + "end");
  auto truncated = stream;
  truncated.pop_back();
  EXPECT_EQ(brotli_decompress(truncated), std::nullopt);
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_EQ(brotli_decompress(trailing), std::nullopt);
}

TEST(EmbeddedAssets, PercentDecoding) {
  // Escapes are decoded byte by byte and the result is read as UTF-8. A byte that cannot form
  // valid UTF-8 becomes U+FFFD, encoded as EF BF BD. A percent sign without two hex digits after
  // it is kept literally.
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_path("/caf%C3%A9"), "/café");
  EXPECT_EQ(percent_decode_path("/bad%FF"), "/bad\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_path("/x%zz%4"), "/x%zz%4");
  EXPECT_EQ(percent_decode_path("/%"), "/%");
}

TEST(EmbeddedAssets, ContentTypes) {
  const std::vector<std::uint8_t> none;
  // The extension decides the type case-insensitively, as /APP/ICON.PNG shows. The bytes are empty
  // here, so no sniffing can help.
  const std::pair<const char*, const char*> by_name[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app/assets/index-BM6VX66R.js", "text/javascript; charset=utf-8"},
      {"/app/assets/index-DSzESyme.css", "text/css; charset=utf-8"},
      {"/app/manifest.webmanifest", "application/manifest+json"},
      {"/app/icon.svg", "image/svg+xml"},
      {"/app/icon-192.png", "image/png"},
      {"/app/assets/geist-latin-wght-normal-BgDaEnEv.woff2", "font/woff2"},
      {"/APP/ICON.PNG", "image/png"},
  };
  for (const auto& [key, type] : by_name) EXPECT_EQ(content_type_for(key, none), type) << key;

  // With no known extension the bytes decide: a PNG signature gives image/png, an HTML doctype
  // gives HTML, printable text gives plain text, and control bytes give octet-stream.
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(content_type_for("/LICENSE", bytes("\x89PNG\r\n\x1a\n....")), "image/png");
  EXPECT_EQ(content_type_for("/page", bytes("<!doctype html><p>")), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/notes", bytes("plain words")), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type_for("/blob", bytes(std::string("\x00\x01\x02", 3))),
            "application/octet-stream");
}

}  // namespace
}  // namespace quorvelin::framework
