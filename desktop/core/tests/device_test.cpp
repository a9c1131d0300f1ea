/*
 * Tests device::normalise_device_name, which trims white space from both ends of a candidate name.
 * It refuses the whole name, returning nullopt, when the name is empty, too long, contains a
 * forbidden character or is not valid UTF-8. device_name() applies the same function to the host
 * name.
 */
#include "quorvelin/device.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

namespace quorvelin {
namespace {

struct NameCase {
  std::string input;
  std::optional<std::string> name;
};

// Repeats piece the given number of times to build names at and just over the size limit.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(NormaliseDeviceName, TrimsAndRefusesWholeNames) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The limit counts bytes, not characters, and applies after trimming. 64 ASCII bytes pass even
  // when padded with spaces, while 65 fail. 21 three-byte characters plus one letter make exactly
  // 64 bytes and pass; 22 of them make 66 and fail.
  const NameCase cases[] = {
      {"studio-mac", "studio-mac"},
      {" \tstudio-mac \n", "studio-mac"},
      {"\xC2\xA0"
       "Anna's Laptop\xE2\x80\xA8",
       "Anna's Laptop"},
      {"Anna\xC2\xA0Laptop", "Anna\xC2\xA0Laptop"},
      {"a\xE2\x80\xA8"
       "b",
       "a\xE2\x80\xA8"
       "b"},
      {"dash\xE2\x80\x90"
       "and\xE2\x80\x9Cquote",
       "dash\xE2\x80\x90"
       "and\xE2\x80\x9Cquote"},
      {repeat("a", 64), repeat("a", 64)},
      {"  " + repeat("a", 64) + "  ", repeat("a", 64)},
      {repeat("a", 65), std::nullopt},
      {repeat(euro, 21) + "a", repeat(euro, 21) + "a"},
      {repeat(euro, 22), std::nullopt},
      {"", std::nullopt},
      {" \t\xE3\x80\x80 ", std::nullopt},
      {"tab\there", std::nullopt},
      {"line\nfeed", std::nullopt},
      {std::string("nul\0x", 5), std::nullopt},
      {"del\x7F", std::nullopt},
      {"next\xC2\x85line", std::nullopt},
      {"c1\xC2\x9F", std::nullopt},
      {"zero\xE2\x80\x8Bwidth", std::nullopt},
      {"rtl\xE2\x80\x8Fmark", std::nullopt},
      {"over\xE2\x80\xAEride", std::nullopt},
      {"embed\xE2\x80\xAA", std::nullopt},
      {"iso\xE2\x81\xA6late", std::nullopt},
      {"word\xE2\x81\xA0joiner", std::nullopt},
      {"\xEF\xBB\xBF"
       "bom",
       std::nullopt},
      {"not\xFFutf8", std::nullopt},
  };
  // White space inside a name is kept even where the same character would be trimmed at an end.
  // Tabs, line feeds, NUL, DEL and each later escaped sequence in the table refuse the whole name
  // rather than being stripped.
  for (const auto& c : cases) {
    EXPECT_EQ(device::normalise_device_name(c.input), c.name) << c.input;
  }
}

TEST(DeviceName, IsTheCleanedHostName) {
  char host[HOST_NAME_MAX + 1] = {};
  // The host name is read directly and passed through the same normaliser.
  ASSERT_EQ(::gethostname(host, sizeof host), 0);
  const std::string name = device::device_name();
  // A refused host name yields an empty device name, and the result stays within
  // max_device_name_bytes.
  EXPECT_EQ(name, device::normalise_device_name(host).value_or(""));
  EXPECT_LE(name.size(), device::max_device_name_bytes);
}

}  // namespace
}  // namespace quorvelin
