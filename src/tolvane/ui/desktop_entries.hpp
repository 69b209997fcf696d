// The desktop's entries as menus name them, for the window's lines about links from other
// applications: asked through tolvane-desktop-entry.so, the module tolvane-open asks, so the
// window and the chooser give a browser the same name. The module (and GIO with it) is loaded
// the first time a name is asked for, never at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tolvane/core/link_handler.hpp"

namespace tolvane {

class DesktopEntryNames {
  public:
    // Looks for the module in `folder`, the application folder beside tolvane-open.
    explicit DesktopEntryNames(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // What the window knows of the entries. Without the module every entry counts as usable
    // and none has a name (the core then shows its id).
    DesktopEntries entries();

  private:
    void load();

    std::filesystem::path folder_;
    bool tried_ = false;
    int (*usable_)(const char*) = nullptr;
    int (*name_)(const char*, char*, int) = nullptr;
};

}  // namespace tolvane
