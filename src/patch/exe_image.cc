#include "patch/exe_image.h"
#include "platform/little_endian.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sp {
namespace {

using platform::LoadLe16;
using platform::LoadLe32;
using platform::LoadLe64;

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
constexpr uint32_t kPtEhFrameHeader = 0x6474E550;
constexpr uint32_t kPfExecute = 1;
constexpr size_t kElfHeaderSize = 64;  // the 64-bit one; the 32-bit one is 52 bytes
// The dynamic section is read up to this many entries (real ones hold a few dozen).
constexpr uint32_t kMaxDynamic = 512;
constexpr uint32_t kMaxProgramHeaders = 64;
constexpr uint32_t kMaxSections = 4096;

// The sizes of ELF's structures in its two classes.
struct ElfClass {
    bool wide;  // 64-bit
    uint32_t phdr, dyn, reloc;
    uint64_t Word(const uint8_t* p) const { return wide ? LoadLe64(p) : LoadLe32(p); }
};

// Adds a loaded part, if it is sound: inside the file and the 32-bit address
// space, after the last one.
bool AddSegment(ExeImage* image, int64_t size, uint64_t offset, uint64_t address,
                uint64_t file_size, uint64_t memory_size, bool code) {
    if (image->segment_count == kExeMaxSegments) return false;
    if (offset > static_cast<uint64_t>(size) || file_size > static_cast<uint64_t>(size) - offset)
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
    s.code = code;
    return true;
}

// Finds the table of `size` bytes at `address` in the file: false when it does
// not lie whole in the file or is not made of whole entries of `entry` bytes.
bool PlaceTable(ExeImage* image, int64_t file_size, uint64_t address, uint64_t size, uint32_t entry,
                ExeTable* table) {
    if (size == 0) return true;
    uint32_t at = 0;
    if (address > UINT32_MAX || size > UINT32_MAX ||
        !ExeOffsetOf(*image, static_cast<uint32_t>(address), &at))
        return false;
    if (size % entry != 0 || size > static_cast<uint64_t>(file_size) - at) return false;
    *table = {at, static_cast<uint32_t>(size)};
    return true;
}

// The dynamic section's relocation tables, by their tags: RELA (7, 8) on
// x86-64, REL (17, 18) on i386, and those of the PLT (23, 2) of the same kind (20).
bool ReadElfDynamic(OldFileSource& file, int64_t size, const ElfClass& elf, uint64_t offset,
                    uint64_t length, ExeImage* image) {
    const uint64_t table_tag = elf.wide ? 7 : 17, size_tag = elf.wide ? 8 : 18;
    uint64_t table = 0, table_size = 0, plt = 0, plt_size = 0, plt_kind = table_tag;
    const uint64_t entries = std::min<uint64_t>(length / elf.dyn, kMaxDynamic);
    for (uint64_t i = 0; i < entries; ++i) {
        uint8_t entry[16];
        if (!ReadAt(file, size, offset + i * elf.dyn, entry, elf.dyn)) return false;
        const uint64_t tag = elf.Word(entry), value = elf.Word(entry + elf.dyn / 2);
        if (tag == 0) break;
        if (tag == table_tag) table = value;
        if (tag == size_tag) table_size = value;
        if (tag == 23) plt = value;
        if (tag == 2) plt_size = value;
        if (tag == 20) plt_kind = value;
    }
    if (plt_kind != table_tag) plt_size = 0;
    return PlaceTable(image, size, table, table_size, elf.reloc, &image->tables[0]) &&
           PlaceTable(image, size, plt, plt_size, elf.reloc, &image->tables[1]);
}

// The symbol tables, by the section headers where there are any: at most the
// first two of type SYMTAB or DYNSYM, each inside the file and of whole symbols.
bool ReadElfSymbolTables(OldFileSource& file, int64_t size, const uint8_t* header,
                         const ElfClass& elf, ExeImage* image) {
    const uint64_t shoff = elf.Word(header + (elf.wide ? 40 : 32));
    const uint16_t shentsize = LoadLe16(header + (elf.wide ? 58 : 46));
    const uint16_t shnum = LoadLe16(header + (elf.wide ? 60 : 48));
    const uint32_t section_size = elf.wide ? 64 : 40, symbol_size = elf.wide ? 24 : 16;
    if (shoff == 0 || shnum == 0) return true;
    if (shentsize != section_size || shnum > kMaxSections) return false;
    int tables = 0;
    for (uint16_t i = 0; i < shnum && tables < 2; ++i) {
        uint8_t sh[64];
        if (!ReadAt(file, size, shoff + uint64_t{i} * section_size, sh, section_size)) return false;
        const uint32_t type = LoadLe32(sh + 4);
        if (type != 2 && type != 11) continue;
        const uint64_t offset = elf.Word(sh + (elf.wide ? 24 : 16));
        const uint64_t length = elf.Word(sh + (elf.wide ? 32 : 20));
        if (offset > static_cast<uint64_t>(size) || length > static_cast<uint64_t>(size) - offset ||
            length % symbol_size != 0)
            return false;
        image->symbols[tables++] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
    }
    return true;
}

// The search table of the unwind tables' header: version 1, a 4-byte pointer to
// the unwind tables, a 4-byte count (udata4) and entries of two 4-byte numbers
// counted from the header (datarel sdata4). Any other is left out, and so is
// one that does not lie whole in the file.
bool ReadElfUnwindHeader(OldFileSource& file, int64_t size, uint64_t offset, uint64_t address,
                         uint64_t length, ExeImage* image) {
    uint8_t header[12];
    if (length < sizeof(header) || address > UINT32_MAX || offset > static_cast<uint64_t>(size) ||
        length > static_cast<uint64_t>(size) - offset)
        return true;
    if (!ReadAt(file, size, offset, header, sizeof(header))) return false;
    const uint32_t count = LoadLe32(header + 8);
    if (header[0] != 1 || (header[1] & 0x07) != 0x03 || header[2] != 0x03 || header[3] != 0x3B ||
        count > (length - sizeof(header)) / 8)
        return true;
    image->address_table = {static_cast<uint32_t>(offset + sizeof(header)), count * 8};
    image->address_base = static_cast<uint32_t>(address);
    return true;
}

bool ReadElf(OldFileSource& file, int64_t size, const uint8_t* header, const ElfClass& elf,
             ExeImage* image) {
    const uint64_t phoff = elf.Word(header + (elf.wide ? 32 : 28));
    const uint16_t phentsize = LoadLe16(header + (elf.wide ? 54 : 42));
    const uint16_t phnum = LoadLe16(header + (elf.wide ? 56 : 44));
    if (phentsize != elf.phdr || phnum == 0 || phnum > kMaxProgramHeaders) return false;
    uint64_t dynamic_offset = 0, dynamic_size = 0, unwind_offset = 0, unwind_address = 0,
             unwind_size = 0;
    for (uint16_t i = 0; i < phnum; ++i) {
        uint8_t ph[56];
        if (!ReadAt(file, size, phoff + uint64_t{i} * elf.phdr, ph, elf.phdr)) return false;
        const uint32_t type = LoadLe32(ph);
        uint32_t flags;
        uint64_t offset, address, file_size, memory_size;
        if (elf.wide) {
            flags = LoadLe32(ph + 4);
            offset = LoadLe64(ph + 8), address = LoadLe64(ph + 16);
            file_size = LoadLe64(ph + 32), memory_size = LoadLe64(ph + 40);
        } else {
            offset = LoadLe32(ph + 4), address = LoadLe32(ph + 8);
            file_size = LoadLe32(ph + 16), memory_size = LoadLe32(ph + 20);
            flags = LoadLe32(ph + 24);
        }
        if (type == kPtDynamic) dynamic_offset = offset, dynamic_size = file_size;
        if (type == kPtEhFrameHeader)
            unwind_offset = offset, unwind_address = address, unwind_size = file_size;
        if (type == kPtLoad && !AddSegment(image, size, offset, address, file_size, memory_size,
                                           (flags & kPfExecute) != 0))
            return false;
    }
    if (image->segment_count == 0) return false;
    if (!ReadElfSymbolTables(file, size, header, elf, image)) return false;
    if (!ReadElfUnwindHeader(file, size, unwind_offset, unwind_address, unwind_size, image))
        return false;
    if (dynamic_size != 0) {
        if (dynamic_offset > static_cast<uint64_t>(size) ||
            dynamic_size > static_cast<uint64_t>(size) - dynamic_offset)
            return false;
        if (!ReadElfDynamic(file, size, elf, dynamic_offset, dynamic_size, image)) return false;
    }
    return true;
}

constexpr uint32_t kPeSectionSize = 40;
constexpr uint32_t kPeMaxSections = 96;
constexpr uint32_t kPeExecute = 0x20000000, kPeCode = 0x20;

bool ReadPe(OldFileSource& file, int64_t size, const uint8_t* dos, ExeImage* image) {
    const uint32_t pe = LoadLe32(dos + 0x3C);
    uint8_t header[24 + 112];
    if (!ReadAt(file, size, pe, header, 24)) return false;
    if (std::memcmp(header, "PE\0\0", 4) != 0) return false;
    const uint16_t machine = LoadLe16(header + 4), sections = LoadLe16(header + 6);
    const uint16_t optional_size = LoadLe16(header + 20);
    if (machine == 0x14C)
        image->format = ExeFormat::kPeX86;
    else if (machine == 0x8664)
        image->format = ExeFormat::kPeX64;
    else
        return false;
    const bool wide = image->format == ExeFormat::kPeX64;
    // The optional header up to the base relocations' directory entry.
    const uint32_t needed = wide ? 112 + 6 * 8 : 96 + 6 * 8;
    if (optional_size < needed || sections == 0 || sections > kPeMaxSections) return false;
    uint8_t optional[112 + 6 * 8];
    if (!ReadAt(file, size, uint64_t{pe} + 24, optional, needed)) return false;
    if (LoadLe16(optional) != (wide ? 0x20B : 0x10B)) return false;
    image->base = wide ? LoadLe64(optional + 24) : LoadLe32(optional + 28);
    const uint32_t directories = LoadLe32(optional + (wide ? 108 : 92));
    const uint8_t* relocations = optional + (wide ? 112 : 96) + 5 * 8;
    const uint64_t table_at = uint64_t{pe} + 24 + optional_size;
    for (uint16_t i = 0; i < sections; ++i) {
        uint8_t section[kPeSectionSize];
        if (!ReadAt(file, size, table_at + uint64_t{i} * kPeSectionSize, section, kPeSectionSize))
            return false;
        const uint32_t virtual_size = LoadLe32(section + 8), address = LoadLe32(section + 12);
        const uint32_t raw_size = LoadLe32(section + 16), raw_at = LoadLe32(section + 20);
        const uint32_t flags = LoadLe32(section + 36);
        // The file's bytes past the section's size in memory are padding.
        const uint32_t file_size = raw_at == 0         ? 0
                                   : virtual_size == 0 ? raw_size
                                                       : std::min(raw_size, virtual_size);
        const uint32_t memory_size = std::max(virtual_size, file_size);
        if (!AddSegment(image, size, raw_at, address, file_size, memory_size,
                        (flags & (kPeExecute | kPeCode)) != 0))
            return false;
    }
    if (directories > 5 && !PlaceTable(image, size, LoadLe32(relocations),
                                       LoadLe32(relocations + 4), 2, &image->tables[0]))
        return false;
    // The second scan's tables, where they are whole; a table that is not is
    // left out, the file still read.
    const uint8_t* exceptions = optional + (wide ? 112 : 96) + 3 * 8;
    ExeTable table;
    if (directories > 3 &&
        PlaceTable(image, size, LoadLe32(exceptions), LoadLe32(exceptions + 4), 12, &table))
        image->address_table = table;
    const uint32_t symbols_at = LoadLe32(header + 12), symbols = LoadLe32(header + 16);
    if (symbols_at == 0 || symbols_at > size ||
        symbols > (static_cast<uint64_t>(size) - symbols_at) / kExeCoffSymbolSize)
        return true;
    image->coff_symbols = {symbols_at, symbols * kExeCoffSymbolSize};
    const uint64_t strings_at = uint64_t{symbols_at} + symbols * kExeCoffSymbolSize;
    uint8_t length[4];
    if (static_cast<uint64_t>(size) - strings_at < 4) return true;
    if (!ReadAt(file, size, strings_at, length, 4)) return false;
    const uint32_t strings = LoadLe32(length);
    if (strings >= 4 && strings <= static_cast<uint64_t>(size) - strings_at)
        image->coff_strings = {static_cast<uint32_t>(strings_at), strings};
    return true;
}

}  // namespace

bool ExeIs64(const ExeImage& image) {
    return image.format == ExeFormat::kElfX64 || image.format == ExeFormat::kPeX64;
}

bool ReadExeImage(OldFileSource& file, int64_t size, ExeImage* image) {
    *image = ExeImage{};
    if (size < static_cast<int64_t>(kElfHeaderSize) || size > kExeMaxOffset) return false;
    uint8_t header[kElfHeaderSize];
    if (!ReadAt(file, size, 0, header, kElfHeaderSize)) return false;
    bool known = false;
    // ELF, little-endian, version 1: 64-bit for x86-64, 32-bit for i386.
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) == 0 &&
        header[5] == 1 && header[6] == 1) {
        if (header[4] == 2 && LoadLe16(header + 18) == 62) {
            image->format = ExeFormat::kElfX64;
            known = ReadElf(file, size, header, ElfClass{true, 56, 16, 24}, image);
        } else if (header[4] == 1 && LoadLe16(header + 18) == 3) {
            image->format = ExeFormat::kElfX86;
            known = ReadElf(file, size, header, ElfClass{false, 32, 8, 8}, image);
        }
    } else if (header[0] == 'M' && header[1] == 'Z') {
        known = ReadPe(file, size, header, image);
    }
    if (!known || image->segment_count == 0) {
        *image = ExeImage{};
        return false;
    }
    image->low = image->segments[0].address;
    const ExeSegment& last = image->segments[image->segment_count - 1];
    image->high = last.address + last.memory_size;
    return true;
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

void LimitExeScan(ExeScan scan, ExeImage* image) {
    if (scan != ExeScan::kCode) return;
    image->address_table = image->coff_symbols = image->coff_strings = {};
    image->address_base = 0;
}

namespace {

bool InTable(const ExeTable& table, uint32_t offset) {
    return offset >= table.offset && offset - table.offset < table.size;
}

}  // namespace

uint32_t ExeRefWidth(const ExeImage& image, uint32_t ref) {
    if (ExeRefKind(ref) == kExeRelative) return 4;
    if (InTable(image.coff_symbols, ExeRefOffset(ref))) return kExeCoffSymbolSize;
    if (InTable(image.address_table, ExeRefOffset(ref))) return 4;
    return ExeIs64(image) ? 8 : 4;
}

namespace {

// Writes the kept references into an ExeRefList, 2 bytes each, as they come
// in order: a reference that overlaps an earlier one is dropped.
class CompactWriter {
  public:
    CompactWriter(const ExeImage& image, uint32_t capacity, ExeRefList* list)
        : image_(image), capacity_(capacity), list_(list) {
        list_->first[0] = 0;
    }
    // False when more would be kept than `capacity`.
    bool Put(uint32_t word) {
        const uint32_t offset = ExeRefOffset(word);
        if (offset < free_from_) return true;
        if (kept_ == capacity_) return false;
        for (const uint32_t block = word >> 16; block_ < block;)
            list_->first[++block_] = kept_;
        const auto low = static_cast<uint16_t>(word);
        std::memcpy(reinterpret_cast<uint8_t*>(list_->storage.get()) + size_t{2} * kept_, &low, 2);
        ++kept_;
        free_from_ = uint64_t{offset} + ExeRefWidth(image_, word);
        return true;
    }
    void Finish() {
        while (block_ < list_->blocks)
            list_->first[++block_] = kept_;
        list_->count = kept_;
    }

  private:
    const ExeImage& image_;
    uint32_t capacity_;
    ExeRefList* list_;
    uint32_t kept_ = 0;
    uint32_t block_ = 0;
    uint64_t free_from_ = 0;
};

// Merges the code's references, as the scan finds them, with the tables'
// (sorted) into a CompactWriter; notes when the code's do not come in order.
struct CodeMerge {
    const uint32_t* table;
    uint32_t table_count;
    CompactWriter* writer;
    uint32_t next = 0;  // in `table`
    uint32_t last = 0;
    bool any = false;
    bool in_order = true;
    bool fits = true;
    void Code(uint32_t word) {
        if (!in_order || !fits) return;
        if (any && word <= last) {
            in_order = false;
            return;
        }
        any = true;
        last = word;
        while (next < table_count && table[next] < word)
            fits = writer->Put(table[next++]) && fits;
        fits = writer->Put(word) && fits;
    }
    void Finish() {
        while (next < table_count)
            fits = writer->Put(table[next++]) && fits;
    }
};

// Collects the candidates: at most `capacity` kept, all counted; or, with
// `merge`, hands each to it.
struct RefList {
    uint32_t* refs;
    uint32_t capacity;
    uint32_t found = 0;
    CodeMerge* merge = nullptr;
    void Add(uint64_t offset, uint32_t kind) {
        const uint32_t word = static_cast<uint32_t>(offset << 1) | kind;
        if (merge != nullptr)
            merge->Code(word);
        else if (found < capacity)
            refs[found] = word;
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
constexpr bool TakesModRm(uint8_t op) {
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
constexpr bool TakesModRm0F(uint8_t op) {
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

// The same, as tables: bit 0 TakesModRm, bit 1 TakesModRm0F; bit 2 marks the
// bytes that may start a reference at all in 64-bit code (E8, E9, 0F, a REX
// prefix, an opcode with a ModRM byte), bit 3 those in 32-bit code (E8, E9, 0F),
// so that the scan passes over the others at once.
struct OpcodeTable {
    uint8_t bits[256];
};
constexpr OpcodeTable MakeOpcodeTable() {
    OpcodeTable t{};
    for (int op = 0; op < 256; ++op) {
        const auto b = static_cast<uint8_t>(op);
        const bool modrm = TakesModRm(b);
        t.bits[op] = static_cast<uint8_t>((modrm ? 1 : 0) | (TakesModRm0F(b) ? 2 : 0));
        if (modrm || b == 0xE8 || b == 0xE9 || b == 0x0F || (b & 0xF0) == 0x40) t.bits[op] |= 4;
        if (b == 0xE8 || b == 0xE9 || b == 0x0F) t.bits[op] |= 8;
    }
    return t;
}
constexpr OpcodeTable kOpcodes = MakeOpcodeTable();

// True when none of the 8 bytes at `p` is E8, E9 or 0F, the bytes that start a
// reference in 32-bit code (a byte is zero in x ^ 0F.. or in (x | 01..) ^ E9..
// exactly where it is one of them).
inline bool NoneStarts32(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    const uint64_t a = x ^ 0x0F0F0F0F0F0F0F0F, b = (x | kOnes) ^ 0xE9E9E9E9E9E9E9E9;
    return (((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs ? false : true;
}

// True when none of the 8 positions at `p` can start a reference in 64-bit
// code: none of their bytes is E8, E9 or 0F, and none of the bytes 1 to 9 past
// `p` has the ModRM form of an operand relative to the instruction pointer
// (mod 00, r/m 101), which every other reference has one or two bytes after
// its start. REQUIRES: 10 bytes at `p`.
inline bool NoneStarts64(const uint8_t* p) {
    if (!NoneStarts32(p)) return false;
    constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    uint64_t y, z;
    std::memcpy(&y, p + 1, 8);
    std::memcpy(&z, p + 2, 8);
    const uint64_t a = (y & 0xC7C7C7C7C7C7C7C7) ^ 0x0505050505050505;
    const uint64_t b = (z & 0xC7C7C7C7C7C7C7C7) ^ 0x0505050505050505;
    return (((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs ? false : true;
}

constexpr uint32_t kScanChunk = 16 << 10;
constexpr uint32_t kLookahead = 8;

// Scans the code segment `s` for rel32 branches and calls and for RIP-relative
// operands. The decision at each byte depends only on the bytes from it to at
// most 7 past it, inside the segment: the scan is the same however it is read.
bool ScanCode(OldFileSource& file, int64_t size, const ExeImage& image, const ExeSegment& s,
              RefList* list) {
    uint8_t chunk[kScanChunk + kLookahead];
    const bool rip = ExeIs64(image);
    const uint8_t starts = rip ? 4 : 8;
    const uint64_t end = uint64_t{s.offset} + s.file_size;
    uint64_t i = s.offset;
    while (i < end) {
        const uint64_t base = i;
        const auto have =
            static_cast<uint32_t>(std::min<uint64_t>(end - base, kScanChunk + kLookahead));
        if (!ReadAt(file, size, base, chunk, have)) return false;
        const uint64_t stop = std::min<uint64_t>(end, base + kScanChunk);
        while (i < stop) {
            if (!rip) {
                while (i + 8 <= stop && NoneStarts32(chunk + (i - base)))
                    i += 8;
                if (i == stop) break;
            } else {
                while (i + 8 <= stop && i + 10 <= base + have && NoneStarts64(chunk + (i - base)))
                    i += 8;
                if (i == stop) break;
            }
            const uint8_t* p = chunk + (i - base);
            if ((kOpcodes.bits[p[0]] & starts) == 0) {
                ++i;
                continue;
            }
            const uint64_t left = end - i;  // bytes from p to the segment's end
            const uint32_t here = s.address + static_cast<uint32_t>(i - s.offset);
            uint32_t at = 0;  // operand position past p, 0 when none
            bool code_target = false;
            if (left >= 5 && (p[0] == 0xE8 || p[0] == 0xE9)) {
                at = 1, code_target = true;
            } else if (left >= 6 && p[0] == 0x0F && (p[1] & 0xF0) == 0x80) {
                at = 2, code_target = true;
            } else if (!rip) {
                // 32-bit code addresses memory absolutely: the relocations name those.
            } else if (left >= 7 && p[0] == 0x0F && (kOpcodes.bits[p[1]] & 2) != 0 &&
                       (p[2] & 0xC7) == 0x05) {
                at = 3;
            } else if (left >= 7 && (p[0] & 0xF0) == 0x40 && (kOpcodes.bits[p[1]] & 1) != 0 &&
                       (p[2] & 0xC7) == 0x05) {
                at = 3;
            } else if (left >= 6 && (kOpcodes.bits[p[0]] & 1) != 0 && (p[1] & 0xC7) == 0x05) {
                at = 2;
            }
            if (at != 0) {
                const uint32_t target = here + at + 4 + LoadLe32(p + at);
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

// Whether the place of an ELF relocation of `type` holds an address: the
// relative ones, the plain absolute one, and the GOT's and the PLT's slots.
bool PlaceHoldsAddress(bool wide, uint32_t type) {
    if (wide) return type == 8 || type == 37 || type == 1 || type == 6 || type == 7;
    return type == 8 || type == 42 || type == 1 || type == 6 || type == 7;
}
bool HasAddressAddend(uint32_t type) {
    return type == 8 || type == 37;  // R_X86_64_RELATIVE, R_X86_64_IRELATIVE
}

// Scans an ELF relocation table (RELA on x86-64, REL on i386): the place each
// entry names is an address, and so is the addend of a relative one; the place
// itself holds an address for most types.
bool ScanElfRelocations(OldFileSource& file, int64_t size, const ExeImage& image,
                        const ExeTable& table, RefList* list) {
    const bool wide = ExeIs64(image);
    const uint32_t entry = wide ? 24 : 8, width = wide ? 8 : 4;
    uint8_t chunk[24 * 512];
    for (uint32_t done = 0; done < table.size;) {
        const uint32_t n = std::min<uint32_t>(table.size - done, sizeof(chunk));
        if (!ReadAt(file, size, uint64_t{table.offset} + done, chunk, n)) return false;
        for (uint32_t e = 0; e + entry <= n; e += entry) {
            const uint64_t at = uint64_t{table.offset} + done + e;
            const uint64_t place = wide ? LoadLe64(chunk + e) : LoadLe32(chunk + e);
            const uint32_t type = wide ? LoadLe32(chunk + e + 8) : chunk[e + 4];
            list->Add(at, kExeAbsolute);
            if (wide && HasAddressAddend(type)) list->Add(at + 16, kExeAbsolute);
            uint32_t place_offset = 0;
            if (PlaceHoldsAddress(wide, type) && place <= UINT32_MAX &&
                ExeOffsetOf(image, static_cast<uint32_t>(place), &place_offset) &&
                uint64_t{place_offset} + width <= static_cast<uint64_t>(size))
                list->Add(place_offset, kExeAbsolute);
        }
        done += n;
    }
    return true;
}

// Scans an ELF symbol table: each symbol's value is an address (0 for most
// undefined ones, which are passed over).
bool ScanElfSymbols(OldFileSource& file, int64_t size, const ExeImage& image, const ExeTable& table,
                    RefList* list) {
    const bool wide = ExeIs64(image);
    const uint32_t entry = wide ? 24 : 16, value_at = wide ? 8 : 4;
    uint8_t chunk[24 * 512];
    for (uint32_t done = 0; done < table.size;) {
        const uint32_t n = std::min<uint32_t>(table.size - done, sizeof(chunk));
        if (!ReadAt(file, size, uint64_t{table.offset} + done, chunk, n)) return false;
        for (uint32_t e = 0; e + entry <= n; e += entry) {
            const uint64_t value =
                wide ? LoadLe64(chunk + e + value_at) : LoadLe32(chunk + e + value_at);
            if (value != 0) list->Add(uint64_t{table.offset} + done + e + value_at, kExeAbsolute);
        }
        done += n;
    }
    return true;
}

// Scans PE base relocations: blocks of a page's address and size, then 16-bit
// entries of a type and an offset in the page. Each HIGHLOW (PE32) or DIR64
// (PE32+) entry names a place that holds an address. A block whose size does
// not fit ends the table.
bool ScanPeRelocations(OldFileSource& file, int64_t size, const ExeImage& image,
                       const ExeTable& table, RefList* list) {
    const bool wide = ExeIs64(image);
    const uint32_t type_wanted = wide ? 10 : 3, width = wide ? 8 : 4;
    uint8_t chunk[4096];
    for (uint32_t done = 0; table.size - done >= 8;) {
        uint8_t block[8];
        if (!ReadAt(file, size, uint64_t{table.offset} + done, block, 8)) return false;
        const uint32_t page = LoadLe32(block), block_size = LoadLe32(block + 4);
        if (block_size < 8 || block_size > table.size - done) break;
        for (uint32_t e = 8; e + 2 <= block_size;) {
            const uint32_t n = std::min<uint32_t>((block_size - e) & ~1u, sizeof(chunk));
            if (!ReadAt(file, size, uint64_t{table.offset} + done + e, chunk, n)) return false;
            for (uint32_t k = 0; k < n; k += 2) {
                const uint16_t value = LoadLe16(chunk + k);
                uint32_t place = 0;
                if ((value >> 12) == type_wanted &&
                    ExeOffsetOf(image, page + (value & 0xFFFu), &place) &&
                    uint64_t{place} + width <= static_cast<uint64_t>(size))
                    list->Add(place, kExeAbsolute);
            }
            e += n;
        }
        done += block_size;
    }
    return true;
}

// Scans the COFF symbol table: every symbol record (its auxiliary records,
// counted in its last byte, are passed over).
bool ScanCoffSymbols(OldFileSource& file, int64_t size, const ExeTable& table, RefList* list) {
    uint8_t chunk[kExeCoffSymbolSize * 512];
    uint32_t skip = 0;
    for (uint32_t done = 0; done < table.size;) {
        const uint32_t n = std::min<uint32_t>(table.size - done, sizeof(chunk));
        if (!ReadAt(file, size, uint64_t{table.offset} + done, chunk, n)) return false;
        for (uint32_t e = 0; e + kExeCoffSymbolSize <= n; e += kExeCoffSymbolSize) {
            if (skip > 0) {
                --skip;
                continue;
            }
            list->Add(uint64_t{table.offset} + done + e, kExeAbsolute);
            skip = chunk[e + kExeCoffSymbolSize - 1];
        }
        done += n;
    }
    return true;
}

}  // namespace

namespace {

// The code's candidates, segment by segment.
bool ScanAllCode(OldFileSource& file, int64_t size, const ExeImage& image, RefList* list) {
    for (int i = 0; i < image.segment_count; ++i)
        if (image.segments[i].code && !ScanCode(file, size, image, image.segments[i], list))
            return false;
    return true;
}

// The tables' candidates: relocations, symbols, the second scan's tables.
bool ScanAllTables(OldFileSource& file, int64_t size, const ExeImage& image, RefList* list) {
    const bool pe = image.format == ExeFormat::kPeX86 || image.format == ExeFormat::kPeX64;
    for (const ExeTable& table : image.tables) {
        if (table.size == 0) continue;
        if (!(pe ? ScanPeRelocations(file, size, image, table, list)
                 : ScanElfRelocations(file, size, image, table, list)))
            return false;
    }
    for (const ExeTable& table : image.symbols)
        if (table.size != 0 && !ScanElfSymbols(file, size, image, table, list)) return false;
    for (uint32_t at = 0; at < image.address_table.size; at += 4)
        list->Add(uint64_t{image.address_table.offset} + at, kExeAbsolute);
    return image.coff_symbols.size == 0 || ScanCoffSymbols(file, size, image.coff_symbols, list);
}

template <typename T>
std::unique_ptr<T[]> AllocateArray(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

// The list made with the code's references 2 bytes each as they are found,
// beside the tables' at 4 bytes each, sorted first. False with `*in_order`
// false when the code's references do not come in order.
ExeListOutcome ListMerged(OldFileSource& file, int64_t size, const ExeImage& image,
                          uint32_t expected, uint32_t in_tables, ExeRefList* list, bool* in_order) {
    std::unique_ptr<uint32_t[]> table = AllocateArray<uint32_t>(in_tables);
    if (!table) return ExeListOutcome::kNoMemory;
    RefList tables{table.get(), in_tables};
    if (!ScanAllTables(file, size, image, &tables)) return ExeListOutcome::kUnreadable;
    if (tables.found != in_tables) return ExeListOutcome::kUnreadable;  // the file changed
    std::sort(table.get(), table.get() + in_tables);
    CompactWriter writer(image, expected, list);
    CodeMerge merge{table.get(), in_tables, &writer};
    RefList code{nullptr, 0};
    code.merge = &merge;
    if (!ScanAllCode(file, size, image, &code)) return ExeListOutcome::kUnreadable;
    if (!merge.in_order) {
        *in_order = false;
        return ExeListOutcome::kTooLarge;
    }
    merge.Finish();
    if (!merge.fits || uint64_t{code.found} + in_tables != expected)
        return ExeListOutcome::kMismatch;
    writer.Finish();
    return ExeListOutcome::kListed;
}

// The list made at 4 bytes each by FindExeReferences, then written 2 bytes each
// over its own first half.
ExeListOutcome ListWhole(OldFileSource& file, int64_t size, const ExeImage& image,
                         uint32_t expected, ExeRefList* list) {
    list->storage = AllocateArray<uint32_t>(expected);
    if (!list->storage) return ExeListOutcome::kNoMemory;
    uint32_t found = 0, kept = 0;
    if (!FindExeReferences(file, size, image, list->storage.get(), expected, &found, &kept))
        return ExeListOutcome::kUnreadable;
    if (found != expected) return ExeListOutcome::kMismatch;
    // Word i is read before the halves written so far (bytes below 2 i + 2)
    // reach it (bytes 4 i on).
    CompactWriter writer(image, kept, list);
    for (uint32_t i = 0; i < kept; ++i)
        writer.Put(list->storage[i]);
    writer.Finish();
    return ExeListOutcome::kListed;
}

}  // namespace

bool FindExeReferences(OldFileSource& file, int64_t size, const ExeImage& image, uint32_t* refs,
                       uint32_t capacity, uint32_t* found, uint32_t* kept) {
    RefList list{refs, capacity};
    *found = *kept = 0;
    if (!ScanAllCode(file, size, image, &list)) return false;
    const uint32_t in_code = list.found;
    if (!ScanAllTables(file, size, image, &list)) return false;
    *found = list.found;
    if (list.found > capacity) return true;
    // The code's references come in order of offset where its segments lie in
    // order in the file (as they do): then only the tables' need sorting, and
    // the two lists are merged, with a buffer as large as the shorter (taken
    // only when the tables' are at most an eighth of all; else, or when the
    // buffer cannot be had, without one).
    const uint32_t in_tables = list.found - in_code;
    if (in_tables <= list.found / 8 && std::is_sorted(refs, refs + in_code)) {
        std::sort(refs + in_code, refs + list.found);
        std::inplace_merge(refs, refs + in_code, refs + list.found);
    } else {
        std::sort(refs, refs + list.found);
    }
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

uint32_t ExeRefList::LowerBound(uint32_t word) const {
    const uint32_t block = word >> 16;
    if (block >= blocks) return count;
    uint32_t low = first[block], high = first[block + 1];
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (Low(mid) < (word & 0xFFFFu))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

ExeListOutcome ListExeReferences(OldFileSource& file, int64_t size, const ExeImage& image,
                                 uint32_t expected, ExeRefList* list) {
    *list = ExeRefList{};
    if (size < 0 || size > int64_t{kExeMaxOffset} + 1) return ExeListOutcome::kTooLarge;
    list->blocks =
        static_cast<uint32_t>((size + (int64_t{1} << kExeBlockShift) - 1) >> kExeBlockShift);
    // The tables' references are counted first: they decide the way the list
    // is made, and so its memory.
    RefList counted{nullptr, 0};
    if (!ScanAllTables(file, size, image, &counted)) return ExeListOutcome::kUnreadable;
    const uint32_t in_tables = counted.found;
    if (in_tables > expected) return ExeListOutcome::kMismatch;
    const uint64_t index = (uint64_t{list->blocks} + 1) * 4;
    const uint64_t merged = uint64_t{expected} * 2 + uint64_t{in_tables} * 4 + index;
    const uint64_t whole = uint64_t{expected} * 4 + index;
    list->first = AllocateArray<uint32_t>(size_t{list->blocks} + 1);
    if (!list->first) return ExeListOutcome::kNoMemory;
    if (merged <= whole && merged <= kExeMaxListMemory) {
        list->storage = AllocateArray<uint32_t>((size_t{expected} + 1) / 2);
        if (!list->storage) return ExeListOutcome::kNoMemory;
        bool in_order = true;
        const ExeListOutcome outcome =
            ListMerged(file, size, image, expected, in_tables, list, &in_order);
        if (in_order) return outcome;
        list->storage.reset();
    }
    if (whole > kExeMaxListMemory) return ExeListOutcome::kTooLarge;
    return ListWhole(file, size, image, expected, list);
}

}  // namespace sp
