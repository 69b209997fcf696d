// JSON documents on disk: the strict read policy, the one text form, and atomic writes.
#include "tolvane/core/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../support/profiles.hpp"
#include "../support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::ensure_parent;
using tolvane::Json;
using tolvane::load_json;
using tolvane::MAX_JSON_DEPTH;
using tolvane::parse_json_text;
using tolvane::save_json;
using tolvane::to_json_text;

// Takes a view with a length, so NUL bytes are written like any others. The assertion ends only
// this helper, not the test that called it, and needs a function returning void.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so a comparison with text that is not
// empty also catches a missing file.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in a folder, sorted, hidden ones included: a leftover temporary file shows up here.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives names in no fixed order, so without sorting the comparisons with
    // whole lists would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, so a link gives the mode of its target. The mask drops the file type and keeps
// the permission bits with setuid, setgid and sticky. A failed stat gives all bits set, which no
// masked mode can equal.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return static_cast<mode_t>(-1);
    return info.st_mode & 07777;
}

// Gives 0640 as "640", so failed comparisons are readable and the mode can be part of a file name.
std::string octal(mode_t mode) {
    std::ostringstream out;
    out << std::oct << mode;
    return out.str();
}

// A depth of 3 gives "[[[]]]": the innermost array is empty and counts as a level.
std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The value that nested_arrays spells. The loop starts at 1 because the first empty array is
// already one level, so depth 3 wraps it twice.
Json nested_array_value(int depth) {
    Json value = Json::array();
    for (int i = 1; i < depth; ++i)
        value = Json::array({std::move(value)});
    return value;
}

// Runs `body` in a child process so that a read that blocks, or a resource limit, cannot
// take the test runner with it. Returns a description of how the child ended.
std::string run_in_child(const std::function<int()>& body) {
    // Expectations recorded in the child are unknown to the test runner, so `body` has to answer
    // with a code and the caller compares the returned text.
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::alarm(60);  // a blocked read ends the child instead of the whole run
        int code = 99;
        // Nothing may be thrown out of this block, or the child would go on as a second test
        // runner. _exit then ends it without running exit handlers or writing out buffers copied
        // from the parent, which would print their text twice.
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    // Waiting also clears away the ended child. Only eight bits of its exit code arrive here, so
    // `body` must return values from 0 to 255.
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return "waitpid failed";
    if (WIFSIGNALED(status)) {
        // SIGALRM can be told apart from other signals because the child set the alarm itself; its
        // default action ends a process that is still blocked.
        return WTERMSIG(status) == SIGALRM ? "child hung" : "child killed by a signal";
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// Googletest builds a new fixture object for each test. The comparisons of whole folder listings
// below rely on the folder being empty at that point.
class StorageTest : public ::testing::Test {
  protected:
    // Must be declared before dir_, which is set from it: members are initialised in the order of
    // their declaration.
    tolvane::testing::TempFolder temp_{fs::temp_directory_path() / "tolvane-storage-"};
    fs::path dir_ = temp_.path();
};

// No text in the tables below has this value, so getting it back shows that the fallback was used.
// Its null member and nested array also show whether it comes back whole.
const Json kFallback = Json::parse(R"({"fallback": [1, "two"], "a": null})");

// --- Read policy ------------------------------------------------------------------------

struct BadText {
    const char* label;
    // A std::string and not a character pointer, because some rows have NUL bytes in the middle.
    std::string bytes;
};

// The rows go from lenient syntax that other readers accept, through text after the value and NUL
// bytes, to broken UTF-8, byte-order marks and excessive depth. Rows with a NUL give their length:
// from a plain literal, "{}\0" would become the valid "{}". The rows of 100000 brackets would
// exhaust the stack of a reader that calls itself once per level.
std::vector<BadText> bad_texts() {
    return {
        {"empty file", ""},
        {"white space only", " \t\r\n \n"},
        {"trailing comma in array", "[1, 2,]"},
        {"trailing comma in object", "{\"a\": 1,}"},
        {"line comment", "// note\n{}"},
        {"block comment after value", "{} /* note */"},
        {"block comment inside", "{/* note */}"},
        {"hash comment", "# note\n{}"},
        {"single quotes", "{'a': 1}"},
        {"bare key", "{a: 1}"},
        {"NaN", "NaN"},
        {"Infinity", "[Infinity]"},
        {"leading plus", "+1"},
        {"leading zero", "01"},
        {"hex number", "0x10"},
        {"bad escape", "\"\\x41\""},
        {"raw tab in string", "\"a\tb\""},
        {"raw line feed in string", "\"a\nb\""},
        {"unterminated string", "\"abc"},
        {"unterminated array", "[1, 2"},
        {"missing value", "{\"a\":"},
        {"form feed is not JSON white space", "\f{}"},
        {"no-break space is not JSON white space", "\xC2\xA0{}"},
        {"text after the value", "{} x"},
        {"closing bracket too many", "[1]]"},
        {"two values", "{} {}"},
        {"two numbers", "1 2"},
        {"two arrays without space", "[][]"},
        {"nul after the value", std::string("{}\0", 3)},
        {"second value after a nul", std::string("{\"a\": 1}\0{\"b\": 2}", 17)},
        {"garbage after a nul", std::string("[1]\0 ]]", 7)},
        {"nul before the value", std::string("\0{}", 3)},
        {"raw nul in string", std::string("\"a\0b\"", 5)},
        {"invalid byte in string", "[\"a\xFF\"]"},
        {"invalid byte in key", "{\"\x80\": 1}"},
        {"invalid byte after the value", "[1]\xFE"},
        {"invalid byte before the value", "\xFF[1]"},
        {"Latin-1 text", "\"caf\xE9\""},
        {"truncated sequence in string", "\"\xE2\x82\""},
        {"truncated sequence at end of file", "[\"x\"]\xE2\x82"},
        {"overlong two-byte", "\"\xC0\xAF\""},
        {"overlong two-byte C1", "\"\xC1\xBF\""},
        {"overlong nul", "\"\xC0\x80\""},
        {"overlong three-byte", "\"\xE0\x80\xAF\""},
        {"overlong four-byte", "\"\xF0\x80\x80\xAF\""},
        {"overlong quote outside string", "[\xC0\xA2]"},
        {"encoded high surrogate", "\"\xED\xA0\x80\""},
        {"encoded low surrogate", "\"\xED\xBF\xBF\""},
        {"encoded surrogate pair", "\"\xED\xA0\xBD\xED\xB8\x80\""},
        {"past U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"five-byte form", "\"\xF8\x88\x80\x80\x80\""},
        {"byte-order mark before object", "\xEF\xBB\xBF{}"},
        {"byte-order mark before library", "\xEF\xBB\xBF{\n  \"profiles\": []\n}\n"},
        {"byte-order mark before string", "\xEF\xBB\xBF\"x\""},
        {"byte-order mark after white space", " \xEF\xBB\xBF{}"},
        {"UTF-16 text", std::string("\xFF\xFE{\0}\0", 6)},
        {"one level too deep", nested_arrays(MAX_JSON_DEPTH + 1)},
        {"objects one level too deep",
         [] {
             // Both loops run from 0 up to and including the limit, which makes one object more
             // than allowed. The number inside is no level of its own.
             std::string text;
             for (int i = 0; i <= MAX_JSON_DEPTH; ++i)
                 text += "{\"a\":";
             text += "1";
             for (int i = 0; i <= MAX_JSON_DEPTH; ++i)
                 text += "}";
             return text;
         }()},
        {"100000 open brackets", std::string(100000, '[')},
        {"100000 nested arrays, closed", nested_arrays(100000)},
        {"100000 open braces", std::string(100000, '{')},
    };
}

// Checks the parser without files, so a row that fails only in the next test points to the reading
// of the file.
TEST(ParseJsonText, RejectsEverythingButOneStrictValue) {
    for (const BadText& test : bad_texts()) {
        EXPECT_FALSE(parse_json_text(test.bytes).has_value()) << test.label;
    }
}

TEST_F(StorageTest, FilesThatAreNotOneStrictValueReadAsNothing) {
    const fs::path file = dir_ / "doc.json";
    for (const BadText& test : bad_texts()) {
        write_bytes(file, test.bytes);
        EXPECT_FALSE(load_json(file).has_value()) << test.label;
        // The form with a fallback must fail on the same texts as the one returning an optional.
        // The dumps are compared so that the order of members counts too.
        const Json got = load_json(file, kFallback);
        EXPECT_EQ(got.dump(), kFallback.dump()) << test.label;
        EXPECT_EQ(read_bytes(file), test.bytes) << test.label << ": reading changed the file";
    }
}

// `expected` is built directly and not parsed, so an error in the parser cannot hide in both
// sides.
struct GoodText {
    const char* label;
    std::string bytes;
    Json expected;
};

std::vector<GoodText> good_texts() {
    // Brackets in a string are text, so a depth check has to know where strings begin and end. In
    // the row with an escaped quote, taking that quote for the end of the string would count the
    // 300 brackets after it. The row with two branches shows that depth goes down again on
    // closing: one level outside and the limit less one inside reach the limit twice, not its
    // double.
    const std::string deep_string = std::string(1000, '[') + std::string(1000, '{');
    return {
        {"object", "{\"a\": 1, \"b\": [true]}", Json{{"a", 1}, {"b", Json::array({true})}}},
        {"empty object", "{}", Json::object()},
        {"array", "[1, \"x\", null, false]", Json::array({1, "x", nullptr, false})},
        {"empty array", "[]", Json::array()},
        {"string", "\"text\"", Json("text")},
        {"empty string", "\"\"", Json("")},
        {"integer", "42", Json(42)},
        {"zero", "0", Json(0)},
        {"negative float", "-3.5", Json(-3.5)},
        {"true", "true", Json(true)},
        {"false", "false", Json(false)},
        {"null", "null", Json(nullptr)},
        {"JSON white space around", " \t\r\n{\"a\": []}\r\n \t", Json{{"a", Json::array()}}},
        {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u001b\\u00e9\\ud83d\\ude00\"",
         Json("\"\\/\b\f\n\r\t\x1B\xC3\xA9\xF0\x9F\x98\x80")},
        {"raw non-ASCII",
         "\"\xC3\xA9\xD0\x96\xE2\x80\xA8\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"",
         Json("\xC3\xA9\xD0\x96\xE2\x80\xA8\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF")},
        {"byte-order mark inside a string", "[\"\xEF\xBB\xBF\"]", Json::array({"\xEF\xBB\xBF"})},
        {"brackets inside a string do not nest", "\"" + deep_string + "\"", Json(deep_string)},
        {"escaped quote does not end the string", "\"\\\\\\\"" + std::string(300, '[') + "\"",
         Json("\\\"" + std::string(300, '['))},
        {"nesting at the limit", nested_arrays(MAX_JSON_DEPTH), nested_array_value(MAX_JSON_DEPTH)},
        {"two branches each at the limit",
         "[" + nested_arrays(MAX_JSON_DEPTH - 1) + "," + nested_arrays(MAX_JSON_DEPTH - 1) + "]",
         Json::array(
             {nested_array_value(MAX_JSON_DEPTH - 1), nested_array_value(MAX_JSON_DEPTH - 1)})},
    };
}

TEST(ParseJsonText, AcceptsValidDocumentsOfEveryType) {
    for (const GoodText& test : good_texts()) {
        const std::optional<Json> got = parse_json_text(test.bytes);
        // Asserted before the value is read. The text null gives an optional that holds a null
        // value, which is not the same as an empty optional.
        ASSERT_TRUE(got.has_value()) << test.label;
        EXPECT_EQ(*got, test.expected) << test.label;
    }
}

TEST_F(StorageTest, ValidFilesReadAsTheirValueNotTheFallback) {
    const fs::path file = dir_ / "doc.json";
    for (const GoodText& test : good_texts()) {
        // Each row overwrites the same file, so a shorter text after a longer one also needs the
        // old content to be gone.
        write_bytes(file, test.bytes);
        const std::optional<Json> got = load_json(file);
        ASSERT_TRUE(got.has_value()) << test.label;
        EXPECT_EQ(*got, test.expected) << test.label;
        // null, false, 0 and empty containers are values, not failures.
        EXPECT_EQ(load_json(file, kFallback), test.expected) << test.label;
    }
}

TEST_F(StorageTest, LargeFileIsReadWhole) {
    Json values = Json::array();
    // Text and expected value grow side by side, so a piece lost or repeated while reading shows
    // as a difference. Each comma is followed by a line feed.
    std::string text = "[";
    for (int i = 0; i < 60000; ++i) {
        if (i > 0)
            text += ",\n";
        text += std::to_string(i);
        values.push_back(i);
    }
    text += "]";
    // Guards the purpose of the test if the count is changed. The 60000 numbers have 288890
    // digits, and with separators and brackets the text is 408890 bytes, well above 262144.
    ASSERT_GT(text.size(), 256u * 1024u);
    const fs::path file = dir_ / "big.json";
    write_bytes(file, text);
    const std::optional<Json> got = load_json(file);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, values);
}

TEST_F(StorageTest, PathsWithoutARegularFileReadAsNothing) {
    write_bytes(dir_ / "real.json", "{\"real\": true}");
    write_bytes(dir_ / "plain", "{}");
    fs::create_directory(dir_ / "folder.json");
    fs::create_symlink(dir_ / "gone.json", dir_ / "dangling.json");
    // Relative targets are looked up from the folder of the link, so these two lead to each other
    // and never to a file.
    fs::create_symlink("loop-b.json", dir_ / "loop-a.json");
    fs::create_symlink("loop-a.json", dir_ / "loop-b.json");
    fs::create_directory_symlink(dir_ / "folder.json", dir_ / "folder-link.json");

    // The paths fail in different ways: nothing there, something that is no regular file, links
    // without an end, and a file used as a folder. Each must read as nothing, without an
    // exception.
    const struct {
        const char* label;
        fs::path path;
    } cases[] = {
        {"missing file", dir_ / "missing.json"},
        {"missing folders", dir_ / "profiles" / "deeper" / "doc.json"},
        {"folder at the path", dir_ / "folder.json"},
        {"link to a folder", dir_ / "folder-link.json"},
        {"dangling symbolic link", dir_ / "dangling.json"},
        {"symbolic link loop", dir_ / "loop-a.json"},
        {"file where a folder should be", dir_ / "plain" / "doc.json"},
        {"empty path", fs::path()},
    };
    // Taken after the set-up and before the first read, so that anything a read creates shows as a
    // new name.
    const std::vector<std::string> before = entries(dir_);
    for (const auto& test : cases) {
        EXPECT_FALSE(load_json(test.path).has_value()) << test.label;
        EXPECT_EQ(load_json(test.path, kFallback).dump(), kFallback.dump()) << test.label;
    }
    // Reading creates nothing: no folders, no files, no link targets.
    EXPECT_EQ(entries(dir_), before);
    // The listing above covers only the outer folder, so the inner one, which is also reached
    // through a link, is checked by itself.
    EXPECT_TRUE(fs::is_empty(dir_ / "folder.json"));
}

// Only links that end at something other than a regular file read as nothing. The fallback is
// passed so that a refused link gives a value that differs from the file's.
TEST_F(StorageTest, LinkToAFileReadsTheFile) {
    write_bytes(dir_ / "real.json", "{\"real\": true}");
    fs::create_symlink("real.json", dir_ / "link.json");
    EXPECT_EQ(load_json(dir_ / "link.json", kFallback), (Json{{"real", true}}));
}

TEST_F(StorageTest, FifoAndDevicesReadAsNothingWithoutBlocking) {
    // A FIFO with no writer blocks a plain open; /dev/zero never reaches end of file.
    const fs::path fifo = dir_ / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/null differs from the other two: it ends at once and gives an empty text, which is no
    // JSON value either.
    for (const fs::path& path : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
        // Both forms of load_json are tried, and the code tells them apart: 1 means that a value
        // was read, 2 that the fallback did not come back. A read that blocks ends as "child
        // hung".
        const std::string outcome = run_in_child([&] {
            if (load_json(path).has_value())
                return 1;
            return load_json(path, kFallback) == kFallback ? 0 : 2;
        });
        EXPECT_EQ(outcome, "exit 0") << path;
    }
}

TEST(LoadJson, FallbackOfEveryTypeComesBackUnchanged) {
    // The parent folder is expected to be missing as well, so no file needs to be made and no
    // fixture is used.
    const fs::path missing = fs::temp_directory_path() / "tolvane-no-such-folder" / "x.json";
    // The members are not in alphabetical order, so a container that sorts them would change the
    // text.
    const Json ordered = Json::parse(R"({"z": 1, "a": {"y": [], "b": {}}, "m": "text"})");
    const Json fallbacks[] = {ordered,     Json::array({3, 2, 1}), Json("s"),     Json(1.5),
                              Json(false), Json(nullptr),          Json::object()};
    for (const Json& fallback : fallbacks) {
        const Json got = load_json(missing, fallback);
        // Compare the text too: equality alone would not notice a change of member order.
        EXPECT_EQ(got.dump(), fallback.dump());
        EXPECT_EQ(got.type(), fallback.type());
    }
}

// --- Members named twice ----------------------------------------------------------------

TEST(ParseJsonText, MemberNamedTwiceKeepsFirstPlaceAndLastValue) {
    // `written` is the text after parsing and writing again, as the place of a member shows only
    // there.
    struct Case {
        const char* text;
        const char* written;
    };
    // In the first row "a" stays ahead of "b" but takes the value 3. Later values replace earlier
    // ones whole and are not merged, so {"old": 1} followed by {} leaves {}. Each object counts
    // its own names: the "k" inside "x" has nothing to do with the outer one.
    const Case cases[] = {
        {R"({"a": 1, "b": 2, "a": 3})", "{\n  \"a\": 3,\n  \"b\": 2\n}\n"},
        {R"({"a": 1, "b": 2, "a": 3, "c": 4, "a": [5]})",
         "{\n  \"a\": [\n    5\n  ],\n  \"b\": 2,\n  \"c\": 4\n}\n"},
        {R"({"x": {"k": 1, "j": 0, "k": {"deep": true}}, "k": null})",
         "{\n  \"x\": {\n    \"k\": {\n      \"deep\": true\n    },\n    \"j\": 0\n  },\n"
         "  \"k\": null\n}\n"},
        {R"({"a": {"old": 1}, "a": {}})", "{\n  \"a\": {}\n}\n"},
    };
    for (const Case& test : cases) {
        const std::optional<Json> got = parse_json_text(test.text);
        ASSERT_TRUE(got.has_value()) << test.text;
        EXPECT_EQ(to_json_text(*got), test.written) << test.text;
    }
}

TEST_F(StorageTest, MemberNamedTwiceIsWrittenBackOnce) {
    const fs::path file = dir_ / "doc.json";
    write_bytes(file, R"({"profiles": [], "extra": "first", "profiles": [{"name": "P"}]})");
    // The repeated name is already resolved by the read, so the save has a single "profiles" left
    // to write, in the first place and with the later list.
    const Json library = load_json(file, Json::object());
    save_json(file, library);
    EXPECT_EQ(read_bytes(file),
              "{\n  \"profiles\": [\n    {\n      \"name\": \"P\"\n    }\n  ],\n"
              "  \"extra\": \"first\"\n}\n");
}

// --- Text form --------------------------------------------------------------------------

TEST(ToJsonText, NewProfileLibraryMatchesByteForByte) {
    // Compares a complete library, so a change in indentation, member order or the final line feed
    // shows here even if the small shapes below are not affected.
    EXPECT_EQ(to_json_text(tolvane::testing::library_json({tolvane::testing::new_profile_json()})),
              tolvane::testing::NEW_PROFILE_LIBRARY_TEXT);
}

// The form has two spaces for each level, one element or member to a line, and a line feed at the
// end, after single values too. Empty arrays and objects stay closed on one line at any depth, and
// brackets inside strings cause no indentation.
TEST(ToJsonText, ShapesAndIndentation) {
    const struct {
        const char* label;
        Json value;
        const char* text;
    } cases[] = {
        {"empty library", Json{{"profiles", Json::array()}}, "{\n  \"profiles\": []\n}\n"},
        {"empty object", Json::object(), "{}\n"},
        {"empty array", Json::array(), "[]\n"},
        {"string", Json("x"), "\"x\"\n"},
        {"integer", Json(42), "42\n"},
        {"negative integer", Json(-7), "-7\n"},
        {"true", Json(true), "true\n"},
        {"false", Json(false), "false\n"},
        {"null", Json(nullptr), "null\n"},
        {"flat array", Json::array({1, "a", nullptr, true}),
         "[\n  1,\n  \"a\",\n  null,\n  true\n]\n"},
        {"nested",
         Json{{"a", Json{{"b", Json::array({1, Json{{"c", Json::array()}}, Json::object()})}}},
              {"d", Json::object()},
              {"e", Json::array({Json::array({Json::array({false})})})}},
         "{\n"
         "  \"a\": {\n"
         "    \"b\": [\n"
         "      1,\n"
         "      {\n"
         "        \"c\": []\n"
         "      },\n"
         "      {}\n"
         "    ]\n"
         "  },\n"
         "  \"d\": {},\n"
         "  \"e\": [\n"
         "    [\n"
         "      [\n"
         "        false\n"
         "      ]\n"
         "    ]\n"
         "  ]\n"
         "}\n"},
        {"string holding brackets and spaces", Json{{"k", " [ { } ] "}},
         "{\n  \"k\": \" [ { } ] \"\n}\n"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(to_json_text(test.value), test.text) << test.label;
    }
}

TEST(ToJsonText, MembersStayInTheOrderHeld) {
    // The names are added out of alphabetical order, so sorting would show.
    Json data = Json::object();
    data["zeta"] = 1;
    data["alpha"] = 2;
    data["mid"] = 3;
    data["alpha"] = "changed";  // setting an existing member leaves it in its place
    data["new"] = Json::object();
    EXPECT_EQ(to_json_text(data),
              "{\n  \"zeta\": 1,\n  \"alpha\": \"changed\",\n  \"mid\": 3,\n  \"new\": {}\n}\n");

    // The same rule for a parsed document, whose names run backwards in the outer and the inner
    // object.
    const std::optional<Json> read = parse_json_text(R"({"c": 1, "b": {"z": 0, "y": 0}, "a": 2})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_json_text(*read),
              "{\n  \"c\": 1,\n  \"b\": {\n    \"z\": 0,\n    \"y\": 0\n  },\n  \"a\": 2\n}\n");
}

TEST(ToJsonText, EveryControlCharacterHasItsEscape) {
    const char* const escapes[0x20] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
    };
    for (int c = 0; c < 0x20; ++c) {
        // The constructor with a count can hold the character 0, which would end a plain literal.
        // The letters on both sides show that nothing around the character is lost.
        const std::string value = "a" + std::string(1, static_cast<char>(c)) + "z";
        EXPECT_EQ(to_json_text(Json(value)), std::string("\"a") + escapes[c] + "z\"\n")
            << "control character " << c;
    }
}

TEST(ToJsonText, OnlyQuoteBackslashAndControlsAreEscaped) {
    // Rows with the same text on both sides must pass through byte for byte, among them the delete
    // character and the line separators. Some literals are split before the letter b, because a
    // hex escape takes in every hex digit that follows: "\x7Fb" would be read as a single, larger
    // number.
    const struct {
        const char* label;
        std::string value;
        std::string written;
    } cases[] = {
        {"quotation mark", "say \"hi\"", "say \\\"hi\\\""},
        {"reverse solidus", "C:\\dir\\", "C:\\\\dir\\\\"},
        {"solidus", "a/b</script>", "a/b</script>"},
        {"delete",
         "a\x7F"
         "b",
         "a\x7F"
         "b"},
        {"accented", "caf\xC3\xA9 na\xC3\xAFve", "caf\xC3\xA9 na\xC3\xAFve"},
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84", "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84"},
        {"emoji", "\xF0\x9F\x98\x80\xF0\x9F\xA6\x8A", "\xF0\x9F\x98\x80\xF0\x9F\xA6\x8A"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\xE2\x80\xA8"
         "b"},
        {"paragraph separator",
         "a\xE2\x80\xA9"
         "b",
         "a\xE2\x80\xA9"
         "b"},
        {"next line and no-break space", "\xC2\x85\xC2\xA0", "\xC2\x85\xC2\xA0"},
        {"byte-order mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"tab and escape together", "a\tb\x1B[0m", "a\\tb\\u001b[0m"},
        {"single quote and ampersand", "it's <&>", "it's <&>"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(to_json_text(Json(test.value)), "\"" + test.written + "\"\n") << test.label;
    }
}

TEST(ToJsonText, KeysAreEscapedLikeStrings) {
    Json data = Json::object();
    // One key with a quote, a backslash, a line feed, an escape character, a two-byte letter and a
    // slash. The last two must come out unchanged.
    data["a\"b\\c\n\x1B\xC3\xA9/"] = 1;
    EXPECT_EQ(to_json_text(data), "{\n  \"a\\\"b\\\\c\\n\\u001b\xC3\xA9/\": 1\n}\n");
}

// --- Numbers ----------------------------------------------------------------------------

TEST(ToJsonText, IntegersKeepTheirExactValue) {
    // is_unsigned selects which of the two value fields is compared, and the other is left at 0.
    // The largest value fits only the unsigned type and the smallest only the signed one, so
    // neither field could serve all rows.
    const struct {
        const char* text;
        bool is_unsigned;
        std::int64_t signed_value;
        std::uint64_t unsigned_value;
    } cases[] = {
        {"0", true, 0, 0},
        {"-1", false, -1, 0},
        {"9007199254740993", true, 0, 9007199254740993ULL},  // not representable as a double
        {"9223372036854775807", true, 0, 9223372036854775807ULL},
        {"-9223372036854775808", false, std::numeric_limits<std::int64_t>::min(), 0},
        {"18446744073709551615", true, 0, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& test : cases) {
        // Each number is tried as the whole document and inside an array, so it is followed once
        // by the end of the text and once by a bracket.
        for (const std::string& text :
             {std::string(test.text), std::string("[") + test.text + "]"}) {
            const std::optional<Json> read = parse_json_text(text);
            ASSERT_TRUE(read.has_value()) << text;
            // Read, written and read again, so a loss in either direction shows in the final
            // value.
            const std::optional<Json> again = parse_json_text(to_json_text(*read));
            ASSERT_TRUE(again.has_value()) << text;
            const Json& number = again->is_array() ? again->at(0) : *again;
            // A number that had become a float on the way would fail here, even if its value
            // happened to be the same.
            ASSERT_TRUE(number.is_number_integer()) << text;
            if (test.is_unsigned) {
                EXPECT_EQ(number.get<std::uint64_t>(), test.unsigned_value) << text;
            } else {
                EXPECT_EQ(number.get<std::int64_t>(), test.signed_value) << text;
            }
        }
    }
}

TEST(ToJsonText, FloatsKeepTheirExactValue) {
    // Among the rows are the largest double, the smallest normal one and the smallest above zero,
    // where rounding or a range check is most likely to go wrong. Both zeros are there because
    // they compare equal but are different values.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.1", 0.1},
        {"1e-7", 1e-7},
        {"-0.0", -0.0},
        {"0.0", 0.0},
        {"2.5E+3", 2500.0},
        {"-123456.789", -123456.789},
        {"0.30000000000000004", 0.30000000000000004},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"5e-324", 5e-324},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"1e21", 1e21},
        {"3.141592653589793", 3.141592653589793},
    };
    for (const auto& test : cases) {
        const std::optional<Json> read = parse_json_text(test.text);
        ASSERT_TRUE(read.has_value()) << test.text;
        ASSERT_TRUE(read->is_number_float()) << test.text;
        const std::string written = to_json_text(*read);
        const std::optional<Json> again = parse_json_text(written);
        ASSERT_TRUE(again.has_value()) << test.text << " written as " << written;
        // A whole number must still be written as a float: 2.5E+3 has the value 2500, and written
        // without a point or exponent it would come back as an integer.
        ASSERT_TRUE(again->is_number_float()) << test.text << " written as " << written;
        // Bit patterns, so that -0.0 and the last digit of a double both count.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(again->get<double>()),
                  std::bit_cast<std::uint64_t>(test.value))
            << test.text << " written as " << written;
    }
}

// --- Writing ----------------------------------------------------------------------------

Json sample_document() {
    // Gathers what is hard to carry through a file: characters of two, three and four bytes,
    // quotes, control characters, small floats, and the ends of both integer ranges.
    Json profile = Json::object();
    profile["name"] = "Caf\xC3\xA9 \xD0\x96 \xF0\x9F\x98\x80";
    profile["user_agent"] = "Mozilla/5.0 \"quoted\" \\ back/slash";
    profile["extra_args"] = Json::array({"--flag", "--tab=\t", "--esc=\x1B"});
    profile["notes"] = "line\nbreak\r\x7F\xE2\x80\xA8";
    // The inner pair of numbers becomes an array. A braced list becomes an object only if each
    // element is itself a pair that starts with a string, as in the list around it.
    profile["rules"] = Json::array({Json{{"pattern", "*.example.org"}, {"extra", {1, 2}}}});
    profile["numbers"] = Json::array({0.1, -0.0, 1e-7, std::numeric_limits<std::uint64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min()});
    Json data = Json::object();
    // A name that sorts last stands first, so that writing in sorted order would show.
    data["zz_first"] = nullptr;
    data["profiles"] = Json::array({profile, Json::object()});
    data["empty"] = Json::array();
    data["flag"] = false;
    return data;
}

TEST_F(StorageTest, SaveThenLoadGivesTheSameValue) {
    const fs::path file = dir_ / "doc.json";
    const Json data = sample_document();
    save_json(file, data);
    // The file holds exactly the text form, with nothing before or after it.
    EXPECT_EQ(read_bytes(file), to_json_text(data));
    const std::optional<Json> back = load_json(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data);
    EXPECT_EQ(back->dump(), data.dump());  // same member order as well
    // Only the document may be left; a temporary file from the save would be a second name.
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.json"});
}

TEST_F(StorageTest, SaveCreatesMissingParentFolders) {
    // Two levels are missing below the test folder, so making just the nearest parent would not be
    // enough.
    const fs::path file = dir_ / "app" / "profiles" / "default_profiles.json";
    save_json(file, Json{{"profiles", Json::array()}});
    EXPECT_EQ(read_bytes(file), "{\n  \"profiles\": []\n}\n");
    EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"default_profiles.json"});
}

TEST_F(StorageTest, SaveReplacesTheWholeOldContent) {
    const fs::path file = dir_ / "doc.json";
    // The old content is no JSON and far longer than the new. Three bytes written over it without
    // cutting the file would leave 4997 old ones behind, and a save that read the old text first
    // could fail on it.
    write_bytes(file, std::string(5000, 'x'));
    save_json(file, Json::array());
    EXPECT_EQ(read_bytes(file), "[]\n");
    save_json(file, Json{{"k", "v"}});
    EXPECT_EQ(read_bytes(file), "{\n  \"k\": \"v\"\n}\n");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.json"});
}

TEST_F(StorageTest, SaveKeepsThePermissionsOfAnExistingFile) {
    // The read-only mode 0444 belongs here as well: putting a new file in place of an old one
    // needs write permission on the folder, not on the old file.
    for (const mode_t mode : {0600, 0640, 0644, 0604, 0444, 0700, 0755}) {
        const fs::path file = dir_ / ("doc-" + octal(mode) + ".json");
        write_bytes(file, "{}");
        // Set after writing, because 0444 would stop an ordinary user from filling the file. chmod
        // does not go through the umask, so the mode is exactly the one asked for.
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        save_json(file, Json{{"mode", octal(mode)}});
        EXPECT_EQ(octal(mode_of(file)), octal(mode)) << file;
        EXPECT_EQ(load_json(file), (Json{{"mode", octal(mode)}})) << file;
    }
}

TEST_F(StorageTest, NewFilesAndFoldersFollowTheUmask) {
    for (const mode_t mask : {022, 027, 077}) {
        // The umask belongs to the whole process, so the old one is put back right after the save
        // and before the checks.
        const mode_t previous = ::umask(mask);
        const fs::path folder = dir_ / ("mask-" + octal(mask));
        const fs::path file = folder / "sub" / "doc.json";
        save_json(file, Json::object());
        ::umask(previous);
        // With a mask of 027 the file must get 0640 and the folders 0750. A file that kept the
        // owner-only mode usual for temporaries would fail under 022, where 0644 is expected.
        EXPECT_EQ(octal(mode_of(file)), octal(0666 & ~mask)) << file;
        EXPECT_EQ(octal(mode_of(folder)), octal(0777 & ~mask)) << folder;
        // The inner folder is checked too, since each level is created separately.
        EXPECT_EQ(octal(mode_of(folder / "sub")), octal(0777 & ~mask)) << folder;
    }
}

// Putting a new file at the link's own path would replace the link and leave its target as it was.
// The save therefore has to find the final target first and write there.
TEST_F(StorageTest, SaveThroughALinkUpdatesTheTargetAndKeepsTheLink) {
    // Same folder with a relative target; another folder with an absolute one; a chain.
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    write_bytes(dir_ / "real.json", "{\"old\": 1}");
    // A mode that differs from the usual default, so the check after the save can tell a kept mode
    // from a new one.
    ASSERT_EQ(::chmod((dir_ / "real.json").c_str(), 0640), 0);
    fs::create_symlink("real.json", dir_ / "link.json");
    write_bytes(dir_ / "b" / "real.json", "{\"old\": 2}");
    fs::create_symlink(dir_ / "b" / "real.json", dir_ / "a" / "link.json");
    fs::create_symlink("link.json", dir_ / "chain.json");

    // The target is a bare name, to be looked up from the folder of the link and not from the
    // working directory.
    save_json(dir_ / "link.json", Json{{"via", "link"}});
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_EQ(fs::read_symlink(dir_ / "link.json"), fs::path("real.json"));
    EXPECT_EQ(read_bytes(dir_ / "real.json"), "{\n  \"via\": \"link\"\n}\n");
    EXPECT_EQ(octal(mode_of(dir_ / "real.json")), octal(0640));

    save_json(dir_ / "a" / "link.json", Json{{"via", "other folder"}});
    EXPECT_TRUE(fs::is_symlink(dir_ / "a" / "link.json"));
    EXPECT_EQ(read_bytes(dir_ / "b" / "real.json"), "{\n  \"via\": \"other folder\"\n}\n");
    // Neither folder may hold a leftover, whether the temporary was made beside the link or beside
    // its target.
    EXPECT_EQ(entries(dir_ / "a"), std::vector<std::string>{"link.json"});
    EXPECT_EQ(entries(dir_ / "b"), std::vector<std::string>{"real.json"});

    // Two links lie before the file. Following only the first would turn link.json into a plain
    // file.
    save_json(dir_ / "chain.json", Json{{"via", "chain"}});
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_EQ(read_bytes(dir_ / "real.json"), "{\n  \"via\": \"chain\"\n}\n");
    EXPECT_EQ(entries(dir_),
              (std::vector<std::string>{"a", "b", "chain.json", "link.json", "real.json"}));
}

// Runs save_json and returns the exception's text, or a note that nothing was thrown.
std::string save_failure(const fs::path& path, const Json& data) {
    // The note for no exception holds no path, so a search of the result for the path fails in
    // that case too. It also works in a child process, where an expectation would not be reported.
    try {
        save_json(path, data);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no exception>";
}

TEST_F(StorageTest, SaveOntoAFolderFailsAndLeavesItAlone) {
    const fs::path path = dir_ / "doc.json";
    fs::create_directory(path);
    // With a file inside, it would show if the save emptied or replaced the folder.
    write_bytes(path / "inner.txt", "keep");

    const std::string message = save_failure(path, Json{{"a", 1}});
    // The message must name the path the caller asked for, so that the user can tell which
    // document failed.
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(entries(path), std::vector<std::string>{"inner.txt"});
    EXPECT_EQ(read_bytes(path / "inner.txt"), "keep");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.json"});
}

TEST_F(StorageTest, SaveBelowARegularFileFailsAndLeavesItAlone) {
    const fs::path blocker = dir_ / "profiles";
    write_bytes(blocker, "not a folder");
    // The first path has the file as its direct parent. The second needs a new folder below the
    // file, so it fails while folders are being made.
    for (const fs::path& path : {blocker / "doc.json", blocker / "deeper" / "doc.json"}) {
        const std::string message = save_failure(path, Json{{"a", 1}});
        // The whole document path is expected even in the deeper case, where the obstacle lies two
        // levels above it.
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_EQ(read_bytes(blocker), "not a folder");
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"profiles"});
    }
}

TEST_F(StorageTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path file = dir_ / "doc.json";
    const std::string old_text = "{\n  \"old\": true\n}\n";
    write_bytes(file, old_text);
    Json big = Json::object();
    // 200000 bytes against a limit of 4096 leave room for a first part of the text but not for the
    // rest.
    big["blob"] = std::string(200000, 'x');

    // The file size limit makes the write itself fail part way (EFBIG), after the
    // temporary file has been created and partly written.
    const std::string outcome = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The signal is ignored first, because its default action would end the child before write
        // could return EFBIG. The hard limit is lowered as well and an ordinary process cannot
        // raise it again, so this must happen only in the child.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        // Compared by text and turned into a code, so the parent learns which step went wrong.
        const std::string message = save_failure(file, big);
        if (message == "<no exception>")
            return 11;
        return message.find(file.string()) != std::string::npos ? 0 : 12;
    });
    EXPECT_EQ(outcome, "exit 0") << "10: no limit, 11: no exception, 12: path not in message";
    // Read in the parent after the child has ended, so this is what the failed save left on the
    // disk.
    EXPECT_EQ(read_bytes(file), old_text);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.json"});

    // Without the limit the same document goes through.
    save_json(file, big);
    EXPECT_EQ(load_json(file), big);
}

// --- ensure_parent ----------------------------------------------------------------------

TEST_F(StorageTest, EnsureParentCreatesTheFoldersButNotTheFile) {
    const fs::path file = dir_ / "a" / "b" / "c" / "doc.json";
    ensure_parent(file);
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    // symlink_status looks at the entry itself, so even a link that leads nowhere would count as
    // something created at the path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

    // Gives the second call a folder with content, so that making it anew or emptying it would
    // show.
    write_bytes(dir_ / "a" / "b" / "c" / "other.json", "keep");
    EXPECT_NO_THROW(ensure_parent(file));  // existing folders are fine and left as they are
    EXPECT_EQ(entries(dir_ / "a" / "b" / "c"), std::vector<std::string>{"other.json"});
    EXPECT_EQ(read_bytes(dir_ / "a" / "b" / "c" / "other.json"), "keep");
}

// A bare file name has an empty parent path, and the root is its own parent. There is no folder to
// make in either case, and that must not count as a failure.
TEST_F(StorageTest, EnsureParentAcceptsAPathWithoutAFolder) {
    EXPECT_NO_THROW(ensure_parent(fs::path("doc.json")));
    EXPECT_NO_THROW(ensure_parent(fs::path("/")));
}

TEST_F(StorageTest, EnsureParentFailsWhenAFileBlocksTheWay) {
    // A file in the way must be reported as a file error and never removed to make room. The two
    // paths have it as the direct parent and one level further up.
    write_bytes(dir_ / "blocker", "x");
    EXPECT_THROW(ensure_parent(dir_ / "blocker" / "doc.json"), fs::filesystem_error);
    EXPECT_THROW(ensure_parent(dir_ / "blocker" / "sub" / "doc.json"), fs::filesystem_error);
    EXPECT_EQ(read_bytes(dir_ / "blocker"), "x");
}

}  // namespace
