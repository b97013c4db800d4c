/*
 * Splits a command's arguments into options and operands against a list of specs. ParseOptions
 * records options in the order given, each under its spec's main name whichever alias was written,
 * and Has and Value later look them up by that name.
 */
#include "options.h"

#include <cstring>

namespace sp::tool {

bool ParsedOptions::Has(const std::string& name) const {
    for (const auto& [option, value] : given)
        if (option == name) return true;
    return false;
}

// Returns the first value given; an absent option and one given an empty value both yield "".
std::string ParsedOptions::Value(const std::string& name) const {
    for (const auto& [option, value] : given)
        if (option == name) return value;
    return std::string();
}

bool ParseOptions(int argc, char** argv, const std::vector<OptionSpec>& specs, ParsedOptions* out,
                  std::string* error) {
    *out = ParsedOptions();
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is an operand, as is every argument after "--".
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
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs)
            if (written == s.name || (s.alias && written == s.alias)) spec = &s;
        if (!spec) {
            *error = "unknown option '" + written + "'";
            return false;
        }
        // Checked by main name, so one use by name and one by alias also count as twice.
        if (!spec->repeatable && out->Has(spec->name)) {
            *error = "'" + written + "' is given twice";
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!spec->takes_value) {
                *error = "'" + written + "' takes no value";
                return false;
            }
            value = arg.substr(equals + 1);
        } else if (spec->takes_value) {
            if (i + 1 >= argc) {
                *error = "'" + written + "' needs a value";
                return false;
            }
            value = argv[++i];
        }
        out->given.emplace_back(spec->name, value);
    }
    return true;
}

}  // namespace sp::tool
