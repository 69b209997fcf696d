// A private application folder for one Session, and the checks every session test shares:
// the report of an action compared whole, and the documents as files.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_folder.hpp"
#include "tolvane/core/session.hpp"

namespace tolvane {

// Readable failure messages: the tag by name rather than by number.
inline void PrintTo(const ReportLine& line, std::ostream* out) {
    static const char* const names[] = {"accent", "good", "warn", "muted"};
    *out << "{\"" << line.text << "\", " << names[static_cast<int>(line.tag)] << "}";
}

}  // namespace tolvane

namespace tolvane::testing {

// A report as a test writes it down; compared with what an action returned, field by field.
struct ExpectedReport {
    ExpectedReport() = default;
    ExpectedReport(std::optional<std::string> status_, std::vector<ReportLine> lines_ = {},
                   std::optional<std::string> warning_ = std::nullopt,
                   std::optional<std::string> error_ = std::nullopt)
        : status(std::move(status_)),
          lines(std::move(lines_)),
          warning(std::move(warning_)),
          error(std::move(error_)) {}

    std::optional<std::string> status;
    std::vector<ReportLine> lines;
    std::optional<std::string> warning;
    std::optional<std::string> error;
};

inline void expect_report(const Report& actual, const ExpectedReport& expected) {
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.lines, expected.lines);
    EXPECT_EQ(actual.warning, expected.warning);
    EXPECT_EQ(actual.error, expected.error);
}

// Nothing to show at all: the window leaves everything as it is.
inline void expect_empty_report(const Report& actual) {
    expect_report(actual, {});
}

class SessionFolderTest : public ::testing::Test {
  protected:
    void TearDown() override { session.reset(); }

    std::filesystem::path profiles_folder() const { return folder / "profiles"; }
    std::filesystem::path profiles_path() const {
        return profiles_folder() / "default_profiles.json";
    }
    std::filesystem::path state_path() const { return profiles_folder() / "tolvane_state.json"; }
    std::filesystem::path log_dir() const { return folder / "logs"; }

    void write_library(const std::string& text) const { write_file(profiles_path(), text); }
    void write_state(const std::string& text) const { write_file(state_path(), text); }

    // A new session over the folder as it is now (the previous one is dropped first).
    Session& start() {
        session.reset();
        session = std::make_unique<Session>(folder);
        return *session;
    }

    // A fresh folder holding `library` and `state` (no file for none), a session on it, and
    // the profile at `picked` made current: where every row of a table starts.
    Session& start_on(const std::optional<std::string>& library, std::size_t picked = 0,
                      const std::optional<std::string>& state = std::nullopt) {
        clear_folder();
        if (library)
            write_library(*library);
        if (state)
            write_state(*state);
        Session& started = start();
        if (picked > 0 && !started.select_profile(picked))
            ADD_FAILURE() << "no profile at " << picked;
        return started;
    }

    // Removes both documents and everything kept beside them, for the next row of a table.
    void clear_folder() {
        session.reset();
        std::error_code ignored;
        std::filesystem::remove_all(profiles_folder(), ignored);
        std::filesystem::remove_all(log_dir(), ignored);
    }

    TempFolder temp{"/tmp/tolvane-session-"};
    const std::filesystem::path folder = temp.path();
    std::unique_ptr<Session> session;
};

}  // namespace tolvane::testing
