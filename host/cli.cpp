/*
 * Writes usage and failure messages to standard error, which keeps them out of whatever standard
 * output carries.
 */
#include "cli.h"

#include <cstdio>

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "tarnwick: %s\nusage: tarnwick [--addon PATH] COMMAND [ARGS]\n",
        message.c_str());
    return kExitUsage;
}

void ReportFailure(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "tarnwick: %s: %s\n", file.c_str(), reason.c_str());
}
