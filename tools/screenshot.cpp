// Fills the window with sample data, the way a user would, and keeps it open on the
// X display so that a screenshot can be taken: scripts/screenshot.sh. With --chooser it shows
// the chooser tolvane-open asks with instead, and prints its X window id.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>

#include "tolvane/open/chooser.hpp"
#include "tolvane/ui/app.hpp"
#include "tolvane/ui/icon.hpp"
#include "tolvane/ui/readonly_combo.hpp"
#include "tolvane/ui/rules_model.hpp"
#include "tolvane/ui/window_parts.hpp"

namespace {

const char* const SAMPLE_LIBRARY = R"({
  "profiles": [
    {"name": "Work", "user_agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "extra_args": ["--lang=de-DE"], "notes": "Office identity.", "rules": [{"pattern": "*.corp.test"}, {"pattern": "mail.corp.test"}]},
    {"name": "Shopping", "user_agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/145.0.0.0 Safari/537.36", "extra_args": ["--lang=en-US", "--incognito"], "notes": "Freshly forged identity.", "rules": [{"pattern": "shop.test"}], "browser": "chromium", "browser_data": "Shopping"},
    {"name": "Research", "user_agent": "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "extra_args": [], "notes": "", "rules": [{"pattern": "*.arxiv.test"}]},
    {"name": "Old", "user_agent": "", "extra_args": [], "notes": "", "rules": []}
  ],
  "your_browser": [{"pattern": "news.test"}]
}
)";

class NoDialogs : public tolvane::Dialogs {
  public:
    std::optional<QString> ask_save_file(QWidget*, const QString&, const QString&, const QString&,
                                         const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> ask_open_file(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString&, const QString&) override {}
};

// The chooser for a link no rule knows, with the profiles of the sample library, "Remember
// for" ticked on the whole domain, as a user leaves it before pressing a key.
int show_chooser(int argc, char** argv, int seconds) {
    QApplication application(argc, argv);
    tolvane::set_window_icon(application);
    tolvane::apply_chooser_style(application);
    tolvane::ChoiceRequest request;
    request.link = "https://a.b.shop.example.co.uk:8443/basket/checkout?step=2&from=newsletter";
    request.host = "a.b.shop.example.co.uk:8443";
    request.profiles = {
        {"Work", "firefox, own data"}, {"Shopping", "chromium, own data"}, {"Research", "firefox"}};
    request.your_browser = "Firefox ESR";
    request.remember = tolvane::remember_options(request.host);
    request.remember.push_back({"links from Thunderbird", {"from org.mozilla.Thunderbird"}});
    tolvane::ChooserWindow chooser(request);
    const tolvane::ChooserParts parts(chooser);
    parts.remember_options.at(1)->click();
    chooser.show();
    std::cout << chooser.winId() << std::endl;
    QTimer::singleShot(seconds * 1000, &application, &QApplication::quit);
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[2]) == "--chooser")
        return show_chooser(argc, argv, std::atoi(argv[1]));
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tolvane-screenshot-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path folder(pattern);
    fs::create_directories(folder / "profiles");
    fs::create_directories(folder / "bin");
    std::ofstream(folder / "profiles" / "default_profiles.json") << SAMPLE_LIBRARY;
    // Links no rule knows ask where they open, switched on in an earlier session.
    std::ofstream(folder / "profiles" / "tolvane_state.json")
        << R"({"last_browser": "chromium", "last_url": "https://shop.test/cart", )"
           R"("logging_enabled": false, "ask_unclaimed_links": true})";
    // A stand-in browser that exits at once, so Launch has something to start.
    const fs::path browser = folder / "bin" / "chromium";
    std::ofstream(browser) << "#!/bin/sh\nexit 0\n";
    fs::permissions(browser, fs::perms::owner_all);
    // A desktop whose handler of web links is Tolvane, put in place of Firefox ESR, so the
    // links switch shows ticked: a stand-in tolvane-open behind Tolvane's entry, chosen in
    // the desktop's list, and the note of the browser it replaced. The module beside this
    // tool names that browser as menus do.
    const fs::path home = folder / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local/share/applications");
    const fs::path open_program = folder / "tolvane-open";
    std::ofstream(open_program) << "#!/bin/sh\nexit 0\n";
    fs::permissions(open_program, fs::perms::owner_all);
    std::ofstream(home / ".local/share/applications/tolvane-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tolvane\nNoDisplay=true\nExec="
        << open_program.string() << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=tolvane-open.desktop\n"
           "x-scheme-handler/https=tolvane-open.desktop\n";
    std::ofstream(folder / "replaced-browser.txt")
        << "default-web-browser=firefox-esr.desktop\nx-scheme-handler/http=firefox-esr.desktop\n"
           "x-scheme-handler/https=firefox-esr.desktop\n";
    std::error_code no_module;
    fs::create_symlink(tolvane::app_root() / "tolvane-desktop-entry.so",
                       folder / "tolvane-desktop-entry.so", no_module);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    // The desktop's tools stay reachable beside the stand-in browser.
    ::setenv("PATH", ((folder / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

    QApplication application(argc, argv);
    NoDialogs dialogs;
    QMainWindow window;
    tolvane::TolvaneApp running(&window, folder, dialogs);
    const tolvane::WindowParts app(window, running);
    // The desktop is asked once the first frame is painted, and answers beside the event loop.
    window.show();
    const QDeadlineTimer answered(20000);
    while (!app.links_checkbox->isChecked() && !answered.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto pick = [](tolvane::ReadOnlyCombo* combo, int index) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    };

    pick(app.profile_combo, 3);
    app.delete_button->click();
    pick(app.profile_combo, 1);
    app.rule_pattern_entry->setText(QStringLiteral("*.shop.test"));
    pick(app.rule_profile_combo, 1);
    app.add_rule_button->click();
    app.url_entry->setText(QStringLiteral("https://shop.test/cart"));
    app.launch_button->click();
    app.url_entry->setText(QStringLiteral("https://news.example/today"));
    app.match_button->click();
    app.rules_tree->selectionModel()->select(
        app.rules_model->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    if (argc > 2 && std::string(argv[2]) == "--dropdown") {
        QTimer::singleShot(300, app.profile_combo, [&app] { app.profile_combo->showPopup(); });
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    QTimer::singleShot(seconds * 1000, &application, &QApplication::quit);
    const int status = QApplication::exec();
    fs::remove_all(folder);
    return status;
}
