// What the executable-aware patch knows of a program: where its loaded parts lie
// in the file and in memory, and where its references are (the operands of
// relative branches, calls and RIP-relative instructions, and the addresses that
// its relocation tables name).
//
// The vendor tool's differ and the installer's applier both find the references
// of the old file with this code, over the same source interface, so that both
// see the very same list: any difference would make the applier build another
// file than the one the differ proved.
//
// Everything here reads its file through an OldFileSource and checks every
// offset, size and count taken from the file before it uses it: a file that only
// looks like a program is refused (ReadExeImage false), never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "patch/patch.h"

namespace sp {

// The kinds of program the transform knows. Stored in the patch.
enum class ExeFormat : uint32_t {
    kNone = 0,
    kElfX64 = 1,  // ELF, 64-bit, little-endian, x86-64
    kElfX86 = 2,  // ELF, 32-bit, little-endian, i386
    kPeX86 = 3,   // PE32, i386
    kPeX64 = 4,   // PE32+, x86-64
};
constexpr uint32_t kExeLastFormat = 4;

constexpr int kExeMaxSegments = 32;

// One loaded part of the program (ELF: a loadable segment; PE: a section).
// Addresses are 32-bit: ELF programs loaded above 4 GiB are not understood; PE
// addresses are relative to the image's base.
struct ExeSegment {
    uint32_t offset = 0;  // where it starts in the file
    uint32_t file_size = 0;
    uint32_t address = 0;  // where it starts in memory
    uint32_t memory_size = 0;
    bool code = false;
};

// A relocation table, in the file.
struct ExeTable {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct ExeImage {
    ExeFormat format = ExeFormat::kNone;
    int segment_count = 0;
    ExeSegment segments[kExeMaxSegments];
    // ELF: the dynamic relocations and those of the PLT (RELA on x86-64, REL on
    // i386); PE: the base relocations.
    ExeTable tables[2];
    // ELF: the symbol tables (the dynamic one, and the full one where the
    // program is not stripped), whose values are addresses.
    ExeTable symbols[2];
    uint32_t low = 0;  // the addresses the loaded parts span: [low, high)
    uint32_t high = 0;
    uint64_t base = 0;  // PE: the image's preferred base, which absolute addresses include
    // The tables of the second scan (ExeScan::kTables), left empty where the file
    // has none or they are not whole; they never make a file unreadable.
    // PE: the exception table (.pdata), whose 12-byte entries are three 4-byte
    // addresses without the base (a function's start and end, its unwind data).
    // ELF: the search table of the unwind tables' header (PT_GNU_EH_FRAME), of
    // 4-byte addresses (a function's start, its unwind entry) counted from the
    // header's own address, `address_base`; the header's address in the new
    // version is where the map sends `address_base`.
    ExeTable address_table;
    uint32_t address_base = 0;
    // PE: the COFF symbol table (18-byte records) and its string table. A symbol's
    // value counts from the start of its section; a long name is an offset in the
    // string table.
    ExeTable coff_symbols;
    ExeTable coff_strings;
};

// Which references the scan takes, stored in the patch (the transform's field
// after the range count): the first scan, and the second, which adds the
// tables above.
enum class ExeScan : uint32_t {
    kCode = 0,
    kTables = 1,
};
constexpr uint32_t kExeLastScan = 1;

// Empties the tables that `scan` does not take.
void LimitExeScan(ExeScan scan, ExeImage* image);

// The string table's offsets are mapped as addresses from this one on: above
// every loaded part, so that one map holds both.
constexpr uint32_t kExeStringsAddress = 0xF0000000;

// True for the 64-bit formats: absolute addresses are 8 bytes wide, and code
// addresses data relative to the instruction pointer.
bool ExeIs64(const ExeImage& image);

// Reads the headers of the `size`-byte file behind `file`. True when it is a
// program of a known kind whose headers are whole and consistent (every segment
// and table inside the file, segments in order of address); `*image` then
// describes it. False for any other file, and when the file cannot be read.
bool ReadExeImage(OldFileSource& file, int64_t size, ExeImage* image);

// The address of the byte at file offset `offset`, and the other way round:
// false where no loaded segment holds it (in the file).
bool ExeAddressOf(const ExeImage& image, uint32_t offset, uint32_t* address);
bool ExeOffsetOf(const ExeImage& image, uint32_t address, uint32_t* offset);

// A reference is one word: the file offset of its operand, shifted left by one,
// and its kind in the lowest bit. Sorting the words sorts by offset.
constexpr uint32_t kExeRelative = 0;  // 32-bit, counted from the operand's end
constexpr uint32_t kExeAbsolute = 1;  // an address, as wide as the format's
constexpr uint32_t kExeMaxOffset = 0x7FFFFFFF;
constexpr uint32_t kExeCoffSymbolSize = 18;
constexpr uint32_t kExeMaxWidth = kExeCoffSymbolSize;

inline uint32_t ExeRefOffset(uint32_t ref) {
    return ref >> 1;
}
inline uint32_t ExeRefKind(uint32_t ref) {
    return ref & 1;
}
// The width of the operand of `ref` in bytes: 4 or 8, or a whole COFF symbol
// record (kExeMaxWidth) for a reference in that table.
uint32_t ExeRefWidth(const ExeImage& image, uint32_t ref);

// The most references a patch may count (ListExeReferences bounds their memory).
constexpr uint32_t kExeMaxReferences = uint32_t{20} << 20;

// The references of the file behind `file` (`size` bytes, described by
// `image`): first every candidate the scan finds, at most `capacity` of them
// written to `refs`, their number in `*found` (which may pass `capacity`: then
// the list is incomplete and only the number is right); then, when all fitted,
// they are sorted and those overlapping an earlier one are dropped, leaving
// `*kept`. False when the file cannot be read.
bool FindExeReferences(OldFileSource& file, int64_t size, const ExeImage& image, uint32_t* refs,
                       uint32_t capacity, uint32_t* found, uint32_t* kept);

// The references as the applier keeps them, 2 bytes each: the list that
// FindExeReferences leaves, its words split by 32 KiB block of the file. A
// reference's low 16 bits (its offset within the block and its kind) are
// stored, and per block the index of its first reference (`first`, one entry
// more than blocks, the last being `count`).
constexpr uint32_t kExeBlockShift = 15;
struct ExeRefList {
    std::unique_ptr<uint32_t[]> storage;  // the low halves, 2 bytes each
    std::unique_ptr<uint32_t[]> first;
    uint32_t blocks = 0;
    uint32_t count = 0;

    uint32_t Low(uint32_t i) const {
        uint16_t low;
        std::memcpy(&low, reinterpret_cast<const uint8_t*>(storage.get()) + size_t{2} * i, 2);
        return low;
    }
    // The word of reference `i`, with `*block` at or before its block (it is
    // moved on to it): walking the list in order costs nothing more.
    uint32_t Word(uint32_t i, uint32_t* block) const {
        while (i >= first[*block + 1])
            ++*block;
        return *block << 16 | Low(i);
    }
    // The index of the first reference whose word is `word` or more.
    uint32_t LowerBound(uint32_t word) const;
};

// The most memory ListExeReferences takes while it makes the list.
constexpr size_t kExeMaxListMemory = size_t{40} << 20;

enum class ExeListOutcome { kListed, kMismatch, kTooLarge, kUnreadable, kNoMemory };

// Finds the references of the file, as FindExeReferences does, and keeps them in
// `*list`: kMismatch when the scan finds another number than `expected`,
// kTooLarge when the list would take more than kExeMaxListMemory (made 2 bytes
// each as the code is scanned, beside the tables' own references at 4 bytes
// each; or, where the code's references do not come in order or the tables'
// are more than half, all at 4 bytes each first), kUnreadable when the file
// cannot be read, kNoMemory.
ExeListOutcome ListExeReferences(OldFileSource& file, int64_t size, const ExeImage& image,
                                 uint32_t expected, ExeRefList* list);

}  // namespace sp
