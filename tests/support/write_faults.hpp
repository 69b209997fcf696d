// Something standing in a document's way, so that writing it must fail, and how to take it
// away again: a folder at the document's path, or a regular file where its folder should be.
// The window's and the session's write-fault tables run the same faults.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"

namespace tolvane::testing {

class Fault {
  public:
    virtual ~Fault() = default;
    virtual void apply() = 0;
    virtual void clear() = 0;
    virtual void expect_untouched() const = 0;
    virtual int error() const = 0;  // the errno the failed write reports
    // The path the error must name, or lie inside.
    virtual std::filesystem::path named_path() const = 0;

    // The system's words for the failure.
    std::string reason() const { return std::strerror(error()); }
};

// A folder, with something in it, where the file should be. A file already there is kept
// aside and put back when the fault is cleared.
class FolderAtPath : public Fault {
  public:
    explicit FolderAtPath(std::filesystem::path path) : path_(std::move(path)) {}
    void apply() override {
        std::filesystem::create_directories(path_.parent_path());
        if (std::filesystem::exists(path_))
            std::filesystem::rename(path_, aside());
        std::filesystem::create_directory(path_);
        write_file(path_ / "inside", "x");
    }
    void clear() override {
        std::filesystem::remove_all(path_);
        if (std::filesystem::exists(aside()))
            std::filesystem::rename(aside(), path_);
    }
    void expect_untouched() const override {
        EXPECT_TRUE(std::filesystem::is_directory(path_));
        EXPECT_EQ(read_file(path_ / "inside"), "x");
        EXPECT_EQ(files_in(path_).size(), 1u);
        EXPECT_EQ(temporaries_in(path_.parent_path()), std::vector<std::string>{});
    }
    int error() const override { return EISDIR; }
    std::filesystem::path named_path() const override { return path_; }

  private:
    std::filesystem::path aside() const { return path_.string() + ".aside"; }
    std::filesystem::path path_;
};

// A regular file where the folder that holds the document should be. What the folder held
// is kept aside and put back when the fault is cleared.
class FileAtFolder : public Fault {
  public:
    explicit FileAtFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void apply() override {
        if (std::filesystem::exists(folder_))
            std::filesystem::rename(folder_, aside());
        write_file(folder_, "not a folder\n");
    }
    void clear() override {
        std::filesystem::remove(folder_);
        if (std::filesystem::exists(aside()))
            std::filesystem::rename(aside(), folder_);
    }
    void expect_untouched() const override {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder_));
        EXPECT_EQ(read_file(folder_), "not a folder\n");
    }
    int error() const override { return ENOTDIR; }
    std::filesystem::path named_path() const override { return folder_; }

  private:
    std::filesystem::path aside() const { return folder_.string() + ".aside"; }
    std::filesystem::path folder_;
};

// Both faults for one document: a folder at the document, a file at its folder.
struct FaultPair {
    FolderAtPath at_path;
    FileAtFolder at_folder;
    Fault& pick(bool folder_at_path) {
        return folder_at_path ? static_cast<Fault&>(at_path) : at_folder;
    }
};

inline const char* fault_label(bool folder_at_path) {
    return folder_at_path ? "folder at the path" : "file at the folder";
}

}  // namespace tolvane::testing
