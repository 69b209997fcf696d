#include "tolvane/ui/display.hpp"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace tolvane {

namespace {

// Connects to the X server the way Qt's xcb platform would, through libxcb loaded at
// run time so the program does not link against X libraries of its own.
bool x_server_reachable() {
    // Left loaded: Qt's X platform needs the same library moments later, and closing it
    // would have it unmapped and mapped again during start-up.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr)
        return true;  // cannot check: let Qt try and report
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool reachable = true;
    if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
        void* connection = connect(nullptr, nullptr);
        reachable = connection != nullptr && has_error(connection) == 0;
        if (connection != nullptr)
            disconnect(connection);
    }
    return reachable;
}

const char* nonempty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Where libwayland-client would look for the compositor: WAYLAND_DISPLAY is a socket
// name under XDG_RUNTIME_DIR, or an absolute path.
std::string wayland_socket_path() {
    const char* name = nonempty_env("WAYLAND_DISPLAY");
    if (name == nullptr)
        return {};
    if (*name == '/')
        return name;
    const char* runtime_dir = nonempty_env("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr)
        return {};
    return std::string(runtime_dir) + "/" + name;
}

// Only connects and hangs up: the compositor sees a client come and go, nothing more.
bool wayland_compositor_reachable() {
    const std::string path = wayland_socket_path();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reachable =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return reachable;
}

bool wayland_session() {
    // WAYLAND_SOCKET hands over a connection that is already open.
    return nonempty_env("WAYLAND_SOCKET") != nullptr || wayland_compositor_reachable();
}

}  // namespace

bool display_available(std::string& reason) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Any platform other than X (offscreen, wayland, vnc...) is Qt's own business.
    if (platform != nullptr && *platform != '\0' &&
        !std::string_view(platform).starts_with("xcb")) {
        return true;
    }
    const bool xcb_chosen = platform != nullptr && *platform != '\0';
    if (!xcb_chosen && wayland_session())
        return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        const char* wayland = nonempty_env("WAYLAND_DISPLAY");
        if (xcb_chosen)
            reason = "no display is available (DISPLAY is not set).";
        else if (wayland != nullptr)
            reason = "cannot connect to the Wayland display \"" + std::string(wayland) +
                     "\" and DISPLAY is not set.";
        else
            reason = "no display is available (neither WAYLAND_DISPLAY nor DISPLAY is set).";
        return false;
    }
    if (!x_server_reachable()) {
        reason = "cannot connect to the display \"" + std::string(display) + "\".";
        return false;
    }
    return true;
}

std::string session_platform() {
    if (nonempty_env("QT_QPA_PLATFORM") != nullptr || !wayland_session())
        return {};
    return "wayland;xcb";
}

ToolkitArguments::ToolkitArguments(const char* program) {
    texts_.emplace_back(program != nullptr && *program != '\0' ? program : "tolvane");
    if (std::string platform = session_platform(); !platform.empty()) {
        texts_.emplace_back("-platform");
        texts_.push_back(std::move(platform));
    }
    for (std::string& text : texts_)
        pointers_.push_back(text.data());
    argc_ = static_cast<int>(texts_.size());
    pointers_.push_back(nullptr);
}

}  // namespace tolvane
