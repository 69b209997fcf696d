// White-space handling: the character set, UTF-8 decoding and the trim/split helpers built on it.
#include "tolvane/core/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tolvane::decode_utf8;
using tolvane::INVALID_UTF8_BASE;
using tolvane::is_space;
using tolvane::split_whitespace;
using tolvane::trim;

using Pieces = std::vector<std::string>;

// Every character Unicode counts as white space, written out one by one so that the
// implementation's ranges are checked against an independent list.
const std::set<char32_t> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Characters next to the set, or commonly mistaken for white space, that are not in it.
const std::vector<char32_t> kNotWhiteSpace = {
    0x0000, 0x0008, 0x000E, 0x001B, 0x0021, 0x007F, 0x0084, 0x0086,   0x009F, 0x00A1,
    0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D, 0x2027,   0x202A, 0x202E,
    0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD, 0x10FFFF,
};

// Encodes one code point by its size range. No surrogate or upper-limit check is made, so callers
// must pass encodable values; the two lists above hold no surrogates and end at U+10FFFF. Example:
// U+00A0 takes the two-byte branch, 0xC0 | 2 = C2 and 0x80 | 0x20 = A0.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        // U+0000 also lands here and becomes a string of one NUL byte, not an empty string.
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Four bits go in the lead and six in each continuation byte: U+3000 gives E0 | 3 = E3,
        // then 80 80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bits go in the lead and six in each following byte. U+10FFFF gives F0 | 4 = F4,
        // then 8F BF BF.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Renders bytes for failure messages, where invalid UTF-8 could not be printed readably:
// "\xE2\x82" becomes "e2 82", and empty input gives an empty string.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        // char may be signed. Without this cast a byte such as 0xE2 would be negative, and b >> 4
        // would index before the start of digits.
        const auto b = static_cast<unsigned char>(ch);
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// --- is_space ---------------------------------------------------------------------------

TEST(IsSpace, MatchesTheWhiteSpaceListOverEveryCodePoint) {
    // Mismatches are gathered and reported once, because an expectation inside a loop of over a
    // million code points could flood the output. The sweep includes the surrogate range, where
    // the expected answer is false.
    std::vector<char32_t> wrong;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_space(c) != kWhiteSpace.contains(c))
            wrong.push_back(c);
    }
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE(wrong.empty()) << "first mismatch at U+" << std::hex
                               << static_cast<std::uint32_t>(wrong.front()) << ", " << std::dec
                               << wrong.size() << " in all";
}

TEST(IsSpace, NamedNeighboursAreNotSpace) {
    // The sweep above already covers these values, but its message names only the first mismatch;
    // here each wrong neighbour is reported by itself. Later tests use the same list as content
    // between spaces, so they depend on this result.
    for (const char32_t c : kNotWhiteSpace) {
        EXPECT_FALSE(is_space(c)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(IsSpace, DecodedInvalidBytesAreNotSpace) {
    // A stray byte 0x85 or 0xA0 must not pass for U+0085 or U+00A0, nor 0x20 for the space.
    for (std::uint32_t byte = 0; byte <= 0xFF; ++byte) {
        // Adding the byte to the base gives the value that decode_utf8 reports for a byte that
        // starts no valid character.
        EXPECT_FALSE(is_space(INVALID_UTF8_BASE + byte)) << "byte " << byte;
    }
}

// --- decode_utf8 ------------------------------------------------------------------------

struct DecodeCase {
    const char* label;
    // A string built from a plain literal ends at the first NUL, which is why the NUL row uses the
    // count constructor.
    std::string bytes;
    // Either the decoded code point or, for malformed input, the marker made by invalid() from the
    // first byte.
    char32_t expected;
    // Position expected after the call, counted from 0. In each malformed row it is 1, however
    // many bytes of the sequence looked plausible.
    std::size_t length;
};

// The unsigned parameter keeps bytes from 0x80 up positive, so the sum lies 0 to 255 above the
// base.
constexpr char32_t invalid(unsigned char lead) {
    return INVALID_UTF8_BASE + lead;
}

TEST(DecodeUtf8, OneCharacterFromTheStart) {
    // The valid rows probe both ends of each encoded length and both sides of the surrogate gap.
    // The malformed rows include sequences whose bits would give a number but are forbidden: E0 80
    // AF would be 0x2F, ED A0 80 would be 0xD800 and F4 90 80 80 would be 0x110000. Some literals
    // are split before "A" because a hex escape takes in every hex digit that follows it.
    const std::vector<DecodeCase> cases = {
        {"ascii", "A", U'A', 1},
        {"nul", std::string(1, '\0'), 0, 1},
        {"delete", "\x7F", 0x7F, 1},
        {"smallest two-byte", "\xC2\x80", 0x80, 2},
        {"next line", "\xC2\x85", 0x85, 2},
        {"largest two-byte", "\xDF\xBF", 0x7FF, 2},
        {"smallest three-byte", "\xE0\xA0\x80", 0x800, 3},
        {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"first after surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"ideographic space", "\xE3\x80\x80", 0x3000, 3},
        {"byte-order mark", "\xEF\xBB\xBF", 0xFEFF, 3},
        {"largest three-byte", "\xEF\xBF\xBF", 0xFFFF, 3},
        {"smallest four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
        {"emoji", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"followed by more text", "\xC3\xA9xyz", 0xE9, 2},

        {"lone continuation", "\x80", invalid(0x80), 1},
        {"continuation 0xBF", "\xBF", invalid(0xBF), 1},
        {"overlong lead C0", "\xC0\xAF", invalid(0xC0), 1},
        {"overlong lead C1", "\xC1\xBF", invalid(0xC1), 1},
        {"overlong space", "\xC0\xA0", invalid(0xC0), 1},
        {"overlong three-byte", "\xE0\x80\xAF", invalid(0xE0), 1},
        {"overlong three-byte space", "\xE0\x80\xA0", invalid(0xE0), 1},
        {"overlong four-byte", "\xF0\x80\x80\xAF", invalid(0xF0), 1},
        {"overlong four-byte of U+FFFF", "\xF0\x8F\xBF\xBF", invalid(0xF0), 1},
        {"first surrogate", "\xED\xA0\x80", invalid(0xED), 1},
        {"last surrogate", "\xED\xBF\xBF", invalid(0xED), 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", invalid(0xF4), 1},
        {"lead F5", "\xF5\x80\x80\x80", invalid(0xF5), 1},
        {"lead F8", "\xF8\x88\x80\x80\x80", invalid(0xF8), 1},
        {"byte FE", "\xFE", invalid(0xFE), 1},
        {"byte FF", "\xFF", invalid(0xFF), 1},
        {"two-byte cut short", "\xC3", invalid(0xC3), 1},
        {"three-byte cut short", "\xE2\x82", invalid(0xE2), 1},
        {"four-byte cut short", "\xF0\x9F\x98", invalid(0xF0), 1},
        {"second byte not continuation",
         "\xC3"
         "A",
         invalid(0xC3), 1},
        {"third byte not continuation",
         "\xE2\x82"
         "A",
         invalid(0xE2), 1},
        {"fourth byte not continuation",
         "\xF0\x9F\x98"
         "A",
         invalid(0xF0), 1},
        {"continuation replaced by a lead", "\xE2\xC3\xA9", invalid(0xE2), 1},
    };
    for (const DecodeCase& test : cases) {
        // decode_utf8 reads at pos and moves it forward, so each row needs a fresh start.
        std::size_t pos = 0;
        const char32_t got = decode_utf8(test.bytes, pos);
        EXPECT_EQ(static_cast<std::uint32_t>(got), static_cast<std::uint32_t>(test.expected))
            << test.label << " [" << hex(test.bytes) << "]";
        EXPECT_EQ(pos, test.length) << test.label << " [" << hex(test.bytes) << "]";
    }
}

TEST(DecodeUtf8, StopsAtTheEndOfTheViewNotTheEndOfTheBuffer) {
    // The bytes after the view form a valid sequence with its last byte; they must not be read.
    const std::string buffer = "x\xE2\x82\xAC";
    // Starts on the lead byte E2, just after the "x".
    std::size_t pos = 1;
    // The view holds 78 E2 82, with AC lying right behind it in memory. A decoder that read on
    // would return U+20AC instead of the marker for E2.
    EXPECT_EQ(decode_utf8(std::string_view(buffer).substr(0, 3), pos), invalid(0xE2));
    // Only the lead is consumed: pos goes from 1 to 2 and leaves 82 for the next call.
    EXPECT_EQ(pos, 2u);
}

// Decodes a whole text by feeding the position left by one call into the next, until it reaches
// the end of the view. Empty text gives an empty vector.
std::vector<char32_t> decode_all(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Kept to detect a call that does not move forward, which would otherwise loop forever and
        // grow the vector without limit.
        const std::size_t before = pos;
        out.push_back(decode_utf8(text, pos));
        if (pos <= before)
            break;  // no progress: reported by the caller's comparison
    }
    return out;
}

TEST(DecodeUtf8, WalksMixedTextOneCharacterAtATime) {
    struct Case {
        std::string bytes;
        std::vector<char32_t> expected;
    };
    // Each row checks where decoding resumes after an error. In E2 E3 80 80 the bad lead E2 must
    // not swallow E3, or U+3000 would be lost. In the last row the cut-off F0 9F 98 yields three
    // markers, since 9F and 98 are then met as stray continuation bytes.
    const std::vector<Case> cases = {
        {"a\xC3\xA9\xFF\xE2\x82\xAC", {U'a', 0xE9, invalid(0xFF), 0x20AC}},
        // After a bad lead only that one byte is consumed: the rest decode on their own.
        {"\xE2\x82"
         "a",
         {invalid(0xE2), invalid(0x82), U'a'}},
        {"\xED\xA0\x80", {invalid(0xED), invalid(0xA0), invalid(0x80)}},
        {"\xC0\xA0x", {invalid(0xC0), invalid(0xA0), U'x'}},
        {"\xE2\xE3\x80\x80", {invalid(0xE2), 0x3000}},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98", {0x1F600, invalid(0xF0), invalid(0x9F), invalid(0x98)}},
    };
    for (const Case& test : cases) {
        // Comparing whole vectors checks the number of characters as well as their values, so a
        // skipped or doubled step shows up.
        EXPECT_EQ(decode_all(test.bytes), test.expected) << hex(test.bytes);
    }
}

// read_utf8 agrees with decode_utf8 on every character; on bytes that form none it spans the
// longest start of a well-formed sequence, which a writer replaces by one U+FFFD.
TEST(ReadUtf8, InvalidBytesSpanTheirMaximalSubpart) {
    struct Case {
        const char* label;
        std::string bytes;
        char32_t expected;
        // Unlike the length in DecodeCase, this may exceed 1 for malformed input: E2 82 spans 2
        // bytes and F0 9F 98 spans 3.
        std::size_t length;
    };
    // After ED a second byte of 80 to 9F is allowed, so ED 80 is a true but unfinished start and
    // spans 2 bytes. ED A0 would begin a surrogate, so there the span stops after ED.
    const std::vector<Case> cases = {
        {"ascii", "A", U'A', 1},
        {"two-byte", "\xC3\xA9", 0xE9, 2},
        {"smallest three-byte", "\xE0\xA0\x80", 0x800, 3},
        {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"lone continuation", "\x80", invalid(0x80), 1},
        {"byte FF", "\xFF", invalid(0xFF), 1},
        {"overlong lead C0", "\xC0\xAF", invalid(0xC0), 1},
        {"two-byte cut short", "\xC3", invalid(0xC3), 1},
        {"three-byte cut short", "\xE2\x82", invalid(0xE2), 2},
        {"four-byte cut short", "\xF0\x9F\x98", invalid(0xF0), 3},
        {"third byte not continuation",
         "\xE2\x82"
         "A",
         invalid(0xE2), 2},
        {"fourth byte not continuation",
         "\xF0\x9F\x98"
         "A",
         invalid(0xF0), 3},
        {"continuation replaced by a lead", "\xE2\xC3\xA9", invalid(0xE2), 1},
        // The second byte's own range decides: these never start a character at all.
        {"overlong three-byte", "\xE0\x80\xAF", invalid(0xE0), 1},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", invalid(0xF0), 1},
        {"surrogate", "\xED\xA0\x80", invalid(0xED), 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", invalid(0xF4), 1},
        {"lead F5", "\xF5\x80\x80\x80", invalid(0xF5), 1},
        {"valid start after a surrogate range", "\xED\x80", invalid(0xED), 2},
    };
    for (const Case& test : cases) {
        // The position is only an input here; the distance to advance comes back in the step's
        // length.
        const tolvane::Utf8Step step = tolvane::read_utf8(test.bytes, 0);
        EXPECT_EQ(static_cast<std::uint32_t>(step.character),
                  static_cast<std::uint32_t>(test.expected))
            << test.label << " [" << hex(test.bytes) << "]";
        EXPECT_EQ(step.length, test.length) << test.label << " [" << hex(test.bytes) << "]";
        std::size_t pos = 0;
        // Only the character is compared. The two functions differ in how far they advance on
        // malformed input: for E2 82, decode_utf8 moves pos by 1 while read_utf8 reports 2.
        EXPECT_EQ(decode_utf8(test.bytes, pos), step.character) << test.label;
    }
    // Read from the middle, and never past the end of the view.
    const std::string buffer = "x\xE2\x82\xAC";
    EXPECT_EQ(tolvane::read_utf8(buffer, 1).character, char32_t{0x20AC});
    // With AC outside the view, the span is the two bytes E2 82 and not the full three.
    EXPECT_EQ(tolvane::read_utf8(std::string_view(buffer).substr(0, 3), 1).length, 2u);
}

TEST(TrimBlanks, SpacesAndTabsOnly) {
    // Only the ends are cut; the space between a and b stays.
    EXPECT_EQ(tolvane::trim_blanks(" \t a b\t "), "a b");
    EXPECT_EQ(tolvane::trim_blanks(""), "");
    EXPECT_EQ(tolvane::trim_blanks(" \t "), "");
    // Other white space is content here: the texts this trims never hold it as padding.
    EXPECT_EQ(tolvane::trim_blanks("\na\r"), "\na\r");
    // The no-break space, C2 A0, is kept here, although trim removes it.
    EXPECT_EQ(tolvane::trim_blanks("\xC2\xA0x"), "\xC2\xA0x");
}

// --- trim and split_whitespace ----------------------------------------------------------

struct TextCase {
    const char* label;
    std::string input;
    std::string trimmed;
    // Expected pieces in order, none of them empty. The list is empty in just those rows where
    // trimmed is empty.
    Pieces pieces;
};

const std::vector<TextCase>& text_cases() {
    // Built on the first call and shared by both table tests; the returned reference stays valid
    // because the vector is static. In the row " \xC2 " the bad lead takes only itself, so the
    // space behind it is still recognised and trimmed. In "x \xE3\x80" the two leftover bytes
    // decode as separate markers but stay together as one piece. The NUL row passes a length of 3,
    // as the literal would otherwise end after its first space.
    static const std::vector<TextCase> cases = {
        {"empty", "", "", {}},
        {"one space", " ", "", {}},
        {"only ASCII white space", " \t\n\v\f\r\x1C\x1D\x1E\x1F", "", {}},
        {"only multibyte white space",
         "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
         "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         "",
         {}},
        {"plain word", "abc", "abc", {"abc"}},
        {"ASCII at both ends", "  abc\t\n", "abc", {"abc"}},
        {"inner space kept by trim", " a b ", "a b", {"a", "b"}},
        {"runs of mixed white space", "a \t\n b\r\n\r\nc", "a \t\n b\r\n\r\nc", {"a", "b", "c"}},
        {"no-break spaces at both ends", "\xC2\xA0x\xC2\xA0", "x", {"x"}},
        {"ideographic space inside and out",
         "\xE3\x80\x80"
         "a\xE3\x80\x80"
         "b\xE3\x80\x80",
         "a\xE3\x80\x80"
         "b",
         {"a", "b"}},
        {"line and paragraph separators",
         "\xE2\x80\xA8"
         "a\xE2\x80\xA9"
         "b\xE2\x80\xA8",
         "a\xE2\x80\xA9"
         "b",
         {"a", "b"}},
        {"next line",
         "\xC2\x85"
         "a\xC2\x85"
         "b\xC2\x85",
         "a\xC2\x85"
         "b",
         {"a", "b"}},
        {"thin and hair spaces",
         "\xE2\x80\x89--x\xE2\x80\x8A--y\xE2\x80\x8A",
         "--x\xE2\x80\x8A--y",
         {"--x", "--y"}},
        {"information separators",
         "\x1C"
         "a\x1F"
         "b\x1E",
         "a\x1F"
         "b",
         {"a", "b"}},
        {"zero width space is content",
         "\xE2\x80\x8B"
         "a\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "a\xE2\x80\x8B",
         {"\xE2\x80\x8B"
          "a\xE2\x80\x8B"}},
        {"byte-order mark is content",
         "\xEF\xBB\xBF x \xEF\xBB\xBF",
         "\xEF\xBB\xBF x \xEF\xBB\xBF",
         {"\xEF\xBB\xBF", "x", "\xEF\xBB\xBF"}},
        {"mongolian vowel separator is content",
         " \xE1\xA0\x8E ",
         "\xE1\xA0\x8E",
         {"\xE1\xA0\x8E"}},
        {"accented, Cyrillic and emoji kept",
         " \xC3\xA9t\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xBE\xD1\x84 \xF0\x9F\x98\x80 ",
         "\xC3\xA9t\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xBE\xD1\x84 \xF0\x9F\x98\x80",
         {"\xC3\xA9t\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84", "\xF0\x9F\x98\x80"}},
        // Lone bytes that spell a white-space code point in Latin-1 are not white space in UTF-8.
        {"stray 0x85 and 0xA0 bytes kept",
         "\x85"
         "a\xA0",
         "\x85"
         "a\xA0",
         {"\x85"
          "a\xA0"}},
        {"invalid bytes at both ends kept",
         " \xFF"
         "abc\xFE ",
         "\xFF"
         "abc\xFE",
         {"\xFF"
          "abc\xFE"}},
        {"invalid byte alone is a piece", "a \xFF b", "a \xFF b", {"a", "\xFF", "b"}},
        {"overlong space is not a space",
         "\xC0\xA0x\xE0\x80\xA0",
         "\xC0\xA0x\xE0\x80\xA0",
         {"\xC0\xA0x\xE0\x80\xA0"}},
        {"truncated ideographic space kept", "x \xE3\x80", "x \xE3\x80", {"x", "\xE3\x80"}},
        {"truncated sequence before a space", " \xC2 ", "\xC2", {"\xC2"}},
        {"encoded surrogate kept", "\t\xED\xA0\x80\t", "\xED\xA0\x80", {"\xED\xA0\x80"}},
        {"nul is content", std::string(" \0 ", 3), std::string(1, '\0'), {std::string(1, '\0')}},
    };
    return cases;
}

TEST(Trim, Table) {
    for (const TextCase& test : text_cases()) {
        EXPECT_EQ(trim(test.input), test.trimmed) << test.label << " [" << hex(test.input) << "]";
    }
}

TEST(SplitWhitespace, Table) {
    for (const TextCase& test : text_cases()) {
        EXPECT_EQ(split_whitespace(test.input), test.pieces)
            << test.label << " [" << hex(test.input) << "]";
    }
}

TEST(TrimAndSplit, EveryWhiteSpaceCharacterSeparatesAndIsTrimmed) {
    for (const char32_t c : kWhiteSpace) {
        const std::string s = utf8(c);
        // The doubled separator at the start checks that a run is removed whole and yields no
        // empty piece. For U+3000 the trimmed result is 61 E3 80 80 62: the inner separator keeps
        // its bytes.
        const std::string input = s + s + "a" + s + "b" + s;
        EXPECT_EQ(trim(input), "a" + s + "b") << "U+" << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(split_whitespace(input), (Pieces{"a", "b"}))
            << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(TrimAndSplit, NeighboursOfWhiteSpaceStayAsContent) {
    for (const char32_t c : kNotWhiteSpace) {
        const std::string s = utf8(c);
        // The character stands at both ends and between a and b, while plain spaces mark the real
        // breaks. The ends are therefore content, trim must change nothing, and exactly three
        // pieces result.
        const std::string input = s + " a" + s + "b " + s;
        EXPECT_EQ(trim(input), input) << "U+" << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(split_whitespace(input), (Pieces{s, "a" + s + "b", s}))
            << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Texts assembled from whole tokens whose nature is known, so the expected result follows
// from the token sequence alone. No token is a bare lead byte, so tokens cannot merge into
// a different character when put side by side.
TEST(TrimAndSplit, AgreeWithTokenModelOnGeneratedText) {
    std::vector<std::string> spaces;
    for (const char32_t c : kWhiteSpace)
        spaces.push_back(utf8(c));
    // The last four are single bytes that can never begin a well-formed character. Following a
    // complete character, a stray 80 or BF cannot extend it either, so each remains content by
    // itself.
    std::vector<std::string> content = {
        "a",    "Z",    "-",    "\xC3\xA9", "\xD0\x96", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
        "\x80", "\xBF", "\xFE", "\xFF"};
    for (const char32_t c : kNotWhiteSpace)
        content.push_back(utf8(c));

    // The fixed seed makes a failing text come up again on the next run with the same standard
    // library; how the distributions map the numbers is left to each library.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        // Both bounds are included, so some rounds build an empty text and expect an empty trim
        // and no pieces.
        const int count = std::uniform_int_distribution<int>(0, 12)(random);
        std::string input;
        Pieces expected_pieces;
        bool in_piece = false;
        // npos means that no content token has been seen yet.
        std::size_t first_content = std::string::npos;
        // Offset just past the last content token, so trailing spaces fall outside the expected
        // range.
        std::size_t end_content = 0;
        for (int i = 0; i < count; ++i) {
            // The kind is drawn before the token, so spaces and content are equally likely
            // although the two pools differ in size.
            const bool space = std::uniform_int_distribution<int>(0, 1)(random) == 1;
            const auto& pool = space ? spaces : content;
            const std::string& token =
                pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
            if (space) {
                // Closes the current piece. Further spaces leave the flag false and add nothing,
                // so a run of them counts as one break.
                in_piece = false;
            } else {
                // The first content token after a space, or at the start, opens a new piece;
                // adjacent content tokens join the open one.
                if (!in_piece)
                    expected_pieces.emplace_back();
                expected_pieces.back() += token;
                in_piece = true;
                // Set once. Both offsets rely on input.size() being the token's start, so they
                // must be computed before the token is appended below.
                if (first_content == std::string::npos)
                    first_content = input.size();
                end_content = input.size() + token.size();
            }
            input += token;
        }
        // Example: the tokens space, "a", U+3000, "Z", tab give first_content 1 and end_content 6,
        // because U+3000 takes three bytes. The expected trim is the five bytes from offset 1, and
        // the pieces are "a" and "Z".
        const std::string expected_trim =
            first_content == std::string::npos
                ? std::string()
                : input.substr(first_content, end_content - first_content);
        // ASSERT ends the test at the first failing round, so one text is shown in hex instead of
        // up to 2000.
        ASSERT_EQ(trim(input), expected_trim) << hex(input);
        ASSERT_EQ(split_whitespace(input), expected_pieces) << hex(input);
    }
}

}  // namespace
