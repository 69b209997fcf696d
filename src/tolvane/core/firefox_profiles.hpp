// The temporary Firefox profiles that carry a User-Agent: what they hold besides it, and
// removing those that no running Firefox uses any more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// mkdtemp pattern of the folders, below the temporary folder.
inline constexpr std::string_view FIREFOX_PROFILE_PREFIX = "tolvane-firefox-";
// A file written into every such folder; only folders holding it are ever removed.
inline constexpr std::string_view FIREFOX_PROFILE_MARKER = ".tolvane-profile";
// A folder Firefox has not locked yet may belong to a launch still starting up.
inline constexpr int FIREFOX_PROFILE_GRACE_SECONDS = 600;

// user.js lines that put the page alone on screen: no welcome page, no default-browser
// question, no data-reporting notice or privacy tab.
std::string firefox_quiet_start_prefs();

// True when a Firefox holds the profile folder's lock (the fcntl lock on ".parentlock", or
// a "lock" link naming a process that still runs).
bool firefox_profile_in_use(const std::string& folder);

// True when a Firefox has opened the profile folder: it holds the lock now, or left the
// lock files it makes when it opens a profile.
bool firefox_profile_opened(const std::string& folder);

// Removes, below `parent`, the folders with Tolvane's name pattern and marker that belong to
// this user and that no Firefox uses. Never follows a symbolic link, never leaves the folder
// being removed, never crosses into another file system. Returns how many were removed.
std::size_t remove_stale_firefox_profiles(const std::string& parent);

// The same below every folder Tolvane puts such profiles into (the temporary folder, the
// Firefox snap's and flatpak's own areas), swallowing every failure: cleaning up must never
// stop a launch.
std::size_t remove_stale_firefox_profiles() noexcept;

}  // namespace tolvane
