// Converting many files into one folder, in parallel on every core: each
// file is converted on its own, one failure never stops the others, a
// progress line is kept up to date on a terminal, and a summary ends the run.
#pragma once

#include "host/conversion/conversion.h"

#include <string>
#include <vector>

struct BatchRequest {
    std::vector<std::string> inputPaths;
    std::string outputDirectory;
    ImageFormat outputFormat = ImageFormat::kPng;
    unsigned threads = 0; // 0: one per core
};

// The output that `inputPath` gets in `directory`: its name with the
// format's extension in place of its own.
std::string BatchOutputPath(const std::string& inputPath, const std::string& directory,
    ImageFormat format);

// How many workers a batch starts: `requested` (0: one per core), never
// more than there are files, nor more than four per core (at least
// kMinWorkerCap), since more only add open files and memory.
constexpr unsigned kMinWorkerCap = 16;
unsigned BatchWorkerCount(unsigned requested, size_t files, unsigned cores);

// Runs the batch; returns the exit status, 1 when any file failed.
int RunBatch(const AddonRoster& addons, const BatchRequest& request,
    const ConversionOptions& options);
