// A save killed at any moment must leave the document whole: either the old text or the new
// one, never a mixture or a truncation. Temporary files of killed writers are tidied by the
// next save that completes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tolvane/core/storage.hpp"

#include "../support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::Json;

const std::string DOCUMENT = "default_profiles.json";
const std::string TEMPORARY_PREFIX = ".default_profiles.json.tmp-";

std::string slurp(const fs::path& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// A library of a few megabytes; `tag` makes two of them differ in every profile and in size.
Json big_library(const std::string& tag, int profiles) {
    Json library = Json::object();
    library["profiles"] = Json::array();
    const std::string filler(350, tag[0]);
    for (int i = 0; i < profiles; ++i) {
        Json profile = Json::object();
        profile["name"] = tag + " profile " + std::to_string(i) + " Ж😀";
        profile["user_agent"] = "Mozilla/5.0 (" + tag + ") " + filler;
        profile["extra_args"] = Json::array({"--lang=" + tag, "--window-size=800,600"});
        profile["notes"] = filler;
        profile["rules"] = Json::array({Json::object({{"pattern", "*." + tag + ".test"}})});
        library["profiles"].push_back(std::move(profile));
    }
    library["kept"] = tag;
    return library;
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(TEMPORARY_PREFIX))
            names.push_back(name);
    }
    return names;
}

class CrashSafety : public ::testing::Test {
  protected:
    tolvane::testing::TempFolder temp_{"/tmp/tolvane-crash-"};
    void SetUp() override {
        folder_ = temp_.path();
        document_ = folder_ / "profiles" / DOCUMENT;
    }

    fs::path folder_;
    fs::path document_;
};

// Waits until a temporary file of the document is created in `watch`'s folder, that is
// until a writer has finished building its text and begun to write it out.
bool wait_for_temporary_creation(int watch_fd) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd ready{watch_fd, POLLIN, 0};
        if (::poll(&ready, 1, 15000) <= 0)
            return false;
        const ssize_t got = ::read(watch_fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name).starts_with(TEMPORARY_PREFIX)) {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

TEST_F(CrashSafety, KilledWritersNeverLeaveAHalfWrittenDocument) {
    const Json a = big_library("A", 2700);
    const Json b = big_library("B", 3000);
    const std::string text_a = tolvane::to_json_text(a);
    const std::string text_b = tolvane::to_json_text(b);
    ASSERT_GT(text_a.size(), 2u << 20);
    ASSERT_NE(text_a.size(), text_b.size());
    ASSERT_EQ(tolvane::parse_json_text(text_a), a);
    ASSERT_EQ(tolvane::parse_json_text(text_b), b);

    tolvane::save_json(document_, a);
    const fs::path profiles = document_.parent_path();
    const int watch_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_fd, 0);
    ASSERT_GE(::inotify_add_watch(watch_fd, profiles.c_str(), IN_CREATE), 0);

    const unsigned seed = 20240611;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 20000);

    // Half of the kills strike at a random moment after the writer starts (mostly while it
    // builds its text); the other half strike shortly after its temporary file appears, in
    // the middle of writing, syncing or renaming.
    constexpr int ROUNDS = 100;
    int landed_on_a = 0;
    int landed_on_b = 0;
    int rounds_leaving_a_temporary = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const bool mid_write = round % 2 == 1;
        char drain[4096];
        while (::read(watch_fd, drain, sizeof drain) > 0) {
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Save B and A in turn until killed; nothing else runs in this process.
            for (;;) {
                try {
                    tolvane::save_json(document_, b);
                    tolvane::save_json(document_, a);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        if (mid_write) {
            EXPECT_TRUE(wait_for_temporary_creation(watch_fd));
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random) / 2));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer stopped by itself, status " << status;

        const std::string text = slurp(document_);
        if (text == text_a) {
            ++landed_on_a;
        } else if (text == text_b) {
            ++landed_on_b;
        } else {
            ADD_FAILURE() << "document is neither A nor B: " << text.size() << " bytes";
        }
        if (!temporaries_in(profiles).empty())
            ++rounds_leaving_a_temporary;

        // Every tenth round the parent saves: the leftovers of all killed writers must go.
        if (round % 10 == 9) {
            tolvane::save_json(document_, a);
            EXPECT_EQ(slurp(document_), text_a);
            EXPECT_EQ(temporaries_in(profiles), std::vector<std::string>{});
        }
    }
    ::close(watch_fd);
    EXPECT_EQ(landed_on_a + landed_on_b, ROUNDS);
    // Without kills inside the write the test would prove little; timing decides how many.
    EXPECT_GT(rounds_leaving_a_temporary, 0) << "no kill struck while a temporary file existed";
    std::cout << "[ crash    ] " << ROUNDS << " kills: document A " << landed_on_a << ", B "
              << landed_on_b << ", rounds that left a temporary file " << rounds_leaving_a_temporary
              << std::endl;
    RecordProperty("rounds_leaving_a_temporary", rounds_leaving_a_temporary);
}

// The tidying itself, without relying on when a kill lands: a leftover of a writer that is
// gone is removed by the next save; one of a writer that still runs is its own and stays.
TEST_F(CrashSafety, NextSaveRemovesLeftoversOfDeadWritersOnly) {
    const fs::path profiles = document_.parent_path();
    tolvane::save_json(document_, Json::object({{"profiles", Json::array()}}));

    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

    const pid_t alive = ::fork();
    ASSERT_GE(alive, 0);
    if (alive == 0) {
        ::pause();
        ::_exit(0);
    }

    const std::string dead_leftover = TEMPORARY_PREFIX + std::to_string(dead) + "-00112233aabbccdd";
    const std::string live_leftover =
        TEMPORARY_PREFIX + std::to_string(alive) + "-0123456789abcdef";
    const std::string other_document = ".tolvane_state.json.tmp-" + std::to_string(dead) + "-0a0b";
    for (const std::string& name : {dead_leftover, live_leftover, other_document}) {
        std::ofstream(profiles / name) << "{\"profiles\": [";
    }

    const Json library = Json::object({{"profiles", Json::array({Json::object({{"name", "x"}})})}});
    tolvane::save_json(document_, library);
    EXPECT_EQ(tolvane::load_json(document_), library);
    EXPECT_FALSE(fs::exists(profiles / dead_leftover));
    EXPECT_TRUE(fs::exists(profiles / live_leftover));
    // Another document's leftovers are that document's business.
    EXPECT_TRUE(fs::exists(profiles / other_document));

    ::kill(alive, SIGKILL);
    ASSERT_EQ(::waitpid(alive, nullptr, 0), alive);
    tolvane::save_json(document_, library);
    EXPECT_EQ(temporaries_in(profiles), std::vector<std::string>{});
}

}  // namespace
