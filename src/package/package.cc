/*
 * Opens the archive, inventories its non-empty entries and loads the list files, and offers
 * whole-entry reads on top of the unzip calls. Every whole read goes through ReadCurrentWhole,
 * which bounds the size before allocating and fails unless the close reports success. Walks and
 * reads by name share the archive's single current-entry position.
 */
#include "package/package.h"

#include <algorithm>

namespace sp {

bool EntryHasPrefix(std::string_view name, std::string_view prefix) {
    // A name shorter than the prefix is compared whole and differs in length, so it never matches.
    return CompareListItems(name.substr(0, prefix.size()), prefix) == 0;
}

namespace {

// The most a deflate stream can expand: about 1,032 output bytes per input byte.
uint64_t MostDeflatedYield(uint32_t compressed) {
    return uint64_t{compressed} * 1032 + 1032;
}

// Reads the current entry whole into `out` (a std::string or a byte vector).
// Memory follows the data actually produced: it starts from a small multiple of
// the compressed size and doubles as output arrives, so a size that the entry
// merely declares is never allocated up front.
template <typename Buffer>
bool ReadCurrentWhole(unzip::Archive* archive, Buffer* out) {
    out->clear();
    if (archive == nullptr) return false;
    unzip::EntryInfo info;
    if (unzip::GetCurrentEntryInfo(*archive, &info) != unzip::Status::kOk) return false;
    const uint32_t size = info.uncompressed_size;
    // The 2 GiB limit keeps every count within the int32_t that ReadOpenEntryFully returns.
    if (size >= 0x80000000u) return false;
    if (info.method == 8 && size > MostDeflatedYield(info.compressed_size)) return false;
    if (unzip::OpenCurrentEntry(*archive) != unzip::Status::kOk) return false;

    uint32_t done = 0;
    // With size 1,000,000 and compressed 10,000 this is min(1,000,000, 105,536) = 105,536,
    // doubling to 211,072, 422,144, 844,288 and then capped at 1,000,000.
    size_t capacity = std::min<uint64_t>(size, uint64_t{info.compressed_size} * 4 + 65536);
    out->resize(capacity);
    while (done < size) {
        if (done == out->size()) out->resize(std::min<uint64_t>(uint64_t{done} * 2, size));
        const auto room = static_cast<uint32_t>(out->size() - done);
        const int32_t n = ReadOpenEntryFully(*archive, &(*out)[done], room);
        if (n < 0) break;
        done += static_cast<uint32_t>(n);
        // A short read leaves done below size, so the check after closing refuses the entry.
        if (static_cast<uint32_t>(n) < room) break;  // the data ended early
    }
    // Closed even after a failed read; the close's status carries the CRC-32 check.
    unzip::Status closed = unzip::CloseCurrentEntry(*archive);
    if (done != size || closed != unzip::Status::kOk) {
        out->clear();
        return false;
    }
    out->resize(done);
    return true;
}

// Reads the named entry whole into `out`.
template <typename Buffer>
bool ReadEntryWhole(unzip::Archive* archive, const std::string& name, Buffer* out) {
    out->clear();
    if (archive == nullptr || unzip::LocateEntry(*archive, name) != unzip::Status::kOk)
        return false;
    return ReadCurrentWhole(archive, out);
}

}  // namespace

bool IsLinkEntry(const unzip::EntryInfo& info) {
    constexpr uint32_t kTypeBits = 0170000, kLink = 0120000;
    return (info.version_made_by >> 8) == 3 &&
           ((info.external_attributes >> 16) & kTypeBits) == kLink;
}

bool ReadCurrentEntryText(unzip::Archive& archive, std::string* text) {
    return ReadCurrentWhole(&archive, text);
}

int32_t ReadOpenEntryFully(unzip::Archive& archive, void* buffer, uint32_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        const int32_t n = unzip::ReadCurrentEntry(archive, bytes + done, size - done);
        if (n < 0) return n;
        // Zero bytes means the data has ended; the count so far is returned.
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

unzip::Status ReadCurrentEntryInto(unzip::Archive& archive, void* buffer, uint32_t size) {
    const unzip::Status opened = unzip::OpenCurrentEntry(archive);
    if (opened != unzip::Status::kOk) return opened;
    const int32_t read = ReadOpenEntryFully(archive, buffer, size);
    // Closed before the read result is judged, so a failed read still closes the entry; a read
    // failure outranks the close's status, which is returned only after a full read.
    const unzip::Status closed = unzip::CloseCurrentEntry(archive);
    if (read < 0) return unzip::ReadStatus(read);
    if (static_cast<uint32_t>(read) != size) return unzip::Status::kDataError;
    return closed;
}

UpdatePackage::UpdatePackage(const std::string& path) : archive_(unzip::Open(path)) {
    // The inventory runs first; each LoadList then locates its entry by name, moving the current
    // entry.
    TakeInventory();
    LoadList(&delete_files_, kDeleteFilesEntry);
    LoadList(&delete_dirs_, kDeleteDirsEntry);
    LoadList(&key_files_, kKeyFilesEntry);
    LoadList(&old_files_, kOldFilesEntry);
    LoadList(&new_files_, kNewFilesEntry);
    LoadList(&create_dirs_, kCreateDirsEntry);
    LoadList(&create_files_, kCreateFilesEntry);
}

void UpdatePackage::TakeInventory() {
    entries_.clear();
    add_count_ = 0;
    update_count_ = 0;
    if (!archive_) return;
    unzip::EntryInfo info;
    for (unzip::Status status = unzip::GoToFirstEntry(*archive_); status == unzip::Status::kOk;
         status = unzip::GoToNextEntry(*archive_)) {
        // An entry whose info cannot be read ends the inventory there.
        if (unzip::GetCurrentEntryInfo(*archive_, &info) != unzip::Status::kOk) break;
        if (info.uncompressed_size == 0) continue;
        if (EntryHasPrefix(info.name, kAddPrefix)) ++add_count_;
        if (EntryHasPrefix(info.name, kUpdatePrefix)) ++update_count_;
        entries_.push_back(info.name);
    }
    // Sorted so HasEntry can search by CompareListItems.
    SortList(&entries_);
}

bool UpdatePackage::HasEntry(const std::string& name) const {
    auto less = [](const std::string& a, const std::string& b) {
        return CompareListItems(a, b) < 0;
    };
    // The range holds every name equal without regard to case; the exact find picks the one
    // spelled the same, so "Add/x" is not found for "add/x".
    auto range = std::equal_range(entries_.begin(), entries_.end(), name, less);
    return std::find(range.first, range.second, name) != range.second;
}

bool UpdatePackage::ReadEntryText(const std::string& name, std::string* text) {
    return ReadEntryWhole(archive_.get(), name, text);
}

bool UpdatePackage::ReadEntryStream(std::vector<uint8_t>* stream, const std::string& name) {
    return ReadEntryWhole(archive_.get(), name, stream);
}

void UpdatePackage::LoadList(StringList* list, const std::string& name) {
    std::string text;
    // A missing or unreadable entry gives empty text, which splits into an empty list.
    if (!ReadEntryText(name, &text)) text.clear();
    *list = SplitListLines(text);
    SortList(list);
    ToNativeSeparators(list);
}

}  // namespace sp
