// An input for the add-on: a regular file read through an AsyncFileIO, or
// standard input kept in an unlinked temporary file, since the add-on seeks
// its source.
#pragma once

#include "DataIO.h"

#include <memory>
#include <string>

class InputFile {
public:
    // Opens `path`, or standard input for "-". On failure sets `error` to
    // the reason, in words a user can act on.
    bool Open(const std::string& path, std::string& error);
    BPositionIO* Stream() { return fStream.get(); }

private:
    std::unique_ptr<BPositionIO> fStream;
};
