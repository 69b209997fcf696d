// White space handling shared by every field the program trims or splits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

bool is_space(char32_t c);                // the Unicode white space set, nothing more
std::string trim(std::string_view text);  // UTF-8 in, UTF-8 out
std::vector<std::string> split_whitespace(std::string_view text);

// Decodes one character of UTF-8 starting at text[pos] and advances pos past it.
// A byte that does not start a valid sequence decodes as INVALID_UTF8_BASE + byte,
// one byte long, so that every byte string has a well-defined character sequence.
inline constexpr char32_t INVALID_UTF8_BASE = 0x110000;
char32_t decode_utf8(std::string_view text, std::size_t& pos);

}  // namespace tolvane
