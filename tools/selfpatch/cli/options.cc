/*
 * Reads a subcommand's arguments in one pass against a table of known options, sorting them into
 * operands and options, each recorded under its table name with its value. Has and Value search
 * that list from the front, so Value returns the first value given for a name.
 */
#include "cli/options.h"

#include <cstring>

namespace sp::tool {

bool ParsedOptions::Has(const std::string& name) const {
    for (const auto& [option, value] : given)
        if (option == name) return true;
    return false;
}

std::string ParsedOptions::Value(const std::string& name) const {
    for (const auto& [option, value] : given)
        if (option == name) return value;
    return std::string();
}

bool ParseOptions(int argc, char** argv, const std::vector<KnownOption>& known, ParsedOptions* out,
                  std::string* error) {
    *out = ParsedOptions();
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything not starting with "-", "-" alone, and every argument after "--" is an operand.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            out->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value": the name is what comes before the first "=".
        const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
        const std::string written = arg.substr(0, equals);
        const KnownOption* option = nullptr;
        for (const KnownOption& s : known)
            if (written == s.name || (s.alias && written == s.alias)) option = &s;
        if (!option) {
            *error = "unknown option '" + written + "'";
            return false;
        }
        // Recorded under the table name, so "-o" after "--output" counts as given twice.
        if (!option->repeatable && out->Has(option->name)) {
            *error = "'" + written + "' is given twice";
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!option->takes_value) {
                *error = "'" + written + "' takes no value";
                return false;
            }
            value = arg.substr(equals + 1);
        } else if (option->takes_value) {
            if (i + 1 >= argc) {
                *error = "'" + written + "' needs a value";
                return false;
            }
            // The next argument is taken as it is, even one starting with "-": "-o --x" gives the
            // value "--x".
            value = argv[++i];
        }
        out->given.emplace_back(option->name, value);
    }
    return true;
}

}  // namespace sp::tool
