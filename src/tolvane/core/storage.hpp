// Reading and writing the JSON documents: the profile library, the state
// document and profile packs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {

using Json = nlohmann::ordered_json;

// Deepest nesting a document may have. Anything deeper reads as unparseable so
// that writing a value back can never exhaust the stack.
inline constexpr int MAX_JSON_DEPTH = 256;

// Creates the folder that holds `path` with every missing parent.
void ensure_parent(const std::filesystem::path& path);  // throws std::filesystem::filesystem_error

// Strict read: UTF-8 only, one RFC 8259 value, no byte-order mark. Never throws, never writes.
std::optional<Json> load_json(const std::filesystem::path& path);  // std::nullopt on every failure
Json load_json(const std::filesystem::path& path, Json fallback);  // fallback on every failure

// A fault the JSON parser itself does not report: a byte-order mark, a NUL, invalid UTF-8 or
// nesting past MAX_JSON_DEPTH. `byte` is its offset in the text.
struct TextFault {
    std::size_t byte = 0;
    std::string reason;  // "byte-order mark", "NUL character", "invalid UTF-8", ...
};

// The first such fault in `text`; nullopt when there is none. Where the text is not JSON
// before that place, the parser's own fault comes first.
std::optional<TextFault> document_text_fault(std::string_view text);

// Parses a whole document text with the same rules as load_json.
std::optional<Json> parse_json_text(std::string_view text);

// The one text form of every file we write: two-space indent, empty containers inline,
// non-ASCII as itself, lower-case \u00xx escapes, one final line feed.
std::string to_json_text(const Json& data);

// Atomic write: a temporary file in the same folder renamed over the document.
void save_json(const std::filesystem::path& path, const Json& data);  // throws on failure

}  // namespace tolvane
