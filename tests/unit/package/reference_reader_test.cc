// Our reader against libminizip, the reader it stands in for, over a corpus of
// valid and damaged archives: they must agree on whether the archive opens, on
// the entries and their information, on the content, and on which reads fail.
//
// Deliberate differences, which the comparison allows:
// - An archive whose central directory has a damaged record does not open. The
//   reference opens it, walks up to the damage, and then finds no entry by name.
// - Entries that we refuse to open as unsupported (encryption flags, methods
//   other than stored and deflated): the reference reads their raw bytes.
// - Entries whose compressed data would run past the end of the file: we fail
//   them when they are opened, the reference may still read them.
// - An archive without entries at the very start of the file, which the
//   reference cannot find, and whose walk it reports as damaged.
// - An end record cut short by the end of the file (see DamagedArchives).
#include <gtest/gtest.h>
#include <unzip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "package/unzip.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace sp {
namespace {

using test::MakeZip;
using test::ZipEntry;

enum class Walk { kEnd, kError };

struct Entry {
    std::string name;
    uint32_t version_made_by = 0, flags = 0, method = 0, dos_date_time = 0, crc = 0;
    uint32_t compressed_size = 0, uncompressed_size = 0, external_attributes = 0;
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool unsupported = false;  // ours only
    bool read_whole = false;
    std::string content;

    bool SameInfo(const Entry& o) const {
        return name == o.name && version_made_by == o.version_made_by && flags == o.flags &&
               method == o.method && dos_date_time == o.dos_date_time && crc == o.crc &&
               compressed_size == o.compressed_size && uncompressed_size == o.uncompressed_size &&
               external_attributes == o.external_attributes && year == o.year && month == o.month &&
               day == o.day && hour == o.hour && minute == o.minute && second == o.second;
    }
};

struct Observed {
    bool opened = false;
    std::vector<Entry> entries;
    Walk walk_end = Walk::kEnd;
    std::vector<std::string> located;  // per probe: the name found, or "-"
};

constexpr uint32_t kChunk = 7000;

std::vector<std::string> Probes(const Observed& o) {
    std::vector<std::string> probes = {"install", "missing", std::string(300, 'n')};
    for (const Entry& e : o.entries) {
        probes.push_back(e.name);
        std::string upper = e.name;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        probes.push_back(upper);
    }
    return probes;
}

Observed ObserveOurs(const std::string& path, const std::vector<std::string>& probes) {
    Observed o;
    unzip::ArchiveHandle archive = unzip::Open(path);
    o.opened = static_cast<bool>(archive);
    if (!archive) return o;
    unzip::Status status = unzip::GoToFirstEntry(*archive);
    for (; status == unzip::Status::kOk; status = unzip::GoToNextEntry(*archive)) {
        unzip::EntryInfo info;
        EXPECT_EQ(unzip::GetCurrentEntryInfo(*archive, &info), unzip::Status::kOk);
        Entry e;
        e.name = info.name;
        e.version_made_by = info.version_made_by;
        e.flags = info.flags;
        e.method = info.method;
        e.dos_date_time = info.dos_date_time;
        e.crc = info.crc;
        e.compressed_size = info.compressed_size;
        e.uncompressed_size = info.uncompressed_size;
        e.external_attributes = info.external_attributes;
        e.year = static_cast<uint32_t>(info.date.year);
        e.month = static_cast<uint32_t>(info.date.month - 1);  // the reference counts from 0
        e.day = static_cast<uint32_t>(info.date.day);
        e.hour = static_cast<uint32_t>(info.date.hour);
        e.minute = static_cast<uint32_t>(info.date.minute);
        e.second = static_cast<uint32_t>(info.date.second);
        unzip::Status opened = unzip::OpenCurrentEntry(*archive);
        e.unsupported = opened == unzip::Status::kUnsupported;
        if (opened == unzip::Status::kOk) {
            std::vector<char> buffer(kChunk);
            bool failed = false;
            for (;;) {
                int32_t n = unzip::ReadCurrentEntry(*archive, buffer.data(), kChunk);
                if (n < 0) failed = true;
                if (n <= 0) break;
                e.content.append(buffer.data(), static_cast<size_t>(n));
            }
            failed |= unzip::CloseCurrentEntry(*archive) != unzip::Status::kOk;
            e.read_whole = !failed && e.content.size() == e.uncompressed_size;
        }
        o.entries.push_back(e);
    }
    o.walk_end = status == unzip::Status::kEndOfList ? Walk::kEnd : Walk::kError;
    for (const std::string& probe : probes) {
        unzip::EntryInfo info;
        if (unzip::LocateEntry(*archive, probe) == unzip::Status::kOk &&
            unzip::GetCurrentEntryInfo(*archive, &info) == unzip::Status::kOk) {
            o.located.push_back(info.name);
        } else {
            o.located.push_back("-");
        }
    }
    return o;
}

// The data of the current, opened entry would run past the end of the file.
bool DataPastEnd(unzFile z, const unz_file_info64& info, uint64_t file_size) {
    uint64_t data = unzGetCurrentFileZStreamPos64(z);
    return data > file_size || file_size - data < info.compressed_size;
}

Observed ObserveReference(const std::string& path, uint64_t file_size,
                          const std::vector<std::string>& probes, std::vector<bool>* past_end) {
    Observed o;
    unzFile z = unzOpen(path.c_str());
    o.opened = z != nullptr;
    if (!z) return o;
    int status = unzGoToFirstFile(z);
    for (; status == UNZ_OK; status = unzGoToNextFile(z)) {
        unz_file_info64 info;
        char name[261];
        if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            status = UNZ_BADZIPFILE;
            break;
        }
        Entry e;
        e.name.assign(name, std::min<size_t>(info.size_filename, sizeof name));
        e.name = e.name.substr(0, e.name.find('\0'));
        e.version_made_by = static_cast<uint32_t>(info.version);
        e.flags = static_cast<uint32_t>(info.flag);
        e.method = static_cast<uint32_t>(info.compression_method);
        e.dos_date_time = static_cast<uint32_t>(info.dosDate);
        e.crc = static_cast<uint32_t>(info.crc);
        e.compressed_size = static_cast<uint32_t>(info.compressed_size);
        e.uncompressed_size = static_cast<uint32_t>(info.uncompressed_size);
        e.external_attributes = static_cast<uint32_t>(info.external_fa);
        e.year = info.tmu_date.tm_year;
        e.month = info.tmu_date.tm_mon;
        e.day = info.tmu_date.tm_mday;
        e.hour = info.tmu_date.tm_hour;
        e.minute = info.tmu_date.tm_min;
        e.second = info.tmu_date.tm_sec;
        bool data_past_end = false;
        if (unzOpenCurrentFile(z) == UNZ_OK) {
            data_past_end = DataPastEnd(z, info, file_size);
            std::vector<char> buffer(kChunk);
            bool failed = false;
            for (;;) {
                int n = unzReadCurrentFile(z, buffer.data(), kChunk);
                if (n < 0) failed = true;
                if (n <= 0) break;
                e.content.append(buffer.data(), static_cast<size_t>(n));
            }
            failed |= unzCloseCurrentFile(z) != UNZ_OK;
            e.read_whole = !failed && e.content.size() == e.uncompressed_size;
        }
        past_end->push_back(data_past_end);
        o.entries.push_back(e);
    }
    o.walk_end = status == UNZ_END_OF_LIST_OF_FILE ? Walk::kEnd : Walk::kError;
    for (const std::string& probe : probes) {
        unz_file_info64 info;
        char name[261];
        // 2: without regard to case, whatever the platform's default.
        if (unzLocateFile(z, probe.c_str(), 2) == UNZ_OK &&
            unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) ==
                UNZ_OK) {
            std::string found(name, std::min<size_t>(info.size_filename, sizeof name));
            o.located.push_back(found.substr(0, found.find('\0')));
        } else {
            o.located.push_back("-");
        }
    }
    unzClose(z);
    return o;
}

class ReferenceReaderTest : public ::testing::Test {
  protected:
    // Compares both readers on `bytes`; returns false (with a failure) on a disagreement.
    bool Agree(const std::string& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        const std::string path = dir_.Write("corpus.zip", bytes);
        // Probes come from a first look by our reader, so both get the same ones.
        Observed first = ObserveOurs(path, {});
        const std::vector<std::string> probes = Probes(first);
        Observed ours = ObserveOurs(path, probes);
        std::vector<bool> past_end;
        Observed ref = ObserveReference(path, bytes.size(), probes, &past_end);

        bool same = true;
        auto check = [&](bool ok, const std::string& message) {
            if (!ok) ADD_FAILURE() << message;
            same &= ok;
        };
        if (!ref.opened || !ours.opened) {
            bool empty_at_start = ours.opened && ours.entries.empty() && bytes.size() == 22;
            bool damaged_directory = ref.opened && ref.walk_end == Walk::kError;
            check(ours.opened == ref.opened || empty_at_start || damaged_directory,
                  "opened: ours " + std::to_string(ours.opened) + ", reference " +
                      std::to_string(ref.opened));
            return same;
        }
        check(ours.entries.size() == ref.entries.size(),
              "entries walked: ours " + std::to_string(ours.entries.size()) + ", reference " +
                  std::to_string(ref.entries.size()));
        // Without entries the reference reads the end record as a damaged first one.
        if (!ours.entries.empty())
            check(ours.walk_end == ref.walk_end, "the walk ends differently");
        for (size_t i = 0; i < std::min(ours.entries.size(), ref.entries.size()); ++i) {
            const Entry& a = ours.entries[i];
            const Entry& b = ref.entries[i];
            const std::string which = "entry " + std::to_string(i) + " '" + a.name + "'";
            check(a.SameInfo(b), "information of " + which);
            if (a.unsupported) continue;
            const bool allowed = !a.read_whole && b.read_whole && past_end[i];
            check(a.read_whole == b.read_whole || allowed,
                  which + " read: ours " + std::to_string(a.read_whole) + ", reference " +
                      std::to_string(b.read_whole));
            if (a.read_whole && b.read_whole) check(a.content == b.content, "content of " + which);
        }
        check(ours.located == ref.located, "locating by name");
        return same;
    }

    test::TempDir dir_;
};

std::vector<ZipEntry> Sample() {
    ZipEntry unix_entry{"bin/Tool", test::TestBytes(3000, 21, true)};
    unix_entry.version_made_by = 0x031E;
    unix_entry.external_attributes = 0x81ED0000;
    unix_entry.dos_date_time = test::PackDosDateTime(2031, 7, 4, 5, 6, 8);
    return {
        {"install", "ProductName=Demo\r\n"},
        {"add/app.bin", test::TestBytes(2000, 22, false), false},
        unix_entry,
        {"Add/streamed.txt", test::TestBytes(1500, 23, true), true, true},
        {"add/dir/", ""},
        {"INSTALL", "second of the same name"},
    };
}

TEST_F(ReferenceReaderTest, ValidArchives) {
    ZipEntry long_name{std::string(280, 'L'), "long"};
    ZipEntry zero_in_name{std::string("a\0b", 3), "zero"};
    ZipEntry no_month{"no-month", "m"};
    no_month.dos_date_time = 0x00210000;  // day 1, month field 0
    std::vector<ZipEntry> odd = {long_name, zero_in_name, no_month};
    const std::string program = test::FakeProgram(30000);
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        test::ZipLayout layout;
    } cases[] = {
        {"bare", Sample(), {}},
        {"concatenated", Sample(), {program, test::Offsets::kFromArchiveStart}},
        {"adjusted", Sample(), {program, test::Offsets::kFromFileStart, "a comment"}},
        {"odd names and dates", odd, {program}},
        {"no entries after a program", {}, {program}},
        {"no entries", {}, {}},
        {"comment within the reference's reach",
         Sample(),
         {program, test::Offsets::kFromFileStart, std::string(65000, 'c')}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Agree(MakeZip(c.entries, c.layout), c.what));
}

TEST_F(ReferenceReaderTest, ArchivesFromInfoZip) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip missing";
    const std::filesystem::path source = dir_.path() / "source";
    std::filesystem::create_directories(source / "sub" / "empty");
    dir_.Write("source/sub/text.txt", test::TestBytes(50000, 31, true));
    dir_.Write("source/noise.bin", test::TestBytes(20000, 32, false));
    dir_.Write("source/empty.txt", "");
    const std::string zip = dir_.File("infozip.zip");
    for (const char* options : {"-q -r", "-q -r -0", "-q -r -fz- - . | cat >"}) {
        SCOPED_TRACE(options);
        std::filesystem::remove(zip);
        const std::string command =
            "cd '" + source.string() + "' && zip " + options + " " +
            (std::string(options).find('|') == std::string::npos ? zip + " ." : zip);
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(zip, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_TRUE(Agree(bytes.str(), options));
    }
}

// Every byte of every header, changed in a few ways, and cuts at many lengths:
// both readers must reach the same verdicts.
TEST_F(ReferenceReaderTest, DamagedArchives) {
    const std::string base =
        MakeZip(Sample(), {test::FakeProgram(200), test::Offsets::kFromArchiveStart, "comment"});
    // Header bytes: everything but the entry data, which the CRC test covers.
    std::vector<size_t> positions;
    {
        size_t at = 0;
        while ((at = base.find("PK", at)) != std::string::npos) {
            const std::string sig = base.substr(at + 2, 2);
            size_t length = sig == std::string("\x03\x04", 2)   ? 30
                            : sig == std::string("\x01\x02", 2) ? 46
                            : sig == std::string("\x05\x06", 2) ? 22
                            : sig == std::string("\x07\x08", 2) ? 16
                                                                : 0;
            for (size_t i = 0; i < length && at + i < base.size(); ++i)
                positions.push_back(at + i);
            at += 2;
        }
    }
    ASSERT_GT(positions.size(), 300u);
    size_t disagreements = 0;
    for (size_t at : positions) {
        for (int change : {0x01, 0x08, 0x40, 0x80, 0xFF}) {
            std::string damaged = base;
            damaged[at] = static_cast<char>(damaged[at] ^ change);
            if (!Agree(damaged, "byte " + std::to_string(at) + " ^ " + std::to_string(change)) &&
                ++disagreements > 10) {
                FAIL() << "stopping after 10 disagreements";
            }
        }
    }
    // A cut through the end record itself is left out: the reference reads the
    // missing bytes as repeats of the last one it got and opens such a file.
    const size_t end_record = base.size() - 22 - 7;
    for (size_t keep = 0; keep < base.size(); keep += (keep + 64 > base.size() ? 1 : 37)) {
        if (keep > end_record + 4 && keep < end_record + 22) continue;
        if (!Agree(base.substr(0, keep), "cut to " + std::to_string(keep)) && ++disagreements > 10)
            FAIL() << "stopping after 10 disagreements";
    }
    // Data bytes: a flipped bit fails the read in both, never silently.
    for (size_t at = 260; at < 2000; at += 97) {
        std::string damaged = base;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        EXPECT_TRUE(Agree(damaged, "data byte " + std::to_string(at)));
    }
}

}  // namespace
}  // namespace sp
