// What the POSIX platform remembers of resolved folders while this process holds
// a folder's lock (ResolvesInside), and the changes that make it forget.
#pragma once

#include <string>

namespace sp::platform {

// Forgets every remembered folder: a folder was removed or moved, or a link made.
void ForgetResolvedFolders();

// The same, unless `path` is a plain file (renaming a file changes no folder's
// way; renaming a link or a folder may).
void ForgetResolvedFoldersIfNoFile(const std::string& path);

// A lock taken (+1) or released (-1): folders are remembered only while one is
// held, and forgotten when the last goes.
void CountFolderLock(int change);

}  // namespace sp::platform
