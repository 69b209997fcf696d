// What Tolvane knows about each browser it offers, in one table: the executable names tried,
// the command line it gets, the brand its client hints name, where its data lives under each
// way it can be packaged, and what its snap and flatpak are called. Everything else about
// browsers reads from here.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class CommandBuilder { chromium, firefox };

enum class Packaging {
    native,   // a program of the system's own packages, or installed by hand
    snap,     // runs through /usr/bin/snap, confined, with a private /tmp
    flatpak,  // runs through flatpak's exported launcher, in its own sandbox
};

// A release channel that keeps its data apart, recognised by the folder its package
// installs the program into (/opt/google/chrome-beta, /opt/brave.com/brave-nightly).
struct BrowserChannel {
    std::string_view install_folder;
    std::string_view data_folder;  // replaces BrowserInfo::data_folder
};

struct BrowserInfo {
    std::string_view name;  // as the window offers it and the state document stores it
    std::vector<std::string_view> executables;  // tried in this order
    CommandBuilder builder = CommandBuilder::chromium;
    // The brand Chromium's client hints name (Sec-CH-UA). Empty when the browser sends none
    // (Firefox) or sends them empty by itself (Brave): no launch of it needs a word on them.
    std::string_view client_hint_brand;
    // Chromium family: the data folder below the configuration folder, and whether
    // CHROME_CONFIG_HOME moves that configuration folder (Brave ignores it).
    std::string_view data_folder;
    bool reads_chrome_config_home = false;
    std::vector<BrowserChannel> channels;
    std::string_view snap;  // the snap's name
    // Below ~/snap/<snap>/: the data folder the snap's launcher points the browser at.
    std::string_view snap_data_folder;
    std::string_view flatpak;  // the flatpak's application id
};

// The browsers in the order the window offers them.
const std::vector<BrowserInfo>& browser_table();

// The entry for a browser name, compared exactly; none for a name not in the table.
const BrowserInfo* browser_info(std::string_view name);

// Browser name -> executable names, in the order they are tried: the table's own lists.
extern const std::map<std::string, std::vector<std::string>, std::less<>> BROWSER_CANDIDATES;

// How a browser's command line is built. A name not in the table (a program given by its
// path, say) is started as the Chromium family is.
CommandBuilder command_builder_of(std::string_view browser);

// The brand the browser's client hints name, or empty (see BrowserInfo::client_hint_brand).
std::string_view client_hint_brand_of(std::string_view browser);

// How an executable found on PATH is packaged, read from the file itself: a link to a
// program named "snap" (/snap/bin/NAME), a small script whose job is `exec /snap/bin/NAME`,
// a link into a flatpak "exports/bin" folder, or else a native program.
struct Installation {
    Packaging packaging = Packaging::native;
    std::string sandbox;    // the snap's name or the flatpak's application id
    std::string canonical;  // the program file after every link, when it could be resolved
};

Installation installation_of(const std::string& executable);

// The folder a Chromium-family browser of this installation uses when its command line
// gives no --user-data-dir, found the way the browser (or its snap or flatpak) finds it.
// None for a name or packaging whose folder is not known.
std::optional<std::string> default_data_folder(std::string_view browser,
                                               const Installation& installation);

// The flatpak launcher of a browser that PATH does not hold, when one is installed.
std::optional<std::string> flatpak_launcher(std::string_view browser);

// One line for a user whose browser is installed only as a flatpak: where it is and how to
// let Tolvane find it, under the first executable name the browser's name is searched for.
// None when there is no such launcher.
std::optional<std::string> flatpak_hint(std::string_view browser);

// The user's home folder ($HOME, else the password database), for the per-user folders of
// snaps and flatpaks.
std::string home_folder();

}  // namespace tolvane
