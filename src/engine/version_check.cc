// The version check: the installed files are recognised as the old version, the
// new one, or neither, by the SHA-1 digests that the package lists.
#include "digest/crypto_utils.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "log/details_log.h"
#include "texts/format.h"
#include "texts/lang.h"
#include "wizard/view.h"

namespace sp {

namespace {

constexpr size_t kDigestLength = 40;
constexpr size_t kPathStart = 41;  // after the digest and its separator

}  // namespace

ResultCode CheckListedFile(Session& session, TUnzip&, const std::string& line) {
    const std::string expected = line.substr(0, kDigestLength);
    const std::string relative = line.size() > kPathStart ? line.substr(kPathStart) : "";
    const std::string path = JoinPath(session.settings.TargetFolder, relative);
    if (!platform::FileExists(path)) return ResultKeyFileNotExist;
    std::string digest;
    if (DigestFile(kDigestSha1, path, &digest) != kDigestOk) return ResultOldFileOpen;
    return digest == expected ? ResultOk : ResultKeyFileBad;
}

VersionCheck RunVersionCheck(Session& session, TUnzip& package) {
    SessionSettings& s = session.settings;
    View& view = session.view;
    view.SetProgressMax(view.ProgressMax() + static_cast<int32_t>(package.OldFiles().size()));
    s.CurrentPhase = PhaseChecking;
    view.SetText(Control::StatusLabel, Message(Msg::StatusCheckingFiles));
    if (WalkList(session, package, package.OldFiles(), PhaseChecking, CheckListedFile,
                 ItemPath::kDigestLine))
        return VersionCheck::kProceed;
    if (s.StopRequested) return VersionCheck::kStopped;

    view.SetProgressMax(static_cast<int32_t>(package.NewFiles().size()));
    s.StopRequested = false;
    // An empty list proves nothing: without digests of the new version, a folder
    // that failed the old check is of unknown version.
    const bool new_installed =
        !package.NewFiles().empty() && WalkList(session, package, package.NewFiles(),
                                                PhaseChecking, CheckListedFile,
                                                ItemPath::kDigestLine);
    if (new_installed) {
        AppendLog(session, Message(Msg::LogAlreadyNewVersion));
        if (s.SilentMode != 2)
            ShowMessageBox(view, FormatText(Message(Msg::MsgAlreadyNewVersion),
                                            {s.ProductName, s.NewVersion}),
                           kMbTaskModal | kMbIconInformation);
        return VersionCheck::kAlreadyInstalled;
    }
    if (s.StopRequested) return VersionCheck::kStopped;
    AppendLog(session, Message(Msg::LogUnknownVersion));
    if (s.SilentMode != 2)
        ShowMessageBox(view, FormatText(Message(Msg::MsgUnknownVersion), {s.ProductName}),
                       kMbTaskModal | kMbIconError);
    s.StopRequested = true;
    return VersionCheck::kStopped;
}

}  // namespace sp
