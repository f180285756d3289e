// Descriptions in one round trip: the SQL types of every result column
// (s_get_all_col_types), every column's full description
// (s_describe_col_all), several attributes of every column
// (s_get_attributes_all); the bookmark bytes before a fetch by bookmark
// (s_synch_bookmark); and the four spare calls, which answer SQL_ERROR.
//
// The descriptions come from the IRD as kivs_new_result_set described the
// result set; the driver is asked only for the column count. These calls
// answer beside the statement's last call, so they leave its diagnostics
// as they are. Every output is written within the capacity the client
// allowed, whatever count the client names.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"
#include "service/server_stmt_calls.h"

namespace {

constexpr long NATIVE_COLUMN_MISMATCH = 37;   // the client's column count is not the driver's
constexpr long NATIVE_BUFFER_TOO_SMALL = 38;  // an output cannot hold what the call returns
constexpr long NATIVE_BOOKMARK = 19;          // the bookmark buffers of client and server disagree

constexpr SQLSMALLINT NAME_ROOM = 256;  // a driver's column name or text attribute, and its NUL

SQLRETURN post_too_small(server_stmt *stmt, const char *name)
{
    KIVS_LOG_EXIT("-%s()=SQL_ERROR (buffer too small for number of columns)\n", name);
    return kivs_post_stmt(stmt, "HY000", NATIVE_BUFFER_TOO_SMALL, "General error: Internal buffer too small");
}

// The driver's column count, repeated while it is still executing.
SQLRETURN driver_columns(const server_stmt *stmt, SQLSMALLINT *count)
{
    SQLRETURN rc;
    do {
        rc = SQLNumResultCols(stmt->peer.driver, count);
    } while (rc == SQL_STILL_EXECUTING);
    return rc;
}

// ---- the attributes that get_attributes_all answers ---------------------------

struct column_attribute {
    SQLSMALLINT code;
    bool text;
};

constexpr column_attribute ATTRIBUTES[] = {
    {SQL_COLUMN_NAME, true},       {SQL_COLUMN_TYPE, false},      {SQL_COLUMN_LENGTH, false},
    {SQL_COLUMN_PRECISION, false}, {SQL_COLUMN_SCALE, false},     {SQL_COLUMN_DISPLAY_SIZE, false},
    {SQL_COLUMN_NULLABLE, false},  {SQL_COLUMN_TYPE_NAME, true},  {SQL_COLUMN_TABLE_NAME, true},
    {SQL_COLUMN_LABEL, true},      {SQL_DESC_NULLABLE, false},    {SQL_DESC_NAME, true},
};

// Codes up to this one are the ODBC 2 attributes of SQLColAttributes.
constexpr SQLSMALLINT LAST_ODBC2_CODE = 18;

const column_attribute *find_attribute(SQLSMALLINT code)
{
    for (const column_attribute &a : ATTRIBUTES)
        if (a.code == code)
            return &a;
    return nullptr;
}

// One attribute of a column as its text: a text attribute as the driver
// gives it, a number in decimal. False when the driver did not answer
// SQL_SUCCESS.
bool attribute_text(const server_stmt *stmt, SQLUSMALLINT column, const column_attribute &a,
                    char (&text)[NAME_ROOM])
{
    SQLLEN number = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc;
    if (a.code <= LAST_ODBC2_CODE)
        rc = SQLColAttributes(stmt->peer.driver, column, static_cast<SQLUSMALLINT>(a.code), a.text ? text : nullptr,
                              a.text ? NAME_ROOM : 0, &length, &number);
    else
        rc = SQLColAttribute(stmt->peer.driver, column, static_cast<SQLUSMALLINT>(a.code), a.text ? text : nullptr,
                             a.text ? NAME_ROOM : 0, &length, &number);
    if (rc != SQL_SUCCESS)
        return false;
    if (a.text)
        text[NAME_ROOM - 1] = '\0';
    else
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(number));
    return true;
}

}  // namespace

SQLRETURN s_get_all_col_types(std::uint32_t statement, std::int32_t *types_length, SQLSMALLINT *types)
{
    static constexpr char NAME[] = "get_all_col_types";
    const std::int32_t capacity = types ? std::max<std::int32_t>(*types_length, 0) / 2 : 0;
    KIVS_LOG_ENTRY("%s(%u,%ld)\n", NAME, statement, static_cast<long>(*types_length));
    *types_length = 0;
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(statement, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    std::int32_t stored = 0;
    for (SQLSMALLINT c = 0; stmt->result_columns >= 0 && c <= stmt->result_columns && c < capacity; ++c) {
        char name[NAME_ROOM] = {};
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        const SQLRETURN rc = SQLDescribeCol(stmt->peer.driver, static_cast<SQLUSMALLINT>(c),
                                            reinterpret_cast<SQLCHAR *>(name), sizeof name, &name_length, &type,
                                            &size, &digits, &nullable);
        if (!kivs_succeeded(rc)) {
            if (c != 0) {
                *types_length = 2 * stored;
                KIVS_LOG_EXIT("-^%s()=%d (SQLDescribeCol failed for column %d)\n", NAME, rc, c);
                return rc;
            }
            type = SQL_VARBINARY;  // a result without a bookmark column
        } else if (c > 0) {
            KIVS_LOG_BITS(KIVLOG_DETAIL, "\tcolumn=%d name(len=%d)=%s type=%d\n", c, name_length,
                          name_length > 0 ? name : "<zero length>", type);
        }
        types[stored++] = type;
    }
    *types_length = 2 * stored;
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
    return SQL_SUCCESS;
}

SQLRETURN s_describe_col_all(std::uint32_t statement, SQLSMALLINT column_count, std::int32_t *names_length,
                             char *names, std::int32_t *types_length, SQLSMALLINT *types,
                             std::int32_t *sizes_length, SQLINTEGER *sizes, std::int32_t *digits_length,
                             SQLSMALLINT *digits, std::int32_t *nullable_length, SQLSMALLINT *nullable)
{
    static constexpr char NAME[] = "describe_col_all";
    const auto n = static_cast<std::uint16_t>(column_count);
    const std::int32_t names_room = names ? std::max<std::int32_t>(*names_length, 0) : 0;
    KIVS_LOG_ENTRY("%s(%u,%u,%ld)\n", NAME, statement, static_cast<unsigned>(n), static_cast<long>(names_room));
    const auto holds = [n](const void *array, std::int32_t length, std::size_t element) {
        return n == 0 || (array && length >= 0 && static_cast<std::size_t>(length) >= element * n);
    };
    const bool outputs_hold = holds(types, *types_length, 2) && holds(sizes, *sizes_length, 4) &&
                              holds(digits, *digits_length, 2) && holds(nullable, *nullable_length, 2);
    *names_length = *types_length = *sizes_length = *digits_length = *nullable_length = 0;
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(statement, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    SQLSMALLINT count = 0;
    const SQLRETURN rc = driver_columns(stmt, &count);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (SQLNumResultCols failed)\n", NAME, rc);
        return rc;
    }
    const auto *ird = static_cast<const server_desc *>(stmt->ird);
    if (n > 0 && (!ird || !ird->records || ird->records_allocated <= n)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Client asked for %u columns but only %d ARD records)\n", NAME,
                      static_cast<unsigned>(n), ird ? ird->records_allocated : 0);
        return kivs_post_stmt(stmt, "07009", 0, "Invalid descriptor index");
    }
    if (count != n) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Client requested %u columns, driver has %u)\n", NAME,
                      static_cast<unsigned>(n), static_cast<unsigned>(count));
        char text[120];
        std::snprintf(text, sizeof text, "General error: Mismatched number of columns (%u and %u)",
                      static_cast<unsigned>(count), static_cast<unsigned>(n));
        return kivs_post_stmt(stmt, "HY000", NATIVE_COLUMN_MISMATCH, text);
    }
    // Every name needs its NUL at least: a width below 1 holds none.
    const std::int32_t width = n > 0 ? names_room / n : 0;
    if (!outputs_hold || (n > 0 && width < 1))
        return post_too_small(stmt, NAME);
    std::int32_t written = 0;
    for (std::uint16_t c = 1; c <= n; ++c) {
        const server_desc_record &r = ird->records[c];
        const auto name_bytes = static_cast<std::int32_t>(
            std::min<std::size_t>(strnlen(r.name, sizeof r.name), static_cast<std::size_t>(width - 1)));
        std::memcpy(names + written, r.name, static_cast<std::size_t>(name_bytes));
        names[written + name_bytes] = '\0';
        written += name_bytes + 1;
        types[c - 1] = r.type;
        // A size beyond the 32-bit range travels as its largest value.
        const auto size = static_cast<SQLULEN>(r.octet_length);
        sizes[c - 1] = static_cast<SQLINTEGER>(std::min<SQLULEN>(size, INT32_MAX));
        digits[c - 1] = r.scale;
        nullable[c - 1] = r.nullable;
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tcolumn=%d name(len=%d)=%s type=%d\n", c, r.name_length, r.name, r.type);
    }
    *names_length = kiv_clamp_length(written + 1, names_room);
    *types_length = *digits_length = *nullable_length = 2 * n;
    *sizes_length = 4 * n;
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
    return SQL_SUCCESS;
}

std::int32_t s_get_attributes_all(std::uint32_t statement, std::int32_t codes_length, const SQLSMALLINT *codes,
                                  SQLSMALLINT *count, std::int32_t *answers_length, char *answers)
{
    static constexpr char NAME[] = "get_attributes_all";
    const std::int32_t room = answers ? std::max<std::int32_t>(*answers_length, 0) : 0;
    const std::int32_t code_count = codes ? std::max<std::int32_t>(codes_length, 0) / 2 : 0;
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld)\n", NAME, statement, static_cast<long>(code_count), static_cast<long>(room));
    *answers_length = 0;
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(statement, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    SQLSMALLINT columns = 0;
    const SQLRETURN rc = driver_columns(stmt, &columns);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (SQLNumResultCols failed)\n", NAME, rc);
        return rc;
    }
    *count = columns;
    KIVS_LOG_BITS(KIVLOG_DETAIL, "Getting attributes for %d columns\n", columns);
    std::int32_t written = 0;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        KIVS_LOG_BITS(KIVLOG_DETAIL, "Getting attributes for column %d\n", c);
        for (std::int32_t k = 0; k < code_count; ++k) {
            KIVS_LOG_BITS(KIVLOG_DETAIL, "Getting attribute %d for column %d\n", codes[k], c);
            const column_attribute *a = find_attribute(codes[k]);
            if (!a) {
                KIVS_LOG_EXIT("-%s()=SQL_ERROR (Unknown attribute %d for column %d aborting)\n", NAME, codes[k], c);
                return SQL_ERROR;
            }
            char text[NAME_ROOM] = {};
            if (!attribute_text(stmt, static_cast<SQLUSMALLINT>(c), *a, text)) {
                KIVS_LOG_EXIT("-%s()=SQL_ERROR (SQLColAttribute failed)\n", NAME);
                return SQL_ERROR;
            }
            const auto bytes = static_cast<std::int32_t>(std::strlen(text) + 1);
            if (bytes > room - written)
                return post_too_small(stmt, NAME);
            std::memcpy(answers + written, text, static_cast<std::size_t>(bytes));
            written += bytes;
        }
    }
    *answers_length = written;
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
    return SQL_SUCCESS;
}

SQLRETURN s_synch_bookmark(std::uint32_t statement, std::int32_t bookmark_length, const char *bookmark)
{
    static constexpr char NAME[] = "synch_bookmark";
    KIVS_LOG_ENTRY("%s(%u,%ld)\n", NAME, statement, static_cast<long>(bookmark_length));
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(statement, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    auto *buffer = reinterpret_cast<unsigned char *>(stmt->attr_cache[KIVS_CACHE_FETCH_BOOKMARK]);
    const std::int32_t length = bookmark ? std::max<std::int32_t>(bookmark_length, 0) : 0;
    // The buffer's own size, not the connection's maximum: the maximum may
    // have grown since the buffer was made.
    const char *reason = !buffer ? "SQL_ATTR_FETCH_BOOKMARK_PTR not set"
                         : static_cast<SQLULEN>(length) > stmt->fetch_bookmark_bytes
                             ? "bookmark length > max supported bookmark size"
                             : nullptr;
    if (reason) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR(%s)\n", NAME, reason);
        return kivs_post_stmt(stmt, "HY000", NATIVE_BOOKMARK,
                              "General error: Inconsistent SQL_ATTR_FETCH_BOOKMARK_PTR in client and server KIV");
    }
    if (length > 0)
        std::memcpy(buffer, bookmark, static_cast<std::size_t>(length));
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
    return SQL_SUCCESS;
}

// The spares read nothing, write nothing and post nothing.
SQLRETURN s_spare1(std::uint32_t, std::int32_t, RpcWvItem *)
{
    return SQL_ERROR;
}

SQLRETURN s_spare2(std::uint32_t, std::int32_t, RpcWvItem *)
{
    return SQL_ERROR;
}

SQLRETURN s_spare3(std::uint32_t, std::int32_t, const SQLSMALLINT *, std::int32_t, const SQLINTEGER *,
                   std::int32_t *, SQLSMALLINT *, std::int32_t *, SQLINTEGER *)
{
    return SQL_ERROR;
}

SQLRETURN s_spare4(std::uint32_t, std::int32_t, const char *, std::int32_t *, char *)
{
    return SQL_ERROR;
}
