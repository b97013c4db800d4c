// New content for a file of the target folder never overwrites it in place: it
// is written under a temporary name beside the file ("<name>.wz-new"), flushed
// to the disk, and only then renamed over the file, so that at every instant the
// name holds its whole old or its whole new content (and a hard link to the old
// file keeps the old content).
//
// The patching and adding phases write their files first and hand them in as
// pending; CommitPending flushes the whole batch with one flush and then renames
// them one by one. A restore puts its file in place at once.
#pragma once

#include <string>

#include "engine/walkers.h"
#include "platform/platform.h"

namespace sp {

// The temporary name of new content for `path`.
std::string TemporaryNameOf(const std::string& path);

// Creates (replacing a stale one) the temporary for new content of `path`.
// Returns a closed File on failure.
platform::File CreateTemporaryFor(const std::string& path);

// Removes the temporary of `path`, if there is one.
void RemoveTemporaryOf(const std::string& path);

// Hands in the written temporary of `final_path` (its times set), to be given
// the attributes of a package entry (`external_attributes`, `version_made_by`)
// once flushed; `added` records it among the added files once it has its name.
// A file already pending is handed in once.
void AddPending(RunContext& session, const std::string& final_path, bool added,
                uint32_t external_attributes, uint16_t version_made_by);

// Flushes the pending files and the backup copies not yet in the journal,
// records those copies in the journal, then renames each pending file over its
// name. Each item checked its place before it was written (place_check.h), so a
// rename that still fails is a step of its own in the log ("Replacing NAME...
// FAILED, reason"), asked about (Abort / Retry / Ignore, with the texts of the
// reason the place check finds now, else those of a file that cannot be opened
// for writing); an ignored one leaves the old file and removes its temporary. kFailed when the
// flush fails or the user aborts; the pending files not renamed are then removed.
Walk CommitPending(RunContext& session, UpdatePhase phase);

// Removes every pending temporary (a stopped run).
void DiscardPending(RunContext& session);

// Copies `source` to `destination` through its temporary: copied, flushed,
// renamed over. False on failure, `destination` then unchanged and the
// temporary removed.
bool ReplaceWithCopy(const std::string& source, const std::string& destination);

}  // namespace sp
