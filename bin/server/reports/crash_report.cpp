/*
 * Builds the crash text in a stack buffer and appends it to a report file. write_crash_report
 * prints its notice first, then opens the file, and calls format_crash_report only once it holds a
 * descriptor, so a refused file ends the work before any formatting. The time comes from
 * kivs_now(), so an installed test clock shows in the report too.
 */
#include "reports/crash_report.h"

#include "reports/server_clock.h"
#include "reports/server_files.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::size_t report_size = 4096;
constexpr char version_text[] = "02.03.0000";
}  // namespace

std::size_t format_crash_report(char *out, std::size_t size, const char *build_stamp, std::uint32_t flags,
                                const char *system_type, const char *system_info)
{
    if (out == nullptr || size == 0)
        return 0;
    const std::time_t now = kivs_now();
    char when[32] = {};
    // ctime_r ends its text with a newline, so the fallback carries one as well. With the newline
    // in the format, a blank line follows the "Caught SIGSEGV" line either way.
    if (::ctime_r(&now, when) == nullptr)
        std::snprintf(when, sizeof when, "unknown\n");
    char cwd[256] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        std::snprintf(cwd, sizeof cwd, "unknown");
    const int n = std::snprintf(out, size,
                                "%s\n"
                                "Version: %s\n"
                                "Component: KIV Server\n"
                                "Build Date: %s\n"
                                "Caught SIGSEGV on %s\n"
                                "Current KIV Flags: 0X%lx\n"
                                "%s %s\n"
                                "PID=%u, UID=%d\n"
                                "CWD: %s\n",
                                "Quillmar KIV ODBC Gateway", version_text, build_stamp != nullptr ? build_stamp : "",
                                when, static_cast<unsigned long>(flags), system_type != nullptr ? system_type : "",
                                system_info != nullptr ? system_info : "", static_cast<unsigned>(::getpid()),
                                static_cast<int>(::getuid()), cwd);
    if (n < 0)
        return 0;
    // snprintf returns the length the full text needs, which can exceed the buffer. A text of 5000
    // bytes in a 4096-byte buffer therefore gives 4095, the bytes present before the NUL.
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

int write_crash_report(const char *log_dir, const char *build_stamp, std::uint32_t flags,
                       const char *system_type, const char *system_info)
{
    static constexpr char notice[] = "Segmentation fault - attempting to dump core\n\n";
    (void)!::write(STDOUT_FILENO, notice, sizeof notice - 1);
    char path[1100];
    std::snprintf(path, sizeof path, "%s/qmkiv.exception",
                  log_dir != nullptr && log_dir[0] != '\0' ? log_dir : "/tmp");
    const int fd = open_server_file(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return -1;
    char text[report_size];
    const std::size_t n = format_crash_report(text, sizeof text, build_stamp, flags, system_type, system_info);
    // A short write counts as failure, though the bytes already appended stay in the file.
    const bool ok = ::write(fd, text, n) == static_cast<ssize_t>(n);
    ::close(fd);
    return ok ? 0 : -1;
}
