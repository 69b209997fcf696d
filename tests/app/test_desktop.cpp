// How the program meets the desktop: which display it accepts, what Qt gets on its command
// line, and its icon.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>

#include "../support/temp_folder.hpp"
#include "tolvane/ui/display.hpp"
#include "tolvane/ui/icon.hpp"
#include "tolvane/ui/theme.hpp"

namespace tolvane::testing {
namespace {

// Sets the display variables for one test and puts the old values back afterwards.
class DisplayEnvironment {
  public:
    // After construction none of the listed variables is set, so a test starts from an empty
    // display environment whatever the developer's session holds.
    DisplayEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // A variable that was unset is stored as nullopt, which keeps it apart from one set to
            // an empty string.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
    }
    // Walks the saved names, not the ones a test set, so a variable that was unset before is
    // removed again even if the test gave it a value.
    ~DisplayEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Pass only names listed in kNames: a variable outside that list would not be restored and
    // would leak into later tests.
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    static constexpr const char* kNames[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                             "XDG_RUNTIME_DIR", "DISPLAY"};
    std::map<std::string, std::optional<std::string>> saved_;
};

// A Unix socket that accepts connections the way a compositor's does.
class ListeningSocket {
  public:
    // Binding creates the socket file at `path`. Nothing here calls accept(): the kernel queues
    // connections on a listening socket, so a client's connect() succeeds without a server loop.
    explicit ListeningSocket(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and at most size - 1 bytes are copied, so the path stays
        // null-terminated. A longer path would be cut, so keep the folder's name short.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // Evaluated left to right, so a failed socket() skips bind() and listen(). The constructor
        // only records the result, and callers have to look at ok().
        ok_ = fd_ >= 0 &&
              ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(fd_, 8) == 0;
    }
    // Closes the descriptor but leaves the socket's file in its folder.
    ~ListeningSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Built in place because the class owns a raw descriptor: the destructor of a temporary
        // copied into the optional would close the descriptor the stored object still refers to.
        compositor.emplace(runtime / "wayland-test");
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against
        // a socket that isn't listening.
        ASSERT_TRUE(compositor->ok());
    }
    void TearDown() override { compositor.reset(); }

    TempFolder temp{"/tmp/tolvane-desktop-"};
    // Initialised from `temp`, so it has to stay declared after it: members are constructed in the
    // order of declaration.
    const std::filesystem::path runtime = temp.path();
    std::optional<ListeningSocket> compositor;
};

TEST_F(DesktopTest, DisplayCheckAcceptsAReachableWaylandCompositor) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> env;  // "@" stands for the runtime folder
        bool available;
        std::string platform;      // what Qt is asked for on the command line
        std::string reason_holds;  // part of the one-sentence refusal
    };
    // An empty platform means that no -platform argument is expected. That holds for the refused
    // rows and also for those where QT_QPA_PLATFORM is set.
    const std::vector<Row> rows = {
        {"Wayland session without X",
         {{"XDG_RUNTIME_DIR", "@"}, {"WAYLAND_DISPLAY", "wayland-test"}},
         true,
         "wayland;xcb",
         ""},
        {"absolute socket path, no runtime folder",
         {{"WAYLAND_DISPLAY", "@/wayland-test"}},
         true,
         "wayland;xcb",
         ""},
        {"socket handed over", {{"WAYLAND_SOCKET", "3"}}, true, "wayland;xcb", ""},
        {"compositor gone",
         {{"XDG_RUNTIME_DIR", "@"}, {"WAYLAND_DISPLAY", "wayland-gone"}},
         false,
         "",
         "Wayland display \"wayland-gone\""},
        {"no runtime folder for a relative name",
         {{"WAYLAND_DISPLAY", "wayland-test"}},
         false,
         "",
         "wayland-test"},
        {"nothing at all", {}, false, "", "neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {"user asked for X",
         {{"QT_QPA_PLATFORM", "xcb"},
          {"XDG_RUNTIME_DIR", "@"},
          {"WAYLAND_DISPLAY", "wayland-test"}},
         false,
         "",
         "DISPLAY is not set"},
        {"user asked for Wayland", {{"QT_QPA_PLATFORM", "wayland"}}, true, "", ""},
        {"user asked for offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true, "", ""},
        {"user's platform wins over the session",
         {{"QT_QPA_PLATFORM", "offscreen"},
          {"XDG_RUNTIME_DIR", "@"},
          {"WAYLAND_DISPLAY", "wayland-test"}},
         true,
         "",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Constructed anew for each row and destroyed at the end of the pass, so one row's
        // variables don't reach the next.
        DisplayEnvironment env;
        // The pair is copied, so the placeholder can be replaced without touching the constant
        // table. "@/wayland-test" becomes the full path of the socket bound in SetUp().
        for (auto [name, value] : row.env) {
            if (const auto at = value.find('@'); at != std::string::npos)
                value.replace(at, 1, runtime.string());
            env.set(name.c_str(), value);
        }
        std::string reason;
        EXPECT_EQ(display_available(reason), row.available) << reason;
        if (!row.available) {
            EXPECT_NE(reason.find(row.reason_holds), std::string::npos) << reason;
        }
        EXPECT_EQ(session_platform(), row.platform);

        // Has to be built while the row's variables are in place. For "wayland;xcb" three
        // arguments are expected: the program, "-platform" and "wayland;xcb"; for an empty
        // platform, just the program.
        ToolkitArguments arguments("/opt/Tolvane/tolvane");
        std::vector<std::string> expected = {"/opt/Tolvane/tolvane"};
        if (!row.platform.empty())
            expected.insert(expected.end(), {"-platform", row.platform});
        std::vector<std::string> actual;
        for (int i = 0; i < arguments.argc(); ++i)
            actual.emplace_back(arguments.argv()[i]);
        EXPECT_EQ(actual, expected);
        // The array ends with a null pointer after the last argument, as the argv of main() does.
        EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr);
    }
}

TEST_F(DesktopTest, ToolkitArgumentsNameTheProgramEvenWithoutArgvZero) {
    DisplayEnvironment env;
    // The cast gives the list one element type: a bare nullptr beside string literals would not
    // let the compiler deduce it.
    for (const char* program : {static_cast<const char*>(nullptr), "", "tolvane"}) {
        ToolkitArguments arguments(program);
        // With the display variables cleared there is no platform to add, so the name stands
        // alone. The assertion is fatal because the next lines index argv on the strength of it.
        ASSERT_EQ(arguments.argc(), 1);
        EXPECT_STREQ(arguments.argv()[0], "tolvane");
        EXPECT_EQ(arguments.argv()[1], nullptr);
    }
}

TEST_F(DesktopTest, WindowIconIsDrawnInTheWindowsPalette) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    set_window_icon(*app);
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "tolvane");
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());

    // RGB32 drops the alpha channel, so each pixel compares as a plain colour. The size check that
    // follows matters because the points below are coordinates in a 64 by 64 image.
    const QImage image = icon.pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(64, 64));
    auto at = [&](int x, int y) { return QColor(image.pixel(x, y)).name().toStdString(); };
    // Points of the 64-unit drawing: the red frame, the window's background inside it,
    // the profile behind, the one in front with its head, and the red arrow.
    EXPECT_EQ(at(0, 32), BORDER);
    EXPECT_EQ(at(4, 4), BG);
    EXPECT_EQ(at(50, 12), PANEL);
    EXPECT_EQ(at(36, 24), BG_ALT);
    EXPECT_EQ(at(24, 33), FG);
    EXPECT_EQ(at(50, 52), ACCENT);

    // Apart from the anti-aliased edges, every pixel is one of the palette's colours.
    const std::set<std::string> palette = {BG, BG_ALT, PANEL, FG, MUTED, ACCENT, BORDER};
    int in_palette = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            in_palette += palette.count(at(x, y)) ? 1 : 0;
    // Integer arithmetic gives 4096 * 85 / 100 = 3481, so up to 615 pixels may hold blended
    // colours.
    EXPECT_GE(in_palette, 64 * 64 * 85 / 100);
}

}  // namespace
}  // namespace tolvane::testing
