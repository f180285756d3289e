#include "reports/server_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NONBLOCK keeps a planted FIFO from hanging the open; it is cleared again
// once the file is known to be regular.
int open_once(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
}

}  // namespace

int open_server_file(const char *path, int flags, mode_t mode)
{
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    bool created = false;
    int fd = -1;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
        // Try to create first, so that only a file made here gets its mode set.
        fd = open_once(path, flags | O_EXCL, mode);
        if (fd >= 0)
            created = true;
        else if (errno == EEXIST)
            fd = open_once(path, flags & ~O_CREAT, mode);
    } else {
        fd = open_once(path, flags, mode);
        created = fd >= 0 && (flags & O_CREAT) != 0;
    }
    if (fd < 0)
        return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (st.st_uid != ::geteuid())
        error = EPERM;
    if (error == 0 && created && ::fchmod(fd, mode) != 0)  // the umask took bits away
        error = errno;
    if (error == 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
            error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
