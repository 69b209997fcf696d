// Asking the chooser: tolvane-open's side, against a stand-in chooser (helpers/chooser_standin)
// copied into an application folder whose path holds a space.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/child_processes.hpp"
#include "../support/choice_print.hpp"
#include "../support/files.hpp"
#include "../support/temp_folder.hpp"
#include "tolvane/open/ask.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using tolvane::ChoiceAnswer;
using tolvane::ChoiceRequest;

const fs::path STANDIN = fs::path(TEST_HELPER_DIR) / "chooser_standin";

std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr)
            ++count;
        ::closedir(fds);
    }
    return count;
}

std::string line_of(const std::string& text, const std::string& key) {
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return "(no " + key + ")";
}

class AskTest : public ::testing::Test {
  protected:
    TempFolder temp_{fs::temp_directory_path() / "tolvane ask-"};
    fs::path folder_ = temp_.path() / "Tolvane app";

    void SetUp() override {
        fs::create_directories(folder_);
        fs::copy_file(STANDIN, folder_ / tolvane::CHOOSER_PROGRAM);
        request_.link = "https://a.b.example.co.uk:8080/x";
        request_.host = "a.b.example.co.uk:8080";
        request_.profiles = {{"Work", "firefox, own data"}, {"Shopping", "chromium"}};
        request_.your_browser = "Firefox ESR";
        request_.remember = tolvane::remember_options(request_.host);
    }
    void TearDown() override {
        const std::string grandchild = read_file(folder_ / "standin-grandchild");
        if (!grandchild.empty())
            ::kill(std::stoi(grandchild), SIGKILL);
        EXPECT_EQ(describe(children_of_this_process()), "") << "a chooser was left behind";
    }

    // The stand-in's behaviour, and the bytes it answers with.
    void standin(const std::string& mode, const std::string& answer = "") {
        write_file(folder_ / "standin-mode", mode);
        write_file(folder_ / "standin-answer", answer);
    }

    std::optional<ChoiceAnswer> ask() {
        problem_.clear();
        return tolvane::ask_where_to_open(
            folder_, [this] { return request_; }, problem_);
    }

    ChoiceRequest request_;
    std::string problem_;
};

// The request arrives whole, however long, and the answer comes back read; the chooser gets
// a pipe on each standard stream, no other descriptor of ours, no blocked or ignored signal.
TEST_F(AskTest, HandsOverTheRequestAndReadsTheAnswer) {
    // Far more than a pipe holds, so that writing and reading have to take turns.
    for (int i = 0; i < 4000; ++i)
        request_.profiles.push_back({"Profile " + std::to_string(i), "chromium, own data"});
    // State of ours the chooser must not inherit.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_usr1 {};
    ::sigaction(SIGUSR1, &ignore, &old_usr1);
    sigset_t usr2;
    ::sigemptyset(&usr2);
    ::sigaddset(&usr2, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    const int stray = ::dup(STDERR_FILENO);  // without close-on-exec

    const std::size_t descriptors = open_descriptors();
    const struct {
        std::string text;
        ChoiceAnswer answer;
    } answers[] = {
        {"{\"choice\":1,\"remember\":1}\n", {ChoiceAnswer::Open::profile, 1, 1}},
        {"{\"choice\":\"your_browser\",\"remember\":0}", {ChoiceAnswer::Open::your_browser, 0, 0}},
        // Escape: an answer, not a failure.
        {"{\"choice\":null,\"remember\":null}\n", {ChoiceAnswer::Open::nothing, 0, std::nullopt}},
    };
    for (const auto& expected : answers) {
        standin("answer", expected.text);
        const auto answer = ask();
        ASSERT_TRUE(answer.has_value()) << problem_;
        EXPECT_EQ(*answer, expected.answer) << expected.text;
        EXPECT_EQ(read_file(folder_ / "standin-request"), tolvane::choice_request_text(request_));
    }
    EXPECT_EQ(open_descriptors(), descriptors);

    const std::string state = read_file(folder_ / "standin-state");
    EXPECT_EQ(line_of(state, "fds"), "0,1,2,") << state;
    EXPECT_EQ(line_of(state, "stream0"), "pipe:") << state;
    EXPECT_EQ(line_of(state, "stream1"), "pipe:") << state;
    EXPECT_EQ(line_of(state, "SigBlk"), "0000000000000000") << state;
    // glibc's posix_spawn leaves its own two reserved signals (32 and 33, below SIGRTMIN)
    // ignored in the child, and no caller can change that; every other signal is default.
    std::uint64_t reserved = 0;
    for (int sig = 32; sig < SIGRTMIN; ++sig)
        reserved |= std::uint64_t{1} << (sig - 1);
    EXPECT_EQ(std::stoull(line_of(state, "SigIgn"), nullptr, 16) & ~reserved, 0U) << state;

    ::close(stray);
    ::pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
}

// Every way a chooser can fail to answer gives none, and the reason; nothing is left open,
// running or pending.
TEST_F(AskTest, NoAnswerWhenTheChooserFails) {
    for (int i = 0; i < 2000; ++i)
        request_.profiles.push_back({"Profile " + std::to_string(i), ""});
    const std::size_t descriptors = open_descriptors();
    const struct {
        std::string mode;
        std::string answer;
        std::string problem;
    } cases[] = {
        // Closes its input before a request far larger than a pipe is written: our write
        // meets a closed pipe.
        {"unread", "", "the chooser gave no valid answer: the answer is not JSON"},
        {"crash", "", "the chooser was ended by signal 6 (SIGABRT)"},
        {"answer-and-3", "{\"choice\":0,\"remember\":null}\n", "the chooser ended with status 3"},
        {"answer", "hello\n", "the chooser gave no valid answer: the answer is not JSON"},
        {"answer", "{\"choice\":2002,\"remember\":null}\n",
         "the chooser gave no valid answer: the answer's \"choice\" 2002 is no profile of the "
         "request"},
        {"flood", "", "the chooser wrote more than an answer"},
    };
    for (const auto& c : cases) {
        standin(c.mode, c.answer);
        EXPECT_FALSE(ask().has_value()) << c.mode << " " << c.answer;
        EXPECT_TRUE(problem_.starts_with(c.problem))
            << c.mode << " " << c.answer << ": " << problem_;
        sigset_t pending;
        ::sigpending(&pending);
        EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0) << c.mode;
        sigset_t blocked;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        EXPECT_EQ(::sigismember(&blocked, SIGPIPE), 0) << c.mode;
    }
    EXPECT_EQ(open_descriptors(), descriptors);

    fs::remove(folder_ / tolvane::CHOOSER_PROGRAM);
    EXPECT_FALSE(ask().has_value());
    EXPECT_EQ(problem_, "cannot start " + (folder_ / tolvane::CHOOSER_PROGRAM).string() +
                            " (No such file or directory)");
    EXPECT_EQ(open_descriptors(), descriptors);
}

// The caller's own handling of SIGCHLD does not cost the answer: a handler that interrupts the
// wait, SIGCHLD ignored (the kernel then keeps no exit status), closed standard streams, and a
// process the chooser leaves behind holding its output open, which is not waited for.
TEST_F(AskTest, AnswersWhateverTheCallerDoesWithItsChildren) {
    const std::string text = "{\"choice\":0,\"remember\":null}\n";
    const ChoiceAnswer expected{ChoiceAnswer::Open::profile, 0, std::nullopt};
    struct sigaction old_action {};
    ::sigaction(SIGCHLD, nullptr, &old_action);

    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) {};
    ::sigaction(SIGCHLD, &interrupting, nullptr);
    standin("answer", text);
    auto answer = ask();
    ASSERT_TRUE(answer.has_value()) << problem_;
    EXPECT_EQ(*answer, expected);

    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignoring, nullptr);
    answer = ask();
    ::sigaction(SIGCHLD, &old_action, nullptr);
    ASSERT_TRUE(answer.has_value()) << problem_;
    EXPECT_EQ(*answer, expected);

    // A caller whose standard streams are closed (started by a desktop that gave it none):
    // the pipes get the lowest descriptors, and still reach the chooser's 0 and 1.
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) {
        saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
    }
    answer = ask();
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ASSERT_TRUE(answer.has_value()) << problem_;
    EXPECT_EQ(*answer, expected);
    const std::string state = read_file(folder_ / "standin-state");
    EXPECT_EQ(line_of(state, "stream0"), "pipe:") << state;
    EXPECT_EQ(line_of(state, "stream1"), "pipe:") << state;

    standin("grandchild", text);
    const auto started = std::chrono::steady_clock::now();
    answer = ask();
    ASSERT_TRUE(answer.has_value()) << problem_;
    EXPECT_EQ(*answer, expected);
    // The grandchild holds the pipe for a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const std::string grandchild = read_file(folder_ / "standin-grandchild");
    ASSERT_FALSE(grandchild.empty());
    // It is the stand-in's child, now the init process's (or a subreaper's), never ours.
    ::kill(std::stoi(grandchild), SIGKILL);
    fs::remove(folder_ / "standin-grandchild");
}

}  // namespace
