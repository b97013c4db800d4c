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
    uint32_t data_address = 0;                // the data segment
    uint32_t data_size = 0;                   // its file part
    uint32_t bss_size = 0;
    std::vector<uint32_t> references;  // as FindExeReferences writes them, sorted
};

namespace elf_detail {

inline void Put(std::string* out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        (*out)[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace elf_detail

inline ElfLayout MakeElf(const ElfProgram& program) {
    using elf_detail::Put;
    ElfLayout layout;
    constexpr uint32_t kCodeStart = 0x200;
    // Where each function goes: its size does not depend on the others'.
    uint32_t at = kCodeStart;
    for (const ElfFunction& f : program.functions) {
        const uint32_t size = 1 + 5 * static_cast<uint32_t>(f.calls.size()) + 7 + 6 +
                              static_cast<uint32_t>(f.body) + 1;
        const uint32_t padded = (size + 15) & ~15u;
        layout.address[f.name] = at;
        layout.length[f.name] = padded;
        at += padded;
    }
    const uint32_t code_end = at;
    const uint32_t data_offset = (code_end + 0xFFF) & ~0xFFFu;
    const uint32_t data_address = data_offset + 0x1000;
    const uint32_t pointers = static_cast<uint32_t>(program.pointers.size());
    const uint32_t dynamic_at = pointers * 8, rela_at = dynamic_at + 4 * 16;
    const uint32_t data_size = rela_at + pointers * 24;
    const uint32_t bss_size = program.bss_variable + 0x40;
    const uint32_t variable = data_address + data_size + program.bss_variable;
    layout.data_address = data_address;
    layout.data_size = data_size;
    layout.bss_size = bss_size;

    std::string& f = layout.file;
    f.assign(data_offset + data_size, '\0');
    // ELF header: 64-bit, little-endian, a shared object for x86-64.
    f.replace(0, 8,
              std::string("\x7f"
                          "ELF\x02\x01\x01\x00",
                          8));
    Put(&f, 16, 3, 2);
    Put(&f, 18, 62, 2);
    Put(&f, 20, 1, 4);
    Put(&f, 32, 64, 8);  // program headers
    Put(&f, 52, 64, 2);
    Put(&f, 54, 56, 2);
    Put(&f, 56, 3, 2);
    const auto phdr = [&](int i, uint32_t type, uint32_t flags, uint64_t offset, uint64_t address,
                          uint64_t file_size, uint64_t memory_size) {
        const size_t p = 64 + 56 * static_cast<size_t>(i);
        Put(&f, p, type, 4);
        Put(&f, p + 4, flags, 4);
        Put(&f, p + 8, offset, 8);
        Put(&f, p + 16, address, 8);
        Put(&f, p + 24, address, 8);
        Put(&f, p + 32, file_size, 8);
        Put(&f, p + 40, memory_size, 8);
        Put(&f, p + 48, 0x1000, 8);
    };
    phdr(0, 1, 5, 0, 0, code_end, code_end);
    phdr(1, 1, 6, data_offset, data_address, data_size, data_size + bss_size);
    phdr(2, 2, 6, data_offset + dynamic_at, data_address + dynamic_at, 4 * 16, 4 * 16);

    std::vector<uint32_t>& refs = layout.references;
    for (const ElfFunction& fn : program.functions) {
        uint32_t p = layout.address[fn.name];
        const uint32_t start = p;
        f[p++] = '\x55';  // push rbp
        for (const std::string& callee : fn.calls) {
            f[p++] = '\xE8';
            Put(&f, p, layout.address.at(callee) - (p + 4), 4);
            refs.push_back(p << 1 | kExeRelative);
            p += 4;
        }
        f.replace(p, 3, "\x48\x8D\x05");  // lea rax, [rip + variable]
        p += 3;
        Put(&f, p, variable - (p + 4), 4);
        refs.push_back(p << 1 | kExeRelative);
        p += 4;
        f.replace(p, 2, "\x0F\x84");  // je start
        p += 2;
        Put(&f, p, start - (p + 4), 4);
        refs.push_back(p << 1 | kExeRelative);
        p += 4;
        for (int i = 0; i < fn.body; ++i)
            f[p++] = '\x90';
        f[p++] = '\xC3';
        while (p < start + layout.length[fn.name])
            f[p++] = '\xCC';
    }
    // Data: the pointers, the dynamic section, the relocations.
    for (uint32_t i = 0; i < pointers; ++i) {
        const uint32_t target = layout.address.at(program.pointers[i]);
        const uint32_t slot = data_offset + 8 * i;
        Put(&f, slot, target, 8);
        refs.push_back(slot << 1 | kExeAbsolute);
        const uint32_t entry = data_offset + rela_at + 24 * i;
        Put(&f, entry, data_address + 8 * i, 8);
        Put(&f, entry + 8, 8, 8);  // R_X86_64_RELATIVE
        Put(&f, entry + 16, target, 8);
        refs.push_back(entry << 1 | kExeAbsolute);
        refs.push_back((entry + 16) << 1 | kExeAbsolute);
    }
    const uint32_t dynamic = data_offset + dynamic_at;
    Put(&f, dynamic, 7, 8);  // DT_RELA
    Put(&f, dynamic + 8, data_address + rela_at, 8);
    Put(&f, dynamic + 16, 8, 8);  // DT_RELASZ
    Put(&f, dynamic + 24, pointers * 24, 8);
    Put(&f, dynamic + 32, 9, 8);  // DT_RELAENT
    Put(&f, dynamic + 40, 24, 8);
    std::sort(refs.begin(), refs.end());
    return layout;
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
    map.push_back({from.data_address, from.data_size + from.bss_size,
                   to.data_address + to.data_size - (from.data_address + from.data_size)});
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
inline Bytes EncodeTransform(uint32_t references, const std::vector<ExeRange>& map) {
    Bytes out;
    Append32(1, &out);  // ELF x86-64
    Append32(references, &out);
    Append32(static_cast<uint32_t>(map.size()), &out);
    Append32(0, &out);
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
                                const std::vector<ExeRange>& map, uint32_t references) {
    const Bytes transform = EncodeTransform(references, map);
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
