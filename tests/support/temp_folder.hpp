// A folder of a test's own: made fresh by mkdtemp, removed with all it holds at the end.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolvane::testing {

class TempFolder {
  public:
    // `prefix` is the folder's whole path before its random part ("/tmp/tolvane-keep-").
    explicit TempFolder(const std::filesystem::path& prefix =
                            std::filesystem::temp_directory_path() / "tolvane-test-") {
        std::string pattern = prefix.string() + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
        path_ = pattern;
    }
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    // A test may have locked a folder against its owner to make a write fail; opening it up
    // again lets the whole tree go even when the tests do not run as root.
    static void open_up(const std::filesystem::path& folder) {
        std::error_code ec;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::directory_iterator entry(folder, ec);
        for (; !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
            if (entry->is_directory(ec) && !entry->is_symlink(ec))
                open_up(entry->path());
        }
    }

    void remove() noexcept {
        try {
            std::error_code ec;
            if (std::filesystem::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1) || ec) {
                open_up(path_);
                std::filesystem::remove_all(path_, ec);
            }
        } catch (...) {
            // Out of memory while cleaning up: the folder stays in the temporary folder.
        }
    }

    std::filesystem::path path_;
};

}  // namespace tolvane::testing
