// Opening the server's own files (start-up log, audit trail, reports) in
// directories that other users may share, such as /tmp.
#pragma once

#include <sys/types.h>

// Opens path with the given open flags plus O_NOFOLLOW and O_CLOEXEC; a file
// it creates gets `mode` whatever the file-creation mask. The descriptor is
// given only when the path is a regular file owned by this process's
// effective user; otherwise (a symbolic link, a device, a FIFO, a file
// planted by another user) -1 with errno set (ELOOP, EINVAL or EPERM).
int open_server_file(const char *path, int flags, mode_t mode);
