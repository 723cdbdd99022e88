/*
 * Keeps one owned message together with a target held as plain pointers, and works out the looper
 * afresh each time the message is sent.
 */
#include "Invoker.h"

#include "Looper.h"

BInvoker::BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper)
    : fMessage(message)
{
    // A pair that SetTarget refuses leaves both targets null, so Invoke returns B_BAD_VALUE until
    // a target is set.
    SetTarget(handler, looper);
}

BInvoker::~BInvoker()
{
    delete fMessage;
}

status_t BInvoker::SetMessage(BMessage* message)
{
    // Setting the message already held must not delete it, since the same pointer stays in use.
    if (message != fMessage) {
        delete fMessage;
        fMessage = message;
    }
    return B_OK;
}

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper)
{
    if (handler != nullptr && looper != nullptr && handler->Looper() != looper)
        return B_BAD_VALUE;
    // The platform's records take const pointers and post to them all the
    // same; so does this one.
    fTargetHandler = const_cast<BHandler*>(handler);
    fTargetLooper = const_cast<BLooper*>(looper);
    return B_OK;
}

BHandler* BInvoker::Target(BLooper** looper) const
{
    if (looper != nullptr)
        *looper = fTargetLooper != nullptr
            ? fTargetLooper
            : (fTargetHandler != nullptr ? fTargetHandler->Looper() : nullptr);
    return fTargetHandler;
}

status_t BInvoker::Invoke(BMessage* message)
{
    BMessage* sent = message != nullptr ? message : fMessage;
    if (sent == nullptr)
        return B_BAD_VALUE;
    BLooper* looper = nullptr;
    BHandler* handler = Target(&looper);
    if (looper == nullptr)
        return B_BAD_VALUE;
    // PostMessage queues a copy, so `sent` stays with its owner; a null handler makes the looper
    // itself the receiver.
    return looper->PostMessage(sent, handler);
}
