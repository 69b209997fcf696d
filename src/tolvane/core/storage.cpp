#include "tolvane/core/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <random>
#include <system_error>

#include "tolvane/core/posix_io.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_regular_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> content;
    struct stat info {};
    // Only regular files: a folder, a FIFO or a device never reads as a document.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        content = read_all(fd);
    ::close(fd);
    return content;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string temporary_prefix(const fs::path& target) {
    // Built by appending: GCC 12 gives a false -Wrestrict warning for "." + string in Release.
    std::string prefix(1, '.');
    prefix.append(target.filename().string());
    prefix.append(".tmp-");
    return prefix;
}

// Creates a fresh temporary file beside `target`; the mode follows the umask like any new file.
// Its name carries our process id so that a later save can tell a leftover from a live write.
int create_temporary(const fs::path& target, fs::path& temporary) {
    static std::mt19937_64 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        const auto value = generator();
        for (int i = 0; i < 16; ++i)
            suffix[i] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
        suffix[16] = '\0';
        temporary = target.parent_path() / (temporary_prefix(target) + std::to_string(::getpid()) +
                                            "-" + std::string(suffix));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// A process killed in the middle of a save leaves its temporary file behind. Once our own
// save has landed, such leftovers of this document are removed: those whose writer is gone.
// A temporary file of a writer that still runs (a second copy of the program) is left alone.
void remove_stale_temporaries(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string prefix = temporary_prefix(target);
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix))
            continue;
        const std::string_view rest = name.substr(prefix.size());
        pid_t writer = 0;
        const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), writer);
        if (parsed.ec != std::errc() || parsed.ptr == rest.data() || *parsed.ptr != '-')
            continue;
        const bool gone = writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
        if (gone)
            ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
}

}  // namespace

void ensure_parent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!parent.empty())
        fs::create_directories(parent);
}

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

std::optional<Json> parse_json_text(std::string_view text) {
    if (document_text_fault(text))
        return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Json> load_json(const fs::path& path) {
    try {
        const std::optional<std::string> text = read_regular_file(path);
        if (!text)
            return std::nullopt;
        return parse_json_text(*text);
    } catch (...) {
        // Reading never fails: out of memory or anything else reads as "no document".
        return std::nullopt;
    }
}

Json load_json(const fs::path& path, Json fallback) {
    std::optional<Json> value = load_json(path);
    return value ? std::move(*value) : std::move(fallback);
}

std::string to_json_text(const Json& data) {
    std::string text = data.dump(2, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

void save_json(const fs::path& requested, const Json& data) {
    fs::path path = requested;
    // Write through a link to the file it names rather than replacing the link itself.
    std::error_code ec;
    if (fs::is_symlink(path, ec) && fs::exists(path, ec))
        path = fs::canonical(path, ec);
    if (ec)
        path = requested;

    try {
        ensure_parent(path);
    } catch (const fs::filesystem_error& error) {
        throw fs::filesystem_error("cannot create the folder for", path, error.path1(),
                                   error.code());
    }
    const std::string text = to_json_text(data);

    fs::path temporary;
    UniqueFd fd(create_temporary(path, temporary));
    if (!fd)
        fail("cannot create a temporary file for", path, errno);

    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd.get(), existing.st_mode & 07777);  // keep the permissions the user gave it
    }

    int error = 0;
    if (!write_all(fd.get(), text)) {
        error = errno;
    } else if (::fsync(fd.get()) != 0) {
        error = errno;
    }
    const int close_error = fd.close();
    if (error == 0)
        error = close_error;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write", path, error);
    }
    // Make the rename itself durable; a folder that cannot be synced changes nothing above.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd)
        ::fsync(folder_fd.get());
    remove_stale_temporaries(path);
}

}  // namespace tolvane
