// The command line: long options only (and -h), the two configuration-word checks, and the run
// step that fills `sp::DefaultConfig` and `sp::Port`.
//
// A rejected command line writes "Error: <message>" and the usage to the error stream; the help
// writes the long description and the usage to the output stream. Either way the process is meant
// to end with status 0, which the caller does on any outcome other than kConfigured.
//
// Not thread-safe: it writes the process-wide configuration, so it runs once, before any thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ostrane::cmd {

enum class Outcome { kConfigured, kFailed, kHelpShown };

// Parses `argv` (argv[0] names the command), writes the help to standard output or an error and
// the usage to standard error, and on success fills the configuration.
Outcome run(int argc, char** argv);

// The same with the program arguments as texts (args[0] names the command; `args` may be empty)
// and the two streams given.
Outcome run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ostrane::cmd
