// The window's switch "Tolvane opens links from other applications" on a desktop as a user
// has it (an installed application folder, a browser of before, a session bus): ticked, the
// links that xdg-open and gio hand over reach tolvane-open, which opens a claimed link with
// its profile's identity and gives the others to the browser of before; unticked, that
// browser has every link again. The browser a rule picks is a stand-in that notes its
// command line, so the identity tolvane-open gave it shows without a browser's start-up.
#include <QMainWindow>
#include <QTest>

#include <string>
#include <vector>

#include "link_test.hpp"
#include "test_support.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/ui/app.hpp"
#include "tolvane/ui/window_parts.hpp"

namespace tolvane::real {
namespace {

// The desktop's tools take seconds on a busy machine; this only bounds a hang.
constexpr int SCRIPT_LIMIT_MS = 180000;

class RealLinkSwitchTest : public SessionBusLinkTest {
  protected:
    void SetUp() override {
        SessionBusLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        records = root / "records";
        fs::create_directories(records);
        earlier = install_earlier_browser(records / "earlier");
        // The chromium the rules' links start, found first on PATH.
        const fs::path bin = root / "standin-bin";
        fs::create_directories(bin);
        write_recorder(bin / "chromium", records / "chromium");
        const char* path = std::getenv("PATH");
        env.push_back(std::make_unique<ScopedEnv>(
            "PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")));
        write_documents(
            app, library_json({profile_json("Work", WORK_UA, {}, "", rules_json({"*.corp.test"}))}),
            "chromium");
    }

    static void click_checkbox(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    // Clicks the switch and waits for its script and the desktop's answer after it.
    static void flip(const WindowParts& parts, bool to) {
        click_checkbox(parts.links_checkbox);
        ASSERT_TRUE(testing::settles(
            [&] {
                return parts.links_checkbox->isEnabled() &&
                       parts.links_checkbox->isChecked() == to &&
                       parts.asking_checkbox->isEnabled() == to;
            },
            SCRIPT_LIMIT_MS));
    }

    static std::string last_console_line(const WindowParts& parts) {
        const QStringList lines =
            parts.log_text->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? std::string() : lines.back().toStdString();
    }

    fs::path records;
    std::string earlier;
};

TEST_F(RealLinkSwitchTest, TheSwitchHandsTheDesktopsLinksToTolvaneAndBack) {
    testing::FakeDialogs dialogs;
    QMainWindow window;
    TolvaneApp tolvane(&window, app, dialogs);
    const WindowParts parts(window, tolvane);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(
        testing::settles([&] { return !parts.asking_checkbox->isEnabled(); }, SCRIPT_LIMIT_MS));
    EXPECT_FALSE(parts.links_checkbox->isChecked());

    ASSERT_NO_FATAL_FAILURE(flip(parts, true));
    EXPECT_EQ(default_web_browser(), HANDLER);
    EXPECT_EQ(last_console_line(parts),
              "Links from other applications now open with Tolvane; before: Earlier browser.");

    int page = 0;
    for (Opener opener : {Opener::xdg_open, Opener::gio}) {
        SCOPED_TRACE(name_of(opener));
        // A link a rule claims: tolvane-open starts the profile's browser with its identity.
        const std::string claimed = "https://mail.corp.test/page-" + std::to_string(++page);
        Ran ran = open_with(opener, claimed);
        EXPECT_EQ(ran.status, 0) << shown(ran);
        ASSERT_TRUE(waits_for_line(records / "chromium", claimed)) << shown(ran);
        const std::string started = file_text(records / "chromium");
        const std::size_t at = started.find(claimed);
        const std::string line =
            started.substr(started.rfind('\n', at) + 1, at - started.rfind('\n', at));
        EXPECT_NE(line.find("--user-agent=" + WORK_UA + " "), std::string::npos) << started;
        // A link no rule claims: the browser of before, through its desktop entry.
        const std::string unclaimed = "https://elsewhere.test/page-" + std::to_string(++page);
        ran = open_with(opener, unclaimed);
        EXPECT_EQ(ran.status, 0) << shown(ran);
        EXPECT_TRUE(waits_for_line(records / "earlier", unclaimed)) << shown(ran);
        adopt_new_processes();
    }

    ASSERT_NO_FATAL_FAILURE(flip(parts, false));
    EXPECT_EQ(default_web_browser(), earlier);
    EXPECT_EQ(last_console_line(parts),
              "Links from other applications go to Earlier browser again.");
    const std::string given_back = "https://mail.corp.test/page-given-back";
    const Ran ran = open_with(Opener::xdg_open, given_back);
    EXPECT_EQ(ran.status, 0) << shown(ran);
    EXPECT_TRUE(waits_for_line(records / "earlier", given_back)) << shown(ran);
    EXPECT_EQ(file_text(records / "chromium").find(given_back), std::string::npos);
    wait_for_watchers();
}

}  // namespace
}  // namespace tolvane::real
