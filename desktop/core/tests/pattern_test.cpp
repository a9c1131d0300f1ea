#include "quorvelin/pattern.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quorvelin {
namespace {

using pattern::WordEdges;

struct SearchCase {
  const char* pattern;
  WordEdges edges;
  std::string text;
  bool found;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.pattern << " on " << c.text; }

class PatternSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PatternSearch, TranslatesTheDialectBeforeCompiling) {
  const SearchCase& c = GetParam();
  const auto compiled = pattern::compile(c.pattern, c.edges);
  ASSERT_TRUE(compiled.has_value()) << c.pattern;
  EXPECT_EQ(compiled->search(c.text), c.found) << c.pattern << " on " << c.text;
}

INSTANTIATE_TEST_SUITE_P(WhiteSpace, PatternSearch,
                         ::testing::Values(
                             // \s and \S are Unicode white space, outside and inside classes.
                             SearchCase{R"(^a\sb$)", WordEdges::Engine, "a\u00A0b", true},
                             SearchCase{R"(^a\sb$)", WordEdges::Engine, "a\u3000b", true},
                             SearchCase{R"(^a\sb$)", WordEdges::Engine, "a\u2028b", true},
                             SearchCase{R"(^a\sb$)", WordEdges::Engine, "a\tb", true},
                             SearchCase{R"(^a\sb$)", WordEdges::Engine, "a\u200Bb", false},
                             SearchCase{R"(^\S+$)", WordEdges::Engine, "x\u00A0y", false},
                             SearchCase{R"(^\S+$)", WordEdges::Engine, "x\u200By\u00E9", true},
                             SearchCase{R"(^\S+$)", WordEdges::Engine, std::string("a\0b", 3),
                                        true},
                             SearchCase{R"(^[\s,]+$)", WordEdges::Engine, ",\u3000,\u0085", true},
                             SearchCase{R"(^[^\s]+$)", WordEdges::Engine, "ab\u2009c", false},
                             SearchCase{R"(^[\S]+$)", WordEdges::Engine, "ab\u2009c", false},
                             SearchCase{R"(^[\S]+$)", WordEdges::Engine, "ab\U0010FFFF", true},
                             SearchCase{R"(^[^\S]+$)", WordEdges::Engine, " \u00A0", true},
                             SearchCase{R"(^[a\S]$)", WordEdges::Engine, "\u1680", false},
                             SearchCase{R"(^[]\s]+$)", WordEdges::Engine, "]\u00A0]", true},
                             SearchCase{R"(^[[:digit:]\s]+$)", WordEdges::Engine, "1\u30002", true},
                             // Escaped backslashes and quoted text are not white space.
                             SearchCase{R"(^\\s$)", WordEdges::Engine, "\\s", true},
                             SearchCase{R"(^\Q\s\E$)", WordEdges::Engine, "\\s", true},
                             SearchCase{R"(^[\\s]+$)", WordEdges::Engine, "s\\", true}));

INSTANTIATE_TEST_SUITE_P(
    WordEdges, PatternSearch,
    ::testing::Values(
        // Unicode edges: a letter such as "é" is part of the word.
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "Online Bank", true},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "Bank.", true},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "\u00C9bank", false},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "bank\u00FC", false},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "bank\u0301", false},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "\u6F22bank", false},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "\u00ABbank\u00BB", true},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Unicode, "bankruptcy", false},
        SearchCase{R"(\bx\b|\by\b)", WordEdges::Unicode, "\u00E9x y\u00E9", false},
        SearchCase{R"(\bx\b|\by\b)", WordEdges::Unicode, "\u00E9x y", true},
        SearchCase{R"((?:\bx\b))", WordEdges::Unicode, "-x-", true},
        // The engine's own edge is ASCII: "é" counts as a non-word character.
        SearchCase{R"((?i)\bbank\b)", WordEdges::Engine, "\u00C9bank", true},
        SearchCase{R"((?i)\bbank\b)", WordEdges::Engine, "bankruptcy", false}));

INSTANTIATE_TEST_SUITE_P(
    CaseFolding, PatternSearch,
    ::testing::Values(SearchCase{R"((?i)^stra[s\x{DF}]e$)", WordEdges::Engine, "STRAßE", true},
                      SearchCase{R"((?i)^\x{E9}diteur$)", WordEdges::Engine, "\u00C9DITEUR", true},
                      SearchCase{R"(^\x{E9}diteur$)", WordEdges::Engine, "\u00C9DITEUR", false},
                      SearchCase{R"((?i)^\p{L}+$)", WordEdges::Engine, "\u0416\u0436", true}));

TEST(PatternCompile, RefusesWhatTheDialectLacksWithoutWritingAnything) {
  const char* refused[] = {
      "(",       "a(?=b)",      "a(?!b)", "(?<=a)b", "(?<!a)b",           R"((a)\1)",
      "a{1001}", R"(\pL{200})", "[z-a]",  "\xFF",    "(?:a{1000}){1000}",
  };
  ::testing::internal::CaptureStderr();
  for (const char* p : refused) {
    EXPECT_FALSE(pattern::compile(p).has_value()) << p;
    EXPECT_FALSE(pattern::compile_uncached(p, WordEdges::Engine).has_value()) << p;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(PatternCompile, RemembersOutcomesByText) {
  const auto first = pattern::compile("(?i)remembered");
  const auto second = pattern::compile("(?i)remembered");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(&first->engine(), &second->engine());
  // The same text with other word edges is another pattern.
  const auto unicode = pattern::compile("(?i)remembered", WordEdges::Unicode);
  ASSERT_TRUE(unicode);
  EXPECT_NE(&first->engine(), &unicode->engine());
  EXPECT_FALSE(pattern::compile("(").has_value());
  EXPECT_FALSE(pattern::compile("(").has_value());
}

TEST(PatternCompile, PathologicalPatternsMatchInLinearTime) {
  const std::string text(200'000, 'a');
  for (const char* p : {"(a*)*b", "(a|aa)+$b", "(x+x+)+y", "^(a+)+$x", "(.*a){20}b"}) {
    const auto compiled = pattern::compile(p);
    ASSERT_TRUE(compiled.has_value()) << p;
    EXPECT_FALSE(compiled->search(text)) << p;
  }
}

TEST(PatternCompileFixedDeathTest, StopsWithTheGivenMessage) {
  EXPECT_DEATH(pattern::compile_fixed("(", WordEdges::Engine, "scheme compiles"),
               "scheme compiles");
}

struct LowerCase {
  const char* text;
  const char* lowered;
};

void PrintTo(const LowerCase& c, std::ostream* out) { *out << c.text; }

class PatternLower : public ::testing::TestWithParam<LowerCase> {};

TEST_P(PatternLower, LowerCasesFullUnicode) {
  EXPECT_EQ(pattern::lower(GetParam().text), GetParam().lowered);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternLower,
                         ::testing::Values(LowerCase{"KeePassXC", "keepassxc"},
                                           LowerCase{"\u00C9DITEUR", "\u00E9diteur"},
                                           LowerCase{"\u0130stanbul", "i\u0307stanbul"},
                                           LowerCase{"\u039F\u0394\u039F\u03A3",
                                                     "\u03BF\u03B4\u03BF\u03C2"},
                                           LowerCase{"\u0416\u0423\u0420\u041D\u0410\u041B",
                                                     "\u0436\u0443\u0440\u043D\u0430\u043B"},
                                           LowerCase{"A\xFF"
                                                     "B",
                                                     "a\uFFFD"
                                                     "b"},
                                           LowerCase{"", ""}));

}  // namespace
}  // namespace quorvelin
