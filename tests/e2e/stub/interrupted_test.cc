// Interrupted runs of the real Linux installer: killed at each of its changes to
// the disk (the fault plan's stub), killed by SIGKILL, stopped by SIGTERM, and
// two installers on one folder. Whatever happens, the next run leaves the
// folder exactly at the new version, with nothing left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "stub_fixture.h"

namespace sp::stub_e2e {
namespace {

constexpr int kStoppedExitCode = 86;  // the fault plan's stub, ended at a change

class InterruptedTest : public StubTest {
  protected:
    // Runs `installer` without a terminal, in a session of its own, with the
    // environment assignments `environment`; returns its exit code.
    int Run(const std::string& installer, const std::string& environment = "") {
        fs::create_directories(UserTemp());
        const std::string command = "TMPDIR=\"" + UserTemp() + "\" " + environment +
                                    " setsid -w \"" + installer + "\" </dev/null >\"" +
                                    dir_.File("out") + "\" 2>\"" + dir_.File("err") + "\"";
        const int status = std::system(command.c_str());
        return status == -1 ? -1 : WEXITSTATUS(status);
    }

    // The number of changes to the disk that a run of `installer` makes.
    int ChangesOfARun(const std::string& installer) {
        EXPECT_EQ(Run(installer, "SELFPATCH_COUNT_CHANGES=\"" + dir_.File("count") + "\""), 0)
            << err();
        return std::atoi(ReadFile(dir_.File("count")).c_str());
    }

    int RunStoppedAt(const std::string& installer, int change) {
        return Run(installer, "SELFPATCH_STOP_AT_CHANGE=" + std::to_string(change));
    }

    void Restore(const Tree& tree) {
        for (const auto& entry : fs::directory_iterator(app_))
            fs::remove_all(entry.path());
        Install(tree);
    }

    std::string SilentInstaller(const std::string& stub = SELFPATCH_FAULTS_STUB) {
        return Installer(PackageEntries(InstallText("Silent = 2\r\n")),
                         test::Offsets::kFromArchiveStart, stub);
    }
};

// The sweep: the run ends just before its 1st, 2nd, ... last change, those of its
// clean-up included. The next run puts back what the cut run changed and
// installs the update: every point ends at the new version, nothing left over.
TEST_F(InterruptedTest, KilledAtAnyChangeTheNextRunInstallsTheUpdate) {
    const std::string installer = SilentInstaller();
    const int changes = ChangesOfARun(installer);
    ASSERT_GT(changes, 30);
    for (int k = 1; k <= changes; ++k) {
        SCOPED_TRACE("killed before change " + std::to_string(k));
        Restore(OldVersion());
        EXPECT_EQ(RunStoppedAt(installer, k), kStoppedExitCode);
        EXPECT_EQ(Run(installer), 0) << err() << Log();
        EXPECT_EQ(Installed(), NewVersion());
    }
}

// The recovery may be killed too, at any of its changes: the run after it still
// puts everything right. The first kill falls in each phase of the run. Where
// the recovery puts the old version back, the run goes on as a fresh one, whose
// cuts the sweep above covers: the second kill then stops at the first change
// after the recovery.
TEST_F(InterruptedTest, RecoveryKilledAtAnyChangeIsDoneAgain) {
    const std::string installer = SilentInstaller();
    const int changes = ChangesOfARun(installer);
    for (int first = changes / 5; first < changes; first += changes / 5) {
        Restore(OldVersion());
        ASSERT_EQ(RunStoppedAt(installer, first), kStoppedExitCode);
        const Tree cut = Installed();
        const int recovering = ChangesOfARun(installer);
        const int last = recovering > changes ? recovering - changes + 1 : recovering;
        for (int second = 1; second <= last; ++second) {
            SCOPED_TRACE("killed before change " + std::to_string(first) + ", then " +
                         std::to_string(second));
            Restore(cut);
            EXPECT_EQ(RunStoppedAt(installer, second), kStoppedExitCode);
            EXPECT_EQ(Run(installer), 0) << err() << Log();
            EXPECT_EQ(Installed(), NewVersion());
        }
    }
}

// A larger update, so that a signal lands in the middle of it.
class LargeUpdateTest : public InterruptedTest {
  protected:
    static constexpr int kFiles = 300;

    void SetUp() override {
        InterruptedTest::SetUp();
        old_ = OldVersion();
        new_ = NewVersion();
        entries_ = PackageEntries(InstallText("Silent = 2\r\n"));
        old_["many/"] = new_["many/"] = {"", 0, true};
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "many/f" + std::to_string(i) + ".bin";
            const std::string was = test::TestBytes(20000, static_cast<uint8_t>(i), false);
            std::string is = was;
            is[i * 7] ^= 0x5A;
            old_[name] = {was};
            new_[name] = {is};
            entries_.push_back(FileEntry("update/" + name, test::ValidPatchFile(was, is), 0644));
        }
        Restore(old_);
    }

    // Starts the installer without a terminal; returns its process.
    pid_t Start(const std::string& installer) {
        fs::create_directories(UserTemp());
        const std::string temp = UserTemp();
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            setenv("TMPDIR", temp.c_str(), 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(installer.c_str(), installer.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // Waits until the run writes its new files (the patching phase).
    bool WaitForPatching() {
        for (int i = 0; i < 3000; ++i) {
            for (const auto& entry : fs::directory_iterator(fs::path(app_) / "many"))
                if (entry.path().extension() == ".wz-new") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static int ExitCodeOf(pid_t pid, bool* signalled) {
        int status = 0;
        waitpid(pid, &status, 0);
        *signalled = WIFSIGNALED(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Tree old_, new_;
    std::vector<ZipEntry> entries_;
};

TEST_F(LargeUpdateTest, SigkillDuringTheRunIsPutRightByTheNextRun) {
    const std::string installer = Installer(entries_);
    const pid_t pid = Start(installer);
    ASSERT_TRUE(WaitForPatching());
    kill(pid, SIGKILL);
    bool signalled = false;
    ExitCodeOf(pid, &signalled);
    EXPECT_TRUE(signalled);
    EXPECT_NE(Installed(), new_);  // it was cut off half-way
    EXPECT_EQ(Run(installer), 0) << err();
    EXPECT_EQ(Installed(), new_);
    EXPECT_NE(Log().find("An earlier update of this folder was interrupted."), std::string::npos)
        << Log();
}

TEST_F(LargeUpdateTest, SigtermStopsTheRunAndRollsItBack) {
    const std::string installer = Installer(entries_);
    const pid_t pid = Start(installer);
    ASSERT_TRUE(WaitForPatching());
    kill(pid, SIGTERM);
    bool signalled = true;
    EXPECT_EQ(ExitCodeOf(pid, &signalled), 1);
    EXPECT_FALSE(signalled);
    EXPECT_EQ(Installed(), old_);
    EXPECT_NE(Log().find("*** Performing rollback ***"), std::string::npos) << Log();
}

// Two installers started on one folder at once: one installs, the other changes
// nothing, and the folder is never a mix.
TEST_F(LargeUpdateTest, TwoInstallersAtOnce) {
    const std::string installer = Installer(entries_);
    const pid_t first = Start(installer);
    const pid_t second = Start(installer);
    bool signalled = false;
    const int codes[] = {ExitCodeOf(first, &signalled), ExitCodeOf(second, &signalled)};
    EXPECT_EQ((codes[0] == 0) + (codes[1] == 0), 1) << codes[0] << " " << codes[1];
    EXPECT_EQ(codes[0] + codes[1], 1);
    EXPECT_EQ(Installed(), new_);
}

// While another holds the folder, an installer says so and changes nothing.
TEST_F(LargeUpdateTest, AFolderInUseIsLeftAlone) {
    platform::FolderLock held;
    ASSERT_TRUE(platform::LockFolder(app_, &held));
    EXPECT_EQ(Run(Installer(entries_)), 1);
    EXPECT_EQ(Installed(), old_);
    // The folder is the other run's: this log goes to the temporary folder.
    EXPECT_FALSE(HasLog());
    EXPECT_NE(ReadFile(TempLogPath())
                  .find("Another update of this folder is running. Nothing was "
                        "changed."),
              std::string::npos)
        << ReadFile(TempLogPath());
}

}  // namespace
}  // namespace sp::stub_e2e
