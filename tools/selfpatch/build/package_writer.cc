/*
 * Writes the package as a ZIP archive through minizip, appended after the bytes already in the
 * output file. Call Open once, then Add for each entry, then Close. Add writes data already packed
 * (or deflates it itself) in raw mode, supplying the CRC and size of the unpacked content. LZMA
 * data is written under method 0, and Close rewrites those entries' method and version fields in
 * the finished file. Helpers build DOS timestamps, Unix timestamp extras and file attributes.
 */
#include "build/package_writer.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "build/file_errors.h"
#include "platform/little_endian.h"

namespace sp::vendor {

namespace {

// High byte is the host, low byte the version times ten: (3 << 8) | 20 = 788.
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;  // host 3 (Unix), ZIP 2.0
constexpr uint32_t kUtf8Names = 1u << 11;        // general purpose flag: names are UTF-8
constexpr uint32_t kLzmaEndMarker = 1u << 1;     // general purpose flag of LZMA entries
constexpr uint16_t kLzmaVersionNeeded = 63;      // ZIP 6.3 brought LZMA

// Names with bytes above 127 that form valid UTF-8 are flagged as UTF-8, so
// that other tools show them right; the installer takes names as bytes.
bool IsNonAsciiUtf8(const std::string& s) {
    bool non_ascii = false;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        non_ascii = true;
        // Lead bytes 0xC0 and 0xC1 are refused because they only form overlong encodings, and 0xF5
        // and above because they lie past U+10FFFF.
        if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        // The last continuation byte sits at i + extra, so it must lie inside the string; for "C3
        // A9" i + extra = 1 < 2.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    // Pure ASCII names return false and stay unflagged.
    return non_ascii;
}

// The extended timestamp extra field (0x5455, "UT"): its size (5), flags (bit
// 0: the last-write time follows) and the time as 32 bits, the same in the
// local and the central header. Times beyond what 32 bits hold are clamped.
std::string UnixTimeExtra(int64_t unix_time) {
    const uint32_t t = static_cast<uint32_t>(std::clamp<int64_t>(unix_time, 0, UINT32_MAX));
    // Header id "UT", data size 5 as 16 bits little-endian, then flag byte 1; the 4 time bytes
    // follow, 9 bytes in all.
    std::string field = {'U', 'T', 5, 0, 1};
    platform::AppendLe32(t, &field);
    return field;
}

}  // namespace

uint32_t DosDateTimeFromUnix(int64_t unix_time) {
    const std::time_t t = static_cast<std::time_t>(unix_time);
    std::tm local{};
    const std::tm* got = std::localtime(&t);
    if (got) local = *got;
    int year = got ? local.tm_year + 1900 : 1980;
    // Before the DOS epoch, clamps to day 1 of month 1 of 1980 at midnight.
    if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    // Past 2107 (1980 + 127, the largest 7-bit year offset), clamps to the last day of 2107 at
    // 23:59:58, since seconds are stored as 29 two-second units.
    if (year > 2107) return ((127u << 9) | (12u << 5) | 31u) << 16 | (23u << 11) | (59u << 5) | 29u;
    // Date: year offset in bits 9-15, month in 5-8, day in 0-4; time: hour in 11-15, minute in
    // 5-10, seconds halved in 0-4, so an odd second rounds down.
    const uint32_t date =
        static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const uint32_t time =
        static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return date << 16 | time;
}

EntryAttributes FileEntryAttributes(uint32_t mode, int64_t mtime) {
    EntryAttributes a;
    a.dos_date_time = DosDateTimeFromUnix(mtime);
    a.unix_time = mtime;
    // A write bit for owner, group or others counts as writable.
    const bool writable = (mode & 0222) != 0;
    // Unix mode in the high 16 bits; the DOS byte is 0x20 (archive) for writable files and 0x01
    // (read-only) otherwise, so mode 0100644 gives 0x81A40020.
    a.external = (mode << 16) | (writable ? 0x20u : 0x01u);
    a.version_made_by = kMadeByUnix;
    return a;
}

namespace {

// `what`, with the system's reason when the failed call left one (a full disk).
std::string WithReason(const std::string& what) {
    const std::string reason = SystemErrorText(errno);
    return reason.empty() ? what : what + ": " + reason;
}

}  // namespace

PackageWriter::~PackageWriter() {
    if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

bool PackageWriter::Open(const std::string& path, std::string* error) {
    path_ = path;
    // Cleared so that WithReason reports only what zipOpen itself left in errno.
    errno = 0;
    // APPEND_STATUS_CREATEAFTER adds the archive after the file's existing contents, such as the
    // stub.
    zip_ = zipOpen(path.c_str(), APPEND_STATUS_CREATEAFTER);
    if (!zip_) {
        *error = WithReason(path + ": cannot be opened to append the package");
        return false;
    }
    return true;
}

bool PackageWriter::Add(const std::string& name, std::string_view content,
                        const EntryAttributes& attributes, std::string* error,
                        const PackedEntry* packed) {
    PackedEntry own;
    if (!packed) {
        // Without a packing from the caller the entry is stored or deflated, never LZMA.
        if (!PackEntry(content, /*deflate_only=*/true, &own)) {
            *error = name + ": not enough memory to deflate it";
            return false;
        }
        packed = &own;
    }
    const bool lzma = packed->method == Method::kLzma;
    const std::string_view data = packed->data;
    // ZIP's CRC covers the unpacked content, not the packed bytes being written.
    const uint32_t crc = static_cast<uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));

    zip_fileinfo info{};
    info.dosDate = attributes.dos_date_time;
    info.external_fa = attributes.external;
    auto* zip = static_cast<zipFile>(zip_);
    const std::string extra = UnixTimeExtra(attributes.unix_time);
    const auto extra_size = static_cast<uInt>(extra.size());
    errno = 0;
    // raw=1 makes minizip copy `data` as given, so the level and window arguments do not compress
    // anything; the method is Z_DEFLATED for deflated data and 0 for stored and LZMA data.
    if (zipOpenNewFileInZip4(
            zip, name.c_str(), &info, extra.data(), extra_size, extra.data(), extra_size, nullptr,
            packed->method == Method::kDeflated ? Z_DEFLATED : 0, 9, /*raw=*/1, -MAX_WBITS, 8,
            Z_DEFAULT_STRATEGY, nullptr, 0, attributes.version_made_by,
            (IsNonAsciiUtf8(name) ? kUtf8Names : 0) | (lzma ? kLzmaEndMarker : 0)) != ZIP_OK) {
        *error = WithReason(name + ": the archive writer refused the entry");
        return false;
    }
    size_t done = 0;
    // Written in pieces of at most 1 GiB because zipWriteInFileInZip takes an unsigned length.
    while (done < data.size()) {
        const unsigned chunk =
            static_cast<unsigned>(std::min<size_t>(data.size() - done, 1u << 30));
        if (zipWriteInFileInZip(zip, data.data() + done, chunk) != ZIP_OK) {
            *error = WithReason(name + ": cannot be written into the archive");
            return false;
        }
        done += chunk;
    }
    // In raw mode minizip cannot compute the unpacked size and CRC, so they are passed here.
    if (zipCloseFileInZipRaw(zip, static_cast<uLong>(content.size()), crc) != ZIP_OK) {
        *error = WithReason(name + ": cannot be finished in the archive");
        return false;
    }
    // Remembered so that Close can rewrite these entries' method fields.
    if (lzma) lzma_entries_.insert(name);
    return true;
}

namespace {

using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreLe16;

// Marks the entries named in `names`, written as stored, as LZMA entries: method
// 14 and version 6.3 needed, in the central directory and in each local header.
// The archive is the one just written (no comment, no ZIP64 records).
bool MarkLzmaEntries(const std::string& path, const std::set<std::string>& names) {
    // Fixed sizes of the end-of-central-directory record, a central header and a local header.
    constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    const auto at = [&](int64_t offset) { return fseeko(f, offset, SEEK_SET) == 0; };
    const auto read = [&](void* p, size_t n) { return std::fread(p, 1, n, f) == n; };
    const auto write = [&](const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; };
    // The end record is the last 22 bytes only because the archive has no comment.
    bool ok = fseeko(f, -static_cast<int64_t>(kEndSize), SEEK_END) == 0;
    const int64_t end_at = ok ? ftello(f) : -1;
    uint8_t end[kEndSize];
    ok = ok && end_at >= 0 && read(end, kEndSize) && LoadLe32(end) == 0x06054b50;
    const uint32_t directory_size = ok ? LoadLe32(end + 12) : 0;
    const uint32_t directory_offset = ok ? LoadLe32(end + 16) : 0;
    ok = ok && uint64_t{directory_offset} + directory_size <= static_cast<uint64_t>(end_at);
    // Offsets count from where the archive starts in the file.
    const int64_t before = end_at - directory_offset - directory_size;
    std::vector<uint8_t> directory(directory_size);
    ok = ok && at(before + directory_offset) && read(directory.data(), directory.size());
    size_t marked = 0;
    for (size_t p = 0; ok && p + kCentralSize <= directory.size();) {
        uint8_t* record = directory.data() + p;
        ok = LoadLe32(record) == 0x02014b50;
        // Central header fields: name length at 28, extra length at 30, comment length at 32,
        // local header offset at 42.
        const size_t name_length = LoadLe16(record + 28);
        const size_t length =
            kCentralSize + name_length + LoadLe16(record + 30) + LoadLe16(record + 32);
        ok = ok && p + length <= directory.size();
        if (!ok) break;
        const std::string name(reinterpret_cast<const char*>(record + kCentralSize), name_length);
        if (names.count(name) != 0) {
            // Version needed sits at 6 and the method at 10 in a central header; a local header
            // has them at 4 and 8.
            StoreLe16(kLzmaVersionNeeded, record + 6);
            StoreLe16(static_cast<uint16_t>(Method::kLzma), record + 10);
            uint8_t local[kLocalSize];
            const int64_t local_at = before + LoadLe32(record + 42);
            ok = at(local_at) && read(local, kLocalSize) && LoadLe32(local) == 0x04034b50;
            StoreLe16(kLzmaVersionNeeded, local + 4);
            StoreLe16(static_cast<uint16_t>(Method::kLzma), local + 8);
            ok = ok && at(local_at) && write(local, kLocalSize);
            // Counted so that a requested name absent from the directory makes the marking fail.
            ++marked;
        }
        p += length;
    }
    // The edited directory is written back once, after all the local headers.
    ok = ok && marked == names.size() && at(before + directory_offset) &&
         write(directory.data(), directory.size());
    // fclose is checked because buffered writes may only fail when they are flushed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool PackageWriter::Close(std::string* error) {
    errno = 0;
    const int status = zipClose(static_cast<zipFile>(zip_), nullptr);
    // Cleared so that the destructor does not close the archive a second time.
    zip_ = nullptr;
    if (status != ZIP_OK) {
        *error = WithReason("the archive's central directory cannot be written");
        return false;
    }
    errno = 0;
    // Runs only after zipClose, once the central directory exists in the file to be edited.
    if (!lzma_entries_.empty() && !MarkLzmaEntries(path_, lzma_entries_)) {
        *error = WithReason("the LZMA entries cannot be marked in the archive");
        return false;
    }
    return true;
}

}  // namespace sp::vendor
