#include "tolvane/core/rules.hpp"

#include <optional>
#include <utility>

#include "tolvane/core/library.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// Appends `text` with every non-overlapping occurrence of `needle` taken out, scanning once
// from the left: pieces that a removal brings together are deliberately not searched again.
std::string remove_all(std::string_view text, std::string_view needle) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != NONE; at = text.find(needle, from)) {
        out.append(text.substr(from, at - from));
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

struct SetResult {
    bool closed = false;     // false: no "]" ends the set, so its "[" is an ordinary character
    bool matches = false;    // whether `c` belongs to the set (meaningful only when closed)
    std::size_t end = NONE;  // pattern position just past the closing "]"
};

// Evaluates the set that opens at pattern[open] (a "[") against one character, reading the
// members straight from the pattern so that matching needs no storage of its own.
SetResult match_set(std::string_view pattern, std::size_t open, char32_t c) {
    SetResult result;
    std::size_t pos = open + 1;
    bool negate = false;
    if (pos < pattern.size() && pattern[pos] == '!') {
        negate = true;
        ++pos;
    }
    bool member = false;
    bool first = true;
    while (pos < pattern.size()) {
        const char32_t low = decode_utf8(pattern, pos);
        if (low == U']' && !first) {
            result.closed = true;
            result.matches = member != negate;
            result.end = pos;
            return result;
        }
        first = false;
        // "x-y" is a range unless the "-" is the last member, i.e. followed by the closing "]".
        if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
            std::size_t after_dash = pos + 1;
            const char32_t high = decode_utf8(pattern, after_dash);
            pos = after_dash;
            if (low <= c && c <= high)
                member = true;  // a reversed range is empty
        } else if (low == c) {
            member = true;
        }
    }
    return result;
}

// ASCII is decoded inline: hosts and patterns are almost always plain ASCII.
inline char32_t next_char(std::string_view s, std::size_t& pos) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return decode_utf8(s, pos);
}

// The encoded literal character at pattern[at], when it is one that may be searched for.
std::string_view literal_at(std::string_view pattern, std::size_t at) {
    if (at >= pattern.size())
        return {};
    const char c = pattern[at];
    if (c == '*' || c == '?' || c == '[')
        return {};
    std::size_t end = at;
    if (next_char(pattern, end) >= INVALID_UTF8_BASE)
        return {};
    return pattern.substr(at, end - at);
}

}  // namespace

std::string host_of(std::string_view url) {
    const std::string stripped = remove_all(remove_all(url, "https://"), "http://");
    return stripped.substr(0, stripped.find('/'));
}

// Greedy matching that remembers only the most recent "*": every other pattern element
// consumes exactly one character, so retrying from the last star alone is enough and the
// cost stays bounded by pattern length times text length, never exponential. When the
// star is followed by a plain character, the text is searched for it directly instead of
// trying every position in between.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = NONE;
    std::size_t star_t = 0;
    std::string_view anchor;

    while (t < text.size()) {
        if (p < pattern.size()) {
            std::size_t next_p = p;
            const char32_t pc = next_char(pattern, next_p);
            if (pc == U'*') {
                while (next_p < pattern.size() && pattern[next_p] == '*')
                    ++next_p;
                star_p = next_p;
                anchor = literal_at(pattern, next_p);
                if (!anchor.empty()) {
                    const std::size_t found = text.find(anchor, t);
                    if (found == NONE)
                        return false;
                    t = found;
                }
                star_t = t;
                p = next_p;
                continue;
            }
            std::size_t next_t = t;
            const char32_t tc = next_char(text, next_t);
            bool step = false;
            if (pc == U'?') {
                step = true;
            } else if (pc == U'[') {
                const SetResult set = match_set(pattern, p, tc);
                if (set.closed) {
                    step = set.matches;
                    next_p = set.end;
                } else {
                    step = tc == U'[';
                }
            } else {
                step = pc == tc;
            }
            if (step) {
                p = next_p;
                t = next_t;
                continue;
            }
        }
        if (star_p == NONE)
            return false;
        next_char(text, star_t);
        if (!anchor.empty()) {
            const std::size_t found = text.find(anchor, star_t);
            if (found == NONE)
                return false;
            star_t = found;
        }
        t = star_t;
        p = star_p;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

const Json* first_matching_profile(const Json& library, std::string_view host,
                                   PatternMatcher matches) {
    const Json* profiles = profiles_of(library);
    if (profiles == nullptr)
        return nullptr;
    for (const Json& profile : *profiles) {
        const Json* rules = rules_of(profile);
        if (rules == nullptr)
            continue;
        for (const Json& rule : *rules) {
            const std::optional<std::string_view> pattern = pattern_of(rule);
            if (pattern && matches(*pattern, host))
                return &profile;
        }
    }
    return nullptr;
}

const Json* resolve_profile(const Json& library, std::string_view url, std::size_t current_index) {
    const Json* profiles = profiles_of(library);
    if (profiles == nullptr || profiles->empty())
        return nullptr;

    if (const Json* matched = first_matching_profile(library, host_of(url)))
        return matched;

    // An index past the end (a failed import leaves one) falls back to the last profile, the
    // nearest one that exists.
    const Json& fallback = (*profiles)[clamped_position(current_index, profiles->size())];
    return is_profile(fallback) ? &fallback : nullptr;
}

Json* resolve_profile(Json& library, std::string_view url, std::size_t current_index) {
    // The library itself is mutable, so handing back a mutable pointer into it is sound.
    return const_cast<Json*>(resolve_profile(std::as_const(library), url, current_index));
}

}  // namespace tolvane
