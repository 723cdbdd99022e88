// An object that sends a message to a target: a handler, a looper, or a
// handler in a looper. It owns its message.
#pragma once

#include "Message.h"

class BHandler;
class BLooper;

class BInvoker {
public:
    BInvoker() = default;
    // Takes ownership of `message`.
    BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = nullptr);
    virtual ~BInvoker();
    BInvoker(const BInvoker&) = delete;
    BInvoker& operator=(const BInvoker&) = delete;

    // Replaces the message, releasing the old one; takes ownership.
    virtual status_t SetMessage(BMessage* message);
    BMessage* Message() const { return fMessage; }
    uint32 Command() const { return fMessage != nullptr ? fMessage->what : 0; }

    // With a handler and no looper the message goes to the handler in
    // whichever looper it belongs to when the message is sent; with a
    // looper and no handler, to the looper itself. A handler and a looper
    // that it does not belong to are refused with B_BAD_VALUE.
    virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
    BHandler* Target(BLooper** looper = nullptr) const;

    // Posts a copy of `message`, or of the invoker's own message when it is
    // null, to the target. B_BAD_VALUE when there is no message or the target
    // has no looper; otherwise the result of posting.
    virtual status_t Invoke(BMessage* message = nullptr);

private:
    BMessage* fMessage = nullptr;
    BHandler* fTargetHandler = nullptr;
    BLooper* fTargetLooper = nullptr;
};
