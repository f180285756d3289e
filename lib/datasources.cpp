// SQLDataSources and SQLDrivers (datasources.h).
#include "datasources.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client_diag.h"
#include "kivlog.h"
#include "odbc_ini.h"

namespace {

// Answers both listings from local data, keeping its position in the environment between calls.
// For data sources, the first call reads the chosen odbc.ini into a linked list, later calls step
// a cursor along it, and reaching the end or restarting frees it. The list owns its entries and
// their strings, so texts are copied to the application's buffers before the list can go. The
// driver listing needs no list: it reports one fixed description and uses a flag to mark that it
// has been given.
constexpr char DRIVER_DESCRIPTION[] = "Quillmar KIV ODBC Gateway";
constexpr std::size_t LINE_BYTES = 1024;  // a line of at most 1023 characters and its terminator
constexpr unsigned PATH_BYTES = 512;

// Strips spaces and tabs only, and returns a view into the caller's characters, valid as long as
// those are.
std::string_view trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Makes a terminated malloc copy, needed because a view into the line buffer has no terminator of
// its own: 3 characters take 4 bytes. The caller frees it; null means memory ran out.
char *owned(std::string_view s)
{
    char *copy = static_cast<char *>(std::malloc(s.size() + 1));
    if (copy) {
        std::memcpy(copy, s.data(), s.size());
        copy[s.size()] = '\0';
    }
    return copy;
}

void free_entries(dsn_list_entry *e)
{
    while (e) {
        // The link is read before its entry is freed. A missing description is null, which free
        // accepts.
        dsn_list_entry *next = e->next;
        std::free(e->name);
        std::free(e->description);
        std::free(e);
        e = next;
    }
}

// Reads the file's sections into list; false when memory runs out.
bool read_sections(std::FILE *file, dsn_list *list)
{
    // Points at the link to fill next, so sections are appended in file order without walking the
    // list.
    dsn_list_entry **tail = &list->first;
    // The section being read. It joins the list only when the next header or the end of the file
    // closes it.
    dsn_list_entry *open = nullptr;
    const auto close_open = [&] {
        if (open) {
            *tail = open;
            tail = &open->next;
            open = nullptr;
        }
    };
    char line[LINE_BYTES];
    int number = 0;
    while (std::fgets(line, sizeof line, file)) {
        ++number;
        std::string_view text(line);
        // fgets keeps the newline when the whole line fits, so its absence marks a line that is
        // not handled.
        if (text.empty() || text.back() != '\n') {
            std::fprintf(stderr, "Line %d too long to handle\n", number);
            // The rest of an over-long line is not a line of its own.
            int c;
            // A full buffer holds 1023 characters. For a line of 1500, this discards the remainder
            // through the newline, so the next fgets starts on a new line and the line number
            // stays right.
            while (text.size() == sizeof line - 1 && (c = std::fgetc(file)) != EOF && c != '\n') {
            }
            continue;
        }
        // The newline goes first, since trimmed would stop at it and leave the blanks before it.
        text.remove_suffix(1);
        text = trimmed(text);
        if (text.empty() || text.front() == '#')
            continue;
        if (text.front() == '[') {
            const std::size_t end = text.find(']');
            if (end == std::string_view::npos)
                continue;
            // The previous section is linked before the new one is allocated, so the caller can
            // free it if that allocation fails.
            close_open();
            open = static_cast<dsn_list_entry *>(std::calloc(1, sizeof(dsn_list_entry)));
            // For "[ab]" the bracket is at 3, so the name is the 2 characters from position 1.
            // Text after the bracket is ignored.
            if (!open || !(open->name = owned(text.substr(1, end - 1)))) {
                std::free(open);
                return false;
            }
            continue;
        }
        // The first equals sign divides the line, so a value may contain others. Keys before any
        // section header belong to nothing and are skipped.
        const std::size_t equals = text.find('=');
        if (!open || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(text.substr(0, equals));
        // The size is tested first because the key view is not terminated; a longer key that
        // merely begins with the word does not match.
        if (key.size() == 11 && strncasecmp(key.data(), "Description", 11) == 0) {
            char *value = owned(trimmed(text.substr(equals + 1)));
            if (!value)
                return false;
            // A repeated Description replaces the earlier one, so the last in a section counts.
            std::free(open->description);
            open->description = value;
        }
    }
    // The last section has no header after it to close it.
    close_open();
    return true;
}

// Null means only that memory ran out. A missing or unreadable file gives an empty list, which the
// caller reports as SQL_NO_DATA.
dsn_list *create_dsn_list(bool system)
{
    auto *list = static_cast<dsn_list *>(std::calloc(1, sizeof(dsn_list)));
    if (!list)
        return nullptr;
    char path[PATH_BYTES];
    if (choose_ini_source(nullptr, nullptr, path, sizeof path, nullptr, system ? INI_SOURCE_SYSTEM_ONLY : 0, nullptr) !=
        0) {
        std::fprintf(stderr, "choose_ini_dsn() could not locate a readable ini file\n");
        return list;
    }
    std::FILE *file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "%s\nFailed to open odbc.ini for read acess\n", std::strerror(errno));
        return list;
    }
    const bool read = read_sections(file, list);
    std::fclose(file);
    if (!read) {
        free_entries(list->first);
        std::free(list);
        return nullptr;
    }
    // Set once reading is done, as first is still null before that.
    list->cursor = list->first;
    return list;
}

// A text into an application buffer as ODBC copies it: whole with its
// terminator when it fits, else cut with a terminator (none for a buffer of
// 0 bytes); true when cut.
bool copy_out(const char *text, SQLCHAR *buffer, SQLSMALLINT buffer_length, SQLSMALLINT *length)
{
    const std::size_t n = std::strlen(text);
    // The full length is reported even when the text is cut or there is no buffer, so the
    // application can size a second call.
    if (length)
        *length = static_cast<SQLSMALLINT>(n);
    if (!buffer)
        return false;
    // Strictly less leaves room for the terminator: "abc" fits in 4 bytes, while 3 bytes receive
    // "ab" and the result is true. The cast relies on callers having refused negative sizes.
    if (n < static_cast<std::size_t>(buffer_length)) {
        std::memcpy(buffer, text, n + 1);
        return false;
    }
    if (buffer_length > 0) {
        std::memcpy(buffer, text, static_cast<std::size_t>(buffer_length) - 1);
        buffer[buffer_length - 1] = '\0';
    }
    return true;
}

// The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
SQLRETURN env_fail(client_env *env, const char *sqlstate, const char *text, int origin = DIAG_ISO_9075)
{
    kivc_post(&env->diag, nullptr, origin, sqlstate, 0, "%s", text);
    return SQL_ERROR;
}

// Posts one warning per call, even when both texts were cut.
SQLRETURN truncated(client_env *env)
{
    kivc_post(&env->diag, nullptr, DIAG_ISO_9075, "01004", 0, "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

dsn_list *enumerate_dsns(dsn_list *list, bool system)
{
    // In this mode system is ignored. Callers store the null result back in the environment, which
    // keeps it from holding a freed list.
    if (list) {
        free_entries(list->first);
        std::free(list);
        return nullptr;
    }
    return create_dsn_list(system);
}

// The entry still belongs to the list and is gone once the list is freed.
dsn_list_entry *get_next_dsn(dsn_list *list)
{
    dsn_list_entry *e = list ? list->cursor : nullptr;
    if (e)
        list->cursor = e->next;
    return e;
}

const char *kivc_direction_name(SQLUSMALLINT direction)
{
    switch (direction) {
    case SQL_FETCH_FIRST: return "FETCH_FIRST";
    case SQL_FETCH_NEXT: return "FETCH_NEXT";
    case SQL_FETCH_FIRST_SYSTEM: return "FETCH_FIRST_SYSTEM";
    case SQL_FETCH_FIRST_USER: return "FETCH_FIRST_USER";
    default: return "UNKNOWN Direction";
    }
}

SQLRETURN kiv_SQLDataSources(client_env *env, SQLUSMALLINT direction, SQLCHAR *name, SQLSMALLINT name_buffer,
                             SQLSMALLINT *name_length, SQLCHAR *description, SQLSMALLINT description_buffer,
                             SQLSMALLINT *description_length)
{
    if (name_buffer < 0 || description_buffer < 0)
        return env_fail(env, "HY090", "Invalid string or buffer length");
    if (direction != SQL_FETCH_NEXT && direction != SQL_FETCH_FIRST && direction != SQL_FETCH_FIRST_USER &&
        direction != SQL_FETCH_FIRST_SYSTEM)
        return env_fail(env, "HY103", "Invalid retrieval code", DIAG_ODBC_3_0);
    // SQL_FETCH_NEXT without a list starts one, just as a first fetch does. The other directions
    // drop any open list and read the file again.
    if (direction != SQL_FETCH_NEXT || !env->data_sources) {
        if (env->data_sources)
            env->data_sources = enumerate_dsns(env->data_sources, false);
        env->data_sources = enumerate_dsns(nullptr, direction == SQL_FETCH_FIRST_SYSTEM);
        if (!env->data_sources)
            return env_fail(env, "HY001", "Memory allocation error");
    }
    const dsn_list_entry *e = get_next_dsn(env->data_sources);
    if (!e) {
        // Freeing at the end means the next SQL_FETCH_NEXT begins from a fresh reading of the
        // file.
        env->data_sources = enumerate_dsns(env->data_sources, false);
        return SQL_NO_DATA;
    }
    // A single bar rather than two, so the description is copied even when the name was cut.
    const bool cut =
        copy_out(e->name, name, name_buffer, name_length) |
        copy_out(e->description ? e->description : "", description, description_buffer, description_length);
    if (kivlog_on(KIVLOG_VALUES)) {
        log_msg("\tServerName:%s\t", e->name);
        log_msg("Description:%s\n", e->description ? e->description : "");
    }
    return cut ? truncated(env) : SQL_SUCCESS;
}

SQLRETURN kiv_SQLDrivers(client_env *env, SQLUSMALLINT direction, SQLCHAR *description, SQLSMALLINT description_buffer,
                         SQLSMALLINT *description_length, SQLCHAR *attributes, SQLSMALLINT attributes_buffer,
                         SQLSMALLINT *attributes_length)
{
    // The attributes are an empty list: a terminator and the list's own.
    if (description_buffer < 0 || attributes_buffer < 2)
        return env_fail(env, "HY090", "Invalid string or buffer length");
    if (direction != SQL_FETCH_NEXT && direction != SQL_FETCH_FIRST)
        return env_fail(env, "HY103", "Invalid retrieval code", DIAG_ODBC_3_0);
    // With SQL_FETCH_NEXT repeated, the first call gives the driver, the second SQL_NO_DATA, and
    // the third the driver again.
    if (env->drivers_listed) {
        env->drivers_listed = 0;
        return SQL_NO_DATA;
    }
    const bool cut = copy_out(DRIVER_DESCRIPTION, description, description_buffer, description_length);
    if (attributes)
        attributes[0] = '\0';
    if (attributes_length)
        *attributes_length = 0;
    // Set only after the checks have passed, so a refused call does not use up the driver's turn.
    env->drivers_listed = 1;
    return cut ? truncated(env) : SQL_SUCCESS;
}
