/*
 * Stores named, typed lists of byte items in a vector of fields and searches it linearly by name.
 * The typed Add, Find and Replace calls go through AddData, FindData and ReplaceData, which do the
 * checks. AddData gathers items of one name in one field and creates a field only together with
 * its first item, so names are unique and no field is without items. Lookups hand out pointers
 * into this storage, which changes to the message can invalidate.
 */
#include "Message.h"

#include <cstring>
#include <new>

// A null name finds nothing, so FindData, ReplaceData and RemoveName report it as
// B_NAME_NOT_FOUND.
const BMessage::Field* BMessage::FieldNamed(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const Field& field : fields_) {
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

BMessage::Field* BMessage::FieldNamed(const char* name)
{
    return const_cast<Field*>(static_cast<const BMessage*>(this)->FieldNamed(name));
}

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes)
{
    // B_ANY_TYPE is the wildcard of the searches, so no field may carry it as its own type. Null
    // data with size 0 is accepted and adds an empty item.
    if (name == nullptr || numBytes < 0 || (data == nullptr && numBytes > 0) || type == B_ANY_TYPE)
        return B_BAD_VALUE;
    Field* field = FieldNamed(name);
    if (field != nullptr && field->type != type)
        return B_BAD_TYPE;
    const uint8* bytes = static_cast<const uint8*>(data);
    // Each step leaves the message as it was when it runs out of memory.
    try {
        // Copying first lets `data` point into this message: growing the vectors below cannot
        // disturb the copy.
        std::vector<uint8> item(bytes, bytes + numBytes);
        if (field != nullptr) {
            field->items.push_back(std::move(item));
        } else {
            Field made { name, type, {} };
            made.items.push_back(std::move(item));
            fields_.push_back(std::move(made));
        }
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    return B_OK;
}

status_t BMessage::AddBool(const char* name, bool value)
{
    return AddData(name, B_BOOL_TYPE, &value, sizeof(value));
}

status_t BMessage::AddInt32(const char* name, int32 value)
{
    return AddData(name, B_INT32_TYPE, &value, sizeof(value));
}

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
    ssize_t* numBytes) const
{
    const Field* field = FieldNamed(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && field->type != type)
        return B_BAD_TYPE;
    if (index < 0 || size_t(index) >= field->items.size())
        return B_BAD_INDEX;
    const std::vector<uint8>& item = field->items[size_t(index)];
    // Either output may be null, which HasData uses to test without fetching; on an error both
    // stay untouched.
    if (data != nullptr)
        *data = item.data();
    if (numBytes != nullptr)
        *numBytes = ssize_t(item.size());
    return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data,
    ssize_t* numBytes) const
{
    return FindData(name, type, 0, data, numBytes);
}

namespace {

// Copies a fixed-size item out; an item of another size is of another type.
template <typename T>
status_t FindValue(const BMessage& message, const char* name, type_code type, int32 index,
    T* value)
{
    const void* data = nullptr;
    ssize_t numBytes = 0;
    const status_t found = message.FindData(name, type, index, &data, &numBytes);
    if (found != B_OK)
        return found;
    // AddData accepts items of other sizes under these types: 2 bytes stored as B_INT32_TYPE give
    // B_BAD_TYPE here, as 2 is not 4.
    if (numBytes != ssize_t(sizeof(T)))
        return B_BAD_TYPE;
    if (value != nullptr)
        std::memcpy(value, data, sizeof(T));
    return B_OK;
}

} // namespace

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const
{
    return FindValue(*this, name, B_BOOL_TYPE, index, value);
}

status_t BMessage::FindBool(const char* name, bool* value) const
{
    return FindBool(name, 0, value);
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
    return FindValue(*this, name, B_INT32_TYPE, index, value);
}

status_t BMessage::FindInt32(const char* name, int32* value) const
{
    return FindInt32(name, 0, value);
}

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
    ssize_t numBytes)
{
    if (numBytes < 0 || (data == nullptr && numBytes > 0))
        return B_BAD_VALUE;
    Field* field = FieldNamed(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    // There is no wildcard here: B_ANY_TYPE equals no field's type and gives B_BAD_TYPE.
    if (field->type != type)
        return B_BAD_TYPE;
    if (index < 0 || size_t(index) >= field->items.size())
        return B_BAD_INDEX;
    const uint8* bytes = static_cast<const uint8*>(data);
    try {
        // The new size may differ from the old one. `data` must not point into the item being
        // replaced, since assign may overwrite or free its source.
        field->items[size_t(index)].assign(bytes, bytes + numBytes);
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY; // the item is as it was
    }
    return B_OK;
}

status_t BMessage::ReplaceData(const char* name, type_code type, const void* data,
    ssize_t numBytes)
{
    return ReplaceData(name, type, 0, data, numBytes);
}

status_t BMessage::ReplaceBool(const char* name, bool value)
{
    return ReplaceData(name, B_BOOL_TYPE, &value, sizeof(value));
}

status_t BMessage::ReplaceInt32(const char* name, int32 value)
{
    return ReplaceData(name, B_INT32_TYPE, &value, sizeof(value));
}

bool BMessage::HasData(const char* name, type_code type, int32 index) const
{
    return FindData(name, type, index, nullptr, nullptr) == B_OK;
}

status_t BMessage::RemoveName(const char* name)
{
    const Field* field = FieldNamed(name);
    if (field == nullptr)
        return B_NAME_NOT_FOUND;
    // The pointer difference is the field's index, 2 for the third field. Later fields move down
    // by one, which also shifts their GetInfo indexes.
    fields_.erase(fields_.begin() + (field - fields_.data()));
    return B_OK;
}

status_t BMessage::MakeEmpty()
{
    // Only the fields go; `what` keeps its value.
    fields_.clear();
    return B_OK;
}

bool BMessage::IsEmpty() const
{
    return fields_.empty();
}

int32 BMessage::CountNames(type_code type) const
{
    int32 count = 0;
    for (const Field& field : fields_) {
        if (type == B_ANY_TYPE || field.type == type)
            ++count;
    }
    return count;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** name, type_code* typeFound,
    int32* countFound) const
{
    if (index < 0)
        return B_BAD_INDEX;
    for (const Field& field : fields_) {
        if (type != B_ANY_TYPE && field.type != type)
            continue;
        // Counts down over matching fields only. For B_INT32_TYPE and index 1 over fields of types
        // int32, bool, int32, the first lowers index to 0, the bool is skipped by its type, and
        // the third is reported.
        if (index-- > 0)
            continue;
        // The name is not copied out; the pointer leads into the field itself.
        if (name != nullptr)
            *name = field.name.c_str();
        if (typeFound != nullptr)
            *typeFound = field.type;
        if (countFound != nullptr)
            *countFound = int32(field.items.size());
        return B_OK;
    }
    return B_BAD_INDEX;
}
