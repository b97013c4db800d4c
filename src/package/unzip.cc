#include "package/unzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "patch/lzma_decoder.h"
#include "platform/little_endian.h"
#include "platform/platform.h"

namespace sp::unzip {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint32_t kCentralRecordSize = 46;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kMaxCommentLength = 0xFFFF;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagLzmaEndMarker = 0x0002;  // LZMA entries: the stream ends with its marker
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodLzma = 14;

// An LZMA entry's data starts with the SDK's version (2 bytes), the size of the
// properties (2 bytes, always 5) and the properties; the raw stream follows.
constexpr uint32_t kLzmaHeaderSize = 4 + lzma::kPropertiesSize;

// Compressed data is read through a buffer of this size; stored data goes
// straight into the caller's buffer.
constexpr uint32_t kInputBufferSize = 128 * 1024;
// The central directory is read through a window of this size.
constexpr uint32_t kDirectoryWindowSize = 64 * 1024;

constexpr uint64_t kUnknownPosition = ~uint64_t{0};

using platform::LoadLe16;
using platform::LoadLe32;

uint8_t LowerAscii(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}

// One central-directory record, as much of it as the reader needs. The name lives
// in the archive's name pool.
struct Record {
    uint64_t local_header = 0;  // file offset of the local header (may lie outside the file)
    uint32_t name_at = 0;       // offset in the name pool
    uint32_t full_name_length = 0;
    uint16_t name_length = 0;  // as taken: at most kMaxNameLength bytes, up to a zero byte
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t internal_attributes = 0;
    uint32_t dos_date_time = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t external_attributes = 0;
    uint32_t stored_local_header = 0;  // as stored, for the ZIP64 marker
    bool has_unix_time = false;        // the extended timestamp's last-write time
    uint32_t unix_time = 0;
};

// The last-write time of an extended timestamp (0x5455) among the extra
// fields `extra`: a flags byte whose bit 0 says that the time follows, then the
// time (seconds since 1970, UTC). A field cut short, or any damage, is no time.
bool FindUnixTime(const uint8_t* extra, uint32_t length, uint32_t* seconds) {
    for (uint32_t at = 0; at + 4 <= length;) {
        const uint32_t id = LoadLe16(extra + at), size = LoadLe16(extra + at + 2);
        if (at + 4 + size > length) return false;
        if (id == 0x5455 && size >= 5 && (extra[at + 4] & 1) != 0) {
            *seconds = LoadLe32(extra + at + 5);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

// An inflate stream that ends itself.
struct Inflater {
    z_stream stream{};
    bool ready = false;

    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    // Prepares a raw deflate stream for a new entry. False when zlib has no memory.
    bool Start() {
        if (ready) return inflateReset(&stream) == Z_OK;
        stream = z_stream{};
        ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        return ready;
    }
    // Becomes a copy of `other`, which is ready, at its place in the stream. False
    // when zlib has no memory.
    bool CopyFrom(Inflater& other) {
        if (ready) inflateEnd(&stream);
        stream = z_stream{};
        ready = inflateCopy(&stream, &other.stream) == Z_OK;
        return ready;
    }
};

}  // namespace

// A failure as a read returns it, in place of a count.
constexpr int32_t Failed(Status status) {
    return static_cast<int32_t>(status);
}

// Where one reading of an entry's data stands: the open entry of an archive, or
// a reader of its own (OpenEntryReader).
struct EntryReader {
    Archive* archive = nullptr;
    uint16_t method = kMethodStored;
    bool keep_crc = false;        // the open entry checks its CRC-32 when closed
    Status status = Status::kOk;  // sticky failure of a read
    uint64_t data_position = 0;   // next compressed byte to read
    uint32_t input_left = 0;      // compressed bytes not yet read from the file
    uint32_t output_left = 0;     // declared uncompressed bytes not yet delivered
    uint32_t crc = 0;
    Inflater inflater;
    lzma::DecoderHandle lzma;
    uint32_t lzma_input_at = 0;  // LZMA: compressed bytes in `input` not yet decoded
    uint32_t lzma_input_avail = 0;
    std::unique_ptr<uint8_t[]> input;
};

struct Archive {
    platform::File file;
    uint32_t file_size = 0;
    uint64_t file_position = kUnknownPosition;  // where the next plain read starts

    std::vector<Record> records;
    std::string names;

    int64_t current = -1;  // index into `records`, or -1

    // The open entry.
    bool entry_open = false;
    EntryReader entry;
};

namespace {

// Reads `count` bytes at `offset`; returns the number read (short at the end of
// the file) or -1 on an error. Skips the seek when reading on from the last read.
int64_t ReadAt(Archive& a, uint64_t offset, void* buffer, uint32_t count) {
    if (offset > a.file_size) return 0;
    if (offset != a.file_position) {
        if (!platform::SeekFile(a.file, static_cast<uint32_t>(offset))) {
            a.file_position = kUnknownPosition;
            return -1;
        }
        a.file_position = offset;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        int64_t n = platform::ReadFileSome(a.file, out + done, count - done);
        if (n < 0) {
            a.file_position = kUnknownPosition;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    a.file_position = offset + done;
    return done;
}

// A read window over the central directory, which must lie in [0, limit).
class DirectoryReader {
  public:
    DirectoryReader(Archive& archive, uint64_t limit) : archive_(archive), limit_(limit) {}

    // The `count` bytes at `offset`, or nullptr when they do not lie below the
    // limit or cannot be read. Valid until the next call.
    const uint8_t* Peek(uint64_t offset, uint32_t count) {
        if (offset > limit_ || count > limit_ - offset) return nullptr;
        if (offset >= start_ && offset + count <= start_ + buffer_.size()) {
            return buffer_.data() + (offset - start_);
        }
        uint64_t want = std::min<uint64_t>(std::max(count, kDirectoryWindowSize), limit_ - offset);
        buffer_.resize(static_cast<size_t>(want));
        int64_t got = ReadAt(archive_, offset, buffer_.data(), static_cast<uint32_t>(want));
        if (got < 0) got = 0;
        buffer_.resize(static_cast<size_t>(got));
        start_ = offset;
        return static_cast<uint64_t>(got) >= count ? buffer_.data() : nullptr;
    }

  private:
    Archive& archive_;
    uint64_t limit_;
    uint64_t start_ = 0;
    std::vector<uint8_t> buffer_;
};

// Finds the end-of-central-directory record. Of the candidates within reach of
// the file's end, the last one whose comment ends exactly at the end of the file
// wins; when none does (bytes appended after the archive), the last one.
bool FindEndRecord(Archive& a, uint64_t* end_position, std::vector<uint8_t>* record) {
    if (a.file_size < kEndRecordSize) return false;
    uint32_t reach = std::min<uint32_t>(a.file_size, kEndRecordSize + kMaxCommentLength);
    uint64_t base = a.file_size - reach;
    std::vector<uint8_t> tail(reach);
    if (ReadAt(a, base, tail.data(), reach) != reach) return false;

    int64_t fallback = -1;
    for (int64_t i = reach - kEndRecordSize; i >= 0; --i) {
        const uint8_t* p = tail.data() + i;
        if (p[0] != 0x50 || p[1] != 0x4b || p[2] != 0x05 || p[3] != 0x06) continue;
        if (fallback < 0) fallback = i;
        if (i + kEndRecordSize + LoadLe16(p + 20) == reach) {
            fallback = i;
            break;
        }
    }
    if (fallback < 0) return false;
    *end_position = base + static_cast<uint64_t>(fallback);
    record->assign(tail.begin() + fallback, tail.begin() + fallback + kEndRecordSize);
    return LoadLe32(record->data()) == kEndSignature;
}

// Reads the central directory of `count` records starting at `start`. False when
// a record is damaged or does not lie in the file.
bool ReadDirectory(Archive& a, uint64_t start, uint32_t count, uint64_t bytes_before) {
    DirectoryReader reader(a, a.file_size);
    a.records.reserve(std::min<uint64_t>(count, (a.file_size - start) / kCentralRecordSize));
    uint64_t position = start;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = reader.Peek(position, kCentralRecordSize);
        if (p == nullptr || LoadLe32(p) != kCentralSignature) return false;
        Record r;
        r.version_made_by = LoadLe16(p + 4);
        r.version_needed = LoadLe16(p + 6);
        r.flags = LoadLe16(p + 8);
        r.method = LoadLe16(p + 10);
        r.dos_date_time = (static_cast<uint32_t>(LoadLe16(p + 14)) << 16) | LoadLe16(p + 12);
        r.crc = LoadLe32(p + 16);
        r.compressed_size = LoadLe32(p + 20);
        r.uncompressed_size = LoadLe32(p + 24);
        uint32_t name_length = LoadLe16(p + 28);
        uint32_t extra_length = LoadLe16(p + 30);
        uint32_t comment_length = LoadLe16(p + 32);
        r.internal_attributes = LoadLe16(p + 36);
        r.external_attributes = LoadLe32(p + 38);
        r.stored_local_header = LoadLe32(p + 42);
        r.local_header = bytes_before + r.stored_local_header;
        r.full_name_length = name_length;

        uint32_t take = std::min<uint32_t>(name_length, kMaxNameLength);
        const uint8_t* name = reader.Peek(position + kCentralRecordSize, take);
        if (name == nullptr) return false;
        const void* zero = std::memchr(name, 0, take);
        if (zero != nullptr) take = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - name);
        r.name_at = static_cast<uint32_t>(a.names.size());
        r.name_length = static_cast<uint16_t>(take);
        a.names.append(reinterpret_cast<const char*>(name), take);
        // The extra fields are only looked at: one that does not lie in the file
        // is no time, and the record stands as it did without them.
        if (const uint8_t* extra =
                reader.Peek(position + kCentralRecordSize + name_length, extra_length);
            extra != nullptr && extra_length != 0)
            r.has_unix_time = FindUnixTime(extra, extra_length, &r.unix_time);
        a.records.push_back(r);
        // Only the next record's place depends on the rest; it is checked there.
        position += uint64_t{kCentralRecordSize} + name_length + extra_length + comment_length;
    }
    return true;
}

std::string_view NameOf(const Archive& a, const Record& r) {
    return std::string_view(a.names.data() + r.name_at, r.name_length);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(static_cast<uint8_t>(a[i])) != LowerAscii(static_cast<uint8_t>(b[i])))
            return false;
    }
    return true;
}

void EndEntry(Archive& a) {
    a.entry_open = false;
    a.entry.status = Status::kOk;
}

}  // namespace

void ArchiveCloser::operator()(Archive* archive) const {
    std::default_delete<Archive>()(archive);
}

platform::CalendarTime SplitDosDateTime(uint32_t dos_date_time) {
    uint32_t date = dos_date_time >> 16;
    uint32_t time = dos_date_time & 0xFFFF;
    platform::CalendarTime t;
    t.day = static_cast<int>(date & 0x1F);
    t.month = static_cast<int>((date >> 5) & 0x0F);
    t.year = static_cast<int>((date >> 9) & 0x7F) + 1980;
    t.hour = static_cast<int>((time >> 11) & 0x1F);
    t.minute = static_cast<int>((time >> 5) & 0x3F);
    t.second = static_cast<int>(time & 0x1F) * 2;
    return t;
}

ArchiveHandle Open(const std::string& path) {
    ArchiveHandle a(std::make_unique<Archive>().release());
    a->file = platform::OpenForReading(path);
    if (!a->file.IsOpen() || !platform::FileSize32(a->file, &a->file_size)) return nullptr;

    uint64_t end_position = 0;
    std::vector<uint8_t> end;
    if (!FindEndRecord(*a, &end_position, &end)) return nullptr;
    const uint8_t* e = end.data();
    uint32_t disk = LoadLe16(e + 4);
    uint32_t directory_disk = LoadLe16(e + 6);
    uint32_t entries_here = LoadLe16(e + 8);
    uint32_t entries_total = LoadLe16(e + 10);
    uint32_t directory_size = LoadLe32(e + 12);
    uint32_t directory_offset = LoadLe32(e + 16);

    // Archives spread over several volumes are not supported.
    if (disk != 0 || directory_disk != 0 || entries_here != entries_total) return nullptr;
    // ZIP64 end records stand between the central directory and this record.
    if (end_position >= kZip64LocatorSize) {
        uint8_t locator[4];
        if (ReadAt(*a, end_position - kZip64LocatorSize, locator, 4) == 4 &&
            LoadLe32(locator) == kZip64LocatorSignature) {
            return nullptr;
        }
    }
    // The central directory ends where the end record starts; where it says it
    // ends tells how many bytes stand before the archive's own offset 0.
    uint64_t directory_end = uint64_t{directory_offset} + directory_size;
    if (directory_end > end_position) return nullptr;
    uint64_t bytes_before = end_position - directory_end;

    // A directory that cannot be read whole is not used at all: an inventory
    // that silently lacks entries would make an update half done.
    if (!ReadDirectory(*a, bytes_before + directory_offset, entries_total, bytes_before))
        return nullptr;
    if (!a->records.empty()) a->current = 0;
    return a;
}

void Close(ArchiveHandle* archive) {
    archive->reset();
}

Status GoToFirstEntry(Archive& a) {
    EndEntry(a);
    if (a.records.empty()) {
        a.current = -1;
        return Status::kEndOfList;
    }
    a.current = 0;
    return Status::kOk;
}

Status GoToNextEntry(Archive& a) {
    EndEntry(a);
    if (a.current < 0) return Status::kEndOfList;
    if (static_cast<size_t>(a.current) + 1 >= a.records.size()) return Status::kEndOfList;
    ++a.current;
    return Status::kOk;
}

Status GetCurrentEntryInfo(const Archive& a, EntryInfo* info) {
    if (a.current < 0) return Status::kParamError;
    const Record& r = a.records[static_cast<size_t>(a.current)];
    info->name.assign(NameOf(a, r));
    info->version_made_by = r.version_made_by;
    info->version_needed = r.version_needed;
    info->flags = r.flags;
    info->method = r.method;
    info->dos_date_time = r.dos_date_time;
    info->date = SplitDosDateTime(r.dos_date_time);
    info->crc = r.crc;
    info->compressed_size = r.compressed_size;
    info->uncompressed_size = r.uncompressed_size;
    info->internal_attributes = r.internal_attributes;
    info->external_attributes = r.external_attributes;
    info->has_unix_time = r.has_unix_time;
    info->unix_time = r.unix_time;
    return Status::kOk;
}

Status LocateEntry(Archive& a, std::string_view name) {
    if (name.size() >= kMaxLocateLength) return Status::kEndOfList;
    for (size_t i = 0; i < a.records.size(); ++i) {
        if (EqualNoCase(NameOf(a, a.records[i]), name)) {
            EndEntry(a);
            a.current = static_cast<int64_t>(i);
            return Status::kOk;
        }
    }
    return Status::kEndOfList;
}

namespace {

// Checks the current entry before its data is read: what OpenCurrentEntry
// returns, and on Status::kOk where its data starts.
Status CheckCurrentEntry(Archive& a, uint64_t* data_position) {
    if (a.current < 0) return Status::kParamError;
    const Record& r = a.records[static_cast<size_t>(a.current)];
    if (r.flags & (kFlagEncrypted | kFlagStrongEncryption)) return Status::kUnsupported;
    if (r.method != kMethodStored && r.method != kMethodDeflated && r.method != kMethodLzma)
        return Status::kUnsupported;
    if (r.compressed_size == 0xFFFFFFFF || r.uncompressed_size == 0xFFFFFFFF ||
        r.stored_local_header == 0xFFFFFFFF) {
        return Status::kUnsupported;
    }

    if (r.local_header > a.file_size || a.file_size - r.local_header < kLocalHeaderSize)
        return Status::kBadZipFile;
    uint8_t h[kLocalHeaderSize];
    int64_t got = ReadAt(a, r.local_header, h, kLocalHeaderSize);
    if (got < 0) return Status::kErrno;
    if (got != kLocalHeaderSize || LoadLe32(h) != kLocalSignature) return Status::kBadZipFile;
    uint16_t local_flags = LoadLe16(h + 6);
    if (local_flags & (kFlagEncrypted | kFlagStrongEncryption)) return Status::kUnsupported;
    if (LoadLe16(h + 8) != r.method) return Status::kBadZipFile;
    if (LoadLe16(h + 26) != r.full_name_length) return Status::kBadZipFile;
    // Without a data descriptor the local header carries the same CRC and sizes
    // (a ZIP64 marker stands in for sizes kept elsewhere).
    if (!(local_flags & kFlagDataDescriptor)) {
        uint32_t local_compressed = LoadLe32(h + 18);
        uint32_t local_uncompressed = LoadLe32(h + 22);
        if (LoadLe32(h + 14) != r.crc) return Status::kBadZipFile;
        if (local_compressed != 0xFFFFFFFF && local_compressed != r.compressed_size)
            return Status::kBadZipFile;
        if (local_uncompressed != 0xFFFFFFFF && local_uncompressed != r.uncompressed_size)
            return Status::kBadZipFile;
    }
    uint64_t data = r.local_header + kLocalHeaderSize + LoadLe16(h + 26) + LoadLe16(h + 28);
    if (data > a.file_size || a.file_size - data < r.compressed_size) return Status::kBadZipFile;
    *data_position = data;
    return Status::kOk;
}

// Reads an LZMA entry's header at `data_position` and makes its decoder, whose
// window is the dictionary or the entry's size, whichever is smaller.
// Status::kUnsupported for a window above kMaxLzmaWindow; Status::kDataError for a header that
// is damaged or not there, or when memory cannot be had; Status::kErrno on a read failure.
Status StartLzma(Archive& a, const Record& r, uint64_t data_position, EntryReader* reader) {
    uint8_t header[kLzmaHeaderSize];
    if (r.compressed_size < kLzmaHeaderSize) return Status::kDataError;
    const int64_t got = ReadAt(a, data_position, header, kLzmaHeaderSize);
    if (got < 0) return Status::kErrno;
    if (got != kLzmaHeaderSize) return Status::kDataError;
    lzma::Properties properties;
    if (LoadLe16(header + 2) != lzma::kPropertiesSize ||
        !lzma::ReadProperties(header + 4, &properties))
        return Status::kDataError;
    const uint32_t window =
        std::max<uint32_t>(1, std::min(properties.dictionary_size, r.uncompressed_size));
    if (window > kMaxLzmaWindow) return Status::kUnsupported;
    reader->lzma = lzma::CreateDecoder(header + 4, window);
    if (!reader->lzma) return Status::kDataError;
    reader->lzma_input_at = 0;
    reader->lzma_input_avail = 0;
    return Status::kOk;
}

// Readies `reader` to read the current entry from its start. Status::kDataError when
// memory cannot be had, and the failures of StartLzma.
Status StartReader(Archive& a, uint64_t data_position, EntryReader* reader) {
    const Record& r = a.records[static_cast<size_t>(a.current)];
    reader->archive = &a;
    reader->method = r.method;
    reader->lzma.reset();
    if (r.method != kMethodStored && !reader->input) {
        reader->input.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
        if (!reader->input) return Status::kDataError;
    }
    reader->data_position = data_position;
    reader->input_left = r.compressed_size;
    if (r.method == kMethodDeflated) {
        if (!reader->inflater.Start()) return Status::kDataError;
        reader->inflater.stream.next_in = reader->input.get();
        reader->inflater.stream.avail_in = 0;
    } else if (r.method == kMethodLzma) {
        const Status status = StartLzma(a, r, data_position, reader);
        if (status != Status::kOk) return status;
        reader->data_position += kLzmaHeaderSize;
        reader->input_left -= kLzmaHeaderSize;
    }
    reader->output_left = r.uncompressed_size;
    reader->crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    reader->status = Status::kOk;
    return Status::kOk;
}

}  // namespace

Status OpenCurrentEntry(Archive& a) {
    EndEntry(a);
    uint64_t data = 0;
    Status status = CheckCurrentEntry(a, &data);
    if (status == Status::kOk) status = StartReader(a, data, &a.entry);
    if (status != Status::kOk) return status;
    a.entry.keep_crc = true;
    a.entry_open = true;
    return Status::kOk;
}

namespace {

int32_t ReadStored(EntryReader& e, uint8_t* out, uint32_t size) {
    uint32_t take = std::min(size, e.input_left);
    if (take == 0) return Failed(Status::kDataError);  // the data ends before the declared size
    int64_t got = ReadAt(*e.archive, e.data_position, out, take);
    if (got < 0) return Failed(Status::kErrno);
    if (got != take) return Failed(Status::kDataError);
    e.data_position += take;
    e.input_left -= take;
    return static_cast<int32_t>(take);
}

// Fills the input buffer of a compressed entry when it is empty. Status::kOk, or Status::kErrno
// on a read failure; Status::kDataError when the file ends early.
Status Refill(EntryReader& e, uint32_t* avail) {
    if (*avail > 0 || e.input_left == 0) return Status::kOk;
    const uint32_t take = std::min(e.input_left, kInputBufferSize);
    const int64_t got = ReadAt(*e.archive, e.data_position, e.input.get(), take);
    if (got < 0) return Status::kErrno;
    if (got != take) return Status::kDataError;
    e.data_position += take;
    e.input_left -= take;
    *avail = take;
    return Status::kOk;
}

int32_t ReadDeflated(EntryReader& e, uint8_t* out, uint32_t size) {
    z_stream& z = e.inflater.stream;
    z.next_out = out;
    z.avail_out = size;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            const Status status = Refill(e, &z.avail_in);
            if (status != Status::kOk) return Failed(status);
            z.next_in = e.input.get();
        }
        int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) break;
        // Z_BUF_ERROR: no progress possible, so the compressed data ran out.
        if (status != Z_OK) return Failed(Status::kDataError);
    }
    uint32_t produced = size - z.avail_out;
    // A stream that ended before the declared size is a short entry.
    if (produced < size) return Failed(Status::kDataError);
    return static_cast<int32_t>(produced);
}

int32_t ReadLzma(EntryReader& e, uint8_t* out, uint32_t size) {
    uint32_t made = 0;
    while (made < size) {
        if (e.lzma_input_avail == 0) {
            e.lzma_input_at = 0;
            const Status status = Refill(e, &e.lzma_input_avail);
            if (status != Status::kOk) return Failed(status);
        }
        size_t taken = e.lzma_input_avail, got = size - made;
        const lzma::Status status =
            lzma::Decode(*e.lzma, e.input.get() + e.lzma_input_at, &taken, out + made, &got);
        e.lzma_input_at += static_cast<uint32_t>(taken);
        e.lzma_input_avail -= static_cast<uint32_t>(taken);
        made += static_cast<uint32_t>(got);
        // A stream that ends, or whose data runs out, before the declared size is
        // a short entry.
        if (status != lzma::Status::kOk) return Failed(Status::kDataError);
        if (taken == 0 && got == 0 && e.lzma_input_avail == 0 && e.input_left == 0)
            return Failed(Status::kDataError);
    }
    // With the last declared byte the stream must end: data that would decode
    // further is damaged.
    if (size == e.output_left) {
        for (;;) {
            size_t taken = e.lzma_input_avail;
            const lzma::EndStatus end =
                lzma::CheckEnd(*e.lzma, e.input.get() + e.lzma_input_at, &taken);
            e.lzma_input_at += static_cast<uint32_t>(taken);
            e.lzma_input_avail -= static_cast<uint32_t>(taken);
            if (end == lzma::EndStatus::kEnded) break;
            if (end == lzma::EndStatus::kDataError || e.input_left == 0)
                return Failed(Status::kDataError);
            e.lzma_input_at = 0;
            const Status status = Refill(e, &e.lzma_input_avail);
            if (status != Status::kOk) return Failed(status);
        }
    }
    return static_cast<int32_t>(made);
}

int32_t Read(EntryReader& e, void* buffer, uint32_t size) {
    if (e.status != Status::kOk) return Failed(e.status);
    if (e.output_left == 0 || size == 0) return 0;
    uint32_t want = std::min<uint32_t>({size, e.output_left, 0x7FFFFFFF});
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t got = e.method == kMethodDeflated ? ReadDeflated(e, out, want)
                  : e.method == kMethodLzma   ? ReadLzma(e, out, want)
                                              : ReadStored(e, out, want);
    if (got < 0) {
        e.status = ReadStatus(got);
        return got;
    }
    if (e.keep_crc) e.crc = static_cast<uint32_t>(crc32(e.crc, out, static_cast<uInt>(got)));
    e.output_left -= static_cast<uint32_t>(got);
    return got;
}

}  // namespace

int32_t ReadCurrentEntry(Archive& a, void* buffer, uint32_t size) {
    if (!a.entry_open) return Failed(Status::kParamError);
    return Read(a.entry, buffer, size);
}

Status CloseCurrentEntry(Archive& a) {
    if (!a.entry_open) return Status::kParamError;
    Status status = a.entry.status;
    if (status == Status::kOk && a.entry.output_left == 0 &&
        a.entry.crc != a.records[static_cast<size_t>(a.current)].crc) {
        status = Status::kCrcError;
    }
    EndEntry(a);
    return status;
}

void EntryReaderCloser::operator()(EntryReader* reader) const {
    std::default_delete<EntryReader>()(reader);
}

Status OpenEntryReader(Archive& a, EntryReaderHandle* reader) {
    reader->reset();
    uint64_t data = 0;
    Status status = CheckCurrentEntry(a, &data);
    if (status != Status::kOk) return status;
    EntryReaderHandle fresh(new (std::nothrow) EntryReader);
    if (!fresh) return Status::kDataError;
    status = StartReader(a, data, fresh.get());
    if (status != Status::kOk) return status;
    *reader = std::move(fresh);
    return Status::kOk;
}

Status CopyEntryReader(EntryReader& reader, EntryReaderHandle* copy) {
    copy->reset();
    EntryReaderHandle twin(new (std::nothrow) EntryReader);
    if (!twin) return Status::kDataError;
    twin->archive = reader.archive;
    twin->method = reader.method;
    twin->status = reader.status;
    twin->data_position = reader.data_position;
    twin->input_left = reader.input_left;
    twin->output_left = reader.output_left;
    if (reader.method == kMethodLzma && reader.status == Status::kOk) {
        twin->input.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
        twin->lzma = lzma::CopyDecoder(*reader.lzma);
        if (!twin->input || !twin->lzma) return Status::kDataError;
        twin->lzma_input_at = reader.lzma_input_at;
        twin->lzma_input_avail = reader.lzma_input_avail;
        std::memcpy(twin->input.get(), reader.input.get(), kInputBufferSize);
    }
    if (reader.method == kMethodDeflated && reader.status == Status::kOk) {
        twin->input.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
        if (!twin->input || !twin->inflater.CopyFrom(reader.inflater)) return Status::kDataError;
        // The compressed bytes read from the file but not yet inflated go along.
        const z_stream& from = reader.inflater.stream;
        if (from.avail_in > 0) std::memcpy(twin->input.get(), from.next_in, from.avail_in);
        twin->inflater.stream.next_in = twin->input.get();
        twin->inflater.stream.avail_in = from.avail_in;
    }
    *copy = std::move(twin);
    return Status::kOk;
}

int32_t ReadEntry(EntryReader& reader, void* buffer, uint32_t size) {
    return Read(reader, buffer, size);
}

int32_t SkipEntry(EntryReader& e, uint32_t count) {
    if (e.status != Status::kOk) return Failed(e.status);
    count = std::min(count, e.output_left);
    if (e.method == kMethodStored) {
        // Stored data is not read: where it lies was checked when the reader opened.
        if (count > e.input_left) {
            e.status = Status::kDataError;
            return Failed(e.status);
        }
        e.data_position += count;
        e.input_left -= count;
        e.output_left -= count;
        return static_cast<int32_t>(count);
    }
    uint8_t scratch[16 * 1024];
    for (uint32_t done = 0; done < count;) {
        const int32_t got = Read(e, scratch, std::min<uint32_t>(count - done, sizeof(scratch)));
        if (got < 0) return got;
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(count);
}

}  // namespace sp::unzip
