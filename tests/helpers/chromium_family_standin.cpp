// Stand-in for a Chromium-family browser that is not installed here (Brave, Chrome), named by
// the link it is started through: it takes the data folder the real browser takes, and locks
// it the way the browser does, with a SingletonLock link "host-pid". When the folder is
// already locked by a running process of this host, it leaves (the real browser hands its URL
// to that one); otherwise it stays (at most two minutes) with its arguments, so its
// /proc/PID/cmdline can be read.
//   brave-browser, brave                   $XDG_CONFIG_HOME or ~/.config, +
//   BraveSoftware/Brave-Browser google-chrome, google-chrome-stable    $CHROME_CONFIG_HOME, else as
//   Brave, + google-chrome
// --user-data-dir=FOLDER (the last one before a bare "--") overrides both.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::filesystem::path config_folder(bool honours_chrome_config_home) {
    if (honours_chrome_config_home && std::getenv("CHROME_CONFIG_HOME") != nullptr)
        return env("CHROME_CONFIG_HOME");
    if (!env("XDG_CONFIG_HOME").empty())
        return env("XDG_CONFIG_HOME");
    return std::filesystem::path(env("HOME")) / ".config";
}

std::string host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

// A lock names this host and a process that still runs.
bool held_by_another(const std::filesystem::path& lock) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(lock, error).string();
    const std::size_t dash = target.rfind('-');
    if (error || dash == std::string::npos || target.substr(0, dash) != host_name())
        return false;
    const int pid = std::atoi(target.c_str() + dash + 1);
    return pid > 0 && pid != getpid() && kill(pid, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    std::filesystem::path folder;
    if (name == "brave-browser" || name == "brave") {
        folder = config_folder(false) / "BraveSoftware" / "Brave-Browser";
    } else if (name == "google-chrome" || name == "google-chrome-stable") {
        folder = config_folder(true) / "google-chrome";
    } else {
        std::cerr << name << ": not a browser this stand-in knows\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        constexpr std::string_view SWITCH = "--user-data-dir=";
        if (argument.substr(0, SWITCH.size()) == SWITCH)
            folder = std::string(argument.substr(SWITCH.size()));
    }
    std::filesystem::create_directories(folder);
    const std::filesystem::path lock = folder / "SingletonLock";
    if (held_by_another(lock))
        return 0;
    std::error_code ignored;
    std::filesystem::remove(lock, ignored);
    std::filesystem::create_symlink(host_name() + "-" + std::to_string(getpid()), lock);
    for (int i = 0; i < 1200; ++i)
        usleep(100000);
    return 0;
}
