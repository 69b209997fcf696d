// The library written by two programs: the window's session and the link chooser's "remember".
// Each applies its change to the library as it stands on disk, under the lock, so neither
// writes over a rule the other added; a profile shown earlier is found again where it went.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_folder.hpp"
#include "session_fixture.hpp"
#include "tolvane/core/library_file.hpp"

namespace tolvane::testing {
namespace {

Json library_on_disk(const std::filesystem::path& folder) {
    return Json::parse(read_file(library_path_in(folder)));
}

std::vector<std::string> patterns_in(const Json& rules) {
    std::vector<std::string> patterns;
    for (const Json& rule : rules)
        patterns.push_back(rule.at("pattern").get<std::string>());
    return patterns;
}

TEST(LibraryFile, FindsTheProfileItShowedWhereverItWent) {
    const Json work = {{"name", "Work"}, {"user_agent", "W"}, {"rules", Json::array()}};
    const Json home = {{"name", "Home"}, {"user_agent", "H"}, {"rules", Json::array()}};
    const Json renamed = {{"name", "Office"}, {"user_agent", "W"}, {"rules", Json::array()}};
    const Json edited = {{"name", "Work"}, {"user_agent", "W2"}};
    const Json with_rule = {
        {"name", "Work"}, {"user_agent", "W"}, {"rules", Json::array({{{"pattern", "a.test"}}})}};
    const Json other = {{"name", "Other"}, {"user_agent", "O"}};
    struct Case {
        const char* what;
        Json profiles;
        std::optional<std::size_t> found;
    };
    const std::vector<Case> cases = {
        {"unchanged", Json::array({home, work}), 1},
        {"a rule added to it", Json::array({home, with_rule}), 1},
        {"edited, same name", Json::array({home, edited}), 1},
        {"renamed: taken for another one", Json::array({home, renamed}), std::nullopt},
        {"edited, but its name is not its own", Json::array({home, edited, edited}), std::nullopt},
        {"moved by a profile inserted before it", Json::array({other, home, work}), 2},
        {"removed", Json::array({home}), std::nullopt},
        {"replaced by another profile", Json::array({home, other}), std::nullopt},
        {"no profiles at all", Json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(locate_profile(Json{{"profiles", c.profiles}}, work, 1), c.found);
    }
}

// A window's hold is what tells other programs not to make a library of their own: it lasts as
// long as the holder, whoever asks sees it, and it neither takes nor waits for the writers' lock.
TEST(LibraryFile, AWindowsHoldIsSeenWhileItLastsAndMeetsNoLock) {
    const TempFolder temp("/tmp/tolvane-hold-");
    const std::filesystem::path folder = temp.path();
    EXPECT_FALSE(library_held_by_window(folder));
    {
        const LibraryHolder holder(folder);
        EXPECT_TRUE(library_held_by_window(folder));
        const LibraryLock lock(folder, std::chrono::milliseconds(0));
        EXPECT_TRUE(lock.held());
        const LibraryHolder second(folder);  // a second window holds it too
        EXPECT_TRUE(library_held_by_window(folder));
    }
    EXPECT_FALSE(library_held_by_window(folder));
    const LibraryLock lock(folder);
    EXPECT_FALSE(library_held_by_window(folder));
    EXPECT_FALSE(library_held_by_window(folder / "missing"));
}

// What a look at a document finds after each kind of change another program makes.
TEST(LibraryFile, ALookTellsAChangeFromAFileThatOnlyLooksChanged) {
    const TempFolder temp("/tmp/tolvane-look-");
    const std::filesystem::path folder = temp.path();
    const std::filesystem::path path = folder / "document.json";
    using Change = StoredDocument::Change;
    struct Case {
        const char* what;
        std::function<void()> act;
        Change change;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, Change::none},
        {"written again with the same bytes", [&] { write_file(path, "{\"a\": 1}"); },
         Change::none},
        {"other bytes", [&] { write_file(path, "{\"a\": 2}"); }, Change::changed},
        {"removed", [&] { std::filesystem::remove(path); }, Change::vanished},
        {"still removed", [] {}, Change::none},
        {"put back as it was", [&] { write_file(path, "{\"a\": 2}"); }, Change::none},
        {"removed again", [&] { std::filesystem::remove(path); }, Change::vanished},
        {"back with other bytes", [&] { write_file(path, "{\"a\": 3}"); }, Change::changed},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         Change::not_a_file},
    };
    write_file(path, "{\"a\": 1}");
    StoredDocument document(folder, path);
    EXPECT_EQ(document.read().bytes, std::optional<std::string>("{\"a\": 1}"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        const StoredDocument::Look look = document.look();
        EXPECT_EQ(look.change, c.change);
        if (c.change == Change::changed) {
            EXPECT_EQ(look.read.bytes, std::optional<std::string>(read_file(path)));
        }
    }
}

// A write lands only on the version its change was made on; one that found another writer
// first, or the lock held, leaves the document and the folder as they were.
TEST(LibraryFile, AWriteLandsOnlyOnTheVersionItWasMadeOn) {
    const TempFolder temp("/tmp/tolvane-commit-");
    const std::filesystem::path folder = temp.path();
    const std::filesystem::path path = folder / "profiles" / "document.json";
    using Commit = StoredDocument::Commit;
    write_file(path, "first");
    StoredDocument document(folder, path);
    document.read();

    write_file(path, "another writer's");
    EXPECT_EQ(document.commit("mine", LibraryLock::PATIENCE), Commit::changed_meanwhile);
    EXPECT_EQ(read_file(path), "another writer's");
    EXPECT_EQ(document.look().change, StoredDocument::Change::changed);
    EXPECT_EQ(document.commit("mine", LibraryLock::PATIENCE), Commit::written);
    EXPECT_EQ(read_file(path), "mine");
    EXPECT_EQ(document.look().change, StoredDocument::Change::none);

    {
        const LibraryLock held(folder);
        EXPECT_THROW(document.commit("later", std::chrono::milliseconds(20)), LockBusy);
    }
    EXPECT_EQ(read_file(path), "mine");
    EXPECT_EQ(files_in(folder / "profiles").size(), 1u) << "a temporary was left behind";

    std::filesystem::remove(path);
    EXPECT_EQ(document.commit("written back", LibraryLock::PATIENCE), Commit::changed_meanwhile);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(document.look().change, StoredDocument::Change::vanished);
    EXPECT_EQ(document.commit("written back", LibraryLock::PATIENCE), Commit::written);
    EXPECT_EQ(read_file(path), "written back");
}

// The form through a reload: what the user typed stays, a field the user left follows the
// library, and a field whose stored value did not change is not touched.
TEST(LibraryFile, TheFormFollowsTheStoredProfileOnlyWhereTheUserTypedNothing) {
    const ProfileForm before{"Work", "UA", "--a", "", "", false};
    struct Case {
        const char* what;
        ProfileForm shown;
        ProfileForm stored;
        ProfileForm after;
    };
    const std::vector<Case> cases = {
        {"nothing typed, nothing stored", before, before, before},
        {"typed, nothing stored",
         {"Work", "UA", "--a", "meeting notes", "", false},
         before,
         {"Work", "UA", "--a", "meeting notes", "", false}},
        {"typed in one field, another stored",
         {"Work", "UA", "--a", "meeting notes", "", false},
         {"Work", "UA 2", "--a", "", "firefox", true},
         {"Work", "UA 2", "--a", "meeting notes", "firefox", true}},
        {"typed in the field that was stored",
         {"Work", "UA typed", "--a", "", "", false},
         {"Work", "UA stored", "--a", "", "", false},
         {"Work", "UA typed", "--a", "", "", false}},
        {"nothing typed, every field stored",
         before,
         {"Office", "UA 2", "--b", "n", "chrome", true},
         {"Office", "UA 2", "--b", "n", "chrome", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(form_after_reload(c.shown, before, c.stored), c.after);
    }
}

class RememberTest : public SessionFolderTest {
  protected:
    std::optional<std::string> remember(std::optional<std::size_t> position, const Json& profile,
                                        std::vector<std::string> patterns) {
        return remember_rule(folder, RememberedRule{position, profile, std::move(patterns)});
    }
};

TEST_F(RememberTest, AppendsToTheProfileAndToYourBrowserWithoutRepeats) {
    write_library(R"({"profiles": [{"name": "A", "rules": [{"pattern": "old.test"}]},
                                   {"name": "B"}], "extra": 1})");
    const Json b = {{"name", "B"}};
    EXPECT_EQ(remember(1, b, {"example.co.uk", "*.example.co.uk"}), std::nullopt);
    EXPECT_EQ(remember(1, b, {"example.co.uk"}), std::nullopt);  // already there: not twice
    EXPECT_EQ(remember(std::nullopt, Json(), {"news.test"}), std::nullopt);
    EXPECT_EQ(remember(std::nullopt, Json(), {"news.test", "more.test:8080"}), std::nullopt);

    const Json library = library_on_disk(folder);
    EXPECT_EQ(patterns_in(library["profiles"][0]["rules"]), std::vector<std::string>{"old.test"});
    EXPECT_EQ(patterns_in(library["profiles"][1]["rules"]),
              (std::vector<std::string>{"example.co.uk", "*.example.co.uk"}));
    EXPECT_EQ(patterns_in(library[YOUR_BROWSER_MEMBER]),
              (std::vector<std::string>{"news.test", "more.test:8080"}));
    EXPECT_EQ(library["extra"], 1);  // members it does not know stay
}

TEST_F(RememberTest, YourBrowserRuleMakesTheLibraryWhenThereIsNone) {
    EXPECT_EQ(remember(std::nullopt, Json(), {"news.test"}), std::nullopt);
    EXPECT_EQ(library_on_disk(folder),
              Json::parse(R"({"profiles": [], "your_browser": [{"pattern": "news.test"}]})"));
}

TEST_F(RememberTest, KeepsNothingAndSaysWhyWhenItCannot) {
    const std::string unreadable = R"({"profiles": [{"name": "A"},]})";
    struct Case {
        const char* what;
        std::optional<std::string> library;
        std::optional<std::size_t> position;
        Json profile;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"unreadable library", unreadable, 0, {{"name", "A"}}, "cannot be read (line 1"},
        {"unusable library", R"({"profiles": 5})", 0, {{"name", "A"}}, "cannot be used"},
        {"the profile went",
         R"({"profiles": [{"name": "B"}]})",
         0,
         {{"name", "A"}},
         "the profile \"A\" is no longer in the library"},
        {"rules that are no list",
         R"({"profiles": [{"name": "A", "rules": 3}]})",
         0,
         {{"name", "A"}},
         "are not a list"},
        {"your_browser that is no list", R"({"profiles": [], "your_browser": "x"})", std::nullopt,
         Json(), "is not a list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_folder();
        if (c.library)
            write_library(*c.library);
        const std::optional<std::string> problem = remember(c.position, c.profile, {"a.test"});
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->rfind("The rule was not kept: ", 0), 0u) << *problem;
        EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
        EXPECT_EQ(read_file(profiles_path()), c.library.value_or(""));
        EXPECT_EQ(files_in(profiles_folder()).size(), c.library ? 1u : 0u);
    }
}

TEST_F(RememberTest, AFailedWriteNamesTheFile) {
    write_file(folder / "profiles", "a file where the folder should be");
    const std::optional<std::string> problem = remember(std::nullopt, Json(), {"a.test"});
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("cannot write " + (folder / "profiles").string()), std::string::npos)
        << *problem;
}

TEST_F(RememberTest, ALockHeldByAnotherWriterIsWaitedForAndAHungOneIsNamed) {
    write_library(R"({"profiles": [{"name": "A"}]})");
    std::optional<LibraryLock> held(std::in_place, folder);
    ASSERT_TRUE(held->held());
    EXPECT_THROW(LibraryLock(folder, std::chrono::milliseconds(50)), std::runtime_error);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.reset();
    });
    EXPECT_EQ(remember(0, Json{{"name", "A"}}, {"a.test"}), std::nullopt);  // waits, then keeps
    release.join();
    EXPECT_EQ(patterns_in(library_on_disk(folder)["profiles"][0]["rules"]),
              std::vector<std::string>{"a.test"});
}

// The window's session and a remembering program in turn: every action of the window works on
// the library as it stands on disk, so what the other program added survives each of them.
TEST_F(RememberTest, TheWindowsActionsKeepWhatAnotherProgramRemembered) {
    write_library(R"({"profiles": [{"name": "Work", "user_agent": "W"}, {"name": "Home"}]})");
    Session& window = start();
    const Json work = *window.profile_at(0);
    EXPECT_EQ(remember(0, work, {"wiki.corp.test"}), std::nullopt);
    EXPECT_EQ(remember(std::nullopt, Json(), {"news.test"}), std::nullopt);

    window.add_rule("home.test", "Home");
    window.save_profile(ProfileForm{"Work", "W2", "", "", "", false});
    window.delete_rule("home.test", "Home");
    EXPECT_EQ(remember(0, *window.profile_at(0), {"mail.corp.test"}), std::nullopt);
    window.new_profile();
    window.add_rule("shop.test", "Home");

    const Json library = library_on_disk(folder);
    EXPECT_EQ(library, window.library());
    EXPECT_EQ(library["profiles"][0]["user_agent"], "W2");
    EXPECT_EQ(patterns_in(library["profiles"][0]["rules"]),
              (std::vector<std::string>{"wiki.corp.test", "mail.corp.test"}));
    EXPECT_EQ(patterns_in(library["profiles"][1]["rules"]), std::vector<std::string>{"shop.test"});
    EXPECT_EQ(patterns_in(library[YOUR_BROWSER_MEMBER]), std::vector<std::string>{"news.test"});
    EXPECT_EQ(library["profiles"].size(), 3u);
}

TEST_F(RememberTest, SyncFollowsTheCurrentProfileAndSavesFormsOfOnesThatWent) {
    write_library(R"({"profiles": [{"name": "A"}, {"name": "B"}]})");
    Session& window = start();
    ASSERT_TRUE(window.select_profile(1));
    EXPECT_FALSE(window.sync_library().reloaded);  // nothing changed: nothing to do

    // Another program puts a profile in front: B is still the current profile, one further on.
    write_library(R"({"profiles": [{"name": "New"}, {"name": "A"}, {"name": "B"}]})");
    const Session::LibrarySync moved = window.sync_library();
    EXPECT_TRUE(moved.reloaded);
    EXPECT_TRUE(moved.current_kept);
    EXPECT_EQ(window.current_position(), std::optional<std::size_t>(2));
    EXPECT_EQ(window.library()["profiles"].size(), 3u);

    // B goes, and the form the user still holds for it is saved as a profile of its own.
    write_library(R"({"profiles": [{"name": "New"}, {"name": "A"}]})");
    const Report saved = window.save_profile(ProfileForm{"B edited", "", "", "", "", false});
    EXPECT_EQ(saved.status, std::optional<std::string>("Profile saved."));
    const Json library = library_on_disk(folder);
    ASSERT_EQ(library["profiles"].size(), 3u);
    EXPECT_EQ(library["profiles"][0]["name"], "New");
    EXPECT_EQ(library["profiles"][1]["name"], "A");
    EXPECT_EQ(library["profiles"][2]["name"], "B edited");
}

TEST_F(RememberTest, ALibraryLeftUnreadableIsKeptAsideAndTheWindowGoesOnWithItsOwn) {
    write_library(R"({"profiles": [{"name": "A"}]})");
    Session& window = start();
    const std::string broken = R"({"profiles": [{"name": "A"},, ]})";
    write_library(broken);

    const Session::LibrarySync sync = window.sync_library();
    EXPECT_FALSE(sync.reloaded);
    ASSERT_EQ(sync.report.lines.size(), 1u);
    EXPECT_EQ(sync.report.lines[0].tag, LogTag::warn);
    EXPECT_NE(sync.report.lines[0].text.find("Profile library unreadable (line 1"),
              std::string::npos)
        << sync.report.lines[0].text;
    EXPECT_NE(sync.report.lines[0].text.find("changed by another program"), std::string::npos);
    EXPECT_EQ(window.library(), Json::parse(R"({"profiles": [{"name": "A"}]})"));
    // Said once, not again at every look.
    EXPECT_TRUE(window.sync_library().report.lines.empty());

    // The next change writes the library the window had; the broken bytes stay in their copy.
    window.add_rule("a.test", "A");
    EXPECT_EQ(library_on_disk(folder), window.library());
    const std::vector<std::filesystem::path> kept = kept_copies(profiles_path(), UNREADABLE_LABEL);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), broken);
}

// A library removed under the window is written back from what it shows, by the look that finds
// it gone or by the next action, and says so; the window's profiles are all there again.
TEST_F(RememberTest, ALibraryRemovedUnderTheWindowIsWrittenBackFromWhatItShows) {
    const std::string library = R"({"profiles": [{"name": "Work"}, {"name": "Home"}]})";
    const std::string written_back =
        "The library file was removed by another program; Tolvane wrote back the library it shows.";
    struct Case {
        const char* what;
        std::function<void()> remove;
        std::function<Report(Session&)> act;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"the file, then a look",
         [this] { std::filesystem::remove(profiles_path()); },
         [](Session& s) { return s.sync_library().report; },
         {written_back}},
        {"the profiles folder, then a look",
         [this] { std::filesystem::remove_all(profiles_folder()); },
         [](Session& s) { return s.sync_library().report; },
         {written_back}},
        {"the file, then a rule added",
         [this] { std::filesystem::remove(profiles_path()); },
         [](Session& s) { return s.add_rule("a.test", "Home"); },
         {written_back, "Added rule: a.test -> Home"}},
        {"the file, then an export",
         [this] { std::filesystem::remove(profiles_path()); },
         [this](Session& s) { return s.export_library(folder / "pack.json", "pack.json"); },
         {written_back, "Exported profiles to: pack.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session& window = start_on(library);
        c.remove();
        const Report report = c.act(window);
        std::vector<std::string> lines;
        for (const ReportLine& line : report.lines)
            lines.push_back(line.text);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(library_on_disk(folder), window.library());
        EXPECT_EQ(window.library()["profiles"].size(), 2u);
        EXPECT_TRUE(window.sync_library().report.lines.empty());  // said once
    }
}

// A program that remembers a rule while the library is gone from under a window waits for the
// window to write it back, and adds its rule to that: the window's profiles and the rule both
// stay. (Before the window could write it back, such a program made a library of its rule
// alone, and the window took it up in place of its own.)
TEST_F(RememberTest, ARuleRememberedWhileTheWindowsLibraryIsGoneJoinsItsProfiles) {
    Session& window = start_on(R"({"profiles": [{"name": "Work"}, {"name": "Home"}]})");
    std::filesystem::remove(profiles_path());
    std::atomic<bool> done{false};
    std::optional<std::string> problem;
    std::thread chooser([&] {
        problem = remember_rule(folder, {std::nullopt, Json(), {"news.test"}});
        done = true;
    });
    while (!done) {
        window.sync_library();  // the window's look, as its folder watch would run it
        std::this_thread::yield();
    }
    chooser.join();
    window.sync_library();
    EXPECT_EQ(problem, std::nullopt);
    const Json library = library_on_disk(folder);
    EXPECT_EQ(library["profiles"].size(), 2u);
    EXPECT_EQ(patterns_in(library[YOUR_BROWSER_MEMBER]), std::vector<std::string>{"news.test"});
    EXPECT_EQ(window.library(), library);
}

// Two windows (or any two writers) of the state: a change of one member is made on the state as
// it stands on disk, so the other's switches stay, and each window takes up the other's.
TEST_F(RememberTest, ASecondWriterOfTheStateKeepsTheFirstOnesSwitches) {
    struct Case {
        const char* what;
        std::function<void(Session&)> act;
        Json state;  // on disk afterwards
    };
    const std::vector<Case> cases = {
        {"a launch",
         [](Session& s) {
             Report report;
             ASSERT_TRUE(s.plan_launch("chromium", "https://b.test/", report).has_value());
         },
         Json{{"last_browser", "chromium"},
              {"last_url", "https://b.test/"},
              {"logging_enabled", true},
              {ASK_UNCLAIMED_MEMBER, true}}},
        {"the ask switch off", [](Session& s) { s.set_asking_for_unclaimed_links(false); },
         Json{{"last_browser", "chromium"},
              {"last_url", DEFAULT_URL},
              {"logging_enabled", true},
              {ASK_UNCLAIMED_MEMBER, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session& second = start_on(R"({"profiles": [{"name": "Work"}]})");
        Session first(folder);
        first.set_logging(true);
        first.close_log();
        first.set_asking_for_unclaimed_links(true);
        c.act(second);
        EXPECT_EQ(Json::parse(read_file(state_path())), c.state);
        EXPECT_EQ(second.state(), c.state);
        EXPECT_EQ(second.asking_for_unclaimed_links(), c.state[ASK_UNCLAIMED_MEMBER]);
        EXPECT_FALSE(second.logging_enabled());  // its own log stays as it was
        const std::uint64_t version = first.state_version();
        EXPECT_TRUE(first.sync_state().lines.empty());
        EXPECT_EQ(first.state_version(), version + 1);
        EXPECT_EQ(first.state(), c.state);
    }
}

// Several programs remembering at once while another session edits: after all of them, every
// remembered pattern is there, exactly once, and so is every rule the session added.
TEST_F(RememberTest, ConcurrentWritersLoseNothing) {
    write_library(R"({"profiles": [{"name": "A"}, {"name": "B"}, {"name": "C"}]})");
    constexpr int WRITERS = 4;
    constexpr int EACH = 30;
    std::vector<pid_t> children;
    for (int writer = 0; writer < WRITERS; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < EACH; ++i) {
                const std::string pattern =
                    "w" + std::to_string(writer) + "-" + std::to_string(i) + ".test";
                const std::size_t at = static_cast<std::size_t>(i % 3);
                const Json shown = {{"name", std::string(1, static_cast<char>('A' + at))}};
                const std::optional<std::string> problem =
                    i % 4 == 3 ? remember_rule(folder, {std::nullopt, Json(), {pattern}})
                               : remember_rule(folder, {at, shown, {pattern}});
                failures += problem ? 1 : 0;
            }
            ::_exit(failures);
        }
        children.push_back(child);
    }
    Session& window = start();
    for (int i = 0; i < 20; ++i) {
        window.add_rule("s" + std::to_string(i) + ".test", "C");
        if (i % 5 == 4)
            window.delete_rule("s" + std::to_string(i - 1) + ".test", "C");
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const Json library = library_on_disk(folder);
    std::vector<std::string> all;
    for (const Json& profile : library["profiles"]) {
        for (const std::string& pattern : patterns_in(profile.value("rules", Json::array())))
            all.push_back(pattern);
    }
    for (const std::string& pattern : patterns_in(library[YOUR_BROWSER_MEMBER]))
        all.push_back(pattern);
    for (int writer = 0; writer < WRITERS; ++writer) {
        for (int i = 0; i < EACH; ++i) {
            const std::string pattern =
                "w" + std::to_string(writer) + "-" + std::to_string(i) + ".test";
            EXPECT_EQ(std::count(all.begin(), all.end(), pattern), 1) << pattern;
        }
    }
    for (int i = 0; i < 20; ++i) {
        const bool deleted = i % 5 == 3;
        EXPECT_EQ(std::count(all.begin(), all.end(), "s" + std::to_string(i) + ".test"),
                  deleted ? 0 : 1)
            << i;
    }
}

}  // namespace
}  // namespace tolvane::testing
