// Safe opening of the runtime's files; see rpc_private_file.h.
#include "rpc_private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::FILE *rpc_open_private(const char *path, bool append, bool truncate) noexcept
{
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (append)
        flags |= O_APPEND;
    int fd = open(path, flags, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    // Checked on the open descriptor, so the name cannot be swapped between
    // the check and the use.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return nullptr;
    }
    // O_NONBLOCK only kept open() from hanging on a planted FIFO.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE *f = fdopen(fd, append ? "a" : "w");
    if (f == nullptr)
        close(fd);
    return f;
}
