// Nothing the user had is lost, without the window: a library or state document that cannot
// be used is kept beside itself when the session starts, start_notices() says so, the first
// writing action leaves that copy alone, and a copy that cannot be made blocks every write
// over the document until it can. tests/app/test_kept_documents.cpp runs the window's part.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../support/profiles.hpp"
#include "../support/unusable_documents.hpp"
#include "session_fixture.hpp"
#include "tolvane/core/kept_copies.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const Json WORKING_LIBRARY =
    library_json({profile_json("Work", "UA-W", {"--w"}, "n", rules_json({"*.example.com"}))});

// The first writing actions a user may take.
struct Action {
    const char* label;
    bool writes_library;  // with the working library loaded
    bool writes_state;    // with the working library loaded
    std::function<Report(Session&, const fs::path& pack)> run;
};

const std::vector<Action>& actions() {
    static const std::vector<Action> all = {
        {"new profile", true, false, [](Session& s, const fs::path&) { return s.new_profile(); }},
        {"save profile", true, false,
         [](Session& s, const fs::path&) {
             return s.save_profile({"Saved", "ua", "", ""});
         }},
        {"delete profile", true, false,
         [](Session& s, const fs::path&) { return s.delete_profile(); }},
        {"add rule", true, false,
         [](Session& s, const fs::path&) { return s.add_rule("*.added.test", "Work"); }},
        {"import", true, false,
         [](Session& s, const fs::path& pack) { return s.import_library(pack, pack.string()); }},
        {"launch", false, true,
         [](Session& s, const fs::path&) {
             Report report;
             s.plan_launch("chromium", DEFAULT_URL, report);
             return report;
         }},
        {"logging on", false, true,
         [](Session& s, const fs::path&) { return s.set_logging(true); }},
    };
    return all;
}

std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class SessionKeptDocuments : public SessionFolderTest {
  protected:
    void SetUp() override {
        SessionFolderTest::SetUp();
        write_file(pack_path(), to_json_text(library_json({profile_json("Imp", "UA-I", {}, "")})));
    }

    fs::path pack_path() const { return folder / "pack.json"; }

    // The copy that `notice` names for `document`, checked against the whole sentence; empty
    // when the sentence is not what it must be.
    static fs::path copy_named(const std::string& notice, const fs::path& document,
                               const Kind& kind, const std::string& name,
                               const std::string& starting) {
        const std::string label = kind.said.starts_with("unreadable") ? "unreadable" : "unusable";
        const std::regex sentence(escaped(name + " " + kind.said) + "; kept as (" +
                                  escaped(document.filename().string()) + "\\." + label +
                                  "-[0-9]{8}_[0-9]{6}(-[0-9]+)?), starting with " +
                                  escaped(starting) + "\\.");
        std::smatch found;
        if (!std::regex_match(notice, found, sentence)) {
            ADD_FAILURE() << "start-up said: " << notice;
            return {};
        }
        return document.parent_path() / found[1].str();
    }

    // One row: `kind` at `document`, start, check the notice and the copy, act, check again.
    void run_row(const fs::path& document, const Kind& kind, const std::string& name,
                 const std::string& starting, const Action& action, bool writes_library,
                 bool writes_state) {
        write_file(document, kind.bytes);
        const std::string library_before = read_file(profiles_path());
        const std::string state_before = read_file(state_path());
        Session& s = start();
        const std::vector<std::string> notices = s.start_notices();
        ASSERT_EQ(notices.size(), 1u);
        const fs::path kept = copy_named(notices[0], document, kind, name, starting);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(read_file(kept), kind.bytes) << "the copy differs from the file";
        EXPECT_EQ(read_file(document), kind.bytes) << "start-up changed the file";

        try {
            action.run(s, pack_path());
        } catch (const std::exception& error) {
            FAIL() << "the action failed: " << error.what();
        }
        EXPECT_EQ(read_file(kept), kind.bytes) << "the copy changed";
        EXPECT_EQ(read_file(profiles_path()) != library_before, writes_library)
            << (writes_library ? "the library was not written" : "the library was written");
        EXPECT_EQ(read_file(state_path()) != state_before, writes_state)
            << (writes_state ? "the state was not written" : "the state was written");
        if (read_file(document) != kind.bytes) {
            EXPECT_TRUE(load_json(document).has_value()) << "the new document does not read";
        }
        // Exactly one copy of its kind, and no temporary file beside it.
        std::size_t copies = 0;
        for (const fs::path& file : files_in(document.parent_path())) {
            const std::string file_name = file.filename().string();
            EXPECT_EQ(file_name.find(".tmp"), std::string::npos) << file_name;
            if (file_name.starts_with(document.filename().string() + ".un"))
                ++copies;
        }
        EXPECT_EQ(copies, 1u);
        // A second start reads what the action wrote, or names the same copy again.
        const std::vector<std::string> again = start().start_notices();
        if (read_file(document) == kind.bytes) {
            EXPECT_EQ(again, notices);
        } else {
            EXPECT_TRUE(again.empty()) << again.front();
        }
    }
};

TEST_F(SessionKeptDocuments, AnUnusableLibrarySurvivesTheFirstWritingAction) {
    for (const Kind& kind : LIBRARY_KINDS) {
        for (const Action& action : actions()) {
            SCOPED_TRACE(std::string(kind.label) + ", then " + action.label);
            clear_folder();
            // The library shows no profile, so only the actions that make one write it, and
            // the launch has nothing to record.
            const bool writes_library = action.label == "new profile"s ||
                                        action.label == "save profile"s ||
                                        action.label == "import"s;
            run_row(profiles_path(), kind, "Profile library", "an empty library", action,
                    writes_library, action.label == "logging on"s);
            if (action.label == "import"s) {
                // The library that the import replaced is kept as well, and named.
                const std::vector<fs::path> before =
                    kept_copies(profiles_path(), BEFORE_IMPORT_LABEL);
                ASSERT_EQ(before.size(), 1u);
                EXPECT_EQ(read_file(before[0]), kind.bytes);
            }
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(SessionKeptDocuments, AnUnusableStateDocumentSurvivesTheFirstWritingAction) {
    for (const Kind& kind : STATE_KINDS) {
        for (const Action& action : actions()) {
            SCOPED_TRACE(std::string(kind.label) + ", then " + action.label);
            clear_folder();
            write_library(to_json_text(WORKING_LIBRARY));
            run_row(state_path(), kind, "State document", "the default state", action,
                    action.writes_library, action.writes_state);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(SessionKeptDocuments, TheImportNamesTheReplacedUnusableLibrary) {
    write_library(LIBRARY_KINDS[0].bytes);
    Session& s = start();
    const Report report = s.import_library(pack_path(), "pack.json");
    const std::vector<fs::path> before = kept_copies(profiles_path(), BEFORE_IMPORT_LABEL);
    ASSERT_EQ(before.size(), 1u);
    expect_report(
        report,
        {"Profiles imported.",
         {{"Imported profiles from: pack.json", LogTag::good},
          {"Previous library kept as " + before[0].filename().string() + ".", LogTag::muted}}});
}

TEST_F(SessionKeptDocuments, BothDocumentsUnusableGiveTwoNoticesInOrder) {
    write_library(LIBRARY_KINDS[0].bytes);
    write_state(STATE_KINDS[1].bytes);
    const std::vector<std::string> notices = start().start_notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0].starts_with("Profile library unreadable (line 6, column 3: "))
        << notices[0];
    EXPECT_TRUE(notices[1].starts_with("State document unreadable (line 1, column 1: "))
        << notices[1];
    // The defaults they start with.
    EXPECT_EQ(session->library(), (Json{{"profiles", Json::array()}}));
    EXPECT_EQ(session->state(), (Json{{"last_browser", DEFAULT_BROWSER},
                                      {"last_url", DEFAULT_URL},
                                      {"logging_enabled", false}}));
}

TEST_F(SessionKeptDocuments, DocumentsThatCanBeUsedGiveNoNotice) {
    struct Case {
        const char* label;
        std::optional<std::string> library;
        std::optional<std::string> state;
    };
    const std::vector<Case> cases = {
        {"neither exists", std::nullopt, std::nullopt},
        {"both fine", to_json_text(WORKING_LIBRARY), R"({"last_browser": "firefox"})"},
        {"an empty object for each", "{}", "{}"},
        {"rules of another kind are the rules' business", R"({"profiles": [{"rules": 1}]})",
         std::nullopt},
        {"a state member of another kind", std::nullopt, R"({"logging_enabled": [1]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(start_on(c.library, 0, c.state).start_notices().empty());
        const std::size_t documents = (c.library ? 1u : 0u) + (c.state ? 1u : 0u);
        EXPECT_EQ(files_in(profiles_folder()).size(), documents) << "something was kept";
    }
}

// ---- A copy that cannot be made ------------------------------------------------------------

// A document far larger than what a write over it would be: the copy needs room that the
// new, short document does not.
const std::string BIG_UNREADABLE = "[" + std::string(8192, ' ') + "1,]";
const std::string BIG_UNREADABLE_SAID = "unreadable (line 1, column 8196: trailing comma)";
const std::string BIG_UNUSABLE =
    "{\"profiles\": {\"name\": \"Mine\"}, \"pad\": \"" + std::string(8192, 'p') + "\"}";
const std::string BIG_UNUSABLE_SAID = "unusable (\"profiles\" is not a list)";
constexpr rlim_t ROOM = 4096;  // bytes a file may grow to while the copy cannot be made

// Without room for the copy the document must not be written over: start-up says so, every
// write over it is refused until the copy can be made, and then the write goes through.
TEST_F(SessionKeptDocuments, ACopyThatCannotBeMadeBlocksTheWrite) {
    struct Case {
        const char* label;
        bool library;  // the document is the library, else the state
        std::string bytes;
        std::string said;
        const char* action;  // one of actions()
    };
    const std::vector<Case> cases = {
        {"unreadable library", true, BIG_UNREADABLE, BIG_UNREADABLE_SAID, "new profile"},
        {"unreadable library", true, BIG_UNREADABLE, BIG_UNREADABLE_SAID, "save profile"},
        {"unreadable library", true, BIG_UNREADABLE, BIG_UNREADABLE_SAID, "import"},
        {"unusable library", true, BIG_UNUSABLE, BIG_UNUSABLE_SAID, "new profile"},
        {"unusable library", true, BIG_UNUSABLE, BIG_UNUSABLE_SAID, "save profile"},
        {"unreadable state", false, BIG_UNREADABLE, BIG_UNREADABLE_SAID, "launch"},
        {"unreadable state", false, BIG_UNREADABLE, BIG_UNREADABLE_SAID, "logging on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ", then " + c.action);
        clear_folder();
        const Action* action = nullptr;
        for (const Action& candidate : actions()) {
            if (candidate.label == std::string(c.action))
                action = &candidate;
        }
        ASSERT_NE(action, nullptr);
        const fs::path document = c.library ? profiles_path() : state_path();
        if (!c.library)
            write_library(to_json_text(WORKING_LIBRARY));
        write_file(document, c.bytes);
        const std::string notice =
            (c.library ? "Profile library " : "State document ") + c.said +
            "; no copy could be made (" + std::strerror(EFBIG) + "), so it is not replaced, " +
            (c.library ? "starting with an empty library." : "starting with the default state.");

        // Exit status of the child: the first step that went wrong, 0 when none did.
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = ROOM;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(90);
            Session s(folder);
            if (s.start_notices() != std::vector<std::string>{notice})
                ::_exit(1);
            try {
                action->run(s, pack_path());
                ::_exit(2);
            } catch (const fs::filesystem_error& error) {
                if (error.code().value() != EFBIG || error.path1() != document)
                    ::_exit(3);
            } catch (...) {
                ::_exit(4);
            }
            if (read_file(document) != c.bytes ||
                files_in(document.parent_path()).size() != (c.library ? 1u : 2u))
                ::_exit(5);
            if (action->label == std::string("logging on") &&
                (s.logging_enabled() || s.logger() != nullptr))
                ::_exit(6);
            // Room again: the copy is made first, then the write goes through.
            limit.rlim_cur = unlimited;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(91);
            try {
                action->run(s, pack_path());
            } catch (...) {
                ::_exit(7);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: the notice, 2: the write was not refused, 3: another error, 4: not a file "
               "error, 5: the folder changed, 6: logging began, 7: the later write failed";

        const std::string label = c.said.starts_with("unreadable") ? "unreadable" : "unusable";
        const std::vector<fs::path> kept = kept_copies(document, label);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), c.bytes);
        EXPECT_NE(read_file(document), c.bytes);
        EXPECT_TRUE(load_json(document).has_value());
        EXPECT_EQ(temporaries_in(document.parent_path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvane::testing
