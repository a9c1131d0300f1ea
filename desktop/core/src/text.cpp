/*
 * UTF-8 helpers that decode strictly, rejecting overlong forms, surrogates, values above U+10FFFF
 * and truncated sequences. trim walks code points inward from both ends while they are Unicode
 * white space. to_valid_utf8 copies well-formed sequences and replaces each broken one with
 * U+FFFD, using broken_sequence_length to decide how many bytes one replacement covers.
 */
#include "quorvelin/text.hpp"

#include <optional>

namespace quorvelin::text {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at `at`, or nothing.
std::optional<Decoded> decode_at(std::string_view s, std::size_t at) noexcept {
  // Precondition: at < s.size(). For example, E2 82 AC: the lead gives 2, then (2<<6)|0x02 = 0x82,
  // then (0x82<<6)|0x2C = 0x20AC, which clears the 0x800 minimum.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Leads 0xC0 and 0xC1 can only start overlong forms and leads above 0xF4 only values past
  // U+10FFFF, so they are rejected along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  // min rejects overlong encodings, such as a three-byte form of a value below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

// Start of the sequence that ends just before `end`, when it is well formed.
std::optional<std::pair<std::size_t, char32_t>> decode_before(std::string_view s,
                                                              std::size_t end) noexcept {
  // Tries the shortest candidate first. A match must end exactly at end, so a lone continuation
  // byte never matches.
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const std::size_t start = end - back;
    if (auto d = decode_at(s, start); d && start + d->length == end) {
      return std::pair{start, d->code_point};
    }
  }
  return std::nullopt;
}

// Length of the broken sequence at `at`: the lead byte plus the continuation
// bytes that were still acceptable before the sequence failed.
std::size_t broken_sequence_length(std::string_view s, std::size_t at) noexcept {
  // The second byte's range is narrowed for E0, ED, F0 and F4 so the count stops where decode_at
  // would reject. For example, E2 82 41 gives 2; ED A0 80 gives 1, after which A0 and 80 each get
  // their own replacement.
  const unsigned char lead = static_cast<unsigned char>(s[at]);
  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < needed && at + length < s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[at + length]);
    if (c < low || c > high) break;
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

}  // namespace

// Exactly the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Stops at the first ill-formed sequence from either side. The d->first < begin check keeps the
// backward scan out of the trimmed prefix. Input that is all white space gives an empty view into
// s.
std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_at(s, begin);
    if (!d || !is_unicode_space(d->code_point)) break;
    begin += d->length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto d = decode_before(s, end);
    if (!d || d->first < begin || !is_unicode_space(d->second)) break;
    end = d->first;
  }
  return s.substr(begin, end - begin);
}

// The end index counts as a boundary and anything past it does not. Otherwise the check only asks
// whether the byte is a continuation byte; it does not validate the string.
bool is_char_boundary(std::string_view s, std::size_t index) noexcept {
  if (index >= s.size()) return index == s.size();
  return (static_cast<unsigned char>(s[index]) & 0xC0) != 0x80;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  // The output can still outgrow this reserve, since one bad byte becomes three.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (auto d = decode_at(s, i)) {
      out.append(s.substr(i, d->length));
      i += d->length;
      continue;
    }
    // One replacement character per maximal prefix of a sequence that could
    // still have become valid (the usual lossy-decoding rule).
    const std::size_t skip = broken_sequence_length(s, i);
    out.append("\xEF\xBF\xBD");
    i += skip;
  }
  return out;
}

}  // namespace quorvelin::text
