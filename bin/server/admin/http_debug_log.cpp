/*
 * Keeps an optional trace log behind one descriptor, log_fd, where -1 means closed. start_logging
 * finds the file, checks it and sets the descriptor; the log functions then write through
 * write_all, which does nothing while the log is closed, so callers need not test first. A request
 * dump is taken apart line by line so that credential values are masked before they are written.
 */
#include "admin/http_debug_log.h"

#include "admin/http_process.h"
#include "safe_file.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char default_log_dir[] = "/tmp/";
constexpr int log_dir_size = 512;
constexpr char dump_rule[] = "==========\n";
constexpr char hidden[] = " xxxx";

int log_fd = -1;

void close_log()
{
    if (log_fd >= 0)
        ::close(log_fd);
    // Resetting the descriptor makes a second close harmless and stops writes to a number the
    // system may have given to another file.
    log_fd = -1;
}

void write_all(std::string_view text)
{
    // write may take only part of the text, so the loop goes on with the rest; on an error or a
    // count of 0 the rest is dropped.
    while (log_fd >= 0 && !text.empty()) {
        const ssize_t n = ::write(log_fd, text.data(), text.size());
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool is_credential_name(std::string_view name)
{
    // Trimming lets "Authorization : x" match too. The sizes are compared first because views
    // carry no terminator.
    name = trimmed(name);
    for (std::string_view secret : {std::string_view("authorization"), std::string_view("proxy-authorization")})
        if (name.size() == secret.size() && strncasecmp(name.data(), secret.data(), name.size()) == 0)
            return true;
    return false;
}

// The line's end: its "\r\n", "\n" or nothing at the end of the data.
std::size_t line_end_length(std::string_view line)
{
    std::size_t n = 0;
    if (!line.empty() && line.back() == '\n')
        ++n;
    if (line.size() > n && line[line.size() - n - 1] == '\r')
        ++n;
    return n;
}

}  // namespace

void start_logging()
{
    close_log();
    char dir[log_dir_size] = {};
    const sysreg_handle reg = get_sysreg_handle(nullptr, nullptr);
    if (!reg)
        return;
    get_profile_string(reg.get(), KIVS_SETTINGS_STYLE, KIVS_SETTINGS_SECTION, "LogDir", default_log_dir, dir,
                       log_dir_size);
    // The default directory gives "/tmp//qmkivhttp.log"; the doubled slash does not matter to the
    // system.
    const std::string path = std::string(dir) + "/" + HTTP_DEBUG_LOG_NAME;
    // No O_CREAT: the log is used only when it exists.
    const int fd = kiv_open_private(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0)
        return;
    struct stat st {};
    // The test is made on the open descriptor, so the file checked is the file written to.
    if (::fstat(fd, &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return;
    }
    log_fd = fd;
}

bool kivs_http_log_open()
{
    return log_fd >= 0;
}

void kivs_http_log(const char *format, ...)
{
    if (log_fd < 0)
        return;
    char line[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs: for 3000 characters only the 2047 in the
    // buffer are written.
    if (n > 0)
        write_all(std::string_view(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1));
}

void kivs_http_log_text(std::string_view text)
{
    write_all(text);
}

void kivs_http_log_request(std::string_view data)
{
    if (log_fd < 0)
        return;
    write_all(dump_rule);
    const bool ends_line = !data.empty() && data.back() == '\n';
    bool hiding = false;  // the field of the line before is a credential
    while (!data.empty()) {
        const std::size_t nl = data.find('\n');
        const std::string_view line = data.substr(0, nl == std::string_view::npos ? data.size() : nl + 1);
        data.remove_prefix(line.size());
        const std::string_view end = line.substr(line.size() - line_end_length(line));
        const bool folded = line.front() == ' ' || line.front() == '\t';
        const std::size_t colon = line.find(':');
        // hiding stays set here, so every further folded line of the same field is masked as well.
        if (folded && hiding) {
            write_all(hidden);
            write_all(end);
            continue;
        }
        // "Authorization: Basic abc" is logged as "Authorization: xxxx". A folded line under an
        // ordinary field sets this to false and is written whole.
        hiding = !folded && colon != std::string_view::npos && is_credential_name(line.substr(0, colon));
        if (hiding) {
            write_all(line.substr(0, colon + 1));
            write_all(hidden);
            write_all(end);
        } else {
            write_all(line);
        }
    }
    // Puts the closing rule on a line of its own when the data stops in mid-line.
    if (!ends_line)
        write_all("\n");
    write_all(dump_rule);
}

void test_stop_logging()
{
    close_log();
}
