/*
 * Checks SessionLogger by what it leaves on disk: file names, exact bytes, permissions, open
 * descriptors, and the errors thrown when a folder or file cannot be used. The fixture sets the
 * process to UTC and hands the logger a clock that returns now_. A test sets now_, constructs a
 * logger, writes, and compares the whole file with a literal. One test leaves the clock out and
 * brackets the real time instead.
 */
#include "tolvane/core/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "../support/temp_folder.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// timegm reads the fields as UTC whatever TZ says, so an instant built here stays the same when a
// test switches zones. tm counts years from 1900 and months from 0: March 2021 goes in as 121 and
// 2.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, so a missing log shows up as a failed comparison and not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        found.push_back(entry.path());
    return found;
}

class SessionLoggerTest : public ::testing::Test {
  protected:
    tolvane::testing::TempFolder temp_{fs::temp_directory_path() / "tolvane_logger_"};
    // The old value is copied into a string before use_time_zone runs, because setenv may
    // invalidate the pointer getenv returned. With UTC in force, the fields given to utc() are the
    // ones expected in names and stamps.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            saved_tz_ = tz;
        use_time_zone("UTC");
        root_ = temp_.path();
    }

    // Runs after a failed assertion too, so a test may switch zones without putting the old one
    // back.
    void TearDown() override {
        if (saved_tz_) {
            ::setenv("TZ", saved_tz_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // tzset is needed because localtime_r is not required to look at TZ again by itself.
    static void use_time_zone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

    // A clock the test moves by hand; the logger sees every change.
    SessionLogger::Clock clock() {
        // Captures the fixture and not a copy of now_, so a logger built earlier sees later
        // changes. The returned clock must not outlive the test object.
        return [this] {
            ++clock_reads_;
            return now_;
        };
    }

    fs::path root_;
    std::time_t now_ = 0;
    int clock_reads_ = 0;

  private:
    std::optional<std::string> saved_tz_;
};

TEST_F(SessionLoggerTest, FileNameCarriesTheLocalTimeOfConstruction) {
    struct Case {
        std::time_t when;
        const char* file_name;
    };
    const std::vector<Case> cases = {
        {utc(2021, 3, 7, 9, 5, 3), "tolvane_20210307_090503.log"},
        {1704067199, "tolvane_20231231_235959.log"},
        {0, "tolvane_19700101_000000.log"},
        {utc(2000, 2, 29, 12, 0, 0), "tolvane_20000229_120000.log"},
        {utc(2038, 1, 19, 3, 14, 8), "tolvane_20380119_031408.log"},  // past 32-bit time_t
    };
    for (const Case& c : cases) {
        now_ = c.when;
        clock_reads_ = 0;
        const fs::path dir = root_ / "logs";
        const SessionLogger logger(dir, clock());
        EXPECT_EQ(logger.log_dir, dir);
        EXPECT_EQ(logger.path, dir / c.file_name);
        EXPECT_EQ(clock_reads_, 1) << "the time is read once, at construction";
        EXPECT_FALSE(fs::exists(logger.path)) << "construction must not create the file";

        // The name is fixed: a later clock does not move it.
        now_ += 3600;
        logger.write("x");
        EXPECT_EQ(logger.path, dir / c.file_name);
        EXPECT_TRUE(fs::is_regular_file(dir / c.file_name));
    }
}

TEST_F(SessionLoggerTest, StampsAreLocalTimeNotUtc) {
    // POSIX zone strings need no zone database: nine hours ahead, and five behind.
    use_time_zone("JST-9");
    now_ = utc(2021, 3, 7, 9, 5, 3);
    const SessionLogger east(root_, clock());
    EXPECT_EQ(east.path.filename(), "tolvane_20210307_180503.log");
    east.write("east");
    EXPECT_EQ(read_file(east.path), "[2021-03-07 18:05:03] east\n");

    use_time_zone("EST5");
    // Five hours back is 22:00 on the last day of 2023, so the shift has to carry through day,
    // month and year.
    now_ = utc(2024, 1, 1, 3, 0, 0);
    const SessionLogger west(root_, clock());
    EXPECT_EQ(west.path.filename(), "tolvane_20231231_220000.log");
    west.write("west");
    EXPECT_EQ(read_file(west.path), "[2023-12-31 22:00:00] west\n");
}

TEST_F(SessionLoggerTest, EachLineCarriesTheTimeOfItsOwnWrite) {
    now_ = utc(2021, 3, 7, 9, 5, 3);
    const SessionLogger logger(root_, clock());
    logger.write("System logging enabled: tolvane_20210307_090503.log");
    // 62 seconds carry into the minutes: 09:05:03 becomes 09:06:05.
    now_ = utc(2021, 3, 7, 9, 5, 3) + 62;
    logger.write("Saved profile: Work");
    now_ = utc(2021, 11, 30, 21, 40, 9);
    logger.write("System logging disabled.");
    EXPECT_EQ(read_file(logger.path),
              "[2021-03-07 09:05:03] System logging enabled: tolvane_20210307_090503.log\n"
              "[2021-03-07 09:06:05] Saved profile: Work\n"
              "[2021-11-30 21:40:09] System logging disabled.\n");
}

TEST_F(SessionLoggerTest, NewYearStaysInTheFileOfTheOldYear) {
    now_ = utc(2023, 12, 31, 23, 59, 59);
    const SessionLogger logger(root_, clock());
    EXPECT_EQ(logger.path.filename(), "tolvane_20231231_235959.log");
    logger.write("before");
    ++now_;
    logger.write("after");
    EXPECT_EQ(read_file(logger.path),
              "[2023-12-31 23:59:59] before\n"
              "[2024-01-01 00:00:00] after\n");
    // A logger that changed files at midnight would leave two entries here.
    const std::vector<fs::path> files = files_in(root_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), logger.path.string());
}

TEST_F(SessionLoggerTest, MessagesAreWrittenUnchanged) {
    now_ = utc(2022, 6, 1, 8, 0, 0);
    const SessionLogger logger(root_, clock());
    struct Case {
        std::string message;
        std::string line;
    };
    // The logger adds the stamp, a space and one line break, and nothing else: continuation lines
    // get no indent, and a message ending in a break leaves a blank line. The NUL case states its
    // lengths because a plain literal would end at the NUL: the message has 10 bytes, and 22 for
    // stamp and space, 10 for the message and 1 for the break make 33.
    const std::vector<Case> cases = {
        {"first\nsecond\n  third", "[2022-06-01 08:00:00] first\nsecond\n  third\n"},
        {"", "[2022-06-01 08:00:00] \n"},
        {"ends with a break\n", "[2022-06-01 08:00:00] ends with a break\n\n"},
        {"  padded\t", "[2022-06-01 08:00:00]   padded\t\n"},
        {"crlf\r\nnext", "[2022-06-01 08:00:00] crlf\r\nnext\n"},
        {std::string("nul\0inside", 10), std::string("[2022-06-01 08:00:00] nul\0inside\n", 33)},
        {"Saved profile: \xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C caf\xC3\xA9 "
         "\xF0\x9F\x98\x80",
         "[2022-06-01 08:00:00] Saved profile: \xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB"
         "\xD1\x8C caf\xC3\xA9 \xF0\x9F\x98\x80\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        logger.write(c.message);
        expected += c.line;
        EXPECT_EQ(read_file(logger.path), expected) << "after writing: " << c.message;
    }
}

TEST_F(SessionLoggerTest, AppendsToAnExistingFile) {
    now_ = utc(2022, 6, 1, 8, 0, 0);
    const SessionLogger first(root_, clock());
    {
        // Construction has not created the file, so this does. The block closes the stream, which
        // flushes the old content before the logger appends to it.
        std::ofstream out(first.path, std::ios::binary);
        out << "older content\n";
    }
    first.write("one");
    // A second logger in the same second shares the name and continues the same file.
    const SessionLogger second(root_, clock());
    EXPECT_EQ(second.path, first.path);
    second.write("two");
    EXPECT_EQ(read_file(first.path),
              "older content\n"
              "[2022-06-01 08:00:00] one\n"
              "[2022-06-01 08:00:00] two\n");
}

TEST_F(SessionLoggerTest, NewFileHonoursTheUmask) {
    now_ = utc(2022, 6, 1, 8, 0, 0);
    const SessionLogger logger(root_, clock());
    // The umask belongs to the whole process, so it is changed only around the write that creates
    // the file. A file requested with 0666 comes out as 0644 under 022.
    const mode_t old_mask = ::umask(022);
    logger.write("x");
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(logger.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(SessionLoggerTest, NoFileStaysOpenAfterAWrite) {
    now_ = utc(2022, 6, 1, 8, 0, 0);
    const SessionLogger logger(root_, clock());
    logger.write("x");
    logger.write("y");
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor that is gone by the time its link is read gives an
        // empty path, which differs from the log's path, instead of an exception.
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        EXPECT_NE(target, logger.path) << "descriptor " << entry.path() << " is still open";
    }
}

TEST_F(SessionLoggerTest, CreatesTheFolderWithItsParents) {
    now_ = utc(2022, 6, 1, 8, 0, 0);
    const fs::path dir = root_ / "app" / "n\xC3\xA9st\xC3\xA9" / "logs";
    const SessionLogger logger(dir, clock());
    EXPECT_TRUE(fs::is_directory(dir));
    logger.write("hello");
    EXPECT_EQ(read_file(dir / "tolvane_20220601_080000.log"), "[2022-06-01 08:00:00] hello\n");

    // A folder that is already there is no error.
    const SessionLogger again(dir, clock());
    EXPECT_EQ(again.path, logger.path);
}

TEST_F(SessionLoggerTest, ConstructionFailsWhenTheFolderCannotBeMade) {
    const fs::path blocker = root_ / "plain_file";
    std::ofstream(blocker) << "not a folder";
    // A regular file stands directly above the wanted folder, two levels above it, and at its very
    // path. The last case shows that something existing there is not enough.
    for (const fs::path& dir : {blocker / "logs", blocker / "deeper" / "logs", blocker}) {
        EXPECT_THROW((SessionLogger{dir, clock()}), fs::filesystem_error) << dir;
    }
}

TEST_F(SessionLoggerTest, WriteFailureThrowsNamingTheFile) {
    now_ = utc(2022, 6, 1, 8, 0, 0);
    const SessionLogger logger(root_ / "logs", clock());

    // Root ignores permission bits, so a folder standing at the file's path is what stops it.
    fs::create_directory(logger.path);
    // Catching by hand lets the test look at the text and the code; EXPECT_THROW checks only the
    // type.
    try {
        logger.write("lost");
        ADD_FAILURE() << "writing over a folder did not throw";
    } catch (const std::system_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(logger.path.string()), std::string::npos) << what;
        EXPECT_NE(what.find(std::strerror(EISDIR)), std::string::npos) << what;
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }

    // The folder vanished after construction: the logger does not recreate it.
    fs::remove(logger.path);
    // This works only once the folder at logger.path is gone, since fs::remove refuses a directory
    // that is not empty.
    fs::remove(logger.log_dir);
    try {
        logger.write("lost");
        ADD_FAILURE() << "writing into a missing folder did not throw";
    } catch (const std::system_error& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(logger.path.string()), std::string::npos) << what;
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(fs::exists(logger.log_dir));
}

TEST_F(SessionLoggerTest, WithoutAClockUsesTheSystemTime) {
    const std::time_t before = std::time(nullptr);
    const SessionLogger logger(root_);
    logger.write("now");
    const std::time_t after = std::time(nullptr);

    const std::string name = logger.path.filename().string();
    const std::string content = read_file(logger.path);
    bool name_in_range = false;
    bool line_in_range = false;
    // The second may change during the test, and name and line may fall in different seconds, so
    // each is looked for separately among the seconds from before to after.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        ASSERT_NE(::localtime_r(&t, &local), nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "tolvane_%Y%m%d_%H%M%S.log", &local);
        if (name == stamp)
            name_in_range = true;
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] now\n", &local);
        if (content == stamp)
            line_in_range = true;
    }
    EXPECT_TRUE(name_in_range) << name;
    EXPECT_TRUE(line_in_range) << content;
}

}  // namespace
}  // namespace tolvane
