// Choosing the profile for a URL: host extraction, wildcard patterns, resolution.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tolvane/core/storage.hpp"

namespace tolvane {

std::string host_of(std::string_view url);
bool wildcard_match(std::string_view pattern, std::string_view text);

// How a rule's pattern is held against a host.
using PatternMatcher = bool (*)(std::string_view pattern, std::string_view host);

// The first profile, in library order, with a rule whose pattern matches `host`; none when
// no rule does. The window's resolution and a link from another application both use it, the
// link with a matcher of its own.
const Json* first_matching_profile(const Json& library, std::string_view host,
                                   PatternMatcher matches = wildcard_match);

// The profile for `url`: the first one in library order with a rule that matches its host,
// else the profile at `current_index` (the last one when the index is past the end). Nullptr
// when the library holds no profiles, or when that fallback is not a profile (is_profile).
Json* resolve_profile(Json& library, std::string_view url, std::size_t current_index);
const Json* resolve_profile(const Json& library, std::string_view url, std::size_t current_index);

}  // namespace tolvane
