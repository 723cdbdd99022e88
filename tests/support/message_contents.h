// A message's fields as one string, in order: the names, type codes and
// item bytes, so that tests can compare two messages, or one before and
// after a call, with one equality.
#pragma once

#include "Message.h"

#include <string>

inline std::string MessageContents(const BMessage& message)
{
    std::string contents = std::to_string(message.what);
    for (int32 index = 0; index < message.CountNames(B_ANY_TYPE); ++index) {
        const char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        if (message.GetInfo(B_ANY_TYPE, index, &name, &type, &count) != B_OK)
            return contents.append(";unreadable field");
        contents.append(";").append(name).append(":").append(std::to_string(type));
        for (int32 item = 0; item < count; ++item) {
            const void* data = nullptr;
            ssize_t size = 0;
            if (message.FindData(name, type, item, &data, &size) != B_OK)
                return contents.append(",unreadable item");
            contents.append(",").append(static_cast<const char*>(data), size_t(size));
        }
    }
    return contents;
}
