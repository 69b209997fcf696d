// Where and why a text stops being a document this program reads: the faults of the raw text
// that the JSON parser does not report itself, and the first fault of all, placed on a line
// and a column and put in words a person editing the file can act on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Deepest nesting a document may have. Anything deeper reads as unparseable so
// that writing a value back can never exhaust the stack.
inline constexpr int MAX_JSON_DEPTH = 256;

// A fault the JSON parser itself does not report: a byte-order mark, a NUL, invalid UTF-8 or
// nesting past MAX_JSON_DEPTH. `byte` is its offset in the text.
struct TextFault {
    std::size_t byte = 0;
    std::string reason;  // "byte-order mark", "NUL character", "invalid UTF-8", ...
};

// The first such fault in `text`; nullopt when there is none. Where the text is not JSON
// before that place, the parser's own fault comes first.
std::optional<TextFault> document_text_fault(std::string_view text);

// Why a document gives no value. Line and column are 1-based, the column counted in
// characters; both are 0 when the problem has no place in the text (not a regular file,
// an error of the system).
struct ReadProblem {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string reason;  // "trailing comma", "byte-order mark", "invalid UTF-8", ...

    // "line 6, column 3: trailing comma", or the reason alone when it has no place.
    std::string describe() const;
};

// Where and why `text` is not a document that parse_json_text accepts; nullopt when it is.
std::optional<ReadProblem> diagnose_json_text(std::string_view text);

}  // namespace tolvane
