#include "tolvane/ui/desktop_entries.hpp"

#include <dlfcn.h>

#include <array>

#include "tolvane/open/desktop_entry.hpp"

namespace tolvane {

void DesktopEntryNames::load() {
    if (tried_)
        return;
    tried_ = true;
    // Never closed: GLib cannot be unloaded from a running process.
    void* module = ::dlopen((folder_ / DESKTOP_ENTRY_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return;
    usable_ = reinterpret_cast<DesktopEntryUsable>(::dlsym(module, DESKTOP_ENTRY_USABLE_SYMBOL));
    name_ = reinterpret_cast<DesktopEntryName>(::dlsym(module, DESKTOP_ENTRY_NAME_SYMBOL));
}

DesktopEntries DesktopEntryNames::entries() {
    DesktopEntries entries;
    entries.usable = [this](const std::string& id) {
        load();
        return usable_ == nullptr || usable_(id.c_str()) == 1;
    };
    entries.name = [this](const std::string& id) -> std::optional<std::string> {
        load();
        std::array<char, 256> name{};
        if (name_ == nullptr || name_(id.c_str(), name.data(), static_cast<int>(name.size())) != 1)
            return std::nullopt;
        return std::string(name.data());
    };
    return entries;
}

}  // namespace tolvane
