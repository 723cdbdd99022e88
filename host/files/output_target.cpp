/*
 * Resolves an output path to an open folder and the last name in it, looking up one name at a
 * time. ResolveOutputTarget keeps the names still to visit in a queue: a folder's name moves the
 * walk into that folder, and a link's text goes to the front of the queue. The open folder and its
 * status change together, because MayFollow judges each link by the folder that holds it. On
 * success the folder's descriptor moves into the OutputTarget, which then owns it.
 */
#include "output_target.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxSymbolicLinks = 40; // as the kernel follows them

// The names of `path` in order, without empty ones and ".".
void PushNames(const std::string& path, std::deque<std::string>& names)
{
    // Gathered apart and inserted as one block, so that the names keep their order ahead of those
    // already waiting: "a//b/." put before "c" gives a, b, c. A ".." stays in as a name and is
    // looked up like a folder.
    std::deque<std::string> added;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string name = path.substr(start, slash - start);
        if (!name.empty() && name != ".")
            added.push_back(name);
        start = slash + 1;
    }
    names.insert(names.begin(), added.begin(), added.end());
}

int OpenFolder(int base, const char* name)
{
    // O_PATH asks for no read permission on the folder. O_NOFOLLOW makes the open fail if a link
    // has taken the folder's name since it was looked at.
    return openat(base, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The kernel's protected_symlinks rule: in a sticky folder that all may
// write, only the user's own links and the folder owner's are followed.
bool MayFollow(const struct stat& folder, const struct stat& link)
{
    // Both bits must be set: mode 1777 restricts links, while 0777 or 1755 does not.
    const bool sticky = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !sticky || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

} // namespace

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept
{
    // Without this test, assigning an object to itself would close the descriptor and then keep
    // its dead number.
    if (this != &other) {
        if (fDescriptor >= 0)
            close(fDescriptor);
        fDescriptor = other.Release();
    }
    return *this;
}

OwnedDescriptor::~OwnedDescriptor()
{
    if (fDescriptor >= 0)
        close(fDescriptor);
}

int OwnedDescriptor::Release()
{
    // The caller owns the descriptor from here on; the -1 left behind keeps the destructor from
    // closing it.
    const int descriptor = fDescriptor;
    fDescriptor = -1;
    return descriptor;
}

std::string FolderOf(const std::string& path)
{
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

TargetResolution ResolveOutputTarget(const std::string& path, OutputTarget& target, int& number)
{
    number = 0;
    target = OutputTarget {};
    target.path = path;
    // A trailing slash can only mean a folder, so such a path is refused before the walk, whether
    // or not anything has that name.
    if (path.empty() || path.ends_with('/')) {
        number = path.empty() ? ENOENT : EISDIR;
        return TargetResolution::kFailed;
    }
    OwnedDescriptor folder(OpenFolder(AT_FDCWD, path.starts_with('/') ? "/" : "."));
    struct stat folderStatus;
    if (folder.Get() < 0 || fstat(folder.Get(), &folderStatus) != 0) {
        number = errno;
        return TargetResolution::kFailed;
    }
    std::deque<std::string> names;
    PushNames(path, names);
    if (names.empty())
        names.push_back("."); // the folder itself, "/" or "."
    std::vector<char> linkText(PATH_MAX + 1);
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        // Taken before a link's text is queued, so it tells whether this name ends the path as it
        // stands now.
        const bool last = names.empty();
        struct stat status;
        if (fstatat(folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            number = errno;
            if (errno != ENOENT)
                return TargetResolution::kFailed;
            if (!last)
                return TargetResolution::kMissingFolder;
            if (links > 0)
                return TargetResolution::kDangling;
            target.folder = std::move(folder);
            target.name = name;
            return TargetResolution::kResolved;
        }
        if (S_ISLNK(status.st_mode)) {
            // Counted over the whole walk, so two links that point to each other end with ELOOP at
            // the 41st.
            if (++links > kMaxSymbolicLinks) {
                number = ELOOP;
                return TargetResolution::kFailed;
            }
            // The link itself, held open: its owner and its text are this
            // link's, whatever takes its name meanwhile.
            const OwnedDescriptor link(
                openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat linkStatus;
            if (link.Get() < 0 || fstat(link.Get(), &linkStatus) != 0) {
                number = errno;
                return TargetResolution::kFailed;
            }
            if (!S_ISLNK(linkStatus.st_mode)) {
                // Replaced by something else since: look again.
                names.push_front(name);
                // Nothing was followed, so the count is taken back.
                --links;
                continue;
            }
            if (!MayFollow(folderStatus, linkStatus)) {
                target.linkOwner = linkStatus.st_uid;
                return TargetResolution::kUnsafeLink;
            }
            // The empty path makes readlinkat read the link behind the descriptor, the same one
            // whose owner was just checked. It writes no terminator, so the length has to bound
            // the text.
            const ssize_t length = readlinkat(link.Get(), "", linkText.data(), PATH_MAX);
            if (length < 0) {
                number = errno;
                return TargetResolution::kFailed;
            }
            const std::string text(linkText.data(), size_t(length));
            target.path = text.starts_with('/') ? text : FolderOf(target.path) + "/" + text;
            // Links there, such as /proc/self/fd/1, stand for open files, and their text need not
            // be a path that can be walked. The folder and name stay unset in this case.
            if (target.path.starts_with("/proc/"))
                return TargetResolution::kThroughProc;
            if (text.starts_with('/')) {
                // An absolute text starts again from the root, and the status must be renewed with
                // it, or the next link would be judged by the folder just left.
                folder = OwnedDescriptor(OpenFolder(AT_FDCWD, "/"));
                if (folder.Get() < 0 || fstat(folder.Get(), &folderStatus) != 0) {
                    number = errno;
                    return TargetResolution::kFailed;
                }
            }
            const size_t before = names.size();
            PushNames(text, names);
            // A link to its own folder ("." or "/") leads to that folder.
            if (names.size() == before && last)
                names.push_front(".");
            continue;
        }
        // Whatever is not a link ends the walk here, folders and devices included; the caller has
        // to tell them apart by the status.
        if (last) {
            target.folder = std::move(folder);
            target.name = name;
            target.exists = true;
            target.status = status;
            return TargetResolution::kResolved;
        }
        // Opened relative to the current folder, which therefore has to stay open until this
        // succeeds. A regular file in the middle of a path fails here.
        OwnedDescriptor next(OpenFolder(folder.Get(), name.c_str()));
        if (next.Get() < 0) {
            number = errno;
            return TargetResolution::kFailed;
        }
        if (fstat(next.Get(), &folderStatus) != 0) {
            number = errno;
            return TargetResolution::kFailed;
        }
        folder = std::move(next);
    }
    // A turn that takes the last name either returns or puts a name back, so the loop does not run
    // dry; this only gives the function an end.
    number = ENOENT;
    return TargetResolution::kFailed;
}
