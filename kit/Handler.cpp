#include "Handler.h"

#include "Looper.h"

BHandler::~BHandler()
{
    if (fLooper != nullptr)
        fLooper->RemoveHandler(this);
}

void BHandler::MessageReceived(BMessage* message)
{
    // The platform answers a message that nobody understood; nothing here
    // waits for answers, so the last handler drops it.
    if (fNextHandler != nullptr)
        fNextHandler->MessageReceived(message);
}

