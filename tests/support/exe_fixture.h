// Small ELF x86-64 shared objects for the tests of the executable-aware patch,
// laid out from a list of functions: each calls others (E8 rel32), loads the
// address of a zero-filled variable (lea rax, [rip+disp32]) and branches back to
// its start (0F 84 rel32); a data segment holds a table of function pointers,
// the dynamic section and one relative relocation per pointer. Every reference
// the applier should find is recorded, and so is where each function lies, so
// that a test knows the map from one version to another.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "patch/exe_image.h"
#include "patch/exe_patch.h"
#include "support/patch_builder.h"

namespace sp::test {

struct ElfFunction {
    std::string name;
    std::vector<std::string> calls;
    int body = 32;  // filler bytes (nop) after the references
};

struct ElfProgram {
    std::vector<ElfFunction> functions;
    std::vector<std::string> pointers;  // the data segment's table of function pointers
    uint32_t bss_variable = 0x40;       // where the variable lies past the data's file part
};

struct ElfLayout {
    std::string file;
    std::map<std::string, uint32_t> address;  // of each function
    std::map<std::string, uint32_t> length;   // of each function's code, padding included
    std::map<std::string, uint32_t> offset;   // of each function in the file
    uint32_t data_address = 0;                // the data segment
    uint32_t data_size = 0;                   // its file part
    uint32_t bss_size = 0;
    std::vector<uint32_t> references;  // as FindExeReferences writes them, sorted
    // PE: each function's entry of the exception table and record of the COFF
    // symbol table (in the file), and its name's offset in the string table.
    std::map<std::string, uint32_t> exception_entry;
    std::map<std::string, uint32_t> symbol_record;
    std::map<std::string, uint32_t> name_at;
    // ELF: the unwind header's address, and each function's entry of its table.
    uint32_t unwind_header = 0;
    std::map<std::string, uint32_t> unwind_entry;
};

constexpr uint32_t kUnwindHeaderType = 0x6474E550;  // PT_GNU_EH_FRAME

// Writes the low `bytes` bytes of `value` at `at`, least significant first.
inline void Put(std::string* out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        (*out)[at + i] = static_cast<char>(value >> (8 * i));
}

// The program in `format`: ELF (x86-64 or i386: a code segment from the file's
// start, a data segment, the dynamic section, RELA or REL relocations and an
// unwind header whose table has an entry per function) or PE
// (x64 or x86: .text, .data and .reloc sections, base relocations; .data ends
// with the exception table, an entry per function, and the file with a COFF
// symbol table, a symbol per function named in the string table and the
// variable's, with an auxiliary record). 64-bit code
// loads the variable RIP-relative; 32-bit code loads its absolute address (mov
// eax, imm32), which a relocation names.
inline ElfLayout MakeProgram(const ElfProgram& program, ExeFormat format) {
    ElfLayout layout;
    const bool pe = format == ExeFormat::kPeX86 || format == ExeFormat::kPeX64;
    const bool wide = format == ExeFormat::kElfX64 || format == ExeFormat::kPeX64;
    const uint32_t word = wide ? 8 : 4;
    const uint64_t base = !pe ? 0 : wide ? uint64_t{0x140000000} : 0x400000;
    // Code: ELF's lies in the file where it lies in memory; PE's .text starts at
    // 0x1000 in memory and 0x400 in the file.
    const uint32_t code_address = pe ? 0x1000 : 0x200, code_offset = pe ? 0x400 : 0x200;
    uint32_t at = code_address;
    for (const ElfFunction& f : program.functions) {
        const uint32_t size = 1 + 5 * static_cast<uint32_t>(f.calls.size()) + (wide ? 7 : 5) + 6 +
                              static_cast<uint32_t>(f.body) + 1;
        const uint32_t padded = (size + 15) & ~15u;
        layout.address[f.name] = at;
        layout.length[f.name] = padded;
        at += padded;
    }
    const uint32_t code_size = at - code_address;
    const uint32_t pointers = static_cast<uint32_t>(program.pointers.size());
    // Data: the pointers; ELF: then the dynamic section and the relocations.
    const uint32_t dynamic_at = pointers * word, dyn = wide ? 16 : 8;
    const uint32_t relocation_at = dynamic_at + 4 * dyn, relocation = wide ? 24 : 8;
    const uint32_t code_relocations = wide ? 0 : static_cast<uint32_t>(program.functions.size());
    const auto functions = static_cast<uint32_t>(program.functions.size());
    const uint32_t unwind_at = relocation_at + (pointers + code_relocations) * relocation;
    const uint32_t data_size =
        pe ? pointers * word + 12 * functions : unwind_at + 12 + 8 * functions;
    const uint32_t data_offset = pe ? ((code_offset + code_size + 0x1FF) & ~0x1FFu)
                                    : ((code_address + code_size + 0xFFF) & ~0xFFFu);
    const uint32_t data_address =
        pe ? ((code_address + code_size + 0xFFF) & ~0xFFFu) : data_offset + 0x1000;
    const uint32_t bss_size = program.bss_variable + 0x40;
    const uint32_t variable = data_address + data_size + program.bss_variable;
    layout.data_address = data_address;
    layout.data_size = data_size;
    layout.bss_size = bss_size;
    const auto file_at = [&](uint32_t address) {
        return address >= data_address ? address - data_address + data_offset
                                       : address - code_address + code_offset;
    };
    // Places that hold an address, for the relocations.
    std::vector<uint32_t> absolute;

    std::string& f = layout.file;
    f.assign(data_offset + ((data_size + 0x1FF) & ~0x1FFu), '\0');
    std::vector<uint32_t>& refs = layout.references;
    for (const ElfFunction& fn : program.functions) {
        uint32_t a = layout.address[fn.name];
        const uint32_t start = a;
        layout.offset[fn.name] = file_at(a);
        f[file_at(a++)] = '\x55';  // push rbp
        for (const std::string& callee : fn.calls) {
            f[file_at(a++)] = '\xE8';
            Put(&f, file_at(a), layout.address.at(callee) - (a + 4), 4);
            refs.push_back(file_at(a) << 1 | kExeRelative);
            a += 4;
        }
        if (wide) {
            f.replace(file_at(a), 3, "\x48\x8D\x05");  // lea rax, [rip + variable]
            a += 3;
            Put(&f, file_at(a), variable - (a + 4), 4);
            refs.push_back(file_at(a) << 1 | kExeRelative);
            a += 4;
        } else {
            f[file_at(a++)] = '\xB8';  // mov eax, variable
            Put(&f, file_at(a), base + variable, 4);
            absolute.push_back(a);
            a += 4;
        }
        f.replace(file_at(a), 2, "\x0F\x84");  // je start
        a += 2;
        Put(&f, file_at(a), start - (a + 4), 4);
        refs.push_back(file_at(a) << 1 | kExeRelative);
        a += 4;
        for (int i = 0; i < fn.body; ++i)
            f[file_at(a++)] = '\x90';
        f[file_at(a++)] = '\xC3';
        while (a < start + layout.length[fn.name])
            f[file_at(a++)] = '\xCC';
    }
    for (uint32_t i = 0; i < pointers; ++i) {
        Put(&f, data_offset + word * i, base + layout.address.at(program.pointers[i]), word);
        absolute.push_back(data_address + word * i);
    }
    for (uint32_t place : absolute)
        refs.push_back(file_at(place) << 1 | kExeAbsolute);
    if (pe) {
        // The exception table: start, end and unwind data (here the variable).
        for (uint32_t i = 0; i < functions; ++i) {
            const std::string& name = program.functions[i].name;
            const uint32_t entry = data_offset + pointers * word + 12 * i;
            layout.exception_entry[name] = entry;
            Put(&f, entry, layout.address[name], 4);
            Put(&f, entry + 4, layout.address[name] + layout.length[name], 4);
            Put(&f, entry + 8, variable, 4);
            for (uint32_t k = 0; k < 3; ++k)
                refs.push_back((entry + 4 * k) << 1 | kExeAbsolute);
        }
    }

    if (!pe) {
        // Relative relocations: one per place that holds an address.
        for (size_t i = 0; i < absolute.size(); ++i) {
            const uint32_t entry =
                data_offset + relocation_at + relocation * static_cast<uint32_t>(i);
            Put(&f, entry, absolute[i], word);
            Put(&f, entry + word, 8, word);  // R_X86_64_RELATIVE, R_386_RELATIVE
            refs.push_back(entry << 1 | kExeAbsolute);
            if (wide) {
                uint64_t value = 0;
                for (uint32_t k = 0; k < 8; ++k)
                    value |= uint64_t{static_cast<uint8_t>(f[file_at(absolute[i]) + k])} << (8 * k);
                Put(&f, entry + 16, value, 8);
                refs.push_back((entry + 16) << 1 | kExeAbsolute);
            }
        }
        const uint32_t d = data_offset + dynamic_at;
        Put(&f, d, wide ? 7 : 17, dyn / 2);  // DT_RELA or DT_REL
        Put(&f, d + dyn / 2, data_address + relocation_at, dyn / 2);
        Put(&f, d + dyn, wide ? 8 : 18, dyn / 2);  // its size
        Put(&f, d + dyn + dyn / 2, static_cast<uint32_t>(absolute.size()) * relocation, dyn / 2);
        Put(&f, d + 2 * dyn, wide ? 9 : 19, dyn / 2);  // its entries' size
        Put(&f, d + 2 * dyn + dyn / 2, relocation, dyn / 2);
        // The header and the program headers: code, data (with the zero-filled
        // part), dynamic.
        const uint32_t ph = wide ? 64 : 52, phsize = wide ? 56 : 32;
        f.replace(0, 7,
                  std::string("\x7f"
                              "ELF",
                              4) +
                      (wide ? '\x02' : '\x01') + "\x01\x01");
        Put(&f, 16, 3, 2);
        Put(&f, 18, wide ? 62 : 3, 2);
        Put(&f, 20, 1, 4);
        Put(&f, wide ? 32 : 28, ph, word);
        Put(&f, wide ? 52 : 40, ph, 2);
        Put(&f, wide ? 54 : 42, phsize, 2);
        Put(&f, wide ? 56 : 44, 4, 2);
        const auto phdr = [&](uint32_t i, uint32_t type, uint32_t flags, uint32_t offset,
                              uint32_t address, uint32_t file_size, uint32_t memory_size) {
            const uint32_t p = ph + phsize * i;
            Put(&f, p, type, 4);
            if (wide) {
                Put(&f, p + 4, flags, 4);
                Put(&f, p + 8, offset, 8);
                Put(&f, p + 16, address, 8);
                Put(&f, p + 24, address, 8);
                Put(&f, p + 32, file_size, 8);
                Put(&f, p + 40, memory_size, 8);
                Put(&f, p + 48, 0x1000, 8);
            } else {
                Put(&f, p + 4, offset, 4);
                Put(&f, p + 8, address, 4);
                Put(&f, p + 12, address, 4);
                Put(&f, p + 16, file_size, 4);
                Put(&f, p + 20, memory_size, 4);
                Put(&f, p + 24, flags, 4);
                Put(&f, p + 28, 0x1000, 4);
            }
        };
        phdr(0, 1, 5, 0, 0, code_address + code_size, code_address + code_size);
        phdr(1, 1, 6, data_offset, data_address, data_size, data_size + bss_size);
        phdr(2, 2, 6, data_offset + dynamic_at, data_address + dynamic_at, 4 * dyn, 4 * dyn);
        // The unwind header: version 1, its pointer's, count's and table's
        // encodings, the pointer (unused here), the count, then per function its
        // start and (standing in for its unwind entry) its second byte, counted
        // from the header.
        const uint32_t u = data_offset + unwind_at, header = data_address + unwind_at;
        layout.unwind_header = header;
        f.replace(u, 4, "\x01\x1B\x03\x3B");
        Put(&f, u + 8, functions, 4);
        for (uint32_t i = 0; i < functions; ++i) {
            const std::string& name = program.functions[i].name;
            const uint32_t entry = u + 12 + 8 * i;
            layout.unwind_entry[name] = entry;
            Put(&f, entry, layout.address[name] - header, 4);
            Put(&f, entry + 4, layout.address[name] + 1 - header, 4);
            refs.push_back(entry << 1 | kExeAbsolute);
            refs.push_back((entry + 4) << 1 | kExeAbsolute);
        }
        phdr(3, kUnwindHeaderType, 4, u, header, 12 + 8 * functions, 12 + 8 * functions);
        f.resize(data_offset + data_size);
    } else {
        // .reloc: one block per page that has places, entries of HIGHLOW or DIR64.
        std::sort(absolute.begin(), absolute.end());
        std::string blocks;
        for (size_t i = 0; i < absolute.size();) {
            const uint32_t page = absolute[i] & ~0xFFFu;
            std::string entries;
            for (; i < absolute.size() && (absolute[i] & ~0xFFFu) == page; ++i) {
                const uint32_t entry = (wide ? 10u : 3u) << 12 | (absolute[i] & 0xFFF);
                entries.push_back(static_cast<char>(entry));
                entries.push_back(static_cast<char>(entry >> 8));
            }
            if (entries.size() % 4 != 0) entries.append(2, '\0');
            std::string block(8, '\0');
            Put(&block, 0, page, 4);
            Put(&block, 4, 8 + entries.size(), 4);
            blocks += block + entries;
        }
        const uint32_t reloc_offset = static_cast<uint32_t>(f.size());
        const uint32_t reloc_address = (data_address + data_size + bss_size + 0xFFF) & ~0xFFFu;
        f += blocks;
        f.resize((f.size() + 0x1FF) & ~size_t{0x1FF}, '\0');
        const uint32_t reloc_size = static_cast<uint32_t>(blocks.size());
        // The symbol table and its strings.
        const auto symbols_at = static_cast<uint32_t>(f.size());
        std::string strings(4, '\0');
        for (const ElfFunction& fn : program.functions) {
            const auto record = static_cast<uint32_t>(f.size());
            layout.symbol_record[fn.name] = record;
            layout.name_at[fn.name] = static_cast<uint32_t>(strings.size());
            refs.push_back(record << 1 | kExeAbsolute);
            f.append(kExeCoffSymbolSize, '\0');
            Put(&f, record + 4, strings.size(), 4);
            Put(&f, record + 8, layout.address[fn.name] - code_address, 4);
            Put(&f, record + 12, 1, 2);     // .text
            Put(&f, record + 14, 0x20, 2);  // a function
            f[record + 16] = 2;             // external
            strings += fn.name + "_with_a_long_name";
            strings.push_back('\0');
        }
        const auto record = static_cast<uint32_t>(f.size());
        refs.push_back(record << 1 | kExeAbsolute);
        f += "variable";
        f.append(kExeCoffSymbolSize - 8, '\0');
        Put(&f, record + 8, variable - data_address, 4);
        Put(&f, record + 12, 2, 2);  // .data
        f[record + 16] = 3;          // static
        f[record + 17] = 1;          // an auxiliary record follows, not a symbol
        f.append(kExeCoffSymbolSize, '\xFF');
        Put(&strings, 0, strings.size(), 4);
        f += strings;
        // Headers: DOS, PE, COFF, the optional header, three sections.
        f[0] = 'M', f[1] = 'Z';
        Put(&f, 0x3C, 0x40, 4);
        f.replace(0x40, 4, std::string("PE\0\0", 4));
        const uint32_t optional_size = wide ? 240 : 224, opt = 0x58;
        Put(&f, 0x44, wide ? 0x8664 : 0x14C, 2);
        Put(&f, 0x46, 3, 2);
        Put(&f, 0x4C, symbols_at, 4);
        Put(&f, 0x50, functions + 2, 4);
        Put(&f, 0x54, optional_size, 2);
        Put(&f, opt, wide ? 0x20B : 0x10B, 2);
        Put(&f, opt + (wide ? 24 : 28), base, wide ? 8 : 4);
        Put(&f, opt + 60, 0x400, 4);  // SizeOfHeaders
        Put(&f, opt + (wide ? 108 : 92), 16, 4);
        const uint32_t directory = opt + (wide ? 112 : 96) + 5 * 8;
        Put(&f, directory, reloc_address, 4);
        Put(&f, directory + 4, reloc_size, 4);
        Put(&f, directory - 2 * 8, data_address + pointers * word, 4);  // the exception table
        Put(&f, directory - 2 * 8 + 4, 12 * functions, 4);
        const auto section = [&](uint32_t i, const char* name, uint32_t virtual_size,
                                 uint32_t address, uint32_t raw_size, uint32_t raw_at,
                                 uint32_t flags) {
            const uint32_t s = opt + optional_size + 40 * i;
            f.replace(s, std::string(name).size(), name);
            Put(&f, s + 8, virtual_size, 4);
            Put(&f, s + 12, address, 4);
            Put(&f, s + 16, raw_size, 4);
            Put(&f, s + 20, raw_at, 4);
            Put(&f, s + 36, flags, 4);
        };
        section(0, ".text", code_size, code_address, data_offset - code_offset, code_offset,
                0x60000020);
        section(1, ".data", data_size + bss_size, data_address, reloc_offset - data_offset,
                data_offset, 0xC0000040);
        section(2, ".reloc", reloc_size, reloc_address, symbols_at - reloc_offset, reloc_offset,
                0x42000040);
    }
    std::sort(refs.begin(), refs.end());
    return layout;
}

inline ElfLayout MakeElf(const ElfProgram& program) {
    return MakeProgram(program, ExeFormat::kElfX64);
}

// A range of the map from one version's addresses to another's.
struct ExeRange {
    uint32_t start;
    uint32_t length;
    uint32_t move;
};

// The map from `from` to `to` that the tests take as the differ's: each function
// found in both goes where it went, the data and the zero-filled part move with
// their segments.
inline std::vector<ExeRange> MapBetween(const ElfLayout& from, const ElfLayout& to) {
    std::vector<ExeRange> map;
    for (const auto& [name, address] : from.address) {
        const auto there = to.address.find(name);
        if (there != to.address.end())
            map.push_back({address, from.length.at(name), there->second - address});
    }
    const uint32_t data_move =
        to.data_address + to.data_size - (from.data_address + from.data_size);
    const uint32_t data_end = from.data_address + from.data_size + from.bss_size;
    if (from.unwind_header == 0 || to.unwind_header == 0) {
        map.push_back({from.data_address, data_end - from.data_address, data_move});
    } else {
        // The unwind header's address goes where it went.
        const uint32_t header = from.unwind_header;
        map.push_back({from.data_address, header - from.data_address, data_move});
        map.push_back({header, 1, to.unwind_header - header});
        map.push_back({header + 1, data_end - header - 1, data_move});
    }
    for (const auto& [name, at] : from.name_at) {
        const auto there = to.name_at.find(name);
        if (there != to.name_at.end())
            map.push_back({kExeStringsAddress + at, static_cast<uint32_t>(name.size()) + 1,
                           there->second - at});
    }
    std::sort(map.begin(), map.end(),
              [](const ExeRange& a, const ExeRange& b) { return a.start < b.start; });
    return map;
}

inline void AppendVarint(uint32_t value, Bytes* out) {
    while (value >= 0x80) {
        out->push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<uint8_t>(value));
}

inline void Append32(uint32_t value, Bytes* out) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The transform block of `map` for an old file with `references` candidates.
// Of the second scan, which takes the tables.
inline Bytes EncodeTransform(uint32_t references, const std::vector<ExeRange>& map,
                             ExeFormat format = ExeFormat::kElfX64) {
    Bytes out;
    Append32(static_cast<uint32_t>(format), &out);
    Append32(references, &out);
    Append32(static_cast<uint32_t>(map.size()), &out);
    Append32(static_cast<uint32_t>(ExeScan::kTables), &out);
    uint32_t free_from = 0, move = 0;
    for (const ExeRange& r : map) {
        AppendVarint(r.start - free_from, &out);
        AppendVarint(r.length, &out);
        const auto step = static_cast<int32_t>(r.move - move);
        AppendVarint((static_cast<uint32_t>(step) << 1) ^ static_cast<uint32_t>(step >> 31), &out);
        free_from = r.start + r.length;
        move = r.move;
    }
    return out;
}

// An old file in memory, for the scan and the projection.
class MemoryFile : public OldFileSource {
  public:
    explicit MemoryFile(const std::string& data) : data_(data) {}
    int64_t View(int64_t position, int64_t max, const uint8_t** data) override {
        if (position < 0 || position >= static_cast<int64_t>(data_.size())) return -1;
        *data = reinterpret_cast<const uint8_t*>(data_.data()) + position;
        return std::min<int64_t>(max, static_cast<int64_t>(data_.size()) - position);
    }

  private:
    const std::string& data_;
};

// The whole projection of `old_file` through `transform_bytes`, read front to back.
inline std::string Projection(const std::string& old_file, const Bytes& transform_bytes) {
    ExeTransform transform;
    if (ReadExeTransform(transform_bytes.data(), transform_bytes.size(), &transform) !=
        ExeOutcome::kReady)
        return {};
    MemoryFile raw(old_file);
    ExeReferences references;
    const auto size = static_cast<int64_t>(old_file.size());
    if (PrepareExeReferences(raw, size, transform, &references) != ExeOutcome::kReady) return {};
    ExeProjection projection(raw, size, transform, references);
    std::string out;
    for (int64_t at = 0; at < size;) {
        const uint8_t* data;
        const int64_t n = projection.View(at, size - at, &data);
        if (n <= 0) return {};
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        at += n;
    }
    return out;
}

// A whole executable-aware patch from `old_file` to `new_file` with the map
// `map`: the transform, then a patch of today's kind from the projection (one
// triple, as MakePatchParts makes it), with the real files' digests.
inline std::string ExePatchFile(const std::string& old_file, const std::string& new_file,
                                const std::vector<ExeRange>& map, uint32_t references,
                                ExeFormat format = ExeFormat::kElfX64) {
    const Bytes transform = EncodeTransform(references, map, format);
    const std::string projected = Projection(old_file, transform);
    PatchParts parts = MakePatchParts(Bytes(projected.begin(), projected.end()),
                                      Bytes(new_file.begin(), new_file.end()));
    parts.magic = kExePatchMagic;
    parts.old_digest = Sha1Hex(old_file);
    parts.new_digest = Sha1Hex(new_file);
    Bytes patch = BuildPatch(parts);
    Bytes size;
    AppendPatchInt(static_cast<int64_t>(transform.size()), &size);
    patch.insert(patch.begin() + kPatchHeaderSize, transform.begin(), transform.end());
    patch.insert(patch.begin() + kPatchHeaderSize, size.begin(), size.end());
    return std::string(patch.begin(), patch.end());
}

// A program of `count` functions, each calling the next two (wrapping round),
// with a pointer to every third one.
inline ElfProgram ChainProgram(int count) {
    ElfProgram program;
    for (int i = 0; i < count; ++i) {
        ElfFunction f;
        f.name = "f" + std::to_string(i);
        f.calls = {"f" + std::to_string((i + 1) % count), "f" + std::to_string((i + 2) % count)};
        f.body = 20 + (i * 7) % 50;
        program.functions.push_back(f);
        if (i % 3 == 0) program.pointers.push_back(f.name);
    }
    return program;
}

}  // namespace sp::test
