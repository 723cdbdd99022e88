// Where an output's path leads. The path is walked one name at a time from
// an open folder, never by the kernel's own lookup, so that what was checked
// is what is written: each folder is held open (O_PATH) and every step is
// taken relative to it, and a symbolic link is read through a descriptor of
// the link itself. A link in a folder that everyone may write and that has
// the sticky bit (/tmp) is followed only when it belongs to the user or to
// the folder's owner, as the kernel's protected_symlinks rule has it,
// whatever the system's setting: another user's link there is refused.
#pragma once

#include <string>
#include <sys/stat.h>

// A descriptor that is closed when the record goes.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int descriptor) : fDescriptor(descriptor) { }
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fDescriptor(other.Release()) { }
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
    ~OwnedDescriptor();

    int Get() const { return fDescriptor; }
    int Release();

private:
    int fDescriptor = -1;
};

enum class TargetResolution {
    kResolved,    // `folder` and `name` hold the target, which may not exist
    kThroughProc, // a link led into /proc: `path` names an open file there
    kDangling,    // a link led to a name that nothing has
    kUnsafeLink,  // another user's link in a sticky folder that all may write
    kMissingFolder, // a folder on the way does not exist
    kFailed,      // errno in `number`
};

struct OutputTarget {
    OwnedDescriptor folder; // O_PATH, the folder that holds `name`
    std::string name;       // the last name, in `folder`
    // The path that the links lead to, as text, for messages and for the
    // kernel where the walk stops (/proc).
    std::string path;
    bool exists = false;
    struct stat status {}; // of the file at `name` when it exists: not a link
    // An unsafe link: its owner.
    uid_t linkOwner = 0;
};

// Walks `path` (not "-"); on kFailed sets `number` to the errno.
TargetResolution ResolveOutputTarget(const std::string& path, OutputTarget& target, int& number);

// The folder that holds `path`'s last name, as text.
std::string FolderOf(const std::string& path);
