// Opening the process's own log, trace and dump files safely.
//
// These files live in /tmp or a log directory that other users can write to,
// so a name may have been planted in advance as a symbolic link or as a file
// of someone else. The helpers here never follow a final symbolic link,
// create files readable by their owner only, and refuse anything that is not
// a regular file owned by this process's effective user.
#pragma once

#include <cstdio>

// open(2) of path with O_NOFOLLOW and O_CLOEXEC added and mode 0600 for a new
// file. Returns the descriptor, or -1 with errno set (ELOOP for a symbolic
// link, EPERM for a file that is not regular or not owned by this user).
int kiv_open_private(const char *path, int open_flags);

// The same as a stdio stream for append ("a" semantics: created when missing,
// every write at the end). Null on failure, with errno set.
std::FILE *kiv_fopen_private_append(const char *path);

// True when path is a regular file (not a symbolic link) owned by root or by
// this process's effective user and writable by neither group nor others: a
// settings file another user cannot have planted or changed.
bool kiv_file_trusted(const char *path);
