#include "tolvane/core/rules.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "tolvane/core/library.hpp"
#include "tolvane/core/opener.hpp"
#include "tolvane/core/text.hpp"
#include "tolvane/core/url_host.hpp"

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

// The ASCII capital of a small letter; any other character as it is.
inline char32_t ascii_upper(char32_t c) {
    return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
}

// Evaluates the set that opens at pattern[open] (a "[") against one character, reading the
// members straight from the pattern so that matching needs no storage of its own. Folded,
// `c` (never a capital) belongs to the set when it or its capital does.
template <bool Fold>
SetResult match_set(std::string_view pattern, std::size_t open, char32_t c) {
    SetResult result;
    std::size_t pos = open + 1;
    bool negate = false;
    if (pos < pattern.size() && pattern[pos] == '!') {
        negate = true;
        ++pos;
    }
    const char32_t other = Fold ? ascii_upper(c) : c;
    const auto in = [&](char32_t low, char32_t high) {
        if constexpr (Fold)
            return (low <= c && c <= high) || (low <= other && other <= high);
        return low <= c && c <= high;
    };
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
            if (in(low, high))
                member = true;  // a reversed range is empty
        } else if (in(low, low)) {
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
// Folded, an ASCII letter is searched for as the text holds it: small.
template <bool Fold>
std::string_view literal_at(std::string_view pattern, std::size_t at, char& folded) {
    if (at >= pattern.size())
        return {};
    const char c = pattern[at];
    if (c == '*' || c == '?' || c == '[')
        return {};
    std::size_t end = at;
    if (next_char(pattern, end) >= INVALID_UTF8_BASE)
        return {};
    if (Fold && end == at + 1) {
        folded = ascii_lower(c);
        return std::string_view(&folded, 1);
    }
    return pattern.substr(at, end - at);
}

// Greedy matching that remembers only the most recent "*": every other pattern element
// consumes exactly one character, so retrying from the last star alone is enough and the
// cost stays bounded by pattern length times text length, never exponential. When the
// star is followed by a plain character, the text is searched for it directly instead of
// trying every position in between. Folded, the pattern's ASCII letters match in either case
// a text that holds no capital.
template <bool Fold>
bool match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = NONE;
    std::size_t star_t = 0;
    std::string_view anchor;
    char folded_anchor = 0;

    while (t < text.size()) {
        if (p < pattern.size()) {
            std::size_t next_p = p;
            char32_t pc = next_char(pattern, next_p);
            if (pc == U'*') {
                while (next_p < pattern.size() && pattern[next_p] == '*')
                    ++next_p;
                star_p = next_p;
                anchor = literal_at<Fold>(pattern, next_p, folded_anchor);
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
                const SetResult set = match_set<Fold>(pattern, p, tc);
                if (set.closed) {
                    step = set.matches;
                    next_p = set.end;
                } else {
                    step = tc == U'[';
                }
            } else {
                if (Fold && pc < 0x80)
                    pc = static_cast<unsigned char>(ascii_lower(static_cast<char>(pc)));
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

}  // namespace

std::string host_of(std::string_view url) {
    const std::string stripped = remove_all(remove_all(url, "https://"), "http://");
    return stripped.substr(0, stripped.find('/'));
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    return match<false>(pattern, text);
}

bool wildcard_match_folded(std::string_view pattern, std::string_view lowered_text) {
    return match<true>(pattern, lowered_text);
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

bool is_from_pattern(std::string_view pattern) {
    return pattern.size() > 4 && pattern[4] == ' ' &&
           equal_ignoring_ascii_case(pattern.substr(0, 4), "from");
}

namespace {

bool host_part_matches(std::string_view pattern, std::string_view authority, bool typed) {
    if (typed)
        return wildcard_match(pattern, authority);
    if (is_ascii(pattern))
        return wildcard_match_folded(pattern, authority);
    return wildcard_match_folded(pattern_for_link_hosts(pattern), authority);
}

// A host pattern against the authority. One that starts with an IPv6 address in brackets
// holds that address literally (in its compressed form for a link, whose authority has it
// so), then the rest of the pattern against the rest of the authority.
bool host_matches(std::string_view pattern, const LinkView& view) {
    if (!pattern.empty() && pattern.front() == '[') {
        if (const std::size_t close = pattern.find(']'); close != NONE) {
            const std::string_view bracketed = pattern.substr(0, close + 1);
            std::string ignored;
            if (const std::optional<std::string> address = browser_host(bracketed, ignored)) {
                const std::string_view literal = view.typed ? bracketed : *address;
                return view.authority.substr(0, literal.size()) == literal &&
                       host_part_matches(pattern.substr(close + 1),
                                         view.authority.substr(literal.size()), view.typed);
            }
        }
    }
    return host_part_matches(pattern, view.authority, view.typed);
}

// A path pattern written with letters a browser escapes ("/wiki/Straße") matches the path as
// the browser sends it ("/wiki/Stra%C3%9Fe").
bool path_matches(std::string_view pattern, std::string_view path) {
    return wildcard_match(escaped_for_paths(pattern), path);
}

}  // namespace

bool pattern_matches(std::string_view pattern, const LinkView& view) {
    if (is_from_pattern(pattern)) {
        if (view.opener == nullptr)
            return false;
        const std::string_view names = pattern.substr(5);
        const std::vector<std::string>& lowered = view.opener->lowered_names();
        return std::any_of(lowered.begin(), lowered.end(), [&](const std::string& name) {
            return wildcard_match_folded(names, name);
        });
    }
    const std::size_t slash = pattern.find('/');
    if (slash != NONE && !view.path)
        return false;
    return host_matches(pattern.substr(0, slash), view) &&
           (slash == NONE || path_matches(pattern.substr(slash), *view.path));
}

const Json* first_matching_rule(const Json& rules, const LinkView& view) {
    if (!rules.is_array())
        return nullptr;
    for (const Json& rule : rules) {
        const std::optional<std::string_view> pattern = pattern_of(rule);
        if (pattern && pattern_matches(*pattern, view))
            return &rule;
    }
    return nullptr;
}

const Json* first_matching_profile(const Json& library, const LinkView& view) {
    const Json* profiles = profiles_of(library);
    if (profiles == nullptr)
        return nullptr;
    for (const Json& profile : *profiles) {
        const Json* rules = rules_of(profile);
        if (rules != nullptr && first_matching_rule(*rules, view) != nullptr)
            return &profile;
    }
    return nullptr;
}

std::string window_path_of(std::string_view url) {
    for (const std::string_view scheme :
         {std::string_view("https://"), std::string_view("http://")}) {
        if (url.substr(0, scheme.size()) == scheme) {
            url.remove_prefix(scheme.size());
            break;
        }
    }
    const std::size_t slash = url.find('/');
    return browser_path(slash == NONE ? std::string_view() : url.substr(slash));
}

const Json* profile_matching_url(const Json& library, std::string_view url) {
    const std::string host = host_of(url);
    const std::string path = window_path_of(url);
    LinkView view;
    view.authority = host;
    view.path = path;
    view.typed = true;
    return first_matching_profile(library, view);
}

const Json* resolve_profile(const Json& library, std::string_view url, std::size_t current_index) {
    const Json* profiles = profiles_of(library);
    if (profiles == nullptr || profiles->empty())
        return nullptr;

    if (const Json* matched = profile_matching_url(library, url))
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
