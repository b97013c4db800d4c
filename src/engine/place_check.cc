/*
 * Judges whether a file of the target folder can be replaced: StaysInTarget's link rules first,
 * then platform::CheckPlace from the nearest existing folder, with its answer mapped to a Result.
 */
#include "engine/place_check.h"

#include "platform/platform.h"

namespace sp {

Result CheckReplaceable(const std::string& target_folder, const std::string& path, LastLink last) {
    if (!StaysInTarget(target_folder, path, last)) return Result::kUnsafePath;
    // The nearest folder on the way that exists: the run makes the others in it.
    std::string folder = WithoutTrailingSeparator(FolderPart(path));
    while (!folder.empty() && !platform::FolderExists(folder) &&
           !platform::FileOrLinkExists(folder)) {
        const std::string parent = WithoutTrailingSeparator(FolderPart(folder));
        // At a root the folder part maps onto itself ("C:" gives "C:"), which ends the walk; an
        // existing file also ends it, so CheckPlace can report the file in the way.
        if (parent == folder) break;
        folder = parent;
    }
    switch (platform::CheckPlace(folder, path)) {
        case platform::PlaceProblem::kNone:
            return Result::kOk;
        case platform::PlaceProblem::kFolderInTheWay:
            return Result::kPlaceIsFolder;
        case platform::PlaceProblem::kFileInTheWay:
            return Result::kPlaceNeedsFolder;
        case platform::PlaceProblem::kNoPermission:
            return Result::kPlaceNotWritable;
        case platform::PlaceProblem::kProtected:
            return Result::kPlaceProtected;
        case platform::PlaceProblem::kInUse:
            return Result::kPlaceInUse;
    }
    return Result::kOk;
}

Result InUseOr(const std::string& target_folder, const std::string& path, Result otherwise) {
    const Result place = CheckReplaceable(target_folder, path, LastLink::kAsLink);
    // Every other answer, kUnsafePath included, gives `otherwise`.
    return place == Result::kPlaceInUse ? place : otherwise;
}

}  // namespace sp
