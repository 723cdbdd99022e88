// An output file that appears only when it is complete: the bytes go to a
// temporary file beside the target, which is renamed over the target on
// Commit and removed otherwise, also when the process is interrupted.
#pragma once

#include "async_file_io.h"

#include <memory>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the temporary file; on failure sets `error` to the reason.
    bool Open(const std::string& targetPath, std::string& error);
    BPositionIO* Stream() { return fStream.get(); }
    // Stores what the stream still holds back, closes the temporary file
    // and renames it over the target. Fails, removing the file, when the
    // bytes could not all be stored.
    bool Commit(std::string& error);
    // Removes the temporary file; also done by the destructor.
    void Discard();

private:
    void ForgetTemporaryFile();

    std::string fTargetPath;
    std::string fTemporaryPath;
    std::unique_ptr<AsyncFileIO> fStream;
    int fFileDescriptor = -1;
    int fInterruptSlot = -1; // where the signal handler finds the temporary path
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files of
// every open OutputFile before the process ends as the signal says. Called
// once, at start-up.
void RemoveTemporaryFilesOnSignal();
