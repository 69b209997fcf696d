#include "tolvane/ui/one_window.hpp"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// A launch's message is two short lines; anything longer is not one.
constexpr std::size_t MAX_MESSAGE_BYTES = 4096;

// FNV-1a: the same folder gives the same name in every build and version.
std::string folder_digest(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[hash & 0xF];
    return hex;
}

sockaddr_un address_of(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    return address;
}

enum class HandOver { taken, nobody_listens, no_socket, failed };

HandOver hand_over(const fs::path& socket, std::string_view message) {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return HandOver::failed;
    const sockaddr_un address = address_of(socket);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED)
            return HandOver::nobody_listens;
        return errno == ENOENT ? HandOver::no_socket : HandOver::failed;
    }
    // A few dozen bytes fit in the socket's buffer at once, whether or not the window reads.
    return write_all(fd.get(), message) ? HandOver::taken : HandOver::failed;
}

// A value goes on one line of the message.
std::string one_line(const std::string& value) {
    return value.find_first_of("\r\n") == std::string::npos ? value : std::string();
}

// The value of `key` in the message, empty when it has none.
std::string value_in(std::string_view message, std::string_view key) {
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t end = message.find('\n', at);
        if (end == std::string_view::npos)
            end = message.size();
        const std::string_view line = message.substr(at, end - at);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

// The X server time of the click that began a launch: the number after "_TIME" that ends a
// startup id; 0 (no time) when there is none.
std::uint32_t launch_time(std::string_view startup_id) {
    const std::size_t at = startup_id.rfind("_TIME");
    if (at == std::string_view::npos)
        return 0;
    std::uint32_t time = 0;
    for (const char c : startup_id.substr(at + 5)) {
        if (c < '0' || c > '9')
            return 0;
        time = time * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return time;
}

// On X11, the launch is handed over as GTK and KDE hand one: the window names it
// (_NET_STARTUP_ID), is activated with the time of the click that began it (by the window
// manager, or by the window itself where no manager offers it), and ends it ("remove: ID=..."),
// so that the launch feedback stops. Qt would ask with the time of the last event it saw, which
// a focus-stealing guard may take for an old request. Through the libxcb that Qt's X platform
// has loaded, as the chooser does. False when it could not, and Qt is to activate the window.
bool hand_launch_to_x11(QWidget& window, const std::string& startup_id) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || startup_id.empty())
        return false;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (xcb == nullptr)
        return false;
    const auto symbol = [xcb](auto& function, const char* name) {
        function =
            reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(xcb, name));
        return function != nullptr;
    };
    decltype(&xcb_intern_atom) intern = nullptr;
    decltype(&xcb_intern_atom_reply) reply_of = nullptr;
    decltype(&xcb_change_property) change = nullptr;
    decltype(&xcb_get_property) get_property = nullptr;
    decltype(&xcb_get_property_reply) property_reply = nullptr;
    decltype(&xcb_get_property_value) property_value = nullptr;
    decltype(&xcb_get_property_value_length) property_length = nullptr;
    decltype(&xcb_send_event) send = nullptr;
    decltype(&xcb_set_input_focus) set_focus = nullptr;
    decltype(&xcb_get_setup) setup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    const bool found =
        symbol(intern, "xcb_intern_atom") && symbol(reply_of, "xcb_intern_atom_reply") &&
        symbol(change, "xcb_change_property") && symbol(get_property, "xcb_get_property") &&
        symbol(property_reply, "xcb_get_property_reply") &&
        symbol(property_value, "xcb_get_property_value") &&
        symbol(property_length, "xcb_get_property_value_length") &&
        symbol(send, "xcb_send_event") && symbol(set_focus, "xcb_set_input_focus") &&
        symbol(setup, "xcb_get_setup") && symbol(roots, "xcb_setup_roots_iterator") &&
        symbol(flush, "xcb_flush");
    if (!found) {
        ::dlclose(xcb);
        return false;
    }
    xcb_connection_t* connection = x11->connection();
    const auto atom = [&](const char* name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = reply_of(
            connection, intern(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    };
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = roots(setup(connection)).data->root;
    const std::uint32_t time = launch_time(startup_id);

    const xcb_atom_t startup_property = atom("_NET_STARTUP_ID");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    if (startup_property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
        change(connection, XCB_PROP_MODE_REPLACE, id, startup_property, utf8, 8,
               static_cast<std::uint32_t>(startup_id.size()), startup_id.data());
    }

    // The window manager activates windows when it says it does (_NET_SUPPORTED).
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    bool managed = false;
    if (xcb_get_property_reply_t* supported = property_reply(
            connection,
            get_property(connection, 0, root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
            nullptr)) {
        const auto* atoms = static_cast<const xcb_atom_t*>(property_value(supported));
        const int count = property_length(supported) / static_cast<int>(sizeof(xcb_atom_t));
        managed =
            active != XCB_ATOM_NONE && std::find(atoms, atoms + count, active) != atoms + count;
        std::free(supported);
    }
    if (managed) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.window = id;
        event.format = 32;
        event.type = active;
        event.data.data32[0] = 1;  // asked by the application
        event.data.data32[1] = time;
        send(connection, 0, root,
             XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
             reinterpret_cast<const char*>(&event));
    } else {
        set_focus(connection, XCB_INPUT_FOCUS_PARENT, id, time);
    }

    // The message ends with its NUL, in pieces of 20 bytes, the first marked as the start.
    std::string text = "remove: ID=\"";
    for (const char c : startup_id) {
        if (c == '"' || c == '\\')
            text.push_back('\\');
        text.push_back(c);
    }
    text.append("\"");
    text.push_back('\0');
    const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom("_NET_STARTUP_INFO");
    if (begin != XCB_ATOM_NONE && more != XCB_ATOM_NONE) {
        for (std::size_t at = 0; at < text.size(); at += 20) {
            xcb_client_message_event_t piece{};
            piece.response_type = XCB_CLIENT_MESSAGE;
            piece.window = id;
            piece.format = 8;
            piece.type = at == 0 ? begin : more;
            std::memcpy(piece.data.data8, text.data() + at,
                        std::min<std::size_t>(20, text.size() - at));
            send(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                 reinterpret_cast<const char*>(&piece));
        }
    }
    flush(connection);
    ::dlclose(xcb);
    return true;
}

}  // namespace

std::optional<fs::path> window_socket_path(const fs::path& app_folder, const char* runtime_folder) {
    fs::path socket;
    std::error_code ec;
    if (runtime_folder != nullptr && runtime_folder[0] == '/' &&
        fs::is_directory(runtime_folder, ec)) {
        socket =
            fs::path(runtime_folder) / ("tolvane-window-" + folder_digest(app_folder.native()));
    } else {
        socket = app_folder / ".tolvane-window";
    }
    if (socket.native().size() >= sizeof(sockaddr_un{}.sun_path))
        return std::nullopt;
    return socket;
}

WindowClaim claim_window(const fs::path& socket, const std::string& startup_id,
                         const std::string& activation_token) {
    WindowClaim claim;
    claim.socket = socket;
    const std::string message = "startup_id=" + one_line(startup_id) +
                                "\nactivation_token=" + one_line(activation_token) + "\n";
    // Two starts at once: the one that binds first listens, and the other hands over to it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const HandOver handed = hand_over(socket, message);
        if (handed == HandOver::taken) {
            claim.handed_over = true;
            return claim;
        }
        if (handed == HandOver::nobody_listens)
            ::unlink(socket.c_str());  // left by a window that ended
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            return claim;
        const sockaddr_un address = address_of(socket);
        // Only the user reaches the socket, wherever it lies.
        const mode_t mask = ::umask(0077);
        const int bound =
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int error = errno;
        ::umask(mask);
        if (bound == 0) {
            if (::listen(fd.get(), 8) == 0)
                claim.listening = std::move(fd);
            return claim;
        }
        if (error != EADDRINUSE)
            return claim;
    }
    return claim;
}

WindowDoor::WindowDoor(WindowClaim claim, QWidget* window)
    : listening_(std::move(claim.listening)), socket_(std::move(claim.socket)), window_(window) {
    if (!listening_)
        return;
    notifier_ = new QSocketNotifier(listening_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { accept(); });
}

WindowDoor::~WindowDoor() {
    if (listening_)
        ::unlink(socket_.c_str());
}

void WindowDoor::accept() {
    while (true) {
        const int fd = ::accept4(listening_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;  // EAGAIN: all taken; anything else: the next start tries again
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, fd, notifier] { read(fd, notifier); });
        read(fd, notifier);
    }
}

void WindowDoor::read(int fd, QSocketNotifier* notifier) {
    std::string& message = messages_[fd];
    char buffer[512];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            message.append(buffer, static_cast<std::size_t>(got));
            if (message.size() <= MAX_MESSAGE_BYTES)
                continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;  // the rest comes later
        }
        break;
    }
    // The end of the message (or a stream that is none): the connection is done with.
    const bool whole = message.size() <= MAX_MESSAGE_BYTES;
    const std::string text = std::move(message);
    messages_.erase(fd);
    notifier->setEnabled(false);
    notifier->deleteLater();
    ::close(fd);
    if (whole)
        bring_to_front(window_, value_in(text, "startup_id"), value_in(text, "activation_token"));
}

void bring_to_front(QWidget* window, const std::string& startup_id,
                    const std::string& activation_token) {
    // As the chooser: Qt on Wayland hands XDG_ACTIVATION_TOKEN over when a window asks to be
    // activated, and compositors take a startup id as a token too.
    bool activated = false;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        const std::string& token = activation_token.empty() ? startup_id : activation_token;
        if (!token.empty())
            qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        activated = hand_launch_to_x11(*window, startup_id);
    if (!activated)
        window->activateWindow();
}

}  // namespace tolvane
