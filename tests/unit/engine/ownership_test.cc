// What an update does not mean to change stays: run as root on a folder that a
// service account owns, a replaced file keeps its owner, group and (unless its
// entry states them) permission bits, a new file or folder takes its folder's
// owner, and a rollback or the recovery after a kill gives every file back with
// its owner, group, mode and times.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "engine/recovery.h"
#include "engine/run.h"
#include "support/engine_fixture.h"

namespace sp {
namespace {

// Numeric ids, so that nothing depends on the names in /etc/passwd: the folder's
// service account, and another account that owns some of its files.
constexpr uid_t kService = 65534;
constexpr gid_t kServiceGroup = 65534;
constexpr uid_t kOther = 1;
constexpr gid_t kOtherGroup = 1;

const std::string kOldA = "the old a, which the update patches\n";
const std::string kNewA = "the new a, patched by the update, a little longer\n";
const std::string kOldRun = "#!/bin/sh\necho old\n";
const std::string kNewRun = "#!/bin/sh\necho new version\n";

struct Facts {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    int64_t mtime_ns = 0;  // -1: not compared

    bool operator==(const Facts& o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode &&
               (mtime_ns < 0 || o.mtime_ns < 0 || mtime_ns == o.mtime_ns);
    }
};

std::ostream& operator<<(std::ostream& out, const Facts& f) {
    return out << f.uid << ":" << f.gid << " " << std::oct << f.mode << std::dec << " "
               << f.mtime_ns;
}

Facts FactsOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {0, 0, 0, 0};
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777),
            int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

// One file of the old version: content, owner, mode and a time with nanoseconds.
struct OldFile {
    const char* name;
    std::string content;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

const OldFile kOldVersion[] = {
    {"a.txt", kOldA, kOther, kOtherGroup, 0754},
    {"bin/run.sh", kOldRun, kService, kServiceGroup, 04750},
    {"r.txt", "the user's r, replaced", kOther, kOtherGroup, 0600},
    {"gone.txt", "obsolete", kOther, kOtherGroup, 0444},
    {"keep.txt", "unchanged", kService, kServiceGroup, 0640},
};

class OwnershipTest : public test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
        // An entry made on Unix states the new mode; one made on MS-DOS does not.
        Patch("a.txt", kOldA, kNewA);
        entries_.back().version_made_by = 0x0314;
        entries_.back().external_attributes = (0100640u << 16) | 0x20;
        Patch("bin/run.sh", kOldRun, kNewRun);
        Add("r.txt", "the replacement");
        Add("n/m/new.txt", "brand new");
        List("delete.files", {"gone.txt"});
    }

    void InstallOldVersion() {
        ResetTarget();
        int64_t second = 1600000000;
        for (const OldFile& f : kOldVersion) {
            Install(f.name, f.content);
            const std::string path = At(f.name);
            ASSERT_EQ(::chown(path.c_str(), f.uid, f.gid), 0);
            ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
            const struct timespec times[2] = {{second, 123456789}, {second, 987654321}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            second += 86400;
        }
        for (const char* folder : {"", "bin"})
            ASSERT_EQ(::chown(At(folder).c_str(), kService, kServiceGroup), 0);
        old_facts_.clear();
        for (const OldFile& f : kOldVersion)
            old_facts_[f.name] = FactsOf(At(f.name));
    }

    // The facts of every file and folder of the target folder.
    std::map<std::string, Facts> Everything() const {
        std::map<std::string, Facts> all;
        for (const std::string& name : Tree())
            all[name] = FactsOf(At(name));
        return all;
    }

    // One silent run in a session of its own; with `stop_at`, one that dies
    // just before its `stop_at`-th change. Returns the number of changes made.
    int RunOnce(int stop_at = 0) {
        Open();
        auto own = TakeSession();
        own->session.settings.SilentMode = 2;
        own->session.settings.ProgramFile = dir_.File("installer.exe");
        platform::Faults() = platform::FaultPlan();
        platform::Faults().stop_at_change = stop_at;
        platform::Faults().skip_flushes = true;
        FinishRun(own->session, RunUpdate(own->session));
        const int changes = platform::Faults().changes;
        platform::Faults() = platform::FaultPlan();
        return changes;
    }

    // The recovery alone, as the next run begins with it.
    void Recover() {
        Open();
        auto own = TakeSession();
        own->session.settings.SilentMode = 2;
        EXPECT_TRUE(RecoverInterruptedRuns(own->session));
    }

    // The old version exactly: every file with its owner, mode and times, and
    // nothing else but the folders.
    void ExpectOldVersion(const std::string& when) {
        std::map<std::string, Facts> expected = old_facts_;
        expected["bin/"] = FactsOf(At("bin"));
        EXPECT_EQ(Everything(), expected) << when;
        EXPECT_EQ(FactsOf(At("bin")).uid, kService) << when;
    }

    // The new version: replaced files keep their owners, new ones take their
    // folder's; the Unix entry gives its mode, the MS-DOS one keeps the old.
    void ExpectNewVersion(const std::string& when) {
        const auto service = [](mode_t mode) { return Facts{kService, kServiceGroup, mode, -1}; };
        const std::map<std::string, Facts> expected = {
            {"a.txt", {kOther, kOtherGroup, 0640, -1}},
            {"bin/", service(0755)},
            {"bin/run.sh", service(04750)},
            {"keep.txt", old_facts_["keep.txt"]},
            {"n/", service(0755)},
            {"n/m/", service(0755)},
            {"n/m/new.txt", service(0644)},
            {"r.txt", {kOther, kOtherGroup, 0600, -1}},
        };
        EXPECT_EQ(Everything(), expected) << when;
        EXPECT_EQ(Content("a.txt"), kNewA) << when;
    }

    std::map<std::string, Facts> old_facts_;
};

TEST_F(OwnershipTest, UpdateAndRollbackKeepOwnersModesAndTimes) {
    const struct {
        const char* name;
        bool fails;  // a damaged entry after every other change: the run rolls back
    } kCases[] = {{"update", false}, {"rollback", true}};
    ::umask(022);
    for (const auto& c : kCases) {
        if (c.fails) {
            test::ZipEntry broken{"add/z.txt", "data"};
            broken.crc = 1;
            entries_.push_back(broken);
        }
        InstallOldVersion();
        RunOnce();
        if (c.fails)
            ExpectOldVersion(c.name);
        else
            ExpectNewVersion(c.name);
    }
}

// A run killed before any of its changes; the recovery that the next run begins
// with gives the old version back exactly, or leaves the new one that the run
// had completed.
TEST_F(OwnershipTest, RecoveryAfterAKillAtAnyChangeGivesEverythingBack) {
    ::umask(022);
    InstallOldVersion();
    const int changes = RunOnce();
    ASSERT_GT(changes, 10);
    for (int k = 1; k <= changes; ++k) {
        InstallOldVersion();
        RunOnce(k);
        Recover();
        const std::string when = "killed before change " + std::to_string(k);
        if (Content("a.txt") == kNewA)
            ExpectNewVersion(when);
        else
            ExpectOldVersion(when);
    }
}

}  // namespace
}  // namespace sp

#endif  // !_WIN32
