// The package: the ZIP archive appended to the program's file, with the
// inventory of its entries and its five list files.
//
// Package layout (the names are in package/package_names.h): the settings and
// the messages (Key = Value texts), the five list files, the picture and the two
// rich texts of the wizard, "update/<path>" (a binary patch for that file) and
// "add/<path>" (a whole file). The prefixes are recognised without regard to
// case. Entries of size zero (folders, empty files) are ignored everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/list_file.h"
#include "package/package_names.h"
#include "package/unzip.h"

namespace sp {

// True when an entry name begins with `prefix` (given in lower case) without
// regard to the case of ASCII letters, as "Add/" counts for "add/".
bool EntryHasPrefix(std::string_view name, std::string_view prefix);

// True when an entry stands for a symbolic link, as Unix zip tools store one:
// made on Unix, its mode (the upper 16 bits of its external attributes) that of a
// link, its content the link's target text.
bool IsLinkEntry(const unzip::EntryInfo& info);

// The longest target text of a link entry that the installer takes.
constexpr uint32_t kMaxLinkText = 4096;

// Reads the archive's current entry whole into `text`, byte for byte, and checks
// its CRC-32. False, and `text` empty, when it cannot be read whole with a
// matching CRC-32 (a size of 2 GiB or more, or more than its compressed data can
// yield, is refused before anything is allocated).
bool ReadCurrentEntryText(unzip::Archive& archive, std::string* text);

// Reads from the archive's open entry into `buffer` until `size` bytes are in or
// the entry's data ends. Returns the number of bytes read (fewer than `size` only
// at the end of the data), or the negative value of unzip::ReadCurrentEntry when
// a read fails (unzip::ReadStatus: kParamError when no entry is open).
// REQUIRES: size < 2 GiB.
int32_t ReadOpenEntryFully(unzip::Archive& archive, void* buffer, uint32_t size);

// Opens the archive's current entry, reads `size` bytes of it into the caller's
// `buffer`, and closes it. Returns unzip::Status::kOk when `size` bytes were read and the
// close found the CRC-32 right. unzip::Status::kCrcError when `size` bytes were read but
// the CRC-32 does not match: the bytes are in `buffer`, for a caller that proves
// the content by other means. unzip::Status::kDataError when the data ended before
// `size` bytes; the status of OpenCurrentEntry or ReadCurrentEntry when one
// failed. A `size` below the entry's uncompressed size reads the start of it,
// which no CRC-32 checks.
// REQUIRES: size < 2 GiB.
unzip::Status ReadCurrentEntryInto(unzip::Archive& archive, void* buffer, uint32_t size);

class UpdatePackage {
  public:
    // Opens the archive at the end of the file `path`, takes the inventory and
    // loads the list files. Never fails as a whole: without a usable archive
    // Archive() is null, every list is empty and every read fails.
    explicit UpdatePackage(const std::string& path);
    ~UpdatePackage() = default;
    UpdatePackage(const UpdatePackage&) = delete;
    UpdatePackage& operator=(const UpdatePackage&) = delete;

    // The open archive, or null. Walkers step through its entries with its
    // current-entry position; reading an entry by name moves that position.
    unzip::Archive* Archive() { return archive_.get(); }

    // Names, exactly as stored, of the entries whose uncompressed size is not
    // zero, sorted in the order of CompareListItems.
    const StringList& Entries() const { return entries_; }
    // Exact, case-sensitive membership of the whole name in Entries().
    bool HasEntry(const std::string& name) const;
    // Inventoried entries whose names start with "add/" and "update/", any case.
    int32_t AddCount() const { return add_count_; }
    int32_t UpdateCount() const { return update_count_; }

    // Lines of the list files, sorted (see list_file.h), with this system's
    // separator.
    const StringList& DeleteFiles() const { return delete_files_; }
    const StringList& DeleteDirs() const { return delete_dirs_; }
    const StringList& KeyFiles() const { return key_files_; }
    const StringList& OldFiles() const { return old_files_; }
    const StringList& NewFiles() const { return new_files_; }
    const StringList& CreateDirs() const { return create_dirs_; }
    const StringList& CreateFiles() const { return create_files_; }

    // Reads the whole uncompressed content of the entry `name` (located without
    // regard to ASCII case, first in central-directory order), byte for byte.
    // False, and the content not to be used, when there is no such entry or it
    // cannot be read whole with a matching CRC-32. Moves the current entry.
    bool ReadEntryText(const std::string& name, std::string* text);
    // As ReadEntryText, into `stream`, which is resized to the entry's size.
    bool ReadEntryStream(std::vector<uint8_t>* stream, const std::string& name);

    // Fills `list` with the sorted lines of the entry `name`, converted to this
    // system's separator; an entry that is missing or unreadable gives an empty
    // list. Used by construction.
    void LoadList(StringList* list, const std::string& name);
    // Rebuilds Entries(), AddCount() and UpdateCount() from the archive's entries
    // in central-directory order, then sorts Entries(). Used by construction.
    void TakeInventory();

  private:
    unzip::ArchiveHandle archive_;
    StringList entries_;
    int32_t add_count_ = 0;
    int32_t update_count_ = 0;
    StringList delete_files_;
    StringList create_dirs_;
    StringList create_files_;
    StringList delete_dirs_;
    StringList key_files_;
    StringList old_files_;
    StringList new_files_;
};

}  // namespace sp
