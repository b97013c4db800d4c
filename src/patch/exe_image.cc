#include "patch/exe_image.h"

#include <algorithm>
#include <cstring>

namespace sp {
namespace {

uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Load64(const uint8_t* p) {
    return uint64_t{Load32(p)} | uint64_t{Load32(p + 4)} << 32;
}
uint16_t Load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Reads `count` bytes at `offset` into `out`: false when they do not all lie in
// the file or cannot be read.
bool ReadAt(OldFileSource& file, int64_t size, uint64_t offset, uint8_t* out, uint32_t count) {
    if (offset > static_cast<uint64_t>(size) || count > static_cast<uint64_t>(size) - offset)
        return false;
    auto at = static_cast<int64_t>(offset);
    while (count > 0) {
        const uint8_t* data;
        const int64_t n = file.View(at, count, &data);
        if (n <= 0 || n > count) return false;
        std::memcpy(out, data, static_cast<size_t>(n));
        out += n;
        at += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint32_t kPfExecute = 1;
constexpr size_t kElf64HeaderSize = 64;
constexpr size_t kElf64PhdrSize = 56;
constexpr size_t kElf64DynSize = 16;
constexpr size_t kElf64RelaSize = 24;
// The dynamic section is read up to this many entries (real ones hold a few dozen).
constexpr uint32_t kMaxDynamic = 512;

// The dynamic section's relocation tables, by their tags.
bool ReadElf64Dynamic(OldFileSource& file, int64_t size, uint64_t offset, uint64_t length,
                      ExeImage* image) {
    uint64_t rela = 0, rela_size = 0, jmprel = 0, jmprel_size = 0, pltrel = 7;
    bool has_rela = false, has_jmprel = false;
    const uint64_t entries = std::min<uint64_t>(length / kElf64DynSize, kMaxDynamic);
    for (uint64_t i = 0; i < entries; ++i) {
        uint8_t entry[kElf64DynSize];
        if (!ReadAt(file, size, offset + i * kElf64DynSize, entry, kElf64DynSize)) return false;
        const uint64_t tag = Load64(entry), value = Load64(entry + 8);
        if (tag == 0) break;
        if (tag == 7) rela = value, has_rela = true;
        if (tag == 8) rela_size = value;
        if (tag == 23) jmprel = value, has_jmprel = true;
        if (tag == 2) jmprel_size = value;
        if (tag == 20) pltrel = value;
    }
    const uint64_t addresses[2] = {has_rela ? rela : 0, has_jmprel && pltrel == 7 ? jmprel : 0};
    const uint64_t sizes[2] = {has_rela ? rela_size : 0,
                               has_jmprel && pltrel == 7 ? jmprel_size : 0};
    for (int t = 0; t < 2; ++t) {
        if (sizes[t] == 0) continue;
        uint32_t at = 0;
        if (addresses[t] > UINT32_MAX || sizes[t] > UINT32_MAX ||
            !ExeOffsetOf(*image, static_cast<uint32_t>(addresses[t]), &at))
            return false;
        // The table must lie whole in the file.
        if (sizes[t] % kElf64RelaSize != 0 || sizes[t] > static_cast<uint64_t>(size) - at)
            return false;
        image->tables[t] = {at, static_cast<uint32_t>(sizes[t])};
    }
    return true;
}

bool ReadElf64(OldFileSource& file, int64_t size, const uint8_t* header, ExeImage* image) {
    const uint64_t phoff = Load64(header + 32);
    const uint16_t phentsize = Load16(header + 54), phnum = Load16(header + 56);
    if (phentsize != kElf64PhdrSize || phnum == 0 || phnum > 64) return false;
    uint64_t dynamic_offset = 0, dynamic_size = 0;
    for (uint16_t i = 0; i < phnum; ++i) {
        uint8_t ph[kElf64PhdrSize];
        if (!ReadAt(file, size, phoff + uint64_t{i} * kElf64PhdrSize, ph, kElf64PhdrSize))
            return false;
        const uint32_t type = Load32(ph), flags = Load32(ph + 4);
        const uint64_t offset = Load64(ph + 8), address = Load64(ph + 16);
        const uint64_t file_size = Load64(ph + 32), memory_size = Load64(ph + 40);
        if (type == kPtDynamic) dynamic_offset = offset, dynamic_size = file_size;
        if (type != kPtLoad) continue;
        if (image->segment_count == kExeMaxSegments) return false;
        // Inside the file, inside 32-bit addresses, in order of address.
        if (offset > static_cast<uint64_t>(size) ||
            file_size > static_cast<uint64_t>(size) - offset)
            return false;
        if (address > UINT32_MAX || memory_size > UINT32_MAX - address || file_size > memory_size)
            return false;
        if (image->segment_count > 0) {
            const ExeSegment& last = image->segments[image->segment_count - 1];
            if (address < uint64_t{last.address} + last.memory_size) return false;
        }
        ExeSegment& s = image->segments[image->segment_count++];
        s.offset = static_cast<uint32_t>(offset);
        s.file_size = static_cast<uint32_t>(file_size);
        s.address = static_cast<uint32_t>(address);
        s.memory_size = static_cast<uint32_t>(memory_size);
        s.code = (flags & kPfExecute) != 0;
    }
    if (image->segment_count == 0) return false;
    image->low = image->segments[0].address;
    const ExeSegment& last = image->segments[image->segment_count - 1];
    image->high = last.address + last.memory_size;
    if (dynamic_size != 0) {
        if (dynamic_offset > static_cast<uint64_t>(size) ||
            dynamic_size > static_cast<uint64_t>(size) - dynamic_offset)
            return false;
        if (!ReadElf64Dynamic(file, size, dynamic_offset, dynamic_size, image)) return false;
    }
    image->format = ExeFormat::kElfX64;
    return true;
}

}  // namespace

bool ReadExeImage(OldFileSource& file, int64_t size, ExeImage* image) {
    *image = ExeImage{};
    if (size < static_cast<int64_t>(kElf64HeaderSize) || size > kExeMaxOffset) return false;
    uint8_t header[kElf64HeaderSize];
    if (!ReadAt(file, size, 0, header, kElf64HeaderSize)) return false;
    // ELF, 64-bit, little-endian, version 1, x86-64.
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) == 0 &&
        header[4] == 2 && header[5] == 1 && header[6] == 1 && Load16(header + 18) == 62) {
        if (ReadElf64(file, size, header, image)) return true;
    }
    *image = ExeImage{};
    return false;
}

bool ExeAddressOf(const ExeImage& image, uint32_t offset, uint32_t* address) {
    for (int i = 0; i < image.segment_count; ++i) {
        const ExeSegment& s = image.segments[i];
        if (offset >= s.offset && offset - s.offset < s.file_size) {
            *address = s.address + (offset - s.offset);
            return true;
        }
    }
    return false;
}

bool ExeOffsetOf(const ExeImage& image, uint32_t address, uint32_t* offset) {
    for (int i = 0; i < image.segment_count; ++i) {
        const ExeSegment& s = image.segments[i];
        if (address >= s.address && address - s.address < s.file_size) {
            *offset = s.offset + (address - s.address);
            return true;
        }
    }
    return false;
}

uint32_t ExeRefWidth(const ExeImage& image, uint32_t ref) {
    return ExeRefKind(ref) == kExeAbsolute && image.format == ExeFormat::kElfX64 ? 8 : 4;
}

namespace {

// Collects the candidates: at most `capacity` kept, all counted.
struct RefList {
    uint32_t* refs;
    uint32_t capacity;
    uint32_t found = 0;
    void Add(uint64_t offset, uint32_t kind) {
        if (found < capacity) refs[found] = static_cast<uint32_t>(offset << 1) | kind;
        ++found;
    }
};

bool InCode(const ExeImage& image, uint32_t address) {
    for (int i = 0; i < image.segment_count; ++i) {
        const ExeSegment& s = image.segments[i];
        if (s.code && address >= s.address && address - s.address < s.file_size) return true;
    }
    return false;
}

bool InImage(const ExeImage& image, uint32_t address) {
    return address >= image.low && address < image.high;
}

// Instructions with a ModRM byte whose memory operand may be RIP-relative
// (mod 00, r/m 101: a 32-bit displacement follows the ModRM byte).
bool TakesModRm(uint8_t op) {
    switch (op) {
        case 0x01:
        case 0x03:
        case 0x09:
        case 0x0B:
        case 0x21:
        case 0x23:
        case 0x29:
        case 0x2B:
        case 0x31:
        case 0x33:
        case 0x39:
        case 0x3B:
        case 0x63:
        case 0x80:
        case 0x81:
        case 0x83:
        case 0x84:
        case 0x85:
        case 0x87:
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0x8B:
        case 0x8D:
        case 0xC6:
        case 0xC7:
        case 0xF6:
        case 0xF7:
        case 0xFF:
            return true;
        default:
            return false;
    }
}
// The same after 0F (moves of SSE registers, widening moves, conditional moves).
bool TakesModRm0F(uint8_t op) {
    switch (op) {
        case 0x10:
        case 0x11:
        case 0x28:
        case 0x29:
        case 0x2E:
        case 0x2F:
        case 0x54:
        case 0x57:
        case 0x58:
        case 0x59:
        case 0x5C:
        case 0x5E:
        case 0x6F:
        case 0x7E:
        case 0x7F:
        case 0xB6:
        case 0xB7:
        case 0xBE:
        case 0xBF:
        case 0xD6:
            return true;
        default:
            return (op & 0xF0) == 0x40;  // CMOVcc
    }
}

constexpr uint32_t kScanChunk = 16 << 10;
constexpr uint32_t kLookahead = 8;

// Scans the code segment `s` for rel32 branches and calls and for RIP-relative
// operands. The decision at each byte depends only on the bytes from it to at
// most 7 past it, inside the segment: the scan is the same however it is read.
bool ScanCode(OldFileSource& file, int64_t size, const ExeImage& image, const ExeSegment& s,
              RefList* list) {
    uint8_t chunk[kScanChunk + kLookahead];
    const uint64_t end = uint64_t{s.offset} + s.file_size;
    uint64_t i = s.offset;
    while (i < end) {
        const uint64_t base = i;
        const auto have =
            static_cast<uint32_t>(std::min<uint64_t>(end - base, kScanChunk + kLookahead));
        if (!ReadAt(file, size, base, chunk, have)) return false;
        const uint64_t stop = std::min<uint64_t>(end, base + kScanChunk);
        while (i < stop) {
            const uint8_t* p = chunk + (i - base);
            const uint64_t left = end - i;  // bytes from p to the segment's end
            const uint32_t here = s.address + static_cast<uint32_t>(i - s.offset);
            uint32_t at = 0;  // operand position past p, 0 when none
            bool code_target = false;
            if (left >= 5 && (p[0] == 0xE8 || p[0] == 0xE9)) {
                at = 1, code_target = true;
            } else if (left >= 6 && p[0] == 0x0F && (p[1] & 0xF0) == 0x80) {
                at = 2, code_target = true;
            } else if (left >= 7 && p[0] == 0x0F && TakesModRm0F(p[1]) && (p[2] & 0xC7) == 0x05) {
                at = 3;
            } else if (left >= 7 && (p[0] & 0xF0) == 0x40 && TakesModRm(p[1]) &&
                       (p[2] & 0xC7) == 0x05) {
                at = 3;
            } else if (left >= 6 && TakesModRm(p[0]) && (p[1] & 0xC7) == 0x05) {
                at = 2;
            }
            if (at != 0) {
                const uint32_t target = here + at + 4 + Load32(p + at);
                if (code_target ? InCode(image, target) : InImage(image, target)) {
                    list->Add(i + at, kExeRelative);
                    i += at + 4;
                    continue;
                }
            }
            ++i;
        }
    }
    return true;
}

constexpr uint32_t kRelocAbsolute64 = 1, kRelocGlobData = 6, kRelocJumpSlot = 7, kRelocRelative = 8,
                   kRelocIRelative = 37;

// Scans a RELA table: the place each entry names is an address, and so is the
// addend of a relative one; the place itself holds an address for most types.
bool ScanRela(OldFileSource& file, int64_t size, const ExeImage& image, const ExeTable& table,
              RefList* list) {
    uint8_t chunk[kElf64RelaSize * 512];
    for (uint32_t done = 0; done < table.size;) {
        const uint32_t n = std::min<uint32_t>(table.size - done, sizeof(chunk));
        if (!ReadAt(file, size, uint64_t{table.offset} + done, chunk, n)) return false;
        for (uint32_t e = 0; e + kElf64RelaSize <= n; e += kElf64RelaSize) {
            const uint64_t at = uint64_t{table.offset} + done + e;
            const uint64_t place = Load64(chunk + e);
            const auto type = static_cast<uint32_t>(Load64(chunk + e + 8));
            list->Add(at, kExeAbsolute);
            if (type == kRelocRelative || type == kRelocIRelative) list->Add(at + 16, kExeAbsolute);
            uint32_t place_offset = 0;
            if ((type == kRelocRelative || type == kRelocIRelative || type == kRelocAbsolute64 ||
                 type == kRelocGlobData || type == kRelocJumpSlot) &&
                place <= UINT32_MAX &&
                ExeOffsetOf(image, static_cast<uint32_t>(place), &place_offset) &&
                uint64_t{place_offset} + 8 <= static_cast<uint64_t>(size))
                list->Add(place_offset, kExeAbsolute);
        }
        done += n;
    }
    return true;
}

}  // namespace

bool FindExeReferences(OldFileSource& file, int64_t size, const ExeImage& image, uint32_t* refs,
                       uint32_t capacity, uint32_t* found, uint32_t* kept) {
    RefList list{refs, capacity};
    *found = *kept = 0;
    for (int i = 0; i < image.segment_count; ++i)
        if (image.segments[i].code && !ScanCode(file, size, image, image.segments[i], &list))
            return false;
    for (const ExeTable& table : image.tables)
        if (table.size != 0 && !ScanRela(file, size, image, table, &list)) return false;
    *found = list.found;
    if (list.found > capacity) return true;
    std::sort(refs, refs + list.found);
    // Operands never overlap: where two would, the first stands.
    uint32_t n = 0;
    uint64_t free_from = 0;
    for (uint32_t i = 0; i < list.found; ++i) {
        const uint32_t offset = ExeRefOffset(refs[i]);
        if (offset < free_from) continue;
        refs[n++] = refs[i];
        free_from = uint64_t{offset} + ExeRefWidth(image, refs[i]);
    }
    *kept = n;
    return true;
}

}  // namespace sp
