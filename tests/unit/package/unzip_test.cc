/*
 * Checks the ZIP reader built on Open, the entry walk (GoToFirstEntry, GoToNextEntry, LocateEntry)
 * and reads of the current entry. OpenCurrentEntry, ReadCurrentEntry and CloseCurrentEntry stream
 * one entry through the archive's single current position, while EntryReaders read an opened entry
 * at places of their own. Archives are built in memory by MakeZip, sometimes patched field by
 * field with Write16 and Write32, and written to a temporary file per archive. Reads return a byte
 * count, or a negative value that ReadStatus turns into a Status. The damage cases pin down which
 * step reports each failure and that the entry after a damaged one still reads.
 */
#include "package/unzip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace sp::unzip {
namespace {

using test::MakeZip;
using test::Offsets;
using test::ZipEntry;
using test::ZipLayout;

// Loads the little-endian 32-bit value at byte `at`; the caller keeps at + 4 within `s`, as
// nothing is checked.
uint32_t Read32(const std::string& s, size_t at) {
    return platform::LoadLe32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// Stores the low 16 bits of v at byte `at`, with no bounds check.
void Write16(std::string* s, size_t at, uint32_t v) {
    platform::StoreLe16(static_cast<uint16_t>(v), reinterpret_cast<uint8_t*>(&(*s)[at]));
}

void Write32(std::string* s, size_t at, uint32_t v) {
    platform::StoreLe32(v, reinterpret_cast<uint8_t*>(&(*s)[at]));
}

// Offset of the end-of-central-directory record of an archive without comment.
size_t EndRecordAt(const std::string& zip) {
    // Without a comment, the 22-byte end record is the last thing in the file.
    return zip.size() - 22;
}

// Offset of the first central-directory record (offsets counted from the file).
size_t DirectoryAt(const std::string& zip) {
    // Bytes 16 to 19 of the end record hold the directory offset. With Offsets::kFromArchiveStart
    // it counts from the archive, so callers add the prefix themselves.
    return Read32(zip, EndRecordAt(zip) + 16);
}

// Reads the current entry whole, `chunk` bytes at a time. Returns the first
// failing status of open, read or close, else Status::kOk.
Status ReadCurrent(Archive& archive, std::string* out, uint32_t chunk = 1 << 20) {
    // Cleared first, so a failed open returns with `out` empty.
    out->clear();
    Status status = OpenCurrentEntry(archive);
    if (status != Status::kOk) return status;
    std::vector<char> buffer(chunk);
    for (;;) {
        int32_t n = ReadCurrentEntry(archive, buffer.data(), chunk);
        // A negative count carries the status. The entry is still closed, so the archive holds no
        // open entry afterwards, and the close's own status is dropped in favour of the read's.
        if (n < 0) {
            CloseCurrentEntry(archive);
            return ReadStatus(n);
        }
        // A count of 0 ends the data. The close's status is then returned, so a failure found only
        // at the close counts as the outcome of the whole read.
        if (n == 0) break;
        // No read may return more bytes than were asked for.
        EXPECT_LE(static_cast<uint32_t>(n), chunk);
        out->append(buffer.data(), static_cast<size_t>(n));
    }
    return CloseCurrentEntry(archive);
}

// A damaged or unsupported entry, and how opening it and reading it end.
struct DamageCase {
    const char* what;
    ZipEntry entry;
    // This status is expected from OpenCurrentEntry; read_status is checked only when opening
    // gives kOk.
    Status open_status;
    Status read_status;  // the first failure of the reads and the close
};

// The damage of one entry stays with it: the entry "after" it reads "fine".
void ExpectDamageStaysWithItsEntry(Archive& archive) {
    // Each damage archive puts "after" with content "fine" behind the damaged entry. Finding and
    // reading it shows the damage did not shift the directory walk or leave state behind.
    ASSERT_EQ(LocateEntry(archive, "after"), Status::kOk);
    std::string out;
    EXPECT_EQ(ReadCurrent(archive, &out), Status::kOk);
    EXPECT_EQ(out, "fine");
}

// Every entry in walking order: name and content, or the failing status.
struct Walked {
    std::string name;
    std::string content;
    Status status;
};

std::vector<Walked> WalkAll(Archive& archive) {
    std::vector<Walked> all;
    // The walk stops at the first status other than kOk, so an error ends it early and callers
    // compare the count.
    for (Status s = GoToFirstEntry(archive); s == Status::kOk; s = GoToNextEntry(archive)) {
        EntryInfo info;
        EXPECT_EQ(GetCurrentEntryInfo(archive, &info), Status::kOk);
        // ReadCurrent fills status and content, so a failed entry keeps whatever bytes it yielded
        // before failing.
        Walked w{info.name, "", Status::kOk};
        w.status = ReadCurrent(archive, &w.content);
        all.push_back(w);
    }
    return all;
}

class UnzipTest : public ::testing::Test {
  protected:
    // count_ gives each archive its own file.
    ArchiveHandle OpenBytes(const std::string& bytes) {
        return Open(dir_.Write("archive" + std::to_string(count_++) + ".bin", bytes));
    }

    test::TempDir dir_;
    int count_ = 0;
};

// A mix of deflated and stored entries, two built with a fourth ZipEntry field set, plus a
// directory and an empty stored file.
std::vector<ZipEntry> SampleEntries() {
    return {
        {"install", "ProductName=Demo\r\nSilent=0\r\n"},
        {"add/bin/app.exe", test::TestBytes(70000, 1, false), false},
        {"update/readme.txt", test::TestBytes(150000, 2, true)},
        {"Add/streamed.dat", test::TestBytes(5000, 3, true), true, true},
        {"add/stored-streamed.dat", test::TestBytes(3000, 4, false), false, true},
        {"add/folder/", ""},
        {"add/empty.txt", "", false},
    };
}

TEST_F(UnzipTest, FindsTheArchiveBehindAnyPrefixInBothOffsetConventions) {
    // A backward scan from the end meets this signature, inside the comment, before the real
    // record, so Open must not take the first signature it finds.
    std::string comment_with_record = "note PK\x05\x06 fake end record" + std::string(30, 'x');
    struct Case {
        const char* what;
        ZipLayout layout;
    } cases[] = {
        {"bare archive", {}},
        {"concatenated onto a program", {test::FakeProgram(100000), Offsets::kFromArchiveStart}},
        {"offsets adjusted to the file", {test::FakeProgram(100000), Offsets::kFromFileStart}},
        {"small prefix", {"MZ", Offsets::kFromArchiveStart}},
        {"longest comment",
         {test::FakeProgram(3000), Offsets::kFromFileStart, std::string(65535, 'c')}},
        {"comment holding an end signature",
         {test::FakeProgram(3000), Offsets::kFromArchiveStart, comment_with_record}},
    };
    // The cases cover both offset conventions, a 2-byte prefix and a 65535-byte comment, the most
    // a 16-bit length allows, which the end-record search has to reach across.
    const std::vector<ZipEntry> entries = SampleEntries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every entry must come back in directory order with its own name and exact content.
        ArchiveHandle archive = OpenBytes(MakeZip(entries, c.layout));
        ASSERT_TRUE(archive);
        std::vector<Walked> walked = WalkAll(*archive);
        ASSERT_EQ(walked.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(walked[i].name, entries[i].name);
            EXPECT_EQ(walked[i].status, Status::kOk) << entries[i].name;
            EXPECT_TRUE(walked[i].content == entries[i].data) << entries[i].name;
        }
    }
}

TEST_F(UnzipTest, ReportsTheCentralDirectoryInformation) {
    ZipEntry unix_entry{"bin/tool", "#!/bin/sh\n"};
    // Seconds are kept in 2-second steps in the DOS format, so an even value like 58 survives the
    // round trip.
    unix_entry.dos_date_time = test::PackDosDateTime(2023, 12, 31, 23, 59, 58);
    unix_entry.version_made_by = 0x031E;
    unix_entry.external_attributes = 0x81ED0000;
    ZipEntry dos_entry{"README.TXT", "read me", false};
    dos_entry.dos_date_time = test::PackDosDateTime(1980, 1, 1, 0, 0, 0);
    dos_entry.external_attributes = 0x21;
    ArchiveHandle archive = OpenBytes(MakeZip({unix_entry, dos_entry}));
    ASSERT_TRUE(archive);

    EntryInfo info;
    // Open makes the first entry current, so no GoToFirstEntry is needed here.
    ASSERT_EQ(GetCurrentEntryInfo(*archive, &info),
              Status::kOk);  // the first entry is current after Open
    EXPECT_EQ(info.name, "bin/tool");
    EXPECT_EQ(info.version_made_by, 0x031E);
    // Method 8 is deflate and 0 is stored.
    EXPECT_EQ(info.method, 8);
    EXPECT_EQ(info.uncompressed_size, 10u);
    EXPECT_EQ(info.crc, 0x04FB9D1Du);  // CRC-32 of "#!/bin/sh\n"
    EXPECT_EQ(info.external_attributes, 0x81ED0000u);
    EXPECT_EQ(info.date.year, 2023);
    EXPECT_EQ(info.date.month, 12);
    EXPECT_EQ(info.date.day, 31);
    EXPECT_EQ(info.date.hour, 23);
    EXPECT_EQ(info.date.minute, 59);
    EXPECT_EQ(info.date.second, 58);

    ASSERT_EQ(GoToNextEntry(*archive), Status::kOk);
    ASSERT_EQ(GetCurrentEntryInfo(*archive, &info), Status::kOk);
    EXPECT_EQ(info.name, "README.TXT");
    EXPECT_EQ(info.method, 0);
    // A stored entry's compressed and uncompressed sizes are both the 7 bytes of "read me".
    EXPECT_EQ(info.compressed_size, 7u);
    EXPECT_EQ(info.uncompressed_size, 7u);
    EXPECT_EQ(info.external_attributes, 0x21u);
    // 1980-01-01 is the earliest date the DOS fields hold, because years count from 1980.
    EXPECT_EQ(info.date.year, 1980);
    EXPECT_EQ(info.date.month, 1);
    EXPECT_EQ(info.date.day, 1);
}

// The extended timestamp among an entry's extra fields gives its UTC time; any
// other field, one without the time, or one cut short gives none.
TEST_F(UnzipTest, TakesTheExtendedTimestampWhenItIsThere) {
    // An extended-timestamp extra field carrying 1700000000 as the last-write time.
    const std::string ut = test::UnixTimeExtra(1700000000);
    std::string other;  // an unrelated field (0xCAFE) of 3 bytes
    test::Put16(&other, 0xCAFE);
    test::Put16(&other, 3);
    other += "abc";
    std::string no_time = ut;
    // Byte 4 is the flags byte after the 2-byte id and 2-byte size. 6 sets bits 1 and 2 but clears
    // bit 0, the last-write time.
    no_time[4] = '\x06';  // access and creation times only
    const struct {
        const char* what;
        std::string extra;
        bool has_time;
    } kCases[] = {
        {"none", "", false},
        {"alone", ut, true},
        {"after another field", other + ut, true},
        {"without its last-write time", no_time, false},
        {"cut short", ut.substr(0, 7), false},
        {"a size beyond the field", ut.substr(0, 2) + std::string("\x40\x00", 2) + ut.substr(4),
         false},
    };
    // In the last case the field's size is raised to 0x40, past the bytes that follow, so the
    // field counts as absent. In every case the walk must still reach and read both entries.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ZipEntry entry{"a.txt", "content"};
        entry.extra = c.extra;
        ZipEntry next{"b.txt", "the next entry is found all the same"};
        ArchiveHandle archive = OpenBytes(MakeZip({entry, next}));
        ASSERT_TRUE(archive);
        EntryInfo info;
        ASSERT_EQ(GetCurrentEntryInfo(*archive, &info), Status::kOk);
        EXPECT_EQ(info.has_unix_time, c.has_time);
        if (c.has_time) {
            EXPECT_EQ(info.unix_time, 1700000000u);
        }
        std::vector<Walked> walked = WalkAll(*archive);
        ASSERT_EQ(walked.size(), 2u);
        EXPECT_EQ(walked[0].content, "content");
        EXPECT_EQ(walked[1].content, next.data);
    }
}

TEST(DosDateTimeTest, SplitsEveryField) {
    // 2107 is 1980 plus the 7-bit year field's maximum of 127.
    platform::CalendarTime t = SplitDosDateTime(test::PackDosDateTime(2107, 12, 31, 23, 59, 58));
    EXPECT_EQ(t.year, 2107);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.second, 58);
    // A month field of 0 is out of range: it comes out as 0, which no conversion
    // takes for a month, never as a neighbouring month.
    t = SplitDosDateTime(0);
    // A packed value of 0 has year field 0, giving 1980, and month and day fields of 0, which come
    // out unchanged.
    EXPECT_EQ(t.year, 1980);
    EXPECT_EQ(t.month, 0);
    EXPECT_EQ(t.day, 0);
}

TEST_F(UnzipTest, NamesAreTakenUpTo261BytesAndTheirFirstZeroByte) {
    const std::string long_name(300, 'n');
    // A 300-byte name, and a 9-byte name with a NUL after "cut".
    ArchiveHandle archive = OpenBytes(
        MakeZip({{long_name, "long"}, {std::string("cut\0after", 9), "zero"}, {"plain", "p"}}));
    ASSERT_TRUE(archive);
    std::vector<Walked> walked = WalkAll(*archive);
    ASSERT_EQ(walked.size(), 3u);
    // EntryInfo::name keeps only the first 261 bytes.
    EXPECT_EQ(walked[0].name, std::string(261, 'n'));
    EXPECT_EQ(walked[0].status, Status::kOk);  // the local header still matches the full name
    EXPECT_EQ(walked[1].name, "cut");
    EXPECT_EQ(walked[1].content, "zero");
}

TEST_F(UnzipTest, LocatesByNameWithoutRegardToAsciiCase) {
    // 251 + 4 = 255 bytes and 252 + 4 = 256 bytes: the last name length that can be found and the
    // first that cannot.
    const std::string name255 = std::string(251, 'd') + "/255";
    const std::string name256 = std::string(252, 'd') + "/256";
    ArchiveHandle archive = OpenBytes(MakeZip({{"first", "1"},
                                               {"Docs/Read.me", "upper"},
                                               {"docs/read.ME", "second match"},
                                               {"caf\xC9", "latin capital"},
                                               {name255, "255"},
                                               {name256, "256"}}));
    ASSERT_TRUE(archive);
    struct Case {
        std::string name;
        bool found;
        std::string content;
    } cases[] = {
        {"DOCS/READ.ME", true, "upper"},  // the first match in directory order wins
        {"docs/read.me", true, "upper"},
        {"caf\xC9", true, "latin capital"},
        {"caf\xE9", false, ""},  // only ASCII letters fold
        {name255, true, "255"},
        {name256, false, ""},  // 256 bytes or more: never found
        {"docs", false, ""},
        {"", false, ""},
    };
    // Each probe starts from the third entry. Finding "upper" for "docs/read.me" rather than the
    // current "docs/read.ME" shows the search runs from the first entry, not from the current one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stand on the third entry, "docs/read.ME".
        ASSERT_EQ(GoToFirstEntry(*archive), Status::kOk);
        ASSERT_EQ(GoToNextEntry(*archive), Status::kOk);
        ASSERT_EQ(GoToNextEntry(*archive), Status::kOk);
        // A miss gives kEndOfList, and the checks below show the current entry stays where it was.
        Status status = LocateEntry(*archive, c.name);
        EntryInfo info;
        ASSERT_EQ(GetCurrentEntryInfo(*archive, &info), Status::kOk);
        if (c.found) {
            ASSERT_EQ(status, Status::kOk);
            std::string content;
            EXPECT_EQ(ReadCurrent(*archive, &content), Status::kOk);
            EXPECT_EQ(content, c.content);
        } else {
            EXPECT_EQ(status, Status::kEndOfList);
            EXPECT_EQ(info.name, "docs/read.ME");  // a failed search leaves the position alone
        }
    }
}

TEST_F(UnzipTest, WalkingMovesOneCurrentEntry) {
    ArchiveHandle archive = OpenBytes(MakeZip({{"a", "A"}, {"b", "B"}}));
    ASSERT_TRUE(archive);
    // After Open "a" is current, so one step reaches "b" and the next finds no more entries.
    ASSERT_EQ(GoToNextEntry(*archive), Status::kOk);
    EXPECT_EQ(GoToNextEntry(*archive), Status::kEndOfList);
    EntryInfo info;
    ASSERT_EQ(GetCurrentEntryInfo(*archive, &info), Status::kOk);
    EXPECT_EQ(info.name, "b");  // the last entry stays current

    // Moving closes an entry that is open: it can no longer be read.
    ASSERT_EQ(OpenCurrentEntry(*archive), Status::kOk);
    // Moving while an entry is open closes it, so the read and close below both report
    // kParamError.
    ASSERT_EQ(GoToFirstEntry(*archive), Status::kOk);
    char c;
    EXPECT_EQ(ReadStatus(ReadCurrentEntry(*archive, &c, 1)), Status::kParamError);
    EXPECT_EQ(CloseCurrentEntry(*archive), Status::kParamError);

    // An archive with no entries opens but has no current entry, so asking for its information or
    // opening it gives kParamError.
    ArchiveHandle empty = OpenBytes(MakeZip({}, {test::FakeProgram(500)}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(GoToFirstEntry(*empty), Status::kEndOfList);
    EXPECT_EQ(GoToNextEntry(*empty), Status::kEndOfList);
    EXPECT_EQ(GetCurrentEntryInfo(*empty, &info), Status::kParamError);
    EXPECT_EQ(OpenCurrentEntry(*empty), Status::kParamError);
}

TEST_F(UnzipTest, StreamsALargeEntryThroughSmallReads) {
    // 12 MiB deflated, read in 1 MiB pieces, and 3 MiB stored, read in 4093-byte pieces, which do
    // not divide the size and so leave a short last read.
    const std::string deflated = test::TestBytes(12 << 20, 5, true);
    const std::string stored = test::TestBytes(3 << 20, 6, false);
    ArchiveHandle archive = OpenBytes(MakeZip({{"big", deflated}, {"raw", stored, false}}));
    ASSERT_TRUE(archive);
    std::string out;
    EXPECT_EQ(ReadCurrent(*archive, &out, 1 << 20), Status::kOk);
    EXPECT_TRUE(out == deflated);
    ASSERT_EQ(GoToNextEntry(*archive), Status::kOk);
    EXPECT_EQ(ReadCurrent(*archive, &out, 4093), Status::kOk);
    EXPECT_TRUE(out == stored);
}

// Readers of one entry, each at its own place: one skips to the middle, copies
// of it go on from there, and none disturbs another or the open entry.
TEST_F(UnzipTest, ReadersReadOneEntryAtSeveralPlaces) {
    const std::string deflated = test::TestBytes(3 << 20, 7, true);
    const std::string stored = test::TestBytes(1 << 20, 8, false);
    ArchiveHandle archive = OpenBytes(MakeZip({{"deflated", deflated}, {"stored", stored, false}}));
    ASSERT_TRUE(archive);
    for (const std::string* content : {&deflated, &stored}) {
        SCOPED_TRACE(content == &deflated ? "deflated" : "stored");
        const auto size = static_cast<uint32_t>(content->size());
        ASSERT_EQ(OpenCurrentEntry(*archive), Status::kOk);
        // Both readers work on the entry opened above, each from its own position, without moving
        // the archive's own read.
        EntryReaderHandle front, middle, copy;
        ASSERT_EQ(OpenEntryReader(*archive, &front), Status::kOk);
        ASSERT_EQ(OpenEntryReader(*archive, &middle), Status::kOk);
        // SkipEntry returns how many bytes it passed over; the copy made next starts at that same
        // offset.
        ASSERT_EQ(SkipEntry(*middle, size / 2 + 3), static_cast<int32_t>(size / 2 + 3));
        ASSERT_EQ(CopyEntryReader(*middle, &copy), Status::kOk);
        // Reads taken in turns, in pieces that do not divide the sizes.
        std::string from_front, from_middle, from_copy, from_entry;
        std::vector<char> buffer(70001);
        // With nullptr, take reads the archive's open entry instead of a reader; either way a
        // positive count is appended.
        const auto take = [&](EntryReader* reader, std::string* out) {
            const int32_t n = reader ? ReadEntry(*reader, buffer.data(), 70001)
                                     : ReadCurrentEntry(*archive, buffer.data(), 70001);
            if (n > 0) out->append(buffer.data(), static_cast<size_t>(n));
            return n;
        };
        // Round-robin reads until one round in which all four sources return 0.
        for (bool more = true; more;) {
            more = false;
            more |= take(front.get(), &from_front) > 0;
            more |= take(middle.get(), &from_middle) > 0;
            more |= take(copy.get(), &from_copy) > 0;
            more |= take(nullptr, &from_entry) > 0;
        }
        EXPECT_TRUE(from_front == *content);
        EXPECT_TRUE(from_middle == content->substr(size / 2 + 3));
        EXPECT_TRUE(from_copy == from_middle);
        EXPECT_TRUE(from_entry == *content);
        EXPECT_EQ(CloseCurrentEntry(*archive), Status::kOk);
        // Skipping past the end stops at it.
        EXPECT_EQ(SkipEntry(*front, 10), 0);
        // The front reader is already at the end, so the skip above returns 0. The next step moves
        // to "stored", and its status is left to the open in the next pass.
        GoToNextEntry(*archive);
    }
}

TEST_F(UnzipTest, ReadersOfADamagedEntryFailAndStayFailed) {
    const std::string text = test::TestBytes(200000, 9, true);
    ZipEntry cut{"entry", text};
    // One byte more is declared than the data holds, so the stream ends before the declared size.
    cut.uncompressed_size = static_cast<uint32_t>(text.size() + 1);  // the data ends first
    ZipEntry method{"entry", text};
    method.method = 12;
    ArchiveHandle archive = OpenBytes(MakeZip({cut, method}));
    ASSERT_TRUE(archive);
    EntryReaderHandle reader, copy;
    ASSERT_EQ(OpenEntryReader(*archive, &reader), Status::kOk);
    // Skipping past the end of the data gives kDataError. Later reads, and reads of a copy made
    // after the failure, keep reporting it.
    EXPECT_EQ(ReadStatus(SkipEntry(*reader, static_cast<uint32_t>(text.size()) + 1)),
              Status::kDataError);
    char byte;
    EXPECT_EQ(ReadStatus(ReadEntry(*reader, &byte, 1)), Status::kDataError);
    ASSERT_EQ(CopyEntryReader(*reader, &copy), Status::kOk);
    EXPECT_EQ(ReadStatus(ReadEntry(*copy, &byte, 1)), Status::kDataError);
    ASSERT_EQ(GoToNextEntry(*archive), Status::kOk);
    // Method 12 is refused as unsupported, and the handle is left empty.
    EXPECT_EQ(OpenEntryReader(*archive, &reader), Status::kUnsupported);
    EXPECT_FALSE(reader);
}

// A damaged or unsupported entry fails at the step that can tell, and never
// yields more than its declared size.
TEST_F(UnzipTest, DamagedAndUnsupportedEntriesFailCleanly) {
    const std::string text = test::TestBytes(40000, 9, true);
    // A 40000-byte entry, deflated or stored, which each case damages in one field.
    auto entry = [&](bool deflate) { return ZipEntry{"entry", text, deflate}; };
    std::vector<DamageCase> cases;
    const auto add = [&](const char* what, ZipEntry e, Status open_status, Status read_status) {
        cases.push_back({what, std::move(e), open_status, read_status});
    };
    ZipEntry e = entry(true);
    e.crc = 0x12345678;
    add("wrong CRC, deflated", e, Status::kOk, Status::kCrcError);
    e = entry(false);
    e.crc = 0x12345678;
    add("wrong CRC, stored", e, Status::kOk, Status::kCrcError);
    e = entry(true);
    e.data_descriptor = true;
    // A CRC of 1 in the data descriptor must be caught when reading ends.
    e.crc = 1;
    add("wrong CRC in a data descriptor", e, Status::kOk, Status::kCrcError);
    e = entry(false);
    // Bit 0 of the general-purpose flags marks encryption, so opening refuses the entry.
    e.extra_flags = 1;
    add("encrypted", e, Status::kUnsupported, Status::kOk);
    e = entry(false);
    e.method = 12;
    add("another method", e, Status::kUnsupported, Status::kOk);
    e = entry(true);
    // 0xFFFFFFFF in a 32-bit size field marks ZIP64 sizes, which are not read.
    e.compressed_size = 0xFFFFFFFF;
    add("ZIP64 sizes", e, Status::kUnsupported, Status::kOk);
    e = entry(false);
    e.uncompressed_size = 50000;
    add("stored, declared longer than its data", e, Status::kOk, Status::kDataError);
    e = entry(true);
    e.uncompressed_size = 50000;
    add("deflated, stream ends before the declared size", e, Status::kOk, Status::kDataError);
    e = entry(true);
    // Close to 4 GiB is declared, but the stream ends at 40000 bytes, so the read ends in
    // kDataError.
    e.uncompressed_size = 0xFFFFFFF0;
    add("deflated, declares 4 GiB", e, Status::kOk, Status::kDataError);
    e = entry(true);
    e.compressed_size = 100;
    // 100 compressed bytes cut the deflate stream short.
    add("deflated, compressed data cut short", e, Status::kOk, Status::kDataError);
    e = entry(false);
    // Stored bytes handed to the deflate decoder fail as a data error.
    e.method = 8;
    add("stored bytes declared as deflated", e, Status::kOk, Status::kDataError);
    e = entry(true);
    // Reading stops at the declared 1000 bytes. Those bytes do not match the stored CRC-32 of all
    // 40000, so the read ends in kCrcError.
    e.uncompressed_size = 1000;
    add("yields more than declared", e, Status::kOk, Status::kCrcError);

    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveHandle archive = OpenBytes(MakeZip({c.entry, {"after", "fine"}}));
        ASSERT_TRUE(archive);
        ASSERT_EQ(OpenCurrentEntry(*archive), c.open_status);
        if (c.open_status == Status::kOk) {
            std::string out;
            EXPECT_EQ(ReadCurrent(*archive, &out), c.read_status);
            // When the size was not overridden, the bound is the text's real length of 40000.
            EXPECT_LE(out.size(), c.entry.uncompressed_size.value_or(40000));
        }
        ExpectDamageStaysWithItsEntry(*archive);
    }
}

// LZMA entries (method 14) read like the others, whatever the reads' sizes: with
// and without the stream's end marker, with a dictionary larger or smaller than
// the entry (the window then wraps).
TEST_F(UnzipTest, LzmaEntriesReadLikeStoredAndDeflatedOnes) {
    const std::string text = test::TestBytes(300000, 11, true);
    const std::string noise = test::TestBytes(90000, 12, false);
    std::vector<ZipEntry> entries = {{"stored", noise, false}, {"deflated", text}};
    const struct {
        const char* name;
        const std::string* content;
        bool end_marker;
        uint32_t dictionary;
    } lzma[] = {
        {"lzma, end marker", &text, true, 1u << 20},
        {"lzma, no end marker", &text, false, 1u << 20},
        {"lzma, window wraps", &text, true, 1u << 16},
        {"lzma, noise", &noise, true, 1u << 16},
        {"lzma, empty", nullptr, true, 1u << 16},
    };
    for (const auto& l : lzma) {
        ZipEntry e{l.name, l.content ? *l.content : std::string()};
        e.lzma = true;
        e.lzma_end_marker = l.end_marker;
        e.lzma_dictionary = l.dictionary;
        entries.push_back(e);
    }
    ArchiveHandle archive = OpenBytes(MakeZip(entries));
    ASSERT_TRUE(archive);
    // Pieces of 1 MiB, 4093 bytes and 1 byte. Single-byte reads are skipped for entries over
    // 100000 bytes.
    for (const uint32_t chunk : {1u << 20, 4093u, 1u}) {
        size_t i = 0;
        for (Status s = GoToFirstEntry(*archive); s == Status::kOk;
             s = GoToNextEntry(*archive), ++i) {
            SCOPED_TRACE(entries[i].name + ", reads of " + std::to_string(chunk));
            EntryInfo info;
            ASSERT_EQ(GetCurrentEntryInfo(*archive, &info), Status::kOk);
            // Method 14 is LZMA, 8 deflate and 0 stored.
            EXPECT_EQ(info.method, entries[i].lzma ? 14 : entries[i].deflate ? 8 : 0);
            if (chunk == 1 && entries[i].data.size() > 100000) continue;
            std::string out;
            EXPECT_EQ(ReadCurrent(*archive, &out, chunk), Status::kOk);
            EXPECT_TRUE(out == entries[i].data);
        }
        // i equals the entry count only if the walk reached every entry.
        EXPECT_EQ(i, entries.size());
    }
}

// A damaged LZMA entry fails cleanly at the step that can tell: its header when
// it is opened, its stream while it is read. Memory follows the window, never a
// size the entry merely declares.
TEST_F(UnzipTest, DamagedLzmaEntriesFailCleanly) {
    const std::string text = test::TestBytes(300000, 13, true);
    const auto entry = [&](bool end_marker = true) {
        ZipEntry e{"entry", text};
        e.lzma = true;
        e.lzma_end_marker = end_marker;
        return e;
    };
    // An LZMA body with end marker and a 64 KiB dictionary, which the patched cases alter byte by
    // byte.
    const std::string body = test::LzmaBody(text, true, 1u << 16);
    const std::string body_without_marker = test::LzmaBody(text, false, 1u << 16);
    const auto with_body = [&](std::string b, bool end_marker = true) {
        ZipEntry e = entry(end_marker);
        e.body = std::move(b);
        return e;
    };
    // Overwrites consecutive bytes of a copy of `body`, starting at `at`.
    const auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::string b = body;
        for (uint8_t byte : bytes)
            b[at++] = static_cast<char>(byte);
        return b;
    };
    std::vector<DamageCase> cases;
    const auto add = [&](const char* what, ZipEntry e, Status open_status, Status read_status) {
        cases.push_back({what, std::move(e), open_status, read_status});
    };
    ZipEntry e = entry();
    e.crc = 0x12345678;
    add("wrong CRC", e, Status::kOk, Status::kCrcError);
    e = entry();
    e.compressed_size = static_cast<uint32_t>(body.size() - 200);
    add("stream cut short", e, Status::kOk, Status::kDataError);
    e = entry();
    // 6 compressed bytes cannot hold the LZMA header, so opening fails.
    e.compressed_size = 6;
    add("header cut short", e, Status::kDataError, Status::kOk);
    // Byte 2 is the properties length, normally 5.
    add("properties of 6 bytes", with_body(patched(2, {6})), Status::kDataError, Status::kOk);
    // Byte 4 packs (pb * 5 + lp) * 9 + lc. Here pb 2, lp 1 and lc 4 give 103, and lc + lp = 5
    // exceeds 4.
    add("lc + lp > 4", with_body(patched(4, {(2 * 5 + 1) * 9 + 4})), Status::kDataError,
        Status::kOk);
    // 225 is one above the largest valid value, 4 * 45 + 4 * 9 + 8 = 224.
    add("properties byte out of range", with_body(patched(4, {225})), Status::kDataError,
        Status::kOk);
    // Byte 9 is the first byte of the range-coded stream, which must be 0.
    add("first byte of the stream not 0", with_body(patched(9, {1})), Status::kOk,
        Status::kDataError);
    std::string flipped = body;
    flipped[body.size() / 2] ^= 0x55;
    add("damaged stream", with_body(flipped), Status::kOk, Status::kDataError);
    // A dictionary of 1 GiB: the window is the entry's size, so it reads; with a
    // large declared size the window would pass the bound.
    add("dictionary larger than the entry", with_body(patched(5, {0, 0, 0, 0x40})), Status::kOk,
        Status::kOk);
    // Bytes 5 to 8 hold the dictionary size, here 0x40000000 (1 GiB). With close to 2 GiB
    // declared, the window is the smaller of the two and passes the bound, so opening refuses it.
    e = with_body(patched(5, {0, 0, 0, 0x40}));
    e.uncompressed_size = 0x7FFFFFF0;
    add("window above the bound", e, Status::kUnsupported, Status::kOk);
    e = entry();
    e.uncompressed_size = 0xFFFFFFF0;
    // The small dictionary lets the entry open despite the huge declared size, and the data then
    // ends first.
    add("declares 4 GiB, small dictionary", e, Status::kOk, Status::kDataError);
    e = entry();
    e.uncompressed_size = static_cast<uint32_t>(text.size() + 1000);
    add("end marker before the declared size", e, Status::kOk, Status::kDataError);
    e = with_body(body_without_marker, false);
    e.uncompressed_size = static_cast<uint32_t>(text.size() + 1000);
    add("no end marker, data ends before the declared size", e, Status::kOk, Status::kDataError);
    e = entry();
    // Declaring 1000 bytes fewer than the stream decodes is a data error for LZMA, whereas the
    // deflate case above reported kCrcError.
    e.uncompressed_size = static_cast<uint32_t>(text.size() - 1000);
    add("decodes past the declared size", e, Status::kOk, Status::kDataError);
    e = with_body(body_without_marker, false);
    e.uncompressed_size = static_cast<uint32_t>(text.size() - 1000);
    add("no end marker, decodes past the declared size", e, Status::kOk, Status::kDataError);

    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveHandle archive = OpenBytes(MakeZip({c.entry, {"after", "fine"}}));
        ASSERT_TRUE(archive);
        ASSERT_EQ(OpenCurrentEntry(*archive), c.open_status);
        EntryReaderHandle reader;
        // Opening a reader must reach the same verdict as opening the current entry.
        EXPECT_EQ(OpenEntryReader(*archive, &reader), c.open_status);
        if (c.open_status == Status::kOk) {
            std::string out;
            // Pieces of 70001 bytes do not divide the entry's size.
            const Status status = ReadCurrent(*archive, &out, 70001);
            // A damaged stream may decode to wrong bytes (the CRC-32 tells) or
            // fail in the decoder.
            if (std::string(c.what) == "damaged stream")
                EXPECT_TRUE(status == Status::kDataError || status == Status::kCrcError)
                    << static_cast<int>(status);
            else
                EXPECT_EQ(status, c.read_status);
            // Whatever the failure, no more than the declared size comes out.
            EXPECT_LE(out.size(), c.entry.uncompressed_size.value_or(300000));
        }
        ExpectDamageStaysWithItsEntry(*archive);
    }
}

// The patch applier's way of reading: one reader skips to three places of a
// large LZMA entry, a copy is made at each (decoder, window and unread input),
// and the copies read on in turns while the first goes to the end.
TEST_F(UnzipTest, CopiedLzmaReadersReadOnAtThreePlacesOfALargeEntry) {
    // 2.5 MiB of compressible bytes followed by 256 KiB of random-looking ones, with a 256 KiB
    // dictionary so the windows wrap.
    std::string content = test::TestBytes(5 << 19, 14, true);
    content += test::TestBytes(1 << 18, 15, false);
    ZipEntry e{"patch", content};
    e.lzma = true;
    e.lzma_dictionary = 1u << 18;  // smaller than the entry: the windows wrap
    ArchiveHandle archive = OpenBytes(MakeZip({e}));
    ASSERT_TRUE(archive);
    EntryReaderHandle reader;
    ASSERT_EQ(OpenEntryReader(*archive, &reader), Status::kOk);
    // The third start lies 12345 bytes into the random-looking tail.
    const uint32_t starts[3] = {1000, 1u << 20, (5u << 19) + 12345};
    EntryReaderHandle copies[3];
    uint32_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // Each skip is relative, from the previous start to the next.
        ASSERT_EQ(SkipEntry(*reader, starts[i] - at), static_cast<int32_t>(starts[i] - at));
        ASSERT_EQ(CopyEntryReader(*reader, &copies[i]), Status::kOk);
        at = starts[i];
    }
    const uint32_t rest = static_cast<uint32_t>(content.size()) - at;
    // Asking to skip 10 bytes past the end passes only the rest.
    ASSERT_EQ(SkipEntry(*reader, rest + 10), static_cast<int32_t>(rest));
    // The original reader is freed before the copies read, so each copy must own its decoder,
    // window and input.
    reader.reset();
    std::string read[3];
    std::vector<char> buffer(50001);
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < 3; ++i) {
            const int32_t n = ReadEntry(*copies[i], buffer.data(), 50001);
            ASSERT_GE(n, 0);
            read[i].append(buffer.data(), static_cast<size_t>(n));
            more |= n > 0;
        }
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(read[i] == content.substr(starts[i])) << i;
}

TEST_F(UnzipTest, LocalHeadersMustAgreeWithTheDirectory) {
    // The first local header is at offset 0. Its fields: signature 0, flags 6, method 8, CRC 14,
    // compressed size 18, uncompressed size 22, name length 26, extra length 28.
    const std::string zip = MakeZip({{"name", "content", false}, {"next", "ok"}});
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool wide;
        Status open_status;
    } cases[] = {
        {"local signature", 0, 0x04034b51, true, Status::kBadZipFile},
        {"local method", 8, 8, false, Status::kBadZipFile},
        {"local CRC", 14, 0, true, Status::kBadZipFile},
        {"local compressed size", 18, 3, true, Status::kBadZipFile},
        {"local name length", 26, 5, false, Status::kBadZipFile},
        {"local encryption flag", 6, 1, false, Status::kUnsupported},
        {"local extra field running past the file", 28, 0xFFFF, false, Status::kBadZipFile},
        {"local ZIP64 size marker", 22, 0xFFFFFFFF, true, Status::kOk},
    };
    // Each field that disagrees with the directory gives kBadZipFile or kUnsupported. Only
    // 0xFFFFFFFF in the local uncompressed size is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = zip;
        if (c.wide) {
            Write32(&damaged, c.at, c.value);
        } else {
            Write16(&damaged, c.at, c.value);
        }
        ArchiveHandle archive = OpenBytes(damaged);
        ASSERT_TRUE(archive);
        EXPECT_EQ(OpenCurrentEntry(*archive), c.open_status);
    }
    // A local header offset past the end of the file.
    std::string damaged = zip;
    // Bytes 42 to 45 of the first directory record hold its local-header offset.
    Write32(&damaged, DirectoryAt(zip) + 42, 0x7FFFFFF0);
    ArchiveHandle archive = OpenBytes(damaged);
    ASSERT_TRUE(archive);
    EXPECT_EQ(OpenCurrentEntry(*archive), Status::kBadZipFile);
}

TEST_F(UnzipTest, ArchivesWithBrokenEndRecordsOrDirectoriesDoNotOpen) {
    const std::string zip =
        MakeZip({{"a", "A"}, {"b", "B"}, {"c", "C"}}, {test::FakeProgram(2000)});
    const size_t end = EndRecordAt(zip);
    // DirectoryAt counts from the archive, so the bytes placed before the archive are added to
    // reach the record in the file.
    const size_t directory = 2000 + 2 + DirectoryAt(zip);  // offsets count from the archive
    auto patched = [&](size_t at, uint32_t value, bool wide) {
        std::string s = zip;
        if (wide) {
            Write32(&s, at, value);
        } else {
            Write16(&s, at, value);
        }
        return s;
    };
    std::string zip64 = zip;
    // A 20-byte ZIP64 end locator (its signature and 16 zero bytes) is placed just before the end
    // record, so the archive claims ZIP64 and is refused.
    zip64.insert(end, std::string("PK\x06\x07", 4) + std::string(16, '\0'));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"no archive", test::FakeProgram(5000)},
        {"cut before the end record", zip.substr(0, end + 10)},
        {"second volume", patched(end + 4, 1, false)},
        {"directory on another disk", patched(end + 6, 1, false)},
        {"counts disagree", patched(end + 8, 1, false)},
        {"directory larger than the file", patched(end + 12, 0x7FFFFFFF, true)},
        {"directory offset past the end record", patched(end + 16, 0xFFFFFF00, true)},
        {"ZIP64 end locator", zip64},
        {"damaged signature of the second record", patched(directory + 46 + 1, 0x0201, false)},
        {"name of the first record running past the file", patched(directory + 28, 0xFFFF, false)},
        {"more entries declared than present",
         [&] {
             // Both entry counts at end + 8 and end + 10 say 4 while only 3 records exist.
             std::string s = patched(end + 8, 4, false);
             Write16(&s, end + 10, 4);
             return s;
         }()},
    };
    // The unpatched archive must be found at the computed place and must open, so each failure
    // below comes from its own patch.
    ASSERT_EQ(zip.compare(directory, 4, "PK\x01\x02"), 0);
    ASSERT_TRUE(OpenBytes(zip));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(OpenBytes(c.bytes));
    }
}

}  // namespace
}  // namespace sp::unzip
