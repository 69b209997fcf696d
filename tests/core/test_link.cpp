// A link from another application: the gate, the host the rules see, the profile and browser
// it opens with, and the documents read without a write.
#include "tolvane/core/link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../support/choice_print.hpp"
#include "../support/files.hpp"
#include "../support/percent.hpp"
#include "../support/temp_folder.hpp"
#include "link_test_support.hpp"
#include "tolvane/core/link_wrappers.hpp"
#include "tolvane/core/rules.hpp"

namespace tolvane {
namespace {

using namespace tolvane::testing;
namespace fs = std::filesystem;

// The plan for an accepted link, from a library whose profiles keep no browser data of their
// own (so no folder is looked at).
LaunchPlan plan_for_link(const Json& library, std::string_view link, std::string_view authority) {
    std::string refusal;
    std::optional<LaunchPlan> plan =
        link_launch_plan(library, Json::object(), link, authority, fs::path(), refusal);
    EXPECT_TRUE(plan) << refusal;
    return plan ? std::move(*plan) : LaunchPlan{};
}

// ---------------------------------------------------------------------------------------------
// The gate

struct GateCase {
    std::vector<std::string> arguments;
    // The authority the rules see when the link is opened; empty when it is refused.
    std::string authority;
    // A part of the refusal's sentence, for a refused command line.
    std::string refusal = {};
};

void expect_gate(const std::vector<GateCase>& cases) {
    for (const GateCase& c : cases) {
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        const LinkCheck check = check_link_arguments(views_of(c.arguments));
        if (c.authority.empty()) {
            EXPECT_FALSE(check.accepted()) << shown << " let through as " << check.authority;
            EXPECT_NE(check.refusal.find(c.refusal), std::string::npos)
                << shown << " refused with: " << check.refusal;
        } else {
            EXPECT_TRUE(check.accepted()) << shown << " refused: " << check.refusal;
            EXPECT_EQ(check.authority, c.authority) << shown;
        }
    }
}

TEST(LinkGate, TakesExactlyOneHttpOrHttpsLink) {
    const std::string not_web = "only http:// and https:// links are opened";
    const std::string not_absolute = "it is not an absolute http:// or https:// URL";
    const std::string switch_like =
        "it starts with \"-\", so the browser would take it for a switch";
    expect_gate({
        {{}, "", "Tolvane was given no link to open"},
        {{"https://a.test/", "https://b.test/"}, "", "Tolvane was given 2 arguments"},
        {{"https://a.test/", "--incognito", "x"}, "", "Tolvane was given 3 arguments"},
        {{""}, "", "it is empty"},
        {{"https://shop.test/cart"}, "shop.test"},
        {{"http://shop.test"}, "shop.test"},
        {{"HTTPS://shop.test/"}, "shop.test"},
        {{"hTTp://shop.test/"}, "shop.test"},
        {{"file:///etc/passwd"}, "", not_web},
        {{"javascript:alert(document.cookie)"}, "", not_web},
        {{"JavaScript://shop.test/%0aalert(1)"}, "", not_web},
        {{"data:text/html,<script>alert(1)</script>"}, "", not_web},
        {{"chrome://settings"}, "", not_web},
        {{"about:blank"}, "", not_web},
        {{"ftp://shop.test/x"}, "", not_web},
        {{"view-source:https://shop.test/"}, "", not_web},
        {{"httpx://shop.test/"}, "", not_web},
        {{"shop.test"}, "", not_web},
        {{"https:shop.test"}, "", not_absolute},
        {{"https:/shop.test"}, "", not_absolute},
        {{"https:\\\\shop.test"}, "", not_absolute},
        {{"-https://shop.test"}, "", switch_like},
        {{"--user-data-dir=/tmp/x"}, "", switch_like},
        {{"--headless"}, "", switch_like},
        {{"-"}, "", switch_like},
    });
}

TEST(LinkGate, RefusesWhiteSpaceControlsBrokenTextAndLength) {
    const std::string space = "it holds white space or a control character";
    const std::string prefix = "https://shop.test/";
    const std::string longest = prefix + std::string(MAX_LINK_BYTES - prefix.size(), 'a');
    expect_gate({
        {{"https://shop.test/a b"}, "", space},
        {{" https://shop.test/"}, "", space},
        {{"https://shop.test/ "}, "", space},
        {{"https://shop.test/\t"}, "", space},
        {{"https://shop.test/\nhttps://other.test/"}, "", space},
        {{"https://shop.test/\r"}, "", space},
        {{std::string("https://shop.test/\0x", 20)}, "", space},
        {{"https://shop.test/\x1b[31m"}, "", space},
        {{"https://shop.test/\x7f"}, "", space},
        {{"https://shop.test/\xC2\xA0"}, "", space},      // no-break space
        {{"https://shop.test/\xE2\x80\xA8"}, "", space},  // line separator
        {{"https://shop.test/\xC2\x9B"}, "", space},      // C1 control sequence introducer
        {{"https://shop.test/\xFF"}, "", "it is not valid UTF-8"},
        {{"https://shop.test/\xC3"}, "", "it is not valid UTF-8"},
        {{"https://shop.test/b\xC3\xBC"
          "cher"},
         "shop.test"},  // a path may hold any text
        {{longest}, "shop.test"},
        {{longest + "a"}, "", "it is longer than 32 KiB"},
    });
}

TEST(LinkGate, TheHostIsTheOneTheBrowserVisits) {
    const std::string missing = "its host is missing";
    const std::string forbidden = "its host holds a character no browser accepts";
    const std::string star = "its host holds \"*\", which browsers do not read alike";
    const std::string number = "its host ends in a number but is not an IPv4 address";
    const std::string ipv6 = "its host is not an IPv6 address in brackets";
    const std::string port = "its port is not a number up to 65535";
    expect_gate({
        {{"https://"}, "", missing},
        {{"https:///shop.test/"}, "", missing},
        {{"https://user@/x"}, "", missing},
        {{"https://:443/"}, "", missing},
        {{"https://?q=shop.test"}, "", missing},
        {{"https://#shop.test"}, "", missing},
        {{"https://\\shop.test"}, "", missing},
        // Browsers visit a host in lower case.
        {{"https://Mail.WORK.example/Inbox"}, "mail.work.example"},
        {{"https://user:secret@shop.test/"}, "shop.test"},
        {{"https://a@b@shop.test/"}, "shop.test"},
        {{"https://shop.test:8080/x"}, "shop.test:8080"},
        // The scheme's default port is no port at all to the browser.
        {{"https://shop.test:443/"}, "shop.test"},
        {{"https://shop.test:/"}, "shop.test"},
        {{"https://shop.test:0080/"}, "shop.test:80"},
        {{"https://shop.test:0/"}, "shop.test:0"},
        {{"https://shop.test:65535/"}, "shop.test:65535"},
        {{"https://shop.test:65536/"}, "", port},
        {{"https://shop.test:99999999999999999999/"}, "", port},
        {{"https://shop.test:8a/"}, "", port},
        {{"https://shop.test:-1/"}, "", port},
        {{"https://shop.test./"}, "shop.test."},
        {{"https://my_host.test/"}, "my_host.test"},
        {{"https://%77ork.example/"}, "work.example"},
        {{"https://b\xC3\xBC"
          "cher.example/"},
         "xn--bcher-kva.example"},
        {{"https://xn--bcher-kva.example/"}, "xn--bcher-kva.example"},
        {{"https://a*b.test/"}, "", star},
        {{"https://a;b.test/"}, "a;b.test"},
        {{"https://a<b.test/"}, "", forbidden},
        {{"https://127.0.0.1:8080/page"}, "127.0.0.1:8080"},
        {{"https://192.0.2.1"}, "192.0.2.1"},
        {{"https://0x7f.1/"}, "127.0.0.1"},
        {{"https://0x7F000001/"}, "127.0.0.1"},
        {{"https://2130706433/"}, "127.0.0.1"},
        {{"https://127.1/"}, "127.0.0.1"},
        {{"https://127.0.0.01/"}, "127.0.0.1"},
        {{"https://256.0.0.1/"}, "", number},
        {{"https://1.2.3.4.5/"}, "", number},
        {{"https://127.0.0.1./"}, "127.0.0.1"},
        {{"https://shop.123/"}, "", number},
        {{"https://shop.0x/"}, "", number},
        {{"https://0x.shop/"}, "0x.shop"},
        {{"https://[::1]:8080/"}, "[::1]:8080"},
        {{"https://[FE80::1]/"}, "[fe80::1]"},
        {{"https://[::1/"}, "", ipv6},
        {{"https://[]/"}, "", ipv6},
        {{"https://[::1]x/"}, "", ipv6},
        {{"https://[fe80::1%25eth0]/"}, "", ipv6},
    });
}

// Every row is a link whose text host_of cuts into a host that the row's pattern matches,
// while the browser visits another host: the rules must see that one.
TEST(LinkGate, TheRulesSeeTheHostTheBrowserVisits) {
    struct Row {
        std::string link;
        std::string pattern;
        std::string visited;  // empty: refused, as browsers refuse it
    };
    const std::vector<Row> rows = {
        {"https://attacker.test#.work.example", "*.work.example", "attacker.test"},
        {"https://attacker.test?.work.example", "*.work.example", "attacker.test"},
        {"https://attacker.test\\.work.example", "*.work.example", "attacker.test"},
        {"https://attacker.test\\@a.work.example", "*.work.example", "attacker.test"},
        {"https://attacker.test%2F.work.example", "*.work.example", ""},
        {"https://attacker.test%23.work.example", "*.work.example", ""},
        // A pattern for every port of a host also takes what follows a colon.
        {"https://a.work.example:1@attacker.test/", "*.work.example:*", "attacker.test"},
        {"https://a.work.example@attacker.test/", "a.work.example*", "attacker.test"},
        {"http://a.work.example:x@b.work.example@attacker.test:8443/", "*.work.example*",
         "attacker.test:8443"},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(wildcard_match(row.pattern, host_of(row.link)))
            << row.link << " no longer fools the plain cut";
        const Json library = Json::parse(R"({"profiles": [{"name": "Work", "rules": []}]})");
        Json with_rule = library;
        with_rule["profiles"][0]["rules"].push_back({{"pattern", row.pattern}});
        const std::optional<std::string> authority = link_authority(row.link);
        if (row.visited.empty()) {
            EXPECT_FALSE(authority) << row.link << " let through as " << *authority;
            continue;
        }
        ASSERT_TRUE(authority) << row.link;
        EXPECT_EQ(*authority, row.visited) << row.link;
        EXPECT_EQ(matching_profile(with_rule, *authority), nullptr) << row.link;
        const LaunchPlan plan = plan_for_link(with_rule, row.link, *authority);
        EXPECT_TRUE(plan.own_identity) << row.link << " opened with " << plan.profile_name;
    }
}

// For the links a user meets every day the rules see exactly what the window's host_of cuts,
// so that one pattern picks the same profile here and in the window.
TEST(LinkGate, AnOrdinaryLinkMatchesAsInTheWindow) {
    const Json library = Json::parse(R"({"profiles": [
        {"name": "Mail", "rules": [{"pattern": "mail.*"}]},
        {"name": "Local", "rules": [{"pattern": "127.0.0.1:80[0-9][0-9]"}]},
        {"name": "Shop", "rules": [{"pattern": "*.shop.test"}, {"pattern": "shop.test"}]},
        {"name": "Other", "rules": []}]})");
    const std::vector<std::string> links = {
        "https://mail.example/inbox?folder=1#top",
        "https://www.shop.test/cart",
        "http://shop.test",
        "https://127.0.0.1:8042/form",
        "https://127.0.0.1:9042/form",
        "https://nothing.example/",
        "https://shop.test:8443/",
    };
    for (const std::string& link : links) {
        const std::optional<std::string> authority = link_authority(link);
        ASSERT_TRUE(authority) << link;
        EXPECT_EQ(*authority, host_of(link)) << link;
        // With the last profile (no rules) selected, the window falls back to it only when
        // no rule matches.
        const Json* window = resolve_profile(library, link, 3);
        const Json* here = matching_profile(library, *authority);
        EXPECT_EQ(here != nullptr ? here : &library["profiles"][3], window) << link;
    }
}

// ---------------------------------------------------------------------------------------------
// The profile and the browser

TEST(LinkResolution, FirstMatchingProfileOrTheBrowsersOwnIdentity) {
    const Json library = Json::parse(R"({"profiles": [
        "not a profile",
        {"name": "No rules"},
        {"name": "Rules not a list", "rules": "*.work.example"},
        {"name": "Odd rules", "rules": [5, "*.work.example", {"pattern": 7}, {"pattern": null},
                                         {"pattern": ["*"]}]},
        {"name": "Work", "user_agent": "  WorkUA/1.0 \n", "extra_args": ["--a", "--b=c d"],
         "rules": [{"pattern": "*.work.example"}]},
        {"name": "Work again", "user_agent": "Later", "rules": [{"pattern": "*.work.example"}]},
        {"name": "Local", "user_agent": "LocalUA", "extra_args": "--lone",
         "rules": [{"note": "no pattern"}, {"pattern": "127.0.0.1:*"}]},
        {"user_agent": "NamelessUA", "extra_args": ["--x", null],
         "rules": [{"pattern": "nameless.test"}]}]})");
    struct Row {
        std::string link;
        std::string profile;
        std::string user_agent;
        std::vector<std::string> extra_args;
    };
    const std::vector<Row> rows = {
        {"https://mail.work.example/", "Work", "WorkUA/1.0", {"--a", "--b=c d"}},
        {"https://127.0.0.1:8080/x", "Local", "LocalUA", {"--lone"}},
        {"https://nameless.test", "Unnamed Profile", "NamelessUA", {"--x"}},
        {"https://other.test/", OWN_IDENTITY, "", {}},
        {"https://work.example/", OWN_IDENTITY, "", {}},
    };
    for (const Row& row : rows) {
        const LaunchPlan plan = plan_for_link(library, row.link, *link_authority(row.link));
        EXPECT_EQ(plan.profile_name, row.profile) << row.link;
        EXPECT_EQ(plan.own_identity, row.profile == OWN_IDENTITY) << row.link;
        EXPECT_EQ(plan.user_agent, row.user_agent) << row.link;
        EXPECT_EQ(plan.extra_args, row.extra_args) << row.link;
        EXPECT_EQ(plan.url, row.link);
        EXPECT_EQ(plan.browser, "chromium");
    }
}

TEST(LinkResolution, AStarRuleTakesEveryOtherLink) {
    const Json library = Json::parse(R"({"profiles": [
        {"name": "Work", "user_agent": "WorkUA", "rules": [{"pattern": "*.work.example"}]},
        {"name": "Everything else", "user_agent": "MineUA", "rules": [{"pattern": "*"}]}]})");
    for (const auto& [link, name] : std::vector<std::pair<std::string, std::string>>{
             {"https://a.work.example/", "Work"},
             {"https://other.test/", "Everything else"},
             {"http://127.0.0.1:8080/", "Everything else"}}) {
        const LaunchPlan plan = plan_for_link(library, link, *link_authority(link));
        EXPECT_EQ(plan.profile_name, name) << link;
        EXPECT_FALSE(plan.own_identity) << link;
    }
}

TEST(LinkResolution, TheBrowserOfTheLastLaunchTrimmedOrChromium) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({})", "chromium"},
        {R"({"last_browser": "firefox"})", "firefox"},
        {R"({"last_browser": "  brave\n\t"})", "brave"},
        {R"({"last_browser": "   "})", "chromium"},
        {R"({"last_browser": ""})", "chromium"},
        {R"({"last_browser": null})", "chromium"},
        {R"({"last_browser": 5})", "5"},
        {R"({"last_browser": "chromium; touch /tmp/x"})", "chromium; touch /tmp/x"},
        {R"([])", "chromium"},
    };
    for (const auto& [state, browser] : rows)
        EXPECT_EQ(link_browser(Json::parse(state)), browser) << state;
}

// Hosts have no case: a pattern written with capitals matches the link's host, which the
// browser visits in lower case; an IPv6 address in brackets is matched as an address, in
// whatever form the pattern writes it.
TEST(LinkResolution, CapitalisedAndIpv6Patterns) {
    const Json library = Json::parse(R"({"profiles": [
        {"name": "Work", "rules": [{"pattern": "*.Work.Example"}, {"pattern": "SHOP.test:8443"}]},
        {"name": "Local", "rules": [{"pattern": "[0:0:0:0:0:0:0:1]:80[0-9][0-9]"},
                                    {"pattern": "[FE80::1]"}]}]})");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"https://mail.work.example/", "Work"},    {"https://MAIL.WORK.EXAMPLE/", "Work"},
        {"https://shop.test:8443/", "Work"},       {"http://[::1]:8042/", "Local"},
        {"http://[0::1]:8099/x", "Local"},         {"https://[fe80::1]/", "Local"},
        {"https://[fe80::1]:8443/", OWN_IDENTITY}, {"http://[::1]:9042/", OWN_IDENTITY},
        {"https://work.example/", OWN_IDENTITY},
    };
    for (const auto& [link, profile] : rows) {
        const LaunchPlan plan = plan_for_link(library, link, *link_authority(link));
        EXPECT_EQ(plan.profile_name, profile) << link;
    }
}

// ---------------------------------------------------------------------------------------------
// Links inside redirect wrappers

// Every form the table knows, as the services write it, carrying one link: the rules see that
// link's host and path.
TEST(LinkWrappers, EveryFormShowsTheRulesTheLinkItCarries) {
    const std::string carried = "https://wiki.corp.test/page?id=1&lang=en#top";
    const std::string e = percent_encoded(carried);
    const std::vector<std::string> wrapped = {
        "https://eur01.safelinks.protection.outlook.com/?url=" + e +
            "&data=05%7C02%7Cx&sdata=y&reserved=0",
        "https://nam12.safelinks.protection.office365.us/?url=" + e + "&data=x",
        "https://statics.teams.cdn.office.net/evergreen-assets/safelinks/1/"
        "atp-safelinks.html?url=" +
            e + "&locale=en-us",
        "https://www.google.com/url?q=" + e + "&sa=D&source=editors",
        "https://www.google.com/url?sa=t&source=web&url=" + e,
        "https://google.com/url?q=" + e,
        "https://l.facebook.com/l.php?u=" + e + "&h=AT0x",
        "https://lm.facebook.com/l.php?u=" + e,
        "https://l.messenger.com/l.php?u=" + e + "&h=AT1",
        "https://l.instagram.com/?u=" + e + "&e=AT2",
        "https://l.threads.net/?u=" + e,
        "https://slack-redir.net/link?url=" + e,
        "https://www.youtube.com/redirect?event=video_description&redir_token=x&q=" + e + "&v=abc",
        "https://m.youtube.com/redirect?q=" + e,
        "https://www.linkedin.com/redir/redirect?url=" + e + "&urlhash=x",
        "https://www.linkedin.com/safety/go?url=" + e + "&trk=flagship-messaging",
        "https://duckduckgo.com/l/?uddg=" + e + "&rut=abc",
        "https://steamcommunity.com/linkfilter/?url=" + e,
        "https://steamcommunity.com/linkfilter/?u=" + e,
        "https://vk.com/away.php?to=" + e + "&cc_key=",
        "https://m.vk.com/away.php?to=" + e,
        "https://out.reddit.com/t3_abc?url=" + e + "&token=x&app_name=web",
        "https://t.umblr.com/redirect?z=" + e + "&t=x",
        "https://linkprotect.cudasvc.com/url?a=" + e + "&c=E,1,x&typo=1",
        "https://clicktime.symantec.com/3Ab9xYz?u=" + e,
        "https://exit.sc/?url=" + e,
        // Written as the wrapper's own reader takes it: capitals in the host, the link as is.
        "https://WWW.Google.COM/url?q=" + carried.substr(0, carried.find('&')),
        "https://slack-redir.net/link?url=https://wiki.corp.test/page",
    };
    std::vector<bool> covered(LINK_WRAPPERS.size(), false);
    for (const std::string& link : wrapped) {
        const std::optional<SeenLink> seen = seen_link(link);
        ASSERT_TRUE(seen) << link;
        EXPECT_EQ(seen->authority, "wiki.corp.test") << link;
        EXPECT_EQ(seen->path, "/page") << link;
        EXPECT_EQ(seen->unwrapped, 1) << link;
        const std::optional<std::string> clicked = link_authority(link);
        for (std::size_t i = 0; i < LINK_WRAPPERS.size(); ++i) {
            covered[i] = covered[i] || wildcard_match_folded(LINK_WRAPPERS[i].host, *clicked);
        }
    }
    for (std::size_t i = 0; i < LINK_WRAPPERS.size(); ++i)
        EXPECT_TRUE(covered[i]) << "no sample of " << LINK_WRAPPERS[i].host;
}

// Up to three wrappers deep; a carried link the gate refuses (or that is no http(s) link)
// leaves the rules seeing the wrapper that carries it, and so does every look-alike of a
// wrapper on a host that is not the wrapper's own.
TEST(LinkWrappers, NestedRefusedAndLookAlikeWrappers) {
    const auto safelinks = [](const std::string& link) {
        return "https://eur01.safelinks.protection.outlook.com/?url=" + percent_encoded(link) +
               "&data=x";
    };
    const auto google = [](const std::string& link) {
        return "https://www.google.com/url?q=" + percent_encoded(link);
    };
    const auto facebook = [](const std::string& link) {
        return "https://l.facebook.com/l.php?u=" + percent_encoded(link);
    };
    const auto slack = [](const std::string& link) {
        return "https://slack-redir.net/link?url=" + percent_encoded(link);
    };
    const std::string wiki = "https://wiki.corp.test/a/../page";
    struct Row {
        std::string label;
        std::string link;
        std::string authority;
        std::string path;
        int unwrapped;
    };
    const std::vector<Row> rows = {
        {"two deep", safelinks(google(wiki)), "wiki.corp.test", "/page", 2},
        {"three deep", safelinks(google(facebook(wiki))), "wiki.corp.test", "/page", 3},
        {"four deep: the third carried link is seen", safelinks(google(facebook(slack(wiki)))),
         "slack-redir.net", "/link", 3},
        {"a script", google("javascript:alert(document.cookie)"), "www.google.com", "/url", 0},
        {"another scheme", google("ftp://wiki.corp.test/"), "www.google.com", "/url", 0},
        {"a relative link", google("/page"), "www.google.com", "/url", 0},
        {"a host browsers read apart", google("https://a*b.corp.test/"), "www.google.com", "/url",
         0},
        {"white space once decoded", google("https://wiki.corp.test/a b"), "www.google.com", "/url",
         0},
        {"\"+\" is a space in a query", "https://www.google.com/url?q=https://wiki.corp.test/a+b",
         "www.google.com", "/url", 0},
        {"refused inside a wrapper", safelinks(google("javascript:alert(1)")), "www.google.com",
         "/url", 1},
        {"an empty value", "https://www.google.com/url?q=&url=", "www.google.com", "/url", 0},
        {"no such parameter", "https://www.google.com/url?sa=t", "www.google.com", "/url", 0},
        {"in the fragment", "https://www.google.com/url#?q=" + percent_encoded(wiki),
         "www.google.com", "/url", 0},
        {"another path", "https://www.google.com/search?q=" + percent_encoded(wiki),
         "www.google.com", "/search", 0},
        {"another path, by a dot segment",
         "https://www.google.com/x/../url/?q=" + percent_encoded(wiki), "www.google.com", "/url/",
         0},
        {"another host", "https://www.google.com.attacker.test/url?q=" + percent_encoded(wiki),
         "www.google.com.attacker.test", "/url", 0},
        {"another country's domain",
         "https://www.google.attacker.test/url?q=" + percent_encoded(wiki),
         "www.google.attacker.test", "/url", 0},
        {"a port", "https://l.facebook.com:8443/l.php?u=" + percent_encoded(wiki),
         "l.facebook.com:8443", "/l.php", 0},
        {"user information",
         "https://l.facebook.com@attacker.test/l.php?u=" + percent_encoded(wiki), "attacker.test",
         "/l.php", 0},
        {"a name that only ends like it",
         "https://evilsafelinks.protection.outlook.com/?url=" + percent_encoded(wiki),
         "evilsafelinks.protection.outlook.com", "/", 0},
    };
    for (const Row& row : rows) {
        const std::optional<SeenLink> seen = seen_link(row.link);
        ASSERT_TRUE(seen) << row.label;
        EXPECT_EQ(seen->authority, row.authority) << row.label;
        EXPECT_EQ(seen->path, row.path) << row.label;
        EXPECT_EQ(seen->unwrapped, row.unwrapped) << row.label;
    }
    EXPECT_FALSE(seen_link("javascript:" + google(wiki)));
}

// A wrapper's server reads its query as a form: names decoded, and of a name given twice it may
// follow either. A query that names the carried link more than once, in any spelling, or under
// two of the wrapper's names, leaves the rules seeing the wrapper, whichever link the server
// would follow; a name that only decodes to the wrapper's is read as the server reads it.
TEST(LinkWrappers, ParametersAreReadAsTheWrappersServerReadsThem) {
    const std::string corp = percent_encoded("https://mail.corp.test/");
    const std::string attacker = percent_encoded("https://attacker.test/");
    struct Row {
        std::string label;
        std::string link;
        std::string authority;
    };
    const std::vector<Row> rows = {
        {"an encoded name before the plain one",
         "https://duckduckgo.com/l/?%75ddg=" + attacker + "&uddg=" + corp, "duckduckgo.com"},
        {"the plain name before an encoded one",
         "https://duckduckgo.com/l/?uddg=" + corp + "&%75%64dg=" + attacker, "duckduckgo.com"},
        {"a name given twice", "https://l.facebook.com/l.php?u=" + corp + "&u=" + attacker,
         "l.facebook.com"},
        {"the same link twice", "https://l.facebook.com/l.php?u=" + corp + "&u=" + corp,
         "l.facebook.com"},
        {"an empty value, then a link", "https://l.facebook.com/l.php?u=&u=" + attacker,
         "l.facebook.com"},
        {"a name without a value, then a link", "https://l.facebook.com/l.php?u&u=" + attacker,
         "l.facebook.com"},
        {"two of the wrapper's names", "https://www.google.com/url?url=" + corp + "&q=" + attacker,
         "www.google.com"},
        {"two names of a wrapper that reads either",
         "https://steamcommunity.com/linkfilter/?u=" + corp + "&url=" + attacker,
         "steamcommunity.com"},
        {"a capital in an encoded name is another name",
         "https://l.facebook.com/l.php?%55=" + attacker + "&u=" + corp, "mail.corp.test"},
        {"an encoded name alone", "https://duckduckgo.com/l/?%75ddg=" + corp + "&rut=x",
         "mail.corp.test"},
        {"a \"+\" in a name is a space",
         "https://slack-redir.net/link?url+=" + attacker + "&url=" + corp, "mail.corp.test"},
        {"another parameter given twice", "https://l.facebook.com/l.php?h=1&h=2&u=" + corp,
         "mail.corp.test"},
    };
    for (const Row& row : rows) {
        const std::optional<SeenLink> seen = seen_link(row.link);
        ASSERT_TRUE(seen) << row.label;
        EXPECT_EQ(seen->authority, row.authority) << row.label;
        EXPECT_EQ(seen->link,
                  row.authority == "mail.corp.test" ? "https://mail.corp.test/" : row.link)
            << row.label;
    }
    // The server's reading reaches through nesting too: a duplicate inside a carried link stops
    // the reading there.
    const std::string inner = "https://l.facebook.com/l.php?u=" + corp + "&u=" + attacker;
    const std::optional<SeenLink> nested =
        seen_link("https://www.google.com/url?q=" + percent_encoded(inner));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->authority, "l.facebook.com");
    EXPECT_EQ(nested->unwrapped, 1);
}

// ---------------------------------------------------------------------------------------------
// The documents

class LinkDocumentsTest : public ::testing::Test {
  protected:
    TempFolder temp_;
    fs::path app_ = temp_.path() / "app";
    fs::path library_ = app_ / "profiles" / "default_profiles.json";
    fs::path state_ = app_ / "profiles" / "tolvane_state.json";

    void SetUp() override { fs::create_directories(app_ / "profiles"); }

    LinkDecision decide(const std::string& link) { return decide_command_line(app_, {link}); }
};

TEST_F(LinkDocumentsTest, MissingDocumentsOpenWithTheBrowsersOwnIdentityInChromium) {
    const LinkDecision decision = decide("https://shop.test/");
    ASSERT_TRUE(decision.plan) << decision.message;
    EXPECT_EQ(decision.refusal, LinkRefusal::none);
    EXPECT_TRUE(decision.plan->own_identity);
    EXPECT_EQ(decision.plan->browser, "chromium");
    EXPECT_EQ(folder_snapshot(app_), std::vector<std::string>{(app_ / "profiles").string()});
}

TEST_F(LinkDocumentsTest, ReadsTheLibraryAndTheStateOfTheFolder) {
    write_file(library_, R"({"profiles": [{"name": "Shop", "user_agent": "ShopUA",
                             "rules": [{"pattern": "*.shop.test"}]}]})");
    write_file(state_, R"({"last_browser": " firefox ", "logging_enabled": true})");
    const std::vector<std::string> before = folder_snapshot(app_);
    const LinkDecision decision = decide("https://www.shop.test/");
    ASSERT_TRUE(decision.plan) << decision.message;
    EXPECT_EQ(decision.plan->profile_name, "Shop");
    EXPECT_EQ(decision.plan->user_agent, "ShopUA");
    EXPECT_EQ(decision.plan->browser, "firefox");
    // Logging switched on is the window's business: no log, no copy, no write.
    EXPECT_EQ(folder_snapshot(app_), before);
}

// A document that exists but cannot be used opens nothing (the link would go out under the
// wrong identity) and is named with where reading stopped; nothing is kept or replaced.
TEST_F(LinkDocumentsTest, ADocumentThatCannotBeUsedOpensNothingAndSaysWhere) {
    struct Row {
        std::string name;
        std::string library;  // "(folder)": a folder stands where the file should
        std::string state;
        std::string message;
    };
    const std::string library_path = library_.string();
    const std::string state_path = state_.string();
    const std::string not_opened = ", so the link was not opened.";
    const std::vector<Row> rows = {
        {"trailing comma", "{\"profiles\": [],\n}\n", "",
         "Profile library unreadable (line 2, column 1: trailing comma) in " + library_path +
             not_opened},
        {"top level", "[]", "",
         "Profile library unusable (the top level is not an object) in " + library_path +
             not_opened},
        {"profiles not a list", R"({"profiles": {"name": "Work"}})", "",
         "Profile library unusable (\"profiles\" is not a list) in " + library_path + not_opened},
        {"library folder", "(folder)", "",
         "Profile library unreadable (a folder, not a file) in " + library_path + not_opened},
        {"empty library", "", "",
         "Profile library unreadable (line 1, column 1: no JSON value) in " + library_path +
             not_opened},
        {"broken state", R"({"profiles": []})", "{\"last_browser\": \"firefox\"",
         "State document unreadable (line 1, column 27: unexpected end of text) in " + state_path +
             not_opened},
        {"state not an object", R"({"profiles": []})", "\"firefox\"",
         "State document unusable (the top level is not an object) in " + state_path + not_opened},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(app_ / "profiles");
        fs::create_directories(app_ / "profiles");
        if (row.library == "(folder)")
            fs::create_directories(library_);
        else
            write_file(library_, row.library);
        if (!row.state.empty())
            write_file(state_, row.state);
        const std::vector<std::string> before = folder_snapshot(app_);

        const LinkDecision decision = decide("https://shop.test/");
        EXPECT_FALSE(decision.plan);
        EXPECT_EQ(decision.refusal, LinkRefusal::documents);
        EXPECT_EQ(decision.message, row.message);
        EXPECT_EQ(folder_snapshot(app_), before);
    }
}

// A link no rule claims goes to the handler the user had before Tolvane, as the note of
// add-to-menu.sh --default-browser names it, when the desktop still has that entry and it is
// not Tolvane's own; otherwise to the last launch's browser with its own identity. A rule
// that claims the link (a "*" one too) leaves the earlier handler out.
TEST_F(LinkDocumentsTest, AnUnclaimedLinkGoesToTheHandlerOfBeforeWhileTheDesktopHasIt) {
    const std::string star_library =
        R"({"profiles": [{"name": "Any", "user_agent": "AnyUA", "rules": [{"pattern": "*"}]}]})";
    const std::string work_library =
        R"({"profiles": [{"name": "Work", "rules": [{"pattern": "*.work.test"}]}]})";
    const std::string noted =
        "# What add-to-menu.sh --default-browser replaced.\n"
        "default-web-browser=firefox-esr.desktop\n"
        "x-scheme-handler/http=\n"
        "x-scheme-handler/https=brave.desktop;firefox-esr.desktop;\n";
    struct Row {
        std::string name;
        std::string library;
        std::optional<std::string> note;  // replaced-browser.txt; none: not there
        std::string link;
        std::set<std::string> installed;  // the entries the desktop has
        std::vector<std::string> tried;   // the entries tried, in order
        std::string chosen;               // the entry started; empty: the browser
    };
    const std::vector<Row> rows = {
        {"the scheme's own handler first",
         work_library,
         noted,
         "https://shop.test/",
         {"brave.desktop", "firefox-esr.desktop"},
         {"brave.desktop", "firefox-esr.desktop"},
         "brave.desktop"},
        {"the next of the list when the first is gone",
         work_library,
         noted,
         "HTTPS://shop.test/",
         {"firefox-esr.desktop"},
         {"brave.desktop", "firefox-esr.desktop"},
         "firefox-esr.desktop"},
        {"the default browser for a scheme with none",
         work_library,
         noted,
         "http://shop.test/",
         {"brave.desktop", "firefox-esr.desktop"},
         {"firefox-esr.desktop"},
         "firefox-esr.desktop"},
        {"every entry gone",
         work_library,
         noted,
         "https://shop.test/",
         {},
         {"brave.desktop", "firefox-esr.desktop"},
         ""},
        {"Tolvane's own entry is never tried",
         work_library,
         "default-web-browser=tolvane-open.desktop\nx-scheme-handler/https=tolvane-open.desktop;"
         "\n",
         "https://shop.test/",
         {"tolvane-open.desktop"},
         {},
         ""},
        {"Tolvane's own entry skipped in a list",
         work_library,
         "x-scheme-handler/https=tolvane-open.desktop;chromium.desktop\r\n"
         "default-web-browser=chromium.desktop\n",
         "https://shop.test/",
         {"tolvane-open.desktop", "chromium.desktop"},
         {"chromium.desktop"},
         "chromium.desktop"},
        {"nothing noted", work_library, "", "https://shop.test/", {"firefox-esr.desktop"}, {}, ""},
        {"only empty values noted",
         work_library,
         "default-web-browser=\nx-scheme-handler/http=\nx-scheme-handler/https=\n",
         "https://shop.test/",
         {"firefox-esr.desktop"},
         {},
         ""},
        {"no note",
         work_library,
         std::nullopt,
         "https://shop.test/",
         {"firefox-esr.desktop"},
         {},
         ""},
        {"names that are no entry",
         work_library,
         "default-web-browser=../evil.desktop\nx-scheme-handler/https=firefox;.desktop;\n",
         "https://shop.test/",
         {"firefox", ".desktop", "../evil.desktop"},
         {},
         ""},
        {"a rule claims the link",
         work_library,
         noted,
         "https://mail.work.test/",
         {"brave.desktop"},
         {},
         ""},
        {"a star rule claims every link",
         star_library,
         noted,
         "https://shop.test/",
         {"brave.desktop", "firefox-esr.desktop"},
         {},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(library_, row.library);
        fs::remove(app_ / REPLACED_BROWSER_FILE);
        if (row.note)
            write_file(app_ / REPLACED_BROWSER_FILE, *row.note);
        const LinkDecision decision = decide(row.link);
        ASSERT_TRUE(decision.plan) << decision.message;
        EXPECT_EQ(decision.earlier_entries, row.tried);
        std::vector<std::string> asked;
        const std::optional<std::string> chosen =
            first_usable_entry(decision.earlier_entries, [&](const std::string& entry) {
                asked.push_back(entry);
                return row.installed.count(entry) != 0;
            });
        EXPECT_EQ(chosen.value_or(""), row.chosen);
        // Asked in order, and no further than the first the desktop has.
        const std::size_t expected_asks =
            row.chosen.empty() ? row.tried.size()
                               : static_cast<std::size_t>(
                                     std::find(row.tried.begin(), row.tried.end(), row.chosen) -
                                     row.tried.begin()) +
                                     1;
        EXPECT_EQ(asked, std::vector<std::string>(
                             row.tried.begin(),
                             row.tried.begin() + static_cast<std::ptrdiff_t>(expected_asks)));
        // Without an entry, the last launch's browser with its own identity, as before.
        EXPECT_EQ(decision.plan->browser, "chromium");
        EXPECT_EQ(decision.plan->own_identity,
                  row.library == work_library && row.link.find("work.test") == std::string::npos);
    }
}

// A wrapped link opens as clicked, under the profile of the link it carries, and the decision
// keeps what the rules saw.
TEST_F(LinkDocumentsTest, AWrappedLinkOpensAsClickedUnderTheCarriedLinksProfile) {
    write_file(library_, R"({"profiles": [
        {"name": "Work", "user_agent": "WorkUA", "rules": [{"pattern": "wiki.corp.test/docs/*"}]},
        {"name": "Other", "rules": [{"pattern": "*"}]}]})");
    const std::string link = "https://eur01.safelinks.protection.outlook.com/?url=" +
                             percent_encoded("https://WIKI.corp.test/docs/./a?x=1") + "&data=y";
    const LinkDecision decision = decide(link);
    ASSERT_TRUE(decision.plan) << decision.message;
    EXPECT_EQ(decision.plan->url, link);
    EXPECT_EQ(decision.plan->profile_name, "Work");
    EXPECT_EQ(decision.plan->user_agent, "WorkUA");
    EXPECT_EQ(decision.seen.link, "https://WIKI.corp.test/docs/./a?x=1");
    EXPECT_EQ(decision.seen.authority, "wiki.corp.test");
    EXPECT_EQ(decision.seen.path, "/docs/a");
    EXPECT_EQ(decision.seen.unwrapped, 1);
    // The window's own host is not a wrapper's: it needs no decision, and no other profile.
    const LinkDecision plain = decide("https://eur01.safelinks.protection.outlook.com/");
    ASSERT_TRUE(plain.plan);
    EXPECT_EQ(plain.plan->profile_name, "Other");
    EXPECT_EQ(plain.seen.authority, "eur01.safelinks.protection.outlook.com");
    EXPECT_EQ(plain.seen.unwrapped, 0);
}

// A "from" rule sees the application that opened the link; the application is looked for only
// when such a rule is tried, and the decision keeps it for the chooser.
TEST_F(LinkDocumentsTest, FromRulesAskForTheOpenerOnlyWhenTried) {
    struct Row {
        std::string label;
        std::string library;
        std::optional<Opener> opener;
        std::string link;
        std::string profile;
        int lookups;
    };
    const std::string with_from = R"({"profiles": [
        {"name": "Work", "rules": [{"pattern": "*.work.test"}]},
        {"name": "Chat", "user_agent": "ChatUA", "rules": [{"pattern": "from chat"}]}]})";
    const std::string without_from = R"({"profiles": [
        {"name": "Work", "rules": [{"pattern": "*.work.test"}]},
        {"name": "Chat", "rules": [{"pattern": "chat.test"}]}]})";
    const Opener chat{"org.example.Chat", "chat-bin"};
    const std::vector<Row> rows = {
        {"a from rule claims the link", with_from, chat, "https://other.test/", "Chat", 1},
        {"an earlier rule claims it first", with_from, chat, "https://a.work.test/", "Work", 0},
        {"another application", with_from, Opener{"", "mail"}, "https://other.test/", OWN_IDENTITY,
         1},
        {"nothing known of the application", with_from, std::nullopt, "https://other.test/",
         OWN_IDENTITY, 1},
        {"no from rule", without_from, chat, "https://other.test/", OWN_IDENTITY, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        write_file(library_, row.library);
        int lookups = 0;
        OpenerLookup opener([&] {
            ++lookups;
            return row.opener;
        });
        LinkDocuments documents;
        const std::vector<std::string> arguments = {row.link};
        const LinkDecision decision = decide_link(app_, views_of(arguments), documents, opener);
        ASSERT_TRUE(decision.plan) << decision.message;
        EXPECT_EQ(decision.plan->profile_name, row.profile);
        EXPECT_EQ(lookups, row.lookups);
        EXPECT_EQ(decision.opener.has_value(), row.lookups > 0 && row.opener.has_value());
        if (decision.opener) {
            EXPECT_EQ(decision.opener->executable, row.opener->executable);
        }
    }
}

TEST_F(LinkDocumentsTest, ARefusedLinkReadsNoDocument) {
    fs::create_directories(library_);
    const LinkDecision decision = decide("javascript:alert(1)");
    EXPECT_FALSE(decision.plan);
    EXPECT_EQ(decision.refusal, LinkRefusal::link);
    EXPECT_EQ(decision.message,
              "Tolvane did not open \"javascript:alert(1)\": only http:// and https:// links are "
              "opened.");
}

// A link no rule claims is asked about only with the switch on, and never again once a rule of
// the user's own browser knows it; the chooser is offered every profile with where its links
// open, and the ways to remember the answer for the host the rules saw.
TEST_F(LinkDocumentsTest, ALinkNoRuleKnowsIsAskedAboutOnlyWithTheSwitchOn) {
    const std::string library = R"({"profiles": [
        {"name": "Work", "browser": "firefox", "browser_data": "Work",
         "rules": [{"pattern": "*.work.test"}]},
        {"name": "Shop"}],
        "your_browser": [{"pattern": "news.test"}, {"pattern": "blog.test/private/*"}]})";
    write_file(library_, library);
    struct Row {
        const char* label;
        const char* state;
        std::string link;
        bool ask;
        bool claimed = false;
    };
    const std::vector<Row> rows = {
        {"switch off", R"({"last_browser": "chromium"})", "https://other.test/", false},
        {"switch on", R"({"ask_unclaimed_links": true})", "https://other.test/", true},
        {"a profile's rule claims it", R"({"ask_unclaimed_links": true})", "https://a.work.test/",
         false, true},
        {"remembered for your browser", R"({"ask_unclaimed_links": true})", "https://NEWS.test/x",
         false},
        {"remembered with a path", R"({"ask_unclaimed_links": true})",
         "https://blog.test/private/a", false},
        {"another path of that host", R"({"ask_unclaimed_links": true})",
         "https://blog.test/public", true},
        // A wrapper shows the rules the link it carries: remembered for your browser.
        {"a wrapped link remembered", R"({"ask_unclaimed_links": true})",
         "https://www.google.com/url?q=https%3A%2F%2Fnews.test%2F", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        write_file(state_, row.state);
        const LinkDecision decision = decide(row.link);
        ASSERT_TRUE(decision.plan) << decision.message;
        EXPECT_EQ(decision.ask, row.ask);
        EXPECT_EQ(decision.plan->own_identity, !row.claimed);
    }
}

TEST_F(LinkDocumentsTest, TheChooserIsOfferedEveryProfileAndTheWaysToRememberTheSeenHost) {
    write_file(library_, R"({"profiles": [
        {"name": "Work", "browser": "firefox", "browser_data": "Work"},
        "not a profile",
        {"name": "Shop"}]})");
    write_file(state_, R"({"last_browser": "brave", "ask_unclaimed_links": true})");
    const std::string wrapped =
        "https://www.google.com/url?q=https%3A%2F%2Fa.b.example.co.uk%3A8443%2Fcart";
    LinkDocuments documents;
    OpenerLookup opener([] { return std::optional<Opener>(Opener{"org.example.Chat", "chat"}); });
    const std::vector<std::string> arguments = {wrapped};
    const LinkDecision decision = decide_link(app_, views_of(arguments), documents, opener);
    ASSERT_TRUE(decision.ask);
    const LinkChoice choice =
        link_choice(documents, decision, "Firefox ESR", opener_rule(*opener.opener()));
    const ChoiceRequest& request = choice.request;
    EXPECT_EQ(request.link, wrapped);                   // opened as clicked
    EXPECT_EQ(request.host, "a.b.example.co.uk:8443");  // what the rules see
    EXPECT_EQ(request.profiles,
              (std::vector<ChoiceProfile>{{"Work", "firefox, own data"}, {"Shop", "brave"}}));
    EXPECT_EQ(choice.positions, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(request.your_browser, "Firefox ESR");
    ASSERT_EQ(request.remember.size(), 3u);
    EXPECT_EQ(request.remember[0].patterns, std::vector<std::string>{"a.b.example.co.uk:8443"});
    EXPECT_EQ(request.remember[1].patterns,
              (std::vector<std::string>{"example.co.uk:8443", "*.example.co.uk:8443"}));
    EXPECT_EQ(request.remember[2].label, "links from Chat");
    EXPECT_EQ(request.remember[2].patterns, std::vector<std::string>{"from org.example.Chat"});

    std::string refusal;
    const std::optional<LaunchPlan> shop =
        chosen_profile_plan(documents, 2, wrapped, app_, refusal);
    ASSERT_TRUE(shop) << refusal;
    EXPECT_EQ(shop->profile_name, "Shop");
    EXPECT_EQ(shop->browser, "brave");
    EXPECT_EQ(shop->url, wrapped);
    EXPECT_FALSE(shop->own_identity);
    EXPECT_FALSE(chosen_profile_plan(documents, 1, wrapped, app_, refusal));
    EXPECT_EQ(own_identity_label(documents.state), "brave, its own identity");
}

// ---------------------------------------------------------------------------------------------
// What a message shows of a link and a line

TEST(LinkMessages, NothingInALinkOrALineReachesATerminalAsAControl) {
    EXPECT_EQ(shown_link("https://shop.test/\x1b[2J\n\xC3\xA9"),
              "https://shop.test/\\x1b[2J\\x0a\\xc3\\xa9");
    const std::string long_link = "https://shop.test/" + std::string(500, 'a');
    EXPECT_EQ(shown_link(long_link), long_link.substr(0, 120) + "...");
    EXPECT_EQ(printable_line("Zo\xC3\xAB's \x1b]0;title\x07 \xC2\x9B"
                             "31m \xFF end"),
              "Zo\xC3\xAB's \\x1b]0;title\\x07 \\xc2\\x9b31m \\xff end");
}

}  // namespace
}  // namespace tolvane
