// Runs the built tarnwick host, for the end-to-end tests. The system tests'
// build names the host's path.
#pragma once

#include "run_process.h"

#include <string>
#include <vector>

#ifndef TARNWICK_HOST_PATH
#error "the end-to-end tests are built with TARNWICK_HOST_PATH"
#endif

// What a usage error of convert ends with, after "tarnwick: MESSAGE": the
// command's usage lines and where its whole usage is.
inline constexpr const char* kConvertUsage
    = "usage: tarnwick convert [OPTIONS] IN OUT\n"
      "       tarnwick convert [OPTIONS] IN -o OUT\n"
      "       tarnwick convert -t DIR --to FORMAT [OPTIONS] FILE...\n"
      "see 'tarnwick convert --help'\n";

// Runs `tarnwick ARGUMENTS...`, feeding `standardInput`.
inline ProcessResult Tarnwick(const std::vector<std::string>& arguments,
    const std::string& standardInput = "")
{
    std::vector<std::string> command = { TARNWICK_HOST_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, standardInput);
}

// Starts `tarnwick ARGUMENTS...` without waiting for it; see StartProcess.
inline int StartTarnwick(const std::vector<std::string>& arguments,
    const std::string& standardOutputPath = "")
{
    std::vector<std::string> command = { TARNWICK_HOST_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return StartProcess(command, standardOutputPath);
}

// Runs a bash command line with $0 as the host and $1... as `arguments`, for
// what only a shell sets up: limits, redirections, pipes.
inline ProcessResult TarnwickShell(const std::string& line,
    const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> command = { "/bin/bash", "-c", line, TARNWICK_HOST_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command);
}
