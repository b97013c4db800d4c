// Arbitrary bytes as the package appended to an installer: start-up as the
// window starts it (the settings, texts, picture, license and notes, the folder
// lookup through the registry stand-in and INI files), and, where start-up gets
// that far, the silent update run against a scratch copy of an installed
// application and the close that writes the log file.
//
// Everything the run may touch lives in one scratch folder, on a memory file
// system where there is one: the target folder is reset before every input, the
// folder lookup is always pointed at it, and the package's "Run" program is never
// started. A change anywhere beside the target folder counts as a failure, and
// so does a stopped run that leaves the installed files changed. The
// allocations of the update engine are capped through the fault plan, so a
// package that declares huge files fails its items as it would on a small
// machine.
//
// The custom mutator knows the ZIP layout: it mutates the data or the name of
// one entry and writes the archive again with matching sizes and CRC-32s, so
// that changed settings, texts, lists and patches reach the code that reads
// them; otherwise it mutates the bytes as they are.
//
// Seeds (tests/fuzz/corpus/startup/) are packages made with `selfpatch build`
// from the fixture below and a changed copy of it, rewritten with their entries
// stored; one is left as the tool writes it (deflated, after a stub of its own).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/details_log.h"
#include "platform/fault_plan_for_testing.h"
#include "platform/little_endian.h"
#include "platform/platform.h"
#include "program/startup.h"
#include "session/session.h"
#include "session/view.h"
#include "support/zip_writer.h"
#include "texts/lang.h"
#include "wizard/page_flow.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace fs = std::filesystem;

namespace {

// ---- The scratch folder ---------------------------------------------------------

// Fixed, so that seeds can name its INI file and registry keys.
std::string ScratchRoot() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) return "/dev/shm/selfpatch-startup-fuzz";
    return (fs::temp_directory_path() / "selfpatch-startup-fuzz").string();
}

struct Scratch {
    std::string root;
    std::string program;  // the installer: the stub, then the input
    std::string work;     // holds the target folder and nothing else
    std::string target;
};

const Scratch& TheScratch() {
    static const Scratch scratch = [] {
        Scratch s;
        s.root = ScratchRoot();
        s.program = s.root + "/update";
        s.work = s.root + "/work";
        s.target = s.work + "/app";
        return s;
    }();
    return scratch;
}

void WriteFile(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The installed old version the seeds were made from.
std::string FixtureApplication() {
    std::string text;
    for (int line = 0; line < 64; ++line)
        text += "application 1.0, line " + std::to_string(line) + "\n";
    return text;
}

void ResetTarget(const Scratch& s) {
    std::error_code error;
    fs::remove_all(s.work, error);
    fs::create_directories(s.target + "/data", error);
    fs::create_directories(s.target + "/logs", error);
    WriteFile(s.target + "/app.bin", FixtureApplication());
    WriteFile(s.target + "/readme.txt", "Demo 1.0\r\n");
    WriteFile(s.target + "/data/old.dat", "removed by the update\r\n");
    WriteFile(s.target + "/data/keep.dat", "left alone\r\n");
}

// The folder sources that a package may name: an INI file and two registry
// roots, each naming a folder beside the target.
void WriteFolderSources(const Scratch& s) {
    std::error_code error;
    fs::create_directories(s.root + "/registry", error);
    WriteFile(s.root + "/settings.ini", "[Install]\r\nPath=" + s.target + "\r\n");
    const std::string reg =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Demo]\r\n"
        "\"Path\"=\"" +
        s.target + "\"\r\n";
    WriteFile(s.root + "/registry/HKEY_CURRENT_USER.reg", reg);
    WriteFile(s.root + "/registry/HKEY_LOCAL_MACHINE.reg", "REGEDIT4\r\n");
    setenv("SELFPATCH_REGISTRY_DIR", (s.root + "/registry").c_str(), 1);
}

// Bytes that stand in for the program file before the package; a ZIP signature
// among them makes the reader find the archive from its end.
std::string Stub() {
    std::string stub =
        "\x7f"
        "ELF";
    stub.resize(200, '\0');
    stub += "PK\x05\x06 not an end record; PK\x01\x02 nor a directory";
    stub.resize(512, '\xCC');
    return stub;
}

// ---- The window: one nobody sees, whose boxes are answered without a person ------

// Every control call does nothing. With `pass_over` failures are passed over and
// questions refused (Ignore, No), so that a walk visits every item; else each
// box takes its first button (Abort, Yes, OK). Retry is never chosen, so nothing
// loops.
class UnseenView : public sp::View {
  public:
    explicit UnseenView(bool pass_over) : pass_over_(pass_over) {}

    void SetContent(const sp::PageContent&) override {}
    void Render(const sp::PageModel&) override {}
    void Hide() override {}
    void PostClose() override {}
    void SetRunTimer(bool) override {}
    void BeginLog() override {}
    void AppendLogText(const std::string&) override {}
    sp::Answer ShowBox(const std::string&, sp::Question question) override {
        if (!pass_over_) return sp::FirstAnswer(question);
        return question == sp::Question::kAbortRetryIgnore ? sp::Answer::kIgnore
               : question == sp::Question::kYesNo          ? sp::Answer::kNo
                                                           : sp::Answer::kOk;
    }
    void ShowUnattendedNotice(const std::string&) override {}
    void ProcessMessages() override {}
    void ProcessOneMessage() override {}
    bool ChooseFolder(const std::string&, const std::string&, std::string*) override {
        return false;
    }

  private:
    bool pass_over_;
};

// Both hooks: the silent run, in the scratch target folder, whatever mode the
// package asks for; a package that finds no folder keeps none.
void RunInScratch(sp::Session& session) {
    sp::SessionSettings& s = session.settings;
    s.Run.clear();
    if (!s.TargetFolder.empty()) s.TargetFolder = TheScratch().target;
    sp::RunSilent(session);
}

// ---- The ZIP-aware mutator ------------------------------------------------------

using sp::platform::LoadLe16;
using sp::platform::LoadLe32;
using sp::test::Put16;
using sp::test::Put32;

struct Entry {
    std::string name;
    std::string data;  // as stored: deflated when method is 8
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t uncompressed_size = 0;
    uint16_t version_made_by = 20;
    uint32_t external_attributes = 0x20;
    uint32_t dos_date_time = 0;
};

struct Zip {
    std::string prefix;
    bool offsets_from_file = false;
    std::vector<Entry> entries;
};

// Reads a well-formed archive (as the seeds are); false for anything else.
bool ParseZip(const uint8_t* data, size_t size, Zip* zip) {
    if (size < 22) return false;
    size_t end = size - 22;
    const size_t lowest = size > 22 + 0xFFFF ? size - 22 - 0xFFFF : 0;
    while (LoadLe32(data + end) != 0x06054b50) {
        if (end == lowest) return false;
        --end;
    }
    const uint32_t count = LoadLe16(data + end + 10);
    const uint32_t cd_size = LoadLe32(data + end + 12);
    const uint32_t cd_offset = LoadLe32(data + end + 16);
    if (cd_size > end) return false;
    const size_t cd_start = end - cd_size;
    if (cd_offset > cd_start) return false;
    const size_t shift = cd_start - cd_offset;
    size_t first_local = cd_start;
    size_t at = cd_start;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - at < 46 || LoadLe32(data + at) != 0x02014b50) return false;
        const uint8_t* c = data + at;
        Entry entry;
        entry.version_made_by = LoadLe16(c + 4);
        entry.method = LoadLe16(c + 10);
        entry.dos_date_time = LoadLe32(c + 12);
        entry.crc = LoadLe32(c + 16);
        const uint32_t compressed = LoadLe32(c + 20);
        entry.uncompressed_size = LoadLe32(c + 24);
        const size_t name_length = LoadLe16(c + 28);
        const size_t record = 46 + name_length + LoadLe16(c + 30) + LoadLe16(c + 32);
        entry.external_attributes = LoadLe32(c + 38);
        const size_t local = size_t{LoadLe32(c + 42)} + shift;
        if (end - at < record || (entry.method != 0 && entry.method != 8)) return false;
        entry.name.assign(reinterpret_cast<const char*>(c + 46), name_length);
        if (local > cd_start || cd_start - local < 30 || LoadLe32(data + local) != 0x04034b50)
            return false;
        const size_t data_at =
            local + 30 + LoadLe16(data + local + 26) + LoadLe16(data + local + 28);
        if (data_at > cd_start || cd_start - data_at < compressed) return false;
        entry.data.assign(reinterpret_cast<const char*>(data + data_at), compressed);
        first_local = std::min(first_local, local);
        zip->entries.push_back(std::move(entry));
        at += record;
    }
    zip->prefix.assign(reinterpret_cast<const char*>(data), first_local);
    zip->offsets_from_file = shift == 0 && first_local > 0;
    return true;
}

std::string WriteZip(const Zip& zip) {
    std::string out = zip.prefix;
    const size_t base = zip.offsets_from_file ? 0 : zip.prefix.size();
    std::string directory;
    for (const Entry& e : zip.entries) {
        const auto offset = static_cast<uint32_t>(out.size() - base);
        std::string header;
        Put32(&header, 0x04034b50);
        Put16(&header, 20);
        Put16(&header, 0);
        Put16(&header, e.method);
        Put32(&header, e.dos_date_time);
        Put32(&header, e.crc);
        Put32(&header, static_cast<uint32_t>(e.data.size()));
        Put32(&header, e.uncompressed_size);
        Put16(&header, static_cast<uint32_t>(e.name.size()));
        Put16(&header, 0);
        out += header + e.name + e.data;

        Put32(&directory, 0x02014b50);
        Put16(&directory, e.version_made_by);
        directory += header.substr(4, 26);
        Put16(&directory, 0);  // comment
        Put16(&directory, 0);  // disk
        Put16(&directory, 0);  // internal attributes
        Put32(&directory, e.external_attributes);
        Put32(&directory, offset);
        directory += e.name;
    }
    const auto cd_offset = static_cast<uint32_t>(out.size() - base);
    out += directory;
    Put32(&out, 0x06054b50);
    Put32(&out, 0);
    Put16(&out, static_cast<uint32_t>(zip.entries.size()));
    Put16(&out, static_cast<uint32_t>(zip.entries.size()));
    Put32(&out, static_cast<uint32_t>(directory.size()));
    Put32(&out, cd_offset);
    Put16(&out, 0);
    return out;
}

// The content of a deflated entry, when it inflates to at most `limit` bytes.
bool Inflate(const std::string& deflated, size_t limit, std::string* out) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    out->assign(limit, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    z.avail_out = static_cast<uInt>(limit);
    const int status = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

void StoreAs(Entry* entry, std::string content) {
    entry->data = std::move(content);
    entry->method = 0;
    entry->uncompressed_size = static_cast<uint32_t>(entry->data.size());
    entry->crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry->data.data()),
                                             static_cast<uInt>(entry->data.size())));
}

// Mutates `bytes` (at most `room` bytes larger afterwards) with libFuzzer's own
// mutations.
std::string Mutated(std::string bytes, size_t room) {
    const size_t size = bytes.size();
    bytes.resize(size + room);
    const size_t mutated =
        LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&bytes[0]), size, bytes.size());
    bytes.resize(mutated);
    return bytes;
}

bool MutateEntry(Zip* zip, unsigned seed, size_t max_size) {
    if (zip->entries.empty()) return false;
    Entry& entry = zip->entries[seed % zip->entries.size()];
    const size_t room = 256;
    if ((seed >> 8) % 8 == 0) {
        entry.name = Mutated(entry.name, 16);
        return true;
    }
    std::string content;
    if (entry.method == 8) {
        if (!Inflate(entry.data, max_size, &content)) return false;
    } else {
        content = entry.data;
    }
    StoreAs(&entry, Mutated(std::move(content), room));
    return true;
}

// ---- The run ----------------------------------------------------------------------

// The folders and files that the scratch folder holds beside the target.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error))
        names.insert(item.path().filename().string());
    return names;
}

// Every file under `folder` with its content, but the log file.
std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const std::string name = fs::relative(it->path(), folder, error).string();
        if (name == sp::kLogFileName) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Scratch& s = TheScratch();
    std::error_code error;
    fs::remove_all(s.root, error);
    fs::create_directories(s.work, error);
    WriteFolderSources(s);
    // Gone when the fuzzer ends; after a crash it stays, to look at.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(TheScratch().root, ignored);
    });
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    if (seed % 4 != 0) {
        Zip zip;
        if (ParseZip(data, size, &zip) && MutateEntry(&zip, seed >> 2, max_size)) {
            const std::string written = WriteZip(zip);
            if (written.size() <= max_size) {
                std::memcpy(data, written.data(), written.size());
                return written.size();
            }
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& s = TheScratch();
    WriteFile(s.program, Stub() + std::string(reinterpret_cast<const char*>(data), size));
    ResetTarget(s);

    // Each input decides how its boxes are answered and whether a disk write
    // fails part-way; nothing is left from the input before.
    sp::Messages() = sp::MessageCatalogue();
    sp::platform::FaultPlan& faults = sp::platform::Faults();
    faults = sp::platform::FaultPlan();
    faults.fail_allocations_above = 8 << 20;
    if (size % 4 >= 2) {
        faults.skip_writes = static_cast<int>(size % 7);
        faults.fail_writes = 1;
    }

    static const std::map<std::string, std::string> installed = Files(s.target);
    const bool faulty = faults.fail_writes > 0;
    UnseenView view(size % 2 == 1);
    {
        sp::Session session(view);
        sp::StartHooks hooks;
        hooks.run_silent = RunInScratch;
        hooks.show_page = RunInScratch;
        sp::OnWindowStart(session, s.program, hooks);
        if (session.state.RunFinished && !sp::ConfirmClose(session)) __builtin_trap();
        if (ExitCodeFor(session.outcome) < 0 || ExitCodeFor(session.outcome) > 2) __builtin_trap();
        // A run that was stopped leaves the installed files as they were, when the
        // disk let every write through.
        if (session.state.RunFinished && ExitCodeFor(session.outcome) == 1 && !faulty &&
            Files(s.target) != installed)
            __builtin_trap();
    }

    // Nothing outside the target folder changed.
    if (Listing(s.work) != std::set<std::string>{"app"}) __builtin_trap();
    if (Listing(s.root) != std::set<std::string>{"update", "work", "settings.ini", "registry"})
        __builtin_trap();
    return 0;
}
