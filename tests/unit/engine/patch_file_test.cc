#include <filesystem>

#include "engine/operations.h"
#include "support/engine_fixture.h"

namespace sp {
namespace {

const std::string kOld = "The old version of the file, with some text in it.\n";
const std::string kNew = "The new version of the file, with more text in it!\n";

class PatchOneFileTest : public test::EngineTest {
  protected:
    ResultCode Run(UpdatePhase phase, const std::string& name = "update/sub/f.txt") {
        return OnEntry(PatchOneFile, name, phase);
    }
    // A patch entry from its parts, the digests filled in unless given.
    void PatchFromParts(const std::string& name, test::PatchParts parts) {
        const test::Bytes patch = test::BuildPatch(parts);
        entries_.push_back({name, std::string(patch.begin(), patch.end())});
    }
    test::PatchParts ValidParts() {
        test::PatchParts parts = test::MakePatchParts(test::Bytes(kOld.begin(), kOld.end()),
                                                      test::Bytes(kNew.begin(), kNew.end()));
        parts.old_digest = Sha1Hex(kOld);
        parts.new_digest = Sha1Hex(kNew);
        return parts;
    }
};

TEST_F(PatchOneFileTest, SimulationChangesNothingAndPatchingWritesTheNewVersion) {
    Install("sub/f.txt", kOld);
    Patch("sub/f.txt", kOld, kNew);
    Open();
    platform::FileTime before;
    ASSERT_TRUE(platform::GetLastWriteTime(At("sub/f.txt"), &before));
    EXPECT_EQ(Run(PhaseSimulating), ResultOk);
    EXPECT_EQ(Content("sub/f.txt"), kOld);
    platform::FileTime after;
    ASSERT_TRUE(platform::GetLastWriteTime(At("sub/f.txt"), &after));
    EXPECT_EQ(after.value, before.value);

    EXPECT_EQ(Run(PhasePatching), ResultOk);
    EXPECT_EQ(Content("sub/f.txt"), kNew);
    // The entry's time, read as local time.
    platform::FileTime local, expected, written;
    ASSERT_TRUE(platform::CalendarToFileTime({2024, 5, 17, 13, 45, 30}, &local));
    ASSERT_TRUE(platform::LocalToUniversal(local, &expected));
    ASSERT_TRUE(platform::GetLastWriteTime(At("sub/f.txt"), &written));
    EXPECT_EQ(written.value, expected.value);
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(PatchOneFileTest, TheNewVersionAlreadyThereIsASkipInBothPhases) {
    Install("sub/f.txt", kNew);
    Patch("sub/f.txt", kOld, kNew);
    Open();
    EXPECT_EQ(Run(PhaseSimulating), ResultAlreadyPatched);
    EXPECT_EQ(Run(PhasePatching), ResultAlreadyPatched);
    EXPECT_EQ(Content("sub/f.txt"), kNew);
}

TEST_F(PatchOneFileTest, ChecksComeInTheirOrder) {
    struct Case {
        const char* what;
        const char* installed;  // nullptr: no file; "<dir>": a folder
        std::function<void(test::PatchParts&)> damage;
        ResultCode expected;
    };
    const Case cases[] = {
        {"missing file", nullptr, nullptr, ResultOldFileNotExist},
        {"missing file with a broken patch", nullptr,
         [](test::PatchParts& p) { p.truncate_to = 50; }, ResultOldFileNotExist},
        {"a folder is no file", "<dir>", nullptr, ResultOldFileNotExist},
        {"another version", "something else", nullptr, ResultOldFileBad},
        {"new digest but not the new size", "something else",
         [](test::PatchParts& p) {
             p.new_digest = Sha1Hex("something else");
             p.new_size = 1000;
         },
         ResultOldFileBad},
        {"old digest, wrong old size", kOld.c_str(), [](test::PatchParts& p) { p.old_size = 7; },
         ResultOldFileSize},
        {"old size looked at only after the digest", "something else",
         [](test::PatchParts& p) { p.old_size = 7; }, ResultOldFileBad},
        {"patch rejected", kOld.c_str(),
         [](test::PatchParts& p) { p.triples[0].diff_length += 1000; }, ResultCorruptPatch},
        {"result has not the new digest", kOld.c_str(),
         [](test::PatchParts& p) { p.new_digest = std::string(40, 'b'); }, ResultCorruptPatch},
        {"shorter than a header", kOld.c_str(), [](test::PatchParts& p) { p.truncate_to = 100; },
         ResultCorruptPatch},
        {"new size of 2 GiB", kOld.c_str(),
         [](test::PatchParts& p) { p.new_size = int64_t{1} << 31; }, ResultCorruptPatch},
        {"negative new size", kOld.c_str(), [](test::PatchParts& p) { p.new_size = -5; },
         ResultCorruptPatch},
    };
    for (const Case& c : cases) {
        test::RecordingView view;
        ResetTarget();
        if (c.installed && std::string(c.installed) == "<dir>")
            std::filesystem::create_directories(At("sub/f.txt"));
        else if (c.installed)
            Install("sub/f.txt", c.installed);
        entries_.clear();
        test::PatchParts parts = ValidParts();
        if (c.damage) c.damage(parts);
        PatchFromParts("update/sub/f.txt", parts);
        Open();
        EXPECT_EQ(Run(PhasePatching), c.expected) << c.what;
        if (c.installed && std::string(c.installed) != "<dir>") {
            EXPECT_EQ(Content("sub/f.txt"), c.installed) << c.what;
        }
    }
}

TEST_F(PatchOneFileTest, UnreadableEntry) {
    Install("sub/f.txt", kOld);
    test::ZipEntry entry{"update/sub/f.txt", test::ValidPatchFile(kOld, kNew)};
    entry.method = 99;  // a method nobody can read
    entries_.push_back(entry);
    Open();
    EXPECT_EQ(Run(PhasePatching), ResultEntryUnreadable);
    EXPECT_EQ(Content("sub/f.txt"), kOld);
}

TEST_F(PatchOneFileTest, DiskFaults) {
    const struct {
        const char* what;
        int platform::FaultPlan::*fault;
        UpdatePhase phase;
        ResultCode expected;
        const char* content_after;
    } cases[] = {
        {"cannot open", &platform::FaultPlan::fail_opens_for_reading, PhaseSimulating,
         ResultOldFileOpen, "old"},
        {"cannot read", &platform::FaultPlan::fail_reads, PhaseSimulating, ResultOldFileRead,
         "old"},
        {"cannot create", &platform::FaultPlan::fail_creates, PhasePatching, ResultNewFileOpen,
         "old"},
        {"write fails", &platform::FaultPlan::fail_writes, PhasePatching, ResultNewFileWrite,
         "partial"},
    };
    for (const auto& c : cases) {
        ResetTarget();
        Install("sub/f.txt", kOld);
        entries_.clear();
        Patch("sub/f.txt", kOld, kNew);
        Open();
        platform::SetAttributes(At("sub/f.txt"), platform::kAttrReadOnly);
        platform::Faults().*(c.fault) = 1;
        EXPECT_EQ(Run(c.phase), c.expected) << c.what;
        platform::Faults() = platform::FaultPlan();
        if (std::string(c.content_after) == "old") {
            EXPECT_EQ(Content("sub/f.txt"), kOld) << c.what;
        } else {
            EXPECT_NE(Content("sub/f.txt"), kNew) << c.what;
        }
        if (c.phase == PhasePatching) {
            // The attributes were reduced before the write was tried.
            EXPECT_FALSE(platform::GetAttributes(At("sub/f.txt")) & platform::kAttrReadOnly)
                << c.what;
        }
    }
}

TEST_F(PatchOneFileTest, MemoryThatCannotBeHadFailsTheItem) {
    Install("sub/f.txt", kOld);
    Patch("sub/f.txt", kOld, kNew);
    Open();
    platform::Faults().fail_allocations_above = 8;
    EXPECT_NE(Run(PhasePatching), ResultOk);
    platform::Faults().fail_allocations_above = 0;
    EXPECT_EQ(Content("sub/f.txt"), kOld);
    EXPECT_EQ(Run(PhasePatching), ResultOk);
}

TEST_F(PatchOneFileTest, FilesOfTwoGibibytesOrMoreFailCleanly) {
    Install("sub/f.txt", "");
    std::filesystem::resize_file(At("sub/f.txt"), (uint64_t{1} << 32) + kOld.size());
    Patch("sub/f.txt", kOld, kNew);
    Open();
    EXPECT_EQ(Run(PhasePatching), ResultOldFileRead);
    EXPECT_EQ(std::filesystem::file_size(At("sub/f.txt")), (uint64_t{1} << 32) + kOld.size());
}

TEST_F(PatchOneFileTest, EmptyNewVersion) {
    Install("sub/f.txt", kOld);
    Patch("sub/f.txt", kOld, "");
    Open();
    EXPECT_EQ(Run(PhasePatching), ResultOk);
    EXPECT_TRUE(Exists("sub/f.txt"));
    EXPECT_EQ(Content("sub/f.txt"), "");
}

TEST_F(PatchOneFileTest, ReadOnlyTargetEndsWithTheEntrysAttributes) {
    Install("sub/f.txt", kOld);
    Install("sub/g.txt", kOld);
    platform::SetAttributes(At("sub/f.txt"), platform::kAttrReadOnly);
    platform::SetAttributes(At("sub/g.txt"), platform::kAttrReadOnly);
    test::ZipEntry f{"update/sub/f.txt", test::ValidPatchFile(kOld, kNew)};
    f.external_attributes = platform::kAttrArchive;
    test::ZipEntry g{"update/sub/g.txt", test::ValidPatchFile(kOld, kNew)};
    g.external_attributes = platform::kAttrReadOnly | platform::kAttrArchive;
    entries_ = {f, g};
    Open();
    EXPECT_EQ(Run(PhasePatching, "update/sub/f.txt"), ResultOk);
    EXPECT_EQ(Run(PhasePatching, "update/sub/g.txt"), ResultOk);
    EXPECT_EQ(Content("sub/f.txt"), kNew);
    EXPECT_EQ(Content("sub/g.txt"), kNew);
    EXPECT_FALSE(platform::GetAttributes(At("sub/f.txt")) & platform::kAttrReadOnly);
    EXPECT_TRUE(platform::GetAttributes(At("sub/g.txt")) & platform::kAttrReadOnly);
}

TEST_F(PatchOneFileTest, TimeNoticesAndWhereTheyGo) {
    const struct {
        const char* what;
        uint32_t dos_date_time;
        bool fail_set_times;
        int silent;
        const char* notice;
    } cases[] = {
        {"day 0", test::PackDosDateTime(2024, 5, 0, 12, 0, 0), false, 0, "asdsd"},
        {"month 0", test::PackDosDateTime(2024, 0, 1, 12, 0, 0), false, 0, "asdsd"},
        {"hour 24", test::PackDosDateTime(2024, 5, 1, 24, 0, 0), false, 1, "asdsd"},
        {"setting the time fails", test::PackDosDateTime(2024, 5, 1, 12, 0, 0), true, 0, "n"},
        {"silent mode 2 logs it", test::PackDosDateTime(2024, 5, 0, 12, 0, 0), false, 2, "asdsd"},
    };
    for (const auto& c : cases) {
        ResetTarget();
        Install("sub/f.txt", kOld);
        test::ZipEntry entry{"update/sub/f.txt", test::ValidPatchFile(kOld, kNew)};
        entry.dos_date_time = c.dos_date_time;
        entries_ = {entry};
        Open();
        view_.boxes.clear();
        view_.log.clear();
        s_.SilentMode = c.silent;
        platform::Faults().fail_set_times = c.fail_set_times ? 1 : 0;
        EXPECT_EQ(Run(PhasePatching), ResultOk) << c.what;
        EXPECT_EQ(Content("sub/f.txt"), kNew) << c.what;
        if (c.silent == 2) {
            EXPECT_TRUE(view_.boxes.empty()) << c.what;
            EXPECT_NE(view_.log.find(c.notice), std::string::npos) << c.what;
        } else {
            ASSERT_EQ(view_.boxes.size(), 1u) << c.what;
            EXPECT_EQ(view_.boxes[0].text, c.notice) << c.what;
            EXPECT_EQ(view_.boxes[0].flags, kMbOk) << c.what;
        }
        // Nothing is shown in a simulation: no time is set there.
        view_.boxes.clear();
        EXPECT_EQ(Run(PhaseSimulating), ResultAlreadyPatched);
        EXPECT_TRUE(view_.boxes.empty());
    }
}

}  // namespace
}  // namespace sp
