// Expected library values, written out independently of the program: the profile "New
// Profile" adds, and builders for profiles and libraries in the order the program writes.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tolvane/core/storage.hpp"

namespace tolvane::testing {

inline constexpr const char* NEW_PROFILE_UA =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/145.0.0.0 Safari/537.36";

// The library file after one press of "New Profile" on an empty library, byte for byte.
inline constexpr const char* NEW_PROFILE_LIBRARY_TEXT =
    "{\n"
    "  \"profiles\": [\n"
    "    {\n"
    "      \"name\": \"New Profile\",\n"
    "      \"user_agent\": \"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/145.0.0.0 Safari/537.36\",\n"
    "      \"extra_args\": [],\n"
    "      \"notes\": \"Freshly forged identity.\",\n"
    "      \"rules\": []\n"
    "    }\n"
    "  ]\n"
    "}\n";

inline Json rules_json(std::initializer_list<const char*> patterns) {
    Json rules = Json::array();
    for (const char* pattern : patterns)
        rules.push_back(Json{{"pattern", pattern}});
    return rules;
}

// A profile with the five members in the order the program writes them.
inline Json profile_json(const std::string& name, const std::string& user_agent,
                         std::vector<std::string> extra_args, const std::string& notes,
                         Json rules = Json::array()) {
    Json profile = Json::object();
    profile["name"] = name;
    profile["user_agent"] = user_agent;
    profile["extra_args"] = std::move(extra_args);
    profile["notes"] = notes;
    profile["rules"] = std::move(rules);
    return profile;
}

// The profile "New Profile" adds.
inline Json new_profile_json() {
    return profile_json("New Profile", NEW_PROFILE_UA, {}, "Freshly forged identity.");
}

inline Json library_json(std::vector<Json> profiles) {
    Json library = Json::object();
    library["profiles"] = Json::array();
    for (Json& profile : profiles)
        library["profiles"].push_back(std::move(profile));
    return library;
}

// A second, smaller library for the write-fault tables: one rule on the first of two profiles.
inline Json small_library() {
    return library_json({profile_json("A", "ua-a", {}, "", rules_json({"a.test"})),
                         profile_json("B", "ua-b", {}, "")});
}

}  // namespace tolvane::testing
