// A link handed over by another application (a mail program, a chat, xdg-open): the gate it
// passes before anything is started, the host the rules see, and the launch the rules pick.
//
// A link is written by anyone, so the rules see the host the browser will visit, read the
// way a browser reads an http or https URL: a backslash ends the authority like "/", so do
// "?" and "#", and user information up to the last "@" is not part of it. The host is then
// read as the browser reads it (url_host): percent-decoded, an international name in its
// ASCII form, an IPv4 address in any number form as the dotted address, an IPv6 address
// compressed, letters in lower case, the scheme's default port dropped. For an ordinary link
// ("https://host:port/...") that is the text host_of cuts out, so a pattern means the same
// here and in the window. Besides the host, a rule may hold a path (the path the browser asks
// for, browser_path) and the application the link came from ("from NAME", opener.hpp); and a
// link a known redirect wrapper wrote (link_wrappers.hpp) shows the rules the link it carries.
//
// Nothing here writes: the documents are read as they stand and a broken one opens nothing,
// as a link must not go out under the wrong identity.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/choice.hpp"
#include "tolvane/core/launch.hpp"
#include "tolvane/core/opener.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/core/storage.hpp"

namespace tolvane {

// The longest link the gate lets through, in bytes.
inline constexpr std::size_t MAX_LINK_BYTES = 32 * 1024;

// The profile name of a launch that no rule claims: no User-Agent switch, no extra
// arguments, Firefox in the user's own profile.
inline constexpr const char* OWN_IDENTITY = "the browser's own identity";

// What add-to-menu.sh --default-browser notes in the application folder: the handlers of web
// links it replaced (lines "default-web-browser=ID", "x-scheme-handler/http=IDS",
// "x-scheme-handler/https=IDS"), for --restore-default-browser and for the links no rule claims.
inline constexpr const char* REPLACED_BROWSER_FILE = "replaced-browser.txt";

// Tolvane's own handler entry, which is never an earlier handler: a link handed to it would
// come straight back.
inline constexpr const char* LINK_HANDLER_ENTRY = "tolvane-open.desktop";

// What the gate says about a link.
struct LinkCheck {
    std::string authority;  // host[:port] as the browser will visit it, the host in lower case
    std::string refusal;    // one sentence naming the link and why it is not opened
    std::string path{};     // the path the browser will ask for (browser_path)
    bool accepted() const { return refusal.empty(); }
};

// The gate for one link: an absolute http:// or https:// URL (the scheme in any case), at
// most MAX_LINK_BYTES, valid UTF-8 without white space or control characters, not starting
// with "-", whose host a browser accepts.
LinkCheck check_link(std::string_view link);

// The gate for a whole command line (without the program's name): exactly one link.
LinkCheck check_link_arguments(const std::vector<std::string_view>& arguments);

// The authority the rules see for `link`, or none when the gate refuses it.
std::optional<std::string> link_authority(std::string_view link);

// What the rules see of a link: the link itself, or the link a known wrapper carries when the
// gate accepts that one too (read through up to MAX_WRAPPER_DEPTH wrappers; a carried link the
// gate refuses leaves the rules seeing the wrapper that carries it).
struct SeenLink {
    std::string link;       // the link whose authority and path the rules see
    std::string authority;  // as the browser visits it (check_link)
    std::string path;       // as the browser asks for it (browser_path)
    int unwrapped = 0;      // the wrappers read through: 0 for the link as clicked
};
// None when the gate refuses `link`.
std::optional<SeenLink> seen_link(std::string_view link);

// The view of a seen link that rules are matched against, with the application it came from
// (nullptr: none known).
LinkView link_view(const SeenLink& seen, OpenerLookup* opener);

// The first profile with a rule whose pattern matches `authority`, as a link's host is matched
// (LinkView: letters in either case, a pattern with international letters in its ASCII form);
// nullptr when none does. There is no selected profile to fall back on. With only the
// authority known, no rule with a path or "from" matches.
const Json* matching_profile(const Json& library, std::string_view authority);
// The same for everything a link shows (first_matching_profile).
const Json* matching_profile(const Json& library, const LinkView& view);

// The browser of the window's last launch as the state holds it, trimmed; "chromium" when
// the state names none (or only white space).
std::string link_browser(const Json& state);

// The launch for an accepted link: the matching profile's identity, or the browser's own.
// The browser is the profile's own `browser` when it names one, else the last launch's, and
// the profile's own browser data lies below `app_folder`. None, with `refusal` saying which
// profile and why, when the profile's browser or browser data cannot be used.
std::optional<LaunchPlan> link_launch_plan(const Json& library, const Json& state,
                                           std::string_view link, std::string_view authority,
                                           const std::filesystem::path& app_folder,
                                           std::string& refusal);

// The desktop entries that handled `link`'s scheme before Tolvane, in the order they are
// tried, from the text of replaced-browser.txt: the scheme's own handlers (a mimeapps value
// may list several, "a.desktop;b.desktop;"), then the default web browser. Tolvane's own
// entry, names that are no desktop-entry id and repeats are left out.
std::vector<std::string> earlier_handlers(std::string_view replaced, std::string_view link);

// The first of `entries` that `usable` accepts (the desktop still has it and it is not
// Tolvane); none when no entry is usable, and the link then goes to the last launch's browser.
std::optional<std::string> first_usable_entry(
    const std::vector<std::string>& entries, const std::function<bool(const std::string&)>& usable);

// The two documents of an application folder, read without writing anything. A missing
// document reads as empty; one that exists but cannot be used leaves `problem` saying so in
// one sentence that names the file and where reading stopped.
struct LinkDocuments {
    Json library = Json::object();
    Json state = Json::object();
    std::string problem;
};
LinkDocuments read_link_documents(const std::filesystem::path& app_folder);

// Why nothing is started for a command line.
enum class LinkRefusal {
    none,
    link,       // the gate refused the command line
    documents,  // the library or the state cannot be used
    profile,    // the matching profile's browser or browser data cannot be used
};

struct LinkDecision {
    std::optional<LaunchPlan> plan;  // set when a browser is to be started
    // For a link no rule claims: the desktop entries of the handlers Tolvane replaced, to be
    // tried before the plan's browser (earlier_handlers of the folder's note). Empty for a
    // link a rule claims, and when nothing was noted.
    std::vector<std::string> earlier_entries;
    LinkRefusal refusal = LinkRefusal::none;
    std::string message;  // the sentence for the user when refused
    // What the rules saw (the carried link's authority and path for a wrapped link); empty
    // when the gate refused the command line.
    SeenLink seen{};
    // The application the link came from, when a "from" rule asked for it (none when none
    // asked, or nothing could be known; opener_of_this_process finds it otherwise).
    std::optional<Opener> opener{};
    // A link no rule claims, while the switch "Ask where links no rule knows open" is on and no
    // rule of the user's own browser (YOUR_BROWSER_MEMBER) knows it: the chooser asks where it
    // opens. The plan is then the unclaimed link's, for the answer "Your browser".
    bool ask = false;
};

// The gate, the documents and the resolution together: what a command line of the link
// handler starts in `app_folder`. A refused link reads no document. The documents are read
// into `documents`, which the caller may keep past the launch (taking a large library apart
// costs more than reading it); the application the link came from is looked for by `opener`
// (OpenerLookup's default looks for this process's), only when a rule asks.
LinkDecision decide_link(const std::filesystem::path& app_folder,
                         const std::vector<std::string_view>& arguments, LinkDocuments& documents,
                         OpenerLookup& opener);

// What the chooser is asked for a link (`decision.ask`): the profiles in library order, each
// with the browser its links open in and whether it has its own data, "Your browser" as
// `your_browser` names it, and the ways to remember the answer for the host the rules saw
// ("this site", "the whole domain", and "links from NAME" when the opener is known).
struct LinkChoice {
    ChoiceRequest request;
    std::vector<std::size_t> positions;  // each listed profile's position in the library
};
LinkChoice link_choice(const LinkDocuments& documents, const LinkDecision& decision,
                       std::string your_browser, const std::optional<OpenerRule>& opener);

// The plan for a link the user chose to open under the profile at `position` of the library;
// none, with `refusal` saying which profile and why, when that profile cannot be launched.
std::optional<LaunchPlan> chosen_profile_plan(const LinkDocuments& documents, std::size_t position,
                                              std::string_view link,
                                              const std::filesystem::path& app_folder,
                                              std::string& refusal);

// What "Your browser" opens in when no earlier handler's entry is named: the last launch's
// browser with its own identity.
std::string own_identity_label(const Json& state);

// A link as a message shows it: at most 120 bytes (then "..."), every byte outside
// printable ASCII as \xNN, so nothing in a link can play tricks with a terminal or a dialog.
std::string shown_link(std::string_view link);

// The first line of every message about a link that was not opened: which link, and why
// (a sentence, its full stop added when the reason has none).
std::string not_opened_line(std::string_view link, std::string_view reason);

// A line for standard error or a dialog: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 as \xNN; everything else as it is.
std::string printable_line(std::string_view text);

}  // namespace tolvane
