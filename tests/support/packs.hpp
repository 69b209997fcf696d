// Files that Import Profiles must refuse with "Invalid profile pack.", in one table for every
// suite that imports them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tolvane/core/storage.hpp"

namespace tolvane::testing {

// A small library with a member of every kind a write must carry over untouched.
inline const char* const LIBRARY_TEXT = R"({
  "profiles": [
    {
      "name": "Alpha",
      "user_agent": "UA-A",
      "extra_args": ["--a"],
      "notes": "n",
      "rules": [{"pattern": "*.alpha.test"}, {"pattern": "other.test"}],
      "x-extra": 1
    },
    {"name": "Beta", "user_agent": "UA-B", "extra_args": [], "notes": "", "rules": []}
  ],
  "top": "kept"
})";

inline Json library_value() {
    return parse_json_text(LIBRARY_TEXT).value();
}

struct InvalidPack {
    const char* label;
    std::optional<std::string> content;  // nullopt: the file does not exist
};

inline const std::vector<InvalidPack>& invalid_packs() {
    static const std::vector<InvalidPack> packs = {
        {"a JSON array", R"([{"profiles": []}])"},
        {"null", "null"},
        {"a number", "42"},
        {"a string", R"("profiles")"},
        {"an object without profiles", R"({"Profiles": [], "name": "x"})"},
        {"wrong case", R"({"Profiles": []})"},
        {"not JSON", "profiles: []"},
        {"a trailing comma", R"({"profiles": [],})"},
        {"an empty file", ""},
        {"a missing file", std::nullopt},
        {"a byte-order mark", "\xEF\xBB\xBF{\"profiles\": []}"},
        {"bytes that are not UTF-8", "{\"profiles\": [{\"name\": \"\xFF\"}]}"},
        {"not UTF-8 in another member", "{\"profiles\": [], \"x\": \"\xC3\x28\"}"},
        {"nested past the limit", std::string(300, '[') + std::string(300, ']')},
        {"NUL bytes", std::string("{\"profiles\"\0: []}", 17)},
    };
    return packs;
}

}  // namespace tolvane::testing
