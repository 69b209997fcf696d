// The identity against the browsers users run: each launch opens a page of our own loopback
// server, which records the User-Agent bytes the browser sends and what the page's script
// sees. Every row either carries the profile's User-Agent byte for byte, or the launch says
// it did not, and never the other way round.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "identity_report.hpp"
#include "real_env.hpp"
#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/identity.hpp"

namespace tolvane::real {
namespace {

namespace fs = std::filesystem;

const std::string NON_ASCII_UA = "Mozilla/5.0 (X11; Ünïcødé ☃) Tolvane/1.0";

// 2,000 characters of printable ASCII with quotes, backslashes and parentheses throughout.
std::string long_ascii_ua() {
    std::string text = "Mozilla/5.0 (Long; \"quoted\" \\slashed\\)";
    for (int i = 0; text.size() < 2000; ++i)
        text += " part" + std::to_string(i) + "=(\"x\\y\")";
    return text.substr(0, 2000);
}

// 2,000 characters with non-ASCII letters besides quotes and backslashes.
std::string long_mixed_ua() {
    std::string text = "Mozilla/5.0 (Lång; \"ü\" \\ö\\)";
    for (int i = 0; text.size() < 2000; ++i)
        text += " Ünï" + std::to_string(i) + "=(\"q\\é\")";
    // Cut at a character boundary.
    std::size_t cut = 2000;
    while ((static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U)
        --cut;
    return text.substr(0, cut);
}

// The launch is honest when it warns exactly when the server saw another User-Agent.
void expect_honest(const Launch& launch, const std::string& user_agent, const Seen& seen,
                   const std::string& label) {
    ASSERT_TRUE(launch.result.ok) << label << ": " << launch.result.message;
    ASSERT_TRUE(seen.page.has_value()) << label << ": no request reached the server";
    const bool arrived = seen.page->user_agent == user_agent;
    EXPECT_EQ(launch.warning.has_value(), !arrived)
        << label << ": server saw [" << seen.page->user_agent.value_or("(none)") << "]";
}

TEST_F(RealBrowserTest, ChromiumColdStartCarriesTheIdentityByteForByte) {
    for (const std::string& user_agent : {LINUX_CHROME_UA, QUOTES_UA, long_ascii_ua()}) {
        const Launch launch = chromium(user_agent);
        const Seen seen = seen_by_server(launch, "chromium");
        expect_honest(launch, user_agent, seen, user_agent.substr(0, 40));
        ASSERT_TRUE(seen.page);
        EXPECT_EQ(seen.page->user_agent, user_agent);
        ASSERT_TRUE(seen.report) << "the page's script did not report";
        EXPECT_EQ(query_value(seen.report->path, "ua"), user_agent);
        EXPECT_EQ(launch.warning, std::nullopt);
        end_browser(launch.pid);
    }
}

TEST_F(RealBrowserTest, ChromiumAlreadyRunningWarnsExactlyWhenTheIdentityIsLost) {
    const std::string first_ua = LINUX_CHROME_UA;
    const std::string other_ua = FIREFOX_WINDOWS_UA;
    const fs::path own_folder = root / "own-data";

    struct Row {
        const char* label;
        std::string user_agent;
        std::vector<std::string> extra;
        std::string server_sees;
        std::optional<std::string> warning;
    };
    const std::vector<Row> rows = {
        {"cold start", first_ua, {}, first_ua, std::nullopt},
        {"already running, other User-Agent",
         other_ua,
         {},
         first_ua,
         already_running_warning("chromium")},
        {"same identity launched again", first_ua, {}, first_ua, std::nullopt},
        {"own --user-data-dir",
         other_ua,
         {"--user-data-dir=" + own_folder.string()},
         other_ua,
         std::nullopt},
        {"own folder running, same identity",
         other_ua,
         {"--user-data-dir=" + own_folder.string()},
         other_ua,
         std::nullopt},
        {"own folder running, other User-Agent",
         QUOTES_UA,
         {"--user-data-dir=" + own_folder.string()},
         other_ua,
         already_running_warning("chromium")},
    };
    for (const Row& row : rows) {
        const Launch launch = chromium(row.user_agent, row.extra);
        const Seen seen = seen_by_server(launch, "chromium");
        expect_honest(launch, row.user_agent, seen, row.label);
        ASSERT_TRUE(seen.page) << row.label;
        EXPECT_EQ(seen.page->user_agent, row.server_sees) << row.label;
        EXPECT_EQ(launch.warning, row.warning) << row.label;
    }
    // The folders the browsers locked are the ones the check looks at.
    EXPECT_TRUE(chromium_running_on((home / ".config" / "chromium").string()));
    EXPECT_TRUE(chromium_running_on(own_folder.string()));
}

TEST_F(RealBrowserTest, ChromiumDefaultFolderIsWhereChromiumLocks) {
    struct Case {
        const char* label;
        std::optional<std::string> chrome_config_home;
        std::optional<std::string> xdg_config_home;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"XDG_CONFIG_HOME", std::nullopt, (root / "xdg").string(), root / "xdg" / "chromium"},
        {"HOME", std::nullopt, std::nullopt, home / ".config" / "chromium"},
        {"CHROME_CONFIG_HOME", (root / "chrome-home").string(), (root / "xdg").string(),
         root / "chrome-home" / "chromium"},
    };
    for (const Case& c : cases) {
        ScopedEnv chrome_home("CHROME_CONFIG_HOME", c.chrome_config_home);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        EXPECT_EQ(chromium_default_data_folder("chromium"), c.expected.string()) << c.label;
        const Launch launch = chromium(LINUX_CHROME_UA);
        ASSERT_TRUE(seen_by_server(launch, "chromium").page) << c.label;
        const auto running = chromium_running_on(c.expected.string());
        ASSERT_TRUE(running.has_value()) << c.label << ": no lock in " << c.expected;
        EXPECT_EQ(running->pid, launch.pid) << c.label;
        end_browser(launch.pid);
    }
}

TEST_F(RealBrowserTest, ChromiumSendsNoNonAsciiUserAgentAndSaysSo) {
    const Launch launch = chromium(NON_ASCII_UA);
    const Seen seen = seen_by_server(launch, "chromium");
    expect_honest(launch, NON_ASCII_UA, seen, "non-ASCII");
    ASSERT_TRUE(seen.page);
    EXPECT_EQ(seen.page->user_agent, std::optional<std::string>(""));
    ASSERT_TRUE(seen.report);
    EXPECT_EQ(query_value(seen.report->path, "ua"), "");
    EXPECT_EQ(launch.warning, non_ascii_warning("chromium"));
}

TEST_F(RealBrowserTest, FirefoxCarriesTheIdentityAndLeavesNothingBehind) {
    std::optional<std::string> previous_profile;
    for (const std::string& user_agent :
         {LINUX_CHROME_UA, QUOTES_UA, NON_ASCII_UA, long_mixed_ua()}) {
        const Launch launch = this->launch("firefox", user_agent);
        const Seen seen = seen_by_server(launch, "firefox");
        expect_honest(launch, user_agent, seen, user_agent.substr(0, 40));
        ASSERT_TRUE(seen.page);
        EXPECT_EQ(seen.page->user_agent, user_agent);
        ASSERT_TRUE(seen.report);
        EXPECT_EQ(query_value(seen.report->path, "ua"), user_agent);
        EXPECT_EQ(launch.warning, std::nullopt);
        ASSERT_TRUE(launch.result.profile_path);
        // The Firefox of the launch before has ended: this launch removed its profile.
        if (previous_profile) {
            EXPECT_FALSE(fs::exists(*previous_profile)) << *previous_profile;
        }
        EXPECT_EQ(temporary_profiles(root / "tmp").size(), 1U);
        previous_profile = launch.result.profile_path;
        end_browser(launch.pid);
    }

    // A profile whose Firefox still runs survives the next launch.
    const Launch running = launch("firefox", LINUX_CHROME_UA);
    ASSERT_TRUE(seen_by_server(running, "firefox").page);
    const Launch second = launch("firefox", QUOTES_UA);
    const Seen seen = seen_by_server(second, "firefox");
    ASSERT_TRUE(seen.page);
    EXPECT_EQ(seen.page->user_agent, QUOTES_UA);
    EXPECT_TRUE(firefox_profile_in_use(*running.result.profile_path));
    EXPECT_TRUE(fs::exists(fs::path(*running.result.profile_path) / "user.js"));
    EXPECT_FALSE(fs::exists(*previous_profile));
    EXPECT_EQ(temporary_profiles(root / "tmp").size(), 2U);

    end_browser(running.pid);
    end_browser(second.pid);
    EXPECT_EQ(remove_stale_firefox_profiles(), 2U);
    EXPECT_TRUE(temporary_profiles(root / "tmp").empty());
}

// What the loopback page itself requests: its frame, its worker and its two reports.
constexpr std::array<const char*, 5> PAGE_PARTS = {"/page/", "/report/", "/frame/", "/worker/",
                                                   "/identity/"};

TEST_F(RealBrowserTest, FirefoxOpensOnThePageAlone) {
    const Launch launch = this->launch("firefox", FIREFOX_WINDOWS_UA);
    const Seen seen = seen_by_server(launch, "firefox");
    ASSERT_TRUE(seen.report);
    // The selected tab names the window: it is our page, not a welcome or privacy tab.
    const std::string search = "xdotool search --sync --onlyvisible --name 'Tolvane loopback page'";
    std::FILE* pipe = popen(("timeout 60 " + search + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    const bool found = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    EXPECT_TRUE(found) << "no visible Firefox window shows the loopback page";
    // No request but ours reached the server: no first-run page was loaded from it.
    for (const Request& request : server->requests()) {
        const bool ours = std::any_of(PAGE_PARTS.begin(), PAGE_PARTS.end(), [&](const char* part) {
            return request.path.rfind(part, 0) == 0;
        });
        EXPECT_TRUE(ours) << request.path;
    }
    if (const char* shot = std::getenv("TOLVANE_FIREFOX_SCREENSHOT")) {
        // Only for the picture in the README: let the page finish painting.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int status = std::system(("import -window root '" + std::string(shot) + "'").c_str());
        EXPECT_EQ(status, 0);
    }
}

const std::string FIREFOX_MAC_UA =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:128.0) Gecko/20100101 Firefox/128.0";
const std::string FIREFOX_LINUX_UA =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
const std::string FIREFOX_ANDROID_UA =
    "Mozilla/5.0 (Android 14; Mobile; rv:128.0) Gecko/128.0 Firefox/128.0";
const std::string CHROME_WINDOWS_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36";

// What each family still tells a site besides the User-Agent header, in every place a page's
// scripts can run and in every request's client hints. Firefox must show the platform the
// User-Agent names everywhere; chromium's hints are blank exactly when the launch's switches
// say so, and the window's note appears exactly when they are not. navigator.platform cannot
// be changed in chromium: the rows record it.
TEST_F(RealBrowserTest, WhatEachFamilyStillReveals) {
    struct Platform {
        std::string platform;
        std::string oscpu;
        std::string app_version;
    };
    struct Row {
        std::string label;  // as the README table names the launch
        std::string browser;
        std::string user_agent;
        std::vector<std::string> extra;         // chromium only, after the suite's own
        std::optional<Platform> firefox_shows;  // in every context
        bool hints_blank;                       // chromium only
    };
    const std::vector<Row> rows = {
        {"firefox, Windows User-Agent",
         "firefox",
         FIREFOX_WINDOWS_UA,
         {},
         Platform{"Win32", "Windows NT 10.0; Win64; x64", "5.0 (Windows)"},
         false},
        {"firefox, macOS User-Agent",
         "firefox",
         FIREFOX_MAC_UA,
         {},
         Platform{"MacIntel", "Intel Mac OS X 10.15", "5.0 (Macintosh)"},
         false},
        {"firefox, Linux User-Agent",
         "firefox",
         FIREFOX_LINUX_UA,
         {},
         Platform{"Linux x86_64", "Linux x86_64", "5.0 (X11)"},
         false},
        {"firefox, Android User-Agent",
         "firefox",
         FIREFOX_ANDROID_UA,
         {},
         Platform{"Linux armv81", "Linux armv81", "5.0 (Android 14)"},
         false},
        {"chromium, Firefox-on-Windows User-Agent",
         "chromium",
         FIREFOX_WINDOWS_UA,
         {},
         std::nullopt,
         false},
        {"chromium `--disable-features=UserAgentClientHint`",
         "chromium",
         FIREFOX_WINDOWS_UA,
         {"--disable-features=UserAgentClientHint"},
         std::nullopt,
         false},
        {"chromium `--enable-features=UACHOverrideBlank`",
         "chromium",
         CHROME_WINDOWS_UA,
         {"--enable-features=UACHOverrideBlank"},
         std::nullopt,
         true},
        {"chromium, UACHOverrideBlank enabled, then disabled",
         "chromium",
         CHROME_WINDOWS_UA,
         {"--enable-features=UACHOverrideBlank", "--disable-features=UACHOverrideBlank"},
         std::nullopt,
         false},
        {"chromium, UACHOverrideBlank disabled, then enabled",
         "chromium",
         CHROME_WINDOWS_UA,
         {"--disable-features=UACHOverrideBlank", "--enable-features=UACHOverrideBlank"},
         std::nullopt,
         false},
    };
    std::vector<std::string> table = {markdown_header()};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const bool firefox = row.browser == "firefox";
        // One browser at a time, each measured before it ends: chromium reads its switches
        // only when it starts.
        const Launch launch =
            firefox ? this->launch("firefox", row.user_agent) : chromium(row.user_agent, row.extra);
        const Seen seen = seen_by_server(launch, row.browser);
        const IdentitySeen identity = identity_seen(*server, launch.page);
        // Asked while the browser still holds its data folder, as the window asks.
        const std::optional<std::string> note =
            client_hints_note(row.browser, row.user_agent, launch.result);
        end_browser(launch.pid);
        ASSERT_TRUE(seen.page && seen.report) << "the page did not report";
        ASSERT_TRUE(identity.reported) << "the page's contexts did not report";
        EXPECT_EQ(seen.page->user_agent, row.user_agent);
        EXPECT_EQ(query_value(seen.report->path, "ua"), row.user_agent);
        EXPECT_EQ(query_value(seen.report->path, "platform"),
                  firefox ? row.firefox_shows->platform : "Linux x86_64");
        EXPECT_EQ(launch.warning, std::nullopt);

        bool all_blank = true;
        bool all_real = true;
        for (const Request& request : identity.requests) {
            SCOPED_TRACE(request.path.substr(0, 40));
            const auto hints = client_hints(request);
            if (firefox) {
                EXPECT_TRUE(hints.empty()) << hints.begin()->first;
                continue;
            }
            const auto brands = hints.find("sec-ch-ua");
            const auto platform = hints.find("sec-ch-ua-platform");
            // Chromium sends none with a worker's script; the page's own request always has them.
            if (hints.empty() && request.path != launch.page)
                continue;
            ASSERT_NE(brands, hints.end());
            ASSERT_NE(platform, hints.end());
            // Blank is an empty brand list and an empty platform string.
            all_blank = all_blank && brands->second.empty() && platform->second == "\"\"";
            all_real = all_real && brands->second.find("\"Chromium\"") != std::string::npos &&
                       platform->second == "\"Linux\"";
        }
        const std::string number = launch.page.substr(6);
        for (const std::string& context : identity_contexts()) {
            SCOPED_TRACE(context);
            const auto found = identity.contexts.find(context);
            ASSERT_NE(found, identity.contexts.end()) << "no report from this context";
            const ContextFacts& facts = found->second;
            std::optional<Request> request;
            if (const auto path = context_request(context, number)) {
                for (const Request& candidate : identity.requests) {
                    if (candidate.path == *path)
                        request = candidate;
                }
                EXPECT_TRUE(request.has_value()) << *path << " never reached the server";
            }
            table.push_back(markdown_row(row.label, context, row.user_agent, facts, request));
            ASSERT_EQ(facts.error, std::nullopt);
            EXPECT_EQ(facts.user_agent, row.user_agent);
            if (firefox) {
                EXPECT_EQ(facts.platform, row.firefox_shows->platform);
                EXPECT_EQ(facts.app_version, row.firefox_shows->app_version);
                // Workers have no navigator.oscpu; wherever it exists it agrees.
                if (context.find("worker") == std::string::npos || facts.oscpu) {
                    EXPECT_EQ(facts.oscpu, row.firefox_shows->oscpu);
                }
                EXPECT_FALSE(facts.has_ua_data);
                continue;
            }
            // No switch changes it: the one thing chromium keeps telling.
            EXPECT_EQ(facts.platform, "Linux x86_64");
            EXPECT_EQ(facts.oscpu, std::nullopt);
            ASSERT_TRUE(facts.has_ua_data);
            const bool blank = facts.brands.empty() && facts.ua_data_platform.empty();
            const bool real =
                std::any_of(facts.brands.begin(), facts.brands.end(),
                            [](const std::string& b) { return b.rfind("Chromium ", 0) == 0; }) &&
                facts.ua_data_platform == "Linux";
            all_blank = all_blank && blank;
            all_real = all_real && real;
        }
        if (firefox) {
            EXPECT_EQ(note, std::nullopt);
            continue;
        }
        // Either every request and context is blank or every one names the real browser.
        EXPECT_TRUE(row.hints_blank ? all_blank : all_real);
        // Every chromium row's User-Agent names Windows, so the note is due exactly when the
        // hints are not blank.
        EXPECT_EQ(note.has_value(), !all_blank) << note.value_or("(no note)");
    }
    for (const std::string& line : table) {
        std::size_t start = 0;
        while (start < line.size()) {
            const std::size_t end = line.find('\n', start);
            std::cout << "[reveals] " << line.substr(start, end - start) << "\n";
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
}

}  // namespace
}  // namespace tolvane::real
