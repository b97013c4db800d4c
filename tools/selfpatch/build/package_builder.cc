#include "build/package_builder.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>

#include "build/default_messages.h"
#include "build/file_errors.h"
#include "build/file_output.h"
#include "build/folder_compare.h"
#include "build/package_reader.h"
#include "build/package_writer.h"
#include "build/setting_checks.h"
#include "diff/compress.h"
#include "diff/diff.h"
#include "diff/exe_diff.h"
#include "digest/crypto_utils.h"
#include "package/list_file.h"
#include "package/package_names.h"
#include "package/unzip.h"
#include "platform/platform.h"
#include "texts/key_value.h"
#include "texts/lang.h"

namespace sp::vendor {

namespace {

// Entry names of this length or more are never found by the installer's reader.
constexpr size_t kMaxEntryName = 255;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The text of a list file: lines with "\" separators, CR LF, in the installer's order.
std::string ListText(std::vector<std::string> lines) {
    SortList(&lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// What the read-back check expects of an entry.
struct Expected {
    bool patch = false;
    int64_t old_size = 0, new_size = 0;
    std::string old_digest, new_digest;  // patches
    std::string content_digest;          // other entries (empty for empty content)
};

// Entries of the package that are not files of the application: made now.
EntryAttributes TextAttributes() {
    return FileEntryAttributes(0100644, static_cast<int64_t>(std::time(nullptr)));
}

// Reads an input file whole; a failure names the input by `role` (an option, or
// nothing for a file of the folders) and gives the system's reason.
bool ReadInput(const std::string& role, const std::string& path, std::string* data,
               std::string* error) {
    if (platform::ReadWholeFile(path, data)) return true;
    *error =
        (role.empty() ? "" : role + " ") + path + ": " + FailureReason(platform::LastFailure());
    return false;
}

// The stub must be a program (ELF or Windows), not yet an installer: a text file
// makes an "installer" that cannot start, and an installer as the stub carries
// its old package as dead weight.
bool CheckStub(const std::string& path, const std::string& stub, std::string* error) {
    const std::string shown = "--stub " + path + ": ";
    if (stub.empty()) {
        *error = shown + "is empty";
        return false;
    }
    if (stub.compare(0, 4,
                     "\x7f"
                     "ELF") != 0 &&
        stub.compare(0, 2, "MZ") != 0) {
        *error = shown + "is not a program (neither an ELF nor a Windows executable)";
        return false;
    }
    if (unzip::Open(path)) {
        *error = shown + "is an installer already (a package is appended to it); give the stub";
        return false;
    }
    return true;
}

// True when `text` has 8-bit bytes and they all form UTF-8 sequences of two to
// four bytes: a text saved as UTF-8, which an 8-bit code page rarely gives by chance.
bool HoldsUtf8(const std::string& text) {
    bool any = false;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                              : byte >= 0xE0 && byte <= 0xEF ? 3
                              : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        any = true;
        i += length;
    }
    return any;
}

// A setting or message whose 8-bit characters are not UTF-8: the installers
// read their texts as UTF-8 (the Windows one declares it as its code page), so
// such characters would show wrong.
void WarnUnlessUtf8(const char* kind, const KeyValue& pair, std::vector<std::string>* warnings) {
    const bool eight_bit = std::any_of(pair.value.begin(), pair.value.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
    });
    if (eight_bit && !HoldsUtf8(pair.value))
        warnings->push_back(std::string("the ") + kind + " " + pair.key +
                            " holds 8-bit characters that are not UTF-8: the installer shows "
                            "its texts as UTF-8, so they would show wrong (save the file as "
                            "UTF-8)");
}

// A license or release notes: never empty; plain text is shown as it is.
bool CheckRichText(const char* option, const std::string& path, const std::string& text,
                   std::vector<std::string>* warnings, std::string* error) {
    if (text.empty()) {
        *error = std::string(option) + " " + path + ": is empty";
        return false;
    }
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || text.compare(start, 5, "{\\rtf") != 0)
        warnings->push_back(std::string(option) + " " + path +
                            ": is not RTF (it does not start with {\\rtf); the wizard shows it "
                            "as plain text");
    else if (HoldsUtf8(text))
        warnings->push_back(std::string(option) + " " + path +
                            ": holds UTF-8 characters, but RTF reads 8-bit characters as "
                            "Windows-1252, so the wizard shows accented letters wrong (write "
                            "them as \\'hh or \\uN escapes, as word processors save RTF)");
    return true;
}

// The box of the wizard's header picture, in pixels at 100%: a larger picture is
// scaled down whole to fit it.
constexpr int kPictureBox = 55;

// The picture's size from the header of a BMP file (its 12-byte core header or
// a 40-byte or longer one); false where the file is too short to tell.
bool BmpSize(const std::string& bmp, int* width, int* height) {
    const auto read = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bmp[at + static_cast<size_t>(i)]);
        return value;
    };
    if (bmp.size() < 26) return false;
    const uint32_t header = read(14, 4);
    if (header == 12) {
        *width = static_cast<int>(read(18, 2));
        *height = static_cast<int>(read(20, 2));
    } else if (header >= 40) {
        *width = static_cast<int32_t>(read(18, 4));
        const int32_t rows = static_cast<int32_t>(read(22, 4));
        *height = rows < 0 ? -rows : rows;
    } else {
        return false;
    }
    return *width > 0 && *height > 0;
}

// Says the size at which the wizard shows a picture larger than its box.
void CheckPictureSize(const std::string& path, const std::string& bmp,
                      std::vector<std::string>* warnings) {
    int width = 0, height = 0;
    if (!BmpSize(bmp, &width, &height) || (width <= kPictureBox && height <= kPictureBox)) return;
    const int larger = std::max(width, height);
    const int64_t shown_width = std::max<int64_t>(1, int64_t{width} * kPictureBox / larger);
    const int64_t shown_height = std::max<int64_t>(1, int64_t{height} * kPictureBox / larger);
    warnings->push_back("--picture " + path + ": is " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels; the wizard shows it scaled down to " +
                        std::to_string(shown_width) + " x " + std::to_string(shown_height) +
                        " (its box is " + std::to_string(kPictureBox) + " x " +
                        std::to_string(kPictureBox) + ")");
}

// True when `path` is `folder` or lies inside it (both made absolute, links resolved).
bool IsInside(const std::string& path, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path inner = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    const fs::path outer = fs::canonical(folder, ec);
    if (ec) return false;
    auto a = outer.begin(), b = inner.begin();
    for (; a != outer.end(); ++a, ++b)
        if (b == inner.end() || *a != *b) return false;
    return true;
}

// The message texts the installer's LoadMessages gives for `pairs`.
bool CheckMessagesReadBack(const std::string& text, const std::vector<KeyValue>& pairs,
                           std::string* error) {
    MessageCatalogue loaded;
    LoadMessages(text, &loaded);
    for (int i = 0; i < kMessageCount; ++i) {
        const Msg id = static_cast<Msg>(i);
        const KeyValue* pair = FindKeyValue(pairs, MessageKey(id));
        const std::string stored = pair ? pair->value : std::string();
        std::string expected =
            ReadKeyValueWithLineBreaks(stored.empty() ? "" : "k = " + stored, "k");
        const int index = i;
        if (index > static_cast<int>(Msg::ErrOK) &&
            index <= static_cast<int>(Msg::ErrDescKeyFileNotExist) &&
            std::string(MessageKey(id)).rfind("ErrDesc", 0) == 0) {
            expected = loaded.text[index - 1] + "\r\n" + expected;
        }
        // An optional message that the package leaves out reads as built in.
        if (expected.empty()) expected = BuiltInMessage(id);
        if (loaded.text[index] != expected) {
            *error =
                std::string("the message ") + MessageKey(id) + " does not read back as written";
            return false;
        }
    }
    return true;
}

}  // namespace

bool MakeInstallText(const BuildOptions& options, std::string* text, std::vector<KeyValue>* pairs,
                     std::vector<std::string>* warnings, std::string* error) {
    std::vector<KeyValue> given = options.settings;
    if (!options.license.empty() && !FindKeyValue(given, kKeyShowLicense))
        SetKeyValue(&given, kKeyShowLicense, "1");
    if (!options.notes.empty() && !FindKeyValue(given, kKeyShowNotes))
        SetKeyValue(&given, kKeyShowNotes, "1");
    // A wrong folder is found before anything changes, not file by file.
    if (!FindKeyValue(given, kKeySmartVersionCheck) ||
        FindKeyValue(given, kKeySmartVersionCheck)->value.empty())
        SetKeyValue(&given, kKeySmartVersionCheck, "1");
    pairs->clear();
    // Known keys in the installer's order, spelled as it spells them; then the rest.
    for (const char* key : kInstallKeys)
        if (const KeyValue* pair = FindKeyValue(given, key))
            if (!pair->value.empty()) pairs->push_back({key, pair->value});
    for (const KeyValue& pair : given) {
        WarnUnlessUtf8("setting", pair, warnings);
        bool known = false;
        for (const char* key : kInstallKeys)
            known = known || Lower(key) == Lower(pair.key);
        if (known || pair.value.empty()) continue;
        warnings->push_back("the setting " + pair.key + " is not one the installer reads");
        pairs->push_back(pair);
    }
    // The installer's texts name the product and both versions; a package
    // without them would also risk an empty "install", which the installer
    // does not see at all.
    for (const char* key : {kKeyProductName, kKeyOldVersion, kKeyNewVersion})
        if (!FindKeyValue(*pairs, key)) {
            *error = std::string("the settings must give ") + key + " (--set " + key +
                     "=... or --settings FILE)";
            return false;
        }
    SettingsContext context;
    context.has_license = !options.license.empty();
    context.has_notes = !options.notes.empty();
    context.allow_no_folder = options.allow_no_folder;
    if (!CheckSettings(*pairs, context, warnings, error)) return false;
    if (!WriteKeyValueText(*pairs, text, error)) {
        *error = std::string(kInstallEntry) + ": " + *error;
        return false;
    }
    return true;
}

bool MakeMessagesText(const BuildOptions& options, std::string* text, std::vector<KeyValue>* pairs,
                      std::vector<std::string>* warnings, std::string* error) {
    pairs->clear();
    if (options.default_messages) *pairs = DefaultMessages();
    for (const KeyValue& pair : options.messages) {
        WarnUnlessUtf8("message", pair, warnings);
        bool known = false;
        for (int i = 0; i < kMessageCount; ++i)
            known = known || Lower(MessageKey(static_cast<Msg>(i))) == Lower(pair.key);
        if (!known)
            warnings->push_back("the message " + pair.key + " is not one the installer shows");
        SetKeyValue(pairs, pair.key, pair.value);
    }
    if (!options.default_messages)
        for (int i = 0; i < kMessageCount; ++i)
            if (!FindKeyValue(*pairs, MessageKey(static_cast<Msg>(i))))
                warnings->push_back(std::string("the message ") + MessageKey(static_cast<Msg>(i)) +
                                    " is not given and will be empty");
    if (!WriteKeyValueText(*pairs, text, error)) {
        *error = std::string(kMessagesEntry) + ": " + *error;
        return false;
    }
    return CheckMessagesReadBack(*text, *pairs, error);
}

namespace {

class Builder {
  public:
    Builder(const BuildOptions& options, BuildSummary* summary, ProgressBar* bar)
        : options_(options), summary_(summary), bar_(bar) {}

    bool Run(std::string* error);

  private:
    bool AddEntry(const std::string& name, std::string_view content,
                  const EntryAttributes& attributes, std::string* error,
                  const PackedEntry* packed = nullptr) {
        if (name.size() > kMaxEntryName) {
            *error = name + ": the name is longer than the installer reads (" +
                     std::to_string(kMaxEntryName) + " bytes)";
            return false;
        }
        Expected& e = expected_[name];
        if (e.content_digest.empty() && !e.patch && !content.empty())
            e.content_digest = Sha1Hex(content);
        if (packed && packed->method == Method::kLzma) ++summary_->lzma_entries;
        return writer_.Add(name, content, attributes, error, packed);
    }
    // "3/17 Comparing app.exe": the label of a stage of the file being made.
    std::string Counted(const std::string& what) const {
        return std::to_string(files_done_) + "/" + std::to_string(files_total_) + " " + what;
    }
    bool CheckInputs(std::string* stub, std::string* license, std::string* notes,
                     std::string* picture, std::string* error);
    bool Compare(FolderComparison* diff, std::string* error);
    bool ChangedFile(const std::string& path, std::string* error);
    bool AddedFile(const std::string& path, std::string* error);
    bool AddedLink(const std::string& path, std::string* error);
    // Packs a patch and the new file it makes (when not empty), the latter only
    // as far as it could be smaller than the former.
    bool PackBoth(std::string_view patch, std::string_view new_data, PackedEntry* packed_patch,
                  PackedEntry* packed_new);
    // Packs a file's content whole, its stage shown; false with the reason.
    bool PackWhole(const std::string& path, std::string_view data, PackedEntry* packed,
                   std::string* error);
    bool Verify(const std::string& path, std::string* error);

    const BuildOptions& options_;
    BuildSummary* summary_;
    ProgressBar* bar_;
    FolderSnapshot old_, new_;
    PackageWriter writer_;
    std::map<std::string, Expected> expected_;
    std::vector<std::string> delete_files_, delete_dirs_, old_files_, new_files_;
    std::vector<std::string> create_dirs_, create_files_;
    std::string install_, messages_;
    std::vector<KeyValue> install_pairs_;
    size_t files_done_ = 0, files_total_ = 0;
};

bool Builder::ChangedFile(const std::string& path, std::string* error) {
    std::string old_data, new_data;
    if (!ReadInput("", JoinPath(old_.root, path), &old_data, error) ||
        !ReadInput("", JoinPath(new_.root, path), &new_data, error))
        return false;
    const FileFacts& facts = new_.files.at(path);
    const EntryAttributes attributes = FileEntryAttributes(facts.mode, facts.mtime);
    if (!old_data.empty()) old_files_.push_back(Sha1Hex(old_data) + " " + Backslashed(path));
    if (!new_data.empty()) new_files_.push_back(Sha1Hex(new_data) + " " + Backslashed(path));

    if (!old_data.empty() || new_data.empty()) {
        bar_->Stage(Counted("Comparing " + path), old_data.size() + new_data.size());
        std::string patch, why;
        PatchKind kind;
        if (!MakeBestPatch(&old_data, &new_data, &patch, &kind, &why, bar_->Callback())) {
            *error = path + ": " + why;
            return false;
        }
        bar_->Stage(Counted("Compressing " + path), new_data.size());
        PackedEntry packed_patch, packed_new;
        if (!PackBoth(patch, new_data, &packed_patch, &packed_new)) {
            *error = path + ": not enough memory to compress it";
            return false;
        }
        // A patch goes in unless the file packed whole is no larger; an empty
        // new file can only come as a patch.
        if (new_data.empty() || !packed_new.complete ||
            packed_new.data.size() > packed_patch.data.size()) {
            const std::string name = kUpdatePrefix + path;
            Expected& e = expected_[name];
            e.patch = true;
            e.old_size = static_cast<int64_t>(old_data.size());
            e.new_size = static_cast<int64_t>(new_data.size());
            e.old_digest = Sha1Hex(old_data);
            e.new_digest = Sha1Hex(new_data);
            ++summary_->patched;
            return AddEntry(name, patch, attributes, error, &packed_patch);
        }
        ++summary_->replaced;
        return AddEntry(kAddPrefix + path, new_data, attributes, error, &packed_new);
    }
    // An empty old file: the whole new file replaces it.
    PackedEntry packed;
    if (!PackWhole(path, new_data, &packed, error)) return false;
    ++summary_->replaced;
    return AddEntry(kAddPrefix + path, new_data, attributes, error, &packed);
}

bool Builder::PackBoth(std::string_view patch, std::string_view new_data, PackedEntry* packed_patch,
                       PackedEntry* packed_new) {
    // Deflate first (fast, on every core): its size bounds both sides. Then
    // LZMA, which runs on one thread, for the patch and for the whole file side
    // by side; the whole file is packed only as far as it could beat the patch
    // deflated, so the exact comparison is made afterwards.
    Deflated deflated;
    if (!DeflateRaw(patch, 9, &deflated, SIZE_MAX)) return false;
    const size_t bound = deflated.data.size();
    bool whole_ok = true;
    const auto pack_whole = [&] {
        whole_ok =
            new_data.empty() || PackEntry(new_data, options_.deflate_only, packed_new, bound);
    };
    std::thread helper;
    try {
        helper = std::thread(pack_whole);
    } catch (const std::system_error&) {
        pack_whole();  // no thread to be had: one after the other
    }
    const bool patch_ok = PackEntry(patch, options_.deflate_only, packed_patch, SIZE_MAX,
                                    bar_->Callback(), &deflated);
    if (helper.joinable()) helper.join();
    return patch_ok && whole_ok;
}

bool Builder::PackWhole(const std::string& path, std::string_view data, PackedEntry* packed,
                        std::string* error) {
    bar_->Stage(Counted("Compressing " + path), data.size());
    if (PackEntry(data, options_.deflate_only, packed, SIZE_MAX, bar_->Callback())) return true;
    *error = path + ": not enough memory to compress it";
    return false;
}

bool Builder::AddedFile(const std::string& path, std::string* error) {
    std::string data;
    if (!ReadInput("", JoinPath(new_.root, path), &data, error)) return false;
    const FileFacts& facts = new_.files.at(path);
    new_files_.push_back(Sha1Hex(data) + " " + Backslashed(path));
    PackedEntry packed;
    if (!PackWhole(path, data, &packed, error)) return false;
    ++summary_->added;
    return AddEntry(kAddPrefix + path, data, FileEntryAttributes(facts.mode, facts.mtime), error,
                    &packed);
}

bool Builder::AddedLink(const std::string& path, std::string* error) {
    constexpr uint32_t kLinkMode = 0120777;
    const std::string& text = new_.links.at(path);
    ++summary_->links;
    // A link's own time is not kept: it takes the time it is made.
    return AddEntry(kAddPrefix + path, text, FileEntryAttributes(kLinkMode, 0), error);
}

bool Builder::Verify(const std::string& path, std::string* error) {
    PackageReport report;
    if (!ReadPackage(path, &report) || !report.problems.empty()) {
        *error = "the written package does not read back: " +
                 (report.problems.empty() ? std::string("unknown") : report.problems.front());
        return false;
    }
    const auto fail = [&](const std::string& what) {
        *error = "the written package does not read back as intended: " + what;
        return false;
    };
    if (report.update_count != summary_->patched ||
        report.add_count != summary_->replaced + summary_->added + summary_->links)
        return fail("entry counts differ");
    size_t seen = 0;
    for (const EntryReport& entry : report.entries) {
        const auto it = expected_.find(entry.info.name);
        if (it == expected_.end()) return fail(entry.info.name + " was not written");
        ++seen;
        const Expected& e = it->second;
        if (e.patch) {
            if (!entry.header_ok || entry.header.old_size != e.old_size ||
                entry.header.new_size != e.new_size || entry.header.old_digest != e.old_digest ||
                entry.header.new_digest != e.new_digest)
                return fail(entry.info.name + " has the wrong patch header");
        } else if (entry.sha1 != e.content_digest) {
            return fail(entry.info.name + " has other content");
        }
    }
    if (seen != expected_.size()) return fail("entries are missing");
    // The installer sorts the lines as written (with "\"), then turns the
    // separators into its own.
    const auto same_list = [](std::vector<std::string> written,
                              const std::vector<std::string>& read) {
        SortList(&written);
        ToNativeSeparators(&written);
        return written == read;
    };
    if (!same_list(delete_files_, report.delete_files) ||
        !same_list(delete_dirs_, report.delete_dirs) || !same_list(old_files_, report.old_files) ||
        !same_list(new_files_, report.new_files) || !same_list(create_dirs_, report.create_dirs) ||
        !same_list(create_files_, report.create_files))
        return fail("a list file differs");
    if (report.install != install_ || report.messages != messages_)
        return fail("a text entry differs");
    for (const KeyValue& pair : install_pairs_)
        if (ReadKeyValue(report.install, pair.key) != pair.value)
            return fail("the setting " + pair.key + " reads back otherwise");
    return true;
}

bool Builder::CheckInputs(std::string* stub, std::string* license, std::string* notes,
                          std::string* picture, std::string* error) {
    if (options_.stub.empty()) {
        *error = "no stub: give --stub FILE or --target";
        return false;
    }
    if (!ReadInput("--stub", options_.stub, stub, error) || !CheckStub(options_.stub, *stub, error))
        return false;
    std::vector<KeyValue> message_pairs;
    if (!MakeInstallText(options_, &install_, &install_pairs_, &summary_->warnings, error) ||
        !MakeMessagesText(options_, &messages_, &message_pairs, &summary_->warnings, error))
        return false;
    std::vector<std::string>* warnings = &summary_->warnings;
    if (!options_.license.empty() &&
        (!ReadInput("--license", options_.license, license, error) ||
         !CheckRichText("--license", options_.license, *license, warnings, error)))
        return false;
    if (!options_.notes.empty() &&
        (!ReadInput("--notes", options_.notes, notes, error) ||
         !CheckRichText("--notes", options_.notes, *notes, warnings, error)))
        return false;
    if (!options_.picture.empty()) {
        if (!ReadInput("--picture", options_.picture, picture, error)) return false;
        if (picture->empty()) {
            *error = "--picture " + options_.picture + ": is empty";
            return false;
        }
        if (picture->compare(0, 2, "BM") != 0)
            warnings->push_back("--picture " + options_.picture +
                                ": does not look like a Windows BMP file");
        else
            CheckPictureSize(options_.picture, *picture, warnings);
    }
    // The next build would pack this installer (and its temporary file) as a
    // file of the application.
    for (const auto& [folder, which] :
         {std::make_pair(&options_.new_dir, "new"), std::make_pair(&options_.old_dir, "old")})
        if (IsInside(options_.output, *folder)) {
            *error = "-o " + options_.output + ": is inside the " + which + " folder " + *folder +
                     "; write the installer elsewhere";
            return false;
        }
    return true;
}

bool Builder::Compare(FolderComparison* diff, std::string* error) {
    bar_->Stage("Reading the folders");
    for (const auto& [folder, snapshot, which] : {std::make_tuple(&options_.old_dir, &old_, "old"),
                                                  std::make_tuple(&options_.new_dir, &new_, "new")})
        if (!SnapshotFolder(*folder, snapshot, error)) {
            *error = std::string("the ") + which + " folder " + *folder + ": " + *error;
            return false;
        }
    if (!CompareFolders(old_, new_, diff, error)) return false;
    // New empty files and folders go into lists of their own, which installers
    // that do not know them pass over.
    if (options_.skip_empty) {
        for (const std::string& p : diff->empty_new_files)
            summary_->warnings.push_back("left out: empty file " + p);
        for (const std::string& p : diff->empty_new_folders)
            summary_->warnings.push_back("left out: empty folder " + p);
    } else {
        for (const std::string& p : diff->empty_new_files) {
            create_files_.push_back(Backslashed(p));
            if ((new_.files.at(p).mode & 07777) != 0644)
                summary_->warnings.push_back(p +
                                             ": an empty file is made readable by all and "
                                             "writable by its owner only");
        }
        for (const std::string& p : diff->empty_new_folders)
            create_dirs_.push_back(Backslashed(p));
        summary_->empty = static_cast<int>(create_files_.size() + create_dirs_.size());
    }
    if (diff->changed.empty() && diff->added.empty() && diff->removed.empty() &&
        diff->removed_folders.empty() && diff->links.empty() && create_files_.empty() &&
        create_dirs_.empty()) {
        *error = "the old folder " + options_.old_dir + " and the new folder " + options_.new_dir +
                 " hold the same files: the installer would change nothing";
        return false;
    }
    return true;
}

bool Builder::Run(std::string* error) {
    std::string stub, license, notes, picture;
    if (!CheckInputs(&stub, &license, &notes, &picture, error)) return false;
    FolderComparison diff;
    if (!Compare(&diff, error)) return false;
    const bool windows = stub.compare(0, 2, "MZ") == 0;
    if (!CheckSettingsForTarget(install_pairs_, new_, windows, &summary_->warnings, error))
        return false;
    // Windows installers make no links.
    if (!diff.links.empty() && windows) {
        *error = JoinPath(options_.new_dir, diff.links.front()) +
                 ": is a symbolic link, which a Windows installer cannot create";
        return false;
    }

    // The bar shows the whole build: a changed file is compared (both versions)
    // and compressed, a new one compressed; reading the package back at the end
    // takes a little of it.
    uint64_t work = 0;
    for (const std::string& path : diff.changed) {
        const uint64_t old_size = old_.files.at(path).size, new_size = new_.files.at(path).size;
        work += old_size == 0 && new_size > 0 ? new_size : old_size + 2 * new_size;
    }
    for (const std::string& path : diff.added)
        work += new_.files.at(path).size;
    const uint64_t check_work = work / 20 + 1;
    bar_->SetTotal(work + check_work);
    files_total_ = diff.changed.size() + diff.added.size();

    const std::string partial = PartialName(options_.output);
    std::string reason;
    if (!WritePartial(options_.output, stub, &reason)) {
        *error =
            "-o " + options_.output + ": cannot be written" + (reason.empty() ? "" : ": " + reason);
        return false;
    }
    bool ok = writer_.Open(partial, error);
    ok = ok && AddEntry(kInstallEntry, install_, TextAttributes(), error) &&
         AddEntry(kMessagesEntry, messages_, TextAttributes(), error);
    if (ok && !license.empty()) ok = AddEntry(kLicenseEntry, license, TextAttributes(), error);
    if (ok && !notes.empty()) ok = AddEntry(kNotesEntry, notes, TextAttributes(), error);
    if (ok && !picture.empty()) ok = AddEntry(kPictureEntry, picture, TextAttributes(), error);
    for (size_t i = 0; ok && i < diff.changed.size(); ++i) {
        files_done_ = i + 1;
        ok = ChangedFile(diff.changed[i], error);
    }
    for (size_t i = 0; ok && i < diff.added.size(); ++i) {
        files_done_ = diff.changed.size() + i + 1;
        ok = AddedFile(diff.added[i], error);
    }
    for (size_t i = 0; ok && i < diff.links.size(); ++i)
        ok = AddedLink(diff.links[i], error);
    if (ok) {
        for (const std::string& path : diff.removed) {
            delete_files_.push_back(Backslashed(path));
            // Links and empty files are not digested.
            const auto file = old_.files.find(path);
            if (file == old_.files.end() || file->second.size == 0) continue;
            std::string digest;
            // A file that ends early records nothing: its reason is that.
            platform::ClearLastFailure();
            if (DigestFile(DigestAlgorithm::kSha1, JoinPath(old_.root, path), &digest) !=
                DigestStatus::kOk) {
                const std::string file = JoinPath(old_.root, path);
                *error = file + ": " + FailureReason(platform::LastFailure());
                ok = false;
                break;
            }
            old_files_.push_back(digest + " " + Backslashed(path));
        }
        for (const std::string& folder : diff.removed_folders)
            delete_dirs_.push_back(Backslashed(folder));
        summary_->deleted_files = static_cast<int>(delete_files_.size());
        summary_->deleted_folders = static_cast<int>(delete_dirs_.size());
        const struct {
            const char* name;
            const std::vector<std::string>* lines;
        } lists[] = {{kDeleteFilesEntry, &delete_files_}, {kDeleteDirsEntry, &delete_dirs_},
                     {kOldFilesEntry, &old_files_},       {kNewFilesEntry, &new_files_},
                     {kCreateDirsEntry, &create_dirs_},   {kCreateFilesEntry, &create_files_}};
        for (const auto& list : lists)
            if (ok && !list.lines->empty())
                ok = AddEntry(list.name, ListText(*list.lines), TextAttributes(), error);
    }
    if (ok) ok = writer_.Close(error);
    if (ok) {
        bar_->Stage("Checking " + options_.output, check_work);
        bar_->Update(0, 1);
        ok = Verify(partial, error);
        bar_->Update(1, 1);
    }
    bar_->Clear();
    if (!ok) {
        RemovePartial(options_.output);
        return false;
    }
    // The installer is a program: the stub's permissions, executable wherever readable.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::perms perms = fs::status(options_.stub, ec).permissions() & fs::perms::all;
    if ((perms & fs::perms::owner_read) != fs::perms::none) perms |= fs::perms::owner_exec;
    if ((perms & fs::perms::group_read) != fs::perms::none) perms |= fs::perms::group_exec;
    if ((perms & fs::perms::others_read) != fs::perms::none) perms |= fs::perms::others_exec;
    fs::permissions(partial, perms, ec);
    if (!CommitPartial(options_.output, &reason)) {
        *error =
            "-o " + options_.output + ": cannot be written" + (reason.empty() ? "" : ": " + reason);
        return false;
    }
    summary_->installer_size = std::filesystem::file_size(options_.output, ec);
    return true;
}

}  // namespace

bool BuildInstaller(const BuildOptions& options, BuildSummary* summary, std::string* error,
                    ProgressBar* bar) {
    *summary = BuildSummary();
    ProgressBar silent(false);
    Builder builder(options, summary, bar ? bar : &silent);
    return builder.Run(error);
}

}  // namespace sp::vendor
