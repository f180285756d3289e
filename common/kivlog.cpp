// The process's trace log: file name, mask, line writing, early start.
#include "kivlog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sql.h>
#include <unistd.h>

#include "kiv_paths.h"
#include "registry.h"
#include "safe_file.h"

unsigned int kivlog = 0;

namespace {

constexpr std::size_t NAME_MAX_LEN = 1024;  // log file name buffer
constexpr std::size_t LINE_MAX_LEN = 4096;  // one formatted line

char g_file[NAME_MAX_LEN];
std::FILE *g_stream;
int g_flags;
bool g_early;

// Reads one key of {Settings} from the ini file into out; out keeps the
// default when the file cannot be read.
void read_setting(const char *ini_path, const char *key, const char *default_value, char *out, int out_size)
{
    std::snprintf(out, static_cast<std::size_t>(out_size), "%s", default_value);
    registry *reg = open_registry();
    if (!reg)
        return;
    set_config(reg, ini_path);
    get_profile_string(reg, 0, "Settings", key, default_value, out, out_size);
    close_registry(reg);
}

enum class mask_parse { ok, unconverted, out_of_range };

// Unsigned 32-bit conversion, base by prefix, as strtoul does on a 32-bit
// host: a magnitude beyond 32 bits is out of range, a leading minus negates.
mask_parse parse_mask(const char *text, unsigned int *mask, const char **rest)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const bool negative = *p == '-';
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    const bool overflow = errno == ERANGE;
    *rest = end;
    for (const char *q = end; *q; ++q)
        if (*q != ' ' && *q != '\t' && *q != '\r' && *q != '\n')
            return mask_parse::unconverted;
    // strtoull negated a leading minus already; undo it to test the magnitude.
    const unsigned long long magnitude = negative ? 0ULL - v : v;
    if (overflow || magnitude > 0xFFFFFFFFULL)
        return mask_parse::out_of_range;
    *mask = static_cast<unsigned int>(negative ? 0U - static_cast<unsigned int>(magnitude)
                                               : static_cast<unsigned int>(magnitude));
    return mask_parse::ok;
}

// Opens the log on demand; false when it cannot be opened (the line is dropped).
bool ensure_open()
{
    if (g_stream)
        return true;
    if (!g_file[0])
        log_init(nullptr, nullptr, 0);
    g_stream = kiv_fopen_private_append(g_file);
    return g_stream != nullptr;
}

__attribute__((format(printf, 1, 0))) void write_line(const char *format, va_list ap)
{
    if (!format || !ensure_open())
        return;
    if (std::strlen(format) >= LINE_MAX_LEN) {
        std::fputs("String too long to log\n", g_stream);
        std::fflush(g_stream);
        return;
    }
    char line[LINE_MAX_LEN];
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    if (n >= 0) {
        // Written as bytes: the formatted text is never interpreted again.
        const std::size_t len =
            static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
        std::fwrite(line, 1, len, g_stream);
        if (static_cast<std::size_t>(n) >= sizeof line)
            std::fputs("** Logging/Tracing buffer truncated **\n", g_stream);
    }
    std::fflush(g_stream);
}

}  // namespace

void log_init(const char *name, const char *ini_path, int flags)
{
    if (g_stream)
        return;
    g_flags = flags;
    const bool usable_name = name && std::strlen(name) <= NAME_MAX_LEN;
    if (usable_name || g_file[0]) {
        if (!ini_path)
            return;
        if (!g_file[0]) {
            // A null name can reach here only with a file name set already.
            char dir[NAME_MAX_LEN];
            read_setting(ini_path, "LogDir", "/tmp/", dir, sizeof dir);
            // A name that does not fit is cut at the buffer, like every fixed buffer.
            if (std::snprintf(g_file, sizeof g_file, "%s/%s_%d", dir, name, static_cast<int>(getpid())) < 0)
                g_file[0] = '\0';
        }
    } else {
        std::snprintf(g_file, sizeof g_file, "qmkiv_fallback_%d.log", static_cast<int>(getpid()));
        if (!ini_path)
            return;
    }

    char value[256];
    read_setting(ini_path, "Logging", "0", value, sizeof value);
    unsigned int mask = 0;
    const char *rest = nullptr;
    switch (parse_mask(value, &mask, &rest)) {
    case mask_parse::unconverted:
        log_msg("Invalid value for logging (unconverted chrs \"%s\")in registry/ini file\n", rest);
        log_close();
        if (!g_early)
            kivlog = 0;
        return;
    case mask_parse::out_of_range:
        log_msg("Invalid value %s for %s (out of range)in registry/ini file\n", value, "Logging");
        log_close();
        if (!g_early)
            kivlog = 0;
        return;
    case mask_parse::ok: break;
    }
    if (g_early)
        return;
    kivlog = mask;
    if (kivlog) {
        const std::time_t now = std::time(nullptr);
        char when[64];
        if (!ctime_r(&now, when))
            std::snprintf(when, sizeof when, "?\n");
        log_msg("Logging Started with %lx at %s\n", static_cast<unsigned long>(kivlog), when);
    }
}

void log_msg(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_line(format, ap);
    va_end(ap);
}

void log_msg_noprefix(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_line(format, ap);
    va_end(ap);
}

void log_msg_nosubs(long length, const char *text, int flags)
{
    if (!text || !ensure_open())
        return;
    if ((g_flags & LOG_INIT_TIME_PREFIX) && !(flags & LOG_NO_TIME))
        std::fprintf(g_stream, "(%lu) ", static_cast<unsigned long>(std::time(nullptr)));
    const std::size_t len = length == SQL_NTS ? std::strlen(text) : length > 0 ? static_cast<std::size_t>(length) : 0;
    std::fwrite(text, 1, len, g_stream);
    if (!(flags & LOG_NO_NEWLINE))
        std::fputc('\n', g_stream);
    std::fflush(g_stream);
}

void log_set_file(const char *path)
{
    if (!path || std::strlen(path) >= NAME_MAX_LEN)
        return;
    std::snprintf(g_file, sizeof g_file, "%s", path);
}

void log_close()
{
    if (g_stream)
        std::fclose(g_stream);
    g_stream = nullptr;
}

void early_log_start()
{
    if (g_early)
        return;
    if (!kiv_file_trusted(kiv_paths::log_marker))
        return;
    kivlog = 0xfffffff;
    log_init("qmkiv.log", kiv_paths::log_marker, 0);
    log_msg("%s found\n", kiv_paths::log_marker);
    g_early = true;
}

bool log_started_early()
{
    return g_early;
}

const char *log_file_name()
{
    return g_file;
}

void log_reset()
{
    log_close();
    g_file[0] = '\0';
    g_flags = 0;
    g_early = false;
    kivlog = 0;
}
