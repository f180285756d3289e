// The statement handlers of the serving process that read what a statement
// produced: fetching, counts, column and parameter descriptions, cursor
// names and statement attributes; and the ODBC 2 connection option.
//
// Output blocks come zeroed from the runtime with room behind them (see
// server_handler_frame.h): each goes to the driver as it is, and what goes
// back is the length of the text the driver wrote, cut to the block.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "service/server_desc_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"
#include "service/server_bind_calls.h"
#include "service/server_stmt_calls.h"

namespace {

// The last record kivs_expand_desc_recs makes: a larger column or parameter
// number names no record the server could keep.
constexpr unsigned KIVS_LAST_RECORD = 32766;

SQLRETURN post_bad_index(server_stmt *stmt)
{
    return kivs_post_stmt(stmt, "07009", 0, "Invalid descriptor index");
}


SQLRETURN refuse_attribute(server_stmt *stmt)
{
    return kivs_post_stmt(stmt, "HY092", 0, "Invalid attribute/option identifier");
}

// The returned length of a text block by the handlers' one rule: after
// success with a block, what the driver reported and the terminator, cut
// to the block; otherwise 0.
std::int32_t text_out(SQLRETURN rc, const char *out, std::int64_t reported, std::int64_t capacity)
{
    return kivs_succeeded(rc) ? kiv_text_length(out, reported, capacity) : 0;
}

// The BufferLength a driver is told for binary data asked in ODBC's binary
// form, -(bytes + 100): never more bytes than the block holds.
SQLINTEGER binary_told(SQLINTEGER buffer_length, std::int32_t capacity)
{
    const std::int64_t asked = std::int64_t{SQL_LEN_BINARY_ATTR_OFFSET} - buffer_length;
    return SQL_LEN_BINARY_ATTR(static_cast<SQLINTEGER>(asked < capacity ? asked : capacity));
}

// sql_get_stmt_attr_string and _binary: SQLGetStmtAttr into the client's
// block. A text is never asked with BufferLength 0: it goes into room of
// our own then, and only its length back. Binary data comes with its
// length in the binary form, which the driver reads as it is.
SQLRETURN get_attr_block(std::uint32_t handle, SQLINTEGER attribute, std::int32_t *out_length, char *out,
                         SQLINTEGER buffer_length, SQLINTEGER *string_length, bool text, const char *name)
{
    const std::int32_t capacity = *out_length;
    *out_length = 0;
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld)\n", name, handle, static_cast<long>(attribute), static_cast<long>(buffer_length));
    server_stmt *stmt = kivs_open<server_stmt>(handle, name);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const bool binary_form = !text && buffer_length <= SQL_LEN_BINARY_ATTR_OFFSET;
    if (buffer_length < 0 && !binary_form)
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    if (kivs_stmt_attr_is_address(attribute))
        return refuse_attribute(stmt);
    kivs_value_room room;
    const bool into_room = out == nullptr || (text && buffer_length == 0);
    const SQLINTEGER told = into_room     ? (text ? kivs_value_room::told : 0)
                            : binary_form ? binary_told(buffer_length, capacity)
                                          : buffer_length;
    SQLINTEGER length = 0;
    const SQLRETURN rc =
        SQLGetStmtAttr(stmt->peer.driver, attribute, into_room ? static_cast<void *>(room.bytes) : out, told, &length);
    if (kivs_succeeded(rc)) {
        *string_length = length;
        if (!into_room)
            *out_length = text ? kiv_text_length(out, length, buffer_length)
                               : (binary_form ? SQL_LEN_BINARY_ATTR(told) : buffer_length);
    }
    KIVS_LOG_EXIT("-%s()=%d\n", name, rc);
    return rc;
}

// ODBC 2 connection options never set for a client: the driver manager's
// trace (a file written by the serving process's user), and the texts and
// objects whose value would be an address: the trace file, the translation
// library, the catalog (the client sends those as attribute texts), a
// transaction to enlist in, and the ODBC 3.8 token, event and callbacks.
constexpr SQLSMALLINT REFUSED_OPTIONS[] = {
    SQL_OPT_TRACE, SQL_OPT_TRACEFILE, SQL_TRANSLATE_DLL, SQL_CURRENT_QUALIFIER, SQL_ATTR_ENLIST_IN_DTC, 118, 119, 120,
    121,
};

constexpr bool refused_option(SQLSMALLINT option)
{
    for (SQLSMALLINT o : REFUSED_OPTIONS)
        if (o == option)
            return true;
    return false;
}

}  // namespace

SQLRETURN s_sql_fetch(std::uint32_t handle)
{
    static constexpr char NAME[] = "sql_fetch";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLFetch(stmt->peer.driver);
    stmt->last_fetch_call = 1;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_fetch_scroll(std::uint32_t handle, SQLSMALLINT orientation, SQLINTEGER offset)
{
    static constexpr char NAME[] = "sql_fetch_scroll";
    KIVS_LOG_ENTRY("%s(%u,%d,%ld)\n", NAME, handle, orientation, static_cast<long>(offset));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLFetchScroll(stmt->peer.driver, orientation, offset);
    stmt->last_fetch_call = 3;
    KIVS_LOG_ENTRY("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_extended_fetch(std::uint32_t handle, SQLSMALLINT orientation, SQLLEN offset, SQLULEN *row_count,
                               std::int32_t *status_length, SQLSMALLINT *status)
{
    static constexpr char NAME[] = "sql_extended_fetch";
    KIVS_LOG_ENTRY("%s(%u,%d,%ld,%ld)\n", NAME, handle, orientation, static_cast<long>(offset),
                   static_cast<long>(*status_length));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    switch (orientation) {
    case SQL_FETCH_NEXT:
    case SQL_FETCH_FIRST:
    case SQL_FETCH_LAST:
    case SQL_FETCH_PRIOR:
    case SQL_FETCH_ABSOLUTE:
    case SQL_FETCH_RELATIVE:
    case SQL_FETCH_BOOKMARK: break;
    default: {
        *status_length = 0;
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Invalid FetchOrientation)\n", NAME);
        return kivs_post_stmt_odbc3(stmt, "HY106", "Fetch type out of range");
    }
    }
    auto *ard = static_cast<server_desc *>(stmt->ard);
    auto *ird = static_cast<server_desc *>(stmt->ird);
    const SQLULEN rows = ard && ard->rowset_size > 0 ? ard->rowset_size : 1;
    const SQLULEN bytes = rows <= KIVS_MAX_DESC_BUFFER / 2 ? 2 * rows : 0;
    if (*status_length != 0 && static_cast<SQLULEN>(*status_length) != bytes) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "General error: Internal server error (sql_extended_fetch - ArraySize mismatch %ld and %ld)\n",
                      static_cast<long>(*status_length / 2), static_cast<long>(rows));
        *status_length = 0;
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Invalid __len_RowStatusArray)\n", NAME);
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_ROWSET_MISMATCH, text);
    }
    void *fresh = bytes ? std::calloc(1, bytes) : nullptr;
    if (!fresh || !ird) {
        std::free(fresh);
        *status_length = 0;
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Allocation for ExtArrayStatusPtr failed)\n", NAME);
        return kivs_post_no_memory(&stmt->diag, kivs_stmt_dbc(stmt));
    }
    // The driver manager may keep the array as the statement's row status
    // array: the old one goes only once the driver holds the new.
    void *old = ird->ext_fetch_status;
    ird->ext_fetch_status = fresh;
    ird->ext_fetch_status_rows = rows;
    SQLULEN count = 0;
    const SQLRETURN rc = SQLExtendedFetch(stmt->peer.driver, static_cast<SQLUSMALLINT>(orientation), offset, &count,
                                          static_cast<SQLUSMALLINT *>(fresh));
    std::free(old);
    stmt->last_fetch_call = 2;
    // At the end the driver still tells its count and statuses (none fetched).
    if (!kivs_succeeded(rc) && rc != SQL_NO_DATA) {
        *status_length = 0;
        KIVS_LOG_EXIT("-%s()=%d (drivers SQLExtendedFetch failed)\n", NAME, rc);
        return rc;
    }
    *row_count = count;
    if (status && *status_length) {
        *status_length = static_cast<std::int32_t>(bytes);
        std::memcpy(status, fresh, bytes);
    } else {
        *status_length = 0;
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_num_result_cols(std::uint32_t handle, SQLSMALLINT *columns)
{
    static constexpr char NAME[] = "sql_num_result_cols";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLNumResultCols(stmt->peer.driver, columns);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_num_params(std::uint32_t handle, SQLSMALLINT *params)
{
    static constexpr char NAME[] = "sql_num_params";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLNumParams(stmt->peer.driver, params);
    KIVS_LOG_EXIT("-%s(params=%d)=%d\n", NAME, *params, rc);
    return rc;
}

SQLRETURN s_sql_row_count(std::uint32_t handle, SQLLEN *row_count)
{
    static constexpr char NAME[] = "sql_row_count";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    SQLLEN count = 0;
    const SQLRETURN rc = SQLRowCount(stmt->peer.driver, &count);
    if (kivs_succeeded(rc))
        *row_count = count;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_describe_col(std::uint32_t handle, SQLSMALLINT column, std::int32_t *out_length, char *out,
                             SQLSMALLINT buffer_length, SQLSMALLINT *name_length, SQLSMALLINT *data_type,
                             SQLULEN *column_size, SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable)
{
    static constexpr char NAME[] = "sql_describe_col";
    const auto number = static_cast<SQLUSMALLINT>(column);
    *out_length = 0;
    KIVS_LOG_ENTRY("%s(%u,%u,%d)\n", NAME, handle, number, buffer_length);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (number > KIVS_LAST_RECORD)
        return post_bad_index(stmt);
    if (buffer_length < 0)
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    SQLULEN size = 0;
    const SQLRETURN rc = SQLDescribeCol(stmt->peer.driver, number, reinterpret_cast<SQLCHAR *>(out), buffer_length,
                                        name_length, data_type, &size, decimal_digits, nullable);
    if (kivs_succeeded(rc))
        *column_size = size;
    *out_length = text_out(rc, out, *name_length, buffer_length);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_describe_param(std::uint32_t handle, SQLSMALLINT parameter, SQLSMALLINT *data_type,
                               SQLULEN *parameter_size, SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable)
{
    static constexpr char NAME[] = "sql_describe_param";
    const auto number = static_cast<SQLUSMALLINT>(parameter);
    KIVS_LOG_ENTRY("%s(%u,%u)\n", NAME, handle, number);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (number > KIVS_LAST_RECORD)
        return post_bad_index(stmt);
    SQLULEN size = 0;
    const SQLRETURN rc = SQLDescribeParam(stmt->peer.driver, number, data_type, &size, decimal_digits, nullable);
    if (kivs_succeeded(rc))
        *parameter_size = size;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_col_attribute(std::uint32_t handle, SQLSMALLINT column, SQLSMALLINT field, std::int32_t *out_length,
                              char *out, SQLSMALLINT buffer_length, SQLSMALLINT *string_length,
                              SQLLEN *numeric_attribute)
{
    static constexpr char NAME[] = "sql_col_attribute";
    const auto number = static_cast<SQLUSMALLINT>(column);
    *out_length = 0;
    KIVS_LOG_ENTRY("%s(%u,%u,%d,%d)\n", NAME, handle, number, field, buffer_length);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (number > KIVS_LAST_RECORD)
        return post_bad_index(stmt);
    if (buffer_length < 0)
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    // A driver writes a numeric field's value (an SQLLEN) wherever it likes
    // of the two: with no text block it gets room of the server's own.
    kivs_value_room room;
    SQLLEN value = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLColAttribute(stmt->peer.driver, number, static_cast<SQLUSMALLINT>(field),
                        out ? static_cast<SQLPOINTER>(out) : room.bytes, buffer_length, &length, &value);
    if (kivs_succeeded(rc)) {
        *numeric_attribute = value;
        *string_length = length;
    }
    *out_length = text_out(rc, out, length, buffer_length);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_set_cursor_name(std::uint32_t handle, std::int32_t length, const char *name)
{
    static constexpr char NAME[] = "sql_set_cursor_name";
    const std::int32_t block_length = length;
    // A terminator that came with the name is not part of it.
    if (name && length > 0 && name[length - 1] == '\0')
        --length;
    KIVS_LOG_ENTRY("%s(%u,%ld,%.*s)\n", NAME, handle, static_cast<long>(length), name ? static_cast<int>(length) : 0,
                   name ? name : "");
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (!name)
        return kivs_post_stmt(stmt, "HY009", 0, "Invalid use of null pointer");
    if (length < 0 || length > INT16_MAX)
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    const kivs_terminated_text handed(name, static_cast<std::size_t>(block_length));
    if (!handed.text())
        return kivs_post_no_memory(&stmt->diag, kivs_stmt_dbc(stmt));
    const SQLRETURN rc = SQLSetCursorName(stmt->peer.driver, handed.text(), static_cast<SQLSMALLINT>(length));
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_get_cursor_name(std::uint32_t handle, std::int32_t *out_length, char *out, SQLSMALLINT buffer_length,
                                SQLSMALLINT *name_length)
{
    static constexpr char NAME[] = "sql_get_cursor_name";
    *out_length = 0;
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, buffer_length);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (buffer_length < 0)
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    const SQLRETURN rc =
        SQLGetCursorName(stmt->peer.driver, reinterpret_cast<SQLCHAR *>(out), buffer_length, name_length);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (drivers SQLGetCursorName failed)\n", NAME, rc);
        return rc;
    }
    *out_length = text_out(rc, out, *name_length, buffer_length);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_get_stmt_attr_integer(std::uint32_t handle, SQLINTEGER attribute, SQLLEN *value)
{
    static constexpr char NAME[] = "sql_get_stmt_attr_integer";
    KIVS_LOG_ENTRY("%s(%u,%ld)\n", NAME, handle, static_cast<long>(attribute));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (kivs_stmt_attr_is_address(attribute))
        return refuse_attribute(stmt);
    // Room for any value the driver writes for an attribute the server does
    // not know; 32- and 64-bit values both read exact from the zeroed rest.
    kivs_value_room room;
    const SQLRETURN rc = SQLGetStmtAttr(stmt->peer.driver, attribute, room.bytes, 0, nullptr);
    if (kivs_succeeded(rc))
        *value = room.value<SQLLEN>();
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_get_stmt_attr_string(std::uint32_t handle, SQLINTEGER attribute, std::int32_t *out_length, char *out,
                                     SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    return get_attr_block(handle, attribute, out_length, out, buffer_length, string_length, true,
                          "sql_get_stmt_attr_string");
}

SQLRETURN s_sql_get_stmt_attr_binary(std::uint32_t handle, SQLINTEGER attribute, std::int32_t *out_length, char *out,
                                     SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    return get_attr_block(handle, attribute, out_length, out, buffer_length, string_length, false,
                          "sql_get_stmt_attr_binary");
}

SQLRETURN s_sql_set_connect_option_integer(std::uint32_t handle, SQLSMALLINT option, SQLLEN value)
{
    static constexpr char NAME[] = "sql_set_connect_option_integer";
    KIVS_LOG_ENTRY("%s(%u,%d,%ld)\n", NAME, handle, option, static_cast<long>(value));
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    // A quiet-mode window would be an address of the client's: only "none"
    // passes, as a null value.
    if (refused_option(option) || (option == SQL_QUIET_MODE && value != 0)) {
        post_server_error(&dbc->diag, dbc, "HY024", 0, "Invalid attribute value");
        return SQL_ERROR;
    }
    const SQLRETURN rc = SQLSetConnectOption(dbc->driver, static_cast<SQLUSMALLINT>(option),
                                             option == SQL_QUIET_MODE ? 0 : static_cast<SQLULEN>(value));
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
