/*
 * Checks UpdatePackage, which opens an update program with a ZIP archive behind it. It exposes the
 * sorted names of the non-empty entries, counts of "add/" and "update/" entries, reads of one
 * entry's text or bytes, and five list files. Each package is built by MakeZip behind a fake
 * program of 20000 bytes, in either offset convention, and written to a file of its own. A read
 * fails when the CRC-32 or the declared size does not match the data. When the file has no
 * archive, every list is empty and every read fails.
 */
#include "package/package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace sp {
namespace {

using test::MakeZip;
using test::ZipEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A list line as this system sees it: the package's "\" separators converted.
std::string Native(std::string line) {
    // Applies to one expected line what ToNativeSeparators does to a list, so expectations can be
    // written in the package's "\" form.
    for (char& c : line) {
        if (c == '\\') c = platform::kSeparator;
    }
    return line;
}

class PackageTest : public ::testing::Test {
  protected:
    std::string WritePackage(const std::vector<ZipEntry>& entries,
                             test::Offsets offsets = test::Offsets::kFromArchiveStart) {
        // count_ gives each package a new file name, so packages built within one test do not
        // overwrite each other.
        return dir_.Write("update" + std::to_string(count_++) + ".exe",
                          MakeZip(entries, {test::FakeProgram(20000), offsets}));
    }

    test::TempDir dir_;
    int count_ = 0;
};

TEST_F(PackageTest, InventoryKeepsNonEmptyEntriesSortedWithoutRegardToCase) {
    // Both offset conventions must give the same inventory.
    for (test::Offsets offsets :
         {test::Offsets::kFromArchiveStart, test::Offsets::kFromFileStart}) {
        // Directory entries ("add/", "add/sub/") and the empty "add/empty.txt" are left out.
        // AddCount counts "Add/ten.bin", whose prefix matches without regard to case. UpdateCount
        // counts the two "update/" patches but not "updates.txt", which lacks the "/".
        UpdatePackage package(WritePackage({{"zeta", "z"},
                                            {"add/", ""},
                                            {"add/sub/", ""},
                                            {"add/empty.txt", "", false},
                                            {"Add/ten.bin", "0123456789"},
                                            {"update/a.pat", "patch a"},
                                            {"UPDATE/B.pat", "patch b"},
                                            {"updates.txt", "not a patch"},
                                            {"install", "ProductName=Demo"},
                                            {"Alpha", "first"}},
                                           offsets));
        ASSERT_NE(package.Archive(), nullptr);
        // The case-insensitive order puts "Add/ten.bin" before "Alpha" ("d" < "l"), and
        // "UPDATE/B.pat" before "updates.txt" because "/" (0x2F) is below "s".
        EXPECT_THAT(package.Entries(),
                    ElementsAre("Add/ten.bin", "Alpha", "install", "update/a.pat", "UPDATE/B.pat",
                                "updates.txt", "zeta"));
        EXPECT_EQ(package.AddCount(), 1);
        EXPECT_EQ(package.UpdateCount(), 2);
    }
}

TEST_F(PackageTest, MembershipIsExactWhileReadsIgnoreCase) {
    UpdatePackage package(
        WritePackage({{"MESSAGES", "CaptionNext=Next"}, {"install", "Silent=1"}}));
    // HasEntry matches bytes exactly, so "messages" misses "MESSAGES", and the prefix "instal"
    // matches nothing. ReadEntryText looks a name up without regard to case.
    EXPECT_FALSE(package.HasEntry("messages"));
    EXPECT_TRUE(package.HasEntry("MESSAGES"));
    EXPECT_TRUE(package.HasEntry("install"));
    EXPECT_FALSE(package.HasEntry("Install"));
    EXPECT_FALSE(package.HasEntry("instal"));

    std::string text;
    EXPECT_TRUE(package.ReadEntryText("messages", &text));
    EXPECT_EQ(text, "CaptionNext=Next");
    EXPECT_TRUE(package.ReadEntryText("INSTALL", &text));
    EXPECT_EQ(text, "Silent=1");
    // A failed read empties the output rather than leaving the earlier text in it.
    EXPECT_FALSE(package.ReadEntryText("missing", &text));
    EXPECT_EQ(text, "");
}

TEST_F(PackageTest, ReadsAreByteExactAndCheckTheCrc) {
    // The 13 bytes hold NUL, 0xFF and "\r\n", so a text read must neither stop at NUL nor alter
    // line ends.
    const std::string binary("BM\0\0\x01\xFF\r\n\0tail", 13);
    ZipEntry bad_crc{"notes.rtf", "{\\rtf1 notes}"};
    bad_crc.crc = 0xDEADBEEF;
    // The content is 15 bytes but 100 are declared, so the read runs out of data and fails.
    ZipEntry short_data{"license.rtf", "{\\rtf1 license}", false};
    short_data.uncompressed_size = 100;
    UpdatePackage package(WritePackage({{"pic.bmp", binary, false}, bad_crc, short_data}));

    std::string text;
    ASSERT_TRUE(package.ReadEntryText("pic.bmp", &text));
    EXPECT_EQ(text, binary);
    EXPECT_FALSE(package.ReadEntryText("notes.rtf", &text));
    EXPECT_FALSE(package.ReadEntryText("license.rtf", &text));

    // The buffer starts as 1000 bytes of 0xAA and must end up holding exactly the 13 entry bytes,
    // so ReadEntryStream sizes it to the entry.
    std::vector<uint8_t> stream(1000, 0xAA);
    ASSERT_TRUE(package.ReadEntryStream(&stream, "PIC.BMP"));
    EXPECT_EQ(std::string(stream.begin(), stream.end()), binary);
    EXPECT_FALSE(package.ReadEntryStream(&stream, "notes.rtf"));
}

// Into a buffer of the caller's: the status tells a damaged CRC-32 (the bytes are
// there) from data that is not all there.
TEST_F(PackageTest, ReadingIntoTheCallersBufferSaysWhatWentWrong) {
    // 300000 bytes make the failures below show up deep in the entry rather than in its first
    // read.
    const std::string content = test::TestBytes(300000, 5, true);  // many reads deep
    ZipEntry bad_crc{"bad-crc", content};
    bad_crc.crc = 0xDEADBEEF;
    ZipEntry stored_short{"stored-short", content.substr(0, 10), false};
    stored_short.uncompressed_size = 20;
    ZipEntry deflated_short{"deflated-short", content};
    // One byte more is declared than the deflated stream yields.
    deflated_short.uncompressed_size = 300001;
    UpdatePackage package(
        WritePackage({{"sound", content}, bad_crc, stored_short, deflated_short}));
    unzip::Archive& archive = *package.Archive();

    const struct {
        const char* name;
        uint32_t size;
        unzip::Status status;
        size_t same_bytes;  // how much of `content` the buffer then holds
    } cases[] = {
        {"sound", 300000, unzip::Status::kOk, 300000},
        {"sound", 1000, unzip::Status::kOk, 1000},  // the start of it: no CRC-32 to check
        {"sound", 300001, unzip::Status::kDataError, 300000},
        {"bad-crc", 300000, unzip::Status::kCrcError, 300000},
        {"stored-short", 20, unzip::Status::kDataError, 10},
        {"deflated-short", 300001, unzip::Status::kDataError, 300000},
    };
    // A read of 1000 bytes of "sound" stops before the end, so there is no CRC-32 to check and it
    // gives kOk. Asking "sound" for 300001 bytes runs out at 300000 and gives kDataError with all
    // 300000 in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        ASSERT_EQ(unzip::LocateEntry(archive, c.name), unzip::Status::kOk);
        std::string buffer(c.size, '\xAA');
        // ReadCurrentEntryInto works on the entry LocateEntry made current and leaves it closed,
        // so the ReadOpenEntryFully call below sees no open entry and reports kParamError.
        EXPECT_EQ(ReadCurrentEntryInto(archive, &buffer[0], c.size), c.status);
        EXPECT_EQ(buffer.substr(0, c.same_bytes), content.substr(0, c.same_bytes));
        EXPECT_EQ(unzip::ReadStatus(ReadOpenEntryFully(archive, &buffer[0], 1)),
                  unzip::Status::kParamError);  // closed
    }
}

TEST_F(PackageTest, DeclaredSizesBeyondWhatTheDataCanYieldFail) {
    ZipEntry bomb{"install", std::string(1000, 'a')};
    // Only about a thousand compressible bytes back this declared size of almost 2 GiB, so reading
    // it must fail rather than be attempted.
    bomb.uncompressed_size = 0x7FFFFF00;  // far beyond what a few compressed bytes can give
    ZipEntry huge{"messages", "x"};
    huge.uncompressed_size = 0x80000000;  // 2 GiB: outside the design
    ZipEntry overstated{"key.files", test::TestBytes(200000, 3, false)};
    // 150 MiB could come from 200000 compressed bytes, but the data is random-looking test bytes,
    // so the stream ends long before and the read fails.
    overstated.uncompressed_size = 150 << 20;  // possible for its compressed size, but not real
    UpdatePackage package(WritePackage({bomb, huge, overstated}));
    std::string text;
    EXPECT_FALSE(package.ReadEntryText("install", &text));
    EXPECT_FALSE(package.ReadEntryText("messages", &text));
    EXPECT_FALSE(package.ReadEntryText("key.files", &text));
    // key.files could not be read, so KeyFiles loads nothing.
    EXPECT_THAT(package.KeyFiles(), IsEmpty());
}

// A read by name leaves its entry current, so a walk started after reading "b" goes on to "c".
TEST_F(PackageTest, ReadingByNameMovesTheCurrentEntry) {
    UpdatePackage package(WritePackage({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    std::string text;
    ASSERT_TRUE(package.ReadEntryText("b", &text));
    unzip::EntryInfo info;
    ASSERT_EQ(unzip::GetCurrentEntryInfo(*package.Archive(), &info), unzip::Status::kOk);
    EXPECT_EQ(info.name, "b");
    ASSERT_EQ(unzip::GoToNextEntry(*package.Archive()), unzip::Status::kOk);
    ASSERT_EQ(unzip::GetCurrentEntryInfo(*package.Archive(), &info), unzip::Status::kOk);
    EXPECT_EQ(info.name, "c");
}

TEST_F(PackageTest, LoadsTheFiveListsSortedWithThisSystemsSeparator) {
    const std::string digest_a(40, 'a');
    const std::string digest_b(40, 'b');
    ZipEntry key_files{"key.files", digest_b + " b.dll\r\n" + digest_a + " A.exe\r\n"};
    // A CRC of 1 cannot match, so key.files fails to read and KeyFiles must come out empty, not
    // partly parsed.
    key_files.crc = 1;  // unreadable: gives an empty list
    // "New.Files" is still found as the new-files list, so list names are looked up without regard
    // to case.
    UpdatePackage package(WritePackage({
        {"delete.dirs", "Data\r\nData\\Sub\\Deep\r\nData\\Sub"},
        {"delete.files", "b.txt\r\nA.txt\r\na.dat\r\n"},
        {"old.files", digest_b + " Data\\b.dll\r\n" + digest_a + " app.exe\r\n"},
        {"New.Files", digest_a + " x\n y\r\n\r\n"},
        key_files,
    }));
    // Prefix-first order puts "Data" before "Data\Sub" before "Data\Sub\Deep", and only then are
    // separators converted.
    EXPECT_THAT(package.DeleteDirs(),
                ElementsAre("Data", Native("Data\\Sub"), Native("Data\\Sub\\Deep")));
    EXPECT_THAT(package.DeleteFiles(), ElementsAre("a.dat", "A.txt", "b.txt"));
    // Whole lines are sorted digest included, so the line with the "a" digest comes before the one
    // with the "b" digest, whatever the file names.
    EXPECT_THAT(package.OldFiles(),
                ElementsAre(digest_a + " app.exe", Native(digest_b + " Data\\b.dll")));
    // "x\n y" stays one item because a lone "\n" does not split. The blank line after it gives an
    // empty item, which sorts first.
    EXPECT_THAT(package.NewFiles(), ElementsAre("", digest_a + " x\n y"));
    EXPECT_THAT(package.KeyFiles(), IsEmpty());
}

TEST_F(PackageTest, ListsAreSortedAsWrittenBeforeSeparatorsChange) {
    // "\" (0x5C) sorts after "-" (0x2D) and "." (0x2E) but before "_" (0x5F);
    // "/" (0x2F) would sort before both. The order must be the package's.
    UpdatePackage package(WritePackage({{"delete.dirs", "a_b\r\na\\b\r\na-b\r\na.b\r\n"}}));
    // In "\" form the order is a-b, a.b, a\b, a_b. Had "/" been put in first, "a/b" would come
    // before "a-b".
    EXPECT_THAT(package.DeleteDirs(), ElementsAre("a-b", "a.b", Native("a\\b"), "a_b"));
}

TEST_F(PackageTest, WithoutAnArchiveEverythingIsEmptyAndReadsFail) {
    // The three paths are a program without an archive, a file that does not exist, and a
    // directory.
    const std::string not_a_package = dir_.Write("plain.exe", test::FakeProgram(5000));
    for (const std::string& path :
         {not_a_package, dir_.File("missing.exe"), dir_.path().string()}) {
        SCOPED_TRACE(path);
        UpdatePackage package(path);
        EXPECT_EQ(package.Archive(), nullptr);
        EXPECT_THAT(package.Entries(), IsEmpty());
        EXPECT_EQ(package.AddCount(), 0);
        EXPECT_EQ(package.UpdateCount(), 0);
        EXPECT_THAT(package.DeleteFiles(), IsEmpty());
        EXPECT_THAT(package.NewFiles(), IsEmpty());
        // The starting text shows that a failed read clears it.
        std::string text = "left over";
        EXPECT_FALSE(package.ReadEntryText("install", &text));
        EXPECT_EQ(text, "");
        EXPECT_FALSE(package.HasEntry("install"));
    }
}

}  // namespace
}  // namespace sp
