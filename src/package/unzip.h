// Reads a ZIP archive that sits at the end of a file, over zlib.
//
// The archive is found from its end-of-central-directory record, so any bytes may
// come before it (the program that carries the package) and an archive comment of
// up to 65,535 bytes may follow it. Entry offsets may be counted from the start of
// the archive (a ZIP concatenated onto the program) or from the start of the file
// (a ZIP whose offsets were adjusted, or written in append mode): the distance
// between where the central directory says it ends and where the end record
// really is tells which.
//
// The central directory is read once, when the archive is opened; walking and
// locating entries then work on that inventory and never read it again. An
// archive whose directory cannot be read whole does not open. Entry
// data is read in a streaming way: memory stays bounded whatever the entry sizes
// declare, and every offset and size is checked against the file before use.
//
// Like the reader it stands in for, an archive has one current entry (the walking
// position) and at most one entry open for reading, the current one.
//
// Supported: stored (0), deflated (8) and LZMA (14) entries, with or without a
// data descriptor (general purpose bit 3), in a single-volume archive. An LZMA
// entry's data is the SDK's version (2 bytes), the size of its properties (2
// bytes, 5), the 5 property bytes, then the raw stream, with or without its end
// marker (general purpose bit 1 says it is there; either is read). Its decoder
// keeps a window of the dictionary size or the entry's size, whichever is
// smaller, at most kMaxLzmaWindow. Encrypted entries, other methods and ZIP64
// entries fail when they are opened; an archive that spans volumes, or whose end
// records need ZIP64, fails to open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sp::unzip {

// What an operation of the reader came to. The values of the reader this module
// stands in for, where they have a counterpart there. The reads, which return a
// count, return a failure as its negative value (ReadStatus).
enum class Status : int32_t {
    kOk = 0,
    kEndOfList = -100,    // no further entry, or no entry of that name
    kErrno = -1,          // the file could not be read
    kParamError = -102,   // no current entry, or no entry open
    kBadZipFile = -103,   // a damaged or inconsistent structure
    kCrcError = -105,     // the data read does not match the entry's CRC-32
    kUnsupported = -106,  // encryption, a method other than 0, 8 and 14, ZIP64,
                          // an LZMA window above kMaxLzmaWindow
    kDataError = -107,    // the entry's data is damaged or ends too early
};

// The status of a read's result: kOk for a count, else the failure it stands for.
constexpr Status ReadStatus(int32_t read) {
    return read >= 0 ? Status::kOk : static_cast<Status>(read);
}

// The largest window that an LZMA entry may need (the smaller of its dictionary
// and its size). The patch applier reads one entry at up to four places at once,
// each with a window of its own: at most 4 x 16 MiB, which with the applier's
// cache of the old file keeps patching within the installer's budget of 128 MiB
// (the vendor tool writes 8 MiB dictionaries: 32 MiB in all).
constexpr uint32_t kMaxLzmaWindow = 16u << 20;

// Stored names are taken up to this many bytes (and up to their first zero byte).
constexpr size_t kMaxNameLength = 261;
// Names of this length or more are never found by LocateEntry.
constexpr size_t kMaxLocateLength = 256;

// What the central directory says about one entry.
struct EntryInfo {
    std::string name;              // up to kMaxNameLength bytes, cut at the first zero byte
    uint16_t version_made_by = 0;  // high byte: host system (0 MS-DOS, 3 Unix)
    uint16_t version_needed = 0;
    uint16_t flags = 0;           // general purpose bit flag
    uint16_t method = 0;          // 0 stored, 8 deflated, 14 LZMA
    uint32_t dos_date_time = 0;   // date in the high 16 bits, time in the low
    platform::CalendarTime date;  // the same, split (SplitDosDateTime)
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;  // low byte: MS-DOS attributes; Unix mode above
    // The last-write time in seconds since 1970 (UTC), from the extended
    // timestamp extra field (0x5455) of the central directory when the entry has
    // one: unlike the MS-DOS time, it means the same in every time zone.
    bool has_unix_time = false;
    uint32_t unix_time = 0;
};

// Splits a packed MS-DOS date and time (date in the high 16 bits) into its fields
// as stored: the year is 1980 to 2107, the month 1 to 12 as the calendar counts,
// the second even (the format has a 2-second resolution). Fields the format
// allows but no calendar has (a month or day of 0, an hour of 24) are passed on
// as they are, for the time conversion to refuse.
platform::CalendarTime SplitDosDateTime(uint32_t dos_date_time);

// An open archive. Opaque; owned through ArchiveHandle.
struct Archive;
struct ArchiveCloser {
    void operator()(Archive* archive) const;
};
using ArchiveHandle = std::unique_ptr<Archive, ArchiveCloser>;

// Opens the archive at the end of the file `path`. Returns an empty handle when
// the file cannot be read, carries no archive, or any record of the central
// directory is damaged or lies outside the file. On success the first entry, if
// any, is current.
ArchiveHandle Open(const std::string& path);

// Closes the archive (and an entry still open). The handle is empty afterwards.
void Close(ArchiveHandle* archive);

// Makes the first entry current; kEndOfList for an archive without entries.
// Closes an open entry.
Status GoToFirstEntry(Archive& archive);

// Makes the next entry current, in central-directory order. kEndOfList after the
// last entry (the last entry stays current) or when no entry is current. Closes
// an open entry.
Status GoToNextEntry(Archive& archive);

// Fills `info` with the current entry's information. kParamError when no entry is
// current.
Status GetCurrentEntryInfo(const Archive& archive, EntryInfo* info);

// Makes current the first entry, in central-directory order, whose name equals
// `name` without regard to ASCII letter case. kEndOfList when there is none, or
// when `name` has kMaxLocateLength bytes or more; the current entry is then
// unchanged. Closes an open entry when it finds one.
Status LocateEntry(Archive& archive, std::string_view name);

// Opens the current entry for reading (closing one still open). kParamError when
// no entry is current; kUnsupported for encryption, another method, ZIP64 sizes
// or an LZMA window above kMaxLzmaWindow; kBadZipFile when its local header is
// missing, disagrees with the central directory, or its data would lie outside
// the file; kDataError for an LZMA entry whose header or properties are damaged,
// or when memory cannot be had; kErrno on a read failure.
Status OpenCurrentEntry(Archive& archive);

// Reads up to `size` bytes of the open entry's uncompressed data into `buffer`.
// Returns the number of bytes read (at most the entry's declared uncompressed
// size in total, whatever its data would yield), 0 once all of them have been
// read, or a negative status: kParamError when no entry is open, kDataError when
// the data is damaged or ends before the declared size, kErrno on a read failure.
int32_t ReadCurrentEntry(Archive& archive, void* buffer, uint32_t size);

// Closes the open entry. When all of its declared bytes were read, checks their
// CRC-32: kCrcError on a mismatch. An entry closed before its end is not checked.
// kParamError when no entry is open.
Status CloseCurrentEntry(Archive& archive);

// ---- Readers of one entry at several places ------------------------------------
//
// A reader reads an entry's uncompressed data from its own position, apart from
// the open entry and from other readers, so that one entry can be read at several
// places at once (a patch's three blocks) without holding it in memory. Readers
// keep no CRC-32: a caller that needs the content proven proves it otherwise.
// A reader uses its archive's file: it must not outlive the archive, and the
// readers of one archive are used from one thread.
struct EntryReader;
struct EntryReaderCloser {
    void operator()(EntryReader* reader) const;
};
using EntryReaderHandle = std::unique_ptr<EntryReader, EntryReaderCloser>;

// Opens a reader at the start of the current entry's data; the open entry, if
// any, stays open. Fails with the codes of OpenCurrentEntry, and kDataError when
// memory cannot be had; `*reader` is then empty.
Status OpenEntryReader(Archive& archive, EntryReaderHandle* reader);

// Makes `*copy` a second reader at the place where `reader` stands (a deflated
// entry's inflate state, an LZMA entry's decoder and window are copied, so
// nothing is read twice). kDataError when
// memory cannot be had; `*copy` is then empty. A failed reader copies as failed.
Status CopyEntryReader(EntryReader& reader, EntryReaderHandle* copy);

// Reads from the reader's place as ReadCurrentEntry reads from the open entry,
// with the same results. A failure sticks: later reads return it again.
int32_t ReadEntry(EntryReader& reader, void* buffer, uint32_t size);

// Moves the reader on by `count` bytes (fewer when the entry's declared data ends
// first) as ReadEntry would read them, without handing them out; stored data is
// not read at all. Returns the number of bytes passed over, or a negative status
// as ReadEntry.
int32_t SkipEntry(EntryReader& reader, uint32_t count);

}  // namespace sp::unzip
