// The message that handlers receive, and that a host hands a translator as
// its extension: a command code, `what`, and named fields. Each field holds
// one or more items of one type code, kept in the order they were added.
// Fields are copied in and out; a message is owned by one thread at a time.
#pragma once

#include "SupportDefs.h"

#include <string>
#include <vector>

constexpr type_code B_ANY_TYPE = FourCharCode("ANYT");
constexpr type_code B_BOOL_TYPE = FourCharCode("BOOL");
constexpr type_code B_INT32_TYPE = FourCharCode("LONG");
constexpr type_code B_RAW_TYPE = FourCharCode("RAWT");
// Text, stored with its terminating NUL.
constexpr type_code B_STRING_TYPE = FourCharCode("CSTR");

class BMessage {
public:
    BMessage() = default;
    explicit BMessage(uint32 command)
        : what(command)
    {
    }

    uint32 what = 0;

    // Adds an item to the field `name`, creating the field; B_BAD_TYPE when
    // the field exists with another type, B_BAD_VALUE for a null name or
    // negative size, B_NO_MEMORY (and the message unchanged) without memory
    // for it.
    status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes);
    status_t AddBool(const char* name, bool value);
    status_t AddInt32(const char* name, int32 value);

    // Item `index` of the field: B_NAME_NOT_FOUND when there is no such
    // field, B_BAD_TYPE when it holds another type (B_ANY_TYPE matches any),
    // B_BAD_INDEX when it has fewer items. `data` stays valid until the
    // message changes.
    status_t FindData(const char* name, type_code type, int32 index, const void** data,
        ssize_t* numBytes) const;
    status_t FindData(const char* name, type_code type, const void** data,
        ssize_t* numBytes) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindBool(const char* name, bool* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt32(const char* name, int32* value) const;

    // Replaces item `index` of an existing field of the same type.
    status_t ReplaceData(const char* name, type_code type, int32 index, const void* data,
        ssize_t numBytes);
    status_t ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes);
    status_t ReplaceBool(const char* name, bool value);
    status_t ReplaceInt32(const char* name, int32 value);

    bool HasData(const char* name, type_code type, int32 index = 0) const;
    status_t RemoveName(const char* name);
    status_t MakeEmpty();
    bool IsEmpty() const;

    // The number of fields of `type` (B_ANY_TYPE: of every type).
    int32 CountNames(type_code type) const;
    // The name, type and item count of the index-th field of `type`, in the
    // order the fields were made. B_BAD_INDEX past the last.
    status_t GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
        int32* countFound = nullptr) const;

private:
    struct Field {
        std::string name;
        type_code type;
        std::vector<std::vector<uint8>> items;
    };
    const Field* FieldNamed(const char* name) const;
    Field* FieldNamed(const char* name);

    std::vector<Field> fields_;
};
