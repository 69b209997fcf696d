/*
 * Looks values up in JSON of uncertain shape and turns them into text, argument lists and truth
 * values. Lookups go through member, which gives nullptr for a missing key or a non-object, and
 * the text converters accept that nullptr, so calls chain without checks between. Returned
 * pointers refer into the caller's document, so they last only as long as the value they point at.
 */
#include "tolvane/library.hpp"

namespace tolvane {

const Json* member(const Json& value, const char* key) {
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const Json* profiles_of(const Json& library) {
    const Json* profiles = member(library, "profiles");
    return profiles != nullptr && profiles->is_array() ? profiles : nullptr;
}

Json* profiles_of(Json& library) {
    // The cast to const picks the other overload; without it this would call itself forever.
    return const_cast<Json*>(profiles_of(static_cast<const Json&>(library)));
}

const Json* rules_of(const Json& profile) {
    const Json* rules = member(profile, "rules");
    return rules != nullptr && rules->is_array() ? rules : nullptr;
}

std::string text_of(const Json* value) {
    if (value == nullptr || value->is_null())
        return {};
    if (value->is_string())
        return value->get_ref<const std::string&>();
    // Invalid UTF-8 becomes replacement characters here; the default handler would throw.
    return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> arguments_of(const Json* value) {
    std::vector<std::string> arguments;
    if (value == nullptr || value->is_null())
        return arguments;
    if (!value->is_array()) {
        arguments.push_back(text_of(value));
        return arguments;
    }
    arguments.reserve(value->size());
    for (const Json& element : *value) {
        // Only nulls go: ["a", null, ""] gives two arguments, the second empty.
        if (!element.is_null())
            arguments.push_back(text_of(&element));
    }
    return arguments;
}

std::string display_name(const Json& profile) {
    const Json* name = member(profile, "name");
    // A null name counts as present and gives empty text, not the fallback.
    return name == nullptr ? std::string("Unnamed Profile") : text_of(name);
}

bool truth_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            // Only length counts, so "0" and "false" are on.
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        case Json::value_t::binary:
            return true;
        default:
            return false;
    }
}

}  // namespace tolvane
