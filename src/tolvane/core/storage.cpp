#include "tolvane/core/storage.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "tolvane/core/posix_io.hpp"
#include "tolvane/core/text.hpp"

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
    // The new file takes the permissions the user gave the old one.
    write_file_atomically(path, temporary_prefix(path), to_json_text(data), regular_file_mode(path),
                          {"cannot create a temporary file for", "cannot write"});
    remove_stale_temporaries(path);
}

}  // namespace tolvane
