// Keeping what the user had: where and why a document cannot be read, copies kept under
// names that never clash, and the bounded set of copies an import leaves.
#include "tolvane/core/json_diagnosis.hpp"
#include "tolvane/core/kept_copies.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/storage.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/text.hpp"

#include "../support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using std::string_literals::operator""s;

// Writes a test file exactly as given, creating its folder when needed. An existing file is
// truncated and rewritten in place rather than replaced, which the test of keep_current_file
// relies on to tell a copy from a second name. A failed ASSERT here records the failure and
// returns from this helper only; the calling test carries on.
void put_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Reads the whole file unchanged. The stream buffer iterators do not skip white space, and a file
// that cannot be opened gives an empty string.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists the names directly inside a folder, hidden and temporary ones included, so that comparing
// the whole list also shows files left behind.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the time part of a copy's name, such as 20260102_030405, in local time. The expected
// names follow the time zone of the machine, so the tests don't depend on a particular one.
std::string stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[32];
    // strftime returns the number of characters written, here 15, which becomes the length of the
    // string.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local));
}

// Gives each test its own temporary folder with a profiles folder inside. The document itself is
// not created, so a test starts from a missing file. All times come from the fixed `now`, which
// makes the names of copies predictable and lets several copies fall into the same second.
class KeepTest : public ::testing::Test {
  protected:
    tolvane::testing::TempFolder temp_{"/tmp/tolvane-keep-"};
    void SetUp() override {
        folder = temp_.path();
        document = folder / "profiles" / "default_profiles.json";
        fs::create_directories(document.parent_path());
    }

    fs::path folder;
    fs::path document;
    const std::time_t now = 1'797'400'000;  // a fixed moment in December 2026
};

// --- Where and why ------------------------------------------------------------------------

TEST(DiagnoseJson, NamesThePlaceAndTheReason) {
    // One bracket more than the limit allows, so the fault lies at the last opening bracket, in
    // column MAX_JSON_DEPTH + 1. The test of accepted texts uses exactly the limit.
    const std::string deep = std::string(MAX_JSON_DEPTH + 1, '[') + std::string(300, ']');
    // Line and column count from 1, and columns count characters, not bytes: in ["Жж followed by a
    // bad byte, the bad byte is in column 5 although it is the seventh byte. A trailing comma is
    // placed at the bracket after it: in {"profiles": [],} the comma is in column 16 and the
    // reported place is 17. Faulty escapes are placed at their backslash, faulty numbers at their
    // first character, and a string that never closes at its opening quote.
    const struct {
        const char* label;
        // A std::string rather than a character pointer, so that the rows with the s suffix can
        // hold NUL bytes.
        std::string text;
        std::size_t line;
        std::size_t column;
        std::string reason;
    } cases[] = {
        {"trailing comma in a list, hand-edited layout",
         "{\n  \"profiles\": [\n    {\n      \"name\": \"x\"\n    },\n  ]\n}\n", 6, 3,
         "trailing comma"},
        {"trailing comma in an object", "{\"profiles\": [],}", 1, 17, "trailing comma"},
        {"byte-order mark", "\xEF\xBB\xBF{\"profiles\": []}", 1, 1, "byte-order mark"},
        {"stray character", "{\"profiles\": [] x}", 1, 17,
         "unexpected character 'x', expected ',' or '}'"},
        {"text after the value", "{}\n}", 2, 1,
         "unexpected character '}', nothing may follow the value"},
        {"lone high surrogate", "{\"n\": \"a\\ud83d b\"}", 1, 9, "lone surrogate escape"},
        {"lone low surrogate", "[\"\\uDE00\"]", 1, 3, "lone surrogate escape"},
        {"high surrogate before a non-surrogate escape", "[\"\\ud83d\\u0041\"]", 1, 3,
         "lone surrogate escape"},
        {"nested past the limit", deep, 1, MAX_JSON_DEPTH + 1, "nested deeper than 256 levels"},
        {"invalid UTF-8 in a string, column in characters", "[\"Жж\xC3\x28\"]", 1, 5,
         "invalid UTF-8"},
        {"invalid UTF-8 outside strings", "[1,\xFF]", 1, 4, "invalid UTF-8"},
        {"NUL outside strings", "{\"profiles\"\0: []}"s, 1, 12, "NUL character"},
        {"NUL inside a string", "[\"a\0b\"]"s, 1, 4, "NUL character"},
        {"empty file", "", 1, 1, "no JSON value"},
        {"white space only", " \n\t", 2, 2, "no JSON value"},
        {"line comment", "{\n// mine\n}", 2, 1, "comment"},
        {"block comment", "[1 /* x */]", 1, 4, "comment"},
        {"single quotes", "{'a': 1}", 1, 2, "single quote"},
        {"unquoted member name", "{a: 1}", 1, 2,
         "unexpected character 'a', expected a member name in double quotes"},
        {"missing colon", "{\"a\" 1}", 1, 6, "unexpected character '1', expected ':'"},
        {"missing comma", "[1 2]", 1, 4, "unexpected character '2', expected ',' or ']'"},
        {"cut short", "{\"profiles\": [", 1, 15, "unexpected end of text"},
        {"string without its end", "[\"abc", 1, 2, "string without its closing quote"},
        {"raw tab in a string", "[\"a\tb\"]", 1, 4, "control character in a string"},
        {"unknown escape", "[\"\\x41\"]", 1, 3, "invalid escape"},
        {"short \\u escape", "[\"\\u12\"]", 1, 3, "invalid \\u escape"},
        {"leading zero", "[01]", 1, 2, "invalid number (leading zero)"},
        {"bare point", "[1.]", 1, 2, "invalid number"},
        {"number past a double", "[1e400]", 1, 2, "number too large"},
        {"integer past a double", "[" + std::string(400, '9') + "]", 1, 2, "number too large"},
        {"misspelt literal", "[ture]", 1, 2, "unexpected character 't', expected a value"},
        {"non-ASCII outside strings", "[é]", 1, 2, "unexpected character 'é', expected a value"},
        {"high surrogate before another high surrogate", "[\"\\ud83d\\ud83d\"]", 1, 3,
         "lone surrogate escape"},
        {"negative leading zero", "[-01]", 1, 2, "invalid number (leading zero)"},
        {"minus without digits", "[-]", 1, 2, "invalid number"},
        {"misspelt literal cut short", "[fals", 1, 2, "unexpected character 'f', expected a value"},
        {"backslash at the end", "[\"ab\\", 1, 2, "string without its closing quote"},
        {"\\u escape cut short", "[\"\\u12", 1, 3, "invalid \\u escape"},
        {"control character outside strings", "[\x01]", 1, 2,
         "control character, expected a value"},
        {"no value after a colon", "{\"a\": }", 1, 7, "unexpected character '}', expected a value"},
        {"second member name without a colon", "{\"a\" \"b\"}", 1, 6,
         "unexpected character '\"', expected ':'"},
        {"closing bracket of the wrong kind", "{\"a\": 1,]", 1, 9,
         "unexpected character ']', expected a member name in double quotes"},
        {"syntax fault before invalid UTF-8", "[1 2, \"\xFF\"]", 1, 4,
         "unexpected character '2', expected ',' or ']'"},
        {"NUL after a whole value", "{}\0"s, 1, 3, "NUL character"},
        // An escaped backslash followed by text that reads like a high surrogate is no escape.
        {"escaped backslash before surrogate-like text", "[\"\\\\ud83d\\u12\"]", 1, 10,
         "invalid \\u escape"},
        // The parser takes a first byte 0xEF for the start of a byte-order mark.
        {"replacement character at the start", "\xEF\xBF\xBD{}", 1, 1,
         "unexpected character '\xEF\xBF\xBD', expected a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The reader must refuse the text as well; otherwise the row would describe a fault that
        // does not exist.
        ASSERT_FALSE(parse_json_text(c.text).has_value()) << "the case itself is wrong";
        const std::optional<ReadProblem> problem = diagnose_json_text(c.text);
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->line, c.line);
        EXPECT_EQ(problem->column, c.column);
        EXPECT_EQ(problem->reason, c.reason);
    }
    const ReadProblem placed{6, 3, "trailing comma"};
    EXPECT_EQ(placed.describe(), "line 6, column 3: trailing comma");
    EXPECT_EQ((ReadProblem{0, 0, "a folder, not a file"}).describe(), "a folder, not a file");
}

// The counterpart of the table above: texts close to a refused form that both the reader and the
// diagnosis must accept. 1e-400 is too small for a double yet accepted, while 1e400 is refused.
// 18446744073709551616 is one more than the largest unsigned 64-bit integer but well within the
// range of a double. The last text is nested exactly to the limit.
TEST(DiagnoseJson, AcceptsWhatTheReaderAccepts) {
    for (const std::string& text :
         {"{}"s, "[]"s, " {\"a\": [1, -0, 2.5e-3, 1E+2, true, false, null, \"\\u00e9\\n\"]}\r\n"s,
          "\"\\ud83d\\ude00 😀\""s, "1e-400"s, "18446744073709551616"s,
          std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']')}) {
        // The nested text is hundreds of brackets long, so the trace shows only its start.
        SCOPED_TRACE(text.substr(0, 60));
        ASSERT_TRUE(parse_json_text(text).has_value());
        EXPECT_FALSE(diagnose_json_text(text).has_value());
    }
}

// Whether line and column name a character of `text`, or the place just past its end.
bool place_in_text(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t current_line = 1;
    std::size_t current_column = 1;
    // The loop also runs with pos equal to the size, because a fault such as a text cut short is
    // placed just past the last character. There is no step in the loop header: each branch moves
    // pos itself.
    for (std::size_t pos = 0; pos <= text.size();) {
        // Compared before moving on, so the place of a newline itself counts as the last column of
        // its line.
        if (current_line == line && current_column == column)
            return true;
        if (pos == text.size())
            break;
        if (text[pos] == '\n') {
            ++current_line;
            current_column = 1;
            ++pos;
        } else {
            // decode_utf8 moves pos past what it read, so a character of several bytes counts as
            // one column. The loop depends on this to advance.
            decode_utf8(text, pos);
            ++current_column;
        }
    }
    // Reached when the line does not exist or has fewer columns than asked for.
    return false;
}

// Every refusal is put in the reader's own words, never in the parser's.
bool one_of_our_reasons(const std::string& reason) {
    // Reasons that stand alone, compared as a whole. A new wording in the diagnosis has to be
    // added here, or the test with mutated documents fails.
    static const std::vector<std::string> whole = {"trailing comma",
                                                   "byte-order mark",
                                                   "invalid UTF-8",
                                                   "NUL character",
                                                   "nested deeper than 256 levels",
                                                   "lone surrogate escape",
                                                   "comment",
                                                   "single quote",
                                                   "number too large",
                                                   "no JSON value",
                                                   "unexpected end of text",
                                                   "string without its closing quote",
                                                   "control character in a string",
                                                   "invalid escape",
                                                   "invalid \\u escape",
                                                   "invalid number (leading zero)",
                                                   "invalid number"};
    // What the reader was waiting for. These are only valid after one of the two openings tested
    // below, as in "unexpected character 'x', expected ':'".
    static const std::vector<std::string> expectations = {
        "expected a value",    "expected a member name in double quotes",
        "expected ':'",        "expected ',' or ']'",
        "expected ',' or '}'", "nothing may follow the value"};
    if (std::find(whole.begin(), whole.end(), reason) != whole.end())
        return true;
    for (const std::string& expect : expectations) {
        if (reason == "control character, " + expect)
            return true;
        // Only the two ends are compared, since the character quoted between them can be anything
        // and can take several bytes.
        if (reason.starts_with("unexpected character '") && reason.ends_with("', " + expect))
            return true;
    }
    return false;
}

// The diagnosis must never disagree with the reader: a text is refused exactly when a
// problem is named, and the named place lies inside the text.
TEST(DiagnoseJson, AgreesWithTheReaderOnMutatedDocuments) {
    // Between them the seeds hold nesting, numbers, literals, escapes, a surrogate pair and
    // characters of several bytes, so that a small edit can damage any of these.
    const std::vector<std::string> seeds = {
        "{\n  \"profiles\": [\n    {\n      \"name\": \"Жара 😀\",\n      \"rules\": "
        "[{\"pattern\": \"*.a.test\"}],\n      \"n\": -12.5e3\n    }\n  ],\n  \"x\": [true, "
        "false, null, \"\\u00e9\\ud83d\\ude00\\\\\"]\n}\n",
        "[[[[{}]]], 0, 1.0, \"\\\"\", {\"a\": {\"b\": []}}]",
    };
    // Mostly characters with a meaning in JSON, plus a control character, pieces of UTF-8
    // sequences, the bytes of a byte-order mark and a byte that is never valid in UTF-8.
    const std::string alphabet =
        "{}[]:,\"\\ \n\t-+.eE0123456789aefnlrstu/'\x01\xC3\xA9\xEF\xBB\xBF\xFF";
    std::mt19937 random(1216);
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = seeds[static_cast<std::size_t>(i) % seeds.size()];
        // One to three edits keep the text close to a valid document, so that both outcomes occur.
        const int edits = 1 + static_cast<int>(random() % 3);
        // Erasing can empty the text, and a remainder by a size of zero is undefined, so the edits
        // stop there.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            // Replace, insert or erase a byte at the chosen position. The edits work on bytes, so
            // they can cut a character in half. An erase that reaches past the end takes only what
            // is left.
            switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                default:
                    text.erase(at, 1 + random() % 3);
                    break;
            }
        }
        const bool accepted = parse_json_text(text).has_value();
        const std::optional<ReadProblem> problem = diagnose_json_text(text);
        // The central rule: a problem is named exactly when the reader refuses the text. The test
        // stops at the first disagreement and prints the text that caused it.
        ASSERT_EQ(accepted, !problem.has_value()) << text;
        if (problem) {
            ++refused;
            ASSERT_TRUE(one_of_our_reasons(problem->reason)) << problem->reason << " in: " << text;
            ASSERT_TRUE(place_in_text(text, problem->line, problem->column))
                << problem->describe() << " in: " << text;
        }
    }
    // Guards against a test that checks nothing: at least a quarter of the 20,000 texts must have
    // been refused, or the checks on reason and place hardly ran.
    EXPECT_GT(refused, 5000);
}

// --- Reading a document ---------------------------------------------------------------------

TEST_F(KeepTest, ReadDocumentTellsMissingFromUnreadable) {
    // A missing document is a normal state and not a problem: exists is false and problem stays
    // empty. The same holds for a missing folder, a file where a folder should be, and a link to
    // nothing.
    DocumentRead missing = read_document(document);
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.problem.has_value());
    EXPECT_FALSE(read_document(folder / "no-folder" / "x.json").exists);
    put_bytes(folder / "file", "x");
    EXPECT_FALSE(read_document(folder / "file" / "x.json").exists) << "a file on the way";
    fs::create_symlink(folder / "nowhere", folder / "dangling.json");
    EXPECT_FALSE(read_document(folder / "dangling.json").exists);

    fs::create_directories(folder / "folder.json");
    // A folder does exist, so it must not pass for a missing document. It is reported as not
    // regular, with a reason and no line or column.
    DocumentRead directory = read_document(folder / "folder.json");
    EXPECT_TRUE(directory.exists);
    EXPECT_FALSE(directory.regular);
    ASSERT_TRUE(directory.problem.has_value());
    EXPECT_EQ(directory.problem->describe(), "a folder, not a file");

    const std::string broken = "{\"profiles\": [],}\n\xFF";
    put_bytes(document, broken);
    DocumentRead unreadable = read_document(document);
    EXPECT_TRUE(unreadable.exists && unreadable.regular);
    // The bytes come back unchanged even though they can't be parsed, so that a copy of them can
    // be kept.
    EXPECT_EQ(unreadable.bytes, broken);
    EXPECT_FALSE(unreadable.value.has_value());
    ASSERT_TRUE(unreadable.problem.has_value());
    EXPECT_EQ(unreadable.problem->describe(), "line 1, column 17: trailing comma");

    put_bytes(document, "{\"profiles\": [1]}");
    DocumentRead good = read_document(document);
    EXPECT_EQ(good.value, load_json(document));
    EXPECT_FALSE(good.problem.has_value());
}

// A shape problem is reported only for what would have to be replaced: a top level that is not an
// object, or "profiles" that is not a list. A null "profiles" is a problem while an absent one is
// not. Odd entries inside the list and a setting of the wrong type pass.
TEST(DocumentShapes, OnlyShapesAnActionMustReplace) {
    EXPECT_EQ(library_shape_problem(Json::array()), "the top level is not an object");
    EXPECT_EQ(library_shape_problem(Json("text")), "the top level is not an object");
    EXPECT_EQ(library_shape_problem(Json{{"profiles", 5}}), "\"profiles\" is not a list");
    EXPECT_EQ(library_shape_problem(Json{{"profiles", nullptr}}), "\"profiles\" is not a list");
    EXPECT_FALSE(library_shape_problem(Json::object()));  // New Profile only adds the list
    EXPECT_FALSE(library_shape_problem(Json{{"profiles", Json::array({1, "x"})}}));
    EXPECT_EQ(state_shape_problem(Json::array()), "the top level is not an object");
    EXPECT_FALSE(state_shape_problem(Json{{"logging_enabled", "yes"}}));
}

// --- Copies -------------------------------------------------------------------------------

TEST_F(KeepTest, ACopyHoldsTheBytesAndNeverTakesAnExistingName) {
    // A byte-order mark, a NUL, an invalid byte and a CRLF: any treatment as text or JSON on the
    // way would change them.
    const std::string bytes = "\xEF\xBB\xBF{\"a\": \"\0\xFF\"}\r\n"s;
    const std::string base = "default_profiles.json.unreadable-" + stamp(now);
    // Something already holds the first name: it must survive untouched.
    put_bytes(document.parent_path() / base, "earlier");
    // The last argument decides on reuse; with false a new file is made even if an identical copy
    // exists. The plain name is taken, so numbering goes on with -2.
    const fs::path first = keep_copy(document, UNREADABLE_LABEL, bytes, now, false);
    EXPECT_EQ(first.filename(), base + "-2");
    EXPECT_EQ(bytes_of(first), bytes);
    EXPECT_EQ(bytes_of(document.parent_path() / base), "earlier");

    const fs::path second = keep_copy(document, UNREADABLE_LABEL, bytes, now, false);
    EXPECT_EQ(second.filename(), base + "-3") << "without reuse every keep is a new file";
    // The -2 and -3 copies hold the same bytes, and the first of them is returned. The file with
    // the plain name holds other bytes and is passed over.
    EXPECT_EQ(keep_copy(document, UNREADABLE_LABEL, bytes, now, true), first)
        << "the oldest identical copy is reused";
    // Reuse is allowed here too, but no copy has these bytes, so a new file is made. Its time
    // stamp is new, so the name needs no number.
    const fs::path other = keep_copy(document, UNREADABLE_LABEL, "other", now + 1, true);
    EXPECT_EQ(other.filename(), "default_profiles.json.unreadable-" + stamp(now + 1));
    EXPECT_EQ(bytes_of(other), "other");
    // Only the copies and the earlier file: no temporary is left behind.
    EXPECT_EQ(
        names_in(document.parent_path()),
        (std::vector<std::string>{base, base + "-2", base + "-3", other.filename().string()}));
}

TEST_F(KeepTest, PruningDropsOnlyTheOldestCopiesOfItsLabel) {
    // Fourteen copies in two seconds: -10 and beyond must sort after -9, not after the first.
    std::vector<fs::path> made;
    // The first twelve copies share one second and are named without a number and then -2 to -12.
    // The last two are stamped a minute later and start again without a number.
    for (int i = 0; i < 14; ++i) {
        made.push_back(keep_copy(document, BEFORE_IMPORT_LABEL, "library " + std::to_string(i),
                                 i < 12 ? now : now + 60, false));
    }
    EXPECT_EQ(made[11].filename(), "default_profiles.json.before-import-" + stamp(now) + "-12");
    // kept_copies must return them oldest first, which is the order they were made in. Plain text
    // order would put -10 before -2.
    EXPECT_EQ(kept_copies(document, BEFORE_IMPORT_LABEL), made);
    // Names that resemble a copy but must not count as one: the document itself, another label, a
    // stamp that is no time, a number written as -01, another document and an unrelated file.
    // Those with a stamp are older than the real copies, so a loose match would remove them first.
    const std::vector<std::string> bystanders = {
        "default_profiles.json",
        "default_profiles.json.unreadable-" + stamp(now - 999),
        "default_profiles.json.before-import-garbage",
        "default_profiles.json.before-import-" + stamp(now - 999) + "-01",
        "tolvane_state.json.before-import-" + stamp(now - 999),
        "notes.txt",
    };
    for (const std::string& name : bystanders)
        put_bytes(document.parent_path() / name, name);

    // Fourteen copies are there and ten may stay, so the four oldest go, and their paths are
    // returned.
    const std::vector<fs::path> removed =
        prune_kept_copies(document, BEFORE_IMPORT_LABEL, IMPORT_COPIES_KEPT);
    EXPECT_EQ(removed, (std::vector<fs::path>{made[0], made[1], made[2], made[3]}));
    const std::vector<fs::path> left(made.begin() + 4, made.end());
    EXPECT_EQ(kept_copies(document, BEFORE_IMPORT_LABEL), left);
    // The contents are checked as well as the names, so a copy that was renamed or rewritten would
    // show.
    for (std::size_t i = 4; i < made.size(); ++i)
        EXPECT_EQ(bytes_of(made[i]), "library " + std::to_string(i));
    for (const std::string& name : bystanders)
        EXPECT_EQ(bytes_of(document.parent_path() / name), name) << name;
    // With the number already within the bound, a second call removes nothing.
    EXPECT_TRUE(prune_kept_copies(document, BEFORE_IMPORT_LABEL, IMPORT_COPIES_KEPT).empty());
}

TEST_F(KeepTest, KeepingTheCurrentFileCopiesOnlyARegularFile) {
    // An empty path means that no copy was made, here because the document is missing and below
    // because a folder stands in its place.
    EXPECT_EQ(keep_current_file(document, BEFORE_IMPORT_LABEL, now), fs::path());
    fs::create_directories(document);
    EXPECT_EQ(keep_current_file(document, BEFORE_IMPORT_LABEL, now), fs::path());
    // The folder is empty, so a plain remove is enough to free the name for a real file.
    fs::remove(document);
    const std::string bytes = "{\n  \"profiles\": []\n}\n";
    put_bytes(document, bytes);
    const fs::path kept = keep_current_file(document, BEFORE_IMPORT_LABEL, now);
    EXPECT_EQ(kept.filename(), "default_profiles.json.before-import-" + stamp(now));
    EXPECT_EQ(bytes_of(kept), bytes);
    // The copy is no more open to others than the document.
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path private_copy = keep_current_file(document, BEFORE_IMPORT_LABEL, now);
    EXPECT_EQ(fs::status(private_copy).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // A copy, not a second name: rewriting the document in place leaves the copy as it was.
    put_bytes(document, "changed");
    // put_bytes rewrites the same file in place, so a hard link made instead of a copy would now
    // read "changed".
    EXPECT_EQ(bytes_of(kept), bytes);
}

// --- A document read at start-up -------------------------------------------------------------

TEST_F(KeepTest, AnUnreadableDocumentIsKeptOnceAndExplained) {
    const std::string broken = "{\n  \"profiles\": [\n    {\"name\": \"Mine\"},\n  ]\n}\n";
    put_bytes(document, broken);
    // What the program starts with when the document can't be read.
    const Json fallback = Json{{"profiles", Json::array()}};
    // Opening reads the document, finds the fault and makes the copy at once, before anything is
    // written. The result carries the value to use, the path of the copy and the text for the
    // notice.
    KeptDocument first = KeptDocument::open(document, fallback, library_shape_problem, now);
    EXPECT_EQ(first.value, fallback);
    EXPECT_TRUE(first.unreadable);
    const std::string name = "default_profiles.json.unreadable-" + stamp(now);
    EXPECT_EQ(first.kept.filename(), name);
    EXPECT_EQ(bytes_of(first.kept), broken);
    // The notice joins the two names passed in with the place, the reason and the file name of the
    // copy, without its folder.
    EXPECT_EQ(first.notice("Profile library", "an empty library"),
              "Profile library unreadable (line 4, column 3: trailing comma); kept as " + name +
                  ", starting with an empty library.");
    first.before_write(now);  // already kept: nothing more
    EXPECT_EQ(kept_copies(document, UNREADABLE_LABEL).size(), 1u);

    // A second start with the same file, a minute later, reuses the identical copy.
    KeptDocument again = KeptDocument::open(document, fallback, library_shape_problem, now + 60);
    // The copy keeps its first time stamp, so starting repeatedly with the same broken file does
    // not pile up copies.
    EXPECT_EQ(again.kept, first.kept);
    EXPECT_EQ(kept_copies(document, UNREADABLE_LABEL).size(), 1u);

    // Different bytes in the same second never overwrite the first copy.
    put_bytes(document, "[1,]");
    // The same `now` as the first opening, so the plain name is already taken, and the different
    // bytes rule out reuse. The new copy therefore gets -2.
    KeptDocument other = KeptDocument::open(document, fallback, library_shape_problem, now);
    EXPECT_EQ(other.kept.filename(), name + "-2");
    EXPECT_EQ(bytes_of(other.kept), "[1,]");
    EXPECT_EQ(bytes_of(first.kept), broken);
}

TEST_F(KeepTest, OnlyDocumentsWithBytesToLoseAreKept) {
    const Json fallback = Json{{"profiles", Json::array()}};
    // Each call reads the document afresh, so the steps below change the file and open it again.
    const auto open = [&] {
        return KeptDocument::open(document, fallback, library_shape_problem, now);
    };
    KeptDocument missing = open();
    EXPECT_EQ(missing.value, fallback);
    // An empty notice means there is nothing to tell the user: no bytes existed, so none can be
    // lost.
    EXPECT_EQ(missing.notice("Profile library", "an empty library"), "");

    put_bytes(document, "{\"profiles\": [], \"x\": 1}");
    KeptDocument good = open();
    // The unknown member "x" is still there: a readable document is held as it is, not reduced to
    // the known members.
    EXPECT_EQ(good.value, (Json{{"profiles", Json::array()}, {"x", 1}}));
    EXPECT_EQ(good.notice("Profile library", "an empty library"), "");

    put_bytes(document, "{\"profiles\": {\"name\": \"one\"}}");
    KeptDocument shape = open();
    // The text parses, so it is not unreadable. Its shape is the problem, which gives the copy
    // another label, "unusable", and the notice another wording.
    EXPECT_FALSE(shape.unreadable);
    EXPECT_EQ(shape.value, load_json(document)) << "a refused shape is still what is held";
    EXPECT_EQ(shape.notice("Profile library", "an empty library"),
              "Profile library unusable (\"profiles\" is not a list); kept as "
              "default_profiles.json.unusable-" +
                  stamp(now) + ", starting with an empty library.");

    fs::remove(document);
    // Puts a folder with something in it where the document was.
    fs::create_directories(document / "inside");
    KeptDocument directory = open();
    EXPECT_EQ(directory.notice("Profile library", "an empty library"), "")
        << "a folder is never replaced by a write, so there is nothing to keep";
    // The one copy is from the step with the wrong shape. The missing document, the good one and
    // the folder added none.
    EXPECT_EQ(names_in(document.parent_path()),
              (std::vector<std::string>{"default_profiles.json",
                                        "default_profiles.json.unusable-" + stamp(now)}));
}

// Without room for the copy the document must not be written over: start-up says so, and
// every write is refused until the copy can be made.
TEST_F(KeepTest, ACopyThatCannotBeMadeBlocksTheWrite) {
    // 8196 bytes, twice the limit set below, so the copy can't fit. The closing bracket after the
    // comma is the last character, which gives column 8196 in the notice.
    const std::string broken = "[" + std::string(8192, ' ') + "1,]";
    put_bytes(document, broken);
    // The limit applies to a whole process, so it is set in a child and the test process stays
    // unaffected.
    const pid_t child = ::fork();
    // The child reports through its exit code: 1 to 5 tell which check failed, 90 and 91 that a
    // limit could not be set. It leaves by _exit, which skips the destructors and exit handlers it
    // inherited from the test process.
    if (child == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write fails with EFBIG instead, and that error is what the test is about.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered. The hard one stays as it was, so the child can raise the
        // limit again later.
        limit.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(90);
        // Opening does not throw when the copy fails: it leaves the path empty and stores the
        // reason, so the program can still start. The shape check is empty here, as the text does
        // not even parse.
        KeptDocument kept = KeptDocument::open(document, Json::object(), {}, now);
        if (!kept.kept.empty() || kept.keep_error != std::strerror(EFBIG))
            ::_exit(1);
        const std::string expected =
            "Profile library unreadable (line 1, column 8196: trailing comma); no copy could "
            "be made (File too large), so it is not replaced, starting with an empty library.";
        if (kept.notice("Profile library", "an empty library") != expected)
            ::_exit(2);
        try {
            // A write must be refused as long as no copy exists, so this tries the copy again and
            // throws. Reaching the next line is a failure.
            kept.before_write(now);
            ::_exit(3);
        } catch (const fs::filesystem_error& error) {
            // The error must carry the system's code and name the document that was about to be
            // written.
            if (error.code().value() != EFBIG || error.path1() != document)
                ::_exit(4);
        }
        limit.rlim_cur = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(91);
        // The same object is used again, so the failed attempts must not have marked the document
        // as done.
        kept.before_write(now);  // room again: the copy is made now
        if (kept.kept.filename() != "default_profiles.json.unreadable-" + stamp(now))
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if the child was ended by a signal, in which case there would be no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bytes_of(document), broken);
    // The copy made on the last attempt must be complete, with no part left over from the attempts
    // that failed.
    EXPECT_EQ(bytes_of(document.parent_path() / ("default_profiles.json.unreadable-" + stamp(now))),
              broken);
    // The document and its copy, and nothing else.
    EXPECT_EQ(names_in(document.parent_path()).size(), 2u) << "a temporary file was left";
}

}  // namespace
