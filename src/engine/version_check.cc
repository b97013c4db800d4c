// The version check: the installed files are recognised as the old version, the
// new one, or neither, by the SHA-1 digests that the package lists.
#include "digest/crypto_utils.h"
#include "engine/details_log.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/place_check.h"
#include "engine/recovery.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

namespace {

constexpr size_t kDigestLength = 40;
constexpr size_t kPathStart = 41;  // after the digest and its separator

}  // namespace

Result CheckListedFile(RunContext& session, UpdatePackage&, const std::string& line) {
    const std::string expected = line.substr(0, kDigestLength);
    const std::string relative = line.size() > kPathStart ? line.substr(kPathStart) : "";
    if (relative.empty()) return Result::kKeyFileNotExist;  // a line too short to name a file
    const std::string path =
        PathInTarget(session.settings.TargetFolder, relative, LastLink::kFollowed);
    if (path.empty()) return Result::kUnsafePath;
    const std::string content = ContentAfterRecovery(session.run, path);
    if (content.empty() || !platform::FileExists(content)) return Result::kKeyFileNotExist;
    std::string digest;
    // A file that another program holds is no sign of another version.
    if (DigestFile(DigestAlgorithm::kSha1, content, &digest) != DigestStatus::kOk)
        return InUseOr(session.settings.TargetFolder, content, Result::kOldFileOpen);
    return digest == expected ? Result::kOk : Result::kKeyFileBad;
}

VersionCheck RunVersionCheck(RunContext& session, UpdatePackage& package) {
    const SessionSettings& s = session.settings;
    RunRecord& run = session.run;
    SetProgress(session, run.ProgressPosition,
                run.ProgressMax + static_cast<int32_t>(package.OldFiles().size()));
    run.CurrentPhase = PhaseChecking;
    ShowStatus(session, Msg::StatusCheckingFiles);
    const Walk old_files = WalkList(session, package, package.OldFiles(), PhaseChecking,
                                    CheckListedFile, ItemPath::kDigestLine);
    if (old_files == Walk::kCompleted) return VersionCheck::kProceed;
    if (old_files == Walk::kStopped) return VersionCheck::kStopped;

    SetProgress(session, run.ProgressPosition, static_cast<int32_t>(package.NewFiles().size()));
    // A stop asked for while the old files failed is not carried into the check
    // of the new ones.
    session.state.StopRequested = false;
    // An empty list proves nothing: without digests of the new version, a folder
    // that failed the old check is of unknown version.
    // The files are not the old version: the same walk, under a heading that says
    // it compares them with the new one.
    const std::string heading = FormatText(Message(Msg::LogCheckingNewBegin), {s.NewVersion});
    const Walk new_files = package.NewFiles().empty()
                               ? Walk::kFailed
                               : WalkList(session, package, package.NewFiles(), PhaseChecking,
                                          CheckListedFile, ItemPath::kDigestLine, &heading);
    if (new_files == Walk::kCompleted) {
        AppendLog(session, Message(Msg::LogAlreadyNewVersion));
        if (s.SilentMode != 2)
            session.reporter.Ask(
                FormatText(Message(Msg::MsgAlreadyNewVersion), {s.ProductName, s.NewVersion}),
                Question::kInformation);
        return VersionCheck::kAlreadyInstalled;
    }
    if (new_files == Walk::kStopped) return VersionCheck::kStopped;
    // Neither version: the run may not change this folder, and has not.
    run.Refused = Refusal::kUnknownVersion;
    AppendLog(session, Message(Msg::LogUnknownVersion));
    // The package's text may end without a line break: the next sentence takes a line of its own.
    if (!run.LogText.empty() && run.LogText.back() != '\n') AppendLog(session, "\r\n");
    AppendLog(session, FormatText(Message(Msg::LogNothingChanged), {s.TargetFolder}) + "\r\n");
    const std::string text = FormatText(Message(Msg::MsgUnknownVersion), {s.ProductName});
    SetStopCause(session, s.TargetFolder + ": " + text);
    if (s.SilentMode != 2) session.reporter.Ask(text, Question::kError);
    return VersionCheck::kStopped;
}

}  // namespace sp
