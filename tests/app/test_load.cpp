// Ten thousand actions in a row with the session log on: the library on disk must end equal
// to the one in memory, the log must hold exactly one line per console message, and memory
// may grow only by what the console itself keeps.
#include <random>
#include <string>
#include <vector>

#include "reliability_helpers.hpp"
#include "test_support.hpp"
#include "tolvane/core/library.hpp"

namespace tolvane::testing {
namespace {

const char* const SMALL_LIBRARY = R"({
  "profiles": [
    {"name": "Alpha", "user_agent": "UA-A", "extra_args": ["--a"], "notes": "", "rules": [{"pattern": "*.alpha.test"}]},
    {"name": "Beta", "user_agent": "UA-B", "extra_args": [], "notes": "b", "rules": []},
    {"name": "Gamma", "user_agent": "UA-G", "extra_args": [], "notes": "", "rules": [{"pattern": "gamma.test"}], "keep": {"x": [1, 2]}}
  ],
  "library-extra": "stays"
})";

using LoadTest = AppTest;

TEST_F(LoadTest, TenThousandActionsKeepDiskLogAndMemoryInStep) {
    write_library(SMALL_LIBRARY);
    WindowParts& tolvane = start();
    click_check_button(tolvane.logging_checkbox);
    ASSERT_NE(tolvane.session().logger(), nullptr);
    const std::size_t first_logged_line = console().size() - 1;  // "System logging enabled"

    std::mt19937 random(424242);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const std::vector<std::string> urls = {"https://www.alpha.test/x", "https://gamma.test/",
                                           "https://beta.test/", "", "https://x.rule3.test/"};
    auto profile_count = [&] {
        return static_cast<int>(profiles_of(tolvane.session().library())->size());
    };

    constexpr int ACTIONS = 10000;
    constexpr int WARM_UP = 500;
    long resident_after_warm_up = 0;
    std::size_t console_bytes_after_warm_up = 0;
    CerrCapture errors;
    for (int i = 0; i < ACTIONS; ++i) {
        if (i == WARM_UP) {
            resident_after_warm_up = resident_kib();
            console_bytes_after_warm_up =
                static_cast<std::size_t>(tolvane.log_text->document()->characterCount());
        }
        const int roll = below(100);
        if (roll < 40) {
            tolvane.url_entry->setText(
                QString::fromStdString(urls[static_cast<std::size_t>(below(5))]));
            click(tolvane.match_button);
        } else if (roll < 65) {
            pick(tolvane.profile_combo, below(profile_count()));
        } else if (roll < 77) {
            tolvane.rule_pattern_entry->setText(
                QString::fromStdString("*.rule" + std::to_string(below(6)) + ".test"));
            pick(tolvane.rule_profile_combo, below(profile_count()));
            click(tolvane.add_rule_button);
        } else if (roll < 89) {
            if (tolvane.rules_model->rowCount() > 0) {
                select_rows({below(tolvane.rules_model->rowCount())});
            }
            click(tolvane.delete_rule_button);
        } else if (roll < 94) {
            tolvane.notes_entry->setText(QString::fromStdString("note " + std::to_string(i)));
            click(tolvane.save_button);
        } else if (profile_count() < 6) {
            click(tolvane.new_profile_button);
        } else {
            click(tolvane.delete_button);
        }
        if (i % 1000 == 999) {
            ASSERT_EQ(errors.text(), "") << "after action " << i;
        }
    }
    EXPECT_EQ(errors.text(), "");
    EXPECT_TRUE(dialogs.boxes.empty());

    // The document on disk is what memory holds, extra members included.
    EXPECT_EQ(read_document(profiles_path()), tolvane.session().library());
    EXPECT_EQ(tolvane.session().library().value("library-extra", Json()), "stays");

    // One log line per console message since logging was switched on, in order, each the
    // message after its time stamp.
    const std::vector<ConsoleLine> lines = console();
    const std::vector<std::string> logged = file_lines(tolvane.session().logger()->path);
    ASSERT_EQ(logged.size(), lines.size() - first_logged_line);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const std::string& line = logged[i];
        ASSERT_GT(line.size(), 21u);
        ASSERT_EQ(line[0], '[') << line;
        ASSERT_EQ(line.substr(20, 2), "] ") << line;
        ASSERT_EQ(line.substr(22), lines[first_logged_line + i].text) << "line " << i;
    }
    EXPECT_GT(logged.size(), static_cast<std::size_t>(ACTIONS / 2));

    // The console keeps every message by design; nothing else may pile up. The allowance
    // per console character is generous (a text document spends far more than one byte per
    // character on blocks and formats), the fixed part covers allocator slack.
    const long resident_at_end = resident_kib();
    const auto console_growth = static_cast<long>(tolvane.log_text->document()->characterCount()) -
                                static_cast<long>(console_bytes_after_warm_up);
    const long allowed_kib = 16 * 1024 + console_growth * 64 / 1024;
    const long grown_kib = resident_at_end - resident_after_warm_up;
    std::cout << "[ load     ] " << ACTIONS << " actions, " << logged.size() << " log lines, "
              << "console +" << console_growth << " characters, resident memory +" << grown_kib
              << " KiB (allowed " << allowed_kib << " KiB)" << std::endl;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine: resident size says nothing there.
    (void)allowed_kib;
#else
    EXPECT_LE(grown_kib, allowed_kib);
#endif
}

}  // namespace
}  // namespace tolvane::testing
