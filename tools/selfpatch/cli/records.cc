/*
 * Turns each field into text with no tab or line break by writing "%", control characters and DEL
 * as "%HH", and joins a record's fields by tabs into one line.
 */
#include "cli/records.h"

namespace sp::vendor {

std::string RecordField(std::string_view field) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        // "%" is escaped too, so "%HH" always decodes back to one byte: a tab (0x09) becomes "%09"
        // and "%" becomes "%25".
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

void PrintRecord(std::FILE* out, std::initializer_list<std::string_view> fields) {
    std::string line;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) line += '\t';
        line += RecordField(field);
        first = false;
    }
    line += '\n';
    // The line is built whole and written with one fputs.
    std::fputs(line.c_str(), out);
}

}  // namespace sp::vendor
