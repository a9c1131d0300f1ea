#include "quorvelin/privacy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvelin {
namespace {

using Strings = std::vector<std::string>;

Span span_of(std::string app, std::string title) {
  return Span{std::move(app), std::move(title), "2024-05-01T09:00:00.000Z",
              "2024-05-01T09:05:00.000Z", true};
}

struct AcceptCase {
  bool paused;
  bool private_mode;
  Strings extra_apps;
  Strings extra_titles;
  std::string app;
  std::string title;
  std::optional<std::string> stored_title;  // nothing: the span is dropped
};

void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.app << " / " << c.title; }

class PrivacyAccept : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(PrivacyAccept, DropsBlanksOrCleansTheSpan) {
  const AcceptCase& c = GetParam();
  const Privacy privacy(c.paused, c.private_mode, c.extra_apps, c.extra_titles);
  const Span input = span_of(c.app, c.title);
  const std::optional<Span> stored = privacy.accept(input);
  if (!c.stored_title) {
    EXPECT_FALSE(stored.has_value()) << c.app << " / " << c.title;
    return;
  }
  ASSERT_TRUE(stored.has_value()) << c.app << " / " << c.title;
  EXPECT_EQ(stored->title, *c.stored_title) << c.app << " / " << c.title;
  Span rest = *stored;
  rest.title = input.title;
  EXPECT_EQ(rest, input) << "only the title may change";
}

const std::optional<std::string> dropped = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Switches, PrivacyAccept,
    ::testing::Values(AcceptCase{true, false, {}, {}, "Code", "main.rs", dropped},
                      AcceptCase{true, true, {}, {}, "Code", "", dropped},
                      AcceptCase{
                          false, true, {}, {}, "Terminal", "ssh prod ftp://10.0.0.1/?token=X", ""},
                      AcceptCase{false, true, {}, {}, "Code", "", ""},
                      AcceptCase{false, true, {}, {}, "1Password 7", "Vault", dropped}));

INSTANTIATE_TEST_SUITE_P(
    DeniedApplications, PrivacyAccept,
    ::testing::Values(
        AcceptCase{false, false, {}, {}, "KeePassXC", "db", dropped},
        AcceptCase{false, false, {}, {}, "My Wallet Tool", "x", dropped},
        AcceptCase{false, false, {}, {}, "Keychain Access", "x", dropped},
        AcceptCase{false, false, {" Slack"}, {}, "Slack", "general", "general"},
        AcceptCase{false, false, {" Slack"}, {}, "Team Slack", "general", dropped},
        AcceptCase{false, false, {"\u00C9diteur"}, {}, "\u00C9DITEUR DE TEXTE", "a", dropped},
        AcceptCase{false, false, {"\u00E9diteur"}, {}, "MON \u00C9DITEUR", "a", dropped},
        AcceptCase{false, false, {"\u00E9diteur"}, {}, "Editeur", "a", "a"},
        AcceptCase{false, false, {""}, {}, "Terminal", "a", dropped}));

INSTANTIATE_TEST_SUITE_P(
    DeniedTitles, PrivacyAccept,
    ::testing::Values(
        AcceptCase{false, false, {}, {""}, "Terminal", "anything", ""},
        AcceptCase{false, false, {}, {""}, "Terminal", "", ""},
        AcceptCase{false, false, {}, {"secret"}, "Notes", "Secret plans", "Secret plans"},
        AcceptCase{false, false, {}, {"(?i)secret"}, "Notes", "Secret plans", ""},
        AcceptCase{false, false, {}, {"(", "plans"}, "Notes", "Secret plans", ""},
        AcceptCase{false, false, {}, {"a(?=b)"}, "Notes", "ab", "ab"},
        AcceptCase{false, false, {}, {R"(foo\sbar)"}, "Notes", "foo\u00A0bar", ""},
        AcceptCase{false, false, {}, {R"((?i)\bfoo\b)"}, "Notes", "\u00C9foo", ""},
        AcceptCase{false, false, {}, {}, "Notes", "Online Banking", ""},
        AcceptCase{false, false, {}, {}, "Notes", "Credit-card statement", ""},
        AcceptCase{false, false, {}, {}, "Notes", "credit\u3000card", ""},
        AcceptCase{false, false, {}, {}, "Notes", "Reset PASSWORDS", ""},
        AcceptCase{false, false, {}, {}, "Notes", "SSN: 1", ""},
        AcceptCase{false, false, {}, {}, "Notes", "Bankruptcy law", "Bankruptcy law"},
        AcceptCase{false, false, {}, {}, "Notes", "\u00C9bank", "\u00C9bank"},
        AcceptCase{false, false, {}, {}, "Notes", "mypassword\u00E9", "mypassword\u00E9"},
        AcceptCase{false, false, {}, {}, "Notes", "password\u00E9", "password\u00E9"},
        AcceptCase{false, false, {}, {}, "Notes", "\u00ABpassword\u00BB", ""},
        AcceptCase{false, false, {}, {}, "Terminal", "localhost:3000/", ""},
        AcceptCase{false, false, {}, {}, "Terminal", "127.0.0.1 ", ""},
        AcceptCase{false, false, {}, {}, "Terminal", "http://[::1]:8080", ""},
        AcceptCase{false, false, {}, {}, "Terminal", "LOCALHOST.\u00A0up", ""},
        AcceptCase{false, false, {}, {}, "Terminal", "see localhost:3000/", "see localhost:3000/"},
        AcceptCase{false, false, {}, {}, "Terminal", "a/callback?x", ""},
        AcceptCase{false, false, {}, {}, "Terminal", "a/callback/", ""},
        AcceptCase{false, false, {}, {}, "Terminal", "a/callbacks", "a/callbacks"}));

INSTANTIATE_TEST_SUITE_P(
    CleanedTitles, PrivacyAccept,
    ::testing::Values(
        AcceptCase{false, false, {}, {}, "Terminal", "  two  spaces\t", "  two  spaces\t"},
        AcceptCase{false,
                   false,
                   {},
                   {},
                   "Terminal",
                   "curl https://u:p@api.example.com/v1?api_key=K&page=2",
                   "curl https://api.example.com/v1?api_key=&page=2"},
        AcceptCase{false, false, {}, {}, "Google Chrome", "Sign in - Google Chrome", ""},
        AcceptCase{
            false, false, {}, {}, "Code", "Sign in - Google Chrome", "Sign in - Google Chrome"},
        AcceptCase{false, false, {}, {}, "Google Chrome", "Wiki - Google Chrome (Incognito)", ""},
        AcceptCase{false,
                   false,
                   {},
                   {},
                   "Firefox",
                   "Results  for cats \u2014 Mozilla Firefox",
                   "Results for cats \u2014 Mozilla Firefox"},
        AcceptCase{false, false, {}, {}, "Safari", "github.com/org/repo \u2014 Safari", ""},
        AcceptCase{false,
                   false,
                   {},
                   {},
                   "Safari",
                   "Repo github.com/org/repo#readme \u2014 Safari",
                   "Repo \u2014 Safari"},
        AcceptCase{false,
                   false,
                   {},
                   {},
                   "Slack",
                   "see x.io/a?state=1#frag and a.b/c#d",
                   "see x.io/a?state=#frag and a.b/c#d"}));

TEST(DenyList, BuiltInTablesComeFirstThenTheUsersAdditions) {
  const DenyList plain = DenyList::from_config({});
  const Strings builtin(privacy::DENIED_APPS_BUILTIN.begin(), privacy::DENIED_APPS_BUILTIN.end());
  EXPECT_EQ(plain.apps(), builtin);
  EXPECT_EQ(plain.titles().size(), privacy::DENIED_TITLES_BUILTIN.size());
  EXPECT_EQ(builtin.front(), "1password");
  EXPECT_EQ(builtin.back(), "wallet");

  const DenyList extended = DenyList::from_config(
      {{"\u00C9DITEUR", "", "Slack", "slack"}, {"(", "ok", "a(?=b)", R"(\pL{200})", "fine"}});
  Strings expected = builtin;
  for (const char* a : {"\u00E9diteur", "", "slack", "slack"}) expected.emplace_back(a);
  EXPECT_EQ(extended.apps(), expected);
  ASSERT_EQ(extended.titles().size(), privacy::DENIED_TITLES_BUILTIN.size() + 2);
  EXPECT_TRUE(extended.titles()[7].search("ok"));
  EXPECT_TRUE(extended.titles()[8].search("fine"));
  EXPECT_FALSE(extended.titles()[7].search("fine"));
}

TEST(DenyList, SkipsBadPatternsWithoutWritingAnything) {
  ::testing::internal::CaptureStderr();
  const DenyList deny = DenyList::from_config({{}, {"(", "[", R"(\1)", "(?<=a)b", R"(\pL{500})"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(deny.titles().size(), privacy::DENIED_TITLES_BUILTIN.size());
}

struct ScrubCase {
  std::string input;
  std::string scrubbed;
};

void PrintTo(const ScrubCase& c, std::ostream* out) { *out << c.input; }

class ScrubUrl : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubUrl, RemovesUserInformationFragmentsAndSensitiveValues) {
  EXPECT_EQ(privacy::scrub_url(GetParam().input), GetParam().scrubbed) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrubUrl,
    ::testing::Values(
        ScrubCase{"ftp://u:p@[::1]:8080/a?q=1&code=X&page=2#top",
                  "ftp://[::1]:8080/a?q=1&code=&page=2"},
        ScrubCase{"ftp://a:b@c:d@[::1]/x", "ftp://[::1]/x"},
        ScrubCase{"ftp://10.0.0.1/a?csrfToken=X;lang=en&&flag",
                  "ftp://10.0.0.1/a?csrfToken=;lang=en&&flag"},
        ScrubCase{"ftp://10.0.0.1/a?%74oken=X", "ftp://10.0.0.1/a?%74oken="},
        ScrubCase{"ftp://10.0.0.1/a?api%=X", "ftp://10.0.0.1/a?api%=X"},
        ScrubCase{"ftp://10.0.0.1/a?", "ftp://10.0.0.1/a?"},
        ScrubCase{"ftp://10.0.0.1/a?&", "ftp://10.0.0.1/a?&"},
        ScrubCase{"ftp://10.0.0.1/login?next=ftp%3A%2F%2F10.0.0.2%2Fcb%3Fstate%3DX%26v%3D1",
                  "ftp://10.0.0.1/login?next=ftp%3A%2F%2F10.0.0.2%2Fcb%3Fstate%3D%26v%3D1"},
        ScrubCase{"ftp://10.0.0.1/r?to=/home?token=X", "ftp://10.0.0.1/r?to=%2Fhome%3Ftoken%3D"},
        ScrubCase{"h.io/r?to=/home?page=2", "h.io/r?to=/home?page=2"},
        ScrubCase{"h.io/r?to=%2fhome%3Fpage%3D2", "h.io/r?to=%2fhome%3Fpage%3D2"},
        ScrubCase{"https://a.io/?next=https://u:p@b.io/x",
                  "https://a.io/?next=https%3A%2F%2Fb.io%2Fx"},
        ScrubCase{"a.io/?r=/x?code=1+2", "a.io/?r=%2Fx%3Fcode%3D"},
        ScrubCase{"a.io/?r=/caf%C3%A9?token=1!", "a.io/?r=%2Fcaf%C3%A9%3Ftoken%3D"},
        ScrubCase{"a.io/?r=/%FF?token=1", "a.io/?r=/%FF?token=1"},
        ScrubCase{"a.io/?r=mailto:x?token=1", "a.io/?r=mailto:x?token=1"},
        ScrubCase{"x.io/?sid=1&pwd=2&api-key=3&tokens=4", "x.io/?sid=1&pwd=2&api-key=3&tokens=4"},
        ScrubCase{"x.io/?client_secret=1&x-signature=2&csrftoken=3&ID_TOKEN=4",
                  "x.io/?client_secret=&x-signature=&csrftoken=&ID_TOKEN="},
        ScrubCase{"x.io/?%20Token%20=1&+key+=2&Key=3&k=ey=4",
                  "x.io/?%20Token%20=&+key+=&Key=&k=ey=4"},
        ScrubCase{"x.io/?code", "x.io/?code"}, ScrubCase{"x.io/a#b?token=1", "x.io/a"},
        ScrubCase{"u:p@x.io/a", "u:p@x.io/a"},
        ScrubCase{"https://x.io/a@b?sig=1", "https://x.io/a@b?sig="},
        ScrubCase{"HTTPS://U@X.IO?AUTH=1", "HTTPS://X.IO?AUTH="}));

class ScrubTitle : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubTitle, ScrubsEveryUrlInTheTitle) {
  EXPECT_EQ(privacy::scrub_title(GetParam().input), GetParam().scrubbed) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrubTitle,
    ::testing::Values(
        ScrubCase{"Issue 10.0.0.1/issues#42 and 10.0.0.1/a?x=1#b=2",
                  "Issue 10.0.0.1/issues#42 and 10.0.0.1/a?x=1"},
        ScrubCase{"see ftp://10.0.0.1/a#b", "see ftp://10.0.0.1/a"},
        ScrubCase{"FTP://LOCALHOST/x?Code=1", "FTP://LOCALHOST/x?Code="},
        ScrubCase{"mail at 10.0.0.1 today", "mail at 10.0.0.1 today"},
        ScrubCase{"x@[::1]/a?token=1", "x@[::1]/a?token="},
        ScrubCase{"a b.io/x?token=1 c d.io/?code=2#f", "a b.io/x?token= c d.io/?code=#f"},
        ScrubCase{"x.io/?token=1\u00A0tail", "x.io/?token=\u00A0tail"},
        ScrubCase{"ssh://root:hunter2@db.internal:22/ done", "ssh://db.internal:22/ done"},
        ScrubCase{"no url here", "no url here"}));

struct DecodeCase {
  const char* component;
  std::optional<std::string> text;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.component; }

class Decoded : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoded, FormDecodesOrRefuses) {
  EXPECT_EQ(privacy::decoded(GetParam().component), GetParam().text) << GetParam().component;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decoded,
    ::testing::Values(DecodeCase{"a%20b+c", "a b c"}, DecodeCase{"%7e%7E", "~~"},
                      DecodeCase{"%C3%A9", "\u00E9"}, DecodeCase{"", ""},
                      DecodeCase{"%", std::nullopt}, DecodeCase{"ab%2", std::nullopt},
                      DecodeCase{"%zz", std::nullopt}, DecodeCase{"%FF", std::nullopt},
                      DecodeCase{"%C3", std::nullopt}));

TEST(SchemeLen, CountsTheSchemeAndSlashesAtTheStart) {
  EXPECT_EQ(privacy::scheme_len("https://x"), 8u);
  EXPECT_EQ(privacy::scheme_len("HTTP://"), 7u);
  EXPECT_EQ(privacy::scheme_len("git+ssh://h"), 10u);
  EXPECT_EQ(privacy::scheme_len("mailto:x"), std::nullopt);
  EXPECT_EQ(privacy::scheme_len("1http://x"), std::nullopt);
  EXPECT_EQ(privacy::scheme_len(" https://x"), std::nullopt);
}

// "a.io/?" followed by `levels` times "n=/?" and a sensitive pair: the pair
// sits `levels` URLs deep.
std::string nested(std::size_t levels, std::string_view last) {
  std::string url = "a.io/?";
  for (std::size_t i = 0; i < levels; ++i) url += "n=/?";
  url += last;
  return url;
}

TEST(ScrubUrlNesting, FollowsNestedUrlsDownToTheLimit) {
  const std::string at_limit = privacy::scrub_url(nested(privacy::MAX_URL_NESTING, "token=X"));
  EXPECT_EQ(at_limit.find('X'), std::string::npos) << at_limit;
  EXPECT_NE(at_limit.find("token"), std::string::npos);

  const std::string beyond = nested(privacy::MAX_URL_NESTING + 1, "token=X");
  EXPECT_EQ(privacy::scrub_url(beyond), beyond);
}

TEST(ScrubUrlNesting, ACraftedTitleTwentyThousandLevelsDeepIsKeptAsWritten) {
  std::string title = "a.b/?a=";
  for (int i = 0; i < 20'000; ++i) title += "/?a=";
  const Privacy privacy(false, false, {}, {});
  const auto stored = privacy.accept(span_of("Terminal", title));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->title, title);

  // A secret near the top is still removed from such a title.
  const std::string secret = "a.b/?token=X&a=" + title.substr(7) + "token=Y";
  const auto cleaned = privacy.accept(span_of("Terminal", secret));
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_TRUE(cleaned->title.starts_with("a.b/?token=&a=/?a=/?a="));
  EXPECT_TRUE(cleaned->title.ends_with("token=Y"));
}

TEST(PrivacyBadInput, FiltersBrokenNulAndHugeTitles) {
  const Privacy privacy(false, false, {}, {"(a*)*c!", "(x+x+)+y", R"(^(\S+\s?)*$z)"});

  const auto broken = privacy.accept(span_of("Terminal",
                                             "see x.io/?token=ab\xFF"
                                             "cd now"));
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->title, "see x.io/?token= now");

  const std::string nul("a\0b x.io/?code=1\0c", 18);
  const auto with_nul = privacy.accept(span_of("Terminal", nul));
  ASSERT_TRUE(with_nul.has_value());
  EXPECT_EQ(with_nul->title, std::string("a\0b x.io/?code=", 15));

  std::string huge;
  while (huge.size() < (1u << 20)) huge += "aaaa xxxx \u00E9t\u00E9 ";
  const auto large = privacy.accept(span_of("Terminal", huge + "x.io/?token=SECRET"));
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->title, huge + "x.io/?token=");

  const auto blanked = privacy.accept(span_of("Terminal", huge + "online banking"));
  ASSERT_TRUE(blanked.has_value());
  EXPECT_EQ(blanked->title, "");

  const auto browser = privacy.accept(span_of("Firefox", huge + "x.io/?token=S - Firefox"));
  ASSERT_TRUE(browser.has_value());
  EXPECT_TRUE(browser->title.ends_with("\u00E9t\u00E9 - Firefox"));
}

TEST(PrivacyThreads, FiltersFromSeveralThreadsAtOnce) {
  const Privacy shared(false, false, {"slack"}, {"(?i)draft", R"(\bplan\b)"});
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const Privacy own(false, false, {"slack"}, {"(?i)draft", R"(\bplan\b)"});
        for (const Privacy* p : {&shared, &own}) {
          const auto kept = p->accept(span_of("Code", "x.io/?code=1 notes"));
          const auto blank = p->accept(span_of("Code", "DRAFT"));
          if (!kept || kept->title != "x.io/?code= notes" || !blank || !blank->title.empty() ||
              p->accept(span_of("Slack", "x"))) {
            ++wrong[t];
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace quorvelin
