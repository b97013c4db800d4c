// Arbitrary bytes as a settings or messages text: every lookup, the message
// loading and the formatting of every loaded message with a few values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "texts/format.h"
#include "texts/key_value.h"
#include "texts/lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"productname", "silent", "run", "", "=", "a"}) {
        sp::ReadKeyValue(text, key);
        sp::ReadKeyValueWithLineBreaks(text, key);
    }
    sp::MessageCatalogue catalogue;
    sp::LoadMessages(text, &catalogue);
    for (const std::string& message : catalogue.text) {
        sp::FormatText(message, {});
        sp::FormatText(message, {"a", "%s", std::string(600, 'x')});
    }
    // The text itself as a format with fewer values than placeholders.
    const std::string formatted = sp::FormatText(text, {"v"});
    if (formatted.size() > sp::kMaxFormattedLength) __builtin_trap();
    return 0;
}
