#include "tolvane/core/text.hpp"

namespace tolvane {

bool is_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D)
        return true;
    if (c >= 0x1C && c <= 0x20)
        return true;  // U+001C..U+001F and the space
    if (c >= 0x2000 && c <= 0x200A)
        return true;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    }
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return INVALID_UTF8_BASE + lead;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0u) != 0x80u) {
            ++pos;
            return INVALID_UTF8_BASE + lead;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return INVALID_UTF8_BASE + lead;
    }
    pos += length;
    return value;
}

namespace {

// Byte offset just past the last non-space character, scanning forward from start.
std::size_t end_of_content(std::string_view text, std::size_t start) {
    std::size_t end = start;
    std::size_t pos = start;
    while (pos < text.size()) {
        const char32_t c = decode_utf8(text, pos);
        if (!is_space(c))
            end = pos;
    }
    return end;
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_space(decode_utf8(text, next)))
            break;
        start = next;
    }
    return std::string(text.substr(start, end_of_content(text, start) - start));
}

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    std::size_t piece_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const char32_t c = decode_utf8(text, pos);
        if (is_space(c)) {
            if (piece_start != std::string_view::npos) {
                pieces.emplace_back(text.substr(piece_start, here - piece_start));
                piece_start = std::string_view::npos;
            }
        } else if (piece_start == std::string_view::npos) {
            piece_start = here;
        }
    }
    if (piece_start != std::string_view::npos)
        pieces.emplace_back(text.substr(piece_start));
    return pieces;
}

}  // namespace tolvane
