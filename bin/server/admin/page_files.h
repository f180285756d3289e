// Reading the files the pages send or fill in (templates, includes, static
// files, the audit trail, the graph's image).
#pragma once

#include <cstddef>
#include <sys/types.h>

// An open descriptor, closed when it goes (-1: none).
struct kivs_fd {
    int fd;
    explicit kivs_fd(int descriptor) : fd(descriptor) {}
    ~kivs_fd();
    kivs_fd(const kivs_fd &) = delete;
    kivs_fd &operator=(const kivs_fd &) = delete;
};

// Reads up to size bytes, across short reads and interrupted calls, until
// the end of the file: the count, or -1 on a read error. Reading one byte
// more than a limit tells whether a file is larger than it.
ssize_t kivs_read_up_to(int fd, char *buffer, std::size_t size);
