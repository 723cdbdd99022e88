// An object that receives messages in the thread of the looper it belongs
// to.
#pragma once

#include "Message.h"

#include <string>

class BLooper;

class BHandler {
public:
    explicit BHandler(const char* name = nullptr)
        : fName(name != nullptr ? name : "")
    {
    }
    // A handler that still belongs to a looper leaves it first, so that no
    // message posted to it afterwards is delivered.
    virtual ~BHandler();
    BHandler(const BHandler&) = delete;
    BHandler& operator=(const BHandler&) = delete;

    // Handles one message; the message stays the caller's. A handler that
    // does not know the message passes it on: this base hands it to the next
    // handler when one is set and drops it otherwise.
    virtual void MessageReceived(BMessage* message);

    BLooper* Looper() const { return fLooper; }
    const char* Name() const { return fName.c_str(); }
    void SetName(const char* name) { fName = name != nullptr ? name : ""; }

    // The handler that receives the messages this one passes on; it is not
    // owned.
    void SetNextHandler(BHandler* handler) { fNextHandler = handler; }
    BHandler* NextHandler() const { return fNextHandler; }

private:
    friend class BLooper;

    std::string fName;
    BLooper* fLooper = nullptr;
    BHandler* fNextHandler = nullptr;
};
