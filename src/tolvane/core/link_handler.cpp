/*
 * Turns what the desktop, the handler script and the two documents say into the commands and
 * sentences the window shows about links from other applications. Answers to the commands of
 * handler_query fill a LinkHandlers, and unclaimed_link_line combines that with the rules to
 * predict where a clicked link would go. The switch has its own path: handler_script_missing
 * before a run, handler_script_failure after a failed one, and the Report functions for the
 * outcome. No state is kept between calls, but the note of replaced browsers is read from disk
 * again on each lookup.
 */
#include "tolvane/core/link_handler.hpp"

#include <unistd.h>

#include "tolvane/core/library.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/posix_io.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DESKTOP_SUFFIX = ".desktop";

// Trims the text and adds a full stop only when it has no end mark: "ended with exit status 3"
// becomes "ended with exit status 3.", while "Why?" stays as it is. Empty text gives a lone ".".
std::string sentence(std::string_view text) {
    std::string line = trim(text);
    if (line.empty() || (line.back() != '.' && line.back() != '!' && line.back() != '?'))
        line += '.';
    return line;
}

std::string browser_or_desktop_pick(const std::optional<std::string>& browser) {
    return browser ? *browser : std::string("the browser your desktop picks");
}

// Where a link no profile claims goes, clicked in another application.
std::string unclaimed_destination(const Json& library, const Json& state, std::string_view url,
                                  const std::optional<LinkHandlers>& handlers,
                                  const fs::path& app_folder, const DesktopEntries& entries) {
    // Tolvane must hold both schemes to be treated as the handler here. With only one of them,
    // even a link of that scheme is named by its desktop entry and the rules are not consulted. An
    // unknown answer and an empty entry both end in the general wording.
    if (!handlers || !handlers->tolvane()) {
        const std::string handler = handlers ? handlers->of(url) : std::string();
        return handler.empty() ? browser_or_desktop_pick(std::nullopt)
                               : entry_name(handler, entries);
    }
    // Tolvane reads a link as a browser does, which may claim what the Target URL's text did
    // not: a host in other letters, a link inside a known wrapper. A text the link handler
    // would refuse is taken as a link no rule claims.
    const std::optional<SeenLink> seen = seen_link(url);
    // Stays false for a link the gate refuses, so such a link can still be reported as going to
    // the chooser.
    bool remembered = false;
    if (seen) {
        const LinkView view = link_view(*seen, nullptr);
        if (const Json* profile = matching_profile(library, view))
            return "the profile \"" + display_name(*profile) + "\"";
        // A rule of the user's own browser only silences the chooser. It is looked up after the
        // profiles, so a matching profile wins over it.
        const Json* yours = your_browser_rules_of(library);
        remembered = yours != nullptr && first_matching_rule(*yours, view) != nullptr;
    }
    if (!remembered && ask_unclaimed_of(state))
        return "the chooser, which asks where it opens";
    // Reached when asking is off or the answer is already remembered. The last launch's browser is
    // named only if no replaced entry is usable.
    return replaced_browser(app_folder, url, entries).value_or(own_identity_label(state));
}

}  // namespace

std::vector<std::string> handler_query(std::string_view scheme) {
    return {"xdg-mime", "query", "default", "x-scheme-handler/" + std::string(scheme)};
}

std::string handler_in_answer(std::string_view output) {
    // Without a newline, find gives npos and substr keeps the whole output, so an unterminated
    // answer works too.
    return trim(output.substr(0, output.find('\n')));
}

bool LinkHandlers::tolvane() const {
    return http == LINK_HANDLER_ENTRY && https == LINK_HANDLER_ENTRY;
}

// The result refers to a member, so it must not outlive this object. A text without ":" is
// compared whole, and anything but "http" falls to https.
const std::string& LinkHandlers::of(std::string_view link) const {
    const std::string_view scheme = link.substr(0, link.find(':'));
    return equal_ignoring_ascii_case(scheme, "http") ? http : https;
}

std::vector<std::string> handler_switch_command(const fs::path& app_folder, bool take_over) {
    return {(app_folder / HANDLER_SCRIPT).string(),
            take_over ? "--default-browser" : "--restore-default-browser"};
}

std::string handler_script_missing(const fs::path& app_folder) {
    const fs::path script = app_folder / HANDLER_SCRIPT;
    // Tests for execute permission, not mere existence, so a script that cannot be run is reported
    // as well. An empty result means the switch may go ahead.
    if (::access(script.c_str(), X_OK) == 0)
        return {};
    return "there is no " + std::string(HANDLER_SCRIPT) + " to run in " + app_folder.string() +
           " (./run.sh installs Tolvane with it)";
}

// Keeps overwriting `last` with each line that is not blank, so trailing empty lines do not hide
// the message. For "checking\nadd-to-menu.sh: no such tool\n\n" the result is "no such tool".
std::string handler_script_failure(std::string_view errors, int exit_status) {
    std::string last;
    std::size_t at = 0;
    while (at < errors.size()) {
        std::size_t end = errors.find('\n', at);
        // A last line without a newline ends at the text's end; `at` then passes the size and the
        // loop stops.
        if (end == std::string_view::npos)
            end = errors.size();
        if (std::string line = trim(errors.substr(at, end - at)); !line.empty())
            last = std::move(line);
        at = end + 1;
    }
    const std::string own = std::string(HANDLER_SCRIPT) + ": ";
    // With a start position of 0, rfind tests only for a prefix, so the script's name further
    // inside the message is left alone.
    if (last.rfind(own, 0) == 0)
        last.erase(0, own.size());
    if (!last.empty())
        return printable_line(last);
    return std::string(HANDLER_SCRIPT) + " ended with exit status " + std::to_string(exit_status);
}

std::string entry_name(const std::string& entry, const DesktopEntries& entries) {
    // Calling an empty std::function throws, hence the test first. A blank name counts as unknown
    // and falls through to the id.
    if (entries.name) {
        if (std::optional<std::string> name = entries.name(entry); name && !trim(*name).empty())
            return printable_line(*name);
    }
    std::string id = entry;
    // The strict comparison keeps an id that is nothing but ".desktop" from becoming empty;
    // "firefox.desktop" is cut to "firefox".
    if (id.size() > DESKTOP_SUFFIX.size() &&
        id.compare(id.size() - DESKTOP_SUFFIX.size(), DESKTOP_SUFFIX.size(), DESKTOP_SUFFIX) == 0)
        id.resize(id.size() - DESKTOP_SUFFIX.size());
    return printable_line(id);
}

std::optional<std::string> replaced_browser(const fs::path& app_folder, std::string_view link,
                                            const DesktopEntries& entries) {
    std::optional<std::string> replaced;
    try {
        replaced = read_regular_file(app_folder / REPLACED_BROWSER_FILE);
    } catch (const std::exception&) {
        // A note that cannot be read is as good as none, as it is for tolvane-open.
    }
    if (!replaced)
        return std::nullopt;
    // When the caller supplies no `usable` test, the first earlier handler is accepted unchecked.
    const std::optional<std::string> entry = first_usable_entry(
        earlier_handlers(*replaced, link),
        [&](const std::string& id) { return !entries.usable || entries.usable(id); });
    if (!entry)
        return std::nullopt;
    return entry_name(*entry, entries);
}

Report handler_taken_over(const std::optional<std::string>& before) {
    Report report;
    report.line("Links from other applications now open with Tolvane; before: " +
                    before.value_or("none") + ".",
                LogTag::good);
    report.status = "Links from other applications open with Tolvane.";
    return report;
}

Report handler_given_back(const std::optional<std::string>& before) {
    const std::string browser = browser_or_desktop_pick(before);
    Report report;
    report.line("Links from other applications go to " + browser + " again.", LogTag::warn);
    report.status = "Links from other applications go to " + browser + ".";
    return report;
}

// `before` matters only when giving links back, as the failed takeover does not mention the
// earlier browser. The reason passes through sentence, so callers may give it with or without a
// full stop.
Report handler_switch_failed(bool take_over, const std::optional<std::string>& before,
                             std::string_view reason) {
    Report report;
    if (take_over) {
        report.line(
            "Links from other applications could not be handed to Tolvane: " + sentence(reason),
            LogTag::warn);
        report.status = "Links were not handed to Tolvane.";
    } else {
        report.line("Links from other applications could not be given back to " +
                        browser_or_desktop_pick(before) + ": " + sentence(reason),
                    LogTag::warn);
        report.status = "Links were not given back.";
    }
    return report;
}

std::string handler_switch_status(bool take_over, const std::optional<std::string>& before) {
    if (take_over)
        return "Handing links from other applications to Tolvane...";
    return "Giving links from other applications back to " + browser_or_desktop_pick(before) +
           "...";
}

std::optional<std::string> unclaimed_link_line(const Json& library, const Json& state,
                                               std::string_view url_text, std::size_t current,
                                               const std::optional<LinkHandlers>& handlers,
                                               const fs::path& app_folder,
                                               const DesktopEntries& entries) {
    const std::string url = trim(url_text);
    // Match URL's own reading of the text decides first whether there is anything to add.
    // unclaimed_destination may still name a profile afterwards, because it reads the link as the
    // link handler does.
    if (profile_matching_url(library, url) != nullptr)
        return std::nullopt;
    // The fallback as Match URL reports it: a profile with members.
    const Json* used = resolve_profile(library, url, current);
    if (used == nullptr || !has_members(*used))
        return std::nullopt;
    return "No rule matched: the selected profile. A link from another application would go to " +
           unclaimed_destination(library, state, url, handlers, app_folder, entries) + ".";
}

std::vector<std::string> first_steps(const Json& library, bool documents_kept) {
    const Json* profiles = profiles_of(library);
    // A library without a profile list is treated like one with an empty list: both get the steps
    // unless a document was kept aside.
    if (documents_kept || (profiles != nullptr && !profiles->empty()))
        return {};
    return {
        "To begin, press New Profile, give the identity a name and a User-Agent (tick Own "
        "browser data for logins of its own), then press Save Profile.",
        "Then type a Domain pattern such as *.example.com in the Rules Engine, pick the profile "
        "beside it and press Add Rule.",
        "Then tick \"Tolvane opens links from other applications\": links you click in other "
        "programs open under the profile whose rule matches."};
}

}  // namespace tolvane
