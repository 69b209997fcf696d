#include "tolvane/core/storage.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "tolvane/core/posix_io.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

std::string temporary_prefix(const fs::path& target) {
    // Built by appending: GCC 12 gives a false -Wrestrict warning for "." + string in Release.
    std::string prefix(1, '.');
    prefix.append(target.filename().string());
    prefix.append(".tmp-");
    return prefix;
}

// A process killed in the middle of a save leaves its temporary file behind. Once our own
// save has landed, such leftovers of this document are removed: those whose writer is gone.
// A temporary file of a writer that still runs (a second copy of the program) is left alone.
void remove_stale_temporaries(const fs::path& target) {
    const fs::path folder = folder_of(target);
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

// What a file that is not (or could not be opened as) a regular file is, in words.
ReadProblem kind_problem(mode_t type) {
    return ReadProblem{0, 0, type == S_IFDIR ? "a folder, not a file" : "not a regular file"};
}

}  // namespace

void ensure_parent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (!parent.empty())
        fs::create_directories(parent);
}

DocumentRead read_document_bytes(const fs::path& path) {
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
        read.problem =
            ReadProblem{0, 0, "cannot be read: " + std::generic_category().message(file.error)};
    return read;
}

std::optional<Json> parse_json_text(std::string_view text) {
    if (document_text_fault(text))
        return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

namespace {

enum class Explain { no, yes };

// The bytes read as a document, or (with Explain::yes) why they are none.
void parse_read(DocumentRead& read, Explain explain) {
    try {
        if (read.bytes) {
            read.value = parse_json_text(*read.bytes);
            if (!read.value && explain == Explain::yes)
                read.problem = diagnose_json_text(*read.bytes);
        }
    } catch (...) {
        read.value.reset();
        if (!read.problem)
            read.problem = ReadProblem{0, 0, "cannot be read"};
    }
}

// The one place that decides whether a document can be read; with Explain::yes it also says
// why not. Reading never fails: out of memory or anything else reads as "no document".
DocumentRead read_at(const fs::path& path, Explain explain) {
    DocumentRead read;
    try {
        read = read_document_bytes(path);
    } catch (...) {
        read.problem = ReadProblem{0, 0, "cannot be read"};
        return read;
    }
    parse_read(read, explain);
    return read;
}

}  // namespace

void parse_document(DocumentRead& read) {
    parse_read(read, Explain::yes);
}

DocumentRead read_document(const fs::path& path) {
    return read_at(path, Explain::yes);
}

std::optional<Json> load_json(const fs::path& path) {
    return read_at(path, Explain::no).value;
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
    save_json_text(requested, to_json_text(data));
}

void save_json_text(const fs::path& requested, std::string_view text) {
    PendingWrite write(requested, text);
    write.put_in_place();
    write.finish();
}

namespace {

const WriteMessages DOCUMENT_MESSAGES{"cannot create a temporary file for", "cannot write"};

}  // namespace

PendingWrite::PendingWrite(const fs::path& requested, std::string_view text) : target_(requested) {
    // Write through a link to the file it names rather than replacing the link itself.
    std::error_code ec;
    if (fs::is_symlink(target_, ec) && fs::exists(target_, ec))
        target_ = fs::canonical(target_, ec);
    if (ec)
        target_ = requested;

    try {
        ensure_parent(target_);
    } catch (const fs::filesystem_error& error) {
        throw fs::filesystem_error("cannot create the folder for", target_, error.path1(),
                                   error.code());
    }
    // The new file takes the permissions the user gave the old one.
    temporary_ = write_temporary_beside(target_, temporary_prefix(target_), text,
                                        regular_file_mode(target_), DOCUMENT_MESSAGES);
}

PendingWrite::~PendingWrite() {
    if (!placed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
}

void PendingWrite::put_in_place() {
    const fs::path temporary = std::exchange(temporary_, fs::path());
    rename_temporary(temporary, target_, DOCUMENT_MESSAGES);  // removes it when it fails
    placed_ = true;
}

void PendingWrite::finish() noexcept {
    sync_folder(folder_of(target_));
    try {
        remove_stale_temporaries(target_);
    } catch (...) {
        // Housekeeping: a leftover stays until the next write.
    }
}

}  // namespace tolvane
