#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#endif

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace sp::platform {
namespace {

class FileTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
};

TEST_F(FileTest, ExistenceNeverConfusesFilesAndFolders) {
    const std::string file = dir_.Write("a.txt", "abc");
    const std::string folder = dir_.File("sub");
    std::filesystem::create_directory(folder);
    const std::string missing = dir_.File("missing");

    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FolderExists(file));
    EXPECT_TRUE(FolderExists(folder));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_FALSE(FolderExists(missing));
    EXPECT_FALSE(OpenForReading(folder).IsOpen());
    EXPECT_FALSE(OpenForReading(missing).IsOpen());
}

TEST_F(FileTest, WholeFileRoundTripIsByteExact) {
    std::string data;
    for (int i = 0; i < 70000; ++i)
        data += static_cast<char>(i * 7);
    const std::string path = dir_.File("bin");
    ASSERT_TRUE(WriteWholeFile(path, data));
    std::string back;
    ASSERT_TRUE(ReadWholeFile(path, &back));
    EXPECT_EQ(back, data);

    ASSERT_TRUE(WriteWholeFile(path, ""));
    ASSERT_TRUE(ReadWholeFile(path, &back));
    EXPECT_EQ(back, "");
}

// A failed read says what failed, on which path, and why, for the thread that
// made the call: the caller needs no second look at the file to tell the user.
TEST_F(FileTest, AFailedReadSaysWhatWhereAndWhy) {
    const std::string missing = dir_.File("missing.txt");
    const std::string folder = dir_.File("sub");
    std::filesystem::create_directory(folder);
    // Sparse where the file system allows: the size is what counts.
    const std::string large = dir_.File("large.bin");
    std::filesystem::resize_file(dir_.Write("large.bin", ""), 0x80000000u);
    const auto read_whole = [](const std::string& path) {
        std::string text;
        return ReadWholeFile(path, &text);
    };
    const auto list = [](const std::string& path) {
        std::vector<std::string> names;
        return ListFolder(path, &names);
    };
    const struct {
        const char* what;
        std::function<bool()> call;
        const char* operation;
        std::string path;
        FailureCause cause;
    } cases[] = {
        {"a missing file", [&] { return read_whole(missing); }, "open", missing,
         FailureCause::kSystem},
        {"a folder", [&] { return read_whole(folder); }, "open", folder, FailureCause::kIsFolder},
        {"a folder opened", [&] { return OpenForReading(folder).IsOpen(); }, "open", folder,
         FailureCause::kIsFolder},
        {"2 GiB", [&] { return read_whole(large); }, "read", large, FailureCause::kTooLarge},
        {"a missing folder listed", [&] { return list(missing); }, "list", missing,
         FailureCause::kSystem},
#ifndef _WIN32
        {"a named pipe",
         [&] {
             const std::string pipe = dir_.File("pipe");
             if (mkfifo(pipe.c_str(), 0600) != 0) return true;
             return read_whole(pipe);
         },
         "open", dir_.File("pipe"), FailureCause::kNotAFile},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLastFailure();
        ASSERT_FALSE(c.call());
        const Failure& failure = LastFailure();
        EXPECT_STREQ(failure.operation, c.operation);
        EXPECT_EQ(failure.path, c.path);
        EXPECT_EQ(failure.cause, c.cause);
        // The system's code and its own words, where the system refused.
        EXPECT_EQ(failure.system_code != 0, c.cause == FailureCause::kSystem);
        EXPECT_EQ(SystemText(failure.system_code).empty(), c.cause != FailureCause::kSystem);
    }
#ifndef _WIN32
    ASSERT_FALSE(read_whole(missing));
    EXPECT_EQ(LastFailure().system_code, ENOENT);
    EXPECT_EQ(SystemText(LastFailure().system_code), "No such file or directory");
#endif
    // A call that succeeds leaves the record; another thread's failure is its own.
    ASSERT_TRUE(read_whole(dir_.Write("a.txt", "abc")));
    EXPECT_EQ(LastFailure().path, missing);
    std::thread([&] { EXPECT_FALSE(read_whole(folder)); }).join();
    EXPECT_EQ(LastFailure().path, missing);
}

TEST_F(FileTest, ReadsInPiecesAndSeeks) {
    const std::string path = dir_.Write("f", "0123456789");
    File file = OpenForReading(path);
    ASSERT_TRUE(file.IsOpen());
    uint32_t size = 0;
    ASSERT_TRUE(FileSize32(file, &size));
    EXPECT_EQ(size, 10u);
    char buffer[4];
    ASSERT_TRUE(SeekFile(file, 7));
    EXPECT_EQ(ReadFileSome(file, buffer, 4), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(ReadFileSome(file, buffer, 4), 0);
}

TEST_F(FileTest, HandlesMoveAndClose) {
    File a = OpenForReading(dir_.Write("f", "x"));
    ASSERT_TRUE(a.IsOpen());
    File b = std::move(a);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    b.Close();
    EXPECT_FALSE(b.IsOpen());
    char c;
    EXPECT_EQ(ReadFileSome(b, &c, 1), -1);
}

TEST_F(FileTest, RenameReplacesAndRemoveNeedsAFile) {
    const std::string from = dir_.Write("from", "new");
    const std::string to = dir_.Write("to", "old");
    ASSERT_TRUE(RenameFile(from, to));
    std::string back;
    ASSERT_TRUE(ReadWholeFile(to, &back));
    EXPECT_EQ(back, "new");
    EXPECT_FALSE(FileExists(from));
    EXPECT_TRUE(RemoveFile(to));
    EXPECT_FALSE(RemoveFile(to));
    std::filesystem::create_directory(dir_.File("d"));
    EXPECT_FALSE(RemoveFile(dir_.File("d")));
    EXPECT_TRUE(FolderExists(dir_.File("d")));
}

#ifndef _WIN32
// A copy that the disk cannot take whole (here: a file size limit, which fails a
// write half-way as a full disk does) leaves no half-made copy behind.
TEST_F(FileTest, ACopyThatFailsHalfWayLeavesNothing) {
    const std::string from = dir_.Write("from", std::string(256 * 1024, 'x'));
    const std::string to = dir_.File("to");
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit small = was;
    small.rlim_cur = 64 * 1024;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool copied = CopyFileOver(from, to);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(copied);
    EXPECT_FALSE(std::filesystem::exists(to));
}

// A named pipe where a file is expected (in the application's folder, or named by
// an INI path) is refused at once: opening it to read would wait for a writer
// forever. Each read runs aside; one that is still waiting after ten seconds is
// let go by opening the pipe's other end, and fails the case.
TEST_F(FileTest, ANamedPipeIsNoFileAndNeverWaitedOn) {
    const std::string pipe = dir_.File("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::function<bool()> read;
    } cases[] = {
        {"open to read", [&] { return OpenForReading(pipe).IsOpen(); }},
        {"read whole",
         [&] {
             std::string text;
             return ReadWholeFile(pipe, &text);
         }},
        {"copy", [&] { return CopyFileOver(pipe, dir_.File("copy")); }},
        {"INI value", [&] { return !ReadIniString(pipe, "Install", "Path").empty(); }},
    };
    for (const auto& c : cases) {
        auto read = std::async(std::launch::async, c.read);
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": waited on the pipe";
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            read.wait();
            if (writer >= 0) ::close(writer);
        }
        EXPECT_FALSE(read.get()) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.File("copy")));
}
#endif

}  // namespace
}  // namespace sp::platform
