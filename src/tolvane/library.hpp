// Reading the library as well as its shape allows: documents are generic JSON, and a
// hand-edited file or an imported pack may hold anything. Every reader goes through
// these, so an entry of the wrong type is shown as well as it can be and never throws.
#pragma once

#include <string>
#include <vector>

#include "tolvane/storage.hpp"

namespace tolvane {

// The member `key` of `value`, or nullptr when value is not an object or lacks it.
const Json* member(const Json& value, const char* key);

// The `profiles` list, or nullptr when missing or not a list.
const Json* profiles_of(const Json& library);
Json* profiles_of(Json& library);

// A profile's `rules` list, or nullptr when missing or not a list.
const Json* rules_of(const Json& profile);

// Text shown for a value: a string as itself, nothing for null or a missing value, and
// the compact JSON text for anything else (a number name shows as that number).
std::string text_of(const Json* value);

// Extra arguments as stored: each element of a list as its text (null elements dropped);
// a lone string is one argument.
std::vector<std::string> arguments_of(const Json* value);

// The name shown in the selectors: `name`, or "Unnamed Profile" when it has none.
std::string display_name(const Json& profile);

// JSON truth value: false, null, 0, "", [] and {} are off; everything else is on.
bool truth_of(const Json& value);

}  // namespace tolvane
