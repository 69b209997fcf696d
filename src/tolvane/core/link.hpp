// A link handed over by another application (a mail program, a chat, xdg-open): the gate it
// passes before anything is started, the host the rules see, and the launch the rules pick.
//
// A link is written by anyone, so the rules see the host the browser will visit, read the
// way a browser reads an http or https URL: a backslash ends the authority like "/", so do
// "?" and "#", and user information up to the last "@" is not part of it. For an ordinary
// link ("https://host:port/...") that is the text host_of cuts out, so a pattern means the
// same here and in the window. A host that a browser would rewrite before visiting it
// (percent-encoded, international, or a number not written as a plain dotted address) is
// refused rather than guessed at; letters are compared in lower case, as browsers visit them.
//
// Nothing here writes: the documents are read as they stand and a broken one opens nothing,
// as a link must not go out under the wrong identity.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/launch.hpp"
#include "tolvane/core/storage.hpp"

namespace tolvane {

// The longest link the gate lets through, in bytes.
inline constexpr std::size_t MAX_LINK_BYTES = 32 * 1024;

// The profile name of a launch that no rule claims: no User-Agent switch, no extra
// arguments, Firefox in the user's own profile.
inline constexpr const char* OWN_IDENTITY = "the browser's own identity";

// What the gate says about a link.
struct LinkCheck {
    std::string authority;  // host[:port] as the browser will visit it, the host in lower case
    std::string refusal;    // one sentence naming the link and why it is not opened
    bool accepted() const { return refusal.empty(); }
};

// The gate for one link: an absolute http:// or https:// URL (the scheme in any case), at
// most MAX_LINK_BYTES, valid UTF-8 without white space or control characters, not starting
// with "-", whose host can be told exactly.
LinkCheck check_link(std::string_view link);

// The gate for a whole command line (without the program's name): exactly one link.
LinkCheck check_link_arguments(const std::vector<std::string_view>& arguments);

// The authority the rules see for `link`, or none when the gate refuses it.
std::optional<std::string> link_authority(std::string_view link);

// The first profile with a rule whose pattern matches `authority`, matched as the window's
// Launch matches; nullptr when none does. There is no selected profile to fall back on.
const Json* matching_profile(const Json& library, std::string_view authority);

// The browser of the window's last launch as the state holds it, trimmed; "chromium" when
// the state names none (or only white space).
std::string link_browser(const Json& state);

// The launch for an accepted link: the matching profile's identity, or the browser's own.
// The browser is the profile's own `browser` when it names one, else the last launch's.
LaunchPlan link_launch_plan(const Json& library, const Json& state, std::string_view link,
                            std::string_view authority);
// The same with the profile's own browser data below `app_folder`. None, with `refusal`
// saying which profile and why, when the profile's browser or browser data cannot be used.
std::optional<LaunchPlan> link_launch_plan(const Json& library, const Json& state,
                                           std::string_view link, std::string_view authority,
                                           const std::filesystem::path& app_folder,
                                           std::string& refusal);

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
    LinkRefusal refusal = LinkRefusal::none;
    std::string message;  // the sentence for the user when refused
};

// The gate, the documents and the resolution together: what a command line of the link
// handler starts in `app_folder`. A refused link reads no document.
LinkDecision decide_link(const std::filesystem::path& app_folder,
                         const std::vector<std::string_view>& arguments);
// The same, reading into `documents`, which the caller may keep past the launch (taking a
// large library apart costs more than reading it).
LinkDecision decide_link(const std::filesystem::path& app_folder,
                         const std::vector<std::string_view>& arguments, LinkDocuments& documents);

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
