#include "tolvane/display.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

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

}  // namespace

bool display_available(std::string& reason) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Any platform other than X (offscreen, wayland, vnc...) is Qt's own business.
    if (platform != nullptr && *platform != '\0' &&
        !std::string_view(platform).starts_with("xcb")) {
        return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        reason = "no display is available (DISPLAY is not set).";
        return false;
    }
    if (!x_server_reachable()) {
        reason = "cannot connect to the display \"" + std::string(display) + "\".";
        return false;
    }
    return true;
}

}  // namespace tolvane
