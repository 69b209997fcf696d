// Writes that fail, without the window: a folder standing at a document's path, a file
// standing where its folder should be, a full disk. Every action must throw a file error that
// names the path and the system's reason, keep its change in memory, leave the old file and
// no temporary behind, and the next write after the fault is cleared must store everything.
// tests/app/test_write_faults.cpp runs the same table through the window.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/file_limit.hpp"
#include "../support/packs.hpp"
#include "../support/profiles.hpp"
#include "../support/write_faults.hpp"
#include "session_fixture.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

// Passes for the named path itself and for what lies below it, comparing text without looking at
// the disk. With "/t/out" named, "/t/out/pack.json" passes, while "/t/outer.json" does not,
// because the slash belongs to the prefix. The looser match is needed when a fault names a blocked
// folder and the error names something inside it.
bool lies_in(const fs::path& path, const fs::path& named) {
    if (path == named)
        return true;
    // A named path that already ended in a slash would get a second one here and match nothing
    // below it, so it must come without one.
    const std::string prefix = named.string() + "/";
    return path.string().starts_with(prefix);
}

// Tests lay out a folder, build a fault and hand it to run_failing with the action. They then
// compare memory and disk, and clear the fault themselves before they look at the old file or
// write again.
class SessionWriteFaults : public SessionFolderTest {
  protected:
    // Runs `action` under `fault`: it must throw a file error naming the fault's path with the
    // fault's reason, and failure_report must put that into the window's words.
    void run_failing(Fault& fault, const std::function<void()>& action) {
        // Put in place only now, so the reads and writes that prepared the session are not hit by
        // the fault.
        fault.apply();
        try {
            action();
            // ADD_FAILURE records the failure and goes on, so the check of the fault below still
            // runs.
            ADD_FAILURE() << "the write did not fail";
        } catch (const fs::filesystem_error& error) {
            // This handler must stand before the next one: filesystem_error derives from
            // std::exception, and in the other order each file error would be recorded as being
            // none.
            expect_reported(error, fault.named_path(), fault.error());
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a file error: " << error.what();
        }
        // The fault is still in place here and stays so after the return. A cleared fault may be
        // passed in again, since apply runs anew on each call.
        fault.expect_untouched();
    }

    // Checks the error and the report made from it. With EISDIR for doc.json the status reads
    // "Could not write doc.json: Is a directory." and the log line gives the whole path without
    // the full stop. Both take the path from the error, since `named` may be a folder above it.
    static void expect_reported(const fs::filesystem_error& error, const fs::path& named,
                                int code) {
        EXPECT_TRUE(lies_in(error.path1(), named)) << error.path1() << " / " << named;
        EXPECT_EQ(error.code().value(), code) << error.code().message();
        // strerror may reuse its buffer on a later call, so its text is copied before
        // failure_report runs.
        const std::string reason = std::strerror(code);
        // The label does not turn up in the expected words: a file error is reported by its path
        // and reason alone.
        const Report report = failure_report("Some action", error);
        expect_report(
            report,
            {"Could not write " + error.path1().filename().string() + ": " + reason + ".",
             {{"Could not write " + error.path1().string() + ": " + reason, LogTag::warn}}});
    }
};

// Every action that writes the profile library, on two libraries (and on none), against
// both faults.
TEST_F(SessionWriteFaults, LibraryWritesStopAfterTheirChangeInMemory) {
    // This profile has nothing but a name, and the pack has an additional key. The expected
    // library after the import is this very value, so importing must neither fill in fields nor
    // drop keys.
    const Json pack = Json::object(
        {{"profiles", Json::array({Json::object({{"name", "Imp"}})})}, {"pack", true}});
    const Json small_pack = library_json({profile_json("P", "ua-p", {}, "")});
    const fs::path pack_path = folder / "pack.json";
    const fs::path small_pack_path = folder / "small-pack.json";
    // Both packs are written once and read by rows in every round, so starting a session must
    // leave them where they are.
    write_file(pack_path, to_json_text(pack));
    write_file(small_pack_path, to_json_text(small_pack));
    const std::string small = to_json_text(small_library());
    // Takes the library by value, changes that copy and hands it back, so an expected library can
    // be written as one expression in its row.
    const auto edited = [](Json library, const std::function<void(Json&)>& change) {
        change(library);
        return library;
    };
    // A row gives the library and current profile to start from, the action, and what memory must
    // hold once the write has failed.
    struct Case {
        const char* action;
        std::optional<std::string> library;  // the library file before; none when there is none
        std::size_t picked;                  // the current profile before
        std::function<void(Session&)> act;
        Json expected;      // the library in memory after the failed write
        std::size_t index;  // current_profile_index after it
    };
    // The expected index shows how far an action got before its write. With two profiles held, a
    // new one moves it from 1 to 2, deleting the second moves it from 1 to 0, and edits leave it
    // alone. Where a profile loses its last rule, an empty list stays behind instead of the key
    // going away.
    const std::vector<Case> cases = {
        {"new profile", LIBRARY_TEXT, 1, [](Session& s) { s.new_profile(); },
         edited(library_value(), [](Json& l) { l["profiles"].push_back(new_profile_json()); }), 2},
        {"save profile", LIBRARY_TEXT, 1,
         [](Session& s) {
             ProfileForm form = form_of(*s.profile_at(1));
             // The form was filled from the held profile, so the name is its one change. The
             // blanks around it are gone in the expected library, so trimming comes before the
             // write.
             form.name = "  Edited Beta ";
             s.save_profile(form);
         },
         edited(library_value(), [](Json& l) { l["profiles"][1]["name"] = "Edited Beta"; }), 1},
        {"delete profile", LIBRARY_TEXT, 1, [](Session& s) { s.delete_profile(); },
         edited(library_value(), [](Json& l) { l["profiles"].erase(1); }), 0},
        {"add rule", LIBRARY_TEXT, 1, [](Session& s) { s.add_rule("*.new.test", "Alpha"); },
         edited(library_value(),
                [](Json& l) {
                    // The rule goes to the profile named in the call, here the first, although the
                    // second is current. It is stored with its pattern and no other key.
                    l["profiles"][0]["rules"].push_back(Json{{"pattern", "*.new.test"}});
                }),
         1},
        {"delete rule", LIBRARY_TEXT, 1, [](Session& s) { s.delete_rule("*.alpha.test", "Alpha"); },
         edited(library_value(), [](Json& l) { l["profiles"][0]["rules"].erase(0); }), 1},
        // The index is reset only after the write.
        {"import", LIBRARY_TEXT, 1,
         [&](Session& s) { s.import_library(pack_path, pack_path.string()); }, pack, 1},
        // The same six on the small library, the first profile current where it matters.
        {"new profile, small library", small, 0, [](Session& s) { s.new_profile(); },
         edited(small_library(), [](Json& l) { l["profiles"].push_back(new_profile_json()); }), 2},
        {"save profile, small library", small, 0,
         [](Session& s) {
             ProfileForm form = form_of(*s.profile_at(0));
             form.name = "Renamed";
             s.save_profile(form);
         },
         edited(small_library(), [](Json& l) { l["profiles"][0]["name"] = "Renamed"; }), 0},
        {"delete profile, small library", small, 1, [](Session& s) { s.delete_profile(); },
         edited(small_library(), [](Json& l) { l["profiles"].erase(1); }), 0},
        {"add rule, small library", small, 0, [](Session& s) { s.add_rule("new.test", "A"); },
         edited(small_library(),
                [](Json& l) {
                    l["profiles"][0]["rules"].push_back(Json{{"pattern", "new.test"}});
                }),
         0},
        {"delete rule, small library", small, 0, [](Session& s) { s.delete_rule("a.test", "A"); },
         edited(small_library(), [](Json& l) { l["profiles"][0]["rules"] = Json::array(); }), 0},
        {"import, small library", small, 1,
         [&](Session& s) { s.import_library(small_pack_path, "small-pack.json"); }, small_pack, 1},
        // With no library at all the new profile is held in memory only.
        {"new profile, no library", std::nullopt, 0, [](Session& s) { s.new_profile(); },
         library_json({new_profile_json()}), 0},
    };
    // Thirteen rows against two faults make 26 rounds. True puts a folder at the library's own
    // path, false puts a file where its parent folder belongs.
    for (const bool folder_at_path : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.action) + ", " + fault_label(folder_at_path));
            // Each round starts from the library and current profile of its own row, so what an
            // earlier round stored cannot pass for a result of this one.
            Session& s = start_on(c.library, c.picked);
            // Both faults are built, but only the picked one is applied, by run_failing. The pair
            // has to live as long as the reference taken from it.
            FaultPair faults{FolderAtPath(profiles_path()), FileAtFolder(profiles_folder())};
            Fault& fault = faults.pick(folder_at_path);

            run_failing(fault, [&] { c.act(s); });
            // Compared while the fault still stands, so this is what the session holds and not
            // something read back from the disk.
            EXPECT_EQ(s.library(), c.expected);
            EXPECT_EQ(s.current_profile_index(), c.index);

            // This has to come before the reads below: until then a folder stands at the library's
            // path, or a file hides the whole folder.
            fault.clear();
            if (c.library) {
                EXPECT_EQ(read_file(profiles_path()), *c.library) << "the old file changed";
            } else {
                EXPECT_FALSE(fs::exists(profiles_path()));
            }
            EXPECT_EQ(temporaries_in(profiles_folder()), std::vector<std::string>{});
            // The round began without a state file, so one found here would mean that a change to
            // the library had written the state as well.
            EXPECT_FALSE(fs::exists(state_path()));

            // The next change stores the failed one with it.
            expect_report(s.new_profile(),
                          {"Profile created.", {{"New profile created.", LogTag::good}}});
            // A write stores the whole library held in memory, so the change that failed earlier
            // goes to disk with the new one. After a failed "new profile" on two profiles the file
            // ends up with four.
            Json stored = c.expected;
            stored["profiles"].push_back(new_profile_json());
            EXPECT_EQ(s.library(), stored);
            EXPECT_EQ(read_file(profiles_path()), to_json_text(stored));
            // The new profile becomes current wherever the index was. After the failed import of a
            // one-profile pack it stood at 1, past the end, and 1 is now the right place for the
            // added profile.
            EXPECT_EQ(s.current_profile_index(), stored["profiles"].size() - 1);
        }
    }
}

// A failed import is the one way to an index past the end of the list: the index stays as it
// was, and every action on the current profile works on the last one until it is set again.
TEST_F(SessionWriteFaults, AfterAFailedImportEveryActionWorksOnTheLastProfile) {
    // Two profiles replace six, so index 5 has nothing behind it and the last one, Q, has to stand
    // in. Its own agent, argument and rule tell it apart from P.
    const Json pack =
        library_json({profile_json("P", "ua-p", {}, ""),
                      profile_json("Q", "ua-q", {"--q"}, "", rules_json({"q.test"}))});
    const fs::path pack_path = folder / "pack.json";
    write_file(pack_path, to_json_text(pack));
    const auto without_q = [&] {
        Json library = pack;
        library["profiles"].erase(1);
        return library;
    };
    // Builds the whole profile instead of changing a name in the pack, so a save must bring back
    // the agent, arguments and rules along with the name.
    const auto q_saved_as = [&](const char* name) {
        Json library = pack;
        library["profiles"][1] = profile_json(name, "ua-q", {"--q"}, "", rules_json({"q.test"}));
        return library;
    };
    struct Case {
        const char* action;
        std::function<Report(Session&)> act;
        ExpectedReport report;
        Json library;       // afterwards
        std::size_t index;  // current_profile_index afterwards
    };
    // Matching, launching and asking for a profile to save leave the index at 5. Saving sets it to
    // 1, the place it saved to, and deleting the second of two profiles sets it to 0.
    const std::vector<Case> cases = {
        {"match, no rule matching",
         [](Session& s) { return s.match("https://none.test/"); },
         {"Matched profile: Q", {{"Rule match for https://none.test/: Q", LogTag::good}}},
         pack,
         5},
        {"launch plan",
         [](Session& s) {
             // plan_launch fills a report it is given, while the table wants one returned, so this
             // wrapper passes it on.
             Report report;
             const std::optional<LaunchPlan> plan =
                 s.plan_launch("chromium", "https://none.test/", report);
             EXPECT_EQ(plan ? plan->user_agent : "none", "ua-q");
             return report;
         },
         {std::nullopt, {{"Launch requested: browser=chromium profile=Q", LogTag::accent}}},
         pack,
         5},
        {"save",
         [](Session& s) { return s.save_profile(form_of(*s.profile_at(1))); },
         {"Profile saved.", {{"Saved profile: Q", LogTag::good}}},
         q_saved_as("Q"),
         1},
        {"save, renamed",
         [](Session& s) {
             ProfileForm form = form_of(*s.profile_at(1));
             form.name = "Renamed";
             return s.save_profile(form);
         },
         {"Profile saved.", {{"Saved profile: Renamed", LogTag::good}}},
         q_saved_as("Renamed"),
         1},
        {"delete",
         [](Session& s) { return s.delete_profile(); },
         {"Profile deleted.", {{"Deleted profile: Q", LogTag::warn}}},
         without_q(),
         0},
        {"make a profile to save: there is one",
         [](Session& s) {
             // An index past the end must not be taken for an empty library, which would make a
             // profile that nobody needs. The empty report only fits this row to the table's
             // function type.
             EXPECT_FALSE(s.make_profile_to_save().has_value());
             return Report{};
         },
         {},
         pack,
         5},
    };
    // Six profiles make 5 a valid current index before the import, and one well past the end after
    // it.
    const std::string six =
        to_json_text(library_json({profile_json("A", "", {}, ""), profile_json("B", "", {}, ""),
                                   profile_json("C", "", {}, ""), profile_json("D", "", {}, ""),
                                   profile_json("E", "", {}, ""), profile_json("F", "", {}, "")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Session& s = start_on(six, 5);
        FolderAtPath fault(profiles_path());
        run_failing(fault, [&] { s.import_library(pack_path, pack_path.string()); });
        // Cleared before the row's action, because saving and deleting write the library and are
        // expected to succeed here.
        fault.clear();
        // These three are asserted because the rest of the round means nothing without them: the
        // pack is held, the index is still 5, and the position worked with is 1, the last of two.
        ASSERT_EQ(s.library(), pack);
        ASSERT_EQ(s.current_profile_index(), 5u);
        ASSERT_EQ(s.current_position(), std::optional<std::size_t>(1));

        expect_report(c.act(s), c.report);
        EXPECT_EQ(s.library(), c.library);
        EXPECT_EQ(s.current_profile_index(), c.index);
        // The position is the index cut down to the last profile: 5 with two profiles gives 1, and
        // 0 with one gives 0. No row ends with an empty library, so the subtraction cannot wrap.
        EXPECT_EQ(s.current_position(), std::optional<std::size_t>(std::min<std::size_t>(
                                            c.index, c.library.at("profiles").size() - 1)));
    }
}

// A launch whose state cannot be written gives no plan to start; a logging switch pressed
// while it still cannot be written stays off; the next launch stores its own change.
TEST_F(SessionWriteFaults, StateWriteOfTheLaunch) {
    for (const bool folder_at_path : {true, false}) {
        SCOPED_TRACE(fault_label(folder_at_path));
        // The first round ends with a stored state. Without clearing, the second would start from
        // it and find a state file where none may be.
        clear_folder();
        write_library(LIBRARY_TEXT);
        Session& s = start();
        // The second profile is made current so that the plan at the end, named Beta, shows that
        // the choice outlived both failed writes.
        ASSERT_TRUE(s.select_profile(1));
        FaultPair faults{FolderAtPath(state_path()), FileAtFolder(profiles_folder())};
        Fault& fault = faults.pick(folder_at_path);

        Report report;
        std::optional<LaunchPlan> plan;
        run_failing(fault,
                    [&] { plan = s.plan_launch("chromium", " https://failing.test/ ", report); });
        EXPECT_FALSE(plan.has_value());
        // The plan is empty because the call threw before assigning it. The report was handed in
        // by reference and could have been filled, so its being empty shows that no launch line is
        // added ahead of the write.
        expect_empty_report(report);
        // The launch stays in memory although it was not stored, and the blanks around the address
        // are already gone.
        EXPECT_EQ(s.state(), (Json{{"last_browser", "chromium"},
                                   {"last_url", "https://failing.test/"},
                                   {"logging_enabled", false}}));
        fault.clear();
        EXPECT_FALSE(fs::exists(state_path()));
        EXPECT_EQ(read_file(profiles_path()), LIBRARY_TEXT);

        // run_failing puts the same fault back. Unlike the launch, a failed switch is undone in
        // memory too, while the address of the failed launch stays.
        run_failing(fault, [&] { s.set_logging(true); });
        EXPECT_FALSE(s.logging_enabled());
        // The default is null, so a missing key would fail here instead of counting as off.
        EXPECT_EQ(s.state().value("logging_enabled", Json()), false);
        EXPECT_EQ(s.logger(), nullptr);
        EXPECT_TRUE(files_in(log_dir()).empty());
        fault.clear();

        Report working;
        plan = s.plan_launch("chromium", "https://working.test/", working);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->profile_name, "Beta");
        expect_report(
            working,
            {std::nullopt, {{"Launch requested: browser=chromium profile=Beta", LogTag::accent}}});
        // The whole state is compared: the new launch has replaced the failed address, and nothing
        // of the refused switch has reached the file.
        const Json stored{{"last_browser", "chromium"},
                          {"last_url", "https://working.test/"},
                          {"logging_enabled", false}};
        EXPECT_EQ(read_file(state_path()), to_json_text(stored));
        EXPECT_EQ(s.state(), stored);
    }
}

// A switch that cannot be stored springs back, in memory too: the state holds what is
// stored, no log is begun.
TEST_F(SessionWriteFaults, StateWriteOfTheLoggingSwitch) {
    struct Case {
        const char* label;
        std::optional<std::string> state;  // the state file before
        bool switch_to;
    };
    // A missing switch, or one holding a value that is not a boolean, counts as off. The
    // additional keys in the rows show later whether the rest of the state is kept.
    const std::vector<Case> cases = {
        {"on, from the default state", std::nullopt, true},
        {"on, from a state without the switch", R"({"last_url": "https://s.test", "x": 1})", true},
        {"on, from a value of another kind", R"({"logging_enabled": "", "last_browser": "b"})",
         true},
        {"off, from on", R"({"logging_enabled": true, "last_browser": "b"})", false},
    };
    for (const bool folder_at_path : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + fault_label(folder_at_path));
            clear_folder();
            write_library(LIBRARY_TEXT);
            if (c.state)
                write_state(*c.state);
            Session& s = start();
            // A copy, so later changes in the session cannot alter what they are compared with.
            const Json before = s.state();
            const bool was_on = s.logging_enabled();
            // Makes sure that the row really flips the switch; otherwise the write under test
            // might not be the one that matters.
            ASSERT_NE(was_on, c.switch_to);
            FaultPair faults{FolderAtPath(state_path()), FileAtFolder(profiles_folder())};
            Fault& fault = faults.pick(folder_at_path);

            run_failing(fault, [&] { s.set_logging(c.switch_to); });
            EXPECT_EQ(s.logging_enabled(), was_on);
            EXPECT_EQ(s.state(), before);
            // This holds for the row that starts with logging on as well: the switch still reads
            // on there, but there is no log behind it.
            EXPECT_EQ(s.logger(), nullptr);
            EXPECT_TRUE(files_in(log_dir()).empty());

            fault.clear();
            if (c.state) {
                EXPECT_EQ(read_file(state_path()), *c.state) << "the old file changed";
            } else {
                EXPECT_FALSE(fs::exists(state_path()));
            }
            EXPECT_EQ(temporaries_in(profiles_folder()), std::vector<std::string>{});

            // Cleared, the same switch goes through and stores only its own key.
            const Report report = s.set_logging(c.switch_to);
            EXPECT_EQ(s.logging_enabled(), c.switch_to);
            // Built from the state before the switch, so unknown keys such as "x" must survive. A
            // value of another kind is replaced under its own key.
            Json stored = before;
            stored["logging_enabled"] = c.switch_to;
            EXPECT_EQ(s.state(), stored);
            EXPECT_EQ(read_file(state_path()), to_json_text(stored));
            // Asserted because the next check reads the first line.
            ASSERT_EQ(report.lines.size(), 1u);
            // Comparing two truth values covers both directions: the line must begin this way when
            // switched on and must not when switched off.
            EXPECT_EQ(report.lines[0].text.starts_with("System logging enabled: "), c.switch_to)
                << report.lines[0].text;
            EXPECT_EQ(s.logger() != nullptr, c.switch_to);
        }
    }
}

// Only the log folder is blocked, and the state file could be written. The log therefore has to be
// begun before the switch is stored, or the state would say on without a log.
TEST_F(SessionWriteFaults, LogFolderBlockedByAFileLeavesTheStateUnwritten) {
    write_library(LIBRARY_TEXT);
    Session& s = start();
    const Json before = s.state();
    FileAtFolder fault(log_dir());
    run_failing(fault, [&] { s.set_logging(true); });
    // No log could be begun, so the switch was not stored.
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_FALSE(s.logging_enabled());
    EXPECT_EQ(s.state(), before);
    EXPECT_EQ(s.logger(), nullptr);

    fault.clear();
    const Report report = s.set_logging(true);
    // Asserted because the expected report takes the file name from the logger.
    ASSERT_NE(s.logger(), nullptr);
    EXPECT_TRUE(fs::is_directory(log_dir()));
    expect_report(
        report,
        {std::nullopt,
         {{"System logging enabled: " + s.logger()->path.filename().string(), LogTag::good}}});
    // Read from the disk, so the switch is known to be stored and not merely held in memory.
    EXPECT_EQ(load_json(state_path()).value_or(Json()).value("logging_enabled", Json()), true);
}

// A folder where the session log file is: recording a line fails naming the log file, the old
// lines stay, and the log takes lines again once the folder is gone.
TEST_F(SessionWriteFaults, LogFileBlockedByAFolder) {
    Session& s = start();
    s.set_logging(true);
    ASSERT_NE(s.logger(), nullptr);
    // Kept before the fault goes in, as both the fault and the later reads need the path.
    const fs::path log_file = s.logger()->path;
    s.record("first line");
    const std::vector<std::string> first = file_lines(log_file);
    // Exactly one line: switching logging on puts none of its own into the file.
    ASSERT_EQ(first.size(), 1u);

    FolderAtPath fault(log_file);
    // Applied by hand instead of through run_failing: two lines are recorded under one fault, and
    // an error of another type is accepted as long as its report names the log file.
    fault.apply();
    for (const char* line :
         {"Rule match for https://example.com: no profile available", "System logging disabled."}) {
        SCOPED_TRACE(line);
        try {
            s.record(line);
            ADD_FAILURE() << "recording into a folder did not fail";
        } catch (const fs::filesystem_error& error) {
            expect_reported(error, log_file, EISDIR);
        } catch (const std::exception& error) {
            // The window reports what failure_report says; it must name the log file.
            expect_report(failure_report("Match URL", error),
                          {"Could not write " + log_file.filename().string() + ": " +
                               std::strerror(EISDIR) + ".",
                           {{"Could not write " + log_file.string() + ": " + std::strerror(EISDIR),
                             LogTag::warn}}});
        }
        fault.expect_untouched();
    }
    fault.clear();
    EXPECT_EQ(file_lines(log_file), first) << "the old file changed";
    s.record("after");
    const std::vector<std::string> lines = file_lines(log_file);
    // Two lines, not four: those that failed are lost, not held back and written later.
    ASSERT_EQ(lines.size(), 2u);
    // Only the end of the line is compared, because what stands before the bracket is not fixed
    // here.
    EXPECT_TRUE(lines[1].ends_with("] after")) << lines[1];
}

// Exporting reads the library and writes elsewhere, so a failure must leave the library in memory,
// its file and the state as they were.
TEST_F(SessionWriteFaults, PackExportChangesNothing) {
    for (const bool folder_at_path : {true, false}) {
        SCOPED_TRACE(fault_label(folder_at_path));
        clear_folder();
        write_library(LIBRARY_TEXT);
        Session& s = start();
        const fs::path target = folder / "out" / "pack.json";
        FaultPair faults{FolderAtPath(target), FileAtFolder(folder / "out")};
        Fault& fault = faults.pick(folder_at_path);
        // Copied before the export, to compare with the session afterwards and with the text of
        // the pack.
        const Json held = s.library();

        run_failing(fault, [&] { s.export_library(target, target.string()); });
        EXPECT_EQ(s.library(), held);
        EXPECT_EQ(read_file(profiles_path()), LIBRARY_TEXT);
        EXPECT_FALSE(fs::exists(state_path()));

        fault.clear();
        expect_report(
            s.export_library(target, target.string()),
            {"Profiles exported.", {{"Exported profiles to: " + target.string(), LogTag::muted}}});
        EXPECT_EQ(read_file(target), to_json_text(held));
        // Takes the written pack away, so the second round starts without one.
        fs::remove_all(folder / "out");
    }
}

// ---- A full disk: files that cannot grow, in a child process -------------------------------

TEST_F(SessionWriteFaults, AFullDiskKeepsEveryOldDocumentWhole) {
    // Written once before the loop, so clear_folder has to leave it alone for the import row.
    const fs::path pack = folder / "pack.json";
    const fs::path exported = folder / "out" / "export.json";
    write_file(pack, to_json_text(library_json({profile_json("Imp", "ua", {}, "")})));
    struct Case {
        const char* action;
        std::function<fs::path()> document;
        std::function<void(Session&)> act;
    };
    // The rows write three documents: the library, the state and an exported pack. Switching
    // logging on also begins a log, but that holds no line yet, so the state is what meets the
    // limit.
    const std::vector<Case> cases = {
        {"new profile", [this] { return profiles_path(); }, [](Session& s) { s.new_profile(); }},
        {"import", [this] { return profiles_path(); },
         [&](Session& s) { s.import_library(pack, "pack.json"); }},
        {"launch", [this] { return state_path(); },
         [](Session& s) {
             Report report;
             s.plan_launch("chromium", "https://full.test/", report);
         }},
        {"logging on", [this] { return state_path(); }, [](Session& s) { s.set_logging(true); }},
        {"export", [&] { return exported; },
         [&](Session& s) { s.export_library(exported, "export.json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        clear_folder();
        write_library(LIBRARY_TEXT);
        write_state(R"({"last_browser": "firefox"})");
        // Like the library and the state, the pack exists beforehand, so there is an old text to
        // lose in each row.
        write_file(exported, "old pack");
        Session& s = start();
        const fs::path document = c.document();
        const std::string old_text = read_file(document);
        // Every document written here is larger than the limit; the ones read are not touched.
        const int result = in_child_with_file_limit(8, [&] {
            try {
                c.act(s);
                return 1;
            } catch (const fs::filesystem_error& error) {
                // EFBIG is what a write beyond the process's file size limit gives. A disk that is
                // really full would give ENOSPC, but the limit needs no such disk.
                if (error.code().value() != EFBIG)
                    return 2;
                // Compared exactly, so an error naming a temporary file or the folder would not
                // do.
                if (error.path1() != document)
                    return 3;
                // Checked with plain comparisons, since a failed expectation recorded in the child
                // would be unknown to this process.
                const Report report = failure_report(c.action, error);
                if (report.lines.size() != 1 ||
                    report.lines[0].text !=
                        "Could not write " + document.string() + ": " + std::strerror(EFBIG) ||
                    report.status != "Could not write " + document.filename().string() + ": " +
                                         std::strerror(EFBIG) + ".")
                    return 4;
                return 0;
            } catch (...) {
                // Nothing may be thrown out of the child's body; any other exception becomes a
                // code of its own.
                return 5;
            }
        });
        EXPECT_EQ(result, 0) << "1: no failure, 2: another reason, 3: another path, "
                                "4: other words, 5: not a file error";
        EXPECT_EQ(read_file(document), old_text);
        EXPECT_EQ(temporaries_in(document.parent_path()), std::vector<std::string>{});
        // With room again the same action goes through in this process.
        c.act(s);
        // The session here knows nothing of the child's attempt, so this is the action's first
        // change and write.
        EXPECT_NE(read_file(document), old_text);
        EXPECT_TRUE(load_json(document).has_value());
    }
}

}  // namespace
}  // namespace tolvane::testing
