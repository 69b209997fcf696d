/*
 * Writes and reads the two JSON documents that pass between the program opening a link and the
 * chooser, and builds the ways a choice can be remembered for a host. Both readers work alike:
 * parse the text, insist on an object, then check the members, stopping at the first failure with
 * one sentence in `problem`. An answer names profiles and remember options by their index, so it
 * can be read only against the request it replies to, with both lists in the same order. No state
 * is kept between calls.
 */
#include "tolvane/core/choice.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tolvane/core/public_suffix.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/core/storage.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace {

// Shared by the writer and the reader of answers. As a text it cannot be confused with a profile's
// index, which is a number.
constexpr const char* YOUR_BROWSER = "your_browser";

// Texts from the library or a link are UTF-8 already; a stray byte must not make writing
// the request throw.
std::string one_line(const Json& value) {
    // An indent of -1 puts everything on one line, and JSON escapes line feeds inside texts. The
    // one added at the end is therefore the only raw line feed, which read_choice_answer relies
    // on.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Reads the document in `text`, saying why not in `problem`.
std::optional<Json> document(std::string_view text, const char* what, std::string& problem) {
    std::optional<Json> value = parse_json_text(text);
    if (!value) {
        // The text is examined a second time only after parsing failed, to find the reason; the
        // message does without it when none is found.
        const std::optional<ReadProblem> why = diagnose_json_text(text);
        problem = std::string("the ") + what + " is not JSON" +
                  (why ? " (" + why->describe() + ")" : std::string());
        return std::nullopt;
    }
    if (!value->is_object()) {
        problem = std::string("the ") + what + " is not a JSON object";
        return std::nullopt;
    }
    return value;
}

// A member that must be a text, or may be missing when `fallback` is given.
std::optional<std::string> text_member(const Json& object, const char* name, const std::string& at,
                                       bool nonempty, std::string& problem,
                                       const char* fallback = nullptr) {
    // The fallback stands in only for a missing member. One that is present but null or a number
    // is still an error, and the fallback itself is not held to `nonempty`. `at` begins the
    // message, as in "the request has no "link"".
    const auto found = object.find(name);
    if (found == object.end()) {
        if (fallback != nullptr)
            return std::string(fallback);
        problem = at + " has no \"" + name + "\"";
        return std::nullopt;
    }
    if (!found->is_string()) {
        problem = at + "'s \"" + name + "\" is not a text";
        return std::nullopt;
    }
    std::string value = found->get<std::string>();
    if (nonempty && value.empty()) {
        problem = at + "'s \"" + name + "\" is empty";
        return std::nullopt;
    }
    return value;
}

// A member that must be a list, or may be missing (an empty list) when `optional`.
const Json* list_member(const Json& object, const char* name, const std::string& at, bool optional,
                        std::string& problem) {
    // Static, so that the pointer returned for a missing list outlives the call. Any other pointer
    // leads into `object` and is good only as long as that is. A null result means `problem` has
    // been set.
    static const Json empty = Json::array();
    const auto found = object.find(name);
    if (found == object.end()) {
        if (optional)
            return &empty;
        problem = at + " has no \"" + name + "\"";
        return nullptr;
    }
    if (!found->is_array()) {
        problem = at + "'s \"" + name + "\" is not a list";
        return nullptr;
    }
    return &*found;
}

// Names an element in messages, counting from 0: the third profile is `the request's
// "profiles"[2]`.
std::string item(const std::string& list, std::size_t index) {
    return list + "[" + std::to_string(index) + "]";
}

std::optional<ChoiceProfile> read_profile(const Json& value, const std::string& at,
                                          std::string& problem) {
    if (!value.is_object()) {
        problem = at + " is not a JSON object";
        return std::nullopt;
    }
    auto name = text_member(value, "name", at, true, problem);
    if (!name)
        return std::nullopt;
    auto detail = text_member(value, "detail", at, false, problem, "");
    if (!detail)
        return std::nullopt;
    return ChoiceProfile{std::move(*name), std::move(*detail)};
}

std::optional<RememberOption> read_option(const Json& value, const std::string& at,
                                          std::string& problem) {
    if (!value.is_object()) {
        problem = at + " is not a JSON object";
        return std::nullopt;
    }
    auto label = text_member(value, "label", at, true, problem);
    if (!label)
        return std::nullopt;
    const Json* patterns = list_member(value, "patterns", at, false, problem);
    if (patterns == nullptr)
        return std::nullopt;
    // Upholds the rule that a RememberOption has at least one pattern; a choice remembered with
    // none would name no host.
    if (patterns->empty()) {
        problem = at + "'s \"patterns\" is empty";
        return std::nullopt;
    }
    RememberOption option{std::move(*label), {}};
    for (std::size_t i = 0; i < patterns->size(); ++i) {
        const Json& pattern = (*patterns)[i];
        // The type is tested first because get_ref throws when the value is not a string.
        if (!pattern.is_string() || pattern.get_ref<const std::string&>().empty()) {
            problem = item(at + "'s \"patterns\"", i) + " is not a pattern";
            return std::nullopt;
        }
        option.patterns.push_back(pattern.get<std::string>());
    }
    return option;
}

// An index into a list of `size`, from a JSON number.
std::optional<std::size_t> index_in(const Json& value, std::size_t size) {
    // The parser stores integers without a minus sign as unsigned, so -1, 1.0 and "1" are all
    // refused here. With a size of 2, the values 0 and 1 pass and 2 does not; with an empty list
    // nothing passes. The comparison is made in 64 bits, before narrowing to size_t.
    if (!value.is_number_unsigned())
        return std::nullopt;
    const auto index = value.get<std::uint64_t>();
    if (index >= size)
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

// host and port of "host", "host:port", "[v6]" or "[v6]:port".
std::pair<std::string_view, std::string_view> host_and_port(std::string_view authority) {
    // In brackets, only a colon after the "]" starts the port: "[::1]:8080" splits into "[::1]"
    // and "8080", while "[::1]" is all host. The brackets stay with the host. Both parts are views
    // into `authority` and must not outlive it.
    const std::size_t colon = authority.starts_with('[') ? authority.find(':', authority.find(']'))
                                                         : authority.rfind(':');
    if (colon == std::string_view::npos)
        return {authority, {}};
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

}  // namespace

std::string choice_request_text(const ChoiceRequest& request) {
    Json profiles = Json::array();
    // The order is kept, because the answer refers to a profile by its place in this list.
    for (const ChoiceProfile& profile : request.profiles)
        profiles.push_back({{"name", profile.name}, {"detail", profile.detail}});
    Json remember = Json::array();
    for (const RememberOption& option : request.remember)
        remember.push_back({{"label", option.label}, {"patterns", option.patterns}});
    return one_line({{"link", request.link},
                     {"host", request.host},
                     {"profiles", std::move(profiles)},
                     {"your_browser", request.your_browser},
                     {"remember", std::move(remember)}});
}

std::optional<ChoiceRequest> read_choice_request(std::string_view text, std::string& problem) {
    const std::optional<Json> value = document(text, "request", problem);
    if (!value)
        return std::nullopt;
    const std::string at = "the request";
    ChoiceRequest request;
    auto link = text_member(*value, "link", at, true, problem);
    // Each member is read only if the one before it succeeded. `problem` thus keeps the first
    // failure, and the single test of your_browser below covers all three.
    auto host = link ? text_member(*value, "host", at, true, problem) : std::nullopt;
    auto your_browser =
        host ? text_member(*value, "your_browser", at, false, problem, "") : std::nullopt;
    if (!your_browser)
        return std::nullopt;
    request.link = std::move(*link);
    request.host = std::move(*host);
    request.your_browser = std::move(*your_browser);

    // The list must be there but may be empty; an answer to such a request can then name no
    // profile.
    const Json* profiles = list_member(*value, "profiles", at, false, problem);
    if (profiles == nullptr)
        return std::nullopt;
    for (std::size_t i = 0; i < profiles->size(); ++i) {
        auto profile = read_profile((*profiles)[i], item("the request's \"profiles\"", i), problem);
        if (!profile)
            return std::nullopt;
        request.profiles.push_back(std::move(*profile));
    }
    const Json* options = list_member(*value, "remember", at, true, problem);
    if (options == nullptr)
        return std::nullopt;
    for (std::size_t i = 0; i < options->size(); ++i) {
        auto option = read_option((*options)[i], item("the request's \"remember\"", i), problem);
        if (!option)
            return std::nullopt;
        request.remember.push_back(std::move(*option));
    }
    return request;
}

std::string choice_answer_text(const ChoiceAnswer& answer) {
    // Stays null when nothing is to be opened. The profile index is written as it stands; its
    // range is checked by the reader, which has the request at hand.
    Json choice = nullptr;
    if (answer.open == ChoiceAnswer::Open::profile)
        choice = answer.profile;
    else if (answer.open == ChoiceAnswer::Open::your_browser)
        choice = YOUR_BROWSER;
    // A remember option without a choice is dropped here, since read_choice_answer refuses that
    // combination.
    Json remember = nullptr;
    if (answer.remember && answer.open != ChoiceAnswer::Open::nothing)
        remember = *answer.remember;
    return one_line({{"choice", std::move(choice)}, {"remember", std::move(remember)}});
}

std::optional<ChoiceAnswer> read_choice_answer(std::string_view text, const ChoiceRequest& request,
                                               std::string& problem) {
    std::string_view line = text;
    // Takes off one final line feed, which may also be missing. Any other line feed is refused
    // below, so JSON spread over several lines is no answer even when it is valid.
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.find('\n') != std::string_view::npos) {
        problem = "the answer is more than one line";
        return std::nullopt;
    }
    const std::optional<Json> value = document(line, "answer", problem);
    if (!value)
        return std::nullopt;
    const auto choice = value->find("choice");
    const auto remember = value->find("remember");
    // Both members must be present, even if null. Otherwise an answer of "{}" would pass for a
    // deliberate choice to open nothing.
    if (choice == value->end() || remember == value->end()) {
        problem = "the answer lacks \"choice\" or \"remember\"";
        return std::nullopt;
    }
    ChoiceAnswer answer;
    // Whatever is neither the word, a valid index nor null is an error. Null leaves `open` at its
    // default, nothing.
    if (choice->is_string() && choice->get_ref<const std::string&>() == YOUR_BROWSER) {
        answer.open = ChoiceAnswer::Open::your_browser;
    } else if (const auto index = index_in(*choice, request.profiles.size())) {
        answer.open = ChoiceAnswer::Open::profile;
        answer.profile = *index;
    } else if (!choice->is_null()) {
        problem = "the answer's \"choice\" " + choice->dump() + " is no profile of the request";
        return std::nullopt;
    }
    if (remember->is_null())
        return answer;
    answer.remember = index_in(*remember, request.remember.size());
    if (!answer.remember) {
        problem = "the answer's \"remember\" " + remember->dump() + " is no option of the request";
        return std::nullopt;
    }
    // Reached only with a valid remember index, so this refuses {"choice": null, "remember": 0}
    // when the request has options.
    if (answer.open == ChoiceAnswer::Open::nothing) {
        problem = "the answer remembers without a choice";
        return std::nullopt;
    }
    return answer;
}

// For callers that do not need to know why the whole domain is missing from the options.
std::vector<RememberOption> remember_options(std::string_view authority) {
    std::string problem;
    return remember_options(authority, problem);
}

std::vector<RememberOption> remember_options(std::string_view authority, std::string& problem) {
    std::vector<RememberOption> options;
    const auto [host, port] = host_and_port(authority);
    // An authority such as ":8080" has no host to remember, so the list comes back empty.
    if (host.empty())
        return options;
    // The host as the rules see it is its own pattern: it holds no "*" or "?", and an IPv6
    // address in brackets is matched as an address, not as a set.
    options.push_back({REMEMBER_THIS_SITE, {std::string(authority)}});
    // The suffix comparison alone would not do: "badexample.com" ends with "example.com" too. The
    // character before the match, at index 14 - 11 - 1 = 2, is "d" and not a dot, so that pair is
    // refused; for "a.example.com" it is the dot at index 1. If no domain comes back or the check
    // fails, "this site" is still returned.
    const std::optional<std::string> domain = registrable_domain(host, problem);
    // The domain holds the host, whole labels of it: anything else from the list would name
    // more than the user was shown.
    if (!domain || !(host == *domain || (host.ends_with(*domain) && host.size() > domain->size() &&
                                         host[host.size() - domain->size() - 1] == '.')))
        return options;
    // The port goes on both patterns, so the choice stays tied to it. With the domain
    // "example.org" and port 8443 they are "example.org:8443" and "*.example.org:8443"; the bare
    // one is there for the domain itself.
    const std::string suffix = port.empty() ? std::string() : ":" + std::string(port);
    options.push_back({REMEMBER_WHOLE_DOMAIN, {*domain + suffix, "*." + *domain + suffix}});
    return options;
}

// One "from" pattern among several is enough, and an option without patterns gives false.
bool remembers_by_application(const RememberOption& option) {
    return std::any_of(option.patterns.begin(), option.patterns.end(), is_from_pattern);
}

}  // namespace tolvane
