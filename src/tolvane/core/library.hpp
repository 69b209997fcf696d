// Reading the library as well as its shape allows: documents are generic JSON, and a
// hand-edited file or an imported pack may hold anything. Every reader goes through
// these, so an entry of the wrong type is shown as well as it can be and never throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/storage.hpp"

namespace tolvane {

// The member `key` of `value`, or nullptr when value is not an object or lacks it.
// Inline, as resolve_profile calls it once per rule.
inline const Json* member(const Json& value, const char* key) {
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// The `profiles` list, or nullptr when missing or not a list.
const Json* profiles_of(const Json& library);
Json* profiles_of(Json& library);

// A profile's `rules` list, or nullptr when missing or not a list.
inline const Json* rules_of(const Json& profile) {
    const Json* rules = member(profile, "rules");
    return rules != nullptr && rules->is_array() ? rules : nullptr;
}

// Text shown for a value: a string as itself, nothing for null or a missing value, and
// the compact JSON text for anything else (a number name shows as that number).
std::string text_of(const Json* value);

// Extra arguments as stored: each element of a list as its text (null elements dropped);
// a lone string is one argument.
std::vector<std::string> arguments_of(const Json* value);

// The name shown for a profile without a `name`, and stored for one saved with a blank name.
inline constexpr const char* UNNAMED_PROFILE = "Unnamed Profile";

// The name shown in the selectors and messages: `name`, or UNNAMED_PROFILE when it has none.
std::string display_name(const Json& profile);

// JSON truth value: false, null, 0, "", [] and {} are off; everything else is on.
bool truth_of(const Json& value);

// ---- Edits of the library, as the window's actions make them.

// The profile "New Profile" adds: the five members in the order they are written.
Json new_profile_value();

// The `profiles` list, made writable: a library that is not an object, or whose profiles
// are not a list, is made into the shape that can hold a profile, keeping every other member.
Json& profiles_for_writing(Json& library);

// The texts of the profile form, as typed.
struct ProfileForm {
    std::string name;
    std::string user_agent;
    std::string extra_args;
    std::string notes;
};

// The profile the form describes: texts trimmed, a blank name stored as UNNAMED_PROFILE,
// extra arguments split at white space, and the `rules` of `previous` kept (an empty list
// when it has none).
Json profile_from_form(const ProfileForm& form, const Json& previous);

// The position an action on the current profile works on: `current`, or the last profile
// when the index is past the end. `count` must not be 0.
std::size_t clamped_position(std::size_t current, std::size_t count);

// The current index after the current profile is deleted: the one before it, or the first.
std::size_t position_after_delete(std::size_t current);

// The first profile whose `name` is exactly the string `name`, or nullptr.
Json* find_profile(Json& library, std::string_view name);
const Json* find_profile(const Json& library, std::string_view name);

// Appends the rule {"pattern": pattern} to an object profile; a `rules` member that is
// missing or not a list becomes a list (added at the end when missing).
void append_rule(Json& profile, const std::string& pattern);

// Removes the object rules whose pattern text is `pattern` from an object profile. Missing
// (or null) rules become an empty list; rules of another kind are left as they are.
void remove_rules(Json& profile, const std::string& pattern);

// Whether an imported document is a profile pack: an object with a `profiles` member.
bool is_profile_pack(const Json& document);

// Shapes that a writing action would have to replace whole to go on; nullopt when none.
std::optional<std::string> library_shape_problem(const Json& library);
std::optional<std::string> state_shape_problem(const Json& state);

}  // namespace tolvane
