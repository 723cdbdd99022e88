// How the host ends when it is told to: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// The first such signal only raises a flag. No new file starts, and every
// stream that the host hands to a conversion fails its next read or write,
// so that running conversions end soon and remove their own temporary
// files on the ordinary path. Once they have, the host ends by that signal.
// A second signal ends the process at once; outputs made with O_TMPFILE
// have no name until they are complete, and the few named temporary files
// of the fallback are removed by the handler.
//
// SIGXFSZ is ignored, so that a file size limit makes a write fail (EFBIG)
// instead of killing the process.
#pragma once

#include "DataIO.h"

#include <string>

// Installs the handlers; called once, at start-up, before any thread.
void HandleInterruptions();

// True once a signal asked the host to end. The PNG module reaches it
// through the services the host gives it.
bool InterruptRequested();

// Ends the process by the signal that was received, if one was.
void EndIfInterrupted();

// Removes every registered temporary name; safe in a signal handler.
void RemoveRegisteredNames();

// A named temporary file that the handler removes on a second signal. The
// record is linked into a list while it is registered; it must stay alive
// until Unregister.
class TemporaryNameRecord {
public:
    TemporaryNameRecord() = default;
    TemporaryNameRecord(const TemporaryNameRecord&) = delete;
    TemporaryNameRecord& operator=(const TemporaryNameRecord&) = delete;
    ~TemporaryNameRecord() { Unregister(); }

    // False, with nothing registered, once the process is ending: the
    // caller must not make the name.
    [[nodiscard]] bool Register(const std::string& path);
    void Unregister();

private:
    friend void RemoveRegisteredNames();
    std::string fPath;
    TemporaryNameRecord* fPrevious = nullptr;
    TemporaryNameRecord* fNext = nullptr;
    bool fRegistered = false;
};

// A stream that forwards to another and refuses every read and write once
// an interruption was requested.
class InterruptibleStream final : public BPositionIO {
public:
    explicit InterruptibleStream(BPositionIO* inner) : fInner(inner) { }

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override { return fInner->Seek(position, seekMode); }
    off_t Position() const override { return fInner->Position(); }

private:
    BPositionIO* fInner;
};
