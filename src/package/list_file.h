// The package's list files ("delete.files", "delete.dirs", "key.files",
// "old.files", "new.files"): one item per line, kept in a sorted list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sp {

using StringList = std::vector<std::string>;

// Splits list text into items, in their order. A line ends at CR LF or at a CR
// alone; an LF that does not follow a CR belongs to the item. Items are not
// trimmed, an empty line in the middle is an empty item, and the break after the
// last line (if any) adds no empty item.
StringList SplitListLines(std::string_view text);

// Orders two items: letters "A" to "Z" are lowered, then bytes compare as
// unsigned values; an item that begins another comes first. Negative, zero or
// positive, as `a` sorts before, with or after `b`.
int CompareListItems(std::string_view a, std::string_view b);

// Sorts in the order of CompareListItems. Stable, so that items that differ only
// in letter case keep their order in the package on every system.
void SortList(StringList* list);

// Turns the package's "\" separators into this system's separator. Lists are
// sorted before this, so they are walked in the same order on every system.
void ToNativeSeparators(StringList* list);

}  // namespace sp
