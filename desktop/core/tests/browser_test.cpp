#include "quorvelin/browser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvelin {
namespace {

constexpr std::optional<const char*> none = std::nullopt;

struct TitleCase {
  const char* app;
  std::string title;
  std::optional<const char*> shown;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.app << " / " << c.title; }

class BrowserTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(BrowserTitle, DecidesWhatABrowserTitleMayShow) {
  const TitleCase& c = GetParam();
  const std::optional<std::string> shown = browser::browser_title(c.app, c.title);
  if (c.shown) {
    ASSERT_TRUE(shown.has_value()) << c.title;
    EXPECT_EQ(*shown, *c.shown) << c.title;
  } else {
    EXPECT_FALSE(shown.has_value()) << c.title << " gave " << shown.value_or("");
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhichApplications, BrowserTitle,
    ::testing::Values(TitleCase{"Google Chrome ", "Sign in - Google Chrome", none},
                      TitleCase{"\u00A0FIREFOX", "Sign in", none},
                      TitleCase{"Chrome Remote Desktop", "Sign in - Google Chrome",
                                "Sign in - Google Chrome"},
                      TitleCase{"Terminal", "  ftp://10.0.0.1/a  two   spaces ",
                                "  ftp://10.0.0.1/a  two   spaces "},
                      TitleCase{"Terminal", "Your one-time code", "Your one-time code"},
                      TitleCase{"Editor", "Page - [InPrivate] - Microsoft Edge",
                                "Page - [InPrivate] - Microsoft Edge"}));

INSTANTIATE_TEST_SUITE_P(
    SignInPages, BrowserTitle,
    ::testing::Values(TitleCase{"Safari", "Two-factor setup", none},
                      TitleCase{"Safari", "Your one-time code", none},
                      TitleCase{"Arc", "Log on to the intranet", none},
                      TitleCase{"Arc", "Company SSO \u2014 Arc", none},
                      TitleCase{"Arc", "Enter your OTP - Arc", none},
                      TitleCase{"Arc", "Create a passkey - Arc", none},
                      TitleCase{"Arc", "Authenticator app - Arc", none},
                      TitleCase{"Arc", "Espresso machines - Arc", "Espresso machines - Arc"},
                      TitleCase{"Arc", "Design on paper - Arc", "Design on paper - Arc"},
                      // Unicode word edges: "é" and "ü" belong to the word.
                      TitleCase{"Arc", "Caf\u00E9sso - Arc", "Caf\u00E9sso - Arc"},
                      TitleCase{"Arc", "\u00DCmfa - Arc", "\u00DCmfa - Arc"},
                      TitleCase{"Arc", "\u00DC mfa - Arc", none}));

INSTANTIATE_TEST_SUITE_P(
    PrivateWindows, BrowserTitle,
    ::testing::Values(
        TitleCase{"Safari", "Welcome \u2014 Private Browsing", none},
        TitleCase{"Firefox", "Page \u2014 Mozilla Firefox Private Browsing", none},
        TitleCase{"Firefox", "Wiki \u2014 Mozilla Firefox (Private Browsing)", none},
        TitleCase{"Microsoft Edge", "Page - [InPrivate] - Microsoft Edge", none},
        TitleCase{"Brave Browser", "Page - Brave (Private)", none},
        TitleCase{"Opera", "Page - Opera (private)", none},
        TitleCase{"Google Chrome", "Neuer Tab - Google Chrome (Inkognito)", none},
        TitleCase{"Google Chrome", "Nueva pesta\u00F1a - Google Chrome (Inc\u00F3gnito)", none},
        TitleCase{"Google Chrome",
                  "\u041D\u043E\u0432\u0430\u044F - Google Chrome "
                  "(\u0418\u043D\u043A\u043E\u0433\u043D\u0438\u0442\u043E)",
                  none},
        TitleCase{
            "Google Chrome",
            "\u65B0\u3057\u3044\u30BF\u30D6 - Google Chrome (\u30B7\u30FC\u30AF\u30EC\u30C3\u30C8)",
            none},
        TitleCase{"Firefox", "Nouvel onglet \u2014 Firefox Navigation priv\u00E9e", none},
        TitleCase{"Firefox", "Nowa karta \u2014 Firefox Prywatne przegl\u0105danie", none},
        TitleCase{"Microsoft Edge", "Neuer Tab - [InPrivate] - Microsoft\u200B Edge", none},
        TitleCase{"Vivaldi", "Start - Vivaldi - Privater\u200B Modus", none},
        TitleCase{"Arc", "My private notes - Arc", "My private notes - Arc"},
        TitleCase{"Arc", "Notes - private", "Notes - private"},
        TitleCase{"Opera", "Page - Opera Private", "Page - Opera Private"},
        TitleCase{"Opera", "Page - (Private)", "Page - (Private)"},
        TitleCase{"Microsoft Edge", "Page - Microsoft Edge [InPrivate]",
                  "Page - Microsoft Edge [InPrivate]"},
        TitleCase{"Google Chrome", "Incognito mode explained - Google Chrome",
                  "Incognito mode explained - Google Chrome"}));

INSTANTIATE_TEST_SUITE_P(
    Addresses, BrowserTitle,
    ::testing::Values(
        TitleCase{"Google Chrome", "Quarterly plan - Docs - Google Chrome",
                  "Quarterly plan - Docs - Google Chrome"},
        TitleCase{"Google Chrome", "README.md - Google Chrome", "README.md - Google Chrome"},
        TitleCase{"Google Chrome", "main.c - Google Chrome", none},
        TitleCase{"Safari", "10.0.0.1/status \u2014 Safari", none},
        TitleCase{"Google Chrome", "localhost:3000 and 3 more pages", none},
        TitleCase{"Google Chrome", "example.org/path and 12 more pages - Google Chrome", none},
        TitleCase{"Google Chrome", "Report ftp://10.0.0.1/x?a=1 - Google Chrome",
                  "Report - Google Chrome"},
        TitleCase{"Google Chrome", "Mail me at user@mail.example.org/x today - Google Chrome",
                  "Mail me at today - Google Chrome"},
        TitleCase{"Google Chrome", " - Google Chrome", none},
        TitleCase{"Google Chrome", "ftp://10.0.0.1/a ftp://10.0.0.2/b - Google Chrome", none},
        TitleCase{"Google Chrome", "ftp://10.0.0.1/a ftp://10.0.0.2/b \u2014 Chrome", none},
        TitleCase{"Google Chrome", " \u3000\t", none}, TitleCase{"Google Chrome", "", none},
        TitleCase{"Google Chrome", "Google Chrome", "Google Chrome"},
        TitleCase{"Safari", "Page  with \u00A0 spaces \u2014 Safari",
                  "Page with spaces \u2014 Safari"},
        TitleCase{"Safari", "Pa\u200Bge \u2014 Safari", "Pa\u200Bge \u2014 Safari"},
        TitleCase{"Safari", "\u200B10.0.0.1/status \u2014 Safari", none},
        TitleCase{"Safari", "Inbox (3) \u2014 10.0.0.1 \u2014 Safari",
                  "Inbox (3) \u2014 10.0.0.1 \u2014 Safari"},
        TitleCase{"Safari", "\u00E9t\u00E9.fr/plage \u2014 Safari", none},
        TitleCase{"Safari", "Caf\u00E9 app.example.com:8443 opens \u2014 Safari",
                  "Caf\u00E9 opens \u2014 Safari"}));

TEST(BrowserSegments, CutsAtEachSeparatorInTurnAndKeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(browser::segments(""), V{""});
  EXPECT_EQ(browser::segments("a - b \u2014 c \u2013 d"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(browser::segments(" - a - "), (V{"", "a", ""}));
  EXPECT_EQ(browser::segments("a-b \u2014c"), V{"a-b \u2014c"});
  EXPECT_EQ(browser::segments("x \u2014 y - z"), (V{"x", "y", "z"}));
}

TEST(BrowserText, RemovesInvisibleCharactersMorePagesAndAddresses) {
  EXPECT_EQ(browser::without_invisible("\u200Ba\u200C\u200Db\u200E\u200F\u2060c\uFEFF\u200A"),
            "abc\u200A");
  EXPECT_EQ(browser::without_more_pages("Docs and 3 more pages"), "Docs");
  EXPECT_EQ(browser::without_more_pages("Docs and 1 more page"), "Docs");
  EXPECT_EQ(browser::without_more_pages("Docs and 3 More pages"), "Docs and 3 More pages");
  EXPECT_EQ(browser::without_more_pages("Docs and 3 more pages!"), "Docs and 3 more pages!");
  EXPECT_EQ(browser::without_addresses("see http://a.b/c, then x@10.0.0.1:22/p."), "see  then ");
  EXPECT_EQ(browser::without_addresses("host example.org stays; a.b/c@d.e/f"),
            "host example.org stays; ");
  EXPECT_EQ(browser::without_addresses("path/to.dir/x stays"), "path/to.dir/x stays");
}

struct AddressCase {
  std::string text;
  bool address;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.text; }

class BrowserIsAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BrowserIsAddress, TellsAddressesFromFileNames) {
  EXPECT_EQ(browser::is_address(GetParam().text), GetParam().address) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserIsAddress,
    ::testing::Values(AddressCase{"notes.TXT", false}, AddressCase{"main.rs.", false},
                      AddressCase{"localhost", true}, AddressCase{"[::1]", true},
                      AddressCase{"a.b/c", true}, AddressCase{"1.2.3", false},
                      AddressCase{"", false}, AddressCase{"  10.0.0.1  ", true},
                      AddressCase{"main.c", true}, AddressCase{"notes.txt/x", true},
                      AddressCase{"mailto:x@y", false}, AddressCase{"file:///tmp/a b", false},
                      AddressCase{"file:///tmp/a", true}, AddressCase{"example.org:8080", true},
                      AddressCase{"\u00E9t\u00E9.fr", true}, AddressCase{"a.1b", false}));

TEST(BrowserTables, HoldEveryEntry) {
  EXPECT_EQ(browser::BROWSER_APP_NAMES.front(), "google chrome");
  EXPECT_EQ(browser::BROWSER_APP_NAMES.back(), "iexplore");
  EXPECT_EQ(browser::PRIVATE_WINDOW_MARKERS.back(), "private");
  EXPECT_EQ(browser::FILE_NAME_EXTENSIONS.back(), "pptx");
  EXPECT_EQ(browser::ADDRESS_RE.size(), 166u);
  EXPECT_EQ(browser::IN_TEXT.size(), 212u);
  for (const std::string_view name : browser::BROWSER_APP_NAMES) {
    EXPECT_FALSE(browser::browser_title(name, "Sign in").has_value()) << name;
  }
}

TEST(BrowserBadInput, HandlesBrokenLargeAndNulTitles) {
  const std::string broken = "Docs \xFF\xFE - \xC3 Google Chrome";
  EXPECT_EQ(browser::browser_title("Google Chrome", broken), broken);
  EXPECT_FALSE(browser::marks_private_window(broken));

  const std::string nul("Page\0 - Brave (Private)", 23);
  EXPECT_FALSE(browser::browser_title("Brave", nul).has_value());

  std::string large;
  while (large.size() < (1u << 20)) large += "word http://x.io/a?b=c \u00E9t\u00E9 - ";
  large += "Google Chrome";
  const auto shown = browser::browser_title("Google Chrome", large);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->find("http"), std::string::npos);
  EXPECT_TRUE(shown->ends_with("- Google Chrome"));
}

}  // namespace
}  // namespace quorvelin
