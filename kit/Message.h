// The message that handlers receive: in this stand-in only its command code,
// `what`. Messages carry no fields here, since nothing that Tarnwick sends
// or receives needs any.
#pragma once

#include "SupportDefs.h"

class BMessage {
public:
    BMessage() = default;
    explicit BMessage(uint32 command)
        : what(command)
    {
    }

    uint32 what = 0;
};
