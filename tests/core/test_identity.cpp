// What a User-Agent implies besides the header: the platform facts Firefox is told to show
// and the browser family it claims.
#include "tolvane/core/identity.hpp"

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/user_agents.hpp"

namespace {

using namespace tolvane::testing;
using tolvane::BrowserFamily;

// The expected side of a case: four strings that the test below compares one by one with the
// platform inside the result. An app_version takes one of two forms. The Firefox rows and the rows
// of unknown family have a short "5.0 (Windows)", while the Chromium and Safari rows have the
// whole User-Agent after its leading "Mozilla/".
struct Platform {
    std::string name;
    std::string platform;
    std::string oscpu;
    std::string app_version;
};

// Runs a table of User-Agents through implied_identity and checks family and platform separately,
// because either can be known without the other: "Firefox/128.0" has a family and no platform, and
// "Tolvane/1.0 (Windows NT 10.0)" has a platform and no family.
TEST(ImpliedIdentity, PlatformAndFamilyOfAUserAgent) {
    struct Case {
        const char* label;
        std::string user_agent;
        BrowserFamily family;
        // Empty means that no platform may be implied at all, which is different from a platform
        // with empty strings.
        std::optional<Platform> platform;
    };
    // The rows fix how a platform is found: in the first parenthesised group, which must be
    // closed, and in the exact letter case. The oscpu text is cut from that group without the rv
    // part, so "Windows NT 6.1; WOW64; rv:115.0" gives "Windows NT 6.1; WOW64". Android rows
    // expect a fixed "Linux armv81", and a Mac that states no version gets "Intel Mac OS X 10.15".
    // Where substr(8) appears, it drops the eight characters of "Mozilla/".
    const std::vector<Case> cases = {
        {"Firefox on Windows", FIREFOX_WINDOWS, BrowserFamily::firefox,
         Platform{"Windows", "Win32", "Windows NT 10.0; Win64; x64", "5.0 (Windows)"}},
        {"Firefox on 32-bit Windows under WOW64",
         "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:115.0) Gecko/20100101 Firefox/115.0",
         BrowserFamily::firefox,
         Platform{"Windows", "Win32", "Windows NT 6.1; WOW64", "5.0 (Windows)"}},
        {"Firefox on macOS",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:128.0) Gecko/20100101 Firefox/128.0",
         BrowserFamily::firefox,
         Platform{"macOS", "MacIntel", "Intel Mac OS X 10.15", "5.0 (Macintosh)"}},
        {"Firefox on Linux", FIREFOX_LINUX, BrowserFamily::firefox,
         Platform{"Linux", "Linux x86_64", "Linux x86_64", "5.0 (X11)"}},
        {"Firefox on 32-bit Ubuntu",
         "Mozilla/5.0 (X11; Ubuntu; Linux i686; rv:109.0) Gecko/20100101 Firefox/119.0",
         BrowserFamily::firefox, Platform{"Linux", "Linux i686", "Linux i686", "5.0 (X11)"}},
        {"Firefox on Android",
         "Mozilla/5.0 (Android 14; Mobile; rv:128.0) Gecko/128.0 Firefox/128.0",
         BrowserFamily::firefox,
         Platform{"Android", "Linux armv81", "Linux armv81", "5.0 (Android 14)"}},
        {"Chrome on Windows", CHROME_WINDOWS, BrowserFamily::chromium,
         Platform{"Windows", "Win32", "Windows NT 10.0; Win64; x64", CHROME_WINDOWS.substr(8)}},
        {"Chrome on Linux", CHROME_LINUX, BrowserFamily::chromium,
         Platform{"Linux", "Linux x86_64", "Linux x86_64", CHROME_LINUX.substr(8)}},
        {"Chrome on Android says Linux first", CHROME_ANDROID, BrowserFamily::chromium,
         Platform{"Android", "Linux armv81", "Linux armv81", CHROME_ANDROID.substr(8)}},
        {"Edge is Chromium", CHROME_WINDOWS + " Edg/126.0.0.0", BrowserFamily::chromium,
         Platform{"Windows", "Win32", "Windows NT 10.0; Win64; x64",
                  CHROME_WINDOWS.substr(8) + " Edg/126.0.0.0"}},
        {"Safari on macOS, version as written", SAFARI_MAC, BrowserFamily::safari,
         Platform{"macOS", "MacIntel", "Intel Mac OS X 10_15_7", SAFARI_MAC.substr(8)}},
        {"Safari on an iPhone", SAFARI_IPHONE, BrowserFamily::safari,
         Platform{"iOS", "iPhone", "CPU iPhone OS 17_5 like Mac OS X", SAFARI_IPHONE.substr(8)}},
        {"Safari on an iPad",
         "Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.5 Mobile/15E148 Safari/604.1",
         BrowserFamily::safari,
         Platform{"iOS", "iPad", "CPU OS 17_5 like Mac OS X",
                  "5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                  "Version/17.5 Mobile/15E148 Safari/604.1"}},
        {"Chrome on an iPhone is Safari's engine",
         "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) CriOS/126.0.6478.54 Mobile/15E148 Safari/604.1",
         BrowserFamily::safari,
         Platform{"iOS", "iPhone", "CPU iPhone OS 17_5 like Mac OS X",
                  "5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
                  "like Gecko) CriOS/126.0.6478.54 Mobile/15E148 Safari/604.1"}},
        {"a Mac without its system version", "Mozilla/5.0 (Macintosh) Tolvane/1.0",
         BrowserFamily::unknown,
         Platform{"macOS", "MacIntel", "Intel Mac OS X 10.15", "5.0 (Macintosh)"}},
        {"own product on Windows", "Tolvane/1.0 (Windows NT 10.0)", BrowserFamily::unknown,
         Platform{"Windows", "Win32", "Windows NT 10.0", "5.0 (Windows)"}},
        {"no platform at all", "Test Agent/1.0", BrowserFamily::unknown, std::nullopt},
        {"empty", "", BrowserFamily::unknown, std::nullopt},
        {"X11 without Linux", "Mozilla/5.0 (X11; Ünïcødé ☃) Tolvane/1.0", BrowserFamily::unknown,
         std::nullopt},
        {"Firefox naming no platform", "Firefox/128.0", BrowserFamily::firefox, std::nullopt},
        {"platform only in a later group",
         "Tolvane/1.0 (KHTML, like Gecko) (Windows NT 10.0; Win64; x64)", BrowserFamily::unknown,
         std::nullopt},
        {"group never closed", "Mozilla/5.0 (Windows NT 10.0; Win64; x64", BrowserFamily::unknown,
         std::nullopt},
        {"platform outside parentheses", "Mozilla/5.0 Windows NT 10.0 Macintosh Linux x86_64",
         BrowserFamily::unknown, std::nullopt},
        {"written in another case", "Mozilla/5.0 (windows nt 10.0; macintosh; linux x86_64)",
         BrowserFamily::unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tolvane::ImpliedIdentity identity = tolvane::implied_identity(c.user_agent);
        EXPECT_EQ(identity.family, c.family);
        // This has to stop the test on a mismatch, since the comparisons below dereference both
        // optionals.
        ASSERT_EQ(identity.platform.has_value(), c.platform.has_value());
        // Both sides are known to agree here, so an empty expectation means there is nothing
        // further to compare.
        if (!c.platform)
            continue;
        EXPECT_EQ(identity.platform->name, c.platform->name);
        EXPECT_EQ(identity.platform->platform, c.platform->platform);
        EXPECT_EQ(identity.platform->oscpu, c.platform->oscpu);
        EXPECT_EQ(identity.platform->app_version, c.platform->app_version);
    }
}

// Any bytes of any length: no throw, and whatever is implied comes from the text or the table.
TEST(ImpliedIdentity, ArbitraryBytesOfAnyLength) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261216);
    // Parentheses, separators and the letters of platform names make the random texts more likely
    // to form groups than raw bytes would. The second part is given its length, 5, because it
    // starts with a NUL that would otherwise end it at once.
    const std::string alphabet = std::string("();/ \"\\WindowsNTMacintoshLinuxAndroidiPhone") +
                                 std::string("\0\xff\xc3\x80\n", 5);
    std::vector<std::string> texts;
    // Six lengths with 50 rounds each give 300 random texts.
    for (std::size_t length : {1U, 7U, 64U, 2000U, 2500U, 10000U}) {
        for (int round = 0; round < 50; ++round) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                // Even rounds draw from all 256 byte values, odd rounds from the alphabet above.
                text += round % 2 == 0 ? static_cast<char>(random() & 0xFFU)
                                       : alphabet[random() % alphabet.size()];
            }
            texts.push_back(text);
        }
    }
    // A real platform followed by 2,000 characters of anything still counts.
    std::string long_windows = "Mozilla/5.0 (Windows NT 10.0; Win64; x64";
    // The filler has no closing parenthesis, so the group stays open until the next statement
    // closes it. The start is 40 bytes and each step adds 7, so 338 steps bring the text to 2406
    // bytes.
    while (long_windows.size() < 2400)
        long_windows += "; \"\\\xc3\xa9\xff";
    long_windows += ") Gecko/20100101 Firefox/128.0";
    texts.push_back(long_windows);

    for (const std::string& text : texts) {
        const tolvane::ImpliedIdentity identity = tolvane::implied_identity(text);
        // A text without a platform is a valid outcome. The checks below apply only when something
        // was implied.
        if (!identity.platform)
            continue;
        // A platform may only come from a parenthesised group, so the text must hold at least an
        // opening parenthesis.
        EXPECT_NE(text.find('('), std::string::npos);
        EXPECT_FALSE(identity.platform->platform.empty());
        EXPECT_FALSE(identity.platform->oscpu.empty());
        const std::string& version = identity.platform->app_version;
        // The prefix test comes first, so back() is never called on an empty string.
        const bool firefox_form = version.rfind("5.0 (", 0) == 0 && version.back() == ')';
        // The size is compared first because the subtraction is unsigned: a version longer than
        // the text would wrap around and make compare throw.
        const bool user_agent_tail =
            version.size() <= text.size() &&
            text.compare(text.size() - version.size(), version.size(), version) == 0;
        EXPECT_TRUE(firefox_form || user_agent_tail) << version;
    }
    const auto long_identity = tolvane::implied_identity(long_windows);
    ASSERT_TRUE(long_identity.platform);
    // The family is named after more than 2,400 bytes of group, so the search for it may not stop
    // early.
    EXPECT_EQ(long_identity.family, BrowserFamily::firefox);
    EXPECT_EQ(long_identity.platform->platform, "Win32");
    // Only the three real parts are expected here, with none of the filler that follows them in
    // the same group.
    EXPECT_EQ(long_identity.platform->oscpu, "Windows NT 10.0; Win64; x64");
}

// Checks that a known platform yields all three preferences together and that an unknown one
// yields an empty list, so Firefox is never given a partial set. The values match the platform,
// oscpu and app_version of the table above.
TEST(FirefoxIdentityPrefs, ThreeOverridesOrNone) {
    using Prefs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* label;
        std::string user_agent;
        Prefs prefs;
    };
    const std::vector<Case> cases = {
        {"Windows",
         FIREFOX_WINDOWS,
         {{"general.platform.override", "Win32"},
          {"general.oscpu.override", "Windows NT 10.0; Win64; x64"},
          {"general.appversion.override", "5.0 (Windows)"}}},
        {"Chrome on Android",
         CHROME_ANDROID,
         {{"general.platform.override", "Linux armv81"},
          {"general.oscpu.override", "Linux armv81"},
          {"general.appversion.override", CHROME_ANDROID.substr(8)}}},
        {"no platform", "Test Agent/1.0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Vectors compare element by element, so the order of the preferences counts as well:
        // platform, oscpu, appversion.
        EXPECT_EQ(tolvane::firefox_identity_prefs(c.user_agent), c.prefs);
    }
}

}  // namespace
