// The real window's Launch button against the real chromium: the console tells the truth
// about the identity the server received.
#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "real_env.hpp"
#include "test_support.hpp"
#include "tolvane/ui/app.hpp"
#include "tolvane/ui/readonly_combo.hpp"
#include "tolvane/ui/window_parts.hpp"

namespace tolvane::real {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> console_lines(const WindowParts& app) {
    std::vector<std::pair<std::string, std::string>> lines;
    const QTextDocument* document = app.log_text->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!block.next().isValid() && block.text().isEmpty())
            break;
        QColor colour;
        if (auto fragment = block.begin(); !fragment.atEnd())
            colour = fragment.fragment().charFormat().foreground().color();
        lines.emplace_back(block.text().toStdString(), colour.name().toStdString());
    }
    return lines;
}

Json window_profile(const std::string& name, const std::string& user_agent,
                    const fs::path& data_folder) {
    std::vector<std::string> args = chromium_extra_args();
    args.push_back("--user-data-dir=" + data_folder.string());
    Json profile = Json::object();
    profile["name"] = name;
    profile["user_agent"] = user_agent;
    profile["extra_args"] = args;
    profile["notes"] = "";
    profile["rules"] = Json::array();
    return profile;
}

class RealWindowTest : public RealBrowserTest {
  protected:
    // Presses Launch for the profile at `index` and returns the pid it started and the
    // console lines it added.
    std::pair<pid_t, std::vector<std::pair<std::string, std::string>>> press_launch(
        WindowParts& app, int index, const std::string& page) {
        app.profile_combo->setCurrentIndex(index);
        emit app.profile_combo->activated(index);
        app.browser_combo->setCurrentIndex(0);  // chromium
        emit app.browser_combo->activated(0);
        app.url_entry->setText(QString::fromStdString(server->url(page)));
        const std::size_t before_lines = console_lines(app).size();
        const std::set<pid_t> before = children_of(getpid());
        QTest::mouseClick(app.launch_button, Qt::LeftButton);
        pid_t pid = 0;
        for (pid_t child : children_of(getpid())) {
            if (before.count(child) == 0 && started_browsers().count(child) == 0) {
                pid = child;
                started_browsers().insert(child);
            }
        }
        auto lines = console_lines(app);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before_lines));
        return {pid, lines};
    }
};

TEST_F(RealWindowTest, LaunchButtonCarriesTheIdentityOrWarns) {
    const fs::path app_folder = root / "app";
    const fs::path data = root / "window-data";
    const std::string first_ua = "Mozilla/5.0 (X11; Linux x86_64) Window/1.0 (\"quoted\" \\)";
    const std::string second_ua = "Mozilla/5.0 (Windows NT 10.0) Window/2.0";
    Json library = Json::object();
    library["profiles"] = Json::array(
        {window_profile("First", first_ua, data), window_profile("Second", second_ua, data)});
    fs::create_directories(app_folder / "profiles");
    std::ofstream(app_folder / "profiles" / "default_profiles.json") << library.dump(2);

    testing::FakeDialogs dialogs;
    QMainWindow window;
    TolvaneApp running(&window, app_folder, dialogs);
    WindowParts app(window, running);
    window.show();

    // First press: nothing runs on the folder, the identity arrives, no warning.
    const auto [first_pid, first_lines] = press_launch(app, 0, "/page/window-1");
    const auto first_seen = server->wait_for("/page/window-1");
    ASSERT_TRUE(first_seen) << "no request from the window's launch";
    EXPECT_EQ(first_seen->user_agent, first_ua);
    ASSERT_GE(first_lines.size(), 5U);
    EXPECT_EQ(first_lines[1].first, "Launch OK: browser=chromium profile=First");
    EXPECT_EQ(first_lines[2].first, "UA => " + first_ua);
    EXPECT_EQ(first_lines.back().first.rfind("Launch timing => ", 0), 0U);
    EXPECT_EQ(app.status_label->text().toStdString(), "Launched chromium with First");

    // Second press, another identity on the same folder: the server gets the first one, and
    // the console says so in one warning line after the usual ones.
    const auto [second_pid, second_lines] = press_launch(app, 1, "/page/window-2");
    const auto second_seen = server->wait_for("/page/window-2");
    ASSERT_TRUE(second_seen);
    EXPECT_EQ(second_seen->user_agent, first_ua);
    ASSERT_EQ(second_lines.size(), 6U);
    EXPECT_EQ(second_lines[0].first, "Launch requested: browser=chromium profile=Second");
    EXPECT_EQ(second_lines[1].first, "Launch OK: browser=chromium profile=Second");
    EXPECT_EQ(second_lines[2].first, "UA => " + second_ua);
    EXPECT_EQ(second_lines[4].first.rfind("Launch timing => ", 0), 0U);
    EXPECT_EQ(second_lines[5].first, already_running_warning("chromium"));
    EXPECT_EQ(second_lines[5].second, "#ffcc66");
    EXPECT_EQ(app.status_label->text().toStdString(), "Launched chromium with Second");
    EXPECT_TRUE(dialogs.boxes.empty());

    // Third press, the first identity again: it is the running one, so no warning.
    const auto [third_pid, third_lines] = press_launch(app, 0, "/page/window-3");
    const auto third_seen = server->wait_for("/page/window-3");
    ASSERT_TRUE(third_seen);
    EXPECT_EQ(third_seen->user_agent, first_ua);
    ASSERT_EQ(third_lines.size(), 5U);
    EXPECT_EQ(third_lines.back().first.rfind("Launch timing => ", 0), 0U);
    (void)second_pid;
    (void)third_pid;
    (void)first_pid;
}

}  // namespace
}  // namespace tolvane::real
