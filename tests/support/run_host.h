// Runs the built tarnwick host, for the end-to-end tests. The system tests'
// build names the host's path.
#pragma once

#include "run_process.h"

#include <string>
#include <vector>

#ifndef TARNWICK_HOST_PATH
#error "the end-to-end tests are built with TARNWICK_HOST_PATH"
#endif

// Runs `tarnwick ARGUMENTS...`, feeding `standardInput`.
inline ProcessResult Tarnwick(const std::vector<std::string>& arguments,
    const std::string& standardInput = "")
{
    std::vector<std::string> command = { TARNWICK_HOST_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, standardInput);
}
