// The floor for a link no rule claims: the least a link handler of the same build must do
// to hand a link to a desktop entry through GIO, as the desktop does. It reads the same
// library with load_json (a handler learns only from the library that no rule claims the
// link), then looks the entry up and launches it on the link with a launch context, linking
// GIO directly, and returns; no gate, no rules, no state, no watcher.
// Usage: bench_gio_floor LIBRARY ENTRY URL
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

#include "tolvane/core/storage.hpp"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const auto library = tolvane::load_json(std::filesystem::path(argv[1]));
    if (!library)
        return 3;
    GDesktopAppInfo* entry = g_desktop_app_info_new(argv[2]);
    if (entry == nullptr)
        return 3;
    GAppLaunchContext* context = g_app_launch_context_new();
    GList uris{};
    uris.data = argv[3];
    const gboolean launched =
        g_app_info_launch_uris(reinterpret_cast<GAppInfo*>(entry), &uris, context, nullptr);
    g_object_unref(context);
    g_object_unref(entry);
    // Ends without taking the library apart, as tolvane-open does.
    std::_Exit(launched ? 0 : 1);
}
