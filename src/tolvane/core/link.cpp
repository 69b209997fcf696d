/*
 * Turns a link given on the command line into a decision: a launch plan, or a sentence that says
 * why the link is not opened. decide_link checks the argument, reads the library and the state,
 * matches the profiles' rules and builds the plan, in that order, and stops at the first step that
 * refuses. Rules are matched on the link found inside any wrappers, while the plan keeps the link
 * as it was given. The documents read on the way stay with the caller, so link_choice and
 * chosen_profile_plan can work from the same ones afterwards. Positions in the library's list, not
 * rows of the chooser, tie those two together.
 */
#include "tolvane/core/link.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "tolvane/core/browser_data.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/link_wrappers.hpp"
#include "tolvane/core/posix_io.hpp"
#include "tolvane/core/text.hpp"
#include "tolvane/core/url_host.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Counts bytes of the link, not characters of the result: an escaped byte takes four characters,
// so a shown link can reach 480 characters and the dots.
constexpr std::size_t SHOWN_LINK_BYTES = 120;
constexpr std::size_t NONE = std::string_view::npos;

// Always writes four characters, the high half of the byte first: 0x1B becomes \x1b.
void append_hex_escape(std::string& out, unsigned char byte) {
    static constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\x";
    out += HEX[byte >> 4U];
    out += HEX[byte & 0xFU];
}

// Takes a decoded character, not a byte: 0x80 to 0x9F are control characters as code points, but
// ordinary continuation bytes inside UTF-8 text.
bool is_control(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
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
        // The check answers with a sentence when the shape is wrong and with none when the
        // document can be used, so an empty result is the good case.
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

// The tests run from cheap to costly, and the later ones rely on the earlier: the size is bounded
// before the whole text is decoded, and the scheme is cut only from text known to be valid and
// free of spaces and control characters.
LinkCheck check_link(std::string_view link) {
    if (link.empty())
        return refused(link, "it is empty");
    // A link of exactly MAX_LINK_BYTES passes. The sentence spells the limit out, so the two have
    // to change together.
    if (link.size() > MAX_LINK_BYTES)
        return refused(link, "it is longer than 32 KiB");
    if (link.front() == '-')
        return refused(link, "it starts with \"-\", so the browser would take it for a switch");
    // decode_utf8 moves `at` past what it read, which is why the loop has no step of its own.
    for (std::size_t at = 0; at < link.size();) {
        const char32_t c = decode_utf8(link, at);
        // Bytes that do not decode come back as values from INVALID_UTF8_BASE up, so this test has
        // to come before the value is treated as a character.
        if (c >= INVALID_UTF8_BASE)
            return refused(link, "it is not valid UTF-8");
        if (is_space(c) || is_control(c))
            return refused(link, "it holds white space or a control character");
    }

    const std::size_t colon = link.find(':');
    const std::string_view scheme = link.substr(0, colon);
    // Without a colon, `scheme` is the whole link, so a bare "http" would pass the comparison;
    // testing the colon first refuses it and keeps `colon + 1` below from wrapping round to 0.
    if (colon == NONE ||
        (!equal_ignoring_ascii_case(scheme, "http") && !equal_ignoring_ascii_case(scheme, "https")))
        return refused(link, "only http:// and https:// links are opened");
    const std::string_view rest = link.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return refused(link, "it is not an absolute http:// or https:// URL");

    // Browsers end the authority of an http(s) URL at any of these, a backslash included.
    std::string_view authority = rest.substr(2);
    const std::size_t end = authority.find_first_of("/\\?#");
    const std::string_view after = end == NONE ? std::string_view() : authority.substr(end);
    authority = authority.substr(0, end);
    if (const std::size_t at = authority.rfind('@'); at != NONE)
        authority = authority.substr(at + 1);

    std::string reason;
    std::optional<std::string> visited =
        browser_authority(authority, default_port_of(scheme), reason);
    if (!visited)
        return refused(link, reason);
    LinkCheck check;
    check.authority = std::move(*visited);
    check.path = browser_path(after);
    return check;
}

// One empty argument still counts as one and gets check_link's sentence; only a wrong number of
// arguments is answered here.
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

namespace {

// Expects an accepted check of the same link. Each round replaces the link, authority and path by
// those of the link carried inside, so a wrapper around a wrapper around a page ends at the page
// with `unwrapped` at 2. MAX_WRAPPER_DEPTH bounds the rounds, and the last link reached stands
// even if it is itself a wrapper.
SeenLink seen_through_wrappers(std::string_view link, LinkCheck check) {
    SeenLink seen{std::string(link), std::move(check.authority), std::move(check.path), 0};
    while (seen.unwrapped < MAX_WRAPPER_DEPTH) {
        std::optional<std::string> carried =
            carried_link(seen.authority, seen.path, query_of(seen.link));
        if (!carried)
            break;
        LinkCheck inner = check_link(*carried);
        // A carried link passes the same tests as one from the command line; when it fails, the
        // wrapper around it stays the link that rules are matched on, and nothing is refused.
        if (!inner.accepted())
            break;
        // The right side is built in full before it is assigned, so the count read there is still
        // the old one.
        seen = {std::move(*carried), std::move(inner.authority), std::move(inner.path),
                seen.unwrapped + 1};
    }
    return seen;
}

}  // namespace

std::optional<SeenLink> seen_link(std::string_view link) {
    LinkCheck check = check_link(link);
    if (!check.accepted())
        return std::nullopt;
    return seen_through_wrappers(link, std::move(check));
}

// Hands on only the pointer, so the lookup object sees whether matching needed the opener, and
// decide_link can ask it afterwards.
LinkView link_view(const SeenLink& seen, OpenerLookup* opener) {
    LinkView view;
    view.authority = seen.authority;
    view.path = seen.path;
    view.opener = opener;
    return view;
}

// Matches on the authority alone: path and opener keep the view's defaults.
const Json* matching_profile(const Json& library, std::string_view authority) {
    LinkView view;
    view.authority = authority;
    return first_matching_profile(library, view);
}

const Json* matching_profile(const Json& library, const LinkView& view) {
    return first_matching_profile(library, view);
}

// The name is trimmed before the test, so one made of blanks falls back to DEFAULT_BROWSER like an
// empty one.
std::string link_browser(const Json& state) {
    std::string name = trim(last_browser_of(state));
    return name.empty() ? std::string(DEFAULT_BROWSER) : name;
}

namespace {

// The launch for an accepted link under `profile`, the browser's own identity without one.
LaunchPlan plan_for(const Json* profile, const Json& state, std::string_view link) {
    // The last launch's browser is set first and a profile that names its own replaces it. Without
    // a profile, the user agent and extra arguments stay unset.
    LaunchPlan plan;
    plan.browser = link_browser(state);
    plan.url = std::string(link);
    if (profile != nullptr) {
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

std::optional<LaunchPlan> plan_with_own_data(const Json& library, const Json* profile,
                                             const Json& state, std::string_view link,
                                             const fs::path& app_folder, std::string& refusal) {
    LaunchPlan plan = plan_for(profile, state, link);
    // Returns before the data folder is chosen, since that choice needs a profile; the browser's
    // own identity therefore never gets a folder from here.
    if (profile == nullptr)
        return plan;
    // Needs the plan's final browser, after the profile's own choice has replaced the last one
    // used.
    OwnDataChoice own = own_data_choice(library, *profile, plan.browser, app_folder);
    if (!own.problem.empty()) {
        refusal = not_opened_line(
            link, "the profile \"" + plan.profile_name + "\" cannot be launched: " + own.problem);
        return std::nullopt;
    }
    plan.browser_data = std::move(own.folder);
    return plan;
}

}  // namespace

namespace {

// A desktop-entry id as the desktop looks one up: a file name ending in ".desktop", with no
// folder and nothing a line could not hold.
bool is_desktop_entry_id(std::string_view id) {
    constexpr std::string_view SUFFIX = ".desktop";
    // The `<=` refuses a bare ".desktop", which has no name before the suffix.
    if (id.size() <= SUFFIX.size() || id.substr(id.size() - SUFFIX.size()) != SUFFIX)
        return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        // Plain char may be signed; without the cast, bytes of a UTF-8 name would be negative,
        // compare below 0x20 and be refused.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

// The value of `key=` in the note, or none; the note is short and written by one script.
std::optional<std::string_view> noted_value(std::string_view replaced, std::string_view key) {
    // The first line with the key wins. The result is a view into `replaced`, so it lasts no
    // longer than that text.
    std::size_t at = 0;
    while (at < replaced.size()) {
        std::size_t end = replaced.find('\n', at);
        if (end == NONE)
            end = replaced.size();
        std::string_view line = replaced.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The length test also guards `line[key.size()]`. A line "key=" gives an empty value,
        // which is not the same as none.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=')
            return line.substr(key.size() + 1);
        at = end + 1;
    }
    return std::nullopt;
}

std::string scheme_of(std::string_view link) {
    return ascii_lowered(link.substr(0, link.find(':')));
}

}  // namespace

std::vector<std::string> earlier_handlers(std::string_view replaced, std::string_view link) {
    std::vector<std::string> entries;
    // The scheme's own handlers come before the general browser, so the result is in order of
    // preference.
    for (const std::string& key :
         {"x-scheme-handler/" + scheme_of(link), std::string("default-web-browser")}) {
        std::string_view value = noted_value(replaced, key).value_or(std::string_view());
        // Takes one id per round: "a.desktop; b.desktop;" gives a.desktop and then b.desktop, and
        // the last semicolon leaves nothing to read.
        while (!value.empty()) {
            const std::size_t semicolon = value.find(';');
            const std::string id = trim(value.substr(0, semicolon));
            value = semicolon == NONE ? std::string_view() : value.substr(semicolon + 1);
            // Empty pieces between semicolons fail the id test. An id listed under both keys keeps
            // its first, preferred place.
            if (is_desktop_entry_id(id) && id != LINK_HANDLER_ENTRY &&
                std::find(entries.begin(), entries.end(), id) == entries.end())
                entries.push_back(id);
        }
    }
    return entries;
}

// Asks in list order and stops at the first yes, so `usable` is not called for later entries.
std::optional<std::string> first_usable_entry(
    const std::vector<std::string>& entries,
    const std::function<bool(const std::string&)>& usable) {
    for (const std::string& entry : entries) {
        if (usable(entry))
            return entry;
    }
    return std::nullopt;
}

// The authority is matched as given, while `link` only goes into the plan and the refusal, so the
// caller may pass the authority of an unwrapped link.
std::optional<LaunchPlan> link_launch_plan(const Json& library, const Json& state,
                                           std::string_view link, std::string_view authority,
                                           const fs::path& app_folder, std::string& refusal) {
    return plan_with_own_data(library, matching_profile(library, authority), state, link,
                              app_folder, refusal);
}

// Both documents are moved in only once both are usable. With `problem` set, library and state
// hold nothing that was read, so callers test it first.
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

LinkDecision decide_link(const fs::path& app_folder, const std::vector<std::string_view>& arguments,
                         LinkDocuments& documents, OpenerLookup& opener) {
    LinkDecision decision;
    LinkCheck check = check_link_arguments(arguments);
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
    const std::string_view link = arguments.front();
    decision.seen = seen_through_wrappers(link, std::move(check));
    // Points into `documents.library`, which must not change until the plan is built.
    const Json* profile =
        first_matching_profile(documents.library, link_view(decision.seen, &opener));
    if (opener.asked() && opener.opener() != nullptr)
        decision.opener = *opener.opener();
    // The browser opens the link as clicked: a wrapper keeps its check.
    decision.plan = plan_with_own_data(documents.library, profile, documents.state, link,
                                       app_folder, decision.message);
    if (!decision.plan) {
        decision.refusal = LinkRefusal::profile;
        return decision;
    }
    // Read only for a link no rule claims: a matched link pays nothing for it. A note that
    // cannot be read is as good as none: the link still opens, in the last launch's browser.
    if (decision.plan->own_identity) {
        const Json* remembered = your_browser_rules_of(documents.library);
        // The test of the state comes first, so the remembered rules are matched only when asking
        // is on. A link that one of them matches goes to the user's own browser without a
        // question.
        decision.ask =
            ask_unclaimed_of(documents.state) &&
            (remembered == nullptr ||
             first_matching_rule(*remembered, link_view(decision.seen, &opener)) == nullptr);
        std::optional<std::string> replaced;
        try {
            replaced = read_regular_file(app_folder / REPLACED_BROWSER_FILE);
        } catch (const std::exception&) {
        }
        if (replaced)
            decision.earlier_entries = earlier_handlers(*replaced, link);
    }
    return decision;
}

LinkChoice link_choice(const LinkDocuments& documents, const LinkDecision& decision,
                       std::string your_browser, const std::optional<OpenerRule>& opener) {
    LinkChoice choice;
    ChoiceRequest& request = choice.request;
    // A refused decision has no plan, so the link seen through the wrappers stands in; otherwise
    // the chooser shows the link as clicked.
    request.link = decision.plan ? decision.plan->url : decision.seen.link;
    request.host = decision.seen.authority;
    if (const Json* profiles = profiles_of(documents.library)) {
        const std::string last_browser = link_browser(documents.state);
        for (std::size_t at = 0; at < profiles->size(); ++at) {
            const Json& profile = (*profiles)[at];
            if (!is_profile(profile))
                continue;
            std::string detail = browser_choice_of(profile).browser;
            if (detail.empty())
                detail = last_browser;
            if (browser_data_of(profile).name)
                detail += ", own data";
            request.profiles.push_back({display_name(profile), std::move(detail)});
            // Runs in step with `request.profiles`. If the second of three library entries is no
            // profile, the rows are 0 and 1 but the positions 0 and 2, and the position is what
            // chosen_profile_plan takes.
            choice.positions.push_back(at);
        }
    }
    request.your_browser = std::move(your_browser);
    request.remember = remember_options(decision.seen.authority);
    if (opener)
        request.remember.push_back({"links from " + opener->shown, {opener->pattern}});
    return choice;
}

std::optional<LaunchPlan> chosen_profile_plan(const LinkDocuments& documents, std::size_t position,
                                              std::string_view link, const fs::path& app_folder,
                                              std::string& refusal) {
    const Json* profiles = profiles_of(documents.library);
    // The order matters: the list must exist and the position lie within it before the entry is
    // looked at.
    if (profiles == nullptr || position >= profiles->size() || !is_profile((*profiles)[position])) {
        refusal = not_opened_line(link, "the profile chosen is not in the library");
        return std::nullopt;
    }
    return plan_with_own_data(documents.library, &(*profiles)[position], documents.state, link,
                              app_folder, refusal);
}

std::string own_identity_label(const Json& state) {
    return link_browser(state) + ", its own identity";
}

std::string shown_link(std::string_view link) {
    std::string shown;
    const std::string_view head = link.substr(0, SHOWN_LINK_BYTES);
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        // Works on bytes, so anything beyond ASCII is escaped too ("é" becomes \xc3\xa9), and a
        // cut in the middle of a character leaves no broken text.
        if (byte < 0x20 || byte >= 0x7F)
            append_hex_escape(shown, byte);
        else
            shown += c;
    }
    // A link of exactly SHOWN_LINK_BYTES is shown whole, without dots.
    if (head.size() < link.size())
        shown += "...";
    return shown;
}

std::string not_opened_line(std::string_view link, std::string_view reason) {
    std::string line = "Tolvane did not open \"" + shown_link(link) + "\": " + std::string(reason);
    // Some reasons already end in a full stop; the line gets exactly one. It is never empty here,
    // so back() is valid.
    if (line.back() != '.')
        line += '.';
    return line;
}

// Unlike shown_link, keeps valid text beyond ASCII and does not shorten. A line break becomes
// \x0a, so the result stays on one line.
std::string printable_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = decode_utf8(text, at);
        if (c >= INVALID_UTF8_BASE || is_control(c)) {
            // Escapes each byte the decoder consumed, not the character's number: U+0085 gives
            // \xc2\x85.
            for (std::size_t i = start; i < at; ++i)
                append_hex_escape(line, static_cast<unsigned char>(text[i]));
        } else {
            line.append(text.substr(start, at - start));
        }
    }
    return line;
}

}  // namespace tolvane
