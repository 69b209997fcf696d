// One browser launch from its name to a running process: finding the executable, the Firefox
// command line and its temporary profile, the start itself and collecting what ended.
#include "tolvane/core/browser.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tolvane/core/firefox_profiles.hpp"

#include "../support/child_processes.hpp"
#include "../support/env.hpp"
#include "../support/files.hpp"
#include "../support/recording_browser.hpp"
#include "../support/temp_folder.hpp"
#include "../support/wait.hpp"

// Drives the launcher from a browser's name to a running and finally collected process, using real
// files, environment variables and child processes. The fixture points PATH and TMPDIR at a
// private folder and installs argument recorders as browsers, so tests compare the command the
// launcher reports with the argv a process received. A small strict parser reads user.js back, so
// that escaping is checked by decoding as well as by exact text. Signal masks, handlers, the umask
// and the environment belong to the whole process or thread, so tests that change them save the
// old value first and put it back.
extern char** environ;

namespace {

using namespace tolvane::testing;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Writes the content and then sets the exact mode, which the umask cannot narrow because it is
// applied to a file that already exists. A failed ASSERT leaves only this helper, so the calling
// test runs on.
void write_file(const fs::path& path, const std::string& content, fs::perms mode) {
    {
        // The inner block closes the stream before the file is used: Linux can refuse to execute a
        // file that is still open for writing (ETXTBSY).
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // The flush brings a write error to light here, since the destructor would swallow it.
        ASSERT_TRUE(out.flush()) << path;
    }
    fs::permissions(path, mode);
}

// Mode 0755.
constexpr fs::perms EXECUTABLE = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
// Mode 0644: readable by everyone, but with no execute bit, so a search must pass over it.
constexpr fs::perms NOT_EXECUTABLE =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// The "key=value" lines process_probe writes to `file`, once it has written them.
std::map<std::string, std::string> probe_report(const fs::path& file) {
    std::map<std::string, std::string> report;
    // The probe is a separate process that may not have run yet when the launch returns, so its
    // file is polled for. On a timeout the test is marked failed and the caller gets an empty map.
    if (!eventually([&] { return fs::exists(file); })) {
        ADD_FAILURE() << "the probe wrote no report: " << file;
        return report;
    }
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so a value may contain further ones. A line without any
        // is a failure and is left out of the report.
        const std::size_t equals = line.find('=');
        EXPECT_NE(equals, std::string::npos) << line;
        if (equals != std::string::npos)
            report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return report;
}

// --- A strict reader for the one line user.js may hold -------------------------------------

void append_utf8(std::string& out, char32_t cp) {
    // The branch fixes the length of the sequence, and each byte after the first carries six bits.
    // The callers pass neither surrogates nor values above U+10FFFF, so neither is checked here.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC3 0xA9: the upper bits are 0xE9 >> 6 = 3, the lower six are 0x29.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+4E2D gives 0xE4 0xB8 0xAD, from the bit groups 0x4, 0x38 and 0x2D.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // U+1F600 gives 0xF0 0x9F 0x98 0x80, from the bit groups 0, 0x1F, 0x18 and 0.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads exactly four hex digits of either case and moves pos past them. With fewer than four
// characters left pos stays put; after a bad digit it stands behind that digit, which does no harm
// because the caller gives up on the whole string.
std::optional<char32_t> read_hex4(std::string_view text, std::size_t& pos) {
    if (pos + 4 > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text[pos++];
        // Makes room for the next digit, so "00e9" grows through 0, 0, 0xe to 0xe9.
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<char32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<char32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<char32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// Accepts only printable ASCII, \\, \" and \uXXXX (surrogates only as proper pairs).
std::optional<std::string> read_js_string(std::string_view text, std::size_t& pos) {
    // pos must stand on the opening quote; on success it is left just behind the closing one,
    // where the caller goes on reading.
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;
    ++pos;
    std::string out;
    while (pos < text.size()) {
        const char c = text[pos++];
        // Also rejects raw bytes from 0x80 up, whatever the signedness of char: as signed values
        // they are negative and fall below 0x20, as unsigned ones they exceed 0x7E.
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
        if (c == '"')
            return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size())
            return std::nullopt;
        const char escape = text[pos++];
        if (escape == '\\' || escape == '"') {
            out += escape;
            continue;
        }
        if (escape != 'u')
            return std::nullopt;
        std::optional<char32_t> unit = read_hex4(text, pos);
        // A low surrogate may not come first; it is accepted only as the second half of a pair,
        // below.
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return std::nullopt;
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text.substr(pos, 2) != "\\u")
                return std::nullopt;
            pos += 2;
            const std::optional<char32_t> low = read_hex4(text, pos);
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

// The User-Agent line comes first; the lines after it are the quiet-start preferences.
std::string_view override_line(std::string_view content) {
    // The line keeps its line feed. Without one, find gives npos, npos + 1 wraps to 0 and the
    // result is empty, which callers take as "no complete line". The result is a view into the
    // argument, so that text must outlive it.
    return content.substr(0, content.find('\n') + 1);
}

// The whole line must be exactly: user_pref(<string>, <string>);\n
std::optional<std::pair<std::string, std::string>> read_single_user_pref(std::string_view text) {
    constexpr std::string_view OPEN = "user_pref(";
    // substr shortens itself to a text smaller than the prefix, so short input simply compares
    // unequal.
    if (text.substr(0, OPEN.size()) != OPEN)
        return std::nullopt;
    std::size_t pos = OPEN.size();
    auto name = read_js_string(text, pos);
    if (!name || text.substr(pos, 2) != ", ")
        return std::nullopt;
    pos += 2;
    auto value = read_js_string(text, pos);
    // The rest of the text must be exactly the closing characters, so a second statement smuggled
    // in behind the value makes the whole line invalid.
    if (!value || text.substr(pos) != ");\n")
        return std::nullopt;
    return std::make_pair(*name, *value);
}

// --- Fixture ---------------------------------------------------------------------------------

class BrowserTest : public ::testing::Test {
  protected:
    // Declared first among the members, so it is destroyed last, after everything that points into
    // it.
    tolvane::testing::TempFolder temp_{fs::temp_directory_path() / "tolvane-browser-test-"};
    void SetUp() override {
        // Resolves links in the temporary folder's own path. The kernel reports a process's
        // working folder with links resolved, and a later test compares that with a path built
        // from root_.
        root_ = fs::canonical(temp_.path());
        tmp_ = root_ / "tmp";
        fs::create_directory(tmp_);
        // The guards are made before the variables change, since a guard made later would meet the
        // test's own value instead of the original.
        path_guard_.emplace("PATH");
        tmpdir_guard_.emplace("TMPDIR");
        // Firefox profile folders land here, where the test can see and clean them.
        setenv("TMPDIR", tmp_.c_str(), 1);
        // PATH becomes empty rather than unset, so a browser installed on the machine cannot be
        // picked up through the default search path. Tests then name their own folders.
        use_path({});
        // The records go beside tmp_ and not inside it, because firefox_profiles_left counts
        // whatever lies in tmp_.
        recorders_.emplace(root_ / "records");
    }

    void TearDown() override {
        // Taken down in the reverse order of SetUp.
        recorders_.reset();
        tmpdir_guard_.reset();
        path_guard_.reset();
    }

    fs::path make_folder(const std::string& name) {
        const fs::path folder = root_ / name;
        // A folder that already exists is no error here, so a test may ask for the same name
        // again.
        fs::create_directories(folder);
        return folder;
    }

    static void use_path(const std::vector<fs::path>& folders) {
        // Joins the folders with colons in the given order. An empty list sets PATH to the empty
        // string; it does not unset it, and the two mean different things to the search.
        std::string path;
        for (const auto& folder : folders) {
            if (!path.empty())
                path += ':';
            path += folder.string();
        }
        setenv("PATH", path.c_str(), 1);
    }

    // The stand-in browser: the compiled argument recorder, installed as `name`.
    static fs::path add_recorder(const fs::path& folder, const std::string& name) {
        return ArgvRecorders::install(folder / name);
    }

    // The argv, argv[0] included, that the recorder at `script` received on its one run.
    Args recorded_args(const fs::path& script) const {
        // A launch returns without waiting for the browser, so the record may appear only later
        // and has to be waited for.
        const auto runs = recorders_->wait_for(script);
        if (runs.empty()) {
            ADD_FAILURE() << script << " never ran";
            return {};
        }
        // A test that starts the same recorder twice must call recorders_->clear() in between, or
        // the older run is counted too.
        EXPECT_EQ(runs.size(), 1u) << script;
        return runs.back();
    }

    std::set<std::string> firefox_profiles_left() const {
        std::set<std::string> names;
        // Lists whatever is in TMPDIR, not only names with the Firefox prefix, so any stray entry
        // shows up in a test that expects none.
        for (const auto& entry : fs::directory_iterator(tmp_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_;
    fs::path tmp_;
    // Optional, so that the guards can be created in SetUp and ended in TearDown rather than with
    // the fixture object.
    std::optional<EnvGuard> path_guard_;
    std::optional<EnvGuard> tmpdir_guard_;
    std::optional<ArgvRecorders> recorders_;
};

// --- Finding the executable ------------------------------------------------------------------

TEST_F(BrowserTest, FindBrowserPrefersCandidateOrderOverPathOrder) {
    // The kinds of directory entry a search can meet under a candidate's name; only an executable
    // regular file counts as a browser.
    enum Kind { kExecutable, kPlainFile, kFolder };
    struct Entry {
        int folder;  // 0 = first PATH folder, 1 = second
        const char* name;
        Kind kind;
    };
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        std::string browser;
        int expected_folder;  // -1: nothing found
        // Null when nothing is to be found, and then never read.
        const char* expected_name;
    };
    // The rows fix these candidate lists: chromium then chromium-browser, brave-browser then
    // brave, google-chrome then google-chrome-stable; any other name stands for itself, byte for
    // byte. One candidate is looked for in all folders before the next is tried, so with
    // first/chromium-browser and second/chromium the answer is second/chromium.
    const std::vector<Case> cases = {
        {"only chromium-browser",
         {{0, "chromium-browser", kExecutable}},
         "chromium",
         0,
         "chromium-browser"},
        {"chromium beside chromium-browser",
         {{0, "chromium-browser", kExecutable}, {0, "chromium", kExecutable}},
         "chromium",
         0,
         "chromium"},
        {"chromium in a later folder still wins",
         {{0, "chromium-browser", kExecutable}, {1, "chromium", kExecutable}},
         "chromium",
         1,
         "chromium"},
        {"same candidate twice: first folder",
         {{0, "chromium", kExecutable}, {1, "chromium", kExecutable}},
         "chromium",
         0,
         "chromium"},
        {"brave-browser before brave",
         {{0, "brave", kExecutable}, {1, "brave-browser", kExecutable}},
         "brave",
         1,
         "brave-browser"},
        {"brave alone", {{1, "brave", kExecutable}}, "brave", 1, "brave"},
        {"google-chrome before google-chrome-stable",
         {{0, "google-chrome-stable", kExecutable}, {1, "google-chrome", kExecutable}},
         "chrome",
         1,
         "google-chrome"},
        {"google-chrome-stable alone",
         {{1, "google-chrome-stable", kExecutable}},
         "chrome",
         1,
         "google-chrome-stable"},
        {"firefox", {{1, "firefox", kExecutable}}, "firefox", 1, "firefox"},
        {"unknown name searched as itself", {{1, "vivaldi", kExecutable}}, "vivaldi", 1, "vivaldi"},
        {"an executable name is a name of its own",
         {{0, "google-chrome", kExecutable}},
         "google-chrome",
         0,
         "google-chrome"},
        {"Firefox is not firefox", {{0, "firefox", kExecutable}}, "Firefox", -1, nullptr},
        {"Firefox found as itself",
         {{0, "firefox", kExecutable}, {1, "Firefox", kExecutable}},
         "Firefox",
         1,
         "Firefox"},
        {"names are not trimmed", {{0, "chromium", kExecutable}}, "chromium ", -1, nullptr},
        {"no cross-over between families", {{0, "chromium", kExecutable}}, "chrome", -1, nullptr},
        {"a folder does not count",
         {{0, "chromium", kFolder}, {1, "chromium-browser", kExecutable}},
         "chromium",
         1,
         "chromium-browser"},
        {"only folders",
         {{0, "chromium", kFolder}, {1, "chromium-browser", kFolder}},
         "chromium",
         -1,
         nullptr},
        {"a file without execute bits does not count",
         {{0, "chromium", kPlainFile}, {1, "chromium", kExecutable}},
         "chromium",
         1,
         "chromium"},
        {"only a file without execute bits",
         {{0, "google-chrome", kPlainFile}},
         "chrome",
         -1,
         nullptr},
        {"nothing installed", {}, "chrome", -1, nullptr},
        {"empty name", {{0, "chromium", kExecutable}}, "", -1, nullptr},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A base folder for each row (find0, find1 and so on), so entries made for an earlier row
        // cannot be found by a later one.
        const fs::path base = make_folder("find" + std::to_string(index++));
        const std::vector<fs::path> folders = {base / "first", base / "second"};
        for (const auto& folder : folders)
            fs::create_directories(folder);
        for (const auto& entry : c.entries) {
            const fs::path target = folders[static_cast<std::size_t>(entry.folder)] / entry.name;
            switch (entry.kind) {
                case kExecutable:
                    ArgvRecorders::install(target);
                    break;
                case kPlainFile:
                    ArgvRecorders::install(target, NOT_EXECUTABLE);
                    break;
                case kFolder:
                    fs::create_directory(target);
                    break;
            }
        }
        // The order given here is what the numbers 0 and 1 in the table refer to.
        use_path(folders);
        const std::optional<std::string> found = tolvane::find_browser(c.browser);
        // Splits the cases because expected_name is null in the rows that find nothing, and a path
        // cannot be built from a null pointer.
        if (c.expected_folder < 0) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            EXPECT_EQ(
                found,
                (folders[static_cast<std::size_t>(c.expected_folder)] / c.expected_name).string());
        }
    }
}

// The result must be the path as found in the PATH folder, even where it is a link to a program of
// another name.
TEST_F(BrowserTest, FindBrowserKeepsLinksUnresolved) {
    const fs::path first = make_folder("first");
    const fs::path second = make_folder("second");
    const fs::path elsewhere = make_folder("elsewhere");
    ArgvRecorders::install(elsewhere / "real-chromium");
    fs::create_symlink(elsewhere / "real-chromium", first / "chromium");
    use_path({first});
    EXPECT_EQ(tolvane::find_browser("chromium"), (first / "chromium").string());

    // A link to nothing is not an executable file.
    fs::remove(first / "chromium");
    // The check for an executable follows the link and finds no file, so chromium is looked for in
    // second as well, and only then does chromium-browser get its turn.
    fs::create_symlink(elsewhere / "missing", first / "chromium");
    ArgvRecorders::install(second / "chromium-browser");
    use_path({first, second});
    EXPECT_EQ(tolvane::find_browser("chromium"), (second / "chromium-browser").string());
}

// A name with a slash is taken as a path and PATH plays no part in it, in the same way as a shell
// treats a command.
TEST_F(BrowserTest, FindBrowserTriesNamesWithSlashAtThatPath) {
    const fs::path off_path = make_folder("off-path");
    const fs::path on_path = make_folder("on-path");
    ArgvRecorders::install(off_path / "browser");
    ArgvRecorders::install(off_path / "plain", NOT_EXECUTABLE);
    // A decoy with the same file name on PATH: a search that used only the last component would
    // return this one.
    ArgvRecorders::install(on_path / "browser");
    use_path({on_path});
    EXPECT_EQ(tolvane::find_browser((off_path / "browser").string()),
              (off_path / "browser").string());
    // Three paths that exist wrongly or not at all: a file without execute bits, a missing file
    // and a folder. None of them falls back to a search by name.
    EXPECT_EQ(tolvane::find_browser((off_path / "plain").string()), std::nullopt);
    EXPECT_EQ(tolvane::find_browser((off_path / "absent").string()), std::nullopt);
    EXPECT_EQ(tolvane::find_browser(off_path.string()), std::nullopt);

    // Made before the folder changes, and gone at the end of the test, before the fixture's folder
    // is removed.
    CwdGuard cwd;
    fs::current_path(root_);
    // A relative path is tried against the current folder and handed back as it was given, not
    // made absolute.
    EXPECT_EQ(tolvane::find_browser("off-path/browser"), "off-path/browser");
}

// The current folder holds the first candidate and the listed folder only the second, so the
// result itself tells whether the current folder was searched.
TEST_F(BrowserTest, FindBrowserReadsPathEntriesTheWayPosixDoes) {
    const fs::path here = make_folder("here");
    const fs::path listed = make_folder("listed");
    ArgvRecorders::install(here / "chromium");
    ArgvRecorders::install(listed / "chromium-browser");
    CwdGuard cwd;
    fs::current_path(here);

    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    // With PATH as "listed:" there are two entries, the second empty. The first candidate,
    // chromium, is missing in listed but present in the current folder, so ./chromium wins
    // although listed comes earlier. A trailing slash on an entry must not be doubled in the
    // result.
    const std::vector<Case> cases = {
        {listed.string(), (listed / "chromium-browser").string()},
        // An empty entry, wherever it stands, is the current folder.
        {listed.string() + ":", "./chromium"},
        {":" + listed.string(), "./chromium"},
        {listed.string() + "::/nonexistent", "./chromium"},
        {"", "./chromium"},
        {listed.string() + "/", (listed / "chromium-browser").string()},
        {"/nonexistent:" + listed.string(), (listed / "chromium-browser").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("PATH=" + c.path);
        // Set directly because use_path cannot express a leading empty entry: it adds a colon only
        // once the text is non-empty.
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(tolvane::find_browser("chromium"), c.expected);
    }
}

// Searches for sh, since a POSIX system has it in a standard folder while the test's own folder
// does not.
TEST_F(BrowserTest, FindBrowserFallsBackToTheDefaultPathOnlyWhenPathIsUnset) {
    const fs::path empty = make_folder("empty");
    use_path({empty});
    // PATH is set, though its one folder is empty, so the default path must stay out of play.
    EXPECT_EQ(tolvane::find_browser("sh"), std::nullopt);

    unsetenv("PATH");
    const std::optional<std::string> found = tolvane::find_browser("sh");
    ASSERT_TRUE(found.has_value());
    // Systems differ in where sh lives and in the order of their default path, so any of the usual
    // places is accepted.
    const std::set<std::string> defaults = {"/usr/local/bin/sh", "/usr/bin/sh", "/bin/sh"};
    EXPECT_TRUE(defaults.count(*found)) << *found;
}

// Changes the folder between calls; a remembered result would be wrong at each step. It also shows
// brave-browser overtaking brave as soon as it appears, although brave was the answer a moment
// before.
TEST_F(BrowserTest, FindBrowserSearchesAnewOnEveryCall) {
    const fs::path bin = make_folder("bin");
    use_path({bin});
    EXPECT_EQ(tolvane::find_browser("brave"), std::nullopt);
    ArgvRecorders::install(bin / "brave");
    EXPECT_EQ(tolvane::find_browser("brave"), (bin / "brave").string());
    ArgvRecorders::install(bin / "brave-browser");
    EXPECT_EQ(tolvane::find_browser("brave"), (bin / "brave-browser").string());
    fs::remove(bin / "brave-browser");
    fs::remove(bin / "brave");
    EXPECT_EQ(tolvane::find_browser("brave"), std::nullopt);
}

// --- Command lines ---------------------------------------------------------------------------

TEST_F(BrowserTest, FirefoxCommandWithoutUserAgentMakesNoProfile) {
    struct Case {
        std::string url;
        Args extra;
        Args expected;
    };
    // Nothing exists at this path: building the command line does not look at the executable.
    const std::string exe = "/opt/b/firefox";
    // The extra arguments come before the URL, and an empty URL adds no argument at all rather
    // than an empty one.
    const std::vector<Case> cases = {
        {"https://example.com/", {}, {exe, "https://example.com/"}},
        {"https://example.com/",
         {"--private-window"},
         {exe, "--private-window", "https://example.com/"}},
        {"", {"-P", "work"}, {exe, "-P", "work"}},
        {"", {}, {exe}},
    };
    for (const auto& c : cases) {
        const auto [command, profile] = tolvane::firefox_command(exe, c.url, "", c.extra);
        EXPECT_EQ(command, c.expected);
        EXPECT_EQ(profile, std::nullopt);
    }
    EXPECT_TRUE(firefox_profiles_left().empty());
}

TEST_F(BrowserTest, FirefoxCommandWithUserAgentUsesAPrivateProfile) {
    const std::string exe = "/opt/b/firefox";
    // The folder's mode must not depend on the caller's umask. With 0277, a folder asked for as
    // 0700 would come out as 0500, and an ordinary user could then create no file in it.
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0277}, mode_t{0}}) {
        // The mask is printed in decimal, so 022 shows as 18, 077 as 63 and 0277 as 191.
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t old_mask = umask(mask);
        const auto [command, profile] = tolvane::firefox_command(
            exe, "https://example.com/?a=1&b=2", "Test Agent/1.0", {"--kiosk", "-P"});
        // Restored before the first ASSERT, which could otherwise leave the test with the strange
        // mask still set for the whole process.
        umask(old_mask);

        ASSERT_TRUE(profile.has_value());
        const fs::path folder = *profile;
        EXPECT_EQ(command, (Args{exe, "--profile", *profile, "--new-instance", "--kiosk", "-P",
                                 "https://example.com/?a=1&b=2"}));
        EXPECT_EQ(folder.parent_path(), tmp_);
        // rfind with position 0 can match only at the very start, so this is a test for the
        // prefix.
        EXPECT_EQ(folder.filename().string().rfind("tolvane-firefox-", 0), 0U) << folder;

        struct stat info {};
        // lstat does not follow links, so a link to a folder would not pass as the folder.
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask 07777 takes in the set-id and sticky bits too, so the mode has to be 0700 and
        // nothing besides.
        EXPECT_EQ(info.st_mode & 07777, 0700U);

        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{".tolvane-profile", "user.js"}));
        EXPECT_EQ(read_file(folder / "user.js"),
                  "user_pref(\"general.useragent.override\", \"Test Agent/1.0\");\n" +
                      tolvane::firefox_quiet_start_prefs());
    }
    // Each call gets a folder of its own.
    EXPECT_EQ(firefox_profiles_left().size(), 4U);
}

// Each User-Agent is checked twice: user.js must hold the exact expected text, and the strict
// reader must decode its first line back to the original string. The first catches a changed
// escape style, the second a wrong expectation in the table.
TEST_F(BrowserTest, FirefoxUserJsCannotBeBrokenOutOf) {
    struct Case {
        const char* label;
        std::string user_agent;
        std::string literal_body;            // between the quotes in user.js
        std::optional<std::string> decoded;  // when not the User-Agent itself
        std::string implied_lines = "";      // what the User-Agent's platform adds
    };
    const std::vector<Case> cases = {
        {"plain", "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101",
         "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101", std::nullopt,
         "user_pref(\"general.platform.override\", \"Linux x86_64\");\n"
         "user_pref(\"general.oscpu.override\", \"Linux x86_64\");\n"
         "user_pref(\"general.appversion.override\", \"5.0 (X11)\");\n"},
        {"double quotes", "say \"hi\"", "say \\\"hi\\\"", std::nullopt},
        {"backslashes", "C:\\dir\\", "C:\\\\dir\\\\", std::nullopt},
        {"backslash before quote", "\\\"", "\\\\\\\"", std::nullopt},
        {"break out of the literal", "\");user_pref(\"x\", 1);//",
         "\\\");user_pref(\\\"x\\\", 1);//", std::nullopt},
        {"line feed then a preference", "a\nuser_pref(\"x\", 1);",
         "a\\u000auser_pref(\\\"x\\\", 1);", std::nullopt},
        {"carriage return and tab", "a\r\tb", "a\\u000d\\u0009b", std::nullopt},
        {"other control characters", std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\\u007f",
         std::nullopt},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c", std::nullopt},
        {"next line", "a\u0085b", "a\\u0085b", std::nullopt},
        {"latin and CJK", "caf\u00e9 \u4e2d", "caf\\u00e9 \\u4e2d", std::nullopt},
        {"emoji as a surrogate pair", "\U0001F600", "\\ud83d\\ude00", std::nullopt},
        {"last code point", "\U0010FFFF", "\\udbff\\udfff", std::nullopt},
        {"single quotes and template text", "'${x}' `y` </script>", "'${x}' `y` </script>",
         std::nullopt},
        {"stray byte",
         "a\xff"
         "b",
         "a\\ufffdb", "a\uFFFDb"},
        {"lone continuation byte", "\x80", "\\ufffd", "\uFFFD"},
        {"overlong slash", "\xC0\xAF", "\\ufffd\\ufffd", "\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd", "\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "x\xE2\x82", "x\\ufffd", "x\uFFFD"},
        {"truncated before a quote", "\xE2\x82\"", "\\ufffd\\\"", "\uFFFD\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd",
         "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto [command, profile] =
            tolvane::firefox_command("/opt/b/firefox", "", c.user_agent, {});
        ASSERT_TRUE(profile.has_value());
        const std::string content = read_file(fs::path(*profile) / "user.js");
        EXPECT_EQ(content, "user_pref(\"general.useragent.override\", \"" + c.literal_body +
                               "\");\n" + c.implied_lines + tolvane::firefox_quiet_start_prefs());
        const auto pref = read_single_user_pref(override_line(content));
        ASSERT_TRUE(pref.has_value()) << content;
        EXPECT_EQ(pref->first, "general.useragent.override");
        // Malformed input cannot come back unchanged, so those rows name the repaired text; the
        // others must return the very User-Agent that went in.
        EXPECT_EQ(pref->second, c.decoded.value_or(c.user_agent));
    }
}

// Every line between the User-Agent and the quiet-start preferences is one strict user_pref.
TEST_F(BrowserTest, FirefoxUserJsCarriesThePlatformTheUserAgentNames) {
    using Prefs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* label;
        std::string user_agent;
        // The preferences expected after the User-Agent line, in file order.
        Prefs prefs;
    };
    // For the Windows row the text in parentheses is cut before "; rv:128.0" to give the oscpu
    // value, and for macOS the leading "Macintosh" is dropped as well. In the row with stray
    // bytes, C3 announces a second byte but meets the closing parenthesis, which must still end
    // the platform; FF and C3 become one U+FFFD each.
    const std::vector<Case> cases = {
        {"Windows",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0",
         {{"general.platform.override", "Win32"},
          {"general.oscpu.override", "Windows NT 10.0; Win64; x64"},
          {"general.appversion.override", "5.0 (Windows)"}}},
        {"macOS",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:128.0) Gecko/20100101 Firefox/128.0",
         {{"general.platform.override", "MacIntel"},
          {"general.oscpu.override", "Intel Mac OS X 10.15"},
          {"general.appversion.override", "5.0 (Macintosh)"}}},
        {"quotes, a line feed and non-ASCII in the platform",
         "Mozilla/5.0 (Android \"14\"\n\u00e9\\; Mobile; rv:128.0) Gecko/128.0 Firefox/128.0",
         {{"general.platform.override", "Linux armv81"},
          {"general.oscpu.override", "Linux armv81"},
          {"general.appversion.override", "5.0 (Android \"14\"\n\u00e9\\)"}}},
        {"Linux with stray bytes after it",
         "Mozilla/5.0 (X11; Linux x86_64\xff\xc3)",
         {{"general.platform.override", "Linux x86_64\uFFFD\uFFFD"},
          {"general.oscpu.override", "Linux x86_64\uFFFD\uFFFD"},
          {"general.appversion.override", "5.0 (X11)"}}},
        {"no platform", "Test Agent/1.0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto [command, profile] =
            tolvane::firefox_command("/opt/b/firefox", "", c.user_agent, {});
        ASSERT_TRUE(profile.has_value());
        const std::string whole = read_file(fs::path(*profile) / "user.js");
        // A view that shrinks from both ends while whole keeps the bytes alive.
        std::string_view content = whole;
        const std::string quiet = tolvane::firefox_quiet_start_prefs();
        // Needed before the subtraction below: with a shorter file the unsigned difference would
        // wrap round and substr would throw.
        ASSERT_GE(content.size(), quiet.size());
        ASSERT_EQ(content.substr(content.size() - quiet.size()), quiet);
        // What remains is the User-Agent line and the lines derived from its platform.
        content.remove_suffix(quiet.size());
        std::vector<std::pair<std::string, std::string>> prefs;
        while (!content.empty()) {
            const std::string_view line = override_line(content);
            // Also ends the loop when the remainder has no line feed: the line is then empty, and
            // removing a prefix of length 0 would go on for ever.
            ASSERT_FALSE(line.empty()) << content;
            const auto pref = read_single_user_pref(line);
            ASSERT_TRUE(pref.has_value()) << line;
            prefs.push_back(*pref);
            content.remove_prefix(line.size());
        }
        // front() and begin() + 1 below need at least one element.
        ASSERT_FALSE(prefs.empty());
        EXPECT_EQ(prefs.front().first, "general.useragent.override");
        EXPECT_EQ(Prefs(prefs.begin() + 1, prefs.end()), c.prefs);
    }
}

// --- Launching -------------------------------------------------------------------------------

TEST_F(BrowserTest, LaunchReportsBrowsersThatAreNotFound) {
    const fs::path bin = make_folder("bin");
    // A working firefox on PATH, so that "Firefox" and " firefox" fail because of their spelling
    // and not because nothing is there.
    ArgvRecorders::install(bin / "firefox");
    // Both chromium candidates exist but neither is usable, one being a file without execute bits
    // and the other a folder.
    ArgvRecorders::install(bin / "chromium", NOT_EXECUTABLE);
    fs::create_directory(bin / "chromium-browser");
    use_path({bin});
    struct Case {
        std::string browser;
        std::string message;
    };
    // The message repeats the requested name untouched, blanks and the empty name included, and
    // does not mention the executables that were tried.
    const std::vector<Case> cases = {
        {"chrome", "chrome not found"},     {"", " not found"},
        {"Firefox", "Firefox not found"},   {"chromium", "chromium not found"},
        {" firefox", " firefox not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browser);
        const tolvane::LaunchResult result =
            tolvane::launch_browser(c.browser, "https://example.com/", "UA", {"--x"});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(result.command.empty());
        EXPECT_EQ(result.profile_path, std::nullopt);
    }
    EXPECT_TRUE(recorders_->runs(bin / "firefox").empty());
}

TEST_F(BrowserTest, LaunchFirefoxWithAndWithoutUserAgent) {
    const fs::path bin = make_folder("bin");
    const fs::path script = add_recorder(bin, "firefox");
    use_path({bin});
    // Blanks, quotes and an ampersand here, and an empty string among the extra arguments, would
    // be split, dropped or interpreted if a shell or a joined command line came in between.
    const std::string url = "https://example.com/?q=a b&c=\"d\"";
    const Args extra = {"--private-window", "it's", ""};

    {
        SCOPED_TRACE("no User-Agent");
        const tolvane::LaunchResult result = tolvane::launch_browser("firefox", url, "", extra);
        ASSERT_TRUE(result.ok) << result.message;
        const Args expected = {script.string(), "--private-window", "it's", "", url};
        EXPECT_EQ(result.command, expected);
        EXPECT_EQ(result.profile_path, std::nullopt);
        EXPECT_EQ(recorded_args(script), expected);
        EXPECT_TRUE(firefox_profiles_left().empty());
    }
    // recorded_args expects a single run, and the same script is started again below.
    recorders_->clear();
    {
        SCOPED_TRACE("with a User-Agent");
        // Holds characters that need escaping, so the read-back at the end covers the whole way
        // from the launch to the file.
        const std::string user_agent = "Agent \"x\"\n";
        const tolvane::LaunchResult result =
            tolvane::launch_browser("firefox", url, user_agent, extra);
        ASSERT_TRUE(result.ok) << result.message;
        ASSERT_TRUE(result.profile_path.has_value());
        const Args expected = {script.string(),
                               "--profile",
                               *result.profile_path,
                               "--new-instance",
                               "--private-window",
                               "it's",
                               "",
                               url};
        EXPECT_EQ(result.command, expected);
        EXPECT_EQ(recorded_args(script), expected);
        // The running browser owns the folder now: it stays.
        const auto pref = read_single_user_pref(
            override_line(read_file(fs::path(*result.profile_path) / "user.js")));
        ASSERT_TRUE(pref.has_value());
        EXPECT_EQ(pref->second, user_agent);
    }
}

// Without a User-Agent the browser is started as itself: no switch for Chromium, and Firefox
// in the user's own profile, so no temporary profile is made and no --new-instance keeps the
// link from a Firefox already running.
TEST_F(BrowserTest, LaunchInTheBrowsersOwnIdentity) {
    const fs::path bin = make_folder("bin");
    use_path({bin});
    const std::string url = "https://example.com/?q=1";
    struct Case {
        std::string browser;
        std::string executable;
        Args extra;
    };
    // The second column is the first candidate for each name, so the reported command must start
    // with that file rather than with the name asked for.
    const std::vector<Case> cases = {
        {"firefox", "firefox", {}},
        {"chromium", "chromium", {}},
        {"chrome", "google-chrome", {"--kept"}},
        {"brave", "brave-browser", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.browser);
        const fs::path script = add_recorder(bin, c.executable);
        // Passes no User-Agent at all, where other tests pass an empty one; both must lead to the
        // same plain command.
        const tolvane::LaunchResult result =
            tolvane::launch_browser(c.browser, url, std::nullopt, c.extra);
        ASSERT_TRUE(result.ok) << result.message;
        Args expected = {script.string()};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        expected.push_back(url);
        EXPECT_EQ(result.command, expected);
        EXPECT_EQ(result.profile_path, std::nullopt);
        EXPECT_EQ(recorded_args(script), expected);
        recorders_->clear();
    }
    EXPECT_TRUE(firefox_profiles_left().empty());
}

TEST_F(BrowserTest, LaunchFailsCleanlyWithoutAUsableTemporaryFolder) {
    const fs::path bin = make_folder("bin");
    const fs::path script = add_recorder(bin, "firefox");
    write_file(root_ / "a-file", "", NOT_EXECUTABLE);
    use_path({bin});
    // One path does not exist and the other is a regular file, so a folder can be created in
    // neither.
    for (const fs::path& tmpdir : {root_ / "missing", root_ / "a-file"}) {
        SCOPED_TRACE(tmpdir);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        // Called directly, the function throws; launch_browser turns the same failure into a
        // result with a message, an empty command and no profile.
        EXPECT_ANY_THROW(tolvane::firefox_command(script.string(), "", "Agent", {}));
        const tolvane::LaunchResult result =
            tolvane::launch_browser("firefox", "https://example.com/", "Agent", {});
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.message.empty());
        EXPECT_NE(result.message, "Launch OK");
        EXPECT_TRUE(result.command.empty());
        EXPECT_EQ(result.profile_path, std::nullopt);
    }
    EXPECT_TRUE(recorders_->runs(script).empty());

    // Without a User-Agent no temporary folder is needed at all.
    const tolvane::LaunchResult plain =
        tolvane::launch_browser("firefox", "https://example.com/", "", {});
    // TMPDIR still names the plain file from the last pass of the loop.
    EXPECT_TRUE(plain.ok) << plain.message;
    EXPECT_EQ(recorded_args(script), (Args{script.string(), "https://example.com/"}));
}

TEST_F(BrowserTest, ChildInheritsEnvironmentAndFolderButNoSignalState) {
    // Blocked and ignored signals survive exec; a browser must not start with them.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    sigset_t old_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    // Includes a real-time signal, so that resetting only the classic signals would not be enough.
    const std::vector<int> ignored = {SIGPIPE, SIGUSR2, SIGHUP, SIGRTMIN + 1};
    std::vector<struct sigaction> old_actions(ignored.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < ignored.size(); ++i) {
        sigaction(ignored[i], &ignore, &old_actions[i]);
    }

    EnvGuard value_guard("TOLVANE_PROBE_VALUE");
    setenv("TOLVANE_PROBE_VALUE", "inherited value", 1);
    const fs::path work = make_folder("work dir");
    const fs::path out = root_ / "process.txt";
    tolvane::LaunchResult result;
    {
        CwdGuard cwd;
        fs::current_path(work);
        // The helper's path contains a slash, so PATH is not consulted, and the URL argument
        // carries the report's file name. That name is absolute because the child starts in
        // another folder.
        result = tolvane::launch_browser(TEST_HELPER_DIR "/process_probe", out.string(), "", {});
    }
    // Handlers and mask go back before the first ASSERT, since a test that ended early would hand
    // them on to the next one in this process.
    for (std::size_t i = 0; i < ignored.size(); ++i) {
        sigaction(ignored[i], &old_actions[i], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    ASSERT_TRUE(result.ok) << result.message;
    std::map<std::string, std::string> report = probe_report(out);
    // An ordinary launch stays in our process group and session, unlike a detached start, which is
    // tested further down.
    EXPECT_EQ(report["pgid"], std::to_string(getpgrp()));
    EXPECT_EQ(report["sid"], std::to_string(getsid(0)));
    EXPECT_EQ(report["cwd"], work.string());
    EXPECT_EQ(report["env"], "inherited value");
    // The mask as 16 hex digits, one bit for each of 64 signals; all zero means nothing is
    // blocked.
    EXPECT_EQ(report["sigblk"], "0000000000000000");

    // glibc's posix_spawn leaves its own two reserved signals (32 and 33, below SIGRTMIN)
    // ignored in the child, and no caller can change that; every other signal must be default.
    const std::uint64_t child_ignored = std::stoull(report["sigign"], nullptr, 16);
    std::uint64_t reserved = 0;
    // Signal n is bit n - 1. With SIGRTMIN at 34 the loop sets bits 31 and 32, giving 0x180000000,
    // which is why the shifted 1 has to be 64 bits wide.
    for (int sig = 32; sig < SIGRTMIN; ++sig)
        reserved |= std::uint64_t{1} << (sig - 1);
    EXPECT_EQ(child_ignored & ~reserved, 0U) << report["sigign"];
}

// A program can be given standard streams of its own choosing (the link handler gives its
// browser a pipe): it gets exactly those, keeps ours for the others, and our own streams stay
// what they were.
TEST_F(BrowserTest, AProgramGetsTheStandardStreamsItIsGiven) {
    // Names what a descriptor refers to through its link in /proc. An error gives an empty string
    // instead of an exception, so a closed stream can be compared as well.
    const auto target_of = [](int fd) {
        std::error_code error;
        return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    };
    const std::vector<std::string> ours = {target_of(0), target_of(1), target_of(2)};
    int pipe_fds[2];
    // Close-on-exec on both ends: the child may hold the pipe only through the streams it is
    // given, not as a stray copy of these descriptors.
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    struct stat pipe_info {};
    ASSERT_EQ(fstat(pipe_fds[1], &pipe_info), 0);
    // The kernel shows a pipe by its inode number, and both ends share that number, so the child's
    // link text can be predicted here.
    const std::string pipe = "pipe:[" + std::to_string(pipe_info.st_ino) + "]";
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    struct Row {
        const char* label;
        tolvane::StandardStreams streams;
        std::vector<std::string> seen;  // stdin, stdout, stderr
    };
    // A stream of -1 leaves ours in place, as the default-made value does for all three. The first
    // row uses one descriptor for both output and errors.
    const std::vector<Row> rows = {
        {"all three", {null, pipe_fds[1], pipe_fds[1]}, {"/dev/null", pipe, pipe}},
        {"output alone", {-1, pipe_fds[1], -1}, {ours[0], pipe, ours[2]}},
        {"none", {}, ours},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path out = root_ / "process.txt";
        // probe_report waits only until the file exists, so a report left by the previous row
        // would be taken for the new one.
        fs::remove(out);
        pid_t pid = 0;
        ASSERT_NO_THROW(pid = tolvane::start_program(
                            {TEST_HELPER_DIR "/process_probe", out.string()}, row.streams));
        std::map<std::string, std::string> report = probe_report(out);
        EXPECT_EQ((std::vector<std::string>{report["stdin"], report["stdout"], report["stderr"]}),
                  row.seen);
        // Waits for the end of the child and collects it, so that none is left over for the next
        // row or the next test.
        EXPECT_TRUE(eventually([&] { return tolvane::finished_child_status(pid).has_value(); }));
        EXPECT_EQ((std::vector<std::string>{target_of(0), target_of(1), target_of(2)}), ours);
    }
    close(null);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// A program started apart from us (the link handler's dialog) holds nothing of our caller's:
// no terminal session, no standard stream, no blocked signal; and it is still collected.
TEST_F(BrowserTest, ADetachedProgramHasASessionAndStreamsOfItsOwn) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigset_t old_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    const fs::path out = root_ / "process.txt";
    pid_t pid = 0;
    // EXPECT and not ASSERT, so that the signal mask is restored on the next line even when the
    // start throws; pid then stays 0 and the check after it stops the test.
    EXPECT_NO_THROW(
        pid = tolvane::start_detached_program({TEST_HELPER_DIR "/process_probe", out.string()}));
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_GT(pid, 0);

    std::map<std::string, std::string> report = probe_report(out);
    // A session whose id equals the child's own pid means that the child leads it, which also
    // makes it the leader of its process group.
    EXPECT_EQ(report["sid"], std::to_string(pid));
    EXPECT_EQ(report["pgid"], std::to_string(pid));
    EXPECT_NE(report["sid"], std::to_string(getsid(0)));
    for (const char* stream : {"stdin", "stdout", "stderr"})
        EXPECT_EQ(report[stream], "/dev/null") << stream;
    EXPECT_EQ(report["sigblk"], "0000000000000000");
    EXPECT_TRUE(eventually([&] { return tolvane::finished_child_status(pid).has_value(); }));

    // A program that cannot be started is reported to the caller as an exception, not through the
    // exit status of a child.
    EXPECT_THROW(tolvane::start_detached_program({(root_ / "no such program").string()}),
                 std::runtime_error);
}

// --- Finished browsers -----------------------------------------------------------------------

TEST_F(BrowserTest, OtherChildrenAreLeftForTheirOwnersToCollect) {
    const fs::path bin = make_folder("bin");
    write_file(bin / "quick", "#!/bin/sh\nexit 0\n", EXECUTABLE);
    use_path({bin});
    // One launch before our own child exists, so the launcher has already dealt with a child when
    // the foreign one ends.
    ASSERT_TRUE(tolvane::launch_browser("quick", "", "", {}).ok);

    pid_t own = 0;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"),
                    nullptr};
    // Started past the launcher, which therefore has no record of this pid and must leave its exit
    // status alone.
    ASSERT_EQ(posix_spawn(&own, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    // Gives the child's process state, or '-' once it is no longer listed. Had someone else
    // collected it, 'Z' might never be seen.
    auto own_state = [own] {
        for (const auto& child : children_of_this_process()) {
            if (child.pid == own)
                return child.state;
        }
        return '-';
    };
    EXPECT_TRUE(eventually([&] { return own_state() == 'Z'; }));

    // More launches, more SIGCHLDs and reap passes while our own child waits to be collected.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(tolvane::launch_browser("quick", "", "", {}).ok);
    // Waits until the launched scripts are gone and our zombie alone is left. The result is not
    // checked, because waitpid below decides the test.
    eventually([&] {
        const auto children = children_of_this_process();
        return children.size() == 1 && children.front().pid == own;
    });

    int status = 0;
    // Returns the pid only while the exit status is still there; if the launcher had taken it,
    // this would be -1 with ECHILD.
    EXPECT_EQ(waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status));
    // 7 differs from the 0 of the launched scripts, so the status is certain to be that of our own
    // child.
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(BrowserTest, ALaunchCollectsFinishedBrowsersWhoseSignalWasMissed) {
    const fs::path bin = make_folder("bin");
    write_file(bin / "quick", "#!/bin/sh\nexit 0\n", EXECUTABLE);
    // Runs until the test opens and closes the write end of its FIFO, so that it is still
    // running when the launcher returns.
    const fs::path gate = bin / "gated.gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // $0 is the script's own path, so the FIFO it opens is bin/gated.gate. Opening it to read
    // blocks until a writer comes, and the writer's close ends the read.
    write_file(bin / "gated", "#!/bin/sh\nread line < \"$0.gate\"\nexit 0\n", EXECUTABLE);
    use_path({bin});
    ASSERT_TRUE(tolvane::launch_browser("quick", "", "", {}).ok);
    // Starts from no children at all, so the single zombie counted below can only be the gated
    // script.
    ASSERT_TRUE(eventually([] { return children_of_this_process().empty(); }));

    // Standard signals do not queue: one SIGCHLD may stand for several children, or arrive
    // before the launcher has noted the pid. Swallowing one here plays that case.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigset_t old_mask;
    // While SIGCHLD is blocked it stays pending for this thread, and no handler can run here to
    // collect the child.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &chld, &old_mask), 0);
    // Results are kept in variables and asserted only after the mask is restored, so that a
    // failure does not leave SIGCHLD blocked for later tests.
    const bool gated_launched = tolvane::launch_browser("gated", "", "", {}).ok;
    // With O_NONBLOCK, opening a FIFO for writing fails until someone has it open for reading, so
    // success proves that the script has reached its read. Closing the descriptor then lets it
    // finish.
    const bool gate_opened = gated_launched && eventually([&] {
                                 const int fd =
                                     open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                 if (fd < 0)
                                     return false;
                                 close(fd);
                                 return true;
                             });
    const bool became_zombie = gate_opened && eventually([] {
                                   return zombies_among(children_of_this_process()).size() == 1;
                               });
    const std::vector<ChildProcess> missed = zombies_among(children_of_this_process());
    const timespec no_wait{0, 0};
    // Takes the pending signal off the queue without waiting. From here on nothing will announce
    // the zombie any more.
    const int swallowed = sigtimedwait(&chld, nullptr, &no_wait);

    // SIGCHLD is still blocked, so if the zombie disappears now, the launch itself must have
    // looked for finished children.
    const bool launched = tolvane::launch_browser("quick", "", "", {}).ok;
    // Taken before the mask is restored, as a handler running afterwards could collect the zombie
    // and hide a failure.
    const std::vector<ChildProcess> after = children_of_this_process();
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    ASSERT_TRUE(gated_launched);
    ASSERT_TRUE(gate_opened);
    ASSERT_TRUE(became_zombie);
    ASSERT_EQ(missed.size(), 1U);
    EXPECT_EQ(swallowed, SIGCHLD);
    EXPECT_TRUE(launched);
    // Only the missed pid has to be gone; the script just launched may well be in the list,
    // running or finished.
    for (const auto& child : after)
        EXPECT_NE(child.pid, missed.front().pid) << describe(after);

    eventually([] { return children_of_this_process().empty(); });
    const auto children = children_of_this_process();
    EXPECT_TRUE(zombies_among(children).empty()) << describe(children);
}

// Atomic because the signal handler changes it while the test's code polls it.
std::atomic<int> g_earlier_handler_calls{0};
// Only counts and collects nothing, so clearing away the child remains the launcher's work.
void earlier_sigchld_handler(int) {
    g_earlier_handler_calls.fetch_add(1);
}

// Runs in a freshly started copy of the test program, so the SIGCHLD handler installed below
// is in place before the launcher's first use and must be chained to, not replaced.
// The copy never reaches TearDown, so it removes its own folder.
[[noreturn]] void launch_with_an_earlier_sigchld_handler(const fs::path& root) {
    const std::string program = (root / "bin" / "quick").string();
    // Removes the folder and passes the code through, so the clean-up is done before _Exit, which
    // runs no destructors.
    auto finish = [&root](int code) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        return code;
    };
    struct sigaction action {};
    action.sa_handler = earlier_sigchld_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &action, nullptr);
    // Each exit code names one failed step: 10 the launch, 11 the earlier handler that was not
    // called, 12 a zombie left behind.
    if (!tolvane::launch_browser(program, "", "", {}).ok)
        std::_Exit(finish(10));
    if (!eventually([] { return g_earlier_handler_calls.load() > 0; }))
        std::_Exit(finish(11));
    eventually([] { return children_of_this_process().empty(); });
    std::_Exit(finish(zombies_among(children_of_this_process()).empty() ? 0 : 12));
}

TEST_F(BrowserTest, ChainsToAnEarlierSigchldHandler) {
    const fs::path bin = make_folder("bin");
    write_file(bin / "quick", "#!/bin/sh\nexit 0\n", EXECUTABLE);

    const std::string old_style = GTEST_FLAG_GET(death_test_style);
    // This style runs the test program afresh for the death test, whereas a plain fork would
    // inherit the SIGCHLD handling that earlier tests had already set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fresh copy goes through SetUp as well, so the root_ it passes on and deletes is its own
    // folder, not the one of the waiting parent.
    EXPECT_EXIT(launch_with_an_earlier_sigchld_handler(root_), ::testing::ExitedWithCode(0), "");
    // The flag is global to the test program, so the old style is put back for the tests that
    // follow.
    GTEST_FLAG_SET(death_test_style, old_style);
}

}  // namespace
