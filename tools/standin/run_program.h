#pragma once

// Runs a helper program (openssl, minisign) to its end, without a shell.

#include <string>
#include <vector>

namespace standin {

// Returns the exit status, or -1 when the program could not be started.
// Standard input is /dev/null; standard output and error are inherited.
int run_program(const std::vector<std::string>& argv);

}  // namespace standin
