// What every command of the host shares: exit statuses and the one-line
// messages on standard error.
#pragma once

#include <string>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "tarnwick: MESSAGE" and the usage line; returns kExitUsage.
int UsageError(const std::string& message);

// Prints "tarnwick: FILE: REASON".
void ReportFailure(const std::string& file, const std::string& reason);
