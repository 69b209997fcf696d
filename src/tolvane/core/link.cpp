#include "tolvane/core/link.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "tolvane/core/browser_data.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SHOWN_LINK_BYTES = 120;
constexpr std::size_t NONE = std::string_view::npos;

constexpr std::string_view NOT_PLAIN_HOST =
    "its host is not plain text (only letters, digits, \"-\", \"_\" and \".\" are accepted "
    "there; a percent-encoded or international host is not)";

void append_hex_escape(std::string& out, unsigned char byte) {
    static constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\x";
    out += HEX[byte >> 4U];
    out += HEX[byte & 0xFU];
}

bool is_control(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
}

bool every_char(std::string_view text, bool (*test)(char)) {
    return std::all_of(text.begin(), text.end(), test);
}

bool is_name_character(char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '-' || c == '_' || c == '.';
}

bool is_address_character(char c) {
    return is_hex_digit(c) || c == ':' || c == '.';
}

std::vector<std::string_view> split_labels(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t from = 0;
    for (std::size_t dot = host.find('.'); dot != NONE; dot = host.find('.', from)) {
        labels.push_back(host.substr(from, dot - from));
        from = dot + 1;
    }
    labels.push_back(host.substr(from));
    return labels;
}

// Browsers read a host whose last label is a number (decimal, or 0x hexadecimal) as an IPv4
// address and rewrite it ("0x7f.1" visits 127.0.0.1), so only the plain dotted form, where
// text and address agree, is taken.
bool is_plain_address_or_name(std::string_view host) {
    std::vector<std::string_view> labels = split_labels(host);
    std::string_view last = labels.back();
    if (last.empty() && labels.size() > 1)
        last = labels[labels.size() - 2];
    const bool hexadecimal = last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x' &&
                             every_char(last.substr(2), is_hex_digit);
    const bool decimal = !last.empty() && every_char(last, is_digit);
    if (!hexadecimal && !decimal)
        return true;
    if (labels.size() != 4)
        return false;
    return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        return !label.empty() && label.size() <= 3 && every_char(label, is_digit) &&
               (label.size() == 1 || label[0] != '0') && std::stoi(std::string(label)) <= 255;
    });
}

// The host and port of an authority whose user information is already cut off. Sets
// `reason` and gives nothing when they cannot be told exactly.
std::optional<std::string> host_and_port(std::string_view authority, std::string_view& reason) {
    std::string_view host;
    std::optional<std::string_view> port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        const std::string_view inside =
            close == NONE ? std::string_view() : authority.substr(1, close - 1);
        if (close == NONE || inside.empty() || !every_char(inside, is_address_character) ||
            (close + 1 < authority.size() && authority[close + 1] != ':')) {
            reason = NOT_PLAIN_HOST;
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size())
            port = authority.substr(close + 2);
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != NONE)
            port = authority.substr(colon + 1);
        if (!host.empty() &&
            (!every_char(host, is_name_character) || !is_plain_address_or_name(host))) {
            reason = every_char(host, is_name_character)
                         ? "its host is a number in a form the browser would rewrite (only a "
                           "plain address like 192.0.2.1 is accepted)"
                         : NOT_PLAIN_HOST;
            return std::nullopt;
        }
    }
    if (host.empty()) {
        reason = "its host is missing";
        return std::nullopt;
    }

    std::string result;
    result.reserve(authority.size());
    std::transform(host.begin(), host.end(), std::back_inserter(result), lower);
    // The port as the browser reads it: a number up to 65535, none when empty.
    if (port && !port->empty()) {
        const std::size_t first = std::min(port->find_first_not_of('0'), port->size() - 1);
        const std::string_view digits = port->substr(first);
        if (!every_char(*port, is_digit) || digits.size() > 5 ||
            std::stoi(std::string(digits)) > 65535) {
            reason = "its port is not a number up to 65535";
            return std::nullopt;
        }
        result += ':';
        result += digits;
    }
    return result;
}

LinkCheck refused(std::string_view link, std::string_view reason) {
    LinkCheck check;
    check.refusal = not_opened_line(link, reason);
    return check;
}

using ShapeCheck = std::optional<std::string> (*)(const Json&);

// A document as it stands, `missing` when nothing is there; none, with the sentence in
// `problem`, when it exists but cannot be used.
std::optional<Json> read_as_it_stands(const fs::path& path, std::string_view document, Json missing,
                                      ShapeCheck check, std::string& problem) {
    DocumentRead read = read_document(path);
    if (!read.exists)
        return missing;
    std::string kind;
    std::string detail;
    if (read.value) {
        std::optional<std::string> shape = check(*read.value);
        if (!shape)
            return std::move(*read.value);
        kind = "unusable";
        detail = std::move(*shape);
    } else {
        kind = "unreadable";
        detail = read.problem ? read.problem->describe() : std::string("cannot be read");
    }
    problem = std::string(document) + " " + kind + " (" + detail + ") in " + path.string() +
              ", so the link was not opened.";
    return std::nullopt;
}

}  // namespace

LinkCheck check_link(std::string_view link) {
    if (link.empty())
        return refused(link, "it is empty");
    if (link.size() > MAX_LINK_BYTES)
        return refused(link, "it is longer than 32 KiB");
    if (link.front() == '-')
        return refused(link, "it starts with \"-\", so the browser would take it for a switch");
    for (std::size_t at = 0; at < link.size();) {
        const char32_t c = decode_utf8(link, at);
        if (c >= INVALID_UTF8_BASE)
            return refused(link, "it is not valid UTF-8");
        if (is_space(c) || is_control(c))
            return refused(link, "it holds white space or a control character");
    }

    const std::size_t colon = link.find(':');
    const std::string_view scheme = link.substr(0, colon);
    if (colon == NONE ||
        (!equal_ignoring_case(scheme, "http") && !equal_ignoring_case(scheme, "https")))
        return refused(link, "only http:// and https:// links are opened");
    const std::string_view rest = link.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return refused(link, "it is not an absolute http:// or https:// URL");

    // Browsers end the authority of an http(s) URL at any of these, a backslash included.
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (const std::size_t at = authority.rfind('@'); at != NONE)
        authority = authority.substr(at + 1);

    std::string_view reason;
    std::optional<std::string> visited = host_and_port(authority, reason);
    if (!visited)
        return refused(link, reason);
    LinkCheck check;
    check.authority = std::move(*visited);
    return check;
}

LinkCheck check_link_arguments(const std::vector<std::string_view>& arguments) {
    if (arguments.size() == 1)
        return check_link(arguments.front());
    LinkCheck check;
    check.refusal = arguments.empty()
                        ? "Tolvane was given no link to open; tolvane-open takes one http:// or "
                          "https:// URL."
                        : "Tolvane was given " + std::to_string(arguments.size()) +
                              " arguments; tolvane-open takes exactly one link, an http:// or "
                              "https:// URL.";
    return check;
}

std::optional<std::string> link_authority(std::string_view link) {
    LinkCheck check = check_link(link);
    if (!check.accepted())
        return std::nullopt;
    return std::move(check.authority);
}

const Json* matching_profile(const Json& library, std::string_view authority) {
    return first_matching_profile(library, authority);
}

std::string link_browser(const Json& state) {
    std::string name = trim(last_browser_of(state));
    return name.empty() ? std::string(DEFAULT_BROWSER) : name;
}

LaunchPlan link_launch_plan(const Json& library, const Json& state, std::string_view link,
                            std::string_view authority) {
    LaunchPlan plan;
    plan.browser = link_browser(state);
    plan.url = std::string(link);
    if (const Json* profile = matching_profile(library, authority)) {
        plan.user_agent = trim(text_of(member(*profile, "user_agent")));
        plan.extra_args = arguments_of(member(*profile, "extra_args"));
        plan.profile_name = display_name(*profile);
        if (std::string own = browser_choice_of(*profile).browser; !own.empty())
            plan.browser = std::move(own);
    } else {
        plan.profile_name = OWN_IDENTITY;
        plan.own_identity = true;
    }
    return plan;
}

std::optional<LaunchPlan> link_launch_plan(const Json& library, const Json& state,
                                           std::string_view link, std::string_view authority,
                                           const fs::path& app_folder, std::string& refusal) {
    LaunchPlan plan = link_launch_plan(library, state, link, authority);
    if (plan.own_identity)
        return plan;
    OwnDataChoice own =
        own_data_choice(*matching_profile(library, authority), plan.browser, app_folder);
    if (!own.problem.empty()) {
        refusal = not_opened_line(
            link, "the profile \"" + plan.profile_name + "\" cannot be launched: " + own.problem);
        return std::nullopt;
    }
    plan.browser_data = std::move(own.folder);
    return plan;
}

LinkDocuments read_link_documents(const fs::path& app_folder) {
    LinkDocuments documents;
    const fs::path folder = app_folder / "profiles";
    std::optional<Json> library =
        read_as_it_stands(folder / "default_profiles.json", "Profile library", Json::object(),
                          library_shape_problem, documents.problem);
    if (!library)
        return documents;
    std::optional<Json> state =
        read_as_it_stands(folder / "tolvane_state.json", "State document", Json::object(),
                          state_shape_problem, documents.problem);
    if (!state)
        return documents;
    documents.library = std::move(*library);
    documents.state = std::move(*state);
    return documents;
}

LinkDecision decide_link(const fs::path& app_folder,
                         const std::vector<std::string_view>& arguments) {
    LinkDocuments documents;
    return decide_link(app_folder, arguments, documents);
}

LinkDecision decide_link(const fs::path& app_folder, const std::vector<std::string_view>& arguments,
                         LinkDocuments& documents) {
    LinkDecision decision;
    const LinkCheck check = check_link_arguments(arguments);
    if (!check.accepted()) {
        decision.refusal = LinkRefusal::link;
        decision.message = check.refusal;
        return decision;
    }
    documents = read_link_documents(app_folder);
    if (!documents.problem.empty()) {
        decision.refusal = LinkRefusal::documents;
        decision.message = documents.problem;
        return decision;
    }
    decision.plan = link_launch_plan(documents.library, documents.state, arguments.front(),
                                     check.authority, app_folder, decision.message);
    if (!decision.plan)
        decision.refusal = LinkRefusal::profile;
    return decision;
}

std::string shown_link(std::string_view link) {
    std::string shown;
    const std::string_view head = link.substr(0, SHOWN_LINK_BYTES);
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            append_hex_escape(shown, byte);
        else
            shown += c;
    }
    if (head.size() < link.size())
        shown += "...";
    return shown;
}

std::string not_opened_line(std::string_view link, std::string_view reason) {
    std::string line = "Tolvane did not open \"" + shown_link(link) + "\": " + std::string(reason);
    if (line.back() != '.')
        line += '.';
    return line;
}

std::string printable_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = decode_utf8(text, at);
        if (c >= INVALID_UTF8_BASE || is_control(c)) {
            for (std::size_t i = start; i < at; ++i)
                append_hex_escape(line, static_cast<unsigned char>(text[i]));
        } else {
            line.append(text.substr(start, at - start));
        }
    }
    return line;
}

}  // namespace tolvane
