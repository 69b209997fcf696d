// The application a link came from: application ids of systemd units and of /proc/PID/cgroup
// texts, program names, and the way up from sample process chains, as the desktops leave them.
#include "tolvane/core/opener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tolvane/core/rules.hpp"

namespace tolvane {
namespace {

TEST(OpenerUnits, TheApplicationIdOfAUnitAsDesktopsNameThem) {
    // A unit counts only with the "app-" prefix and as a scope, service or slice. The launcher's
    // name in front and the instance behind "-" or "@" are dropped, and systemd's escape \x2d
    // turns back into "-": app-gnome-google\x2dchrome-5678.scope gives google-chrome. In
    // app-chat-99.scope the one part left is the id, but a slice with a single word, such as
    // app-gnome.slice, gives none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        // GNOME: a scope with the launcher's name and the process id.
        {"app-gnome-org.mozilla.Thunderbird-1234.scope", "org.mozilla.Thunderbird"},
        {"app-gnome-google\\x2dchrome-5678.scope", "google-chrome"},
        {"app-gnome-org.gnome.Terminal.slice", "org.gnome.Terminal"},
        // KDE: no launcher's name, a random part.
        {"app-org.kde.konsole-2b5d8e0a1f.scope", "org.kde.konsole"},
        {"app-org.kde.konversation@7f3c2a.service", "org.kde.konversation"},
        {"app-KDE-org.kde.okular@12345.service", "org.kde.okular"},
        {"app-flatpak-org.telegram.desktop@12345.service", "org.telegram.desktop"},
        {"app-org.kde.amarok.service", "org.kde.amarok"},
        {"app-niri-fuzzel-4242.scope", "fuzzel"},
        {"app-chat-99.scope", "chat"},
        // Not an application's unit.
        {"app.slice", std::nullopt},
        {"app-gnome.slice", std::nullopt},  // the slice of a launcher
        {"vte-spawn-8d1e4f6c.scope", std::nullopt},
        {"session-3.scope", std::nullopt},
        {"user@1000.service", std::nullopt},
        {"xdg-desktop-portal.service", std::nullopt},
        {"app-gnome-org.x.Y-1.mount", std::nullopt},
        {"app--1.scope", std::nullopt},
        {"app-gnome-a\\x2fb-1.scope", std::nullopt},  // an escaped "/" is no id
    };
    for (const auto& [unit, id] : rows)
        EXPECT_EQ(app_id_of_unit(unit), id) << unit;
}

TEST(OpenerUnits, TheInnermostApplicationOfACgroupFile) {
    struct Row {
        const char* label;
        std::string file;
        std::optional<std::string> id;
    };
    const std::string user = "/user.slice/user-1000.slice/user@1000.service";
    // A line reads number:controllers:path. The "0::" line is preferred wherever it stands, and
    // the "name=systemd" line counts only when that one names no application. Within a path the
    // innermost application unit wins: vte-spawn-1c2d.scope is no application's, so the Terminal
    // slice around it answers. Tolvane's own unit is skipped likewise, which leaves
    // org.example.Chat from the slice above it.
    const std::vector<Row> rows = {
        {"unified hierarchy",
         "0::" + user + "/app.slice/app-gnome-org.mozilla.Thunderbird-4711.scope\n",
         "org.mozilla.Thunderbird"},
        {"a shell of a terminal, in the terminal's slice",
         "0::" + user + "/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1c2d.scope\n",
         "org.gnome.Terminal"},
        {"hybrid: the unified line first",
         "12:pids:/\n1:name=systemd:" + user + "/app.slice/app-org.kde.konsole-ab.scope\n0::" +
             user + "/app.slice/app-org.kde.dolphin-cd.scope\n",
         "org.kde.dolphin"},
        {"hybrid: the systemd line when the unified one names none",
         "1:name=systemd:" + user + "/app.slice/app-org.kde.konsole-ab.scope\n0::/\n",
         "org.kde.konsole"},
        {"Tolvane's own scope, made by a launcher for the handler, is passed over",
         "0::" + user + "/app.slice/app-tolvane\\x2dopen-77.scope\n", std::nullopt},
        {"Tolvane's own scope inside the application that opened the link",
         "0::" + user + "/app.slice/app-org.example.Chat.slice/app-tolvane\\x2dopen@1.service\n",
         "org.example.Chat"},
        {"a service of the session", "0::" + user + "/session.slice/org.gnome.Shell@x11.service\n",
         std::nullopt},
        {"a container's root", "0::/\n", std::nullopt},
        {"the machine here", "9:name=systemd:/\n4:memory:/process_api/af62\n0::/\n", std::nullopt},
        {"a controller's line does not count", "3:cpu:/app-gnome-x.Y-1.scope\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(app_id_of_cgroups(row.file), row.id) << row.label;
}

TEST(OpenerPrograms, TheNameAProcessGoesBy) {
    struct Row {
        std::string executable;
        std::vector<std::string> arguments;
        std::string name;
    };
    // The name is the last component of the executable, or of the first argument when the
    // executable is unknown. Linux adds " (deleted)" to the link of a program whose file was
    // removed, and that must not enter the name. For an interpreter, the first argument that is no
    // option names the script: bash -x /home/u/bin/chat goes by chat. After -c or -m there is no
    // script path, so the interpreter's name stays, taken from the executable: python3.11, not
    // python3.
    const std::vector<Row> rows = {
        {"/usr/lib/thunderbird/thunderbird", {"/usr/lib/thunderbird/thunderbird"}, "thunderbird"},
        {"/opt/chat/chat (deleted)", {"chat"}, "chat"},
        {"", {"/usr/bin/konsole", "--separate"}, "konsole"},
        // Scripts go by their own name; an interpreter running code of its own by its name.
        {"/usr/bin/dash", {"/bin/sh", "/usr/bin/xdg-open", "https://a.test/"}, "xdg-open"},
        {"/usr/bin/bash", {"bash", "-x", "/home/u/bin/chat", "--go"}, "chat"},
        {"/usr/bin/bash", {"bash", "-c", "xdg-open https://a.test/"}, "bash"},
        {"/usr/bin/bash", {"-bash"}, "bash"},
        {"/usr/bin/python3.11", {"/usr/bin/python3", "-u", "/usr/bin/zulip"}, "zulip"},
        {"/usr/bin/python3.11", {"python3", "-m", "webbrowser", "https://a.test/"}, "python3.11"},
        {"/usr/bin/perl", {"perl", "--", "/usr/bin/mimeopen", "x"}, "mimeopen"},
        {"/usr/bin/node", {"node", "/usr/lib/chat/main.js"}, "main.js"},
        {"/usr/bin/nodejs-helper", {"nodejs-helper"}, "nodejs-helper"},
        // A script read from a descriptor has no name: the interpreter keeps its own.
        {"/usr/bin/bash", {"bash", "/dev/fd/3"}, "bash"},
        {"/usr/bin/bash", {"bash", "--", "/dev/fd/63", "x"}, "bash"},
        {"/usr/bin/dash", {"sh", "/proc/self/fd/5"}, "dash"},
        {"/usr/bin/python3.11", {"python3", "/proc/4711/fd/0"}, "python3.11"},
        {"/usr/bin/perl", {"perl", "/dev/stdin"}, "perl"},
        {"/usr/bin/bash", {"bash", "/proc/4711/fdinfo/3"}, "3"},  // a file of its own
    };
    for (const Row& row : rows) {
        ProcessFacts process;
        process.executable = row.executable;
        process.arguments = row.arguments;
        EXPECT_EQ(program_name(process), row.name) << row.executable;
    }
}

// A machine's processes as /proc would show them.
}  // namespace

// How a failed comparison shows an opener.
void PrintTo(const Opener& opener, std::ostream* out);
// GoogleTest finds this by argument-dependent lookup, which does not reach into an unnamed
// namespace. So the function has to stand in tolvane itself, between the two unnamed blocks.
void PrintTo(const Opener& opener, std::ostream* out) {
    *out << "{id \"" << opener.id << "\", executable \"" << opener.executable << "\"}";
}

namespace {

// One process of a sample chain. The defaults let a row end after the executable; launch fields
// left out mean a process without GIO's launch variables in its environment.
struct FakeProcess {
    pid_t parent;
    std::string executable;
    std::vector<std::string> arguments = {};
    std::string launched_entry = {};
    // The process the desktop entry was set for. A child that merely inherited the variables
    // carries the pid of an ancestor here, which tells the two apart.
    std::optional<pid_t> launched_pid = {};
};

// Runs find_opener on a process table held in memory, so a test can lay out chains the machine
// does not have. A test fills processes, calls find with the handler's pid and compares the
// opener; read then shows how far the search went.
class OpenerWay : public ::testing::Test {
  protected:
    std::map<pid_t, FakeProcess> processes;
    std::vector<pid_t> read;  // every process read, in order

    // self is the pid where the way up begins. The default cgroup text is a bare root, which names
    // no application, so only the process chain can answer unless a test passes its own text.
    std::optional<Opener> find(pid_t self, const std::string& cgroups = "0::/\n") {
        read.clear();
        return find_opener(cgroups, self, [this](pid_t pid) -> std::optional<ProcessFacts> {
            // Noted before the lookup, so a read that finds nothing is listed as well.
            read.push_back(pid);
            const auto found = processes.find(pid);
            if (found == processes.end())
                return std::nullopt;
            ProcessFacts facts;
            facts.parent = found->second.parent;
            facts.executable = found->second.executable;
            facts.arguments = found->second.arguments;
            facts.launched_entry = found->second.launched_entry;
            facts.launched_pid = found->second.launched_pid;
            return facts;
        });
    }

    static Opener opener(std::string id, std::string executable) {
        return Opener{std::move(id), std::move(executable)};
    }
};

TEST_F(OpenerWay, APlainParentThroughXdgOpenAndShells) {
    // From the bottom up: 400 is a shell running the xdg-open script and goes by xdg-open, 300 is
    // a shell running code of its own, and 200 is the first program that is neither. No unit or
    // desktop entry names it, so the id stays empty.
    processes = {
        {1, {0, "/sbin/init"}},
        {100, {1, "/usr/lib/systemd/systemd", {"/lib/systemd/systemd", "--user"}}},
        {200, {100, "/opt/chat/chat", {"chat"}}},
        {300, {200, "/usr/bin/dash", {"sh", "-c", "xdg-open \"$0\""}}},
        {400, {300, "/usr/bin/dash", {"/bin/sh", "/usr/bin/xdg-open", "https://a.test/"}}},
        {500, {400, "/opt/Tolvane/tolvane-open", {"/opt/Tolvane/tolvane-open"}}},
    };
    EXPECT_EQ(find(500), opener("", "chat"));
    // The way up is read no further than the application.
    EXPECT_EQ(read, (std::vector<pid_t>{500, 400, 300, 200}));
}

TEST_F(OpenerWay, TheScopeNamesTheApplicationWhateverStartedTheHandler) {
    // GIO started the handler for `gio open` and let it go: its parent is systemd now.
    processes = {
        {100, {1, "/usr/lib/systemd/systemd"}},
        {500,
         {100,
          "/opt/Tolvane/tolvane-open",
          {},
          "/home/u/.local/share/applications/tolvane-open.desktop",
          500}},
    };
    const std::string scope =
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
        "app-gnome-org.example.Chat-4711.scope\n";
    // The executable stays empty because the way up meets systemd and no application. The entry of
    // 500 was made for 500 itself, so it describes the handler and not the caller.
    EXPECT_EQ(find(500, scope), opener("org.example.Chat", ""));
    // Without the scope, nothing is known: the caller let go.
    EXPECT_EQ(find(500), std::nullopt);
}

TEST_F(OpenerWay, TheDesktopEntryGioNamedForTheApplication) {
    const std::string chat_entry = "/usr/share/applications/org.example.Chat.desktop";
    const std::string own_entry = "/home/u/.local/share/applications/tolvane-open.desktop";
    struct Row {
        const char* label;
        std::map<pid_t, FakeProcess> processes;
        std::optional<Opener> opener;
    };
    // An entry is judged by the process it was made for. Made for the handler itself, pid 500, it
    // says nothing about the caller, whatever its file name, and the entry further up is used.
    // Made for a process on the way up, such as 200, it names the application. Process 4242 is not
    // on the way, so there only the program name foot remains. With no pid to check, the entry is
    // believed.
    const std::vector<Row> rows = {
        {"xdg-open ran the handler's entry itself: the chat's entry is inherited",
         {{100, {1, "/usr/lib/systemd/systemd"}},
          {200, {100, "/opt/chat/chat", {"chat"}, chat_entry, 200}},
          {400, {200, "/usr/bin/dash", {"/bin/sh", "/usr/bin/xdg-open"}, chat_entry, 200}},
          {500, {400, "/opt/T/tolvane-open", {}, chat_entry, 200}}},
         Opener{"org.example.Chat", "chat"}},
        {"GIO started the handler, and its parent still waits for it",
         {{100, {1, "/usr/lib/systemd/systemd"}},
          {200, {100, "/opt/chat/chat", {"chat"}, chat_entry, 200}},
          {300, {200, "/usr/bin/gio", {"gio", "open"}, chat_entry, 200}},
          {500, {300, "/opt/T/tolvane-open", {}, own_entry, 500}}},
         Opener{"org.example.Chat", "chat"}},
        {"Tolvane's entry under another name is known by the process it was made for",
         {{200, {1, "/opt/chat/chat", {"chat"}, chat_entry, 200}},
          {500, {200, "/opt/T/tolvane-open", {}, "/x/my-browser.desktop", 500}}},
         Opener{"org.example.Chat", "chat"}},
        {"an entry named for a process not on the way up says nothing",
         {{100, {1, "/usr/lib/systemd/systemd"}},
          {300, {100, "/usr/bin/foot", {"foot"}, chat_entry, 4242}},
          {500, {300, "/opt/T/tolvane-open", {}, chat_entry, 4242}}},
         Opener{"", "foot"}},
        {"an entry without the process it was named for is taken as it is",
         {{300, {1, "/usr/bin/foot", {"foot"}, chat_entry}},
          {500, {300, "/opt/T/tolvane-open", {}, chat_entry}}},
         Opener{"org.example.Chat", "foot"}},
    };
    for (const Row& row : rows) {
        processes = row.processes;
        EXPECT_EQ(find(500), row.opener) << row.label;
    }
}

TEST_F(OpenerWay, ANameThatNamesNoApplicationIsPassedOver) {
    // Each of these becomes process 300, between the xdg-open shell and the chat program. The
    // option-like row leaves the executable empty so that the name comes from the first argument.
    const std::vector<std::pair<const char*, FakeProcess>> parents = {
        // "bash <(...)" and the like: the shell runs /dev/fd/N, and is a shell on the way.
        {"a script read from a descriptor", {200, "/usr/bin/bash", {"bash", "/dev/fd/3"}}},
        {"a program named by a number", {200, "/opt/bin/3", {"3"}}},
        {"a program named like an option", {200, "", {"-x"}}},
    };
    for (const auto& [label, parent] : parents) {
        processes = {{100, {1, "/usr/lib/systemd/systemd", {"systemd", "--user"}}},
                     {200, {100, "/opt/chat/chat", {"chat"}}},
                     {300, parent},
                     {400, {300, "/usr/bin/dash", {"/bin/sh", "/usr/bin/xdg-open"}}},
                     {500, {400, "/opt/T/tolvane-open"}}};
        const std::optional<Opener> found = find(500);
        // bash reading a descriptor goes by bash, a shell, so the search climbs on to chat. The
        // programs called 3 and -x are no shells: the search ends there with nothing, since
        // climbing on would credit chat with a link that another program opened.
        if (std::string(label) == "a script read from a descriptor")
            EXPECT_EQ(found, opener("", "chat")) << label;
        else
            EXPECT_EQ(found, std::nullopt) << label;
    }
    // Nor is a desktop entry or a unit named so.
    processes = {{100, {1, "/usr/lib/systemd/systemd"}},
                 {500, {100, "/opt/T/tolvane-open", {}, "/tmp/x/3.desktop", 100}}};
    EXPECT_EQ(find(500), std::nullopt);
    // The trailing 7 is the instance, which leaves 42 as the id, and digits alone name no
    // application.
    EXPECT_EQ(find(500, "0::/user.slice/app.slice/app-gnome-42-7.scope\n"), std::nullopt);
}

TEST_F(OpenerWay, NothingIsKnownWhereTheWayUpEndsBeforeAnApplication) {
    // These start programs on behalf of others. Meeting one directly above xdg-open means the real
    // caller is not in the chain, so none of them may be reported as the application.
    const std::vector<std::pair<const char*, FakeProcess>> parents = {
        {"init", {0, "/sbin/init"}},
        {"systemd, the user's manager", {1, "/usr/lib/systemd/systemd", {"systemd", "--user"}}},
        {"the session bus", {1, "/usr/bin/dbus-daemon"}},
        {"a portal", {1, "/usr/libexec/xdg-desktop-portal-gnome"}},
        {"snapd's launcher", {1, "/usr/bin/snap", {"snap", "userd"}}},
    };
    for (const auto& [label, parent] : parents) {
        processes = {{20, parent},
                     {30, {20, "/usr/bin/dash", {"/bin/sh", "/usr/bin/xdg-open"}}},
                     {40, {30, "/opt/T/tolvane-open"}}};
        // init has pid 1, so its chain is built anew with 1 in the place of 20.
        if (parent.executable == "/sbin/init")
            processes = {{1, parent},
                         {30, {1, "/usr/bin/dash", {"/bin/sh", "/usr/bin/xdg-open"}}},
                         {40, {30, "/opt/T/tolvane-open"}}};
        EXPECT_EQ(find(40), std::nullopt) << label;
    }
    // A parent gone (or one /proc does not show) ends the way up too.
    processes = {{40, {39, "/opt/T/tolvane-open"}}};
    EXPECT_EQ(find(40), std::nullopt);
    processes.clear();
    EXPECT_EQ(find(40), std::nullopt);
}

TEST(OpenerNames, TheNamesAFromRuleSeesAndTheRuleToRememberOne) {
    struct Row {
        Opener opener;
        std::vector<std::string> names;
        std::string shown;
        std::string pattern;
    };
    // Names run from the full id to its short form and then the executable, without repeats. The
    // short form is the last part of the id, but "desktop" is passed over: org.telegram.desktop
    // gives telegram. The pattern uses the full id where there is one, while shown holds the short
    // form. "*", "?" and "[" are put in brackets so that they match only themselves; "]" stays as
    // it is.
    const std::vector<Row> rows = {
        {{"org.mozilla.Thunderbird", "thunderbird"},
         {"org.mozilla.Thunderbird", "Thunderbird", "thunderbird"},
         "Thunderbird",
         "from org.mozilla.Thunderbird"},
        {{"org.telegram.desktop", ""},
         {"org.telegram.desktop", "telegram"},
         "telegram",
         "from org.telegram.desktop"},
        {{"chat", "chat"}, {"chat"}, "chat", "from chat"},
        {{"", "my*app[1]?"}, {"my*app[1]?"}, "my*app[1]?", "from my[*]app[[]1][?]"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.opener.names(), row.names) << row.opener.id;
        const std::optional<OpenerRule> rule = opener_rule(row.opener);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->shown, row.shown);
        EXPECT_EQ(rule->pattern, row.pattern);
        // The stored rule matches the opener it was made for, and not a name that merely
        // fits its wildcards.
        OpenerLookup lookup([&] { return std::optional<Opener>(row.opener); });
        // The view holds only a pointer to the lookup, so the lookup has to live until the match
        // is done.
        LinkView view;
        view.authority = "any.test";
        view.opener = &lookup;
        EXPECT_TRUE(pattern_matches(rule->pattern, view)) << rule->pattern;
        // Left unescaped, my*app[1]? would accept this name: X for the star, 1 for the bracket,
        // "!" for the question mark.
        OpenerLookup other([] { return std::optional<Opener>(Opener{"", "myXapp1!"}); });
        view.opener = &other;
        EXPECT_FALSE(pattern_matches(rule->pattern, view)) << rule->pattern;
    }
    EXPECT_FALSE(opener_rule(std::nullopt));
}

TEST(OpenerNames, OnlyAPlausibleNameIsOfferedForARule) {
    // A plausible name has 1 to 255 bytes and at least one letter: 2fa-helper passes, 1.2 and _ do
    // not. Slashes of either kind, control characters, a leading dot or hyphen, and a space at
    // either end rule it out, while an inner space is fine. The DEL case is split into two
    // literals because \x7f followed directly by "a" would be read as one longer hex escape.
    const struct {
        std::string name;
        bool plausible;
    } names[] = {
        {"thunderbird", true},
        {"org.mozilla.Thunderbird", true},
        {"firefox-esr", true},
        {"soffice.bin", true},
        {"python3.11", true},
        {"my*app[1]?", true},
        {"Google Chrome", true},
        {"\u30c1\u30e3\u30c3\u30c8", true},  // a name in another script
        {"x", true},
        {"2fa-helper", true},
        {std::string(255, 'a'), true},
        {"", false},
        {"3", false},  // what bash /dev/fd/3 went by
        {"63", false},
        {"1.2", false},
        {"--", false},
        {"_", false},
        {"/dev/fd/3", false},
        {"/usr/bin/chat", false},
        {"bin/chat", false},
        {"C:\\chat.exe", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"-bash", false},
        {" chat", false},
        {"chat ", false},
        {"chat\tx", false},
        {"chat\nx", false},
        {"ch\x7f"
         "at",
         false},
        {std::string(256, 'a'), false},
    };
    for (const auto& row : names)
        EXPECT_EQ(is_plausible_opener_name(row.name), row.plausible) << row.name;

    // An opener offers the first plausible of its names; none when it has none.
    const struct {
        Opener opener;
        std::optional<std::string> shown;
        std::string pattern;
    } openers[] = {
        {{"3", "chat"}, "chat", "from chat"},
        {{"/dev/fd/3", "chat"}, "chat", "from chat"},
        {{"org.example.2", ""}, "org.example.2", "from org.example.2"},  // its short name is not
        {{"", "3"}, std::nullopt, ""},
        {{"", "/dev/fd/3"}, std::nullopt, ""},
        {{"..", "42"}, std::nullopt, ""},
        {{"", ""}, std::nullopt, ""},
    };
    // The short form of org.example.2 is 2, which is not plausible, so shown falls back to the
    // full id. Where the id fails and the executable passes, the rule is made for the executable:
    // /dev/fd/3 with chat gives "from chat".
    for (const auto& row : openers) {
        const std::optional<OpenerRule> rule = opener_rule(row.opener);
        ASSERT_EQ(rule.has_value(), row.shown.has_value())
            << row.opener.id << row.opener.executable;
        if (rule) {
            EXPECT_EQ(rule->shown, *row.shown);
            EXPECT_EQ(rule->pattern, row.pattern);
        }
    }
}

TEST(OpenerProc, WhatTheProcFilesOfAProcessSay) {
    using namespace std::string_literals;
    // The texts hold the bytes as /proc gives them, with a NUL after each argument and variable.
    // Those literals need the s suffix, without which the string would end at the first NUL.
    struct Row {
        const char* label;
        std::string stat;
        std::string cmdline;
        std::string environ;
        std::optional<ProcessFacts> facts;
    };
    const auto facts = [](pid_t parent, std::vector<std::string> arguments, std::string entry,
                          std::optional<pid_t> entry_pid) {
        ProcessFacts made;
        made.parent = parent;
        made.executable = "/usr/bin/chat";
        made.arguments = std::move(arguments);
        made.launched_entry = std::move(entry);
        made.launched_pid = entry_pid;
        return std::optional<ProcessFacts>(made);
    };
    // Begins with the parent, the first number after the state letter, here 42. The values after
    // it play no part in the expected facts.
    const std::string stat_tail = " 42 42 42 0 -1 4194560 108 0 0 0 1 0 0 0 20 0 1 0 5";
    // The name in stat may itself hold spaces and parentheses, so it ends at the last ")": in 4711
    // (a) b (c)) R 42, stopping at the first would take b for the state. A variable must match
    // from its first character, which excludes the XGIO one, and 12a is refused as a whole, not
    // read as 12. Parent 0 is valid, whereas a missing or non-numeric parent leaves no facts at
    // all.
    const std::vector<Row> rows = {
        {"a plain process", "4711 (chat) S" + stat_tail, "chat\0--go\0"s,
         "HOME=/home/u\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/chat.desktop\0"
         "GIO_LAUNCHED_DESKTOP_FILE_PID=4711\0"s,
         facts(42, {"chat", "--go"}, "/usr/share/applications/chat.desktop", 4711)},
        {"a name with spaces and parentheses", "4711 (a) b (c)) R" + stat_tail, "chat\0"s, "",
         facts(42, {"chat"}, "", std::nullopt)},
        {"look-alike variables and a pid that is no number", "4711 (chat) S" + stat_tail, "",
         "XGIO_LAUNCHED_DESKTOP_FILE=/x.desktop\0GIO_LAUNCHED_DESKTOP_FILE_PID=12a\0"s,
         facts(42, {}, "", std::nullopt)},
        {"a process whose parent is none (init)", "1 (init) S 0 1 1 0 -1", "", "",
         facts(0, {}, "", std::nullopt)},
        {"cut short", "4711 (chat", "", "", std::nullopt},
        {"no parent", "4711 (chat) S x", "", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::optional<ProcessFacts> got =
            process_facts(row.stat, "/usr/bin/chat", row.cmdline, row.environ);
        ASSERT_EQ(got.has_value(), row.facts.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->parent, row.facts->parent);
        EXPECT_EQ(got->executable, row.facts->executable);
        EXPECT_EQ(got->arguments, row.facts->arguments);
        EXPECT_EQ(got->launched_entry, row.facts->launched_entry);
        EXPECT_EQ(got->launched_pid, row.facts->launched_pid);
    }
}

// The thin layer against this very process.
TEST(OpenerProc, ThisProcessAsProcShowsIt) {
    const std::optional<ProcessFacts> self = read_process(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_FALSE(self->arguments.empty());
    // Only file names are compared: argument 0 may be a relative path, while the exe link is
    // absolute.
    EXPECT_EQ(std::filesystem::path(self->arguments[0]).filename(),
              std::filesystem::path(self->executable).filename());
    // No process has the number 0 under /proc, so the read gives nothing.
    EXPECT_FALSE(read_process(0));
}

}  // namespace
}  // namespace tolvane
