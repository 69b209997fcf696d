// Reading and writing the JSON documents: the profile library, the state
// document and profile packs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tolvane/core/json_diagnosis.hpp"

namespace tolvane {

using Json = nlohmann::ordered_json;

// Creates the folder that holds `path` with every missing parent.
void ensure_parent(const std::filesystem::path& path);  // throws std::filesystem::filesystem_error

// A document read with what stood at the path. read_document and load_json read through one
// function, the only code that decides whether a document can be read.
struct DocumentRead {
    bool exists = false;                 // something stands at the path (links followed)
    bool regular = false;                // and it is a regular file
    std::optional<std::string> bytes;    // its content, when it could be read
    std::optional<Json> value;           // the document, when it could also be parsed
    std::optional<ReadProblem> problem;  // why there is no value although something exists
};

// Strict read: UTF-8 only, one RFC 8259 value, no byte-order mark (parse_json_text), and
// the reason when there is no value. Never throws, never writes.
DocumentRead read_document(const std::filesystem::path& path);

// What stands at `path` and, for a regular file, its bytes, as read_document finds them;
// nothing is parsed, so `value` stays empty. Throws nothing but std::bad_alloc.
DocumentRead read_document_bytes(const std::filesystem::path& path);
// Completes a read of read_document_bytes as read_document would have made it: the value, or
// why there is none.
void parse_document(DocumentRead& read);

// The value of read_document without its reasons. Never throws, never writes.
std::optional<Json> load_json(const std::filesystem::path& path);  // std::nullopt on every failure
Json load_json(const std::filesystem::path& path, Json fallback);  // fallback on every failure

// Parses a whole document text with the same rules as load_json.
std::optional<Json> parse_json_text(std::string_view text);

// The one text form of every file we write: two-space indent, empty containers inline,
// non-ASCII as itself, lower-case \u00xx escapes, one final line feed.
std::string to_json_text(const Json& data);

// Atomic write: a temporary file in the same folder renamed over the document.
void save_json(const std::filesystem::path& path, const Json& data);  // throws on failure
// The same for a document already in its text form (to_json_text), for a writer that keeps
// what it wrote.
void save_json_text(const std::filesystem::path& path, std::string_view text);

// save_json_text in its three steps, for a writer that decides only after the slow part whether
// its text may replace the document (StoredDocument): the text is written beside the document
// and synced when this is made, put_in_place() renames it over the document, and finish() makes
// the rename lasting. A text never put in place is removed with this object.
class PendingWrite {
  public:
    // Throws std::filesystem::filesystem_error naming the document.
    PendingWrite(const std::filesystem::path& path, std::string_view text);
    ~PendingWrite();
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;

    // Throws std::filesystem::filesystem_error naming the document; the text is gone then.
    void put_in_place();
    // Syncs the folder and removes what killed writers left of this document. Never throws.
    void finish() noexcept;

  private:
    std::filesystem::path target_;  // the document, a link to it followed
    std::filesystem::path temporary_;
    bool placed_ = false;
};

}  // namespace tolvane
