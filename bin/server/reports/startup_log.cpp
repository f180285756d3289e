/*
 * Formats trace lines into a fixed stack buffer and appends them to a log kept per process. The
 * first line that passes the setting check opens the file, and log_fd keeps the descriptor for
 * later lines until mtlog_close. A failed open leaves log_fd negative, so the next line tries
 * again.
 */
#include "reports/startup_log.h"

#include "settings/ini_settings.h"
#include "settings/server_settings.h"
#include "reports/server_clock.h"
#include "reports/server_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int buffer_size = 4096;
int log_fd = -1;

void write_all(int fd, const char *text, std::size_t n)
{
    // A short write goes on from the first unwritten byte.
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

bool open_log()
{
    char dir[1024] = {};
    if (get_string_from_registry(dir, sizeof dir, "LogDir") != 0)
        dir[0] = '\0';
    char path[1100];
    std::snprintf(path, sizeof path, "%s/qmkivstart.log_%d", dir, static_cast<int>(::getpid()));
    log_fd = open_server_file(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    return log_fd >= 0;
}

}  // namespace

void mtlog(const char *format, ...)
{
    if ((ini_logging & STARTUP_LOG_BIT) == 0 || format == nullptr)
        return;
    if (log_fd < 0 && !open_log())
        return;
    char text[buffer_size];
    bool cut = false;
    if (std::strlen(format) >= buffer_size) {
        std::snprintf(text, sizeof text, "String too long to log\n");
    } else {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (n < 0) {
            text[0] = '\0';
            cut = true;
        } else if (n >= buffer_size) {
            // n is the length the whole text needs without its terminator: 4095 fits, 4096 loses
            // its last character.
            cut = true;
        }
    }
    char prefix[32];
    // At most 23 characters with a 64-bit number, so the prefix always fits and p is its true
    // length.
    const int p = std::snprintf(prefix, sizeof prefix, "(%lu) ", static_cast<unsigned long>(kivs_now()));
    write_all(log_fd, prefix, static_cast<std::size_t>(p));
    write_all(log_fd, text, std::strlen(text));
    if (cut) {
        static constexpr char note[] = "** Logging/Tracing buffer truncated **\n";
        write_all(log_fd, note, sizeof note - 1);
    }
}

void mtlog_close()
{
    if (log_fd >= 0)
        ::close(log_fd);
    log_fd = -1;
}
