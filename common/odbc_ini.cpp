/*
 * Walks a fixed table of candidate paths and settles on the first one that is readable and, when a
 * data source is named, has its section header. Each row is built from the environment, the
 * password file or a constant, and a row whose variable is set can rule out later rows, so the
 * table order matters. Files are opened and read afresh on each call; no result is kept. When no
 * row qualifies, the profile object can be switched to a reader function, and an empty path then
 * tells the caller so.
 */
#include "odbc_ini.h"

#include "kiv_text.h"
#include "kivlog.h"
#include "logon_scramble.h"
#include "qm_string.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

namespace {

enum class row_kind { env_value, fixed, env_dir, pw_home };

constexpr unsigned found_odbcini = 0x1;
constexpr unsigned found_home = 0x2;

struct search_row {
    row_kind kind;
    const char *variable;  // env_value and env_dir
    const char *file;      // fixed: the path; env_dir and pw_home: the file name
    bool user_level;
    unsigned found_bit;  // set when the variable is set
    unsigned skip_mask;  // skipped when it meets the found bits
};

// Rows 5 and 6 carry found_home as their skip mask, so a set HOME rules them out even when its
// directory holds no odbc.ini. A set ODBCINI rules out nothing: if its file does not qualify, the
// search goes on with the current directory.
constexpr std::array<search_row, 8> search_table{{
    {row_kind::env_value, "ODBCINI", nullptr, true, found_odbcini, 0},
    {row_kind::fixed, nullptr, "./odbc.ini", true, 0, 0},
    {row_kind::fixed, nullptr, "./.odbc.ini", true, 0, 0},
    {row_kind::env_dir, "HOME", "odbc.ini", true, found_home, 0},
    {row_kind::env_dir, "HOME", ".odbc.ini", true, found_home, 0},
    {row_kind::pw_home, nullptr, "odbc.ini", true, 0, found_home},
    {row_kind::pw_home, nullptr, ".odbc.ini", true, 0, found_home},
    {row_kind::fixed, nullptr, system_odbc_ini, false, 0, 0},
}};

constexpr std::size_t candidate_size = 1024;
constexpr std::size_t line_size = 1024;
constexpr unsigned entry_bits = KIVLOG_ENTRY | KIVLOG_INTERNAL;
constexpr unsigned exit_bits = KIVLOG_EXIT | KIVLOG_INTERNAL;

// dir + "/" + file into out, when it fits with its terminator.
bool join_path(char *out, std::string_view dir, std::string_view file)
{
    // The two ones are the slash and the terminator. With "odbc.ini" (8 characters) a directory of
    // 1014 characters just fits, 1014 + 1 + 8 + 1 = 1024, and one of 1015 is refused rather than
    // cut.
    if (dir.size() + 1 + file.size() + 1 > candidate_size)
        return false;
    std::memcpy(out, dir.data(), dir.size());
    out[dir.size()] = '/';
    std::memcpy(out + dir.size() + 1, file.data(), file.size());
    out[dir.size() + 1 + file.size()] = '\0';
    return true;
}

bool copy_path(char *out, std::string_view text)
{
    if (text.size() + 1 > candidate_size)
        return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// The home directory of the real user in the password file, into out.
bool password_home(char *out, std::size_t size)
{
    // The strings in entry point into the local buffer, so the directory must be copied out before
    // this returns.
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return false;
    const std::size_t n = std::strlen(found->pw_dir);
    if (n + 1 > size)
        return false;
    std::memcpy(out, found->pw_dir, n + 1);
    return true;
}

// Builds the candidate of row into out; false when the row has none (its
// variable unset, no home directory) or it would not fit.
bool build_candidate(const search_row &row, char *out)
{
    // An empty variable still counts as set: an empty ODBCINI gives an empty path, which the
    // access test then turns down, and an empty HOME gives "/odbc.ini".
    switch (row.kind) {
    case row_kind::env_value: {
        const char *value = std::getenv(row.variable);
        return value != nullptr && copy_path(out, value);
    }
    case row_kind::fixed: return copy_path(out, row.file);
    case row_kind::env_dir: {
        const char *value = std::getenv(row.variable);
        return value != nullptr && join_path(out, value, row.file);
    }
    case row_kind::pw_home: {
        char home[candidate_size];
        return password_home(home, sizeof home) && join_path(out, home, row.file);
    }
    }
    return false;
}

// The found bit of a row: its variable is set.
unsigned row_found_bits(const search_row &row)
{
    return row.found_bit != 0 && row.variable != nullptr && std::getenv(row.variable) != nullptr ? row.found_bit : 0u;
}

int hand_out(const char *candidate, char *path, unsigned path_size, std::size_t *length)
{
    const std::size_t n = std::strlen(candidate);
    // A chosen file that does not fit ends the search with -1; later rows are not tried, and path
    // and *length stay untouched. "./odbc.ini" has 10 characters and needs a path_size of 11.
    if (n + 1 > path_size) {
        if (kivlog_on(exit_bits))
            log_msg("\t-^choose_ini_source()=0 (path too big for buffer)\n");
        return -1;
    }
    std::memcpy(path, candidate, n + 1);
    if (length != nullptr)
        *length = n;
    if (kivlog_on(exit_bits))
        log_msg("\t-^choose_ini_source()=0\n");
    return 0;
}

// Reads one line into line; false at the end of the file. *complete tells
// whether it ended with a line feed; the rest of a line too long for the
// buffer is consumed and the line reported incomplete.
bool read_line(std::FILE *f, char *line, std::size_t size, bool *complete)
{
    if (std::fgets(line, static_cast<int>(size), f) == nullptr)
        return false;
    const std::size_t n = std::strlen(line);
    *complete = n > 0 && line[n - 1] == '\n';
    // A full buffer without a line feed means the line goes on. Its rest is consumed so that the
    // next read starts at a real line start; otherwise a "[" in the middle of a long line could
    // pass for a header.
    if (!*complete && n + 1 == size) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

bool header_names(const char *line, const char *dsn)
{
    if (line[0] != '[')
        return false;
    const char *close = std::strchr(line + 1, ']');
    if (close == nullptr)
        return false;
    // The name ends at the first "]", and blanks inside the brackets count. The lengths are
    // compared as well, since "[Sales]" would otherwise match the data source "SalesEU" on its
    // first 5 characters.
    const std::size_t n = static_cast<std::size_t>(close - (line + 1));
    return std::strlen(dsn) == n && qm_strncasecmp(line + 1, dsn, n) == 0;
}

}  // namespace

int file_defines_dsn(const char *dsn, const char *path)
{
    if (kivlog_on(entry_bits))
        log_msg("\tfile_defines_dsn(%s,%s)\n", dsn != nullptr ? dsn : "NULL", path != nullptr ? path : "NULL");
    if (dsn == nullptr || path == nullptr)
        return 0;
    // The "e" opens the file close-on-exec, so a program started by another thread meanwhile does
    // not inherit it.
    std::FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return 0;
    // The file's lines may carry passwords (PWD=...): the buffer is wiped.
    char line[line_size];
    bool complete = false;
    int found = 0;
    while (found == 0 && read_line(f, line, sizeof line, &complete)) {
        if (!complete)
            continue;
        // Trimming comes before the test for "[", so an indented header still counts.
        remove_leadtrail_whitespace(line);
        if (line[0] != '[')  // comments ("#") and key lines alike
            continue;
        if (header_names(line, dsn)) {
            if (kivlog_on(KIVLOG_CONNECT))
                log_msg("\t%s defines %s\n", path, dsn);
            found = 1;
        }
    }
    std::fclose(f);
    kiv_wipe(line, sizeof line);
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("\t-file_defines_dsn()=%d\n", found);
    return found;
}

int choose_ini_source(registry *reg, registry_ini_function function, char *path, unsigned path_size,
                      std::size_t *length, unsigned long flags, const char *dsn)
{
    if (kivlog_on(entry_bits))
        log_msg("\t^choose_ini_source(%p,%p,%p,%u,%p,%lu,%s)\n", static_cast<void *>(reg),
                reinterpret_cast<void *>(function), static_cast<void *>(path), path_size, static_cast<void *>(length),
                flags, dsn != nullptr ? dsn : "NULL");
    if (path == nullptr) {
        if (kivlog_on(exit_bits))
            log_msg("\t-^choose_ini_source()=-1 (NULL path)\n");
        return -1;
    }
    unsigned found = 0;
    char candidate[candidate_size];
    for (unsigned i = 0; i < search_table.size(); ++i) {
        const search_row &row = search_table[i];
        // This test precedes the found bits, so a system-only search neither looks at the user's
        // variables nor is affected by them.
        if ((flags & INI_SOURCE_SYSTEM_ONLY) && row.user_level)
            continue;
        if (row.skip_mask & found) {
            if (kivlog_on(KIVLOG_CONNECT))
                log_msg("\tskipping %u (%lu,%lu)\n", i, static_cast<unsigned long>(row.skip_mask),
                        static_cast<unsigned long>(found));
            continue;
        }
        // The bit is recorded before the candidate is built, so it stands even if the path is too
        // long or the file is missing. With HOME set, row 3 makes found 0x2, and rows 5 and 6 are
        // then skipped because 0x2 & 0x2 is not zero.
        found |= row_found_bits(row);
        if (!build_candidate(row, candidate)) {
            if (kivlog_on(KIVLOG_CONNECT))
                log_msg("\tSkipping %u\n", i);
            continue;
        }
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\tchecking for %s\n", candidate);
        // access checks with the real user id, the same id password_home looks up. Without a dsn
        // this is the only test a candidate has to pass.
        if (::access(candidate, R_OK) != 0)
            continue;
        if (dsn != nullptr && file_defines_dsn(dsn, candidate) == 0)
            continue;
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\t%s found\n", candidate);
        return hand_out(candidate, path, path_size, length);
    }
    // Reached also when readable files exist but none defines dsn. Both reg and function are
    // needed; with either one null the result is -1 and path is left as it was.
    if (reg != nullptr && function != nullptr) {
        set_ini_function(reg, function);
        // A path_size of 0 leaves no room even for the terminator, so path is not written then.
        if (path_size > 0)
            path[0] = '\0';
        if (length != nullptr)
            *length = 0;
        if (kivlog_on(exit_bits))
            log_msg("\t-^choose_ini_source()=0 (set for unixODBC)\n");
        return 0;
    }
    if (kivlog_on(exit_bits))
        log_msg("\t-^choose_ini_source()=-1\n");
    return -1;
}
