// Writing the package: a ZIP archive appended to the stub, with libminizip's
// writer. Entries are packed by this tool (compress.h: stored, deflated at level
// 9, or LZMA) and handed to the writer raw. The writer knows no LZMA: such an
// entry is written as a stored one and marked as LZMA (method 14, version 6.3
// needed, end marker present) in its two headers when the archive is closed.
// The archive's offsets count from the start of the installer file.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "diff/compress.h"

namespace sp::vendor {

// What an entry carries besides its content.
struct EntryAttributes {
    uint32_t dos_date_time = 0;  // MS-DOS date in the high 16 bits, time in the low
    // The same time in seconds since 1970 (UTC), written as the extended
    // timestamp (extra field 0x5455) of both headers: the MS-DOS time is local
    // time without a zone, this one reads the same in every zone.
    int64_t unix_time = 0;
    uint32_t external = 0;  // st_mode << 16 | MS-DOS attributes
    uint16_t version_made_by = 0;
};

// An entry made on Unix (host 3) from a file's mode and last-write time (as
// local MS-DOS time and as UTC seconds): st_mode in the upper 16 bits of the external attributes,
// and in the low byte read-only (0x01) when no write bit is set, else archive (0x20).
EntryAttributes FileEntryAttributes(uint32_t mode, int64_t mtime);

// The MS-DOS date and time of `unix_time` as local time, within 1980..2107.
uint32_t DosDateTimeFromUnix(int64_t unix_time);

class PackageWriter {
  public:
    PackageWriter() = default;
    ~PackageWriter();
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Starts the archive at the end of the file `path`, which holds the stub.
    bool Open(const std::string& path, std::string* error);

    // Adds an entry with `content`. `packed`, when given, is the content as
    // PackEntry packed it, complete; else the content is deflated or stored.
    bool Add(const std::string& name, std::string_view content, const EntryAttributes& attributes,
             std::string* error, const PackedEntry* packed = nullptr);

    // Writes the central directory, marks the LZMA entries, and closes the file.
    bool Close(std::string* error);

  private:
    void* zip_ = nullptr;
    std::string path_;
    std::set<std::string> lzma_entries_;
};

}  // namespace sp::vendor
