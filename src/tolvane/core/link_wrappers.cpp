/*
 * Finds the link inside a redirect wrapper's URL by matching host and path against LINK_WRAPPERS
 * and then reading the query parameters that row names. query_of cuts the query out,
 * query_parameters splits and decodes it, and carried_link accepts a result only when it is
 * unambiguous.
 */
#include "tolvane/core/link_wrappers.hpp"

#include "tolvane/core/rules.hpp"
#include "tolvane/core/text.hpp"

#include <iterator>

namespace tolvane {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

}  // namespace

std::string_view query_of(std::string_view link) {
    link = link.substr(0, link.find('#'));
    const std::size_t question = link.find('?');
    return question == NONE ? std::string_view() : link.substr(question + 1);
}

std::vector<std::string> query_parameters(std::string_view query, std::string_view name) {
    std::vector<std::string> values;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // Decoding comes after the split at "&" and "=", so an escaped "%26" inside a carried link
        // stays part of its value instead of ending it.
        if (form_decoded(pair.substr(0, equals)) == name)
            values.push_back(
                form_decoded(equals == NONE ? std::string_view() : pair.substr(equals + 1)));
        if (amp == NONE)
            return values;
        query.remove_prefix(amp + 1);
    }
}

std::optional<std::string> carried_link(std::string_view authority, std::string_view path,
                                        std::string_view query) {
    for (const LinkWrapper& wrapper : LINK_WRAPPERS) {
        if (!wildcard_match_folded(wrapper.host, authority) || !wildcard_match(wrapper.path, path))
            continue;
        std::vector<std::string> values;
        std::string_view names = wrapper.parameters;
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            std::vector<std::string> named = query_parameters(query, names.substr(0, comma));
            values.insert(values.end(), std::make_move_iterator(named.begin()),
                          std::make_move_iterator(named.end()));
            names = comma == NONE ? std::string_view() : names.substr(comma + 1);
        }
        // Values are counted across all of the row's names: for "q,url", the query "q=A&url=B"
        // yields two and carries nothing. The first row matching host and path decides; later rows
        // are not tried.
        if (values.size() != 1 || values.front().empty())
            return std::nullopt;
        return std::move(values.front());
    }
    return std::nullopt;
}

}  // namespace tolvane
