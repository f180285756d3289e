// The crash report that a process with the server's signal handlers writes
// when it catches SIGSEGV.
#pragma once

#include <cstddef>
#include <cstdint>

// Forms the report text into out (at most size bytes, NUL-ended) and returns
// its length: product line, version, component, build stamp, the time of the
// crash, Flags, the system type and information texts, pid and uid, and the
// working directory ("unknown" when it cannot be read).
std::size_t format_crash_report(char *out, std::size_t size, const char *build_stamp, std::uint32_t flags,
                                const char *system_type, const char *system_info);

// Writes "Segmentation fault - attempting to dump core\n\n" to standard
// output and appends the report in one write to "qmkiv.exception" in log_dir
// ("/tmp" when empty). The file is opened with O_NOFOLLOW, created 0600, and
// used only when it is a regular file of this user; otherwise no report is
// written. Returns 0 when the report was written, else -1.
int write_crash_report(const char *log_dir, const char *build_stamp, std::uint32_t flags,
                       const char *system_type, const char *system_info);
