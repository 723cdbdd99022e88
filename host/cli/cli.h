// What every command of the host shares: exit statuses, the one-line
// messages on standard error, and names made safe to print.
#pragma once

#include <string>
#include <string_view>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "tarnwick: MESSAGE" and the usage line; returns kExitUsage.
int UsageError(const std::string& message);

// The usage lines that open a command's help text: those before its first
// empty line.
std::string_view UsageLines(std::string_view help);

// For a mistake in the arguments of `command`, whose help text is `help`:
// prints "tarnwick: MESSAGE", the command's usage lines and "see 'tarnwick
// COMMAND --help'"; returns kExitUsage.
int CommandUsageError(std::string_view command, std::string_view help,
    const std::string& message);

// Prints "tarnwick: FILE: REASON".
void ReportFailure(const std::string& file, const std::string& reason);
// "tarnwick: FILE: note: NOTE" on standard error, for what the user should
// know of a conversion that succeeded.
void ReportNote(const std::string& file, const std::string& note);

// Prints "tarnwick: MESSAGE", for a failure that belongs to no one file.
void ReportProblem(const std::string& message);

// `text` with every byte that a terminal could act on shown as an escape:
// control characters (\n, \t, \e as \x1b, ...), DEL, C1 controls, the
// bidirectional marks, embeddings and isolates, and bytes that are not
// UTF-8, as \xNN (each byte of a sequence), and a backslash as \\. Printable UTF-8 stays
// as it is. Every file name and argument the host prints goes through it,
// so that a name cannot move the cursor, retitle the window or fake a line.
std::string PrintableText(std::string_view text);

// Flushes standard output. A command that succeeded but whose output did not
// all reach standard output, now or earlier, gets a message and exit status
// 1; otherwise returns `status`.
int FinishStandardOutput(int status);
