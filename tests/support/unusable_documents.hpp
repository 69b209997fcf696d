// Documents beyond use, one of each way, with the words start-up must find for them. The
// window's and the session's kept-document tables both run every one of them.
#pragma once

#include <string>
#include <vector>

namespace tolvane::testing {

using namespace std::string_literals;

// One way a document can be beyond use, and how start-up must describe it.
struct Kind {
    const char* label;
    std::string bytes;
    std::string said;  // "unreadable (...)" or "unusable (...)"
};

inline const std::vector<Kind> LIBRARY_KINDS = {
    {"trailing comma",
     "{\n  \"profiles\": [\n    {\n      \"name\": \"Mine\"\n    },\n  ],\n  \"notes\": "
     "\"mine\"\n}\n",
     "unreadable (line 6, column 3: trailing comma)"},
    {"byte-order mark", "\xEF\xBB\xBF{\"profiles\": [{\"name\": \"Mine\"}]}",
     "unreadable (line 1, column 1: byte-order mark)"},
    {"stray character", "{\"profiles\": [{\"name\": \"Mine\"}]}\n;",
     "unreadable (line 2, column 1: unexpected character ';', nothing may follow the value)"},
    {"lone surrogate escape", "{\"profiles\": [{\"name\": \"\\ud800 Mine\"}]}",
     "unreadable (line 1, column 25: lone surrogate escape)"},
    {"nested past the limit",
     "{\"profiles\": [], \"deep\": " + std::string(300, '[') + std::string(300, ']') + "}",
     "unreadable (line 1, column 281: nested deeper than 256 levels)"},
    {"invalid UTF-8", "{\"profiles\": [{\"name\": \"caf\xE9\"}]}",
     "unreadable (line 1, column 28: invalid UTF-8)"},
    {"NUL", "{\"profiles\": [{\"name\": \"Mine\"}]}\0"s,
     "unreadable (line 1, column 33: NUL character)"},
    {"an empty file", "", "unreadable (line 1, column 1: no JSON value)"},
    {"top level not an object", "[{\"name\": \"Mine\"}]\n",
     "unusable (the top level is not an object)"},
    {"profiles not a list", "{\"profiles\": {\"name\": \"Mine\"}, \"notes\": \"mine\"}\n",
     "unusable (\"profiles\" is not a list)"},
};

inline const std::vector<Kind> STATE_KINDS = {
    {"trailing comma", "{\n  \"last_browser\": \"firefox\",\n}\n",
     "unreadable (line 3, column 1: trailing comma)"},
    {"byte-order mark", "\xEF\xBB\xBF{\"last_browser\": \"firefox\"}",
     "unreadable (line 1, column 1: byte-order mark)"},
    {"stray character", "{\"last_browser\": \"firefox\"}}",
     "unreadable (line 1, column 28: unexpected character '}', nothing may follow the value)"},
    {"lone surrogate escape", "{\"last_url\": \"https://\\udc00.test\"}",
     "unreadable (line 1, column 23: lone surrogate escape)"},
    {"nested past the limit", "{\"x\": " + std::string(300, '[') + std::string(300, ']') + "}",
     "unreadable (line 1, column 262: nested deeper than 256 levels)"},
    {"invalid UTF-8", "{\"last_url\": \"\xC0\xAF\"}",
     "unreadable (line 1, column 15: invalid UTF-8)"},
    {"NUL", "\0{}"s, "unreadable (line 1, column 1: NUL character)"},
    {"top level not an object", "[\"firefox\"]\n", "unusable (the top level is not an object)"},
};

}  // namespace tolvane::testing
