// What the link handler's tests share: a folder's whole content, to show that nothing in it
// changed, command lines as the views the gate takes, and the decision made for one.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/link.hpp"
#include "tolvane/core/opener.hpp"

#include "../support/files.hpp"

namespace tolvane::testing {

// Every entry under `folder`, each regular file with its modification time and its bytes.
inline std::vector<std::string> folder_snapshot(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string line = entry.path().string();
        if (entry.is_regular_file() && !entry.is_symlink()) {
            line += " " + std::to_string(entry.last_write_time().time_since_epoch().count()) + " " +
                    read_file(entry.path());
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

inline std::vector<std::string_view> views_of(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

// What tolvane-open in `app` decides for the command line `arguments`, with documents and a
// look-up of this process's opener of its own.
inline LinkDecision decide_command_line(const std::filesystem::path& app,
                                        const std::vector<std::string>& arguments) {
    LinkDocuments documents;
    OpenerLookup opener;
    return decide_link(app, views_of(arguments), documents, opener);
}

}  // namespace tolvane::testing
