// What tolvane-open and the chooser say to each other, the registrable domain of a host from
// the system's Public Suffix List, and the ways a choice can be remembered for a host.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/choice_print.hpp"
#include "tolvane/core/choice.hpp"
#include "tolvane/core/public_suffix.hpp"
#include "tolvane/core/rules.hpp"

namespace {

using tolvane::ChoiceAnswer;
using tolvane::ChoiceProfile;
using tolvane::ChoiceRequest;
using tolvane::RememberOption;
using Open = ChoiceAnswer::Open;

// The three profiles and three remember options fix the indices an answer may use at 0 to 2. The
// answer tests below lean on that: adding a fourth profile here would turn their refused "choice"
// 3 into a valid one.
ChoiceRequest sample_request() {
    ChoiceRequest request;
    // The quotes and the backslash have to be escaped in JSON, so a round trip that returns this
    // link unchanged shows that escaping and reading undo each other.
    request.link = "https://a.b.example.co.uk:8080/cart?x=\"1\"&y=\\2#top";
    request.host = "a.b.example.co.uk:8080";
    // The second name mixes characters of two, three and four UTF-8 bytes with quotes and an
    // ampersand, and its detail is empty, so a set but empty member travels too.
    request.profiles = {{"Work", "firefox, own data"},
                        {"Caf\xc3\xa9 & \"Bar\" \xe2\x80\x94 \xf0\x9f\x8d\xb5", ""},
                        {"Old", "chromium"}};
    request.your_browser = "Firefox ESR";
    // The pattern lists hold one and two entries, with and without a wildcard, and the last one is
    // a rule about the sending application instead of a host.
    request.remember = {{"this site", {"a.b.example.co.uk:8080"}},
                        {"the whole domain", {"example.co.uk:8080", "*.example.co.uk:8080"}},
                        {"links from Thunderbird", {"from org.mozilla.Thunderbird"}}};
    return request;
}

// Each request is written, read back and compared as a whole. The sample fills every member this
// file uses, while the bare one leaves the lists and "your_browser" empty, so both ends of the
// range are covered.
TEST(ChoiceProtocol, RequestsTravelWholeOnOneLine) {
    ChoiceRequest bare;
    bare.link = "http://localhost/";
    bare.host = "localhost";
    for (const ChoiceRequest& request : {sample_request(), bare}) {
        const std::string text = tolvane::choice_request_text(request);
        // This has to stop the test before the next check. On an empty text size() - 1 wraps round
        // to the value find() returns for "not found", and the comparison would pass.
        ASSERT_TRUE(text.ends_with('\n'));
        // The first line break is also the last character, so a break inside any member must have
        // been escaped. The other side can then take one line as one whole request.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        std::string problem;
        const auto read = tolvane::read_choice_request(text, problem);
        // An assertion, not an expectation, because the next line dereferences the optional.
        ASSERT_TRUE(read.has_value()) << problem;
        EXPECT_EQ(*read, request);
    }
}

// Two unknown members are tried, "window" at the top level and "colour" inside a profile, so
// passing over them has to work at both depths. The profile around the unknown member must survive
// with its name.
TEST(ChoiceProtocol, RequestsLeaveOutWhatHasADefaultAndPassOverUnknownMembers) {
    std::string problem;
    // The raw string runs over two source lines, so the JSON itself contains a line break between
    // members. The reader takes it as ordinary white space, although the writer puts a single
    // break at the end.
    const auto read = tolvane::read_choice_request(
        R"({"link": "https://x.example/", "host": "x.example", "window": {"x": 1},
            "profiles": [{"name": "Work", "colour": "red"}]})",
        problem);
    ASSERT_TRUE(read.has_value()) << problem;
    // The profile had no "detail", which reads as an empty text, the same value an explicit ""
    // would give.
    EXPECT_EQ(read->profiles, (std::vector<ChoiceProfile>{{"Work", ""}}));
    EXPECT_EQ(read->your_browser, "");
    EXPECT_TRUE(read->remember.empty());
}

// Each text is refused with a message that names the member at fault by its path. Positions in
// lists count from 0: in the list with {"name": "A"} and {"detail": "x"} it is "profiles"[1] that
// lacks a name.
TEST(ChoiceProtocol, ARequestThatCannotBeUsedSaysWhy) {
    // These are two valid members without the braces around them. Cases that start from this piece
    // have a usable link and host, so the refusal can only come from what is added after it.
    const std::string link = R"("link": "https://x.example/", "host": "x.example")";
    // The problem texts are beginnings, not whole messages. The table keeps absent, wrongly typed
    // and empty members apart, since each has its own wording: "has no", "is not a text" and "is
    // empty".
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"", "the request is not JSON"},
        {"{\"link\": ", "the request is not JSON (line 1"},
        {"[1, 2]", "the request is not a JSON object"},
        {R"({"host": "x.example", "profiles": []})", "the request has no \"link\""},
        {R"({"link": 7, "host": "x.example", "profiles": []})",
         "the request's \"link\" is not a text"},
        {R"({"link": "https://x.example/", "host": "", "profiles": []})",
         "the request's \"host\" is empty"},
        {"{" + link + "}", "the request has no \"profiles\""},
        {"{" + link + R"(, "profiles": {}})", "the request's \"profiles\" is not a list"},
        {"{" + link + R"(, "profiles": ["Work"]})",
         "the request's \"profiles\"[0] is not a JSON object"},
        {"{" + link + R"(, "profiles": [{"name": "A"}, {"detail": "x"}]})",
         "the request's \"profiles\"[1] has no \"name\""},
        {"{" + link + R"(, "profiles": [{"name": ""}]})",
         "the request's \"profiles\"[0]'s \"name\" is empty"},
        {"{" + link + R"(, "profiles": [{"name": "A", "detail": null}]})",
         "the request's \"profiles\"[0]'s \"detail\" is not a text"},
        {"{" + link + R"(, "profiles": [], "your_browser": 1})",
         "the request's \"your_browser\" is not a text"},
        {"{" + link + R"(, "profiles": [], "remember": [{"label": "this site"}]})",
         "the request's \"remember\"[0] has no \"patterns\""},
        {"{" + link + R"(, "profiles": [], "remember": [{"label": "x", "patterns": []}]})",
         "the request's \"remember\"[0]'s \"patterns\" is empty"},
        {"{" + link + R"(, "profiles": [], "remember": [{"label": "x", "patterns": ["a", ""]}]})",
         "the request's \"remember\"[0]'s \"patterns\"[1] is not a pattern"},
        {"{" + link + R"(, "profiles": [], "remember": [{"patterns": ["a"]}]})",
         "the request's \"remember\"[0] has no \"label\""},
        {"{" + link + "}\xff", "the request is not JSON"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(tolvane::read_choice_request(c.text, problem).has_value()) << c.text;
        EXPECT_TRUE(problem.starts_with(c.problem)) << c.text << "\n  said: " << problem;
    }
}

// Both directions are checked against the same literal text, so a change made to the writer and
// the reader together would still fail here. The chooser and its caller are separate speakers and
// need the exact form to stay put.
TEST(ChoiceProtocol, AnswersHaveOneWireFormAndReadBack) {
    // An answer holds positions, not names, so reading one needs the request it replies to:
    // "choice" 2 means something only against a list of at least three profiles.
    const ChoiceRequest request = sample_request();
    // The middle value is the profile's index and counts only with Open::profile. It is 0 in the
    // other rows, where the text has no number to read back, so the comparison of the whole answer
    // still holds.
    const struct {
        ChoiceAnswer answer;
        std::string text;
    } cases[] = {
        {{Open::profile, 0, std::nullopt}, "{\"choice\":0,\"remember\":null}\n"},
        {{Open::profile, 2, 1}, "{\"choice\":2,\"remember\":1}\n"},
        {{Open::your_browser, 0, 2}, "{\"choice\":\"your_browser\",\"remember\":2}\n"},
        {{Open::nothing, 0, std::nullopt}, "{\"choice\":null,\"remember\":null}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvane::choice_answer_text(c.answer), c.text);
        std::string problem;
        const auto read = tolvane::read_choice_answer(c.text, request, problem);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << problem;
        EXPECT_EQ(*read, c.answer) << c.text;
    }
    // Nothing opened remembers nothing, whatever the window's check button said.
    EXPECT_EQ(tolvane::choice_answer_text({Open::nothing, 0, 1}),
              "{\"choice\":null,\"remember\":null}\n");
}

// The refusals cover form first, then range: well-formed JSON is still no answer if its index lies
// outside the request's lists.
TEST(ChoiceProtocol, AnAnswerThatFitsNoRequestIsNoAnswer) {
    const ChoiceRequest request = sample_request();  // 3 profiles, 3 remember options
    // Index 3 is the first one past the end and -1 the first before the start. 1.0 is refused
    // although it equals 1, and "0" although it spells a valid index. In the two-line case each
    // line would be a good answer by itself, so the refusal is about the line count.
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"", "the answer is not JSON"},
        {"hello\n", "the answer is not JSON"},
        {"{\"choice\":0,\"remember\":null}\n{\"choice\":1,\"remember\":null}\n",
         "the answer is more than one line"},
        {"{\"choice\":0,\"remember\":null}\n\n", "the answer is more than one line"},
        {"[0, null]", "the answer is not a JSON object"},
        {"{\"choice\":0}", "the answer lacks"},
        {"{\"remember\":null}", "the answer lacks"},
        {"{\"choice\":3,\"remember\":null}", "the answer's \"choice\" 3 is no profile"},
        {"{\"choice\":-1,\"remember\":null}", "the answer's \"choice\" -1 is no profile"},
        {"{\"choice\":1.0,\"remember\":null}", "the answer's \"choice\" 1.0 is no profile"},
        {"{\"choice\":\"Your browser\",\"remember\":null}", "the answer's \"choice\""},
        {"{\"choice\":\"0\",\"remember\":null}", "the answer's \"choice\""},
        {"{\"choice\":0,\"remember\":3}", "the answer's \"remember\" 3 is no option"},
        {"{\"choice\":0,\"remember\":\"this site\"}", "the answer's \"remember\""},
        {"{\"choice\":null,\"remember\":0}", "the answer remembers without a choice"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(tolvane::read_choice_answer(c.text, request, problem).has_value()) << c.text;
        EXPECT_TRUE(problem.starts_with(c.problem)) << c.text << "\n  said: " << problem;
    }
    // A request with no profiles and nothing to remember by takes only "your_browser" and null.
    ChoiceRequest bare;
    // One string serves all three calls below, which look only at whether an answer came back.
    std::string problem;
    // Index 0 is valid for the sample request but already past the end of an empty profile list.
    EXPECT_FALSE(tolvane::read_choice_answer("{\"choice\":0,\"remember\":null}", bare, problem));
    // The choice is fine here, so it is the "remember" index 0 that has no option to point to.
    EXPECT_FALSE(
        tolvane::read_choice_answer("{\"choice\":\"your_browser\",\"remember\":0}", bare, problem));
    // The choice is accepted although bare.your_browser is empty. The text also has no final line
    // break, so the reader does not insist on one.
    EXPECT_TRUE(tolvane::read_choice_answer("{\"choice\":\"your_browser\",\"remember\":null}", bare,
                                            problem));
}

// The list read is the system's: these entries have stood in it for years.
TEST(PublicSuffix, RegistrableDomains) {
    // The domain is the public suffix plus one label: for a.b.example.co.uk the suffix is co.uk,
    // and adding the label before it gives example.co.uk. A host with no label left before its
    // suffix has no domain and expects nullopt.
    const struct {
        const char* host;
        std::optional<std::string> domain;
    } cases[] = {
        {"www.example.com", "example.com"},
        {"example.com", "example.com"},
        {"a.b.example.co.uk", "example.co.uk"},  // a suffix of two labels
        {"example.co.uk", "example.co.uk"},
        {"co.uk", std::nullopt},  // a public suffix itself
        {"uk", std::nullopt},
        {"a.b.c.kawasaki.jp", "b.c.kawasaki.jp"},      // *.kawasaki.jp: every label below is one
        {"www.city.kawasaki.jp", "city.kawasaki.jp"},  // ... but for the exception
        {"user.github.io", "user.github.io"},          // the list's private part counts too
        {"github.io", std::nullopt},
        {"shop.xn--55qx5d.cn", "shop.xn--55qx5d.cn"},  // 公司.cn, in the ASCII form
        {"a.shop.xn--55qx5d.cn", "shop.xn--55qx5d.cn"},
        {"xn--55qx5d.cn", std::nullopt},
        {"www.xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},  // пример.рф
        {"xn--p1ai", std::nullopt},
        // The absolute form stays absolute; the list is asked about the name without its
        // final dot, under suffixes of one label and of more.
        {"www.example.com.", "example.com."},
        {"shop.example.co.uk.", "example.co.uk."},
        {"example.co.uk.", "example.co.uk."},
        {"a.b.example.com.au.", "example.com.au."},
        {"user.github.io.", "user.github.io."},
        {"a.user.github.io.", "user.github.io."},
        {"co.uk.", std::nullopt},
        {"com.au.", std::nullopt},
        {"github.io.", std::nullopt},
        {"uk.", std::nullopt},
        {"example.co.uk..", std::nullopt},  // empty labels name nothing
        {"shop..co.uk", std::nullopt},
        {".", std::nullopt},
        {"localhost", std::nullopt},  // one label
        {"intranet", std::nullopt},
        {"127.0.0.1", std::nullopt},  // addresses
        {"192.168.1.10", std::nullopt},
        {"[::1]", std::nullopt},
        {"[2001:db8::1]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(tolvane::registrable_domain(c.host, problem), c.domain) << c.host;
        // Having no domain is an ordinary result, not a failure, so the problem stays empty for
        // the nullopt rows as well.
        EXPECT_EQ(problem, "") << c.host;
    }
}

// The whole lists are compared, so the order counts too: the site comes first and the domain
// second. Code that picks options by position depends on this, as the pattern test further down
// does.
TEST(RememberOptions, ThisSiteAndTheWholeDomainWithThePortOfTheLink) {
    using Options = std::vector<RememberOption>;
    // The port is set aside to find the domain and then put back on every pattern:
    // a.b.example.co.uk:8080 leads to example.co.uk, then to example.co.uk:8080 and
    // *.example.co.uk:8080. Hosts without a registrable domain get the site alone, and an empty
    // authority gets no option. The colons inside [::1] are part of the address and do not start a
    // port.
    const struct {
        const char* authority;
        Options options;
    } cases[] = {
        {"a.b.example.co.uk:8080",
         {{"this site", {"a.b.example.co.uk:8080"}},
          {"the whole domain", {"example.co.uk:8080", "*.example.co.uk:8080"}}}},
        {"a.b.example.co.uk",
         {{"this site", {"a.b.example.co.uk"}},
          {"the whole domain", {"example.co.uk", "*.example.co.uk"}}}},
        // A host that is its own registrable domain still gets both: the second reaches
        // the names below it.
        {"example.co.uk",
         {{"this site", {"example.co.uk"}},
          {"the whole domain", {"example.co.uk", "*.example.co.uk"}}}},
        {"shop.xn--55qx5d.cn:8443",
         {{"this site", {"shop.xn--55qx5d.cn:8443"}},
          {"the whole domain", {"shop.xn--55qx5d.cn:8443", "*.shop.xn--55qx5d.cn:8443"}}}},
        {"[::1]:8080", {{"this site", {"[::1]:8080"}}}},
        {"[2001:db8::1]", {{"this site", {"[2001:db8::1]"}}}},
        {"127.0.0.1:3000", {{"this site", {"127.0.0.1:3000"}}}},
        {"localhost:8080", {{"this site", {"localhost:8080"}}}},
        {"localhost", {{"this site", {"localhost"}}}},
        {"github.io", {{"this site", {"github.io"}}}},
        // A host with its final dot: the domain under the suffix, never the suffix itself,
        // and the dot kept as the site's pattern keeps it.
        {"shop.example.co.uk.",
         {{"this site", {"shop.example.co.uk."}},
          {"the whole domain", {"example.co.uk.", "*.example.co.uk."}}}},
        {"shop.example.co.uk.:8080",
         {{"this site", {"shop.example.co.uk.:8080"}},
          {"the whole domain", {"example.co.uk.:8080", "*.example.co.uk.:8080"}}}},
        {"user.github.io.",
         {{"this site", {"user.github.io."}},
          {"the whole domain", {"user.github.io.", "*.user.github.io."}}}},
        {"a.b.example.com.au.:443",
         {{"this site", {"a.b.example.com.au.:443"}},
          {"the whole domain", {"example.com.au.:443", "*.example.com.au.:443"}}}},
        {"co.uk.", {{"this site", {"co.uk."}}}},
        {"co.uk.:8080", {{"this site", {"co.uk.:8080"}}}},
        {"github.io.", {{"this site", {"github.io."}}}},
        {"github.io:8443", {{"this site", {"github.io:8443"}}}},
        {"com.au.", {{"this site", {"com.au."}}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolvane::remember_options(c.authority), c.options) << c.authority;
}

// One pattern of this kind is enough to mark the whole option, as the row with two patterns shows.
TEST(RememberOptions, AnOptionThatKeepsAFromRuleIsKnown) {
    // What counts is the word "from" in either case at the start of a pattern, followed by a
    // space. A dot after it makes it part of a host name, and "from x" later in a pattern is part
    // of a path.
    const struct {
        RememberOption option;
        bool by_application;
    } cases[] = {
        {{"links from Thunderbird", {"from org.mozilla.Thunderbird"}}, true},
        {{"links from chat", {"FROM chat"}}, true},
        {{"both", {"example.test", "from chat"}}, true},
        {{"this site", {"example.test"}}, false},
        {{"the whole domain", {"example.co.uk.", "*.example.co.uk."}}, false},
        {{"a host named so", {"from.example.test"}}, false},
        {{"a path", {"example.test/from x"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolvane::remembers_by_application(c.option), c.by_application) << c.option.label;
}

// The patterns are rules as the link handler holds them against a link's host: "this site"
// catches that host alone, "the whole domain" the domain and every name below it, each on the
// link's port only.
TEST(RememberOptions, ThePatternsCatchWhatTheirLabelSays) {
    // An option's patterns are alternatives, so one match is enough. The view gets only its
    // authority set, which leaves host and port as the things these patterns are tried on.
    const auto catches = [](const RememberOption& option, const char* authority) {
        tolvane::LinkView view;
        view.authority = authority;
        for (const std::string& pattern : option.patterns) {
            if (tolvane::pattern_matches(pattern, view))
                return true;
        }
        return false;
    };
    const std::vector<RememberOption> options = tolvane::remember_options("a.b.example.co.uk:8080");
    // The two references below index the list, so a wrong size must end the test here.
    ASSERT_EQ(options.size(), 2U);
    const RememberOption& site = options[0];
    const RememberOption& domain = options[1];
    for (const char* authority : {"a.b.example.co.uk:8080"}) {
        EXPECT_TRUE(catches(site, authority)) << authority;
        EXPECT_TRUE(catches(domain, authority)) << authority;
    }
    // The domain itself, a sibling of the site and a name below the site. The last shows that
    // "this site" does not spread to subdomains.
    for (const char* authority :
         {"example.co.uk:8080", "c.example.co.uk:8080", "x.a.b.example.co.uk:8080"}) {
        EXPECT_FALSE(catches(site, authority)) << authority;
        EXPECT_TRUE(catches(domain, authority)) << authority;
    }
    // Each one misses by a single point: no port, another port, the domain in the middle of a
    // longer name, the same ending without a dot before it, and the bare suffix.
    for (const char* authority :
         {"a.b.example.co.uk", "example.co.uk:8081", "example.co.uk.evil.test:8080",
          "notexample.co.uk:8080", "co.uk:8080"}) {
        EXPECT_FALSE(catches(site, authority)) << authority;
        EXPECT_FALSE(catches(domain, authority)) << authority;
    }
    // With the final dot, the domain's rules catch its names and no other name under the
    // suffix.
    const std::vector<RememberOption> absolute = tolvane::remember_options("shop.example.co.uk.");
    ASSERT_EQ(absolute.size(), 2U);
    for (const char* authority : {"shop.example.co.uk.", "example.co.uk.", "x.example.co.uk."})
        EXPECT_TRUE(catches(absolute[1], authority)) << authority;
    // Had the final dot led to co.uk. being taken for the domain, its wildcard would catch
    // other.co.uk. and shop.other.co.uk. here.
    for (const char* authority : {"other.co.uk.", "co.uk.", "shop.other.co.uk.", "x.co.uk"})
        EXPECT_FALSE(catches(absolute[1], authority)) << authority;
    // An address offers the site alone, matched as an address rather than as a set.
    const std::vector<RememberOption> address = tolvane::remember_options("[::1]:8080");
    ASSERT_EQ(address.size(), 1U);
    EXPECT_TRUE(catches(address[0], "[::1]:8080"));
    // In a glob, [::1] is a set that stands for one character, a colon or a 1, so "1:8080" would
    // match if the brackets were read that way. The last entry differs from the site in its port
    // alone.
    for (const char* authority : {"[::2]:8080", "1:8080", ":]:8080", "[::1]:80"})
        EXPECT_FALSE(catches(address[0], authority)) << authority;
}

}  // namespace
