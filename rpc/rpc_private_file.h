// Opening the runtime's own files in /tmp (the trace log and the dump of a
// failed negotiation) without trusting what may already lie there. The
// runtime cannot link the common runtime's helper, so this is its own small
// copy of the same rules: a final symbolic link is never followed, a new
// file is readable by its owner only, and anything that is not a regular
// file owned by this process's effective user is refused.
#pragma once

#include <cstdio>

// The two fixed paths are named once, in common/kiv_paths.h.
#include "../common/kiv_paths.h"

// Opens path for writing, created with mode 0600 when missing; with append
// every write goes to the end, with truncate the file is emptied once it is
// known to be ours. A stdio stream, or none (errno set) when refused.
std::FILE *rpc_open_private(const char *path, bool append, bool truncate) noexcept;
