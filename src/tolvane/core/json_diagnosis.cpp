#include "tolvane/core/json_diagnosis.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolvane/core/text.hpp"

namespace tolvane {

namespace {

// The parser parse_json_text reads with; the diagnosis must stop where it stops.
using Parsed = nlohmann::ordered_json;

// nlohmann's id for a number past a double's range, which its parser refuses.
constexpr int NUMBER_OVERFLOW_ID = 406;

// --- What the parser reports -------------------------------------------------------------

// Follows the parser's events only to know, when it stops, which containers are open and
// whether a member name was just read: the parser names what it found, not what would fit.
// Of the error itself only its data is kept (id, place, last token), never its wording.
class FaultListener {
  public:
    using Number = Parsed::number_integer_t;
    using Unsigned = Parsed::number_unsigned_t;
    using Float = Parsed::number_float_t;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Number) { return scalar(); }
    bool number_unsigned(Unsigned) { return scalar(); }
    bool number_float(Float, const Parsed::string_t&) { return scalar(); }
    bool string(Parsed::string_t&) { return scalar(); }
    bool binary(Parsed::binary_t&) { return scalar(); }
    bool start_object(std::size_t) { return open('{'); }
    bool start_array(std::size_t) { return open('['); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Parsed::string_t&) {
        after_key = true;
        return true;
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
        stopped_at = position;
        last_token = token;
        id = error.id;
        return false;
    }

    std::vector<char> containers;  // '[' or '{' for each one still open
    bool after_key = false;
    std::size_t stopped_at = 0;  // bytes the parser had read, one more when it met the end
    // What the lexer kept since the start of the last string or number it read (or of the
    // text), control characters written as the eight characters "<U+00XX>".
    std::string last_token;
    int id = 0;

  private:
    bool scalar() {
        after_key = false;
        return true;
    }
    bool open(char kind) {
        after_key = false;
        containers.push_back(kind);
        return true;
    }
    bool close() {
        after_key = false;
        if (!containers.empty())
            containers.pop_back();
        return true;
    }
};

// --- Reading one token as the parser's lexer does ----------------------------------------

// One token of the text. A whole token has neither `unexpected` nor a `reason`.
struct Token {
    std::size_t start = 0;
    std::size_t end = 0;       // one past its last byte (at its fault, when it has one)
    bool unexpected = false;   // no token begins so: a stray character, a misspelt literal
    std::size_t fault_at = 0;  // with `reason`: where the token's own fault lies
    std::string_view reason;   // the token's own fault, e.g. "invalid escape"

    bool whole() const { return !unexpected && reason.empty(); }
};

Token whole_token(std::size_t start, std::size_t end) {
    return Token{start, end, false, 0, {}};
}

Token faulty_token(std::size_t start, std::size_t at, std::string_view reason) {
    return Token{start, at, false, at, reason};
}

Token unexpected_token(std::size_t start) {
    return Token{start, start + 1, true, start, {}};
}

// Reads tokens by the grammar the lexer follows, to tell the parser's refusal of a whole
// token from a fault inside one, and to place that fault.
class TokenReader {
  public:
    explicit TokenReader(std::string_view text) : text_(text) {}

    // The token that begins at `start`, a byte of the text that is not white space.
    Token read(std::size_t start) const {
        const char first = text_[start];
        if (std::string_view("[]{}:,").find(first) != std::string_view::npos)
            return whole_token(start, start + 1);
        if (first == '"')
            return string_at(start);
        if (first == '-' || digit(start))
            return number_at(start);
        for (const std::string_view word : {"true", "false", "null"}) {
            if (first == word.front()) {
                return text_.substr(start, word.size()) == word
                           ? whole_token(start, start + word.size())
                           : unexpected_token(start);
            }
        }
        return unexpected_token(start);
    }

  private:
    bool is(std::size_t at, char c) const { return at < text_.size() && text_[at] == c; }
    bool digit(std::size_t at) const {
        return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
    }
    std::size_t after_digits(std::size_t at) const {
        while (digit(at))
            ++at;
        return at;
    }

    // A zero alone ends the integer part, so "01" is two numbers.
    Token number_at(std::size_t start) const {
        std::size_t pos = is(start, '-') ? start + 1 : start;
        if (!digit(pos))
            return faulty_token(start, start, "invalid number");
        pos = is(pos, '0') ? pos + 1 : after_digits(pos);
        if (is(pos, '.')) {
            if (!digit(pos + 1))
                return faulty_token(start, start, "invalid number");
            pos = after_digits(pos + 1);
        }
        if (is(pos, 'e') || is(pos, 'E')) {
            ++pos;
            if (is(pos, '+') || is(pos, '-'))
                ++pos;
            if (!digit(pos))
                return faulty_token(start, start, "invalid number");
            pos = after_digits(pos);
        }
        return whole_token(start, pos);
    }

    Token string_at(std::size_t start) const {
        std::size_t pos = start + 1;
        // A backslash that ends the text leaves the string open rather than its escape wrong.
        while (pos < text_.size() && !(is(pos, '\\') && pos + 1 == text_.size())) {
            const std::size_t here = pos;
            const unsigned char byte = static_cast<unsigned char>(text_[pos]);
            if (byte == '"')
                return whole_token(start, pos + 1);
            if (byte == '\\') {
                if (const std::string_view fault = escape_fault(here, pos); !fault.empty())
                    return faulty_token(start, here, fault);
            } else if (byte < 0x20) {
                return faulty_token(start, here,
                                    byte == 0 ? "NUL character" : "control character in a string");
            } else if (decode_utf8(text_, pos) >= INVALID_UTF8_BASE) {
                return faulty_token(start, here, "invalid UTF-8");
            }
        }
        return faulty_token(start, start, "string without its closing quote");
    }

    // What is wrong with the escape whose backslash is at `at` (nothing when it is right),
    // moving `end` past it. A surrogate pair is one escape: its fault is placed at the first.
    std::string_view escape_fault(std::size_t at, std::size_t& end) const {
        end = at + 2;
        if (!is(at + 1, 'u')) {
            const bool known =
                std::string_view("\"\\/bfnrt").find(text_[at + 1]) != std::string_view::npos;
            return known ? std::string_view() : "invalid escape";
        }
        const std::optional<unsigned> unit = code_unit(at);
        if (!unit)
            return "invalid \\u escape";
        end = at + 6;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF)
            return "lone surrogate escape";
        if (*unit < 0xD800 || *unit > 0xDBFF)
            return {};
        const std::optional<unsigned> low = code_unit(end);
        if (!low || *low < 0xDC00 || *low > 0xDFFF)
            return "lone surrogate escape";
        end += 6;
        return {};
    }

    // The code unit a "\uXXXX" escape at `at` names; nothing when there is no such escape.
    std::optional<unsigned> code_unit(std::size_t at) const {
        if (at + 6 > text_.size() || !is(at, '\\') || !is(at + 1, 'u'))
            return std::nullopt;
        unsigned code = 0;
        const char* digits = text_.data() + at + 2;
        const auto read = std::from_chars(digits, digits + 4, code, 16);
        if (read.ec != std::errc() || read.ptr != digits + 4)
            return std::nullopt;
        return code;
    }

    std::string_view text_;
};

// --- Saying where and why ----------------------------------------------------------------

// Line and column of byte `where`, the column counted in characters.
ReadProblem place(std::string_view text, std::size_t where, std::string reason) {
    ReadProblem problem;
    problem.line = 1;
    problem.column = 1;
    std::size_t pos = 0;
    while (pos < where && pos < text.size()) {
        if (text[pos] == '\n') {
            ++problem.line;
            problem.column = 1;
            ++pos;
        } else {
            decode_utf8(text, pos);
            ++problem.column;
        }
    }
    problem.reason = std::move(reason);
    return problem;
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Turns the place where the parser stopped into the token it stopped in, and that token into
// words a person editing the file can act on.
class FaultPlacer {
  public:
    FaultPlacer(std::string_view text, const FaultListener& parser)
        : text_(text), parser_(parser) {}

    // The token the parser stopped in, or an empty one at the end of the text. The lexer's
    // last token leads back to a place where a token begins; from there tokens are read up
    // to the one that holds the last byte the parser read.
    Token stopped_token() const {
        const TokenReader reader(text_);
        std::size_t pos = last_token_start();
        while (true) {
            while (pos < text_.size() && is_white_space(text_[pos]))
                ++pos;
            if (pos >= text_.size())
                return whole_token(text_.size(), text_.size());
            const Token token = reader.read(pos);
            if (!token.whole() || token.end >= parser_.stopped_at)
                return token;
            pos = token.end;
        }
    }

    ReadProblem problem(const Token& token) const {
        const std::size_t start = token.start;
        if (start >= text_.size()) {
            const bool blank = text_.find_first_not_of(" \t\n\r") == std::string_view::npos;
            return place(text_, text_.size(), blank ? "no JSON value" : "unexpected end of text");
        }
        // The lexer ends a number after a leading zero, so "01" reads as two numbers.
        const char first = text_[start];
        if (start > 0 && text_[start - 1] == '0' && first >= '0' && first <= '9') {
            const std::size_t zero = start >= 2 && text_[start - 2] == '-' ? start - 2 : start - 1;
            return place(text_, zero, "invalid number (leading zero)");
        }
        const std::string expect = expected(start);
        const bool too_large = parser_.id == NUMBER_OVERFLOW_ID;
        if (token.whole() && !too_large) {
            const char closing =
                parser_.containers.empty() || parser_.containers.back() == '[' ? ']' : '}';
            if (first == closing && previous_byte(start) == ',')
                return place(text_, start, "trailing comma");
            return place(text_, start, unexpected_character(start, expect));
        }
        // The lexer reads a whole token before the parser sees it, so a token with a fault
        // of its own in a place where no such token may stand is first of all out of place.
        const bool fits = expect == "expected a value" ||
                          (first == '"' && expect == "expected a member name in double quotes");
        if (!fits || token.unexpected)
            return place(text_, start, unexpected_character(start, expect));
        if (too_large)
            return place(text_, start, "number too large");
        return place(text_, token.fault_at, std::string(token.reason));
    }

  private:
    // Where the lexer's last token begins: walking back over the text the parser read, one
    // character of the token per byte, eight for a control character.
    std::size_t last_token_start() const {
        std::string_view token = parser_.last_token;
        std::size_t start = std::min(parser_.stopped_at, text_.size());
        while (!token.empty() && start > 0) {
            const unsigned char byte = static_cast<unsigned char>(text_[start - 1]);
            token.remove_suffix(std::min(token.size(), byte <= 0x1F ? std::size_t{8} : 1));
            --start;
        }
        return start;
    }

    // The last byte before `start` that is not white space; 0 at the start of the text.
    char previous_byte(std::size_t start) const {
        const std::size_t found = text_.substr(0, start).find_last_not_of(" \t\n\r");
        return found == std::string_view::npos ? '\0' : text_[found];
    }

    // What could have stood at `start`, from the token before it and the open containers.
    std::string expected(std::size_t start) const {
        const char before = previous_byte(start);
        const bool in_object = !parser_.containers.empty() && parser_.containers.back() == '{';
        if (before == '\0' || before == ':' || before == '[' || (before == ',' && !in_object))
            return "expected a value";
        if (before == '{' || before == ',')
            return "expected a member name in double quotes";
        if (parser_.containers.empty())
            return "nothing may follow the value";
        if (parser_.after_key)
            return "expected ':'";
        return in_object ? "expected ',' or '}'" : "expected ',' or ']'";
    }

    // The character at `start`, named for a person reading the message.
    std::string unexpected_character(std::size_t start, const std::string& expect) const {
        const unsigned char byte = static_cast<unsigned char>(text_[start]);
        if (byte == '/' && start + 1 < text_.size() &&
            (text_[start + 1] == '/' || text_[start + 1] == '*')) {
            return "comment";
        }
        if (byte == '\'')
            return "single quote";
        if (byte < 0x20 || byte == 0x7F)
            return "control character, " + expect;
        std::size_t next = start;
        decode_utf8(text_, next);
        return "unexpected character '" + std::string(text_.substr(start, next - start)) + "', " +
               expect;
    }

    std::string_view text_;
    const FaultListener& parser_;
};

}  // namespace

// The JSON parser would skip a byte-order mark, stop at a NUL, and has no depth limit, so one
// pass over the raw text settles those first. Its string tracking is only trusted up to the
// first fault the parser finds itself, which is why a caller compares places.
std::optional<TextFault> document_text_fault(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return TextFault{0, "byte-order mark"};
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            if (decode_utf8(text, pos) >= INVALID_UTF8_BASE)
                return TextFault{here, "invalid UTF-8"};
            escaped = false;
            continue;
        }
        ++pos;
        if (byte == 0)
            return TextFault{here, "NUL character"};
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (byte == '\\') {
                escaped = true;
            } else if (byte == '"') {
                in_string = false;
            }
        } else if (byte == '"') {
            in_string = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > MAX_JSON_DEPTH)
                return TextFault{
                    here, "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels"};
        } else if (byte == ']' || byte == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

std::string ReadProblem::describe() const {
    if (line == 0)
        return reason;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
}

std::optional<ReadProblem> diagnose_json_text(std::string_view text) {
    const std::optional<TextFault> scanned = document_text_fault(text);
    FaultListener listener;
    const bool parsed = Parsed::sax_parse(text.begin(), text.end(), &listener,
                                          Parsed::input_format_t::json, /*strict=*/true,
                                          /*ignore_comments=*/false);
    if (!parsed) {
        // The parser's fault comes first when the token it stopped in begins before the
        // scanned fault; at or past that place the scan names the cause more exactly.
        const FaultPlacer placer(text, listener);
        const Token stopped = placer.stopped_token();
        if (!scanned || stopped.start < scanned->byte)
            return placer.problem(stopped);
    }
    if (scanned)
        return place(text, scanned->byte, scanned->reason);
    return std::nullopt;
}

}  // namespace tolvane
