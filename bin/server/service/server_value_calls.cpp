// Values one at a time: SQLGetData and SQLPutData of one column or
// parameter. The typed calls move numbers, dates, times, timestamps,
// intervals and numerics field by field (s_get_data_short ...
// s_get_data_numeric, s_put_data_smallint ... s_put_data_interval); every
// other C type goes through the raw calls s_sql_get_data and s_sql_put_data.
//
// The C type of a get is the client's, and a put's value is read by the
// driver as the parameter's bound C type: either may be wider than the
// call's own fields (get_data_short asked for a timestamp writes 16 bytes).
// So the driver always writes into, or reads from, zeroed room of the
// handler's own that any fixed-size value fits (kivs_value_room), and only
// the call's fields cross between that room and the wire. Fields that do
// not fit their outputs, or did not all arrive, are refused before the
// driver is called. REAL and DOUBLE values reach a handler as numbers: the
// generated stubs read and write their text cells.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"
#include "service/server_stmt_calls.h"

namespace {

constexpr std::int32_t NUMERIC_BYTES = 19;  // precision, scale, sign, 16 value bytes
static_assert(sizeof(SQL_NUMERIC_STRUCT) == NUMERIC_BYTES);
static_assert(sizeof(SQL_INTERVAL_STRUCT::intval) == 5 * sizeof(SQLUINTEGER));
static_assert(sizeof(kivs_value_room::bytes) >= 32, "room for the widest fixed-size C type");

// Interval type codes whose value is a year and a month.
constexpr bool year_month(SQLSMALLINT interval_type)
{
    return interval_type == SQL_IS_YEAR || interval_type == SQL_IS_MONTH || interval_type == SQL_IS_YEAR_TO_MONTH;
}

bool holds(std::int32_t bytes, std::size_t element, std::size_t count)
{
    return bytes >= 0 && static_cast<std::size_t>(bytes) >= element * count;
}

// ---- gets --------------------------------------------------------------------

// A get call's statement with its connection checked; null with the answer
// in *rc otherwise.
server_stmt *open_get(std::uint32_t handle, const char *name, SQLRETURN *rc)
{
    server_stmt *stmt = kivs_open<server_stmt>(handle, name);
    if (!stmt) {
        *rc = SQL_INVALID_HANDLE;
        return nullptr;
    }
    if (!kivs_stmt_dbc_live(stmt)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (invalid back DBC pointer %p)\n", name, stmt->connection);
        *rc = kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_INTERNAL, "General error: Internal server error (sql_get_data)");
        return nullptr;
    }
    return stmt;
}

// A typed get: the driver writes the client's C type into room of our own
// (BufferLength 0: a text type writes nothing, only its length); after
// success copy(room) moves the call's fields out and the indicator follows.
// fits: the outputs hold the fields the call writes.
template <typename Copy>
SQLRETURN typed_get(std::uint32_t handle, SQLSMALLINT column, SQLSMALLINT c_type, bool fits, SQLLEN *ind,
                    const char *name, Copy copy)
{
    KIVS_LOG_ENTRY("%s(%u,%u,%d)\n", name, handle, static_cast<unsigned>(static_cast<SQLUSMALLINT>(column)), c_type);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_get(handle, name, &rc);
    if (!stmt)
        return rc;
    if (!fits) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (outputs shorter than the value's fields)\n", name);
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    }
    kivs_value_room room;
    SQLLEN driver_ind = 0;
    rc = SQLGetData(stmt->peer.driver, static_cast<SQLUSMALLINT>(column), map_c_types(kivs_stmt_dbc(stmt), c_type),
                    room.bytes, 0, &driver_ind);
    if (kivs_succeeded(rc)) {
        copy(room);
        *ind = driver_ind;
    }
    KIVS_LOG_EXIT("-%s()=%d\n", name, rc);
    return rc;
}

// The C type that sizes a raw get's block: the mapped type, with
// SQL_ARD_TYPE taken from the column's ARD record and SQL_C_DEFAULT from the
// default C type of its IRD record (a numeric column's default being text).
SQLSMALLINT sizing_type(const server_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT type)
{
    const auto *desc = static_cast<const server_desc *>(type == SQL_ARD_TYPE ? stmt->ard : stmt->ird);
    if ((type != SQL_ARD_TYPE && type != SQL_C_DEFAULT) || !desc || column >= desc->records_allocated)
        return type;
    if (type == SQL_ARD_TYPE)
        return desc->records[column].type;
    const SQLSMALLINT c_type = desc->records[column].c_type;
    return c_type == SQL_C_NUMERIC ? SQL_C_CHAR : c_type;
}

bool text_or_bytes(SQLSMALLINT type)
{
    return type == SQL_C_CHAR || type == SQL_C_WCHAR || type == SQL_C_BINARY;
}

// The bytes of a wide text that a driver ended with SQL_NTS: its 16-bit
// units up to the first zero one, and that terminator.
SQLLEN wide_text_bytes(const char *block, SQLLEN told)
{
    SQLLEN units = 0;
    for (; 2 * (units + 1) <= told; ++units) {
        SQLWCHAR unit = 0;
        std::memcpy(&unit, block + 2 * units, sizeof unit);
        if (unit == 0)
            break;
    }
    return 2 * units + 2;
}

// ---- puts --------------------------------------------------------------------

// A typed put: the fields, filled into zeroed room of our own, go to the
// driver, which reads them as the parameter's bound C type. arrived: every
// field the value needs came. A length beyond the room would let a driver
// read past it for a text-bound parameter, so it is refused as well.
template <typename Fill>
SQLRETURN typed_put(std::uint32_t handle, bool arrived, SQLLEN ind, const char *name, Fill fill)
{
    server_stmt *stmt = kivs_open<server_stmt>(handle, name);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (!arrived || ind > static_cast<SQLLEN>(sizeof(kivs_value_room::bytes)))
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    kivs_value_room room;
    fill(room.bytes);
    return SQLPutData(stmt->peer.driver, room.bytes, ind);
}

template <typename T>
void put_as(unsigned char *room, const T &value)
{
    std::memcpy(room, &value, sizeof value);
}

}  // namespace

// ---- the get calls -----------------------------------------------------------

SQLRETURN s_get_data_short(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type, SQLSMALLINT *value,
                           SQLLEN *ind)
{
    return typed_get(statement, column, c_type, true, ind, "get_data_short",
                     [&](const kivs_value_room &r) { *value = r.value<SQLSMALLINT>(); });
}

SQLRETURN s_get_data_long(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type, SQLINTEGER *value,
                          SQLLEN *ind)
{
    return typed_get(statement, column, c_type, true, ind, "get_data_long",
                     [&](const kivs_value_room &r) { *value = r.value<SQLINTEGER>(); });
}

SQLRETURN s_get_data_float(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type, float *value,
                           SQLLEN *ind)
{
    return typed_get(statement, column, c_type, true, ind, "get_data_float",
                     [&](const kivs_value_room &r) { *value = r.value<float>(); });
}

SQLRETURN s_get_data_double(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type, double *value,
                            SQLLEN *ind)
{
    return typed_get(statement, column, c_type, true, ind, "get_data_double",
                     [&](const kivs_value_room &r) { *value = r.value<double>(); });
}

SQLRETURN s_get_data_time(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type, std::int32_t *parts_length,
                          SQLSMALLINT *parts, SQLLEN *ind)
{
    const bool fits = parts && holds(*parts_length, sizeof(SQLSMALLINT), 3);
    return typed_get(statement, column, c_type, fits, ind, "get_data_time", [&](const kivs_value_room &r) {
        const auto t = r.value<SQL_TIME_STRUCT>();
        const SQLSMALLINT fields[3] = {static_cast<SQLSMALLINT>(t.hour), static_cast<SQLSMALLINT>(t.minute),
                                       static_cast<SQLSMALLINT>(t.second)};
        std::memcpy(parts, fields, sizeof fields);
        *parts_length = sizeof fields;
    });
}

SQLRETURN s_get_data_date(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type, SQLSMALLINT *year,
                          std::int32_t *month_day_length, SQLSMALLINT *month_day, SQLLEN *ind)
{
    const bool fits = month_day && holds(*month_day_length, sizeof(SQLSMALLINT), 2);
    return typed_get(statement, column, c_type, fits, ind, "get_data_date", [&](const kivs_value_room &r) {
        const auto d = r.value<SQL_DATE_STRUCT>();
        *year = d.year;
        const SQLSMALLINT fields[2] = {static_cast<SQLSMALLINT>(d.month), static_cast<SQLSMALLINT>(d.day)};
        std::memcpy(month_day, fields, sizeof fields);
        *month_day_length = sizeof fields;
    });
}

SQLRETURN s_get_data_timestamp(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type, SQLSMALLINT *year,
                               std::int32_t *parts_length, SQLSMALLINT *parts, SQLINTEGER *fraction, SQLLEN *ind)
{
    const bool fits = parts && holds(*parts_length, sizeof(SQLSMALLINT), 5);
    return typed_get(statement, column, c_type, fits, ind, "get_data_timestamp", [&](const kivs_value_room &r) {
        const auto ts = r.value<SQL_TIMESTAMP_STRUCT>();
        *year = ts.year;
        const SQLSMALLINT fields[5] = {static_cast<SQLSMALLINT>(ts.month), static_cast<SQLSMALLINT>(ts.day),
                                       static_cast<SQLSMALLINT>(ts.hour), static_cast<SQLSMALLINT>(ts.minute),
                                       static_cast<SQLSMALLINT>(ts.second)};
        std::memcpy(parts, fields, sizeof fields);
        *parts_length = sizeof fields;
        *fraction = static_cast<SQLINTEGER>(ts.fraction);
    });
}

SQLRETURN s_get_data_interval(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type,
                              SQLSMALLINT *interval_type, SQLSMALLINT *sign, std::int32_t *values_length,
                              SQLINTEGER *values, SQLLEN *ind)
{
    const bool fits = values && holds(*values_length, sizeof(SQLINTEGER), 5);
    return typed_get(statement, column, c_type, fits, ind, "get_data_interval", [&](const kivs_value_room &r) {
        // Read field by field: a driver's type field need not be one the
        // enumeration names.
        std::uint32_t type = 0;
        std::memcpy(&type, r.bytes + offsetof(SQL_INTERVAL_STRUCT, interval_type), sizeof type);
        *interval_type = static_cast<SQLSMALLINT>(type & 0xFFFFu);
        std::memcpy(sign, r.bytes + offsetof(SQL_INTERVAL_STRUCT, interval_sign), sizeof *sign);
        // The five words of the value, whatever the type: for a year-month
        // type the last three carry no meaning.
        std::memcpy(values, r.bytes + offsetof(SQL_INTERVAL_STRUCT, intval), sizeof(SQL_INTERVAL_STRUCT::intval));
        *values_length = sizeof(SQL_INTERVAL_STRUCT::intval);
    });
}

SQLRETURN s_get_data_numeric(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT c_type,
                             std::int32_t *numeric_length, char *numeric, SQLLEN *ind)
{
    const bool fits = numeric && *numeric_length >= NUMERIC_BYTES;
    return typed_get(statement, column, c_type, fits, ind, "get_data_numeric", [&](const kivs_value_room &r) {
        std::memcpy(numeric, r.bytes, NUMERIC_BYTES);
        *numeric_length = NUMERIC_BYTES;
    });
}

SQLRETURN s_sql_get_data(std::uint32_t statement, SQLSMALLINT column, SQLSMALLINT target_type,
                         std::int32_t *block_length, char *block, SQLULEN buffer_length, SQLLEN *ind)
{
    static constexpr char NAME[] = "sql_get_data";
    const std::int32_t capacity = block ? std::max<std::int32_t>(*block_length, 0) : 0;
    *block_length = 0;
    const auto col = static_cast<SQLUSMALLINT>(column);
    KIVS_LOG_ENTRY("%s(%u,%u,%d,[%ld],%lu)\n", NAME, statement, static_cast<unsigned>(col), target_type,
                   static_cast<long>(capacity), static_cast<unsigned long>(buffer_length));
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_get(statement, NAME, &rc);
    if (!stmt)
        return rc;
    const SQLSMALLINT type = map_c_types(kivs_stmt_dbc(stmt), target_type);
    const SQLSMALLINT sized = sizing_type(stmt, col, type);
    const SQLLEN fixed = get_type_len(sized, 0, 0);
    // The driver is told of no more than the block holds; a fixed-size value
    // goes whole into room of our own and only what the block takes of it
    // is copied out; a text with no block wanted goes there too, so that
    // the driver can still tell its length.
    const auto told = static_cast<SQLLEN>(std::min<SQLULEN>(buffer_length, static_cast<SQLULEN>(capacity)));
    kivs_value_room room;
    void *target = capacity > 0 ? block : nullptr;
    if (fixed > 0 || (told == 0 && text_or_bytes(sized)))
        target = room.bytes;
    SQLLEN v = 0;
    rc = SQLGetData(stmt->peer.driver, col, type, target, told, &v);
    *ind = v;
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (driver call failed)\n", NAME, rc);
        return rc;
    }
    SQLLEN length = 0;
    if (capacity == 0 || v == SQL_NULL_DATA) {
        length = 0;
    } else if (v < 0 && v != SQL_NTS && v != SQL_NO_TOTAL) {
        KIVS_LOG_EXIT("-%s()=%d (can't handle strlen_or_ind=%ld)\n", NAME, rc, static_cast<long>(v));
        return rc;
    } else if (fixed > 0) {
        length = std::min<SQLLEN>(fixed, capacity);
        std::memcpy(block, room.bytes, static_cast<std::size_t>(length));
    } else if (v == SQL_NO_TOTAL) {
        length = told;
    } else if (sized == SQL_C_WCHAR) {
        length = std::min<SQLLEN>(v == SQL_NTS ? wide_text_bytes(block, told) : v + 2, told);
    } else if (sized == SQL_C_CHAR || sized == SQL_C_BINARY) {
        const SQLLEN text = v == SQL_NTS ? static_cast<SQLLEN>(strnlen(block, static_cast<std::size_t>(told))) : v;
        length = std::min<SQLLEN>(text + 1, told);
    } else {
        KIVS_LOG_EXIT("-%s()=%d (Negative length from get_type_len)\n", NAME, rc);
        char text[160];
        std::snprintf(text, sizeof text,
                      "General error: Cannot determine length of datatype %d, OctetLength=%ld (sql_get_data)", sized,
                      0L);
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_INVALID_RECORD, text);
    }
    *block_length = static_cast<std::int32_t>(length);
    KIVS_LOG_EXIT("-%s([%ld])=%d\n", NAME, static_cast<long>(length), rc);
    return rc;
}

// ---- the put calls -----------------------------------------------------------

SQLRETURN s_put_data_smallint(std::uint32_t statement, SQLSMALLINT value, SQLLEN ind)
{
    return typed_put(statement, true, ind, "put_data_smallint", [&](unsigned char *room) { put_as(room, value); });
}

SQLRETURN s_put_data_integer(std::uint32_t statement, SQLINTEGER value, SQLLEN ind)
{
    return typed_put(statement, true, ind, "put_data_integer", [&](unsigned char *room) { put_as(room, value); });
}

SQLRETURN s_put_data_float(std::uint32_t statement, float value, SQLLEN ind)
{
    return typed_put(statement, true, ind, "put_data_float", [&](unsigned char *room) { put_as(room, value); });
}

SQLRETURN s_put_data_double(std::uint32_t statement, double value, SQLLEN ind)
{
    return typed_put(statement, true, ind, "put_data_double", [&](unsigned char *room) { put_as(room, value); });
}

SQLRETURN s_put_data_numeric(std::uint32_t statement, std::int32_t numeric_length, const char *numeric, SQLLEN ind)
{
    const bool arrived = numeric && numeric_length >= NUMERIC_BYTES;
    return typed_put(statement, arrived, ind, "put_data_numeric",
                     [&](unsigned char *room) { std::memcpy(room, numeric, NUMERIC_BYTES); });
}

SQLRETURN s_put_data_date(std::uint32_t statement, SQLSMALLINT year, std::int32_t month_day_length,
                          const SQLSMALLINT *month_day, SQLLEN ind)
{
    const bool arrived = month_day && holds(month_day_length, sizeof(SQLSMALLINT), 2);
    return typed_put(statement, arrived, ind, "put_data_date", [&](unsigned char *room) {
        SQL_DATE_STRUCT d{};
        d.year = year;
        d.month = static_cast<SQLUSMALLINT>(month_day[0]);
        d.day = static_cast<SQLUSMALLINT>(month_day[1]);
        put_as(room, d);
    });
}

SQLRETURN s_put_data_time(std::uint32_t statement, std::int32_t parts_length, const SQLSMALLINT *parts, SQLLEN ind)
{
    const bool arrived = parts && holds(parts_length, sizeof(SQLSMALLINT), 3);
    return typed_put(statement, arrived, ind, "put_data_time", [&](unsigned char *room) {
        SQL_TIME_STRUCT t{};
        t.hour = static_cast<SQLUSMALLINT>(parts[0]);
        t.minute = static_cast<SQLUSMALLINT>(parts[1]);
        t.second = static_cast<SQLUSMALLINT>(parts[2]);
        put_as(room, t);
    });
}

SQLRETURN s_put_data_timestamp(std::uint32_t statement, SQLSMALLINT year, std::int32_t parts_length,
                               const SQLSMALLINT *parts, SQLINTEGER fraction, SQLLEN ind)
{
    const bool arrived = parts && holds(parts_length, sizeof(SQLSMALLINT), 5);
    return typed_put(statement, arrived, ind, "put_data_timestamp", [&](unsigned char *room) {
        SQL_TIMESTAMP_STRUCT ts{};
        ts.year = year;
        ts.month = static_cast<SQLUSMALLINT>(parts[0]);
        ts.day = static_cast<SQLUSMALLINT>(parts[1]);
        ts.hour = static_cast<SQLUSMALLINT>(parts[2]);
        ts.minute = static_cast<SQLUSMALLINT>(parts[3]);
        ts.second = static_cast<SQLUSMALLINT>(parts[4]);
        ts.fraction = static_cast<SQLUINTEGER>(fraction);
        put_as(room, ts);
    });
}

SQLRETURN s_put_data_interval(std::uint32_t statement, std::int32_t values_length, const SQLINTEGER *values,
                              std::int32_t type_sign_length, const SQLSMALLINT *type_sign, SQLLEN ind)
{
    const bool has_type = type_sign && holds(type_sign_length, sizeof(SQLSMALLINT), 2);
    const bool months = has_type && year_month(type_sign[0]);
    const bool arrived = has_type && values && holds(values_length, sizeof(SQLINTEGER), months ? 2 : 5);
    return typed_put(statement, arrived, ind, "put_data_interval", [&](unsigned char *room) {
        SQL_INTERVAL_STRUCT iv{};
        iv.interval_sign = type_sign[1];
        if (months) {
            iv.intval.year_month.year = static_cast<SQLUINTEGER>(values[0]);
            iv.intval.year_month.month = static_cast<SQLUINTEGER>(values[1]);
        } else {
            iv.intval.day_second.day = static_cast<SQLUINTEGER>(values[0]);
            iv.intval.day_second.hour = static_cast<SQLUINTEGER>(values[1]);
            iv.intval.day_second.minute = static_cast<SQLUINTEGER>(values[2]);
            iv.intval.day_second.second = static_cast<SQLUINTEGER>(values[3]);
            iv.intval.day_second.fraction = static_cast<SQLUINTEGER>(values[4]);
        }
        put_as(room, iv);
        // The client's type as it came, whether or not the enumeration names it.
        const std::int32_t type = type_sign[0];
        std::memcpy(room + offsetof(SQL_INTERVAL_STRUCT, interval_type), &type, sizeof type);
    });
}

SQLRETURN s_sql_put_data(std::uint32_t statement, std::int32_t data_length, const char *data, SQLLEN ind)
{
    static constexpr char NAME[] = "sql_put_data";
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld)\n", NAME, statement, static_cast<long>(data_length), static_cast<long>(ind));
    server_stmt *stmt = kivs_open<server_stmt>(statement, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const std::int32_t arrived = data ? std::max<std::int32_t>(data_length, 0) : 0;
    const bool beyond = ind >= 0 && ind > arrived;
    const bool unterminated = ind == SQL_NTS && (arrived == 0 || !std::memchr(data, '\0', static_cast<std::size_t>(arrived)));
    if (beyond || unterminated) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (length beyond the data)\n", NAME);
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    }
    // A parameter bound as a fixed-size C type is read at its full size
    // whatever the length says: a short block goes to the driver in zeroed
    // room of our own.
    kivs_value_room room;
    const void *source = data;
    if (data && static_cast<std::size_t>(arrived) < sizeof room.bytes) {
        std::memcpy(room.bytes, data, static_cast<std::size_t>(arrived));
        source = room.bytes;
    }
    const SQLRETURN rc = SQLPutData(stmt->peer.driver, const_cast<void *>(source), ind);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
