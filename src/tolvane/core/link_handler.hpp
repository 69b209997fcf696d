// Links from other applications as the window shows them: whether Tolvane is the desktop's
// handler of web links right now, as the desktop's own tools answer, the switch that makes it
// so or gives the links back, and where a link no rule claims would go.
//
// The switch runs add-to-menu.sh of the application folder, the very script behind
// ./run.sh --default-browser and --restore-default-browser, so there is one way to register
// Tolvane. Nothing here writes or starts anything: the window runs the commands beside its
// event loop (the desktop's tools take from a fraction of a second to several seconds) and
// hands their output here.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/report.hpp"
#include "tolvane/core/storage.hpp"

namespace tolvane {

// The script beside the executable that makes Tolvane the handler and takes it back.
inline constexpr const char* HANDLER_SCRIPT = "add-to-menu.sh";

// The schemes whose links Tolvane takes over, in the order they are asked about.
inline constexpr std::array<std::string_view, 2> WEB_SCHEMES = {"http", "https"};

// The command that asks the desktop which entry opens links of `scheme`.
std::vector<std::string> handler_query(std::string_view scheme);

// The entry an answer of handler_query names: its first line, trimmed; empty for none.
std::string handler_in_answer(std::string_view output);

// What the desktop answered, one entry per scheme of WEB_SCHEMES (empty: none).
struct LinkHandlers {
    std::string http;
    std::string https;

    // Tolvane's entry opens both.
    bool tolvane() const;
    // The entry that opens `link`, by its scheme (https for anything but http).
    const std::string& of(std::string_view link) const;
};

// The command that makes Tolvane the handler (`take_over`) or gives the links back.
std::vector<std::string> handler_switch_command(const std::filesystem::path& app_folder,
                                                bool take_over);

// Why a switch could not even start: the script is not in the application folder (a build
// run in place, not installed). Empty when it is there.
std::string handler_script_missing(const std::filesystem::path& app_folder);

// Why the script failed, from its standard error: its last line, without the script's own
// name; its exit status when it said nothing.
std::string handler_script_failure(std::string_view errors, int exit_status);

// What the window knows of the desktop's entries. `usable`: the desktop can start the entry
// and it is not Tolvane's own. `name`: the name menus show for it, none when unknown.
struct DesktopEntries {
    std::function<bool(const std::string&)> usable;
    std::function<std::optional<std::string>(const std::string&)> name;
};

// An entry by its name, or by its id without ".desktop" when the desktop gives none.
std::string entry_name(const std::string& entry, const DesktopEntries& entries);

// The name of the browser Tolvane replaced for links of `link`'s scheme, as
// replaced-browser.txt in `app_folder` notes it: the first entry the desktop can still start,
// as tolvane-open picks it. None when nothing usable was noted.
std::optional<std::string> replaced_browser(const std::filesystem::path& app_folder,
                                            std::string_view link, const DesktopEntries& entries);

// What the switch says once the script succeeded; `before` is the replaced browser's name.
Report handler_taken_over(const std::optional<std::string>& before);
Report handler_given_back(const std::optional<std::string>& before);
// What it says when the script failed, or could not start, for `reason`.
Report handler_switch_failed(bool take_over, const std::optional<std::string>& before,
                             std::string_view reason);
// The status while the script runs.
std::string handler_switch_status(bool take_over, const std::optional<std::string>& before);

// Why the ask switch does nothing while Tolvane is not the handler.
inline constexpr const char* ASKING_NEEDS_HANDLER =
    "Tolvane does not open links from other applications now, so no link asks where it opens: "
    "tick \"Tolvane opens links from other applications\" first.";

// The line Match URL adds when no rule matched the Target URL `url` and the selected profile
// at `current` was used: where the same link, clicked in another application, would go at this
// moment. `handlers` is the desktop's last answer (none: not known yet). None when a rule
// matched or no profile was used.
std::optional<std::string> unclaimed_link_line(const Json& library, const Json& state,
                                               std::string_view url, std::size_t current,
                                               const std::optional<LinkHandlers>& handlers,
                                               const std::filesystem::path& app_folder,
                                               const DesktopEntries& entries);

// The lines that tell a first start what to do first: none once the library holds a profile,
// or when start-up kept a document aside (the library may be in that copy).
std::vector<std::string> first_steps(const Json& library, bool documents_kept);

}  // namespace tolvane
