// Running a system command as an argument vector (never through a shell) and reading its output.
#pragma once

#include <string>
#include <vector>

namespace src::process {

struct CommandOutput {
    bool started = false;     // false: the program could not be started (start_error tells why)
    int start_error = 0;      // errno of the failed start
    int exit_status = -1;     // the exit status, or -(signal number) when a signal ended it
    std::string output;       // everything the command wrote on its standard output
};

// Runs argv[0] (looked up on PATH) with the caller's standard input and standard error, reads its
// standard output to the end and waits for it. Only failures of the system's process and pipe
// facilities throw (net::OsError); a program that cannot be found or started is reported in the
// result.
CommandOutput run_command(const std::vector<std::string>& argv);

}  // namespace src::process
