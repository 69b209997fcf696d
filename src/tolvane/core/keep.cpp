#include "tolvane/core/keep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "tolvane/core/posix_io.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// --- Saying where a text stops being JSON -------------------------------------------------

// Follows the parser's events only to know, when it stops, which containers are open and
// whether a member name was just read: the parser names what it found, not what would fit.
class FaultListener {
  public:
    using Number = Json::number_integer_t;
    using Unsigned = Json::number_unsigned_t;
    using Float = Json::number_float_t;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Number) { return scalar(); }
    bool number_unsigned(Unsigned) { return scalar(); }
    bool number_float(Float, const Json::string_t&) { return scalar(); }
    bool string(Json::string_t&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }
    bool start_object(std::size_t) { return open('{'); }
    bool start_array(std::size_t) { return open('['); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t&) {
        after_key = true;
        return true;
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
        stopped_at = position;
        last_token = token;
        id = error.id;
        message = error.what();
        return false;
    }

    std::vector<char> containers;  // '[' or '{' for each one still open
    bool after_key = false;
    std::size_t stopped_at = 0;  // bytes the parser had read, one more when it met the end
    std::string last_token;      // what the lexer kept, a whole string or number token
    int id = 0;
    std::string message;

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

// nlohmann's id for a number past a double's range, which its parser refuses.
constexpr int NUMBER_OVERFLOW_ID = 406;

// Turns the place where the parser stopped into the place where the fault begins, and the
// parser's words into words a person editing the file can act on.
class FaultPlacer {
  public:
    FaultPlacer(std::string_view text, const FaultListener& parser)
        : text_(text), parser_(parser), read_(std::min(parser.stopped_at, text.size())) {}

    // Where the token the parser stopped in begins, or the end of the text.
    std::size_t fault_start() const {
        const std::string_view lexer = lexer_message();
        if (parser_.id != NUMBER_OVERFLOW_ID && lexer.empty())
            return unexpected_token_start();
        if (lexer.starts_with("invalid literal"))
            return literal_start(last());
        return token_start();
    }

    // `scanned` is the first fault of the raw text, when there is one past fault_start().
    ReadProblem problem(const std::optional<TextFault>& scanned) const {
        const std::size_t start = fault_start();
        if (start >= text_.size()) {
            const bool blank = text_.find_first_not_of(" \t\n\r") == std::string_view::npos;
            return at(text_.size(), blank ? "no JSON value" : "unexpected end of text");
        }
        // The lexer ends a number after a leading zero, so "01" reads as two numbers.
        const char first = text_[start];
        if (start > 0 && text_[start - 1] == '0' && first >= '0' && first <= '9') {
            const std::size_t zero = start >= 2 && text_[start - 2] == '-' ? start - 2 : start - 1;
            return at(zero, "invalid number (leading zero)");
        }
        const std::string expect = expected(start);
        const std::string_view lexer = lexer_message();
        if (parser_.id != NUMBER_OVERFLOW_ID && lexer.empty()) {
            const char closing =
                parser_.containers.empty() || parser_.containers.back() == '[' ? ']' : '}';
            if (first == closing && previous_byte(start) == ',')
                return at(start, "trailing comma");
            return at(start, unexpected_character(start, expect));
        }
        // The lexer reads a whole token before the parser sees it, so a token with a fault
        // of its own in a place where no such token may stand is first of all out of place.
        const bool fits = expect == "expected a value" ||
                          (first == '"' && expect == "expected a member name in double quotes");
        if (!fits || lexer.starts_with("invalid literal"))
            return at(start, unexpected_character(start, expect));
        if (parser_.id == NUMBER_OVERFLOW_ID)
            return at(start, "number too large");
        if (lexer.starts_with("invalid number"))
            return at(start, "invalid number");
        if (lexer.starts_with("invalid string: missing closing quote"))
            return at(start, "string without its closing quote");
        if (lexer.starts_with("invalid string: control character U+0000"))
            return at(last(), "NUL character");
        if (lexer.starts_with("invalid string: control character"))
            return at(last(), "control character in a string");
        if (lexer.starts_with("invalid string: forbidden character"))
            return past_end() ? at(start, "string without its closing quote")
                              : at(last() - 1, "invalid escape");
        if (lexer.starts_with("invalid string: '\\u'")) {
            const std::size_t escape = escape_before(last());
            // A high surrogate waits for a low one, so the escape after it is what is missing.
            if (escape >= 6 && high_surrogate_at(escape - 6))
                return at(escape - 6, "lone surrogate escape");
            return at(escape, "invalid \\u escape");
        }
        if (lexer.starts_with("invalid string: surrogate U+DC00"))
            return at(last() - 5, "lone surrogate escape");
        if (lexer.starts_with("invalid string: surrogate U+D800"))
            return at(high_surrogate_before(last()), "lone surrogate escape");
        if (lexer.starts_with("invalid string: ill-formed UTF-8"))
            return at(scanned ? scanned->byte : last(), "invalid UTF-8");
        return at(last(), std::string(lexer));
    }

    // Line and column of byte `where`, the column counted in characters.
    ReadProblem at(std::size_t where, std::string reason) const {
        ReadProblem problem;
        problem.line = 1;
        problem.column = 1;
        std::size_t pos = 0;
        while (pos < where && pos < text_.size()) {
            if (text_[pos] == '\n') {
                ++problem.line;
                problem.column = 1;
                ++pos;
            } else {
                decode_utf8(text_, pos);
                ++problem.column;
            }
        }
        problem.reason = std::move(reason);
        return problem;
    }

  private:
    bool past_end() const { return parser_.stopped_at > text_.size(); }

    // The byte that stopped the lexer; the text's size when that was the end.
    std::size_t last() const { return parser_.stopped_at - 1; }

    // What the lexer said, or nothing when it read a whole token the parser did not expect.
    std::string_view lexer_message() const {
        const std::string_view what = parser_.message;
        const std::size_t from = what.find(" - ");
        const std::size_t to = what.find("; last read: '");
        if (from == std::string_view::npos || to == std::string_view::npos || to < from)
            return {};
        return what.substr(from + 3, to - from - 3);
    }

    // A string or number token is all the lexer kept, so its length leads back to its start.
    // The control character that stopped a string was written as the eight characters
    // "<U+00XX>".
    std::size_t token_start() const {
        std::string_view token = parser_.last_token;
        std::size_t start = read_;
        while (!token.empty() && start > 0) {
            const unsigned char byte = static_cast<unsigned char>(text_[start - 1]);
            token.remove_suffix(std::min(token.size(), byte <= 0x1F ? std::size_t{8} : 1));
            --start;
        }
        return start;
    }

    bool high_surrogate_at(std::size_t where) const {
        if (where + 6 > text_.size() || text_[where] != '\\' || text_[where + 1] != 'u')
            return false;
        unsigned code = 0;
        const char* digits = text_.data() + where + 2;
        const auto read = std::from_chars(digits, digits + 4, code, 16);
        return read.ec == std::errc() && read.ptr == digits + 4 && code >= 0xD800 && code <= 0xDBFF;
    }

    // The "\u" whose four digits were cut short by the byte at `bad`.
    std::size_t escape_before(std::size_t bad) const {
        for (std::size_t back = 2; back <= 5 && back <= bad; ++back) {
            if (text_[bad - back] == '\\' && text_[bad - back + 1] == 'u')
                return bad - back;
        }
        return bad;
    }

    // The lexer stops right after the high surrogate, after its "\" or after the second escape.
    std::size_t high_surrogate_before(std::size_t bad) const {
        for (const std::size_t back : {6, 7, 11}) {
            if (back <= bad && high_surrogate_at(bad - back))
                return bad - back;
        }
        return bad;
    }

    // A misspelt literal reads as far as its first wrong letter; any other unknown character
    // stops the lexer at once.
    std::size_t literal_start(std::size_t bad) const {
        for (std::size_t length = 4; length >= 1; --length) {
            if (length > bad)
                continue;
            const std::string_view read = text_.substr(bad - length, length);
            for (const std::string_view word : {"true", "false", "null"}) {
                if (read.size() < word.size() && word.starts_with(read))
                    return bad - length;
            }
        }
        return bad;
    }

    // A whole token the parser did not expect, or the end of the text.
    std::size_t unexpected_token_start() const {
        if (past_end() || read_ == 0)
            return text_.size();
        const char last_byte = text_[read_ - 1];
        if (last_byte == '"' || (last_byte >= '0' && last_byte <= '9'))
            return token_start();
        if (last_byte == 'e' || last_byte == 'l')
            return text_.substr(0, read_).ends_with("false") ? read_ - 5 : read_ - 4;
        return read_ - 1;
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
    std::size_t read_;  // bytes of the text the parser had read
};

// --- Reading the file --------------------------------------------------------------------

std::string system_reason(int error) {
    return std::generic_category().message(error);
}

// --- Writing copies ----------------------------------------------------------------------

std::string local_stamp(std::time_t when) {
    std::tm local{};
    errno = 0;
    if (::localtime_r(&when, &local) == nullptr) {
        // localtime_r need not set errno; a time it cannot convert is out of its range.
        throw_file_error("cannot read the local time for", fs::path(),
                         errno != 0 ? errno : EOVERFLOW);
    }
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return std::string(buffer, length);
}

std::string copy_prefix(const fs::path& document, std::string_view label) {
    return document.filename().string() + "." + std::string(label) + "-";
}

// The order of a kept copy's name: its time stamp, then its number within that second.
// Nothing for a name that is not exactly "{prefix}YYYYMMDD_HHMMSS" or "...-N".
std::optional<std::pair<std::string, unsigned long>> copy_order(std::string_view name,
                                                                std::string_view prefix) {
    if (!name.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    if (rest.size() < 15)
        return std::nullopt;
    const std::string_view stamp = rest.substr(0, 15);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool ok = i == 8 ? stamp[i] == '_' : (stamp[i] >= '0' && stamp[i] <= '9');
        if (!ok)
            return std::nullopt;
    }
    rest.remove_prefix(15);
    unsigned long number = 1;
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != '-' || rest[1] == '0')
            return std::nullopt;
        const auto parsed = std::from_chars(rest.data() + 1, rest.data() + rest.size(), number);
        if (parsed.ec != std::errc() || parsed.ptr != rest.data() + rest.size() || number < 2)
            return std::nullopt;
    }
    return std::make_pair(std::string(stamp), number);
}

// Gives `from` the name `to` unless `to` exists. False with errno EEXIST when it does.
bool name_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second link fails on an existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// The highest number within `stamp` that a name of `prefix` in `folder` carries; 0 when none.
unsigned long last_number_within(const fs::path& folder, const std::string& prefix,
                                 const std::string& stamp) {
    unsigned long last = 0;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return last;
    while (const dirent* entry = ::readdir(directory)) {
        if (auto order = copy_order(entry->d_name, prefix); order && order->first == stamp)
            last = std::max(last, order->second);
    }
    ::closedir(directory);
    return last;
}

// Tries "{prefix}{stamp}", then "-2", "-3", ... until `make` succeeds or fails otherwise.
// Numbers go on after the highest one of that second: a name that pruning freed again would
// sort as the oldest copy and be the next one pruned, although it holds the newest bytes.
template <class Make>
fs::path first_free_name(const fs::path& document, std::string_view label, std::time_t now,
                         Make&& make) {
    const fs::path folder = folder_of(document);
    const std::string prefix = copy_prefix(document, label);
    const std::string stamp = local_stamp(now);
    const std::string base = prefix + stamp;
    for (unsigned long number = last_number_within(folder, prefix, stamp) + 1; number < 100000;
         ++number) {
        const fs::path candidate =
            folder / (number == 1 ? base : base + "-" + std::to_string(number));
        if (make(candidate))
            return candidate;
        if (errno != EEXIST)
            throw_file_error("cannot keep a copy of", document, errno);
    }
    throw_file_error("cannot find a free name to keep a copy of", document, EEXIST);
}

}  // namespace

std::string ReadProblem::describe() const {
    if (line == 0)
        return reason;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
}

std::optional<ReadProblem> diagnose_json_text(std::string_view text) {
    const std::optional<TextFault> scanned = document_text_fault(text);
    FaultListener listener;
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &listener,
                                        Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    // The parser's fault comes first when the token it stopped in begins before the scanned
    // fault; at or past that place the scan names the cause more exactly.
    const FaultPlacer placer(text, listener);
    if (!parsed && (!scanned || placer.fault_start() < scanned->byte))
        return placer.problem(scanned);
    if (scanned)
        return placer.at(scanned->byte, scanned->reason);
    return std::nullopt;
}

namespace {

// What a file that is not (or could not be opened as) a regular file is, in words.
ReadProblem kind_problem(mode_t type) {
    return ReadProblem{0, 0, type == S_IFDIR ? "a folder, not a file" : "not a regular file"};
}

// What stands at `path` and, for a regular file, its bytes; nothing is parsed.
DocumentRead read_raw(const fs::path& path) {
    DocumentRead read;
    FileRead file = read_file(path);
    if (file.bytes) {
        read.exists = true;
        read.regular = true;
        read.bytes = std::move(file.bytes);
        return read;
    }
    if (file.type == 0) {
        // Missing, a dangling link, or a file where a folder should be: no document.
        if (file.error == ENOENT || file.error == ENOTDIR)
            return read;
        // Nothing was opened, so only a look at the name can tell an unreadable document
        // (still worth a second name) from a socket or a device; nothing is read by name.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            file.type = info.st_mode & S_IFMT;
    }
    read.exists = true;
    read.regular = file.type == S_IFREG;
    if (file.type != 0 && !read.regular)
        read.problem = kind_problem(file.type);
    else
        read.problem = ReadProblem{0, 0, "cannot be read: " + system_reason(file.error)};
    return read;
}

}  // namespace

DocumentRead read_document(const fs::path& path) {
    DocumentRead read;
    try {
        read = read_raw(path);
        if (read.bytes) {
            read.value = parse_json_text(*read.bytes);
            if (!read.value)
                read.problem = diagnose_json_text(*read.bytes);
        }
    } catch (...) {
        // Out of memory reads as "no document", as load_json does.
        read.value.reset();
        if (!read.problem)
            read.problem = ReadProblem{0, 0, "cannot be read"};
    }
    return read;
}

fs::path keep_copy(const fs::path& document, std::string_view label, std::string_view bytes,
                   std::time_t now, bool reuse_identical) {
    if (reuse_identical) {
        for (const fs::path& earlier : kept_copies(document, label)) {
            std::error_code ec;
            if (fs::file_size(earlier, ec) != bytes.size() || ec)
                continue;
            const std::optional<std::string> held = read_regular_file(earlier);
            if (held && *held == bytes)
                return earlier;
        }
    }
    const fs::path folder = folder_of(document);
    // Built by appending: GCC 12 gives a false -Wrestrict warning for "." + string in Release.
    std::string prefix(1, '.');
    prefix.append(copy_prefix(document, label)).append("tmp-");
    // The copy is no more readable to others than the document it keeps.
    std::optional<mode_t> mode = regular_file_mode(document);
    if (mode)
        *mode &= 0777;
    const fs::path temporary = write_temporary_beside(
        document, prefix, bytes, mode, {"cannot keep a copy of", "cannot keep a copy of"});
    // A copy never replaces anything: the temporary takes a name only where none stands yet.
    try {
        const fs::path kept = first_free_name(document, label, now, [&](const fs::path& name) {
            return name_without_replacing(temporary, name);
        });
        sync_folder(folder);
        return kept;
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

fs::path keep_current_file(const fs::path& document, std::string_view label, std::time_t now) {
    const DocumentRead read = read_raw(document);
    if (!read.exists || !read.regular)
        return {};
    if (read.bytes)
        return keep_copy(document, label, *read.bytes, now, false);
    // Unreadable to us but still replaceable: a second name for the same file keeps it.
    const fs::path kept = first_free_name(document, label, now, [&](const fs::path& name) {
        return ::linkat(AT_FDCWD, document.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    sync_folder(folder_of(document));
    return kept;
}

std::vector<fs::path> kept_copies(const fs::path& document, std::string_view label) {
    const fs::path folder = folder_of(document);
    const std::string prefix = copy_prefix(document, label);
    std::vector<std::pair<std::pair<std::string, unsigned long>, fs::path>> found;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return {};
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (auto order = copy_order(name, prefix)) {
            struct stat info {};
            if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode)) {
                found.emplace_back(std::move(*order), folder / std::string(name));
            }
        }
    }
    ::closedir(directory);
    std::sort(found.begin(), found.end());
    std::vector<fs::path> copies;
    copies.reserve(found.size());
    for (auto& entry : found)
        copies.push_back(std::move(entry.second));
    return copies;
}

std::vector<fs::path> prune_kept_copies(const fs::path& document, std::string_view label,
                                        std::size_t keep) {
    std::vector<fs::path> removed;
    try {
        std::vector<fs::path> copies = kept_copies(document, label);
        if (copies.size() <= keep)
            return removed;
        copies.resize(copies.size() - keep);
        for (const fs::path& copy : copies) {
            if (::unlink(copy.c_str()) == 0)
                removed.push_back(copy);
        }
        if (!removed.empty())
            sync_folder(folder_of(document));
    } catch (...) {
        // Pruning is housekeeping: what could not be removed stays until the next time.
    }
    return removed;
}

KeptDocument KeptDocument::open(const fs::path& path, Json fallback, const ShapeCheck& check,
                                std::time_t now) {
    KeptDocument document;
    document.path_ = path;
    DocumentRead read = read_document(path);
    if (read.value) {
        document.value = std::move(*read.value);
        if (check) {
            if (std::optional<std::string> shape = check(document.value))
                document.problem = ReadProblem{0, 0, std::move(*shape)};
        }
    } else {
        document.value = std::move(fallback);
        // Only a regular file has bytes to lose: a write never replaces a folder, and a
        // missing file holds nothing.
        if (read.exists && read.regular) {
            document.problem = std::move(read.problem);
            document.unreadable = true;
        }
    }
    if (!document.problem)
        return document;
    document.bytes_ = std::move(read.bytes);
    document.pending_ = true;
    try {
        document.before_write(now);
    } catch (const std::system_error& error) {
        // A file system error or any other failure of the system (the random source of a
        // temporary's name among them) leaves the document unreplaced, with the reason shown.
        document.keep_error = system_reason(error.code().value());
    }
    return document;
}

void KeptDocument::before_write(std::time_t now) {
    if (!pending_)
        return;
    const std::string_view label = unreadable ? UNREADABLE_LABEL : UNUSABLE_LABEL;
    if (bytes_) {
        kept = keep_copy(path_, label, *bytes_, now, true);
    } else {
        kept = keep_current_file(path_, label, now);
    }
    pending_ = false;
    bytes_.reset();
    keep_error.clear();
}

std::string KeptDocument::notice(std::string_view document, std::string_view starting_with) const {
    if (!problem)
        return {};
    std::string text(document);
    text += unreadable ? " unreadable (" : " unusable (";
    text += problem->describe();
    text += ")";
    if (!kept.empty()) {
        text += "; kept as " + kept.filename().string();
    } else if (!keep_error.empty()) {
        text += "; no copy could be made (" + keep_error + "), so it is not replaced";
    }
    text += ", starting with ";
    text += starting_with;
    text += ".";
    return text;
}

}  // namespace tolvane
