// Safe opening of private files in shared directories.
#include "safe_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int kiv_open_private(const char *path, int open_flags)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is taken off
    // again once the descriptor is known to be a regular file.
    const int fd = ::open(path, open_flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if (!(open_flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::FILE *kiv_fopen_private_append(const char *path)
{
    const int fd = kiv_open_private(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, "a");
    if (!f) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

bool kiv_file_trusted(const char *path)
{
    struct stat st;
    if (!path || ::lstat(path, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
