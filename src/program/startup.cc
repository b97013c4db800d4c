#include "program/startup.h"

#include <cstdint>
#include <vector>

#include "engine/paths.h"
#include "package/package_names.h"
#include "platform/platform.h"
#include "program/settings.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

void SplitFields(const std::string& value, std::string* first, std::string* second,
                 std::string* third) {
    const size_t a = value.find('#');
    if (a == std::string::npos) {
        *first = value;
        second->clear();
        third->clear();
        return;
    }
    *first = value.substr(0, a);
    const size_t b = value.find('#', a + 1);
    if (b == std::string::npos) {
        *second = value.substr(a + 1);
        third->clear();
        return;
    }
    *second = value.substr(a + 1, b - a - 1);
    *third = value.substr(b + 1);
}

std::string ReadRegistryFolder(const std::string& value) {
    std::string root_text, subkey, name;
    SplitFields(value, &root_text, &subkey, &name);
    platform::RegistryRoot root;
    std::string folder;
    if (!platform::RegistryRootNamed(root_text, &root)) return std::string();
    return platform::ReadRegistryString(root, subkey, name, &folder) ? folder : "";
}

std::string ReadIniFolder(const std::string& value) {
    std::string file, section, key;
    SplitFields(value, &file, &section, &key);
    if (!platform::FileExists(file)) return std::string();
    return platform::ReadIniString(file, section, key);
}

std::string FolderArgument(const std::string& command_line) {
    const std::string flag = std::string(" ") + kFolderArgument + " \"";
    const size_t at = command_line.find(flag);
    if (at == std::string::npos) return std::string();
    const size_t start = at + flag.size();
    const size_t end = command_line.find('"', start);
    return end == std::string::npos ? std::string() : command_line.substr(start, end - start);
}

void SetCaptions(PageContent* content) {
    content->back = Message(Msg::CaptionBack);
    content->next = Message(Msg::CaptionNext);
    content->cancel = Message(Msg::CaptionCancel);
    content->browse = Message(Msg::CaptionBrowse);
    content->folder_note = Message(Msg::CaptionSelectNote);
    content->agree = Message(Msg::CaptionAgree);
    content->not_agree = Message(Msg::CaptionNotAgree);
    content->details = Message(Msg::CaptionDetails);
}

namespace {

// The rich text of an entry, or empty when it cannot be read.
std::string EntryTextOrEmpty(UpdatePackage& package, const char* name) {
    std::string text;
    return package.ReadEntryText(name, &text) ? text : std::string();
}

// The folder that the package's sources name. Each source that is given
// overrides what an earlier one found, even with nothing: a later source is not
// a fallback.
std::string LookUpFolder(const InstallSettings& parsed) {
    std::string folder;
    if (!parsed.registry_path.empty())
        folder = WithoutTrailingSeparator(ReadRegistryFolder(parsed.registry_path));
    if (!parsed.ini_path.empty()) folder = WithoutTrailingSeparator(ReadIniFolder(parsed.ini_path));
    if (!parsed.fixed_path.empty()) folder = WithoutTrailingSeparator(parsed.fixed_path);
    return folder;
}

}  // namespace

bool InitUpdate(Session& session, const std::string& program_file) {
    View& view = session.view;
    SessionSettings& s = session.settings;
    PageContent& content = session.content;

    s.ProgramFile = program_file;
    session.Package = std::make_unique<UpdatePackage>(program_file);
    UpdatePackage& package = *session.Package;
    // A download cut short or damaged: the catalogue cannot be read yet, so the
    // built-in text says it.
    if (package.Archive() == nullptr) {
        ShowNotice(view, BuiltInMessage(Msg::MsgInstallerDamaged));
        session.Package.reset();
        session.outcome = ProgramOutcome::kInstallerDamaged;
        session.end_now = true;
        return false;
    }

    if (!package.HasEntry(kMessagesEntry)) return false;
    std::string messages;
    if (!package.ReadEntryText(kMessagesEntry, &messages)) {
        // A damaged catalogue leaves nothing to say the failure with but the
        // built-in text.
        ShowNotice(view, BuiltInMessage(Msg::MsgInstallerDamaged));
        session.Package.reset();
        session.outcome = ProgramOutcome::kInstallerDamaged;
        session.end_now = true;
        return false;
    }
    LoadMessages(messages);

    // Damaged settings are not guessed at: the package counts as corrupt.
    if (!package.HasEntry(kInstallEntry)) return false;
    std::string install;
    if (!package.ReadEntryText(kInstallEntry, &install)) {
        // Settings that are there but cannot be read are a damaged download, not
        // a package built wrong.
        ShowNotice(view, Message(Msg::MsgInstallerDamaged));
        session.Package.reset();
        session.outcome = ProgramOutcome::kInstallerDamaged;
        session.end_now = true;
        return false;
    }
    const InstallSettings parsed = ParseSettings(install);
    // What the command line gave (a folder handed over by the copy that started
    // this one as administrator) stays; everything else comes from the package.
    const std::string handed_folder = s.HandedFolder;
    s = parsed.settings;
    s.ProgramFile = program_file;
    s.HandedFolder = handed_folder;
    content.web = parsed.web;
    content.email = parsed.email;
    content.copyright = parsed.copyright;
    if (!package.ReadEntryStream(&content.picture, kPictureEntry)) content.picture.clear();
    for (int page = PageWelcome; page <= PageProgress; ++page)
        session.PageShown[page] = parsed.PageShown[page];
    if (session.PageShown[PageLicense]) content.license = EntryTextOrEmpty(package, kLicenseEntry);
    if (session.PageShown[PageReleaseNotes]) content.notes = EntryTextOrEmpty(package, kNotesEntry);

    s.TargetFolder = LookUpFolder(parsed);
    if (s.TargetFolder.empty()) session.PageShown[PageSelectFolder] = true;

    session.page.folder = s.TargetFolder;
    session.CurrentPage = PageProgress;
    for (int page = PageWelcome; page <= PageProgress; ++page) {
        if (session.PageShown[page]) {
            session.CurrentPage = page;
            break;
        }
    }
    // A copy started as administrator goes on where the first one was: the
    // person has seen the pages and chosen the folder there.
    if (!s.HandedFolder.empty()) {
        s.TargetFolder = session.page.folder = WithoutTrailingSeparator(s.HandedFolder);
        session.CurrentPage = PageProgress;
    }
    return true;
}

void OnWindowStart(Session& session, const std::string& program_file, const StartHooks& hooks) {
    View& view = session.view;
    if (!InitUpdate(session, program_file)) {
        if (!session.end_now) {
            ShowNotice(view, Message(Msg::PatchCorrupt));
            session.outcome = ProgramOutcome::kPackageIncomplete;
        }
        session.Package.reset();
        session.end_now = true;
        return;
    }
    const SessionSettings& s = session.settings;
    SetCaptions(&session.content);
    session.content.caption =
        FormatText(Message(Msg::WindowTitle), {s.ProductName, s.OldVersion, s.NewVersion});
    view.SetContent(session.content);
    if (s.SilentMode == 1 || s.SilentMode == 2) {
        if (hooks.run_silent) hooks.run_silent(session);
    } else if (hooks.show_page) {
        hooks.show_page(session);
    }
}

}  // namespace sp
