// The executable-aware patch's applier side: reading programs, finding their
// references, the projection through a map, and the patch applied whole or
// through small views, sound or damaged.
#include "patch/exe_patch.h"
#include "patch/any_patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/exe_fixture.h"
#include "support/patch_streams.h"

namespace sp {
namespace {

using test::DribbleFile;
using test::StringSink;

using test::Bytes;
using test::ElfLayout;
using test::ElfProgram;
using test::MakeElf;
using test::Put;

// Reads the whole string as a program through an in-memory file and hands back whatever image the
// reader filled in, reporting success only through *ok; callers that care only whether the file
// reads discard the image.
ExeImage ImageOf(const std::string& file, bool* ok) {
    test::MemoryFile source(file);
    ExeImage image;
    *ok = ReadExeImage(source, static_cast<int64_t>(file.size()), &image);
    return image;
}

// Reads the image and then scans the file for references, returning the stored ones in the order
// FindExeReferences wrote them and the total through *found; both steps are expected to succeed,
// and a failure is recorded without stopping the test.
std::vector<uint32_t> ReferencesOf(const std::string& file, uint32_t* found) {
    test::MemoryFile source(file);
    bool ok = false;
    const ExeImage image = ImageOf(file, &ok);
    // Room for one reference per four bytes of file, plus one so the buffer is never empty even
    // for a tiny file; the exact-list checks below rely on this being enough.
    std::vector<uint32_t> refs(file.size() / 4 + 1);
    uint32_t kept = 0;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(FindExeReferences(source, static_cast<int64_t>(file.size()), image, refs.data(),
                                  static_cast<uint32_t>(refs.size()), found, &kept));
    // Only the first `kept` slots were written; the rest of the generous buffer is dropped.
    refs.resize(kept);
    return refs;
}

// A twelve-function chain built as 64-bit ELF must read as two loaded segments, code then data,
// and the first table must hold four 24-byte entries.
TEST(ExeImageTest, ReadsTheLoadedPartsAndTheRelocationsOfAProgram) {
    const ElfLayout layout = MakeElf(test::ChainProgram(12));
    bool ok = false;
    const ExeImage image = ImageOf(layout.file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(image.format, ExeFormat::kElfX64);
    ASSERT_EQ(image.segment_count, 2);
    EXPECT_TRUE(image.segments[0].code);
    EXPECT_FALSE(image.segments[1].code);
    EXPECT_EQ(image.segments[1].address, layout.data_address);
    // The image's upper bound covers the zero-filled tail after the file-backed data, not just the
    // bytes the file stores.
    EXPECT_EQ(image.high, layout.data_address + layout.data_size + layout.bss_size);
    EXPECT_EQ(image.tables[0].size, 4u * 24);
    uint32_t offset = 0, address = 0;
    // Round trip: data_address + 8 lies in the file-backed data, so it maps to a file offset and
    // that offset maps back to the same address.
    ASSERT_TRUE(ExeOffsetOf(image, layout.data_address + 8, &offset));
    ASSERT_TRUE(ExeAddressOf(image, offset, &address));
    EXPECT_EQ(address, layout.data_address + 8);
    // The zero-filled part has an address but no place in the file.
    EXPECT_FALSE(ExeOffsetOf(image, layout.data_address + layout.data_size + 1, &offset));
}

TEST(ExeImageTest, RefusesFilesThatOnlyLookLikePrograms) {
    const std::string good = MakeElf(test::ChainProgram(6)).file;
    // ph1 is the second program header (a 64-byte ELF header, then 56-byte headers), and
    // dyn_offset is the file-offset field, 8 bytes in, of the third header, which the cases below
    // treat as the dynamic section's.
    const size_t ph1 = 64 + 56, dyn_offset = 64 + 2 * 56 + 8;
    uint64_t dynamic = 0;
    // Assembles the dynamic section's file offset from eight little-endian bytes, so the cases can
    // write into that section wherever the fixture put it.
    for (int i = 0; i < 8; ++i)
        dynamic |= uint64_t{static_cast<uint8_t>(good[dyn_offset + i])} << (8 * i);
    // Each case damages one thing in an otherwise good file; the offsets are ELF header fields
    // (class at 4, byte order at 5, machine at 18, header table offset at 32, entry size at 54,
    // count at 56) and, past ph1, the second header's offset, address, file size and memory size
    // at 8, 16, 32 and 40.
    const struct {
        const char* what;
        std::function<void(std::string*)> change;
    } cases[] = {
        {"text", [](std::string* f) { *f = std::string(4096, 'a'); }},
        {"header cut short", [](std::string* f) { f->resize(63); }},
        {"32-bit class", [](std::string* f) { (*f)[4] = 1; }},
        {"big-endian", [](std::string* f) { (*f)[5] = 2; }},
        {"another machine", [](std::string* f) { Put(f, 18, 183, 2); }},
        {"no program headers", [](std::string* f) { Put(f, 56, 0, 2); }},
        {"program headers of another size", [](std::string* f) { Put(f, 54, 32, 2); }},
        {"program headers past the end", [](std::string* f) { Put(f, 32, f->size() - 8, 8); }},
        {"program headers far past the end",
         [](std::string* f) { Put(f, 32, ~uint64_t{0} - 8, 8); }},
        {"a segment past the end", [&](std::string* f) { Put(f, ph1 + 32, f->size(), 8); }},
        {"a segment's offset wrapping", [&](std::string* f) { Put(f, ph1 + 8, ~uint64_t{0}, 8); }},
        {"a segment above 4 GiB", [&](std::string* f) { Put(f, ph1 + 16, uint64_t{1} << 32, 8); }},
        {"a segment larger in the file than in memory",
         [&](std::string* f) { Put(f, ph1 + 40, 1, 8); }},
        {"segments out of order", [&](std::string* f) { Put(f, ph1 + 16, 0x10, 8); }},
        {"relocations outside the program",
         [&](std::string* f) { Put(f, dynamic + 8, 0x7FFFFFF0, 8); }},
        {"relocations running past the end",
         [&](std::string* f) { Put(f, dynamic + 24, 24 * 1000000, 8); }},
        {"relocations of a size no entry has",
         [&](std::string* f) { Put(f, dynamic + 24, 25, 8); }},
        {"the dynamic section past the end",
         [&](std::string* f) { Put(f, 64 + 2 * 56 + 32, f->size(), 8); }},
    };
    // Every case starts from a fresh copy so only its own change is tested, and ok starts true so
    // a pass means the reader actually reported failure.
    for (const auto& c : cases) {
        std::string file = good;
        c.change(&file);
        bool ok = true;
        ImageOf(file, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    // The untouched file still reads, so every refusal above comes from the damage and not from
    // the fixture.
    bool ok = false;
    ImageOf(good, &ok);
    EXPECT_TRUE(ok);

    // Windows programs (the fixture's PE32+: PE header at 0x40, optional header at
    // 0x58, sections after its 240 bytes).
    const std::string pe = test::MakeProgram(test::ChainProgram(6), ExeFormat::kPeX64).file;
    // section is the first section header, right after the 240-byte optional header; directory is
    // the sixth 8-byte data-directory entry, which starts 112 bytes into a PE32+ optional header.
    const size_t section = 0x58 + 240, directory = 0x58 + 112 + 5 * 8;
    // The PE cases write the header pointer at 0x3C, the second signature byte, the machine,
    // section count and optional-header size fields, the optional-header magic, the first
    // section's file offset, the second section's address (set to 0, below the first), and the
    // address and size of that directory entry.
    const struct {
        const char* what;
        std::function<void(std::string*)> change;
    } pe_cases[] = {
        {"the PE header past the end", [](std::string* f) { Put(f, 0x3C, f->size() - 2, 4); }},
        {"no PE signature", [](std::string* f) { (*f)[0x41] = 'X'; }},
        {"an ARM program", [](std::string* f) { Put(f, 0x44, 0xAA64, 2); }},
        {"no sections", [](std::string* f) { Put(f, 0x46, 0, 2); }},
        {"an optional header too short", [](std::string* f) { Put(f, 0x54, 100, 2); }},
        {"a PE32 magic in a 64-bit program", [](std::string* f) { Put(f, 0x58, 0x10B, 2); }},
        {"a section past the end", [&](std::string* f) { Put(f, section + 20, f->size(), 4); }},
        {"sections out of order", [&](std::string* f) { Put(f, section + 40 + 12, 0, 4); }},
        {"relocations outside the program",
         [&](std::string* f) { Put(f, directory, 0x7FFFF000, 4); }},
        {"relocations past the end", [&](std::string* f) { Put(f, directory + 4, 1 << 30, 4); }},
    };
    // ok needs no reset here: ImageOf assigns it on every call, so each case is judged by its own
    // read.
    for (const auto& c : pe_cases) {
        std::string file = pe;
        c.change(&file);
        ImageOf(file, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    ImageOf(pe, &ok);
    EXPECT_TRUE(ok);
}

// Two ELF and two PE flavours; the format-wide tests below run every case through all four.
const ExeFormat kFormats[] = {ExeFormat::kElfX64, ExeFormat::kElfX86, ExeFormat::kPeX64,
                              ExeFormat::kPeX86};

// For two programs in all four formats, the references found, both counted and listed, must equal
// the fixture's own list exactly.
TEST(ExeImageTest, FindsEveryCallBranchRipOperandAndRelocationInEveryFormat) {
    // Also a program whose tables hold few references beside its code's (the
    // two lists are then merged rather than sorted whole).
    ElfProgram few = test::ChainProgram(40);
    // Keeping a single table pointer makes the table references few beside the code's, steering
    // the scan onto the merging path the comment above names.
    few.pointers.resize(1);
    for (const ElfProgram& program : {test::ChainProgram(20), few}) {
        for (const ExeFormat format : kFormats) {
            const ElfLayout layout = test::MakeProgram(program, format);
            bool ok = false;
            const ExeImage image = ImageOf(layout.file, &ok);
            ASSERT_TRUE(ok) << static_cast<int>(format);
            EXPECT_EQ(image.format, format);
            uint32_t found = 0;
            const std::vector<uint32_t> refs = ReferencesOf(layout.file, &found);
            EXPECT_EQ(found, layout.references.size()) << static_cast<int>(format);
            EXPECT_EQ(refs, layout.references) << static_cast<int>(format);
        }
    }
    // With room for none, FindExeReferences must still count every reference; found from a full
    // scan gives the number to compare.
    const ElfLayout layout = MakeElf(test::ChainProgram(20));
    uint32_t found = 0;
    ReferencesOf(layout.file, &found);
    // Counting alone (no room) gives the same number.
    test::MemoryFile source(layout.file);
    bool ok = false;
    const ExeImage image = ImageOf(layout.file, &ok);
    uint32_t counted = 0, kept = 0;
    ASSERT_TRUE(FindExeReferences(source, static_cast<int64_t>(layout.file.size()), image, nullptr,
                                  0, &counted, &kept));
    EXPECT_EQ(counted, found);
}

// Versions of a program, as a new build would change it.
struct Version {
    // A label printed with failures so the broken variation can be told apart.
    const char* what;
    // Edits a copy of the base program in place; the tests then rebuild it to get the new layout.
    std::function<void(ElfProgram*)> change;
};

// Each variation keeps most functions unchanged in name, calls and body, which is what lets the
// projection test compare them one by one.
std::vector<Version> Versions() {
    return {
        {"a function added in front",
         [](ElfProgram* p) {
             // The new function calls f3 and f7 and has a body of 40, and everything after it
             // shifts.
             p->functions.insert(p->functions.begin(), {"added", {"f3", "f7"}, 40});
         }},
        {"two functions swapped",
         [](ElfProgram* p) { std::swap(p->functions[2], p->functions[9]); }},
        {"a function grown", [](ElfProgram* p) { p->functions[4].body += 100; }},
        {"a function removed",
         [](ElfProgram* p) {
             // After f5 goes, calls and table pointers that named it are pointed at f6 so that no
             // call or pointer names a function the program lacks.
             p->functions.erase(p->functions.begin() + 5);
             for (auto& f : p->functions)
                 for (auto& c : f.calls)
                     if (c == "f5") c = "f6";
             for (auto& name : p->pointers)
                 if (name == "f5") name = "f6";
         }},
        {"relocations changed",
         [](ElfProgram* p) {
             // Appending f1 and dropping the first pointer keeps the count of table entries but
             // changes their contents and order.
             p->pointers.push_back("f1");
             p->pointers.erase(p->pointers.begin());
         }},
    };
}

// An address maps by the range that holds it, found through the ranges' index
// by address, wherever the ranges lie: at 0, up to 2^32, side by side, far apart.
TEST(ExePatchTest, EveryAddressMapsByTheRangeThatHoldsIt) {
    // Six hundred pseudo-random ranges exercise the address index beyond the hand-made cases.
    std::vector<test::ExeRange> many;
    uint64_t seed = 99;
    for (uint32_t at = 16; many.size() < 600;) {
        // One xorshift step from the fixed seed 99, so every run builds the same ranges.
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        // Lengths run from 1 to 700; the move is the seed's top 32 bits, so ranges may shift up or
        // down and wrap around 2^32.
        const uint32_t length = 1 + static_cast<uint32_t>(seed % 700);
        many.push_back({at, length, static_cast<uint32_t>(seed >> 32)});
        // When (seed >> 20) % 3 is 0 the next range starts right at this one's end; otherwise it
        // leaves a gap of up to 4999. Even at most, 600 × (700 + 4999) is about 3.4 million, far
        // below 2^32, so `at` never wraps.
        at += length + static_cast<uint32_t>((seed >> 20) % 3 == 0 ? 0 : (seed >> 24) % 5000);
    }
    const struct {
        const char* what;
        std::vector<test::ExeRange> map;
    } cases[] = {
        {"one byte at 0", {{0, 1, 5}}},
        {"one range up to 2^32", {{0xFFFFFF00u, 0x100, 0x10}}},
        {"ranges far apart",
         {{0x1000, 0x10, 1}, {0x80000000u, 0x20, 2}, {0xFFFF0000u, 0x10000, 3}}},
        {"ranges side by side", {{100, 10, 1}, {110, 1, 2}, {111, 5, 3}}},
        {"thousands of ranges with gaps", many},
    };
    for (const auto& c : cases) {
        // A transform carrying only the map; the reference count of 0 does not matter to address
        // mapping.
        const Bytes bytes = test::EncodeTransform(0, c.map);
        ExeTransform transform;
        ASSERT_EQ(ReadExeTransform(bytes.data(), bytes.size(), &transform), ExeOutcome::kReady)
            << c.what;
        // Fixed probes at the bottom, the middle and the very top of the 32-bit space.
        std::vector<uint32_t> addresses = {0, 1, 0x7FFFFFFFu, 0xFFFFFFFFu};
        // Around each range: one below its start, its start, middle and last byte, and one past
        // its end. For a range at 0, start - 1 wraps to 0xFFFFFFFF.
        for (const test::ExeRange& r : c.map)
            for (const uint32_t a : {r.start - 1, r.start, r.start + r.length / 2,
                                     r.start + r.length - 1, r.start + r.length})
                addresses.push_back(a);
        for (const uint32_t address : addresses) {
            bool held = false;
            uint32_t expected = 0;
            // The expected answer is worked out by brute force over every range, independent of
            // the index under test.
            for (const test::ExeRange& r : c.map)
                if (address - r.start < r.length) {
                    held = true;
                    // Addition wraps modulo 2^32, as a negative move stored in 32 bits needs:
                    // address 0x20 with move 0xFFFFFFF0 maps to 0x10.
                    expected = address + r.move;
                }
            uint32_t mapped = 0;
            // The return value says whether any range holds the address; `mapped` is checked only
            // when one does.
            ASSERT_EQ(MapExeAddress(transform, address, &mapped), held) << c.what << " " << address;
            if (held) {
                EXPECT_EQ(mapped, expected) << c.what << " " << address;
            }
        }
    }
}

// Projecting the old file through the map must place every unchanged function's bytes exactly as
// the new build has them, in all four formats and for every variation.
TEST(ExePatchTest, TheProjectionPredictsMovedCodeByteForByteInEveryFormat) {
    const ElfProgram base = test::ChainProgram(16);
    for (const ExeFormat format : kFormats) {
        const ElfLayout old_layout = test::MakeProgram(base, format);
        for (const Version& v : Versions()) {
            ElfProgram changed = base;
            v.change(&changed);
            const ElfLayout new_layout = test::MakeProgram(changed, format);
            // The transform carries the old reference count and the per-range map between old and
            // new addresses.
            const std::string projected = test::Projection(
                old_layout.file,
                test::EncodeTransform(static_cast<uint32_t>(old_layout.references.size()),
                                      test::MapBetween(old_layout, new_layout), format));
            // The projection reshapes the old file in place, so its length stays the old file's.
            ASSERT_EQ(projected.size(), old_layout.file.size()) << v.what;
            // Every function that kept its calls and body reads in the projection as
            // it reads in the new version, wherever it went.
            int same = 0;
            for (const auto& f : base.functions) {
                // A function counts as kept only if the new version has one with the same name,
                // calls and body.
                bool kept = false;
                for (const auto& g : changed.functions)
                    kept |= g.name == f.name && g.calls == f.calls && g.body == f.body;
                if (!kept) continue;
                // The function is read at its old offset in the projection and at its new offset
                // in the new file; equality shows its call targets were moved along with it.
                EXPECT_EQ(
                    projected.substr(old_layout.offset.at(f.name), old_layout.length.at(f.name)),
                    new_layout.file.substr(new_layout.offset.at(f.name),
                                           new_layout.length.at(f.name)))
                    << v.what << ": " << f.name << " in format " << static_cast<int>(format);
                // ELF: its entry of the unwind header's table too.
                if (!old_layout.unwind_entry.empty()) {
                    // Eight bytes per entry of the unwind header's table, present only when the
                    // layout lists such entries.
                    EXPECT_EQ(projected.substr(old_layout.unwind_entry.at(f.name), 8),
                              new_layout.file.substr(new_layout.unwind_entry.at(f.name), 8))
                        << v.what << ": " << f.name << " in format " << static_cast<int>(format);
                }
                // PE: its exception entry and its symbol (value and name) too.
                if (!old_layout.symbol_record.empty()) {
                    // A 12-byte exception entry and a whole COFF symbol record per function,
                    // present only in the PE formats.
                    EXPECT_EQ(projected.substr(old_layout.exception_entry.at(f.name), 12),
                              new_layout.file.substr(new_layout.exception_entry.at(f.name), 12))
                        << v.what << ": " << f.name << " in format " << static_cast<int>(format);
                    EXPECT_EQ(
                        projected.substr(old_layout.symbol_record.at(f.name), kExeCoffSymbolSize),
                        new_layout.file.substr(new_layout.symbol_record.at(f.name),
                                               kExeCoffSymbolSize))
                        << v.what << ": " << f.name << " in format " << static_cast<int>(format);
                }
                ++same;
            }
            // More than ten of the sixteen functions must take part, so the check cannot pass by
            // comparing almost nothing.
            EXPECT_GT(same, 10) << v.what;
            // The old file itself differs there where anything moved.
            if (old_layout.address != new_layout.address) {
                EXPECT_TRUE(projected != old_layout.file) << v.what;
            }
        }
    }
}

// The applier keeps the references 2 bytes each, by 32 KiB block: the list it
// walks is FindExeReferences' own, made either as the code is scanned (beside the
// tables' references) or, where the tables hold more than half, whole first;
// another count is refused either way.
TEST(ExeImageTest, TheCompactListIsTheFullListAcrossBlocksMadeEitherWay) {
    // Two thousand functions give many code references. The second program adds three table
    // pointers per function, so table references outnumber the code's and the list is built the
    // other way.
    ElfProgram code_heavy = test::ChainProgram(2000);
    ElfProgram table_heavy = test::ChainProgram(1500);
    for (const test::ElfFunction& f : table_heavy.functions)
        table_heavy.pointers.insert(table_heavy.pointers.end(), 3, f.name);
    for (const ElfProgram& program : {code_heavy, table_heavy}) {
        for (const ExeFormat format : kFormats) {
            const ElfLayout layout = test::MakeProgram(program, format);
            // More than three blocks, so the compact list has to cross block boundaries.
            ASSERT_GT(layout.file.size(), 3u << kExeBlockShift);
            bool ok = false;
            const ExeImage image = ImageOf(layout.file, &ok);
            ASSERT_TRUE(ok);
            uint32_t found = 0;
            const std::vector<uint32_t> full = ReferencesOf(layout.file, &found);
            test::MemoryFile source(layout.file);
            const auto size = static_cast<int64_t>(layout.file.size());
            ExeRefList list;
            ASSERT_EQ(ListExeReferences(source, size, image, found, &list),
                      ExeListOutcome::kListed);
            std::vector<uint32_t> walked;
            // `block` is a cursor carried from call to call, so the walk has to go in order from
            // index 0.
            for (uint32_t i = 0, block = 0; i < list.count; ++i)
                walked.push_back(list.Word(i, &block));
            EXPECT_EQ(walked, full) << static_cast<int>(format);
            // Every word is found where it lies, and so is the place after it.
            for (size_t i = 0; i < full.size(); i += 97) {
                EXPECT_EQ(list.LowerBound(full[i]), i);
                EXPECT_EQ(list.LowerBound(full[i] + 1), i + 1);
            }
            // A value twice the file size lies above every word in this list, so its bound is the
            // count.
            EXPECT_EQ(list.LowerBound(static_cast<uint32_t>(size) << 1), list.count);
            // A count one off either way is reported as a mismatch, not listed.
            for (const uint32_t other : {found - 1, found + 1})
                EXPECT_EQ(ListExeReferences(source, size, image, other, &list),
                          ExeListOutcome::kMismatch);
        }
    }
}

// A PE's exception table and symbols are references of the second scan only: a
// patch of the first reads them as plain bytes, as the installers that know
// only the first scan did; and a table that is not whole is left out, the
// program still read.
TEST(ExeImageTest, ThePeTablesBelongToTheSecondScanAndAreTakenOnlyWhenWhole) {
    // Twelve functions give twelve 12-byte exception entries and fourteen symbol records, with
    // more than four bytes of strings per function.
    for (const ExeFormat format : {ExeFormat::kPeX64, ExeFormat::kPeX86}) {
        const ElfLayout layout = test::MakeProgram(test::ChainProgram(12), format);
        bool ok = false;
        ExeImage image = ImageOf(layout.file, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(image.address_table.size, 12u * 12);
        EXPECT_EQ(image.coff_symbols.size, 14u * kExeCoffSymbolSize);
        EXPECT_GT(image.coff_strings.size, 12u * 4);
        // The first scan: what it finds is what the fixture lists outside the tables.
        LimitExeScan(ExeScan::kCode, &image);
        std::vector<uint32_t> first;
        for (uint32_t ref : layout.references) {
            const uint32_t at = ExeRefOffset(ref);
            // This relies on f0's exception entry and symbol record coming first, so the 144 bytes
            // from f0's entry cover the whole table and everything before f0's record lies outside
            // the symbols.
            if (at < layout.exception_entry.at("f0") ||
                at >= layout.exception_entry.at("f0") + 12 * 12) {
                if (at < layout.symbol_record.at("f0")) first.push_back(ref);
            }
        }
        test::MemoryFile source(layout.file);
        std::vector<uint32_t> refs(layout.references.size());
        uint32_t found = 0, kept = 0;
        ASSERT_TRUE(FindExeReferences(source, static_cast<int64_t>(layout.file.size()), image,
                                      refs.data(), static_cast<uint32_t>(refs.size()), &found,
                                      &kept));
        refs.resize(kept);
        EXPECT_EQ(refs, first);
        // Through a transform of the first scan, the tables stay as they are.
        ElfProgram changed = test::ChainProgram(12);
        changed.functions[0].body += 64;
        const ElfLayout new_layout = test::MakeProgram(changed, format);
        // The transform is built for the first scan's reference count; byte 12 is the scan field
        // (the same field the damage test writes at t + 12), and it is cleared so the transform
        // names that scan.
        Bytes transform = test::EncodeTransform(static_cast<uint32_t>(first.size()),
                                                test::MapBetween(layout, new_layout), format);
        transform[12] = 0;
        const std::string projected = test::Projection(layout.file, transform);
        ASSERT_EQ(projected.size(), layout.file.size());
        const uint32_t tables = layout.exception_entry.at("f0");
        // The exception table and everything from the symbols to the end come through untouched,
        // though f0 grew by 64 bytes and the rest moved.
        EXPECT_EQ(projected.substr(tables, 12 * 12), layout.file.substr(tables, 12 * 12));
        const uint32_t symbols = layout.symbol_record.at("f0");
        EXPECT_EQ(projected.substr(symbols), layout.file.substr(symbols));

        // The PE header starts at 0x40; the data directories begin 112 bytes into a PE32+ optional
        // header and 96 into a PE32 one.
        const uint32_t pe = 0x40, directory = 0x58 + (format == ExeFormat::kPeX64 ? 112 : 96);
        // Each case writes one 4-byte field: the exception directory's address or size (entry 3),
        // the COFF header's symbol-table pointer or symbol count, or the string table's leading
        // length word. The flags say which of the three tables must survive.
        const struct {
            const char* what;
            size_t at;
            uint64_t value;
            bool exceptions, symbols, strings;
        } cases[] = {
            {"exception table past the file", directory + 3 * 8 + 4, layout.file.size(), false,
             true, true},
            {"exception table of a part entry", directory + 3 * 8 + 4, 12 * 12 - 4, false, true,
             true},
            {"exception table nowhere in the image", directory + 3 * 8, 0x7FFF0000, false, true,
             true},
            {"symbol table past the file", pe + 12, layout.file.size() + 1, true, false, false},
            {"symbols past the file", pe + 16, 0x10000000, true, false, false},
            {"string table past the file", symbols + 14 * kExeCoffSymbolSize, layout.file.size(),
             true, true, false},
            {"string table of less than its length", symbols + 14 * kExeCoffSymbolSize, 3, true,
             true, false},
        };
        // Damaging one table never fails the read; it drops that table and anything that depends
        // on it, so bad symbols drop the strings too, while bad strings keep the symbols.
        for (const auto& c : cases) {
            std::string file = layout.file;
            Put(&file, c.at, c.value, 4);
            const ExeImage damaged = ImageOf(file, &ok);
            ASSERT_TRUE(ok) << c.what;
            EXPECT_EQ(damaged.address_table.size != 0, c.exceptions) << c.what;
            EXPECT_EQ(damaged.coff_symbols.size != 0, c.symbols) << c.what;
            EXPECT_EQ(damaged.coff_strings.size != 0, c.strings) << c.what;
        }
    }
}

// The projection must be identical whether the old file is read one byte at a time, a few at a
// time, or a page at a time.
TEST(ExePatchTest, TheProjectionIsTheSameHoweverTheOldFileIsRead) {
    const ElfLayout old_layout = MakeElf(test::ChainProgram(16));
    ElfProgram changed = test::ChainProgram(16);
    Versions()[0].change(&changed);
    const Bytes transform_bytes =
        test::EncodeTransform(static_cast<uint32_t>(old_layout.references.size()),
                              test::MapBetween(old_layout, MakeElf(changed)));
    const std::string whole = test::Projection(old_layout.file, transform_bytes);
    for (int64_t step : {1, 3, 5, 4096}) {
        DribbleFile raw(old_layout.file, step);
        ExeTransform transform;
        ASSERT_EQ(ReadExeTransform(transform_bytes.data(), transform_bytes.size(), &transform),
                  ExeOutcome::kReady);
        ExeReferences references;
        const auto size = static_cast<int64_t>(old_layout.file.size());
        // The references are prepared from the same slow reader before the projection is built
        // over it.
        ASSERT_EQ(PrepareExeReferences(raw, size, transform, &references), ExeOutcome::kReady);
        ExeProjection projection(raw, size, transform, references);
        std::string read;
        // View may return less than was asked, so the loop advances by what came back. Requiring
        // more than zero each time stops a stalled view from looping forever.
        for (int64_t at = 0; at < size;) {
            const uint8_t* data;
            const int64_t n = projection.View(at, size - at, &data);
            ASSERT_GT(n, 0);
            read.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
            at += n;
        }
        EXPECT_TRUE(read == whole) << "step " << step;
    }
}

// Applies through the executable patch's own entry point into an in-memory sink. *out is set even
// when the patch is rejected, so callers can compare whatever was written.
PatchOutcome Apply(const std::string& patch, const std::string& old_file, std::string* out) {
    StringSink sink;
    const PatchOutcome outcome = ApplyExePatchToSink(
        PatchBytes{reinterpret_cast<const uint8_t*>(patch.data()), patch.size()},
        reinterpret_cast<const uint8_t*>(old_file.data()), static_cast<int32_t>(old_file.size()),
        &sink);
    *out = sink.out;
    return outcome;
}

// Each patch must rebuild the new file exactly, both through the executable applier and through
// the general header and applier that handle any patch kind.
TEST(ExePatchTest, RebuildsEveryVersionInEveryFormatWholeAndThroughTheGeneralEntryPoints) {
    const ElfProgram base = test::ChainProgram(16);
    for (const ExeFormat format : kFormats) {
        const ElfLayout old_layout = test::MakeProgram(base, format);
        for (const Version& v : Versions()) {
            ElfProgram changed = base;
            v.change(&changed);
            const ElfLayout new_layout = test::MakeProgram(changed, format);
            const std::string patch = test::ExePatchFile(
                old_layout.file, new_layout.file, test::MapBetween(old_layout, new_layout),
                static_cast<uint32_t>(old_layout.references.size()), format);
            std::string rebuilt;
            ASSERT_EQ(Apply(patch, old_layout.file, &rebuilt), PatchOutcome::kApplied) << v.what;
            EXPECT_TRUE(rebuilt == new_layout.file) << v.what;

            const auto* bytes = reinterpret_cast<const uint8_t*>(patch.data());
            PatchHeader header;
            ASSERT_TRUE(ReadAnyPatchHeader(bytes, patch.size(), &header)) << v.what;
            EXPECT_EQ(header.new_size, static_cast<int64_t>(new_layout.file.size()));
            // The header records the old file's SHA-1, which is what lets a wrong old file be
            // refused.
            EXPECT_EQ(header.old_digest, Sha1Hex(old_layout.file));
            // The general applier writes into a buffer the caller sizes from the header's new
            // size.
            std::vector<uint8_t> output(static_cast<size_t>(header.new_size));
            ASSERT_EQ(ApplyAnyPatch(PatchBytes{bytes, patch.size()},
                                    reinterpret_cast<const uint8_t*>(old_layout.file.data()),
                                    output.data(), static_cast<int32_t>(old_layout.file.size())),
                      PatchOutcome::kApplied)
                << v.what;
            EXPECT_TRUE(std::string(output.begin(), output.end()) == new_layout.file) << v.what;
        }
    }
}

// Damaging any field of a good patch, cutting it short, or applying it to the wrong file must
// never yield the new file: each is either refused or, at worst, produces another file.
TEST(ExePatchTest, ADamagedPatchOrAnotherOldFileIsRejectedNeverFollowed) {
    const ElfLayout old_layout = MakeElf(test::ChainProgram(16));
    ElfProgram changed = test::ChainProgram(16);
    Versions()[0].change(&changed);
    const ElfLayout new_layout = MakeElf(changed);
    const auto map = test::MapBetween(old_layout, new_layout);
    const auto references = static_cast<uint32_t>(old_layout.references.size());
    const std::string good = test::ExePatchFile(old_layout.file, new_layout.file, map, references);
    const size_t t = kExePatchHeaderSize;  // the transform block
    const Bytes transform = test::EncodeTransform(references, map);
    // Swaps in another transform, which may differ in length and shift everything after it, and
    // rewrites the size field that follows the common header to match.
    const auto with_transform = [&](const Bytes& other) {
        std::string patch = good;
        patch.replace(t, transform.size(), std::string(other.begin(), other.end()));
        Bytes size;
        test::AppendPatchInt(static_cast<int64_t>(other.size()), &size);
        patch.replace(kPatchHeaderSize, kPatchIntSize, std::string(size.begin(), size.end()));
        return patch;
    };
    // The good patch with `width` bytes at `at` set to `value`.
    const auto put = [&](size_t at, uint64_t value, int width) {
        std::string patch = good;
        Put(&patch, at, value, width);
        return patch;
    };
    // Re-encodes the transform from a copy of the map altered by `change`.
    auto ranges = [&](std::function<void(std::vector<test::ExeRange>*)> change) {
        auto other = map;
        change(&other);
        return with_transform(test::EncodeTransform(references, other));
    };
    // Keeps the 16 bytes of four 4-byte fields (format, references, ranges, scan) and then appends
    // six 0xFF bytes, so the first number after them runs six bytes.
    Bytes long_varint = transform;
    long_varint.resize(16);
    for (int i = 0; i < 6; ++i)
        long_varint.push_back(0xFF);
    const struct {
        const char* what;
        std::string patch;
    } cases[] = {
        {"transform size 0", put(kPatchHeaderSize, 0, 8)},
        {"transform size 15", put(kPatchHeaderSize, 15, 8)},
        {"transform size past the end", put(kPatchHeaderSize, good.size(), 8)},
        {"transform size negative", put(kPatchHeaderSize, uint64_t{1} << 63 | 20, 8)},
        {"an unknown format", put(t, 7, 4)},
        {"an unknown scan", put(t + 12, kExeLastScan + 1, 4)},
        {"one reference too many", put(t + 4, references + 1, 4)},
        {"one reference too few", put(t + 4, references - 1, 4)},
        {"references over the limit", put(t + 4, kExeMaxReferences + 1, 4)},
        {"a huge range count", put(t + 8, 0xFFFFFFFF, 4)},
        {"one range more than stored", put(t + 8, map.size() + 1, 4)},
        {"one range fewer than stored", put(t + 8, map.size() - 1, 4)},
        {"a range of length 0", ranges([](auto* m) { (*m)[1].length = 0; })},
        {"a range past 4 GiB", ranges([](auto* m) { m->back().length = 0xFFFFFFFF; })},
        {"a number of six bytes", with_transform(long_varint)},
        {"the transform cut short", with_transform(Bytes(transform.begin(), transform.end() - 1))},
        {"the magic changed",
         [&] {
             std::string p = good;
             p[1] = 'X';
             return p;
         }()},
        {"control size past the end", put(8, good.size(), 8)},
        {"the new size over the blocks", put(72, good.size() * 2, 8)},
        {"a difference byte changed",
         [&] {
             std::string p = good;
             p[good.size() / 2] ^= 1;
             return p;
         }()},
    };
    for (const auto& c : cases) {
        std::string rebuilt;
        const PatchOutcome outcome = Apply(c.patch, old_layout.file, &rebuilt);
        // Either refused, or made into another file that the digest then refuses.
        EXPECT_TRUE(outcome == PatchOutcome::kRejected || rebuilt != new_layout.file) << c.what;
    }
    // A cut at any length is refused.
    for (size_t length = 0; length < good.size(); length += 1 + length / 8) {
        std::string rebuilt;
        EXPECT_EQ(Apply(good.substr(0, length), old_layout.file, &rebuilt), PatchOutcome::kRejected)
            << length;
    }
    // The same patch on another old file: another program or no program.
    std::string rebuilt;
    // The new build and a same-size run of 'x' stand in for the wrong old file; both fail the old
    // file's digest.
    EXPECT_EQ(Apply(good, new_layout.file, &rebuilt), PatchOutcome::kRejected);
    EXPECT_EQ(Apply(good, std::string(old_layout.file.size(), 'x'), &rebuilt),
              PatchOutcome::kRejected);
    // The same patch still applies to the right file, so the refusals above come from the wrong
    // input and not from the patch.
    EXPECT_EQ(Apply(good, old_layout.file, &rebuilt), PatchOutcome::kApplied);
}

}  // namespace
}  // namespace sp
