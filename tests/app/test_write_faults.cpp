// Writes that fail: a folder standing at a document's path, a file standing where its folder
// should be, and a full disk. Each failure must reach the standard error stream and the
// window (a warn line and the status) naming the path and the reason, stop the action right
// after its change in memory, leave the old file as it was and the window running, and the
// next action after the fault is cleared must store everything. Each action is a row of a
// table, run under each fault. The same rules, without the window, are in
// tests/core/test_session_write_faults.cpp; these rows prove the window's wiring.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/packs.hpp"
#include "../support/profiles.hpp"
#include "../support/write_faults.hpp"
#include "reliability_helpers.hpp"
#include "test_support.hpp"
#include "tolvane/core/logger.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

class WriteFaults : public AppTest {
  protected:
    WindowParts& start_with_library() {
        write_library(LIBRARY_TEXT);
        WindowParts& tolvane = start();
        pick(tolvane.profile_combo, 1);  // Beta
        return tolvane;
    }

    // Runs `action` under `fault` and checks the report, and that nothing on screen moved but
    // the line and the status that name the failure.
    std::string run_failing(Fault& fault, const std::function<void()>& action) {
        const std::vector<std::string> lines = console_texts();
        const std::string shown_status = status_text();
        const auto entries = widgets::combo_entries(app->profile_combo);
        const std::string shown_profile = app->profile_combo->text().toStdString();
        const std::string shown_name = app->profile_name_entry->text().toStdString();
        const auto rows = table_rows();
        fault.apply();
        std::string report;
        {
            CerrCapture errors;
            action();
            report = errors.text();
        }
        EXPECT_NE(report.find("stopped:"), std::string::npos) << report;
        EXPECT_NE(report.find(fault.named_path().string()), std::string::npos) << report;
        EXPECT_NE(report.find(fault.reason()), std::string::npos) << report;
        expect_failure_shown(lines, fault.named_path().string(), fault.reason());
        EXPECT_EQ(widgets::combo_entries(app->profile_combo), entries) << "selectors refreshed";
        EXPECT_EQ(app->profile_combo->text().toStdString(), shown_profile);
        EXPECT_EQ(app->profile_name_entry->text().toStdString(), shown_name);
        EXPECT_EQ(table_rows(), rows) << "rules table refreshed";
        EXPECT_TRUE(dialogs.boxes.empty());
        fault.expect_untouched();
        return report;
    }

    // The console holds `before` and one warn line more, which names the file and the reason
    // (the file may lie inside the named path); the status names them too.
    void expect_failure_shown(const std::vector<std::string>& before, const std::string& path,
                              const std::string& reason) {
        const std::vector<ConsoleLine> shown = console();
        ASSERT_EQ(shown.size(), before.size() + 1) << "one line says what failed";
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(shown[i].text, before[i]);
        EXPECT_TRUE(shown.back().text.starts_with("Could not write " + path)) << shown.back().text;
        EXPECT_TRUE(shown.back().text.ends_with(": " + reason)) << shown.back().text;
        EXPECT_EQ(shown.back().colour, widgets::WARN_COLOUR);
        // "Could not write NAME: REASON." with NAME the last part of the line's path.
        const std::string lead = "Could not write ";
        const std::string tail = ": " + reason + ".";
        const std::string status = status_text();
        ASSERT_TRUE(status.starts_with(lead) && status.ends_with(tail)) << status;
        const std::string name =
            status.substr(lead.size(), status.size() - lead.size() - tail.size());
        const std::string line_path = shown.back().text.substr(
            lead.size(), shown.back().text.size() - lead.size() - reason.size() - 2);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(line_path.ends_with("/" + name)) << line_path << " / " << status;
    }

    // A later action must work and leave no report.
    void run_clean(const std::function<void()>& action) {
        CerrCapture errors;
        action();
        EXPECT_EQ(errors.text(), "");
    }
};

// Every action that writes the profile library, on two libraries (and on none), against
// both faults.
TEST_F(WriteFaults, LibraryWritesStopAfterTheirChangeInMemory) {
    const Json pack = Json::object(
        {{"profiles", Json::array({Json::object({{"name", "Imp"}})})}, {"pack", true}});
    const Json small_pack = library_json({profile_json("P", "ua-p", {}, "")});
    struct Case {
        const char* action;
        std::optional<std::string> library;  // the library file before; none when empty
        int picked;                          // the profile picked before; -1 for none
        std::function<void()> prepare;
        std::function<QPushButton*(WindowParts&)> button;
        std::function<Json()> expected;  // the library in memory after the failed write
        std::size_t index;               // current_profile_index after it
    };
    const auto library = library_value;
    const std::string small = to_json_text(small_library());
    const std::vector<Case> cases = {
        {"new profile", LIBRARY_TEXT, 1, [] {}, [](WindowParts& a) { return a.new_profile_button; },
         [&] {
             Json l = library();
             l["profiles"].push_back(new_profile_json());
             return l;
         },
         2},
        {"save profile", LIBRARY_TEXT, 1,
         [this] { app->profile_name_entry->setText("  Edited Beta "); },
         [](WindowParts& a) { return a.save_button; },
         [&] {
             Json l = library();
             l["profiles"][1]["name"] = "Edited Beta";
             return l;
         },
         1},
        {"delete profile", LIBRARY_TEXT, 1, [] {}, [](WindowParts& a) { return a.delete_button; },
         [&] {
             Json l = library();
             l["profiles"].erase(1);
             return l;
         },
         0},
        {"add rule", LIBRARY_TEXT, 1,
         [this] {
             app->rule_pattern_entry->setText("*.new.test");
             pick(app->rule_profile_combo, 0);
         },
         [](WindowParts& a) { return a.add_rule_button; },
         [&] {
             Json l = library();
             l["profiles"][0]["rules"].push_back(Json::object({{"pattern", "*.new.test"}}));
             return l;
         },
         1},
        {"delete selected", LIBRARY_TEXT, 1, [this] { select_rows({0}); },
         [](WindowParts& a) { return a.delete_rule_button; },
         [&] {
             Json l = library();
             l["profiles"][0]["rules"].erase(0);
             return l;
         },
         1},
        {"import", LIBRARY_TEXT, 1,
         [&, this] {
             write_file(folder / "pack.json", to_json_text(pack));
             dialogs.open_answers.push_back(
                 QString::fromStdString((folder / "pack.json").string()));
         },
         [](WindowParts& a) { return a.import_button; }, [&] { return pack; },
         1},  // the index is reset only after the write
        // The same six on the small library, the first profile picked where it matters.
        {"new profile, small library", small, 0, [] {},
         [](WindowParts& a) { return a.new_profile_button; },
         [&] {
             Json l = small_library();
             l["profiles"].push_back(new_profile_json());
             return l;
         },
         2},
        {"save profile, small library", small, 0,
         [this] { app->profile_name_entry->setText("Renamed"); },
         [](WindowParts& a) { return a.save_button; },
         [&] {
             Json l = small_library();
             l["profiles"][0]["name"] = "Renamed";
             return l;
         },
         0},
        {"delete profile, small library", small, 1, [] {},
         [](WindowParts& a) { return a.delete_button; },
         [&] {
             Json l = small_library();
             l["profiles"].erase(1);
             return l;
         },
         0},
        {"add rule, small library", small, 0,
         [this] {
             pick(app->rule_profile_combo, 0);
             app->rule_pattern_entry->setText("new.test");
         },
         [](WindowParts& a) { return a.add_rule_button; },
         [&] {
             Json l = small_library();
             l["profiles"][0]["rules"].push_back(Json{{"pattern", "new.test"}});
             return l;
         },
         0},
        {"delete selected, small library", small, 0, [this] { select_rows({0}); },
         [](WindowParts& a) { return a.delete_rule_button; },
         [&] {
             Json l = small_library();
             l["profiles"][0]["rules"] = Json::array();
             return l;
         },
         0},
        {"import, small library", small, 1,
         [&, this] {
             write_file(folder / "pack.json", to_json_text(small_pack));
             dialogs.open_answers.push_back(
                 QString::fromStdString((folder / "pack.json").string()));
         },
         [](WindowParts& a) { return a.import_button; }, [&] { return small_pack; }, 1},
        // With no library at all the new profile is held in memory only.
        {"new profile, no library", std::nullopt, -1, [] {},
         [](WindowParts& a) { return a.new_profile_button; },
         [] { return library_json({new_profile_json()}); }, 0},
    };
    for (const bool folder_at_path : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.action) +
                         (folder_at_path ? ", folder at the path" : ", file at the folder"));
            fs::remove_all(folder / "profiles");
            if (c.library)
                write_library(*c.library);
            start();
            if (c.picked >= 0)
                pick(app->profile_combo, c.picked);
            c.prepare();
            FolderAtPath folder_fault(profiles_path());
            FileAtFolder file_fault(folder / "profiles");
            Fault& fault = folder_at_path ? static_cast<Fault&>(folder_fault) : file_fault;

            run_failing(fault, [&] { click(c.button(*app)); });
            const Json expected = c.expected();
            EXPECT_EQ(app->session().library(), expected);
            EXPECT_EQ(app->session().current_profile_index(), c.index);

            fault.clear();
            if (c.library) {
                EXPECT_EQ(read_file(profiles_path()), *c.library) << "the old file changed";
            } else {
                EXPECT_FALSE(fs::exists(profiles_path()));
            }

            // The next change stores the failed one with it.
            run_clean([&] { click(app->new_profile_button); });
            Json stored = expected;
            stored["profiles"].push_back(new_profile_json());
            EXPECT_EQ(app->session().library(), stored);
            EXPECT_EQ(read_file(profiles_path()), to_json_text(stored));
            EXPECT_EQ(console_texts().back(), "New profile created.");
            EXPECT_EQ(status_text(), "Profile created.");
            EXPECT_EQ(app->profile_combo->count(), static_cast<int>(stored["profiles"].size()));
        }
    }
}

TEST_F(WriteFaults, StateWriteOfTheLoggingSwitch) {
    for (const bool folder_at_path : {true, false}) {
        SCOPED_TRACE(folder_at_path ? "folder at the path" : "file at the folder");
        start_with_library();
        FolderAtPath folder_fault(state_path());
        FileAtFolder file_fault(folder / "profiles");
        Fault& fault = folder_at_path ? static_cast<Fault&>(folder_fault) : file_fault;

        run_failing(fault, [&] { click_check_button(app->logging_checkbox); });
        // The switch springs back to what is stored, in memory too, and no log was begun.
        EXPECT_FALSE(app->logging_checkbox->isChecked());
        EXPECT_FALSE(app->session().logging_enabled());
        EXPECT_EQ(app->session().state().value("logging_enabled", Json()), false);
        EXPECT_EQ(app->session().logger(), nullptr);
        EXPECT_TRUE(files_in(log_dir()).empty());

        fault.clear();
        EXPECT_FALSE(fs::exists(state_path()));
        run_clean([&] { click_check_button(app->logging_checkbox); });
        EXPECT_TRUE(app->logging_checkbox->isChecked());
        ASSERT_NE(app->session().logger(), nullptr);
        const auto lines = file_lines(app->session().logger()->path);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("System logging enabled: "), std::string::npos);
        EXPECT_EQ(read_document(state_path()), app->session().state());
        EXPECT_EQ(app->session().state().value("logging_enabled", Json()), true);

        run_clean([&] { click_check_button(app->logging_checkbox); });
        EXPECT_FALSE(app->logging_checkbox->isChecked());
        EXPECT_EQ(read_document(state_path()), app->session().state());
        EXPECT_EQ(app->session().state().value("logging_enabled", Json()), false);
        EXPECT_EQ(console_texts().back(), "System logging disabled.");
        std::error_code ignored;
        fs::remove_all(folder / "profiles", ignored);
        fs::remove_all(log_dir(), ignored);
    }
}

TEST_F(WriteFaults, StateWriteOfTheLaunchStartsNoBrowser) {
    RecordingBrowser browser(folder / "browser");
    for (const bool folder_at_path : {true, false}) {
        SCOPED_TRACE(folder_at_path ? "folder at the path" : "file at the folder");
        browser.clear();
        start_with_library();
        FolderAtPath folder_fault(state_path());
        FileAtFolder file_fault(folder / "profiles");
        Fault& fault = folder_at_path ? static_cast<Fault&>(folder_fault) : file_fault;

        app->url_entry->setText(" https://failing.test/ ");
        run_failing(fault, [&] { click(app->launch_button); });
        EXPECT_EQ(app->session().state(), Json::object({{"last_browser", "chromium"},
                                                        {"last_url", "https://failing.test/"},
                                                        {"logging_enabled", false}}));
        EXPECT_TRUE(dialogs.boxes.empty());
        fault.clear();

        // The switch pressed while the state still cannot be written springs back: off in
        // memory too, no log begun.
        run_failing(fault, [&] { click_check_button(app->logging_checkbox); });
        EXPECT_FALSE(app->logging_checkbox->isChecked());
        EXPECT_EQ(app->session().state().value("logging_enabled", Json()), false);
        EXPECT_EQ(app->session().logger(), nullptr);
        EXPECT_TRUE(files_in(log_dir()).empty());
        fault.clear();

        // The next launch that can be written stores its own change and the switch as shown.
        app->url_entry->setText("https://working.test/");
        run_clean([&] { click(app->launch_button); });
        EXPECT_EQ(status_text(), "Launched chromium with Beta");
        EXPECT_EQ(read_file(state_path()), to_json_text(Json{{"last_browser", "chromium"},
                                                             {"last_url", "https://working.test/"},
                                                             {"logging_enabled", false}}));
        EXPECT_EQ(read_document(state_path()), app->session().state());
        EXPECT_EQ(app->session().state().value("last_url", Json()), "https://working.test/");
        // Only the second press started a browser.
        ASSERT_TRUE(eventually([&] { return browser.count() >= 1; }));
        const auto records = browser.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].argv.back(), "https://working.test/");
        std::error_code ignored;
        fs::remove_all(folder / "profiles", ignored);
    }
}

TEST_F(WriteFaults, PackExportChangesNothing) {
    for (const bool folder_at_path : {true, false}) {
        SCOPED_TRACE(folder_at_path ? "folder at the path" : "file at the folder");
        start_with_library();
        const fs::path target = folder / "out" / "pack.json";
        FolderAtPath folder_fault(target);
        FileAtFolder file_fault(folder / "out");
        Fault& fault = folder_at_path ? static_cast<Fault&>(folder_fault) : file_fault;
        const Json held = app->session().library();

        dialogs.save_answers.push_back(QString::fromStdString(target.string()));
        run_failing(fault, [&] { click(app->export_button); });
        EXPECT_EQ(app->session().library(), held);
        EXPECT_EQ(read_file(profiles_path()), LIBRARY_TEXT);
        EXPECT_FALSE(fs::exists(state_path()));

        fault.clear();
        dialogs.save_answers.push_back(QString::fromStdString(target.string()));
        run_clean([&] { click(app->export_button); });
        EXPECT_EQ(read_file(target), to_json_text(held));
        EXPECT_EQ(console_texts().back(), "Exported profiles to: " + target.string());
        EXPECT_EQ(status_text(), "Profiles exported.");
        fs::remove_all(folder / "out");
    }
}

TEST_F(WriteFaults, SessionLogFolderBlockedByAFile) {
    start_with_library();
    FileAtFolder fault(log_dir());
    run_failing(fault, [&] { click_check_button(app->logging_checkbox); });
    // No log could be begun, so the switch was not stored and springs back.
    EXPECT_FALSE(app->logging_checkbox->isChecked());
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_FALSE(app->session().logging_enabled());
    EXPECT_EQ(app->session().logger(), nullptr);

    fault.clear();
    run_clean([&] { click_check_button(app->logging_checkbox); });  // on, this time
    EXPECT_TRUE(app->logging_checkbox->isChecked());
    EXPECT_EQ(read_document(state_path()).value_or(Json()).value("logging_enabled", Json()), true);
    ASSERT_NE(app->session().logger(), nullptr);
    EXPECT_TRUE(fs::is_directory(log_dir()));
    const auto lines = file_lines(app->session().logger()->path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] System logging enabled: " +
                            app->session().logger()->path.filename().string()),
              std::string::npos);
}

// A folder where the session log file is: each action shows its console line, then stops
// before its status, and a warn line and the status name the log file; the failing logger
// stays active, even when switched off.
TEST_F(WriteFaults, SessionLogFileBlockedByAFolder) {
    RecordingBrowser browser(folder / "browser");
    start_with_library();
    click_check_button(app->logging_checkbox);
    ASSERT_NE(app->session().logger(), nullptr);
    const fs::path log_file = app->session().logger()->path;
    const auto first_lines = file_lines(log_file);
    ASSERT_EQ(first_lines.size(), 1u);

    struct Case {
        const char* action;
        std::function<void()> act;
        std::string console_line;    // shown before the failed write
        std::function<void()> also;  // what else the action did before it stopped
    };
    const std::vector<Case> cases = {
        {"match URL", [this] { click(app->match_button); },
         "Rule match for https://example.com: Beta", [] {}},
        {"new profile", [this] { click(app->new_profile_button); }, "New profile created.",
         [this] {
             Json stored = library_value();
             stored["profiles"].push_back(new_profile_json());
             EXPECT_EQ(read_file(profiles_path()), to_json_text(stored));
             EXPECT_EQ(app->profile_combo->count(), 3);
             pick(app->profile_combo, 1);  // Beta again
         }},
        {"launch", [this] { click(app->launch_button); },
         "Launch requested: browser=chromium profile=Beta",
         [this] { EXPECT_TRUE(fs::exists(state_path())); }},
        {"logging off", [this] { click_check_button(app->logging_checkbox); },
         "System logging disabled.",
         [this] {
             EXPECT_FALSE(app->logging_checkbox->isChecked());
             EXPECT_EQ(
                 read_document(state_path()).value_or(Json()).value("logging_enabled", Json()),
                 false);
             EXPECT_NE(app->session().logger(), nullptr);  // the failing logger stays active
         }},
        {"match URL after logging off", [this] { click(app->match_button); },
         "Rule match for https://example.com: Beta", [] {}},
    };
    FolderAtPath fault(log_file);
    fault.apply();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        {
            CerrCapture errors;
            c.act();
            EXPECT_NE(errors.text().find("stopped:"), std::string::npos) << errors.text();
            EXPECT_NE(errors.text().find(log_file.string()), std::string::npos) << errors.text();
            EXPECT_NE(errors.text().find(std::strerror(EISDIR)), std::string::npos)
                << errors.text();
        }
        const std::vector<ConsoleLine> shown = console();
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[shown.size() - 2].text, c.console_line);
        EXPECT_EQ(shown.back().text,
                  "Could not write " + log_file.string() + ": " + std::strerror(EISDIR));
        EXPECT_EQ(shown.back().colour, widgets::WARN_COLOUR);
        EXPECT_EQ(status_text(), "Could not write " + log_file.filename().string() + ": " +
                                     std::strerror(EISDIR) + ".");
        EXPECT_TRUE(dialogs.boxes.empty());
        c.also();
        fault.expect_untouched();
    }
    // The launch stopped before the browser was started.
    EXPECT_EQ(browser.count(), 0u);

    fault.clear();
    EXPECT_EQ(file_lines(log_file), first_lines) << "the old file changed";
    run_clean([&] { click(app->match_button); });
    EXPECT_EQ(status_text(), "Matched profile: Beta");
    const auto lines = file_lines(log_file);
    // The match line, and the line that tells the fallback apart: no rule matched.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with("] Rule match for https://example.com: Beta")) << lines[1];
    EXPECT_NE(lines[2].find("] No rule matched: the selected profile. "), std::string::npos)
        << lines[2];
}

}  // namespace
}  // namespace tolvane::testing
