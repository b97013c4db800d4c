// Whether new content can take the place of a file of the target folder. The
// installer asks at each item, before anything of the item is written, so that
// an item that cannot take its place fails there with its true reason rather
// than when the phase's files take their names together (replace.h); `selfpatch
// verify` asks the same of every item, and of every file the run would delete.
#pragma once

#include <string>

#include "engine/paths.h"
#include "engine/result_codes.h"

namespace sp {

// Result::kOk when `path` (a full path in `target_folder`) stays in the folder by
// the link rules (paths.h, the last link taken as `last`) and a new file can take
// its name: the nearest folder on its way is a folder this user may write in,
// nothing in it is immutable or read-only, and no folder and no open file
// (Windows) holds the name. Else Result::kUnsafePath or one of the ResultPlace codes.
Result CheckReplaceable(const std::string& target_folder, const std::string& path, LastLink last);

// The code for a file of the target folder that could not be opened, read or
// copied: Result::kPlaceInUse when another program holds it open (Windows), so
// that the user learns what to close; else `otherwise`.
Result InUseOr(const std::string& target_folder, const std::string& path, Result otherwise);

}  // namespace sp
