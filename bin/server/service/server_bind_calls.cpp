// Bound columns, bound parameters and statement attributes whose values are
// pointers or descriptor handles: s_sql_bind_col, s_sql_bind_parameter,
// s_sql_set_stmt_attr_integer, s_sql_set_stmt_attr_handle,
// s_sql_set_stmt_attr_strbin and s_sql_get_stmt_attr_handle.
//
// No value of the client ever becomes an address. For a pointer the client
// says only whether the application gave one; the server hands the driver a
// zeroed buffer of its own, kept in the descriptor record or the statement.
// Ownership order, so that the driver never holds freed memory:
//  - new buffers go to the driver first, the old are freed once it accepted
//    the new ones;
//  - after a failed bind the record is unbound in the driver before any of
//    its buffers is freed;
//  - a larger array size grows the buffers before the driver hears of it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "service/server_bind_calls.h"
#include "service/server_desc_calls.h"
#include "service/server_handler_frame.h"
#include "settings/server_flags.h"
#include "settings/server_settings.h"

namespace {

// The last record kivs_expand_desc_recs makes.
constexpr unsigned KIVS_LAST_RECORD = 32766;

server_dbc *stmt_dbc(const server_stmt *stmt)
{
    return static_cast<server_dbc *>(stmt->connection);
}

server_desc *desc_of(void *slot)
{
    return static_cast<server_desc *>(slot);
}

SQLRETURN post(server_stmt *stmt, const char *state, long native, const char *text)
{
    post_server_error(&stmt->diag, stmt_dbc(stmt), state, native, text);
    return SQL_ERROR;
}

SQLRETURN post_bad_index(server_stmt *stmt)
{
    return post(stmt, "07009", 0, "Invalid descriptor index");
}

SQLRETURN post_bad_attribute(server_stmt *stmt)
{
    return kivs_refuse_before_driver(&stmt->diag, stmt_dbc(stmt), "HY092", 0, "Invalid attribute/option identifier");
}

SQLRETURN post_no_length(server_stmt *stmt, SQLSMALLINT type, SQLLEN length, const char *name)
{
    char text[200];
    std::snprintf(text, sizeof text, "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                  type, static_cast<long>(length), name);
    return post(stmt, "HY000", KIVS_NATIVE_INVALID_RECORD, text);
}

// A signed length the client sent in an SQLULEN slot: the low 32 bits, signed.
SQLLEN signed_length(SQLULEN value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void *zeroed(std::size_t bytes)
{
    return bytes ? std::calloc(1, bytes) : nullptr;
}

// The buffers a bind hands the driver; freed here unless taken.
struct bound_buffers {
    void *data = nullptr;
    std::size_t data_bytes = 0;
    SQLLEN *lengths = nullptr;  // octet-length and indicator array in one
    bound_buffers() = default;
    bound_buffers(const bound_buffers &) = delete;
    bound_buffers &operator=(const bound_buffers &) = delete;
    ~bound_buffers()
    {
        std::free(data);
        std::free(lengths);
    }
    // Moves the buffers into record r (whose own are freed first), sized for rows.
    void install(server_desc_record &r, SQLULEN rows)
    {
        free_record_buffers(r);
        r.data_buffer = data;
        r.octet_length_array = r.indicator_array = lengths;
        r.bytes_allocated = data_bytes;
        r.rows_sized_for = (data || lengths) ? rows : 0;
        data = nullptr;
        lengths = nullptr;
    }
};

// Makes the length array of rows rows; false when memory is short.
bool make_lengths(bound_buffers &b, SQLULEN rows)
{
    b.lengths = static_cast<SQLLEN *>(zeroed(buffer_bytes(rows, sizeof(SQLLEN))));
    return b.lengths != nullptr;
}

// Makes the data buffer of rows elements; false when it cannot be had.
bool make_data(bound_buffers &b, SQLULEN rows, SQLLEN element, SQLSMALLINT c_type)
{
    // A zero-length element (a text or binary BufferLength of 0) still gets
    // a real address, which the driver writes nothing to.
    b.data_bytes = buffer_bytes(rows, std::max<SQLLEN>(element, 1));
    b.data = b.data_bytes ? zeroed(kivs_data_buffer_bytes(rows, std::max<SQLLEN>(element, 1), c_type)) : nullptr;
    return b.data != nullptr;
}

// After count's top record changed: the highest record bound.
void settle_count(server_desc *desc, int n, bool bound)
{
    if (bound && n > desc->count)
        desc->count = static_cast<std::int16_t>(n);
    else
        kivs_release_desc_recs(desc, 0, DESC_RELEASE_TRIM);
}

SQLULEN column_rows(const server_stmt *stmt)
{
    const server_desc *ard = desc_of(stmt->ard);
    return std::max<SQLULEN>({ard->array_size, ard->rowset_size, 1});
}

SQLULEN parameter_rows(const server_stmt *stmt)
{
    return std::max<SQLULEN>(desc_of(stmt->apd)->array_size, 1);
}

// The C type a column is bound with. SQL_C_DEFAULT for a column already
// described becomes the column's default C type: the buffer is then sized
// for what the driver writes there (4 bytes would not hold a timestamp),
// and a driver that looks the type up itself is not asked to.
SQLSMALLINT bound_c_type(const server_stmt *stmt, unsigned column, SQLSMALLINT c_type)
{
    if (c_type != SQL_C_DEFAULT || column == 0 || !(stmt->flags & STMT_SERVER_DESCRIBED) ||
        column > static_cast<unsigned>(std::max<int>(stmt->result_columns, 0)))
        return c_type;
    const server_desc *ird = desc_of(stmt->ird);
    if (!ird || static_cast<int>(column) >= ird->records_allocated)
        return c_type;
    const SQLSMALLINT described = ird->records[column].c_type;
    return described ? described : c_type;
}

}  // namespace

// ---- the statement's own attribute buffers ------------------------------------

namespace {

kivs_attr_value **attr_value_slot(server_stmt *stmt, SQLINTEGER attribute)
{
    auto **link = reinterpret_cast<kivs_attr_value **>(&stmt->driver_attr_values);
    while (*link && (*link)->attribute != attribute)
        link = &(*link)->next;
    return link;
}

}  // namespace

void kivs_init_attr_cache(server_stmt *stmt)
{
    std::fill(std::begin(stmt->attr_cache), std::end(stmt->attr_cache), SQLULEN{0});
    stmt->attr_cache[kivs_attr_cache_word(SQL_ATTR_CONCURRENCY)] = SQL_CONCUR_READ_ONLY;
    stmt->attr_cache[kivs_attr_cache_word(SQL_ATTR_RETRIEVE_DATA)] = SQL_RD_ON;
    stmt->fetch_bookmark_bytes = 0;
}

int check_array_size(server_stmt *stmt, SQLULEN array_size, const char *name)
{
    if (array_size != 0)
        return 0;
    char text[160];
    std::snprintf(text, sizeof text, "General error: Negative ArraySize (%s)", name);
    post(stmt, "HY000", KIVS_NATIVE_ZERO_ARRAY_SIZE, text);
    return 1;
}

// ---- binding a column ---------------------------------------------------------

SQLRETURN s_sql_bind_col(std::uint32_t handle, SQLSMALLINT column_number, SQLSMALLINT target_type,
                         SQLINTEGER target_value_bound, SQLULEN buffer_length_arg, SQLLEN str_len_or_ind_bound)
{
    static constexpr char NAME[] = "sql_bind_col";
    const unsigned column = static_cast<std::uint16_t>(column_number);
    const SQLLEN buffer_length = signed_length(buffer_length_arg);
    KIVS_LOG_ENTRY("%s(%u,%u,%d,%ld,%ld,%ld)\n", NAME, handle, column, target_type,
                   static_cast<long>(target_value_bound), static_cast<long>(buffer_length),
                   static_cast<long>(str_len_or_ind_bound));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (column > KIVS_LAST_RECORD)
        return post_bad_index(stmt);
    const SQLSMALLINT c_type = bound_c_type(stmt, column, map_c_types(stmt_dbc(stmt), target_type));
    server_desc *ard = desc_of(stmt->ard);
    if (!kivs_expand_desc_recs(ard, static_cast<int>(column)))
        return kivs_post_no_memory(&stmt->diag, stmt_dbc(stmt));
    server_desc_record &r = ard->records[column];
    const bool data_wanted = target_value_bound != 0;
    const bool length_wanted = str_len_or_ind_bound != 0;
    SQLHSTMT driver = stmt->peer.driver;

    if (!data_wanted && !length_wanted) {
        // Unbinding: the driver lets go first; its buffers stay when it refuses.
        // The driver ignores an unbind's type; one driver looks SQL_C_DEFAULT
        // up in a result set that may not be there, so it is not sent.
        const SQLSMALLINT told_type = c_type && c_type != SQL_C_DEFAULT ? c_type : SQL_C_CHAR;
        const SQLRETURN rc =
            SQLBindCol(driver, static_cast<SQLUSMALLINT>(column), told_type, nullptr, buffer_length, nullptr);
        if (!kivs_succeeded(rc)) {
            KIVS_LOG_EXIT("-%s()=%d (SQLBindCol in driver failed (when unbinding previously bound column)\n", NAME,
                          rc);
            return rc;
        }
        free_record_buffers(r);
        r.octet_length = 0;
        settle_count(ard, static_cast<int>(column), false);
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return rc;
    }

    // What the driver writes for SQL_C_DEFAULT depends on a column not yet
    // described: no buffer can be sized for it.
    if (c_type == SQL_C_DEFAULT || c_type == 0)
        return post_no_length(stmt, c_type, buffer_length, NAME);
    const SQLULEN rows = column_rows(stmt);
    KIVS_LOG_BITS(KIVLOG_DUMP, "\tKIVMAX says %lu\n", static_cast<unsigned long>(rows));
    bound_buffers fresh;
    // The driver is told the element this buffer was made of: a driver that
    // steps through a rowset by BufferLength even for a fixed-size type
    // (SQLite's does) would otherwise write past it when the client's
    // BufferLength is larger.
    SQLLEN driver_length = buffer_length;
    if (data_wanted) {
        const SQLLEN element = get_type_len(c_type, buffer_length, TYPE_LEN_GIVEN);
        if (element < 0)
            return post_no_length(stmt, c_type, buffer_length, NAME);
        if (!make_data(fresh, rows, element, c_type))
            return kivs_post_no_memory(&stmt->diag, stmt_dbc(stmt));
        if (get_type_len(c_type, 0, 0) > 0)  // a fixed-size type
            driver_length = element;
    }
    if (length_wanted && !make_lengths(fresh, rows))
        return kivs_post_no_memory(&stmt->diag, stmt_dbc(stmt));
    const SQLRETURN rc =
        SQLBindCol(driver, static_cast<SQLUSMALLINT>(column), c_type, fresh.data, driver_length, fresh.lengths);
    if (!kivs_succeeded(rc)) {
        // Whichever buffers the driver holds now, it lets go of them before
        // any is freed.
        kivs_unbind_record(stmt, ard, static_cast<int>(column));
        free_record_buffers(r);
        settle_count(ard, static_cast<int>(column), false);
        KIVS_LOG_EXIT("-%s()=%d (driver SQLBindCol failure)\n", NAME, rc);
        return rc;
    }
    fresh.install(r, rows);
    r.octet_length = data_wanted ? buffer_length : 0;
    r.type = c_type;
    settle_count(ard, static_cast<int>(column), true);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

// ---- binding a parameter --------------------------------------------------------

namespace {

struct parameter_call {
    unsigned number;
    SQLSMALLINT io_type;
    SQLSMALLINT c_type;    // mapped
    SQLSMALLINT sql_type;  // mapped
    SQLULEN column_size;
    SQLSMALLINT digits;
    SQLLEN buffer_length;  // as the client meant it: -1 selects SQLSetParam
};

// The checks of a parameter before anything changes; SQL_SUCCESS or the
// posted refusal.
SQLRETURN check_parameter(server_stmt *stmt, unsigned number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                          SQLSMALLINT sql_type, bool value_wanted, bool length_wanted)
{
    if (number == 0 || number > KIVS_LAST_RECORD) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (negative ParameterNumber)\n", "sql_bind_parameter");
        return post_bad_index(stmt);
    }
    if (io_type != SQL_PARAM_INPUT && io_type != SQL_PARAM_INPUT_OUTPUT && io_type != SQL_PARAM_OUTPUT) {
        post_error(&stmt->diag, DIAG_FROM_SERVER, DIAG_ODBC_3_0, 0, nullptr, stmt_dbc(stmt)->dsn, 0, 0, nullptr,
                   "HY105", "%s", "Invalid parameter type");
        set_return_code(&stmt->diag, SQL_ERROR);
        return SQL_ERROR;
    }
    if (!value_wanted && !length_wanted && io_type != SQL_PARAM_OUTPUT) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (inconsistent parameters)\n", "sql_bind_parameter");
        return post(stmt, "HY009", 0, "Invalid use of null pointer");
    }
    if (valid_c_type(c_type) != 0)
        return post(stmt, "HY003", 0, "Invalid application buffer type");
    if (valid_sql_type(sql_type) != 0)
        return post(stmt, "HY004", 0, "Invalid SQL data type");
    return SQL_SUCCESS;
}

// The descriptor fields of the binding, as the buffer growth binds again.
void describe_parameter(const parameter_call &p, server_desc_record &a, server_desc_record &i)
{
    i.parameter_type = p.io_type;
    i.type = p.sql_type;
    a.type = p.c_type;
    a.verbose_type = p.c_type;
    a.octet_length = p.buffer_length == SQL_SETPARAM_VALUE_MAX ? 0 : p.buffer_length;
    if (is_c_interval_type(p.c_type))
        set_interval_codes_from_a_type(p.c_type, &a.verbose_type, &a.type, &a.datetime_interval_code, 1);
    else if (is_c_dt_type(p.c_type))
        set_dt_codes_from_a_type(p.c_type, &a.verbose_type, &a.type, &a.datetime_interval_code, 1);
    if (is_sql_interval_type(p.sql_type))
        set_interval_codes_from_a_type(p.sql_type, &i.verbose_type, &i.type, &i.datetime_interval_code, 2);
    else if (is_sql_dt_type(p.sql_type))
        set_dt_codes_from_a_type(p.sql_type, &i.verbose_type, &i.type, &i.datetime_interval_code, 2);
    i.length = p.column_size;
    i.precision = static_cast<std::int16_t>(p.column_size);
    switch (p.sql_type) {
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        i.precision = p.digits;
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        i.scale = p.digits;
        break;
    default:
        if (i.verbose_type == SQL_INTERVAL)
            i.precision = p.digits;
        break;
    }
}

// The element length of a parameter's data buffer: the larger of ColumnSize
// and BufferLength (one that reads as 0x3F000000 or more means BufferLength,
// at least 64), for the sizing C type.
SQLLEN parameter_element(const parameter_call &p, SQLSMALLINT sizing_type)
{
    const auto column_size = static_cast<std::uint32_t>(p.column_size);
    const auto buffer_length = static_cast<std::uint32_t>(p.buffer_length);
    SQLLEN l = static_cast<std::int32_t>(std::max(column_size, buffer_length));
    if (l >= 0x3F000000)
        l = p.buffer_length;
    if (l <= 64)
        l = 64;
    return get_type_len(sizing_type, l, TYPE_LEN_GIVEN);
}

SQLRETURN bind_in_driver(server_stmt *stmt, const parameter_call &p, void *data, SQLLEN octet_length,
                         SQLLEN *lengths)
{
    const auto number = static_cast<SQLUSMALLINT>(p.number);
    if (p.buffer_length == SQL_SETPARAM_VALUE_MAX)
        return SQLSetParam(stmt->peer.driver, number, p.c_type, p.sql_type, p.column_size, p.digits, data, lengths);
    return SQLBindParameter(stmt->peer.driver, number, p.io_type, p.c_type, p.sql_type, p.column_size, p.digits,
                            data, octet_length, lengths);
}

}  // namespace

SQLRETURN s_sql_bind_parameter(std::uint32_t handle, SQLSMALLINT parameter_number, SQLSMALLINT input_output_type,
                               SQLSMALLINT value_type, SQLSMALLINT parameter_type, SQLINTEGER parameter_value_bound,
                               SQLULEN column_size, SQLSMALLINT decimal_digits, SQLULEN buffer_length_arg,
                               SQLLEN str_len_or_ind_bound)
{
    static constexpr char NAME[] = "sql_bind_parameter";
    parameter_call p{static_cast<std::uint16_t>(parameter_number), input_output_type, value_type, parameter_type,
                     column_size, decimal_digits, signed_length(buffer_length_arg)};
    KIVS_LOG_ENTRY("%s(%u,%u,%d,%d,%d,%ld,%lu,%d,%ld,%ld)\n", NAME, handle, p.number, input_output_type, value_type,
                   parameter_type, static_cast<long>(parameter_value_bound), static_cast<unsigned long>(column_size),
                   decimal_digits, static_cast<long>(p.buffer_length), static_cast<long>(str_len_or_ind_bound));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const bool value_wanted = parameter_value_bound != 0;
    const bool length_wanted = str_len_or_ind_bound != 0;
    SQLRETURN rc = check_parameter(stmt, p.number, input_output_type, value_type, parameter_type, value_wanted,
                                   length_wanted);
    if (rc != SQL_SUCCESS)
        return rc;
    p.c_type = map_c_types(stmt_dbc(stmt), value_type);
    p.sql_type = map_sql_types(stmt_dbc(stmt), parameter_type);
    server_desc *apd = desc_of(stmt->apd);
    server_desc *ipd = desc_of(stmt->ipd);
    const int n = static_cast<int>(p.number);
    if (!kivs_expand_desc_recs(apd, n)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (failed to expand APD records to %d)\n", NAME, n);
        return kivs_post_no_memory(&stmt->diag, stmt_dbc(stmt));
    }
    if (!kivs_expand_desc_recs(ipd, n)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (failed to expand IPD records to %d)\n", NAME, n);
        return kivs_post_no_memory(&stmt->diag, stmt_dbc(stmt));
    }
    server_desc_record &a = apd->records[n];
    server_desc_record &i = ipd->records[n];
    const SQLULEN rows = parameter_rows(stmt);
    bound_buffers fresh;
    SQLLEN octet_length = p.buffer_length == SQL_SETPARAM_VALUE_MAX ? 0 : p.buffer_length;
    if (value_wanted) {
        SQLSMALLINT sizing_type = p.c_type;
        if (sizing_type == SQL_C_DEFAULT && sqltype2ctype(p.sql_type, &sizing_type) != 0)
            return post(stmt, "HY000", KIVS_NATIVE_FAILED,
                        "General error: Inconsistant ParameterValue (sql_bind_parameter)");
        const SQLLEN element = parameter_element(p, sizing_type);
        if (element < 0)
            return post_no_length(stmt, sizing_type, p.buffer_length, NAME);
        if (!make_data(fresh, rows, element, sizing_type)) {
            KIVS_LOG_EXIT("-%s()=SQL_ERROR (allocating %d bytes for DataPtr)\n", NAME,
                          static_cast<int>(buffer_bytes(rows, element)));
            return kivs_post_no_memory(&stmt->diag, stmt_dbc(stmt));
        }
    } else {
        octet_length = 0;
    }
    if (length_wanted && !make_lengths(fresh, rows))
        return kivs_post_no_memory(&stmt->diag, stmt_dbc(stmt));
    rc = bind_in_driver(stmt, p, fresh.data, octet_length, fresh.lengths);
    if (!kivs_succeeded(rc)) {
        kivs_unbind_record(stmt, apd, n);
        free_record_buffers(a);
        settle_count(apd, n, false);
        KIVS_LOG_EXIT("-%s()=%d (driver call failed)\n", NAME, rc);
        return rc;
    }
    const bool bound = value_wanted || length_wanted;
    fresh.install(a, rows);
    describe_parameter(p, a, i);
    if (!value_wanted)
        a.octet_length = 0;
    settle_count(apd, n, bound);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

// ---- integer and pointer-valued attributes -----------------------------------------

namespace {

// How the server treats an attribute before the driver call.
enum class attr_kind {
    value,          // the value itself
    size,           // a value that sizes the server's buffers
    bind_type,      // row-wise ignored, column-wise passed
    read_only,      // HY017
    bookmark,       // the statement's own bookmark buffer
    ignored,        // success, no driver call
    status_array,   // a status or operation array of a descriptor
    count_buffer,   // a rows-fetched or parameters-processed buffer
    refused,        // a standard pointer or handle without a server buffer: HY092
    driver_defined  // anything else, handed on as it is
};

attr_kind kind_of(SQLINTEGER attribute)
{
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
        return attr_kind::value;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_PARAMSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
        return attr_kind::size;
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_PARAM_BIND_TYPE:
        return attr_kind::bind_type;
    case SQL_ATTR_ROW_NUMBER:
        return attr_kind::read_only;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
        return attr_kind::bookmark;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        return attr_kind::ignored;
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
        return attr_kind::status_array;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROWS_FETCHED_PTR:
        return attr_kind::count_buffer;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
    case SQL_ATTR_ASYNC_STMT_EVENT:
    case 30:  // SQL_ATTR_ASYNC_STMT_PCALLBACK
    case 31:  // SQL_ATTR_ASYNC_STMT_PCONTEXT
        return attr_kind::refused;
    default:
        return attr_kind::driver_defined;
    }
}

// The statement attributes that the ODBC standard defines (codes the
// driver-specific text and binary values may not take).
bool standard_attribute(SQLINTEGER attribute)
{
    return (attribute >= SQL_ATTR_CURSOR_SENSITIVITY && attribute <= 31) ||
           (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_METADATA_ID);
}

// The descriptor and slot of a status array or count buffer attribute.
struct attr_buffer {
    server_desc *desc;
    void **slot;
    SQLULEN rows;  // for status arrays: the rows the new array holds
};

attr_buffer buffer_of(server_stmt *stmt, SQLINTEGER attribute)
{
    server_desc *apd = desc_of(stmt->apd), *ard = desc_of(stmt->ard);
    server_desc *ipd = desc_of(stmt->ipd), *ird = desc_of(stmt->ird);
    switch (attribute) {
    case SQL_ATTR_PARAM_OPERATION_PTR: return {apd, &apd->status_array, apd->array_size};
    case SQL_ATTR_PARAM_STATUS_PTR: return {ipd, &ipd->status_array, ipd->array_size};
    // Row arrays hold the larger of the row array and the SQL_ROWSET_SIZE
    // rowset, as the bound buffers do: SQLSetPos after SQLExtendedFetch
    // reads and writes them by the rowset.
    case SQL_ATTR_ROW_OPERATION_PTR: return {ard, &ard->status_array, column_rows(stmt)};
    case SQL_ATTR_ROW_STATUS_PTR: return {ird, &ird->status_array, column_rows(stmt)};
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return {ipd, &ipd->rows_processed, 1};
    default: return {ird, &ird->rows_processed, 1};
    }
}

// The array size whose zero refuses a status array attribute.
SQLULEN checked_size(server_stmt *stmt, SQLINTEGER attribute)
{
    switch (attribute) {
    case SQL_ATTR_PARAM_OPERATION_PTR: return desc_of(stmt->apd)->array_size;
    case SQL_ATTR_PARAM_STATUS_PTR: return desc_of(stmt->ipd)->array_size;
    case SQL_ATTR_ROW_OPERATION_PTR: return desc_of(stmt->ard)->array_size;
    default: return desc_of(stmt->ird)->array_size;
    }
}

SQLRETURN post_memory_management(server_stmt *stmt, const char *name)
{
    KIVS_LOG_EXIT("-%s()=SQL_ERROR (memory allocation failure)\n", name);
    return post(stmt, "HY013", 0, "Memory Management Error");
}

// Hands the driver a new attribute buffer (or null) in place of old; on
// success old is freed and the slot keeps the new one, on failure the driver
// is given old back (or, refusing that too, null, and old goes) before the
// new one is freed.
SQLRETURN swap_attr_buffer(server_stmt *stmt, SQLINTEGER attribute, void **slot, void *fresh,
                           SQLINTEGER string_length)
{
    const SQLRETURN rc = SQLSetStmtAttr(stmt->peer.driver, attribute, fresh, string_length);
    if (kivs_succeeded(rc)) {
        std::free(*slot);
        *slot = fresh;
        return rc;
    }
    if (fresh && !kivs_succeeded(SQLSetStmtAttr(stmt->peer.driver, attribute, *slot, 0))) {
        SQLSetStmtAttr(stmt->peer.driver, attribute, nullptr, 0);
        std::free(*slot);
        *slot = nullptr;
    }
    std::free(fresh);
    return rc;
}

SQLRETURN set_attr_buffer(server_stmt *stmt, SQLINTEGER attribute, SQLLEN value, SQLINTEGER string_length,
                          const char *name)
{
    const bool status = kind_of(attribute) == attr_kind::status_array;
    attr_buffer where = buffer_of(stmt, attribute);
    void *fresh = nullptr;
    std::size_t bytes = 0;
    if (value != 0) {
        if (status && check_array_size(stmt, checked_size(stmt, attribute), name)) {
            KIVS_LOG_EXIT("-%s()=SQL_ERROR (check_array_size error)\n", name);
            return SQL_ERROR;
        }
        if (attribute == SQL_ATTR_PARAM_STATUS_PTR && (ini_flags & KIVS_FLAG_NO_STATUS_ARRAY_RESIZE) &&
            *where.slot) {
            KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", name);
            return SQL_SUCCESS;
        }
        bytes = status ? buffer_bytes(where.rows, sizeof(SQLUSMALLINT)) : sizeof(SQLULEN);
        fresh = zeroed(bytes);
        if (!fresh)
            return post_memory_management(stmt, name);
        KIVS_LOG_BITS(KIVLOG_VALUES, "\tNew Value %p\n", fresh);
    }
    const SQLRETURN rc = swap_attr_buffer(stmt, attribute, where.slot, fresh, string_length);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (driver)\n", name);
        return rc;
    }
    if (status)
        where.desc->status_rows = fresh ? where.rows : 0;
    if (attribute == SQL_ATTR_ROWS_FETCHED_PTR)
        KIVS_LOG_BITS(KIVLOG_VALUES, "\tRows Fetched ptr saved as %p\n", fresh);
    return rc;
}

SQLRETURN set_fetch_bookmark(server_stmt *stmt, SQLINTEGER string_length, const char *name)
{
    const std::int32_t size = stmt_dbc(stmt)->max_bookmark_size;
    if (size <= 0) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Bookmark size not set by client)\n", name);
        return post(stmt, "HY000", KIVS_NATIVE_NO_BOOKMARK_SIZE, "General error: No maximum bookmark size set");
    }
    void *fresh = zeroed(static_cast<std::size_t>(size));
    if (!fresh)
        return post_memory_management(stmt, name);
    KIVS_LOG_BITS(KIVLOG_VALUES, "\tNew Value %p\n", fresh);
    void *old = reinterpret_cast<void *>(stmt->attr_cache[KIVS_CACHE_FETCH_BOOKMARK]);
    const SQLRETURN rc = swap_attr_buffer(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &old, fresh, string_length);
    stmt->attr_cache[KIVS_CACHE_FETCH_BOOKMARK] = reinterpret_cast<SQLULEN>(old);
    if (kivs_succeeded(rc))
        stmt->fetch_bookmark_bytes = static_cast<SQLULEN>(size);
    else if (!old)
        stmt->fetch_bookmark_bytes = 0;
    if (!kivs_succeeded(rc))
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (driver)\n", name);
    return rc;
}

// A new ROW_ARRAY_SIZE, ROWSET_SIZE or PARAMSET_SIZE: the bound buffers and
// status arrays grow to it before the driver is told, and the descriptors
// take it once the driver accepted it.
SQLRETURN set_size(server_stmt *stmt, SQLINTEGER attribute, SQLULEN value, SQLINTEGER string_length,
                   const char *name)
{
    server_desc *apd = desc_of(stmt->apd), *ard = desc_of(stmt->ard);
    server_desc *ipd = desc_of(stmt->ipd), *ird = desc_of(stmt->ird);
    const bool params = attribute == SQL_ATTR_PARAMSET_SIZE;
    server_desc *app = params ? apd : ard;
    const SQLULEN old = attribute == SQL_ROWSET_SIZE ? ard->rowset_size : app->array_size;
    const SQLULEN other = params ? 0 : attribute == SQL_ROWSET_SIZE ? ard->array_size : ard->rowset_size;
    const SQLULEN rows = std::max<SQLULEN>({value, other, 1});
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg(params ? "\tReallocating buffers for bound parameters with array size changed from %lu to %lu\n"
                : attribute == SQL_ROWSET_SIZE
                    ? "\tReallocating buffers for bound columns with ROWSET size changed from %lu to %lu\n"
                    : "\tReallocating buffers for bound columns with array size changed from %lu to %lu\n",
                static_cast<unsigned long>(old), static_cast<unsigned long>(value));
    if (!kivs_succeeded(resize_buffers(stmt, app, rows))) {
        log_msg("%s()=SQL_ERROR (resize_buffers failure)\n", name);
        return SQL_ERROR;
    }
    if (params ? !kivs_succeeded(resize_parameter_status_array(rows, stmt, apd, ipd))
               : !kivs_succeeded(resize_row_status_array(rows, stmt, ard, ird))) {
        log_msg(params ? "%s()=SQL_ERROR (resize_parameter_status_array failure)\n"
                       : "%s()=SQL_ERROR (resize_row_status_array failure)\n",
                name);
        return SQL_ERROR;
    }
    const SQLRETURN rc =
        SQLSetStmtAttr(stmt->peer.driver, attribute, reinterpret_cast<SQLPOINTER>(value), string_length);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (driver)\n", name);
        return rc;
    }
    if (params) {
        apd->array_size = ipd->array_size = value;
    } else if (attribute == SQL_ROWSET_SIZE) {
        ard->rowset_size = ird->rowset_size = value;
    } else {
        ard->array_size = ird->array_size = value;
    }
    return rc;
}

}  // namespace

bool kivs_stmt_attr_is_address(SQLINTEGER attribute)
{
    switch (kind_of(attribute)) {
    case attr_kind::bookmark:
    case attr_kind::ignored:
    case attr_kind::status_array:
    case attr_kind::count_buffer:
    case attr_kind::refused: return true;
    default: return false;
    }
}

SQLRETURN s_sql_set_stmt_attr_integer(std::uint32_t handle, SQLINTEGER attribute, SQLLEN value,
                                      SQLINTEGER string_length)
{
    static constexpr char NAME[] = "sql_set_stmt_attr_integer";
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld,%ld)\n", NAME, handle, static_cast<long>(attribute), static_cast<long>(value),
                   static_cast<long>(string_length));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const auto as_pointer = reinterpret_cast<SQLPOINTER>(value);
    SQLRETURN rc = SQL_SUCCESS;
    switch (kind_of(attribute)) {
    case attr_kind::refused:
        return post_bad_attribute(stmt);
    case attr_kind::read_only:
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (RO)\n", NAME);
        return kivs_refuse_before_driver(&stmt->diag, stmt_dbc(stmt), "HY017", 0,
                                         "Invalid use of an automatically allocated descriptor handle");
    case attr_kind::ignored:
        KIVS_LOG_EXIT(attribute == SQL_ATTR_PARAM_BIND_OFFSET_PTR ? "-%s(PARAM_BIND_OFFSET_PTR ignored)=SQL_SUCCESS\n"
                                                                  : "-%s(ROW_BIND_OFFSET_PTR ignored)=SQL_SUCCESS\n",
                      NAME);
        return SQL_SUCCESS;
    case attr_kind::bind_type:
        if (value != SQL_BIND_BY_COLUMN) {
            KIVS_LOG_EXIT("-%s(ROW_WISE BIND TYPE ignored)=SQL_SUCCESS\n", NAME);
            return SQL_SUCCESS;
        }
        rc = SQLSetStmtAttr(stmt->peer.driver, attribute, as_pointer, string_length);
        if (kivs_succeeded(rc))
            desc_of(attribute == SQL_ATTR_ROW_BIND_TYPE ? stmt->ard : stmt->apd)->bind_type = SQL_BIND_BY_COLUMN;
        break;
    case attr_kind::bookmark:
        rc = set_fetch_bookmark(stmt, string_length, NAME);
        break;
    case attr_kind::status_array:
    case attr_kind::count_buffer:
        rc = set_attr_buffer(stmt, attribute, value, string_length, NAME);
        break;
    case attr_kind::size:
        rc = set_size(stmt, attribute, static_cast<SQLULEN>(value), string_length, NAME);
        break;
    case attr_kind::value:
        rc = SQLSetStmtAttr(stmt->peer.driver, attribute, as_pointer, string_length);
        if (kivs_succeeded(rc))
            stmt->attr_cache[kivs_attr_cache_word(attribute)] = static_cast<SQLULEN>(value);
        break;
    case attr_kind::driver_defined:
        rc = SQLSetStmtAttr(stmt->peer.driver, attribute, as_pointer, string_length);
        KIVS_LOG_EXIT("-%s()=%d (driver for driver-specific attribute)\n", NAME, rc);
        return rc;
    }
    if (kivs_succeeded(rc))
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

// ---- descriptor handles ---------------------------------------------------------------

SQLRETURN s_sql_set_stmt_attr_handle(std::uint32_t handle, SQLINTEGER attribute, std::uint32_t descriptor_handle,
                                     SQLINTEGER string_length)
{
    static constexpr char NAME[] = "sql_set_stmt_attr_handle";
    KIVS_LOG_ENTRY("%s(%u,%ld,%u,%ld)\n", NAME, handle, static_cast<long>(attribute), descriptor_handle,
                   static_cast<long>(string_length));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const bool application = attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC;
    if (!application && attribute != SQL_ATTR_IMP_ROW_DESC && attribute != SQL_ATTR_IMP_PARAM_DESC)
        return post_bad_attribute(stmt);
    const bool rows = attribute == SQL_ATTR_APP_ROW_DESC;
    // Handle 0 gives the statement its own implicit descriptor back.
    server_desc *desc = descriptor_handle == 0 && application
                            ? desc_of(rows ? stmt->implicit_ard : stmt->implicit_apd)
                            : lookup_desc(descriptor_handle);
    if (!desc) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (invalid descriptor)\n", NAME);
        return SQL_ERROR;
    }
    if (application && check_descriptor_set_valid(stmt, attribute, desc) != 0) {
        KIVS_LOG_EXIT(rows ? "%s()=SQL_ERROR (check_descriptor_set_valid (ARD) failed)\n"
                           : "%s()=SQL_ERROR (check_descriptor_set_valid (APD) failed)\n",
                      NAME);
        return SQL_ERROR;
    }
    const SQLRETURN rc =
        SQLSetStmtAttr(stmt->peer.driver, attribute, descriptor_handle == 0 ? SQL_NULL_HDESC : desc->driver,
                       string_length);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (drivers SQLSetStmtAttr failed)\n", NAME, rc);
        return rc;
    }
    if (application)
        (rows ? stmt->ard : stmt->apd) = desc;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_get_stmt_attr_handle(std::uint32_t handle, SQLINTEGER attribute, std::uint32_t *value)
{
    static constexpr char NAME[] = "sql_get_stmt_attr_handle";
    KIVS_LOG_ENTRY("%s(%u,%ld)\n", NAME, handle, static_cast<long>(attribute));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    void *current = nullptr;
    switch (attribute) {
    case SQL_ATTR_APP_PARAM_DESC: current = stmt->apd; break;
    case SQL_ATTR_APP_ROW_DESC: current = stmt->ard; break;
    case SQL_ATTR_IMP_PARAM_DESC: current = stmt->ipd; break;
    case SQL_ATTR_IMP_ROW_DESC: current = stmt->ird; break;
    default: break;
    }
    SQLRETURN rc = SQL_SUCCESS;
    if (current) {
        *value = desc_of(current)->id;
    } else {
        kivs_value_room room;
        rc = SQLGetStmtAttr(stmt->peer.driver, attribute, room.bytes, 0, nullptr);
        if (kivs_succeeded(rc))
            *value = static_cast<std::uint32_t>(room.value<SQLULEN>());
    }
    KIVS_LOG_EXIT("-%s()=%d\n\t*ValuePtr=%p\n", NAME, rc, reinterpret_cast<void *>(std::uintptr_t{*value}));
    return rc;
}

// ---- driver-specific text and binary values ------------------------------------------

SQLRETURN s_sql_set_stmt_attr_strbin(std::uint32_t handle, SQLINTEGER attribute, std::int32_t block_length,
                                     const char *block, SQLINTEGER string_length)
{
    static constexpr char NAME[] = "sql_set_stmt_attr_strbin";
    // The bytes' count, not the value: a driver's attribute may hold a secret.
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld)\n", NAME, handle, static_cast<long>(attribute), block_length,
                   static_cast<long>(string_length));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (standard_attribute(attribute))
        return post_bad_attribute(stmt);
    if (!block || block_length <= 0)
        return post(stmt, "HY009", 0, "Invalid use of null pointer");
    const auto arrived = static_cast<std::size_t>(block_length);
    std::size_t size = 0;
    SQLINTEGER told = 0;
    if (string_length <= SQL_LEN_BINARY_ATTR_OFFSET) {
        const std::int64_t binary = std::int64_t{SQL_LEN_BINARY_ATTR_OFFSET} - string_length;
        if (binary > block_length)
            return kivs_post_bad_length(&stmt->diag, stmt_dbc(stmt));
        size = static_cast<std::size_t>(binary);
        told = string_length;
    } else if (string_length >= 0) {
        if (string_length > block_length)
            return kivs_post_bad_length(&stmt->diag, stmt_dbc(stmt));
        size = static_cast<std::size_t>(string_length);
        told = string_length;
    } else if (string_length == SQL_NTS) {
        size = strnlen(block, arrived);
        if (size == arrived)
            return kivs_post_bad_length(&stmt->diag, stmt_dbc(stmt));
        told = static_cast<SQLINTEGER>(size);
    } else {
        return kivs_post_bad_length(&stmt->diag, stmt_dbc(stmt));
    }
    auto *fresh = static_cast<kivs_attr_value *>(std::calloc(1, sizeof(kivs_attr_value) + size));
    if (!fresh)
        return post_memory_management(stmt, NAME);
    fresh->attribute = attribute;
    std::memcpy(fresh->bytes, block, size);
    const SQLRETURN rc = SQLSetStmtAttr(stmt->peer.driver, attribute, fresh->bytes, told);
    if (!kivs_succeeded(rc)) {
        // The driver keeps whatever value it had; so does the statement.
        std::free(fresh);
        KIVS_LOG_EXIT("-%s()=%d (driver)\n", NAME, rc);
        return rc;
    }
    kivs_attr_value **slot = attr_value_slot(stmt, attribute);
    if (*slot) {
        fresh->next = (*slot)->next;
        std::free(*slot);
    }
    *slot = fresh;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
