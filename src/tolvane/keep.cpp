#include "tolvane/keep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "tolvane/library.hpp"
#include "tolvane/posix_io.hpp"
#include "tolvane/text.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// --- Saying where a text stops being JSON -------------------------------------------------

// A strict RFC 8259 reader that only finds the first fault, with the same limits as
// parse_json_text: no byte-order mark, UTF-8 only, no NUL, at most MAX_JSON_DEPTH levels,
// and no number that overflows a double.
class Diagnoser {
  public:
    explicit Diagnoser(std::string_view text) : text_(text) {}

    std::optional<ReadProblem> run() {
        if (text_.starts_with("\xEF\xBB\xBF"))
            return at(0, "byte-order mark");
        skip_space();
        if (pos_ == text_.size())
            return at(pos_, "no JSON value");
        if (auto fault = value())
            return fault;
        skip_space();
        if (pos_ != text_.size())
            return unexpected("nothing may follow the value");
        return std::nullopt;
    }

  private:
    enum class Expect { value, value_or_close, key, key_or_close, colon, comma_or_close };

    ReadProblem at(std::size_t where, std::string reason) const {
        ReadProblem problem;
        problem.line = 1;
        problem.column = 1;
        std::size_t pos = 0;
        while (pos < where) {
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

    // The character at pos_, named for a person reading the message.
    ReadProblem unexpected(const char* expected) const {
        const unsigned char byte = static_cast<unsigned char>(text_[pos_]);
        if (byte == 0)
            return at(pos_, "NUL character");
        if (byte >= 0x80) {
            std::size_t next = pos_;
            if (decode_utf8(text_, next) >= INVALID_UTF8_BASE)
                return at(pos_, "invalid UTF-8");
            return at(pos_, "unexpected character '" +
                                std::string(text_.substr(pos_, next - pos_)) + "', " + expected);
        }
        if (byte == '/' && pos_ + 1 < text_.size() &&
            (text_[pos_ + 1] == '/' || text_[pos_ + 1] == '*')) {
            return at(pos_, "comment");
        }
        if (byte == '\'')
            return at(pos_, "single quote");
        if (byte < 0x20 || byte == 0x7F)
            return at(pos_, "control character, " + std::string(expected));
        return at(pos_, std::string("unexpected character '") + static_cast<char>(byte) + "', " +
                            expected);
    }

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    std::optional<ReadProblem> value() {
        std::vector<char> open;  // '[' or '{' for each container we are in
        Expect expect = Expect::value;
        bool after_comma = false;
        for (;;) {
            skip_space();
            if (pos_ == text_.size())
                return at(pos_, "unexpected end of text");
            const char c = text_[pos_];
            bool done_value = false;
            switch (expect) {
                case Expect::value_or_close:
                    if (c == ']') {
                        ++pos_;
                        open.pop_back();
                        done_value = true;
                        break;
                    }
                    [[fallthrough]];
                case Expect::value:
                    if (c == ']' && after_comma)
                        return at(pos_, "trailing comma");
                    if (c == '[' || c == '{') {
                        open.push_back(c);
                        if (open.size() > static_cast<std::size_t>(MAX_JSON_DEPTH)) {
                            return at(pos_, "nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                                                " levels");
                        }
                        ++pos_;
                        expect = c == '[' ? Expect::value_or_close : Expect::key_or_close;
                        after_comma = false;
                        continue;
                    }
                    if (c == '"') {
                        if (auto fault = string())
                            return fault;
                    } else if (c == '-' || (c >= '0' && c <= '9')) {
                        if (auto fault = number())
                            return fault;
                    } else if (c == 't' || c == 'f' || c == 'n') {
                        if (auto fault = literal())
                            return fault;
                    } else {
                        return unexpected("expected a value");
                    }
                    done_value = true;
                    break;
                case Expect::key_or_close:
                    if (c == '}') {
                        ++pos_;
                        open.pop_back();
                        done_value = true;
                        break;
                    }
                    [[fallthrough]];
                case Expect::key:
                    if (c == '}' && after_comma)
                        return at(pos_, "trailing comma");
                    if (c != '"')
                        return unexpected("expected a member name in double quotes");
                    if (auto fault = string())
                        return fault;
                    expect = Expect::colon;
                    after_comma = false;
                    continue;
                case Expect::colon:
                    if (c != ':')
                        return unexpected("expected ':'");
                    ++pos_;
                    expect = Expect::value;
                    continue;
                case Expect::comma_or_close: {
                    const char close = open.back() == '[' ? ']' : '}';
                    if (c == ',') {
                        ++pos_;
                        expect = open.back() == '[' ? Expect::value : Expect::key;
                        after_comma = true;
                        continue;
                    }
                    if (c != close) {
                        return unexpected(close == ']' ? "expected ',' or ']'"
                                                       : "expected ',' or '}'");
                    }
                    ++pos_;
                    open.pop_back();
                    done_value = true;
                    break;
                }
            }
            if (done_value) {
                after_comma = false;
                if (open.empty())
                    return std::nullopt;
                expect = Expect::comma_or_close;
            }
        }
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hexadecimal digits after "\u" at `where`; -1 when they are not there.
    long escape_at(std::size_t where) const {
        if (where + 6 > text_.size() || text_[where] != '\\' || text_[where + 1] != 'u')
            return -1;
        long code = 0;
        for (std::size_t i = where + 2; i < where + 6; ++i) {
            const int digit = hex_value(text_[i]);
            if (digit < 0)
                return -1;
            code = code * 16 + digit;
        }
        return code;
    }

    std::optional<ReadProblem> string() {
        const std::size_t start = pos_;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size())
                return at(start, "string without its closing quote");
            const unsigned char byte = static_cast<unsigned char>(text_[pos_]);
            if (byte == '"') {
                ++pos_;
                return std::nullopt;
            }
            if (byte == 0)
                return at(pos_, "NUL character");
            if (byte < 0x20)
                return at(pos_, "control character in a string");
            if (byte >= 0x80) {
                const std::size_t here = pos_;
                if (decode_utf8(text_, pos_) >= INVALID_UTF8_BASE)
                    return at(here, "invalid UTF-8");
                continue;
            }
            if (byte != '\\') {
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= text_.size())
                return at(start, "string without its closing quote");
            const char kind = text_[pos_ + 1];
            if (kind != 'u') {
                if (std::string_view("\"\\/bfnrt").find(kind) == std::string_view::npos)
                    return at(pos_, "invalid escape");
                pos_ += 2;
                continue;
            }
            const long code = escape_at(pos_);
            if (code < 0)
                return at(pos_, "invalid \\u escape");
            if (code >= 0xDC00 && code <= 0xDFFF)
                return at(pos_, "lone surrogate escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
                const long low = escape_at(pos_ + 6);
                if (low < 0xDC00 || low > 0xDFFF)
                    return at(pos_, "lone surrogate escape");
                pos_ += 12;
                continue;
            }
            pos_ += 6;
        }
    }

    std::optional<ReadProblem> number() {
        const std::size_t start = pos_;
        auto digits = [this] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (text_[pos_] == '-')
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
            if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                return at(start, "invalid number (leading zero)");
        } else if (digits() == 0) {
            return at(start, "invalid number");
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0)
                return at(start, "invalid number");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (digits() == 0)
                return at(start, "invalid number");
        }
        // The reader keeps a number as a double when it is no 64-bit integer; past the
        // double's range it refuses the document.
        double parsed = 0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        const auto result = std::from_chars(first, last, parsed);
        if (result.ec == std::errc::result_out_of_range && overflows(start))
            return at(start, "number too large");
        return std::nullopt;
    }

    // For a number out of a double's range: too large rather than too close to zero.
    bool overflows(std::size_t start) const {
        std::size_t pos = start;
        if (text_[pos] == '-')
            ++pos;
        long long magnitude = 0;  // the decimal exponent of the leading digit
        bool seen_digit = false;
        long long integer_digits = 0;
        long long zeros_after_point = 0;
        while (pos < text_.size() && text_[pos] >= '0' && text_[pos] <= '9') {
            if (text_[pos] != '0' || seen_digit) {
                seen_digit = true;
                ++integer_digits;
            }
            ++pos;
        }
        if (pos < text_.size() && text_[pos] == '.') {
            ++pos;
            while (pos < text_.size() && text_[pos] >= '0' && text_[pos] <= '9') {
                if (!seen_digit && text_[pos] == '0')
                    ++zeros_after_point;
                else
                    seen_digit = true;
                ++pos;
            }
        }
        magnitude = integer_digits > 0 ? integer_digits - 1 : -zeros_after_point - 1;
        long long exponent = 0;
        if (pos < text_.size() && (text_[pos] == 'e' || text_[pos] == 'E')) {
            ++pos;
            const bool negative = text_[pos] == '-';
            if (text_[pos] == '+' || text_[pos] == '-')
                ++pos;
            while (pos < text_.size() && text_[pos] >= '0' && text_[pos] <= '9') {
                exponent = std::min(exponent * 10 + (text_[pos] - '0'), 1'000'000'000LL);
                ++pos;
            }
            if (negative)
                exponent = -exponent;
        }
        return magnitude + exponent > 0;
    }

    std::optional<ReadProblem> literal() {
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                return std::nullopt;
            }
        }
        return unexpected("expected a value");
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// --- Reading the file --------------------------------------------------------------------

std::string system_reason(int error) {
    return std::generic_category().message(error);
}

// --- Writing copies ----------------------------------------------------------------------

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string local_stamp(std::time_t when) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr)
        fail("cannot read the local time for", fs::path(), errno);
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return std::string(buffer, length);
}

std::string copy_prefix(const fs::path& document, std::string_view label) {
    return document.filename().string() + "." + std::string(label) + "-";
}

fs::path folder_of(const fs::path& document) {
    return document.parent_path().empty() ? fs::path(".") : document.parent_path();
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

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

// Tries "{prefix}{stamp}", then "-2", "-3", ... until `make` succeeds or fails otherwise.
template <class Make>
fs::path first_free_name(const fs::path& document, std::string_view label, std::time_t now,
                         Make&& make) {
    const fs::path folder = folder_of(document);
    const std::string base = copy_prefix(document, label) + local_stamp(now);
    for (unsigned long number = 1; number < 100000; ++number) {
        const fs::path candidate =
            folder / (number == 1 ? base : base + "-" + std::to_string(number));
        if (make(candidate))
            return candidate;
        if (errno != EEXIST)
            fail("cannot keep a copy of", document, errno);
    }
    fail("cannot find a free name to keep a copy of", document, EEXIST);
}

std::optional<std::string> read_bytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> data = read_all(fd);
    ::close(fd);
    return data;
}

}  // namespace

std::string ReadProblem::describe() const {
    if (line == 0)
        return reason;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
}

std::optional<ReadProblem> diagnose_json_text(std::string_view text) {
    std::optional<ReadProblem> problem = Diagnoser(text).run();
    if (!problem && !parse_json_text(text)) {
        // Both readers must agree; should they not, the document is still refused.
        problem = ReadProblem{0, 0, "not a JSON text"};
    }
    return problem;
}

namespace {

// What stands at `path` and, for a regular file, its bytes; nothing is parsed.
DocumentRead read_raw(const fs::path& path) {
    DocumentRead read;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        // Missing, a dangling link, or a file where a folder should be: no document.
        if (error == ENOENT || error == ENOTDIR)
            return read;
        read.exists = true;
        read.problem = ReadProblem{0, 0, "cannot be read: " + system_reason(error)};
        return read;
    }
    read.exists = true;
    read.regular = S_ISREG(info.st_mode);
    if (!read.regular) {
        read.problem = ReadProblem{
            0, 0, S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file"};
        return read;
    }
    read.bytes = read_bytes(path);
    if (!read.bytes)
        read.problem = ReadProblem{0, 0, "cannot be read: " + system_reason(errno)};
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

std::optional<std::string> library_shape_problem(const Json& library) {
    if (!library.is_object())
        return "the top level is not an object";
    const auto found = library.find("profiles");
    if (found != library.end() && !found->is_array())
        return "\"profiles\" is not a list";
    return std::nullopt;
}

std::optional<std::string> state_shape_problem(const Json& state) {
    if (!state.is_object())
        return "the top level is not an object";
    return std::nullopt;
}

fs::path keep_copy(const fs::path& document, std::string_view label, std::string_view bytes,
                   std::time_t now, bool reuse_identical) {
    if (reuse_identical) {
        for (const fs::path& earlier : kept_copies(document, label)) {
            std::error_code ec;
            if (fs::file_size(earlier, ec) != bytes.size() || ec)
                continue;
            const std::optional<std::string> held = read_bytes(earlier);
            if (held && *held == bytes)
                return earlier;
        }
    }
    const fs::path folder = folder_of(document);
    static std::mt19937_64 generator{std::random_device{}()};
    // Built by appending: GCC 12 gives a false -Wrestrict warning for "." + string in Release.
    std::string temporary_name(1, '.');
    temporary_name.append(copy_prefix(document, label))
        .append("tmp-")
        .append(std::to_string(::getpid()))
        .append("-")
        .append(std::to_string(generator()));
    const fs::path temporary = folder / temporary_name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail("cannot keep a copy of", document, errno);
    // The copy is no more readable to others than the document it keeps.
    struct stat original {};
    if (::stat(document.c_str(), &original) == 0 && S_ISREG(original.st_mode))
        ::fchmod(fd, original.st_mode & 0777);
    int error = 0;
    if (!write_all(fd, bytes)) {
        error = errno;
    } else if (::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("cannot keep a copy of", document, error);
    }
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
    } catch (const fs::filesystem_error& error) {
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
