// The command line of a subcommand: its options and its operands, read the one
// way every subcommand reads them.
//
// An option is "--name", optionally with a short alias ("-o"). One that takes a
// value gets it as the next argument or after "=" ("--output=FILE", "-o FILE");
// a flag takes none. Options and operands may come in any order; "--" ends the
// options (everything after it is an operand), and "-" alone is an operand.
#pragma once

#include <string>
#include <vector>

namespace sp::tool {

struct KnownOption {
    const char* name;   // "--output"
    const char* alias;  // "-o", or nullptr
    bool takes_value = false;
    bool repeatable = false;  // else a second use is an error
};

struct ParsedOptions {
    // Each option as given, in order, under its known name; value empty for flags.
    std::vector<std::pair<std::string, std::string>> given;
    std::vector<std::string> operands;

    bool Has(const std::string& name) const;
    // The value of `name` (the option is not repeatable); empty when not given.
    std::string Value(const std::string& name) const;
};

// Reads argv[0..argc) against `known`. False with a one-line reason that names the
// argument: an unknown option, an option without its value, a value given to a
// flag, or an option that is not repeatable given twice.
bool ParseOptions(int argc, char** argv, const std::vector<KnownOption>& known, ParsedOptions* out,
                  std::string* error);

}  // namespace sp::tool
