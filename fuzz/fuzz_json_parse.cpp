// Arbitrary bytes through the document reader. Whatever parses must survive a write and a
// second read unchanged, and the written text must be a fixed point of the writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tolvane/core/json_diagnosis.hpp"
#include "tolvane/core/storage.hpp"
#include "tolvane/core/text.hpp"

namespace {

bool valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (tolvane::decode_utf8(text, pos) >= tolvane::INVALID_UTF8_BASE)
            return false;
    }
    return true;
}

// Whether line and column name a character of `text`, or the place just past its end.
bool place_in_text(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t current_line = 1;
    std::size_t current_column = 1;
    for (std::size_t pos = 0;;) {
        if (current_line == line && current_column == column)
            return true;
        if (pos == text.size())
            return false;
        if (text[pos] == '\n') {
            ++current_line;
            current_column = 1;
            ++pos;
        } else {
            tolvane::decode_utf8(text, pos);
            ++current_column;
        }
    }
}

// The writer's layout promises: one final line feed, no white space at a line's end, no
// carriage return, and nothing outside ASCII escaped.
bool looks_like_our_text_form(const std::string& text) {
    if (text.empty() || text.back() != '\n')
        return false;
    if (text.size() >= 2 && text[text.size() - 2] == '\n')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            return false;
        if (text[i] == '\n' && i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t'))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<tolvane::Json> value = tolvane::parse_json_text(input);

    // The diagnosis reads with the same parser: it names a fault exactly when the text is
    // refused, and places it on a character of the text or just past its end.
    const std::optional<tolvane::ReadProblem> problem = tolvane::diagnose_json_text(input);
    FUZZ_CHECK(value.has_value() != problem.has_value(), "diagnosis and reader disagree");
    if (problem) {
        FUZZ_CHECK(!problem->reason.empty() && problem->line >= 1 && problem->column >= 1,
                   "a refusal without reason or place: %s", problem->describe().c_str());
        FUZZ_CHECK(place_in_text(input, problem->line, problem->column),
                   "placed outside the text: %s", problem->describe().c_str());
    }

    // White space around a JSON text is allowed by the grammar and changes nothing.
    const std::string padded = " \t\n" + std::string(input) + "\r\n ";
    const std::optional<tolvane::Json> padded_value = tolvane::parse_json_text(padded);
    if (!input.starts_with("\xEF\xBB\xBF")) {
        FUZZ_CHECK(value.has_value() == padded_value.has_value(), "padding changed acceptance");
        if (value)
            FUZZ_CHECK(*value == *padded_value, "padding changed the value");
    }
    if (!value)
        return 0;

    FUZZ_CHECK(valid_utf8(input), "accepted text that is not UTF-8");
    FUZZ_CHECK(!input.starts_with("\xEF\xBB\xBF"), "accepted a byte-order mark");

    const std::string first = tolvane::to_json_text(*value);
    FUZZ_CHECK(valid_utf8(first), "wrote text that is not UTF-8");
    FUZZ_CHECK(looks_like_our_text_form(first), "layout broken:\n%s", first.c_str());

    const std::optional<tolvane::Json> reread = tolvane::parse_json_text(first);
    FUZZ_CHECK(reread.has_value(), "own output does not parse:\n%s", first.c_str());
    FUZZ_CHECK(*reread == *value, "value changed on the way back:\n%s", first.c_str());

    const std::string second = tolvane::to_json_text(*reread);
    FUZZ_CHECK(second == first, "writer is not a fixed point:\n%s\n---\n%s", first.c_str(),
               second.c_str());
    return 0;
}
