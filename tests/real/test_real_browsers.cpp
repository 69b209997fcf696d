// The identity against the browsers users run: each launch opens a page of our own loopback
// server, which records the User-Agent bytes the browser sends and what the page's script
// sees. Every row either carries the profile's User-Agent byte for byte, or the launch says
// it did not, and never the other way round.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "real_env.hpp"
#include "tolvane/firefox_profiles.hpp"

namespace tolvane::real {
namespace {

namespace fs = std::filesystem;

const std::string LINUX_CHROME_UA =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Tolvane/1.0 "
    "Safari/537.36";
const std::string QUOTES_UA = R"(Quotes "double" 'single' \back\slashes\ (nested (parens)) ;,)";
const std::string FIREFOX_WINDOWS_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0";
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

std::vector<fs::path> temporary_profiles(const fs::path& temp) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().filename().string().rfind(std::string(FIREFOX_PROFILE_PREFIX), 0) == 0)
            found.push_back(entry.path());
    }
    return found;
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
        EXPECT_TRUE(request.path.rfind("/page/", 0) == 0 || request.path.rfind("/report/", 0) == 0)
            << request.path;
    }
    if (const char* shot = std::getenv("TOLVANE_FIREFOX_SCREENSHOT")) {
        // Only for the picture in the README: let the page finish painting.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int status = std::system(("import -window root '" + std::string(shot) + "'").c_str());
        EXPECT_EQ(status, 0);
    }
}

// What each family still tells a site besides the User-Agent header.
TEST_F(RealBrowserTest, WhatEachFamilyStillReveals) {
    struct Row {
        std::string family;
        Seen seen;
    };
    std::vector<Row> rows;
    // One browser at a time, each seen before it ends.
    const auto measure = [&](const std::string& family, const Launch& launch) {
        rows.push_back({family, seen_by_server(launch, family.substr(0, family.find(' ')))});
        end_browser(launch.pid);
    };
    measure("chromium", chromium(FIREFOX_WINDOWS_UA));
    measure("chromium --disable-features=UserAgentClientHint",
            chromium(FIREFOX_WINDOWS_UA, {"--disable-features=UserAgentClientHint"}));
    measure("firefox", launch("firefox", FIREFOX_WINDOWS_UA));
    for (const Row& row : rows) {
        const Seen& seen = row.seen;
        ASSERT_TRUE(seen.page && seen.report) << row.family;
        std::cout << "[reveals] " << row.family << ": User-Agent header "
                  << (seen.page->user_agent == FIREFOX_WINDOWS_UA ? "as given" : "OTHER")
                  << "; navigator.userAgent "
                  << (query_value(seen.report->path, "ua") == FIREFOX_WINDOWS_UA ? "as given"
                                                                                 : "OTHER")
                  << "; navigator.platform "
                  << query_value(seen.report->path, "platform").value_or("") << "\n";
        for (const auto& [name, value] : seen.page->headers) {
            if (name.rfind("sec-ch-ua", 0) == 0)
                std::cout << "[reveals]   " << name << ": " << value << "\n";
        }
        EXPECT_EQ(seen.page->user_agent, FIREFOX_WINDOWS_UA) << row.family;
        EXPECT_EQ(query_value(seen.report->path, "ua"), FIREFOX_WINDOWS_UA) << row.family;
        // Both keep the real platform in navigator.platform.
        EXPECT_EQ(query_value(seen.report->path, "platform"), "Linux x86_64") << row.family;
        const bool chromium_family = row.family.rfind("chromium", 0) == 0;
        const auto hint = seen.page->headers.find("sec-ch-ua");
        const auto platform = seen.page->headers.find("sec-ch-ua-platform");
        if (chromium_family) {
            ASSERT_NE(hint, seen.page->headers.end()) << row.family;
            EXPECT_NE(hint->second.find("\"Chromium\""), std::string::npos) << row.family;
            ASSERT_NE(platform, seen.page->headers.end()) << row.family;
            EXPECT_EQ(platform->second, "\"Linux\"") << row.family;
        } else {
            EXPECT_EQ(hint, seen.page->headers.end()) << row.family;
            EXPECT_EQ(platform, seen.page->headers.end()) << row.family;
        }
    }
}

}  // namespace
}  // namespace tolvane::real
