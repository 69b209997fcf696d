/* The floor for a link no rule claims: the least a program must do to hand a link to a
   desktop entry through GIO, as the desktop does. It links GIO directly, looks the entry up,
   launches it on the link with a launch context and returns; nothing else.
   Usage: bench_gio_floor LIBRARY ENTRY URL   (LIBRARY is not read; the driver passes it to
   every floor) */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    GDesktopAppInfo* entry = g_desktop_app_info_new(argv[2]);
    if (entry == NULL)
        return 3;
    GAppLaunchContext* context = g_app_launch_context_new();
    GList uris = {argv[3], NULL, NULL};
    const gboolean launched = g_app_info_launch_uris(G_APP_INFO(entry), &uris, context, NULL);
    g_object_unref(context);
    g_object_unref(entry);
    return launched ? 0 : 1;
}
