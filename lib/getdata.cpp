// SQLGetData (getdata.h). Outside block mode: one typed remote call per
// request, chosen by the C type asked for, so that structured values travel
// in their wire form and are rebuilt into the application's structure here.
//
// SQL_C_DEFAULT and SQL_ARD_TYPE are resolved on the client, before the
// request size is computed: the server is always asked for a concrete type
// of a known size. Only what the server's driver wrote reaches the
// application's buffer. In block mode the current row's cell of the cache
// is converted here, SQL_C_WCHAR from the cell's UTF-8.
#include "getdata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "block_cache.h"
#include "client_diag.h"
#include "convert_cells.h"
#include "kivlog.h"
#include "odbc_types.h"
#include "rpc_client_calls.h"
#include "transfer_columns.h"
#include "transfer_support.h"
#include "wire_arrays.h"

namespace {

constexpr long NATIVE_TYPE_LENGTH = 5;

// The type the request is made for: the ARD record's for SQL_ARD_TYPE, the
// column's default for SQL_C_DEFAULT (NUMERIC as text); 0 when a record it
// needs is missing (the failure posted).
SQLRETURN resolve_type(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT asked, SQLSMALLINT *type)
{
    *type = asked;
    if (asked == SQL_ARD_TYPE) {
        client_desc *ard = kivc_desc(stmt->ard);
        client_desc_record *r = column <= ard->count ? kivc_record(ard, column) : nullptr;
        if (!r)
            return kivc_stmt_fail(stmt, "07009", 0, "Invalid descriptor index");
        *type = r->concise_type;
        return SQL_SUCCESS;
    }
    if (asked != SQL_C_DEFAULT)
        return SQL_SUCCESS;
    if (stmt->flags & STMT_NEW_RESULT_SET) {
        SQLSMALLINT highest = 0;
        const SQLRETURN rc = fetch_column_descriptions(kivc_stmt_dbc(stmt), stmt, &highest);
        if (!kivc_ok(rc))
            return rc;
    }
    client_desc_record *r = column <= stmt->result_columns ? kivc_record(kivc_desc(stmt->ird), column) : nullptr;
    if (!r)
        return kivc_stmt_fail(stmt, "07009", 0, "Invalid descriptor index");
    *type = r->default_c_type == SQL_C_NUMERIC ? SQL_C_CHAR : r->default_c_type;
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\tMapping SQL_C_DEFAULT to C-Type %d (actual type %d)\n", *type, r->concise_type);
    return SQL_SUCCESS;
}

// The typed remote call of type into target (request bytes for the plain
// call, which tells in *received how many bytes arrived).
SQLRETURN get_typed(client_dbc *dbc, client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT type, void *target,
                    SQLLEN request, SQLLEN buffer_length, SQLLEN *indicator, std::int32_t *received)
{
    *received = 0;
    RpcHandle *rpc = dbc->rpc;
    const std::uint32_t remote = stmt->peer.remote;
    const auto col = static_cast<SQLSMALLINT>(column);
    SQLRETURN rc;
    if (kivc_is_short(type))
        return get_data_short(rpc, remote, col, type, static_cast<SQLSMALLINT *>(target), indicator);
    if (kivc_is_long(type))
        return get_data_long(rpc, remote, col, type, static_cast<SQLINTEGER *>(target), indicator);
    if (type == SQL_C_FLOAT)
        return get_data_float(rpc, remote, col, type, static_cast<float *>(target), indicator);
    if (type == SQL_C_DOUBLE)
        return get_data_double(rpc, remote, col, type, static_cast<double *>(target), indicator);
    if (type == SQL_C_NUMERIC) {
        char bytes[WIRE_NUMERIC] = {};
        std::int32_t length = sizeof bytes;
        rc = get_data_numeric(rpc, remote, col, type, &length, bytes, indicator);
        if (kivc_ok(rc) && length == static_cast<std::int32_t>(sizeof bytes))
            std::memcpy(target, bytes, sizeof(SQL_NUMERIC_STRUCT));
        return rc;
    }
    if (kivc_is_date(type)) {
        SQLSMALLINT year = 0, month_and_day[2] = {};
        rc = get_data_date(rpc, remote, col, type, &year, month_and_day, indicator);
        if (kivc_ok(rc)) {
            SQL_DATE_STRUCT d{year, static_cast<SQLUSMALLINT>(month_and_day[0]),
                              static_cast<SQLUSMALLINT>(month_and_day[1])};
            std::memcpy(target, &d, sizeof d);
        }
        return rc;
    }
    if (kivc_is_time(type)) {
        SQLSMALLINT parts[3] = {};
        rc = get_data_time(rpc, remote, col, type, parts, indicator);
        if (kivc_ok(rc)) {
            SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(parts[0]), static_cast<SQLUSMALLINT>(parts[1]),
                              static_cast<SQLUSMALLINT>(parts[2])};
            std::memcpy(target, &t, sizeof t);
        }
        return rc;
    }
    if (kivc_is_stamp(type)) {
        SQLSMALLINT year = 0, parts[5] = {};
        SQLINTEGER fraction = 0;
        rc = get_data_timestamp(rpc, remote, col, type, &year, parts, &fraction, indicator);
        if (kivc_ok(rc)) {
            SQL_TIMESTAMP_STRUCT s{year,
                                   static_cast<SQLUSMALLINT>(parts[0]),
                                   static_cast<SQLUSMALLINT>(parts[1]),
                                   static_cast<SQLUSMALLINT>(parts[2]),
                                   static_cast<SQLUSMALLINT>(parts[3]),
                                   static_cast<SQLUSMALLINT>(parts[4]),
                                   static_cast<SQLUINTEGER>(fraction)};
            std::memcpy(target, &s, sizeof s);
        }
        return rc;
    }
    if (kivc_is_interval(type)) {
        SQLSMALLINT interval_type = 0, sign = 0;
        SQLINTEGER fields[5] = {};
        rc = get_data_interval(rpc, remote, col, type, &interval_type, &sign, fields, indicator);
        if (kivc_ok(rc)) {
            SQL_INTERVAL_STRUCT v{};
            v.interval_type = static_cast<SQLINTERVAL>(interval_type);
            v.interval_sign = sign;
            if (kivc_is_year_month(type)) {
                v.intval.year_month.year = static_cast<SQLUINTEGER>(fields[0]);
                v.intval.year_month.month = static_cast<SQLUINTEGER>(fields[1]);
            } else {
                v.intval.day_second.day = static_cast<SQLUINTEGER>(fields[0]);
                v.intval.day_second.hour = static_cast<SQLUINTEGER>(fields[1]);
                v.intval.day_second.minute = static_cast<SQLUINTEGER>(fields[2]);
                v.intval.day_second.second = static_cast<SQLUINTEGER>(fields[3]);
                v.intval.day_second.fraction = static_cast<SQLUINTEGER>(fields[4]);
            }
            std::memcpy(target, &v, sizeof v);
        }
        return rc;
    }
    *received = request > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(request);
    rc = sql_get_data(rpc, remote, col, type, received, static_cast<char *>(target),
                      static_cast<SQLULEN>(buffer_length), indicator);
    if (!kivc_ok(rc))
        *received = 0;
    return rc;
}

// Wide characters from a server of the other byte order, in place: the
// value's bytes (all of the buffer after truncation), never past what
// arrived nor past the buffer.
void swap_wide(void *target, SQLRETURN rc, SQLLEN returned, std::int32_t received, SQLLEN buffer_length)
{
    SQLLEN bytes = rc == SQL_SUCCESS && returned >= 0 && returned < buffer_length ? returned : buffer_length;
    if (bytes > received)
        bytes = received;
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\tByte Swapping WCHAR buffer\n");
    auto *p = static_cast<unsigned char *>(target);
    for (SQLLEN i = 0; i + 1 < bytes; i += 2) {
        const unsigned char low = p[i];
        p[i] = p[i + 1];
        p[i + 1] = low;
    }
}

// The current row's cell of the block-fetch cache converted to type; the
// column's offset moves past what this call returned, once.
SQLRETURN get_cached(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT type, void *target, SQLLEN buffer_length,
                     SQLLEN *indicator)
{
    kivc_cell cell{};
    if (const SQLRETURN found = kivc_block_getdata_cell(stmt, column, &cell); found != SQL_SUCCESS)
        return found;
    const client_desc_record &ird = kivc_desc(stmt->ird)->records[column];
    kivc_value value{};
    set_value(&value, cell, static_cast<std::int32_t>(ird.length), ird.precision, ird.scale);
    const SQLRETURN rc =
        kivc_extract_data(stmt, column, type, 0, target, buffer_length, indicator, indicator, 0, &value);
    kivc_desc(stmt->ard)->records[column].getdata_offset = static_cast<std::int32_t>(value.offset);
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-SQLGetData()=%d (after extract_data)\n", rc);
    return rc;
}

// One UTF-16 character decoded from UTF-8 at text[i]: its units and the
// bytes it took. A byte that starts no valid sequence is widened alone, so
// no input is ever dropped.
struct wide_char {
    char16_t unit[2];
    int units;
    int bytes;
};

wide_char decode_utf8(const unsigned char *text, std::size_t n, std::size_t i)
{
    const unsigned char b = text[i];
    int need = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    if (need == 0)
        return {{static_cast<char16_t>(b), 0}, 1, 1};
    char32_t cp = b & (0x3F >> need);
    for (int k = 1; k <= need; ++k) {
        if (i + k >= n || (text[i + k] & 0xC0) != 0x80)
            return {{static_cast<char16_t>(b), 0}, 1, 1};
        cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    const bool overlong = (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {{static_cast<char16_t>(b), 0}, 1, 1};
    if (cp < 0x10000)
        return {{static_cast<char16_t>(cp), 0}, 1, need + 1};
    cp -= 0x10000;
    return {{static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))}, 2, need + 1};
}

// SQL_C_WCHAR from the cache: the cell as text, its UTF-8 read as UTF-16.
// Lengths are bytes of the result; a piece ends on a character boundary
// (never half a surrogate pair) with 01004 and the length of what is left;
// the column's offset counts bytes of the cell's text.
SQLRETURN get_cached_wide(client_stmt *stmt, SQLUSMALLINT column, void *target, SQLLEN buffer_length,
                          SQLLEN *indicator)
{
    kivc_cell cell{};
    if (const SQLRETURN found = kivc_block_getdata_cell(stmt, column, &cell); found != SQL_SUCCESS)
        return found;
    client_desc_record &ard = kivc_desc(stmt->ard)->records[column];
    const SQLLEN done = cell.offset;
    if (cell.length == SQL_NULL_DATA) {
        if (done > 0)
            return SQL_NO_DATA;
        if (indicator)
            *indicator = SQL_NULL_DATA;
        ard.getdata_offset = 1;
        return SQL_SUCCESS;
    }
    // The whole value as narrow text first, from its start.
    const client_desc_record &ird = kivc_desc(stmt->ird)->records[column];
    std::vector<char> narrow(static_cast<std::size_t>(std::max<SQLLEN>(cell.capacity, 0)) + 128);
    kivc_cell whole = cell;
    whole.offset = 0;
    kivc_value value{};
    set_value(&value, whole, static_cast<std::int32_t>(ird.length), ird.precision, ird.scale);
    SQLLEN narrow_length = 0;
    const SQLRETURN got = kivc_extract_data(stmt, column, SQL_C_CHAR, 0, narrow.data(),
                                            static_cast<SQLLEN>(narrow.size()), &narrow_length, &narrow_length, 0,
                                            &value);
    if (!kivc_ok(got))
        return got;
    const std::size_t n = std::strlen(narrow.data());
    if (done > 0 && static_cast<std::size_t>(done) >= n)
        return SQL_NO_DATA;
    const auto *text = reinterpret_cast<const unsigned char *>(narrow.data());
    std::vector<char16_t> wide;
    std::size_t room = buffer_length >= 2 ? static_cast<std::size_t>(buffer_length / 2 - 1) : 0;
    std::size_t copied_units = 0, consumed = static_cast<std::size_t>(done);
    bool cut = false;
    for (std::size_t i = static_cast<std::size_t>(done); i < n;) {
        const wide_char c = decode_utf8(text, n, i);
        if (!cut && copied_units + c.units <= room) {
            copied_units += c.units;
            consumed = i + c.bytes;
        } else {
            cut = true;
        }
        wide.insert(wide.end(), c.unit, c.unit + c.units);
        i += c.bytes;
    }
    if (buffer_length >= 2) {
        if (copied_units > 0)  // an empty cell has no units to copy from
            std::memcpy(target, wide.data(), copied_units * sizeof(char16_t));
        static_cast<char16_t *>(target)[copied_units] = 0;
    }
    if (indicator)
        *indicator = static_cast<SQLLEN>(wide.size() * sizeof(char16_t));
    ard.getdata_offset = static_cast<std::int32_t>(cut ? consumed : std::max<std::size_t>(n, 1));
    if (!cut)
        return got;
    kivc_post(&stmt->diag, kivc_server_name(kivc_stmt_dbc(stmt)), DIAG_ISO_9075, "01004", 0,
              "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN kiv_SQLGetData(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                         SQLLEN buffer_length, SQLLEN *indicator)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (buffer_length < 0)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    if (!target)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    // In block mode SQL_C_DEFAULT is the conversions' own (the cache's
    // type of the column); everything else is resolved and refused as on
    // the remote path.
    const bool cached = (stmt->flags & STMT_BLOCK_MODE) != 0;
    SQLSMALLINT type = target_type;
    if (!cached || target_type == SQL_ARD_TYPE)
        if (const SQLRETURN rc = resolve_type(stmt, column, target_type, &type); rc != SQL_SUCCESS)
            return rc;
    if (type != SQL_C_DEFAULT && valid_c_type(type) != 0)
        return kivc_stmt_fail(stmt, "HY003", 0, "Invalid application buffer type");
    // SQL_C_BOOKMARK is the 8-byte SQL_C_UBIGINT here; the 4-byte ODBC 2 one
    // is still taken.
    if (column == 0 && type != SQL_C_UBIGINT && type != SQL_C_ULONG && type != SQL_C_VARBOOKMARK)
        return kivc_stmt_fail(stmt, "HY003", 0, "Invalid application buffer type");
    if (cached)
        return type == SQL_C_WCHAR ? get_cached_wide(stmt, column, target, buffer_length, indicator)
                                   : get_cached(stmt, column, type, target, buffer_length, indicator);
    const SQLLEN request = get_type_len(type, buffer_length, TYPE_LEN_GIVEN);
    if (request < 0)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_TYPE_LENGTH,
                              "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLGetData)",
                              type, static_cast<long>(buffer_length));
    // The stub writes the indicator only on success; a local one lets the
    // swap below know what arrived even when the application passed none.
    SQLLEN returned = 0;
    std::int32_t received = 0;
    const SQLRETURN rc = get_typed(dbc, stmt, column, type, target, request, buffer_length, &returned, &received);
    if (kivc_ok(rc) && indicator)
        *indicator = returned;
    if (type == SQL_C_WCHAR && kivc_ok(rc) && returned != SQL_NULL_DATA &&
        (dbc->server_caps & DBC_CAP_BYTE_ORDER_DIFFERS))
        swap_wide(target, rc, returned, received, buffer_length);
    if (kivc_ok(rc))
        ++stmt->getdata_count;
    return rc;
}
