// The default English message catalogue that `selfpatch build` puts into a
// package's "messages" entry: every text of the installer, with the
// placeholders ("%s") that the installer fills for each, line breaks
// written as "\n", and the item labels ending with a blank.
#pragma once

#include <vector>

#include "build/key_value_writer.h"
#include "texts/lang.h"

namespace sp::vendor {

// The default text of one message, as stored in the package.
const char* DefaultMessage(Msg id);

// All messages in the order of Msg, keys spelled as packages spell them.
std::vector<KeyValue> DefaultMessages();

// The number of "%s" placeholders the installer fills for a message;
// 0 for messages that are never formatted.
int MessagePlaceholders(Msg id);

}  // namespace sp::vendor
