#include "engine/place_check.h"

#include "platform/platform.h"

namespace sp {

ResultCode CheckReplaceable(const std::string& target_folder, const std::string& path,
                            LastLink last) {
    if (!StaysInTarget(target_folder, path, last)) return ResultUnsafePath;
    // The nearest folder on the way that exists: the run makes the others in it.
    std::string folder = WithoutTrailingSeparator(FolderPart(path));
    while (!folder.empty() && !platform::FolderExists(folder) &&
           !platform::FileOrLinkExists(folder)) {
        const std::string parent = WithoutTrailingSeparator(FolderPart(folder));
        if (parent == folder) break;
        folder = parent;
    }
    switch (platform::CheckPlace(folder, path)) {
        case platform::PlaceProblem::kNone:
            return ResultOk;
        case platform::PlaceProblem::kFolderInTheWay:
            return ResultPlaceIsFolder;
        case platform::PlaceProblem::kFileInTheWay:
            return ResultPlaceNeedsFolder;
        case platform::PlaceProblem::kNoPermission:
            return ResultPlaceNotWritable;
        case platform::PlaceProblem::kProtected:
            return ResultPlaceProtected;
        case platform::PlaceProblem::kInUse:
            return ResultPlaceInUse;
    }
    return ResultOk;
}

ResultCode InUseOr(const std::string& target_folder, const std::string& path,
                   ResultCode otherwise) {
    const ResultCode place = CheckReplaceable(target_folder, path, LastLink::kAsLink);
    return place == ResultPlaceInUse ? place : otherwise;
}

}  // namespace sp
