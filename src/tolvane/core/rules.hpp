// Choosing the profile for a URL: host extraction, wildcard patterns, what a rule's pattern
// is held against, resolution.
//
// A rule's pattern has one of three forms:
//   - a host: a wildcard pattern matched against the whole authority (host, and ":port" when
//     the link names one), "*.example.com";
//   - a host and a path, when it holds "/": the part before the first "/" is matched against
//     the authority as a host pattern, the rest (from that "/") against the link's path as
//     browser_path reads it, "*" running over "/" too: "github.com/our-company/*";
//   - "from NAME": the word "from" (in any case) and one space, then a wildcard pattern
//     matched against the names of the application that opened the link, ASCII letters in
//     either case: "from thunderbird". A host holds no space, so this form is never a host.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tolvane/core/storage.hpp"

namespace tolvane {

class OpenerLookup;

std::string host_of(std::string_view url);
bool wildcard_match(std::string_view pattern, std::string_view text);
// wildcard_match with the pattern's ASCII letters matching either case, against a text that
// holds no ASCII capital (a host as a browser visits it, a name in lower case).
bool wildcard_match_folded(std::string_view pattern, std::string_view lowered_text);

// What a link shows its rules.
struct LinkView {
    // host[:port]. For a link from another application, as the browser visits it
    // (link_authority, or the carried link's of a known wrapper); in the window, the text
    // host_of cuts from the Target URL.
    std::string_view authority;
    // The path, as browser_path reads it; none when it is not known, and then no pattern with
    // a path matches.
    std::optional<std::string_view> path;
    // The application that opened the link, looked for only when a "from" rule is tried;
    // nullptr where there is none (the window's Match URL and Launch): no "from" rule matches.
    OpenerLookup* opener = nullptr;
    // How host patterns are held against the authority. Typed (the window): as written,
    // letters in the case they are written. Otherwise (a link): ASCII letters in either case,
    // international letters in their ASCII form (pattern_for_link_hosts), and an IPv6
    // address in brackets in its compressed form.
    bool typed = false;
};

// Whether `pattern` names the application a link came from ("from NAME": "from" in any case
// and one space; a host holds no space).
bool is_from_pattern(std::string_view pattern);

// Whether one pattern matches what a link shows. In both readings a pattern that starts with
// an IPv6 address in brackets ("[::1]", "[::1]:8080", "[::1]:80*") matches that address as an
// address, not as a set of characters; the rest of it is a wildcard pattern as usual.
bool pattern_matches(std::string_view pattern, const LinkView& view);

// The first rule of `rules` (a list of rules, as a profile's `rules` holds them) whose pattern
// (pattern_of) matches; nullptr when none does or `rules` is not a list. Any list of rules of
// this shape is matched with exactly the same meaning.
const Json* first_matching_rule(const Json& rules, const LinkView& view);

// The first profile, in library order, with a rule that matches; nullptr when none does.
const Json* first_matching_profile(const Json& library, const LinkView& view);

// The path the window's Match URL and Launch hold path rules against: what follows the first
// "/" after the scheme ("https://", "http://") of the Target URL, read by browser_path.
std::string window_path_of(std::string_view url);

// How a rule's pattern is held against a host.
using PatternMatcher = bool (*)(std::string_view pattern, std::string_view host);

// The first profile, in library order, with a rule whose pattern matches `host`; none when
// no rule does. The window's resolution and a link from another application both use it, the
// link with a matcher of its own.
const Json* first_matching_profile(const Json& library, std::string_view host,
                                   PatternMatcher matches = wildcard_match);

// The first profile, in library order, with a rule that matches the Target URL `url` as the
// window reads it: its host (host_of, typed) and its path (window_path_of). Nullptr when none
// does.
const Json* profile_matching_url(const Json& library, std::string_view url);

// The profile for `url`: the first one in library order with a rule that matches its host
// (host_of, typed) and its path (window_path_of), else the profile at `current_index` (the last one
// when the index is past the end). Nullptr when the library holds no profiles, or when that
// fallback is not a profile (is_profile).
Json* resolve_profile(Json& library, std::string_view url, std::size_t current_index);
const Json* resolve_profile(const Json& library, std::string_view url, std::size_t current_index);

}  // namespace tolvane
