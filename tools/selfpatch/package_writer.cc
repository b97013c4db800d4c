/*
 * Writes a ZIP archive appended after the data already in a file, each entry deflated at level 9
 * or stored when deflating does not shrink it. DosDateTimeFromUnix and FileEntryAttributes turn a
 * Unix mode and write time into an entry's DOS date, external attributes and made-by field.
 * PackageWriter is opened, given entries, then closed to write the central directory; the
 * destructor closes an archive left open.
 */
#include "package_writer.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "file_errors.h"

namespace sp::vendor {

namespace {

constexpr uint16_t kMadeByUnix = (3 << 8) | 20;  // host 3 (Unix), ZIP 2.0
constexpr uint32_t kUtf8Names = 1u << 11;        // general purpose flag: names are UTF-8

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
        // Lead bytes C0, C1 and those above F4 are refused; the rest set how many continuation
        // bytes follow.
        if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        // Refuses a sequence cut off by the end: "é" as C3 A9 closing a name passes, since 0 + 1
        // is below the size 2.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return non_ascii;
}

}  // namespace

// Packs local time in the DOS layout, date in the high 16 bits and time in the low; 13:45:31 gives
// 13<<11 | 45<<5 | 15 = 28079. An unconvertible time or a year before 1980 gives the earliest
// value, a year past 2107 (7 bits of years) the latest.
uint32_t DosDateTimeFromUnix(int64_t unix_time) {
    const std::time_t t = static_cast<std::time_t>(unix_time);
    std::tm local{};
    const std::tm* got = std::localtime(&t);
    if (got) local = *got;
    int year = got ? local.tm_year + 1900 : 1980;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (year > 2107) return ((127u << 9) | (12u << 5) | 31u) << 16 | (23u << 11) | (59u << 5) | 29u;
    const uint32_t date =
        static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const uint32_t time =
        static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return date << 16 | time;
}

EntryAttributes FileEntryAttributes(uint32_t mode, int64_t mtime) {
    EntryAttributes a;
    a.dos_date_time = DosDateTimeFromUnix(mtime);
    const bool writable = (mode & 0222) != 0;
    // The Unix mode fills the high 16 bits; the low ones carry the DOS read-only flag (0x01) when
    // no write bit is set, else the archive flag (0x20).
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
    // errno is zeroed before each archive call so that a reason reported afterwards comes from
    // that call only.
    errno = 0;
    zip_ = zipOpen(path.c_str(), APPEND_STATUS_CREATEAFTER);
    if (!zip_) {
        *error = WithReason(path + ": cannot be opened to append the package");
        return false;
    }
    return true;
}

bool PackageWriter::Add(const std::string& name, std::string_view content,
                        const EntryAttributes& attributes, std::string* error,
                        const Deflated* deflated) {
    Deflated own;
    if (!deflated) {
        if (!DeflateRaw(content, 9, &own)) {
            *error = name + ": not enough memory to deflate it";
            return false;
        }
        deflated = &own;
    }
    const bool store = deflated->data.size() >= content.size();
    const std::string_view data = store ? content : std::string_view(deflated->data);
    // The CRC and the recorded size are those of `content`, whichever bytes are stored.
    const uint32_t crc = static_cast<uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));

    zip_fileinfo info{};
    info.dosDate = attributes.dos_date_time;
    info.external_fa = attributes.external;
    auto* zip = static_cast<zipFile>(zip_);
    errno = 0;
    // Raw mode takes `data` as already compressed (or stored, method 0), which is why the CRC and
    // uncompressed size are passed when closing the entry.
    if (zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                             store ? 0 : Z_DEFLATED, 9, /*raw=*/1, -MAX_WBITS, 8,
                             Z_DEFAULT_STRATEGY, nullptr, 0, attributes.version_made_by,
                             IsNonAsciiUtf8(name) ? kUtf8Names : 0) != ZIP_OK) {
        *error = WithReason(name + ": the archive writer refused the entry");
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        // Written in pieces of at most 1 GiB, since the writer takes an unsigned length.
        const unsigned chunk =
            static_cast<unsigned>(std::min<size_t>(data.size() - done, 1u << 30));
        if (zipWriteInFileInZip(zip, data.data() + done, chunk) != ZIP_OK) {
            *error = WithReason(name + ": cannot be written into the archive");
            return false;
        }
        done += chunk;
    }
    if (zipCloseFileInZipRaw(zip, static_cast<uLong>(content.size()), crc) != ZIP_OK) {
        *error = WithReason(name + ": cannot be finished in the archive");
        return false;
    }
    return true;
}

bool PackageWriter::Close(std::string* error) {
    errno = 0;
    const int status = zipClose(static_cast<zipFile>(zip_), nullptr);
    // Cleared even on failure, so the destructor does not close the archive again.
    zip_ = nullptr;
    if (status != ZIP_OK) {
        *error = WithReason("the archive's central directory cannot be written");
        return false;
    }
    return true;
}

}  // namespace sp::vendor
