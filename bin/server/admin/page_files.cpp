/*
 * Closes descriptors with their owner and reads files into a caller's buffer.
 */
#include "admin/page_files.h"

#include <cerrno>
#include <unistd.h>

kivs_fd::~kivs_fd()
{
    if (fd >= 0)
        ::close(fd);
}

ssize_t kivs_read_up_to(int fd, char *buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        // An interrupted call leaves got as it was, so the retry continues at the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}
