// The switch "Tolvane opens links from other applications" against a desktop of the test's
// own (a scratch HOME and XDG folders, the real xdg-settings and xdg-mime, the real
// add-to-menu.sh and tolvane-open in the application folder), with a browser of before; the
// ask switch that follows it; and Match URL's line about a link no rule claims.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QProcess>
#include <QTest>

#include "../support/env.hpp"
#include "test_support.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/link_handler.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

const char* const WORK_LIBRARY = R"({"profiles": [
  {"name": "Work", "user_agent": "W", "extra_args": [], "notes": "", "rules": [{"pattern": "*.corp.test"}]}]})";

// The desktop's scripts take seconds on a busy machine; this only bounds a hang.
constexpr int SCRIPT_LIMIT_MS = 180000;

// A command run to its end; its standard output.
struct Ran {
    int status = -1;
    std::string out;
    std::string errors;
};

Ran run(const std::vector<std::string>& command) {
    QProcess process;
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments.push_back(QString::fromStdString(command[i]));
    process.start(QString::fromStdString(command.front()), arguments);
    Ran ran;
    if (!process.waitForFinished(SCRIPT_LIMIT_MS)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << command.front() << " did not end";
        return ran;
    }
    ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput().toStdString();
    ran.errors = process.readAllStandardError().toStdString();
    return ran;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

void copy_program(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class LinkSwitchTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // An application folder whose path holds a space, as the script must take it.
        temp.emplace("/tmp/tolvane app-");
        folder = temp->path();
        // The user's own desktop, as a bare X session gives it, emptied for each case.
        home = desktop_home().path();
        for (const auto& entry : fs::directory_iterator(home))
            fs::remove_all(entry.path());
        fs::create_directories(home / ".config");
        fs::create_directories(home / ".local/share/applications");
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::optional<std::string>>>{
                 {"HOME", home.string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_CURRENT_DESKTOP", std::nullopt},
                 {"BROWSER", std::nullopt}}) {
            env.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        // What ./run.sh installs beside the window.
        copy_program(ADD_TO_MENU_SCRIPT, folder / HANDLER_SCRIPT);
        copy_program(TOLVANE_OPEN_PROGRAM, folder / "tolvane-open");
        copy_program(TOLVANE_DESKTOP_ENTRY_MODULE, folder / "tolvane-desktop-entry.so");
        install_earlier_browser();
    }

    void TearDown() override {
        stop();
        read_only.reset();
        env.clear();
        AppTest::TearDown();
    }

    // The browser the user had before: an entry of its own (no link is opened here, so its
    // program opens nothing), made the default web browser with the desktop's own tool.
    void install_earlier_browser() {
        write_file(home / ".local/share/applications" / EARLIER,
                   "[Desktop Entry]\nType=Application\nName=Earlier browser\nExec=true %u\n"
                   "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
        const Ran chose = run({"xdg-settings", "set", "default-web-browser", EARLIER});
        ASSERT_EQ(chose.status, 0) << chose.errors;
        ASSERT_EQ(desktop_handler("https"), EARLIER);
    }

    static std::string desktop_handler(const std::string& scheme) {
        return first_line(run({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}).out);
    }
    static std::string default_web_browser() {
        return first_line(run({"xdg-settings", "get", "default-web-browser"}).out);
    }

    // Starts the window and waits for the desktop's first answer: the ask switch is shown
    // usable or not only once the desktop has answered.
    void start_and_wait_for_the_desktop(bool tolvane) {
        start();
        // The desktop is asked once the window's first frame is painted.
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Until the desktop answers, the links switch is unticked and the ask switch usable.
        ASSERT_TRUE(settles(
            [&] {
                return app->asking_checkbox->isEnabled() == tolvane &&
                       app->links_checkbox->isChecked() == tolvane;
            },
            SCRIPT_LIMIT_MS));
    }

    // Clicks the links switch and waits for its script and the desktop's answer after it.
    void flip_links_switch() {
        const std::size_t before = console().size();
        click_checkbox(app->links_checkbox);
        EXPECT_FALSE(app->links_checkbox->isEnabled()) << "the switch waits for its script";
        ASSERT_TRUE(
            settles([&] { return console().size() > before && app->links_checkbox->isEnabled(); },
                    SCRIPT_LIMIT_MS));
        // The desktop's answer after the script.
        const bool now_tolvane = desktop_handler("https") == LINK_HANDLER_ENTRY &&
                                 desktop_handler("http") == LINK_HANDLER_ENTRY;
        ASSERT_TRUE(settles(
            [&] {
                return app->links_checkbox->isChecked() == now_tolvane &&
                       app->asking_checkbox->isEnabled() == now_tolvane;
            },
            SCRIPT_LIMIT_MS));
    }

    static void click_checkbox(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    std::string match_url(const std::string& url) {
        app->url_entry->setText(QString::fromStdString(url));
        const std::size_t before = console().size();
        click(app->match_button);
        std::string said;
        const auto lines = console();
        for (std::size_t i = before; i < lines.size(); ++i)
            said += lines[i].text + " [" + lines[i].colour + "]\n";
        return said;
    }

    static constexpr const char* EARLIER = "earlier-browser.desktop";
    static constexpr const char* MUTED = "#93a1b1";
    // One home for the whole process: GLib reads XDG_DATA_HOME once, and the window asks it
    // for the names of entries. Its path holds no space: Debian's xdg-mime cannot find the
    // user's own entries below such a path.
    static TempFolder& desktop_home() {
        static TempFolder home("/tmp/tolvane-link-home-");
        return home;
    }
    fs::path home;
    std::vector<std::unique_ptr<ScopedEnv>> env;

    // ~/.config read-only for whatever the window starts from now on.
    class ReadOnly {
      public:
        explicit ReadOnly(fs::path folder) : folder_(std::move(folder)) {
            if (geteuid() != 0) {
                // The owner's own permissions hold for anyone but root.
                ::chmod(folder_.c_str(), 0555);
                chmodded_ = true;
                return;
            }
            // Root writes anywhere it may; a read-only mount stops it. It is made in a mount
            // namespace of this thread's own, which the programs the window starts inherit,
            // and kept from the machine's own namespace.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                problem_ = std::strerror(errno);
                return;
            }
            mounted_ = true;
            if (::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                        nullptr) != 0)
                problem_ = std::strerror(errno);
        }
        ~ReadOnly() {
            if (mounted_)
                ::umount2(folder_.c_str(), MNT_DETACH);
            if (chmodded_)
                ::chmod(folder_.c_str(), 0755);
        }
        ReadOnly(const ReadOnly&) = delete;
        ReadOnly& operator=(const ReadOnly&) = delete;
        const std::string& problem() const { return problem_; }

      private:
        fs::path folder_;
        bool mounted_ = false;
        bool chmodded_ = false;
        std::string problem_;
    };
    std::optional<ReadOnly> read_only;
};

// Ticked, Tolvane is the desktop's handler as ./run.sh --default-browser makes it, the browser
// of before noted and named; unticked, that browser has the links again. The ask switch is
// usable only while Tolvane is the handler, and keeps its stored value throughout.
TEST_F(LinkSwitchTest, TickingHandsLinksToTolvaneAndUntickingGivesThemBack) {
    write_library(WORK_LIBRARY);
    write_state(std::string(R"({"last_browser": "chromium", ")") + ASK_UNCLAIMED_MEMBER +
                R"(": true})");
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_the_desktop(false));
    EXPECT_TRUE(app->asking_checkbox->isChecked()) << "the stored value is kept";
    EXPECT_EQ(app->asking_checkbox->toolTip().toStdString(), ASKING_NEEDS_HANDLER);

    ASSERT_NO_FATAL_FAILURE(flip_links_switch());
    EXPECT_TRUE(app->links_checkbox->isChecked());
    EXPECT_EQ(default_web_browser(), LINK_HANDLER_ENTRY);
    EXPECT_EQ(desktop_handler("http"), LINK_HANDLER_ENTRY);
    EXPECT_EQ(console().back().text,
              "Links from other applications now open with Tolvane; before: Earlier browser.");
    EXPECT_EQ(console().back().colour, "#4cff88");
    EXPECT_EQ(status_text(), "Links from other applications open with Tolvane.");
    EXPECT_TRUE(app->asking_checkbox->isEnabled());
    EXPECT_TRUE(app->asking_checkbox->isChecked());
    EXPECT_NE(app->asking_checkbox->toolTip().toStdString(), ASKING_NEEDS_HANDLER);
    EXPECT_NE(read_file(folder / REPLACED_BROWSER_FILE).find(EARLIER), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(flip_links_switch());
    EXPECT_FALSE(app->links_checkbox->isChecked());
    EXPECT_EQ(default_web_browser(), EARLIER);
    EXPECT_EQ(desktop_handler("https"), EARLIER);
    EXPECT_EQ(console().back().text, "Links from other applications go to Earlier browser again.");
    EXPECT_FALSE(app->asking_checkbox->isEnabled());
    EXPECT_TRUE(app->asking_checkbox->isChecked());
    EXPECT_EQ(Json::parse(read_file(state_path())).value(ASK_UNCLAIMED_MEMBER, false), true);
}

// A window started while Tolvane is the handler shows it so, and follows a change another
// program made as soon as the window is activated again.
TEST_F(LinkSwitchTest, TheSwitchFollowsTheDesktopWhenTheWindowIsActivated) {
    const Ran made = run({(folder / HANDLER_SCRIPT).string(), "--default-browser"});
    ASSERT_EQ(made.status, 0) << made.errors;
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_the_desktop(true));

    const Ran restored = run({(folder / HANDLER_SCRIPT).string(), "--restore-default-browser"});
    ASSERT_EQ(restored.status, 0) << restored.errors;
    QEvent activated(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activated);
    EXPECT_TRUE(settles(
        [&] { return !app->links_checkbox->isChecked() && !app->asking_checkbox->isEnabled(); },
        SCRIPT_LIMIT_MS));
}

// The desktop's settings cannot be written: the switch stays unticked, the console says why,
// and the desktop still sends links to the browser of before.
TEST_F(LinkSwitchTest, ARegistrationThatFailsLeavesTheSwitchUntickedAndSaysWhy) {
    write_library(WORK_LIBRARY);
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_the_desktop(false));
    read_only.emplace(home / ".config");
    if (!read_only->problem().empty())
        GTEST_SKIP() << "this machine cannot make a folder read-only: " << read_only->problem();

    ASSERT_NO_FATAL_FAILURE(flip_links_switch());
    EXPECT_FALSE(app->links_checkbox->isChecked());
    EXPECT_FALSE(app->asking_checkbox->isEnabled());
    const ConsoleLine said = console().back();
    EXPECT_TRUE(
        said.text.starts_with("Links from other applications could not be handed to Tolvane: "))
        << said.text;
    EXPECT_TRUE(said.text.find("Read-only file system") != std::string::npos ||
                said.text.find("Permission denied") != std::string::npos)
        << said.text;
    EXPECT_EQ(said.colour, "#ffcc66");
    EXPECT_EQ(status_text(), "Links were not handed to Tolvane.");
    read_only.reset();
    EXPECT_EQ(desktop_handler("https"), EARLIER);
}

// Without the script beside it (a build started in place) the switch says what is missing.
TEST_F(LinkSwitchTest, WithoutTheScriptTheSwitchSaysWhatIsMissing) {
    fs::remove(folder / HANDLER_SCRIPT);
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_the_desktop(false));
    click_checkbox(app->links_checkbox);
    EXPECT_FALSE(app->links_checkbox->isChecked());
    EXPECT_EQ(console().back().text,
              "Links from other applications could not be handed to Tolvane: there is no "
              "add-to-menu.sh to run in " +
                  folder.string() + " (./run.sh installs Tolvane with it).");
    EXPECT_EQ(desktop_handler("https"), EARLIER);
}

// Match URL keeps its line when no rule matched, and a grey line follows: where the same link
// from another application would go at this moment.
TEST_F(LinkSwitchTest, MatchUrlSaysWhereALinkNoRuleClaimsGoes) {
    write_library(WORK_LIBRARY);
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_the_desktop(false));
    const std::string fallback = "Rule match for https://shop.test/: Work [#4cff88]\n";
    const std::string would_go =
        "No rule matched: the selected profile. A link from another application would go to ";
    EXPECT_EQ(match_url("https://shop.test/"),
              fallback + would_go + "Earlier browser. [" + MUTED + "]\n");
    EXPECT_EQ(match_url("https://mail.corp.test/"),
              "Rule match for https://mail.corp.test/: Work [#4cff88]\n");

    ASSERT_NO_FATAL_FAILURE(flip_links_switch());
    ASSERT_TRUE(app->links_checkbox->isChecked());
    EXPECT_EQ(match_url("https://shop.test/"),
              fallback + would_go + "Earlier browser. [" + MUTED + "]\n");
    click_checkbox(app->asking_checkbox);
    ASSERT_TRUE(app->asking_checkbox->isChecked());
    EXPECT_EQ(match_url("https://shop.test/"),
              fallback + would_go + "the chooser, which asks where it opens. [" + MUTED + "]\n");
}

}  // namespace
}  // namespace tolvane::testing
