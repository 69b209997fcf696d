// A full disk, without privileges: a file size limit in a child process. Every document
// write and the session log must fail naming the path and the reason, leave the old file
// whole and no temporary behind, and succeed again once there is room.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/file_limit.hpp"
#include "../support/files.hpp"
#include "../support/packs.hpp"
#include "../support/temp_folder.hpp"
#include "tolvane/core/logger.hpp"
#include "tolvane/core/storage.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

std::optional<Json> read_document(const fs::path& path) {
    return load_json(path);
}

class FullDisk : public ::testing::Test {
  protected:
    tolvane::testing::TempFolder temp_{"/tmp/tolvane-full-disk-"};
    fs::path folder = temp_.path();
};

// 0: threw naming the path and "File too large"; 1: did not throw; 2: wrong message.
int expect_full_disk_report(const std::function<void()>& write, const fs::path& path) {
    try {
        write();
    } catch (const std::exception& error) {
        const std::string what = error.what();
        const bool names_all = what.find(path.string()) != std::string::npos &&
                               what.find(std::strerror(EFBIG)) != std::string::npos;
        if (!names_all)
            ::write(2, what.data(), what.size());
        return names_all ? 0 : 2;
    }
    return 1;
}

TEST_F(FullDisk, FullDiskKeepsEveryOldDocumentWhole) {
    Json big = library_value();
    big["padding"] = std::string(64 * 1024, 'p');
    const struct {
        const char* label;
        fs::path path;
    } documents[] = {
        {"library", folder / "profiles" / "default_profiles.json"},
        {"state", folder / "profiles" / "tolvane_state.json"},
        {"pack", folder / "exports" / "pack.json"},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.label);
        save_json(document.path, library_value());
        const std::string old_text = read_file(document.path);
        const int result = in_child_with_file_limit(4096, [&] {
            return expect_full_disk_report([&] { save_json(document.path, big); }, document.path);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read_file(document.path), old_text);
        EXPECT_EQ(temporaries_in(document.path.parent_path()), std::vector<std::string>{});
        // With room again the same write goes through.
        save_json(document.path, big);
        EXPECT_EQ(read_document(document.path), big);
    }
}

TEST_F(FullDisk, FullDiskKeepsTheSessionLogAsItWas) {
    const SessionLogger logger(folder / "logs");
    logger.write("first line");
    const std::string old_text = read_file(logger.path);
    const auto full = static_cast<rlim_t>(old_text.size());
    const int result = in_child_with_file_limit(full, [&] {
        return expect_full_disk_report([&] { logger.write("second line"); }, logger.path);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(logger.path), old_text);
    logger.write("third line");
    const auto lines = file_lines(logger.path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with("] third line"));
}

}  // namespace
}  // namespace tolvane::testing
