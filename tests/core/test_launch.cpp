// A planned launch from start to the lines the window shows: the browser is started, and the
// report holds what it was started with and what the checks at its start say. A plan in the
// browser's own identity starts it as itself and has no identity to check.
#include "tolvane/core/launch.hpp"

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolvane/core/launch_check.hpp"

#include "../support/env.hpp"
#include "../support/launch.hpp"
#include "../support/recording_browser.hpp"
#include "../support/temp_folder.hpp"
#include "../support/user_agents.hpp"
#include "../support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
namespace support = tolvane::testing;
using support::ArgvRecorders;
using support::ScopedEnv;
using Args = std::vector<std::string>;

const char* const TIMING = "Launch timing => [0-9]+\\.[0-9]{4}s";

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::canonical(temp.path());
        bin = root / "bin";
        fs::create_directories(bin);
        fs::create_directories(root / "tmp");
    }

    // The report's lines with the timing line checked and left out.
    static std::vector<ReportLine> without_timing(const Report& report) {
        std::vector<ReportLine> lines;
        for (const ReportLine& line : report.lines) {
            if (line.text.rfind("Launch timing => ", 0) == 0) {
                EXPECT_TRUE(std::regex_match(line.text, std::regex(TIMING))) << line.text;
                EXPECT_EQ(line.tag, LogTag::muted);
                continue;
            }
            lines.push_back(line);
        }
        EXPECT_EQ(lines.size() + 1, report.lines.size()) << "one timing line";
        return lines;
    }

    support::TempFolder temp;
    fs::path root;
    fs::path bin;
    // No browser of this machine runs on the data folders these launches name.
    ScopedEnv home{"HOME", temp.path().string()};
    ScopedEnv xdg_config{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv chrome_config{"CHROME_CONFIG_HOME", nullptr};
    ScopedEnv tmpdir{"TMPDIR", (temp.path() / "tmp").string()};
    ScopedEnv path{"PATH", (temp.path() / "bin").string()};
    ArgvRecorders recorders{temp.path() / "records"};
};

// The window's lines for a launch that carries a profile's identity; the checks at the start
// have their say in them.
TEST_F(LaunchTest, AProfilesLaunchSaysWhatItGaveAndWhatStillShows) {
    const fs::path chromium = ArgvRecorders::install(bin / "chromium");
    const std::string url = "https://example.com/";
    struct Case {
        const char* label;
        std::string user_agent;
        std::optional<ReportLine> check;  // after the command and the timing
    };
    const std::vector<Case> cases = {
        {"agrees with this machine", support::CHROME_LINUX, std::nullopt},
        {"client hints still say Chromium", support::FIREFOX_WINDOWS,
         ReportLine{"Client hints still say Chromium on Linux; add "
                    "--enable-features=UACHOverrideBlank to Extra Args to send them empty.",
                    LogTag::muted}},
        {"outside ASCII", "Agent \xC3\xA9",
         ReportLine{non_ascii_warning("chromium"), LogTag::warn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LaunchPlan plan{"chromium", url, c.user_agent, {"--x"}, "Work"};
        const LaunchOutcome outcome = support::launch_when_ready(plan);
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        EXPECT_EQ(outcome.report.status, "Launched chromium with Work");
        EXPECT_EQ(outcome.report.error, std::nullopt);
        const Args command = {chromium.string(), "--user-agent=" + c.user_agent, "--x", url};
        std::vector<ReportLine> expected = {
            {"Launch OK: browser=chromium profile=Work", LogTag::good},
            {"UA => " + c.user_agent, LogTag::muted},
            {"CMD => " + chromium.string() + " --user-agent=" + c.user_agent + " --x " + url,
             LogTag::muted},
        };
        if (c.check)
            expected.push_back(*c.check);
        EXPECT_EQ(without_timing(outcome.report), expected);
        EXPECT_EQ(outcome.result.command, command);
        EXPECT_EQ(recorders.wait_for(chromium), std::vector<Args>{command});
        recorders.clear();
    }
}

// The browser's own identity: whatever the plan's User-Agent and Extra Args, the browser gets
// neither, Firefox keeps the user's own profile, and nothing is said about an identity. A
// User-Agent outside ASCII that names another system would get both lines above.
TEST_F(LaunchTest, InItsOwnIdentityTheBrowserGetsNothingOfTheProfile) {
    const std::string url = "https://example.com/?from=elsewhere";
    const std::string user_agent = support::FIREFOX_WINDOWS + " \xC3\xA9";
    struct Case {
        std::string browser;
        std::string executable;
    };
    const std::vector<Case> cases = {
        {"chromium", "chromium"},
        {"chrome", "google-chrome"},
        {"brave", "brave-browser"},
        {"firefox", "firefox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.browser);
        const fs::path program = ArgvRecorders::install(bin / c.executable);
        LaunchPlan plan{c.browser, url, user_agent, {"--incognito", "-P", "work"}, "Work"};
        plan.own_identity = true;
        const LaunchOutcome outcome = support::launch_when_ready(plan);
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        EXPECT_EQ(outcome.report.status, "Launched " + c.browser + " with Work");
        const Args command = {program.string(), url};
        EXPECT_EQ(without_timing(outcome.report),
                  (std::vector<ReportLine>{
                      {"Launch OK: browser=" + c.browser + " profile=Work", LogTag::good},
                      {"UA => (the browser's own)", LogTag::muted},
                      {"CMD => " + program.string() + " " + url, LogTag::muted},
                  }));
        EXPECT_EQ(outcome.result.command, command);
        EXPECT_EQ(outcome.result.profile_path, std::nullopt);
        EXPECT_EQ(recorders.wait_for(program), std::vector<Args>{command});
        recorders.clear();
    }
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "no temporary Firefox profile";
}

// "Ended at once" is about the browser, not the identity: it still applies.
TEST_F(LaunchTest, InItsOwnIdentityABrowserThatEndsAtOnceIsStillReported) {
    const ScopedEnv fail("TOLVANE_RECORD_EXIT_STATUS", "1");
    for (const char* browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        ArgvRecorders::install(bin / browser);
        LaunchPlan plan{browser, "https://example.com/", "UA", {}, "Work"};
        plan.own_identity = true;
        const LaunchOutcome outcome = support::launch_when_ready(plan);
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        LaunchWatch watch(browser, outcome.result);
        std::optional<std::string> said;
        support::eventually([&] {
            said = watch.poll(1.0);
            return watch.done();
        });
        ASSERT_TRUE(said);
        EXPECT_EQ(
            said->rfind(std::string(browser) + " ended 1.0 s after its start (exit status 1)", 0),
            0u)
            << *said;
    }
}

}  // namespace
