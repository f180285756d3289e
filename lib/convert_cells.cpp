// Conversion of cached cells: the description of a cell, the table of
// (cell kind, target) pairs and the dispatch of SQLGetData in block mode.
//
// Serves SQLGetData.
#include "convert_cells.h"

#include <cstring>
#include <new>

#include "client_diag.h"
#include "convert_internal.h"

using namespace kivc_convert;

namespace {

// Turns a cached cell into the C type the application wants. set_value first describes the cell in
// a kivc_value, copying fixed-size values out of the cache and marking cells that cannot hold
// their type. kivc_extract_data then checks the column against the ARD, settles NULL and the
// default type, looks up the target's family and the converter for that kind and family, and calls
// it with a conversion record. The converters report and store through the helpers in kivc_convert
// at the end, which also bound reads of text and binary cells to the cell's capacity.
constexpr SQLSMALLINT SQL_C_VARCHAR_CODE = SQL_VARCHAR;  // 12, taken as SQL_C_CHAR
constexpr SQLSMALLINT SQL_C_FLOAT_CODE = SQL_FLOAT;      // 6, taken as SQL_C_FLOAT
constexpr SQLSMALLINT SQL_C_BIGINT_CODE = SQL_BIGINT;    // -5, taken as SQL_C_SBIGINT

// Held in 128 bits so that the lowest signed and the highest unsigned 64-bit values can stand in
// one signed type and be compared without wrapping.
constexpr __int128 I64_MIN = INT64_MIN, I64_MAX = INT64_MAX;

// Each row gives the C type, its family, its size in bytes and, for integers, the lowest and
// highest value. Text and binary rows have size 0 because their length depends on the value and
// the buffer. Several codes share a family, so a new alias needs a row here but no new route.
constexpr target_type targets[] = {
    {SQL_C_CHAR, family::text, 0, 0, 0},
    {SQL_C_VARCHAR_CODE, family::text, 0, 0, 0},
    {SQL_C_WCHAR, family::text, 0, 0, 0},  // served narrow
    {SQL_C_BINARY, family::binary, 0, 0, 0},
    {SQL_LONGVARCHAR, family::binary, 0, 0, 0},
    {SQL_VARBINARY, family::binary, 0, 0, 0},
    {SQL_LONGVARBINARY, family::binary, 0, 0, 0},
    {SQL_C_LONG, family::integer, 4, INT32_MIN, INT32_MAX},
    {SQL_C_SLONG, family::integer, 4, INT32_MIN, INT32_MAX},
    {SQL_C_ULONG, family::integer, 4, 0, UINT32_MAX},
    {SQL_C_SHORT, family::integer, 2, INT16_MIN, INT16_MAX},
    {SQL_C_SSHORT, family::integer, 2, INT16_MIN, INT16_MAX},
    {SQL_C_USHORT, family::integer, 2, 0, UINT16_MAX},
    {SQL_C_TINYINT, family::integer, 1, INT8_MIN, INT8_MAX},
    {SQL_C_STINYINT, family::integer, 1, INT8_MIN, INT8_MAX},
    {SQL_C_UTINYINT, family::integer, 1, 0, UINT8_MAX},
    {SQL_C_SBIGINT, family::integer, 8, I64_MIN, I64_MAX},
    {SQL_C_BIGINT_CODE, family::integer, 8, I64_MIN, I64_MAX},
    {SQL_C_UBIGINT, family::integer, 8, 0, UINT64_MAX},
    {SQL_C_DOUBLE, family::real, 8, 0, 0},
    {SQL_C_FLOAT, family::real, 4, 0, 0},
    {SQL_C_FLOAT_CODE, family::real, 4, 0, 0},
    {SQL_C_BIT, family::bit, 1, 0, 0},
    {SQL_C_NUMERIC, family::numeric, 19, 0, 0},
    {SQL_C_DATE, family::date, 6, 0, 0},
    {SQL_C_TYPE_DATE, family::date, 6, 0, 0},
    {SQL_C_TIME, family::time, 6, 0, 0},
    {SQL_C_TYPE_TIME, family::time, 6, 0, 0},
    {SQL_C_TIMESTAMP, family::timestamp, 16, 0, 0},
    {SQL_C_TYPE_TIMESTAMP, family::timestamp, 16, 0, 0},
    {SQL_C_GUID, family::guid, 16, 0, 0},
};

// One entry stands for all interval types, so its c_type is not the one requested; converters need
// the conversion's own c_type for that. The 28 bytes are the size of SQL_INTERVAL_STRUCT.
const target_type interval_target = {SQL_C_INTERVAL_YEAR, family::interval, 28, 0, 0};

const target_type *find_target(SQLSMALLINT c_type)
{
    // The interval codes are consecutive, so a range test replaces a row for each of them.
    if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
        return &interval_target;
    for (const target_type &t : targets)
        if (t.c_type == c_type)
            return &t;
    return nullptr;
}

// One row of the dispatch table: a cell kind and a target family together select a converter. The
// exact C type within the family is left to the converter, which gets it in the conversion record.
struct route {
    kivc_kind kind;
    family target;
    converter convert;
};

// Every pair of cell kind and target family that converts; any other pair
// is a restricted data type attribute violation (07006).
constexpr route routes[] = {
    {KIVC_KIND_TEXT, family::text, text_from_text},
    {KIVC_KIND_BINARY, family::text, text_from_binary},
    {KIVC_KIND_INTEGER, family::text, text_from_value},
    {KIVC_KIND_REAL, family::text, text_from_value},
    {KIVC_KIND_BIT, family::text, text_from_value},
    {KIVC_KIND_DATE, family::text, text_from_value},
    {KIVC_KIND_TIME, family::text, text_from_value},
    {KIVC_KIND_TIMESTAMP, family::text, text_from_value},
    {KIVC_KIND_NUMERIC, family::text, text_from_value},
    {KIVC_KIND_BIGINT, family::text, text_from_value},
    {KIVC_KIND_YEAR_MONTH, family::text, text_from_value},
    {KIVC_KIND_DAY_TIME, family::text, text_from_value},
    {KIVC_KIND_GUID, family::text, text_from_value},

    {KIVC_KIND_TEXT, family::binary, binary_from_cell},
    {KIVC_KIND_BINARY, family::binary, binary_from_cell},
    {KIVC_KIND_INTEGER, family::binary, binary_from_value},
    {KIVC_KIND_REAL, family::binary, binary_from_value},
    {KIVC_KIND_BIT, family::binary, binary_from_value},
    {KIVC_KIND_DATE, family::binary, binary_from_value},
    {KIVC_KIND_TIME, family::binary, binary_from_value},
    {KIVC_KIND_TIMESTAMP, family::binary, binary_from_value},
    {KIVC_KIND_NUMERIC, family::binary, binary_from_value},
    {KIVC_KIND_BIGINT, family::binary, binary_from_value},
    {KIVC_KIND_YEAR_MONTH, family::binary, binary_from_value},
    {KIVC_KIND_DAY_TIME, family::binary, binary_from_value},
    {KIVC_KIND_GUID, family::binary, binary_from_value},

    {KIVC_KIND_INTEGER, family::integer, to_integer},
    {KIVC_KIND_BIT, family::integer, to_integer},
    {KIVC_KIND_BIGINT, family::integer, to_integer},
    {KIVC_KIND_REAL, family::integer, to_integer},
    {KIVC_KIND_TEXT, family::integer, to_integer},
    {KIVC_KIND_NUMERIC, family::integer, to_integer},
    {KIVC_KIND_YEAR_MONTH, family::integer, integer_from_interval},
    {KIVC_KIND_DAY_TIME, family::integer, integer_from_interval},

    {KIVC_KIND_INTEGER, family::real, to_real},
    {KIVC_KIND_BIT, family::real, to_real},
    {KIVC_KIND_BIGINT, family::real, to_real},
    {KIVC_KIND_REAL, family::real, to_real},
    {KIVC_KIND_TEXT, family::real, to_real},
    {KIVC_KIND_NUMERIC, family::real, to_real},

    {KIVC_KIND_INTEGER, family::bit, to_bit},
    {KIVC_KIND_BIT, family::bit, to_bit},
    {KIVC_KIND_BIGINT, family::bit, to_bit},
    {KIVC_KIND_REAL, family::bit, to_bit},
    {KIVC_KIND_TEXT, family::bit, to_bit},
    {KIVC_KIND_NUMERIC, family::bit, to_bit},

    {KIVC_KIND_INTEGER, family::numeric, to_numeric},
    {KIVC_KIND_BIT, family::numeric, to_numeric},
    {KIVC_KIND_BIGINT, family::numeric, to_numeric},
    {KIVC_KIND_REAL, family::numeric, to_numeric},
    {KIVC_KIND_TEXT, family::numeric, to_numeric},
    {KIVC_KIND_NUMERIC, family::numeric, to_numeric},
    {KIVC_KIND_YEAR_MONTH, family::numeric, numeric_from_interval},
    {KIVC_KIND_DAY_TIME, family::numeric, numeric_from_interval},

    {KIVC_KIND_DATE, family::date, to_date},
    {KIVC_KIND_TIMESTAMP, family::date, to_date},
    {KIVC_KIND_TEXT, family::date, to_date},
    {KIVC_KIND_TIME, family::time, to_time},
    {KIVC_KIND_TIMESTAMP, family::time, to_time},
    {KIVC_KIND_TEXT, family::time, to_time},
    {KIVC_KIND_TIMESTAMP, family::timestamp, to_timestamp},
    {KIVC_KIND_DATE, family::timestamp, to_timestamp},
    {KIVC_KIND_TIME, family::timestamp, to_timestamp},
    {KIVC_KIND_TEXT, family::timestamp, to_timestamp},

    {KIVC_KIND_INTEGER, family::interval, interval_from_integer},
    {KIVC_KIND_BIGINT, family::interval, interval_from_integer},
    {KIVC_KIND_TEXT, family::interval, interval_from_text},
    {KIVC_KIND_YEAR_MONTH, family::interval, interval_from_interval},
    {KIVC_KIND_DAY_TIME, family::interval, interval_from_interval},

    {KIVC_KIND_GUID, family::guid, guid_from_guid},
    {KIVC_KIND_TEXT, family::guid, guid_from_text},
};

// A null result means the pair has no conversion, and the caller turns it into 07006.
// KIVC_KIND_NONE has no row, so it ends here for every target.
converter find_route(kivc_kind kind, family target)
{
    for (const route &r : routes)
        if (r.kind == kind && r.target == target)
            return r.convert;
    return nullptr;
}

// The cell's own size for the fixed-size kinds; 0 for text and binary.
int fixed_size(SQLSMALLINT c_type)
{
    // These sizes decide in set_value whether a cell is large enough to read, and they bound the
    // structure copy in read_fixed. A fixed-size type added to map_ctype2valuetype needs its size
    // here too, or the 0 would let any cell pass the check.
    switch (c_type) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT: return 1;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_DOUBLE: case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: case SQL_C_TIME: case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: case SQL_C_GUID: return 16;
    case SQL_C_NUMERIC: return 19;
    default: return c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND ? 28 : 0;
    }
}

// A fixed-size cell's value into the record, widened or copied by its C type.
void read_fixed(kivc_value &v, const void *bytes)
{
    // Copies through memcpy because a cell's address in the cache need not be aligned for its
    // type. The argument serves only to name the type to read.
    auto take = [bytes](auto sample) {
        decltype(sample) x;
        std::memcpy(&x, bytes, sizeof x);
        return x;
    };
    switch (v.c_type) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: v.value.integer = take(std::int8_t{}); break;
    case SQL_C_UTINYINT: v.value.integer = take(std::uint8_t{}); break;
    case SQL_C_SHORT: case SQL_C_SSHORT: v.value.integer = take(std::int16_t{}); break;
    case SQL_C_USHORT: v.value.integer = take(std::uint16_t{}); break;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: v.value.integer = take(std::int32_t{}); break;
    // Any nonzero byte becomes 1, so a stored 2 reads as 1 and later conversions see only 0 or 1.
    case SQL_C_BIT: v.value.integer = take(std::uint8_t{}) != 0; break;
    case SQL_C_FLOAT: v.value.real = take(float{}); break;
    case SQL_C_DOUBLE: v.value.real = take(double{}); break;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: v.value.bigint = take(std::int64_t{}); break;
    // Dates, times, timestamps, numerics, GUIDs and intervals are copied whole into the union,
    // which has a member for each. The caller has already checked that the cell holds this many
    // bytes.
    default: std::memcpy(&v.value, bytes, static_cast<std::size_t>(fixed_size(v.c_type))); break;
    }
}

// Whether an interval cell's type is one of its kind's, read as the integer
// its bytes hold (the cache's bytes may hold any value).
bool interval_matches(const kivc_value &v)
{
    // The copy below fills an int from the enumeration's bytes, so the two must have the same
    // size. Going through an int avoids reading an enumeration that holds a value outside its
    // range.
    static_assert(sizeof v.value.interval.interval_type == sizeof(int));
    int t;
    std::memcpy(&t, &v.value.interval.interval_type, sizeof t);
    const bool year_month = t == SQL_IS_YEAR || t == SQL_IS_MONTH || t == SQL_IS_YEAR_TO_MONTH;
    // Without this range test a stored 0 in a day-time cell would pass: it is not a year-month
    // type, and neither is the cell's kind, so the comparison below would find them equal.
    if (t < SQL_IS_YEAR || t > SQL_IS_MINUTE_TO_SECOND)
        return false;
    // Only the class has to agree, not the exact type. A cell declared as years may hold a month
    // interval, but SQL_IS_YEAR_TO_MONTH in a day-time cell is refused.
    return year_month == (v.kind == KIVC_KIND_YEAR_MONTH);
}

const char *server_name(const client_stmt *stmt)
{
    // A null statement gives a null name, so callers need no test of their own.
    return stmt ? kivc_server_name(static_cast<const client_dbc *>(stmt->connection)) : nullptr;
}

// The diagnostics of a conversion: class origin "UNKNOWN", native 0.
constexpr int CLASS_UNKNOWN = 2;

// Adds a diagnostic without touching the return code, which is why warnings use it directly while
// errors go through fail. The text is passed as an argument to "%s", so a percent sign in it is
// not read as a format. Without a statement nothing is posted.
void post(client_stmt *stmt, const char *sqlstate, const char *text)
{
    if (stmt)
        kivc_post(&stmt->diag, server_name(stmt), CLASS_UNKNOWN, sqlstate, 0, "%s", text);
}

// Posts the diagnostic, records SQL_ERROR on the statement and returns it, so a caller can end
// with a single return. A null statement still gets SQL_ERROR, only without a diagnostic.
SQLRETURN fail(client_stmt *stmt, const char *sqlstate, const char *text)
{
    post(stmt, sqlstate, text);
    if (stmt)
        set_return_code(&stmt->diag, SQL_ERROR);
    return SQL_ERROR;
}

// Finds the ARD record by using the column number itself as the index, so column 0 means
// records[0]. The column must be within the descriptor's count and also within the allocated
// array, because a count alone does not prove that the record exists. A null statement or ARD
// gives null, which the caller reports as 07009.
client_desc_record *ard_record(client_stmt *stmt, SQLUSMALLINT column)
{
    client_desc *ard = stmt ? static_cast<client_desc *>(stmt->ard) : nullptr;
    if (!ard || column > ard->count || column >= ard->allocated_records || !ard->records)
        return nullptr;
    return &ard->records[column];
}

SQLRETURN convert(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                  SQLLEN buffer_length, SQLLEN *indicator, SQLLEN *length, kivc_value *value)
{
    // Also serves as the null check for the statement: once a record is found, stmt is known to be
    // set and the code below may use its diagnostics.
    client_desc_record *record = ard_record(stmt, column);
    if (!record)
        return fail(stmt, "07009", "Invalid descriptor index");
    // NULL is settled before the target type is looked at, so a NULL cell succeeds even for a type
    // that has no conversion. Neither the target nor *length is written, except where length
    // points to the same place as indicator.
    if (value->is_null) {
        if (!indicator)
            return fail(stmt, "22002", "Indicator variable required but not supplied");
        *indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    // The default comes from the ARD record, with exact numerics and SQL_BIGINT delivered as text.
    // This makes SQL_BIGINT behave differently by route: asked for directly it is a 64-bit
    // integer, taken from the record it is characters. A record that itself says default, or 0,
    // falls back to the cell's own C type.
    if (c_type == SQL_C_DEFAULT) {
        c_type = record->concise_type;
        if (c_type == SQL_NUMERIC || c_type == SQL_DECIMAL || c_type == SQL_BIGINT)
            c_type = SQL_C_CHAR;
        else if (c_type == SQL_C_DEFAULT || c_type == 0)
            c_type = value->c_type;
    }
    // Tested before the route lookup, because this kind has no route and would otherwise be
    // reported as 07006, blaming the requested type instead of the cell.
    if (value->kind == KIVC_KIND_INVALID)
        return kivc_fail(&stmt->diag, server_name(stmt), "HY000", KIVC_NATIVE_BAD_CELL,
                         "General error: cached value of C type %d does not fit its cell", value->c_type);
    const target_type *type = find_target(c_type);
    // The local pointer hides the function of the same name from here on, so the call at the end
    // goes to the chosen converter and does not recurse. An unknown C type and a pair without a
    // route end in the same error.
    const converter convert = type ? find_route(value->kind, type->kind) : nullptr;
    if (!convert)
        return fail(stmt, "07006", RESTRICTED);
    // A numeric target takes the precision and scale the application gave
    // its ARD record; without them, the column's own, so that nothing is lost.
    const bool own = record->concise_type == SQL_C_NUMERIC && record->precision > 0;
    // Precision and scale are taken from the record as a pair or not at all. With 10 and 2 in a
    // SQL_C_NUMERIC record, a column of 18 and 4 is converted with 10 and 2; if the record's
    // precision is 0, its scale is ignored too and 18 and 4 are used. The record points at the
    // caller's value, so an offset advanced by a converter is seen by the caller.
    conversion cv{stmt,
                  value,
                  type,
                  c_type,
                  target,
                  buffer_length,
                  length,
                  static_cast<SQLSMALLINT>(own ? record->precision : value->precision),
                  static_cast<SQLSMALLINT>(own ? record->scale : value->scale)};
    return convert(cv);
}

}  // namespace

// Sorts a cell's C type into the kind that selects its converter. It is stricter than the target
// table: SQL_C_WCHAR and the SQL type codes taken as aliases there have no kind here, so they can
// be asked for but cannot describe a cell.
kivc_kind map_ctype2valuetype(SQLSMALLINT c_type)
{
    switch (c_type) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: return KIVC_KIND_INTEGER;
    case SQL_C_FLOAT: case SQL_C_DOUBLE: return KIVC_KIND_REAL;
    case SQL_C_CHAR: return KIVC_KIND_TEXT;
    case SQL_C_BIT: return KIVC_KIND_BIT;
    case SQL_C_BINARY: return KIVC_KIND_BINARY;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: return KIVC_KIND_DATE;
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return KIVC_KIND_TIME;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return KIVC_KIND_TIMESTAMP;
    case SQL_C_NUMERIC: return KIVC_KIND_NUMERIC;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: return KIVC_KIND_BIGINT;
    case SQL_C_INTERVAL_YEAR: case SQL_C_INTERVAL_MONTH: case SQL_C_INTERVAL_YEAR_TO_MONTH: return KIVC_KIND_YEAR_MONTH;
    case SQL_C_GUID: return KIVC_KIND_GUID;
    default:
        // The three year-month types were taken above, so what remains of the interval range is
        // day-time.
        return c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND ? KIVC_KIND_DAY_TIME
                                                                                          : KIVC_KIND_NONE;
    }
}

void set_value(kivc_value *value, const kivc_cell &cell, std::int32_t column_size, SQLSMALLINT precision,
               SQLSMALLINT scale)
{
    kivc_value &v = *value;
    // Clears the whole record first, so nothing from a previously described cell remains when the
    // function returns early.
    v = kivc_value{};
    v.kind = map_ctype2valuetype(cell.c_type);
    v.c_type = cell.c_type;
    v.column_size = column_size;
    v.length = cell.length;
    // A negative offset is treated as the start of the value.
    v.offset = cell.offset > 0 ? cell.offset : 0;
    // A null address forces the capacity to 0, so a fixed-size cell without bytes fails the size
    // check below and is never read.
    v.capacity = cell.bytes && cell.capacity > 0 ? cell.capacity : 0;
    v.truncated = cell.truncated;
    v.is_null = cell.length == SQL_NULL_DATA;
    v.precision = precision;
    v.scale = scale;
    v.bytes = static_cast<const unsigned char *>(cell.bytes);
    // Text and binary stay in the cache and are reached through bytes, so the cell must remain in
    // place until the conversion is done. A NULL cell keeps its kind but its value stays zero.
    if (v.is_null || v.kind == KIVC_KIND_NONE || v.kind == KIVC_KIND_TEXT || v.kind == KIVC_KIND_BINARY)
        return;
    // A double in a cell of 4 bytes, for example, becomes invalid here instead of being read past
    // its end. The error is reported only when the value is converted.
    if (v.capacity < fixed_size(v.c_type)) {
        v.kind = KIVC_KIND_INVALID;
        return;
    }
    // The interval check has to follow this copy, because it looks at the type stored in the
    // record.
    read_fixed(v, cell.bytes);
    if ((v.kind == KIVC_KIND_YEAR_MONTH || v.kind == KIVC_KIND_DAY_TIME) && !interval_matches(v))
        v.kind = KIVC_KIND_INVALID;
}

// Runs the conversion and keeps a failed allocation in a converter from leaving as an exception:
// it becomes HY001 on the statement, or a bare SQL_ERROR without one. Any first_call other than 1
// continues from the offset already in the value.
SQLRETURN kivc_extract_data(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLSMALLINT /*dt_code*/,
                            SQLPOINTER target, SQLLEN buffer_length, SQLLEN *indicator, SQLLEN *length, int first_call,
                            kivc_value *value)
{
    if (first_call == 1)
        value->offset = 0;
    try {
        return convert(stmt, column, c_type, target, buffer_length, indicator, length, value);
    } catch (const std::bad_alloc &) {
        if (!stmt)
            return SQL_ERROR;
        return kivc_fail(&stmt->diag, server_name(stmt), "HY001", 0, "Memory allocation error");
    }
}

namespace kivc_convert {

// Gives the converters, which live in other files, access to the file-local fail. It leaves the
// target and the length as they are.
SQLRETURN conversion_error(conversion &cv, const char *sqlstate, const char *text)
{
    return fail(cv.stmt, sqlstate, text);
}

// Posts the warning and returns SQL_SUCCESS_WITH_INFO, but stores no data. A converter therefore
// delivers its value as well, as to_date does with put_fixed before it warns about a dropped time
// of day.
SQLRETURN conversion_warning(conversion &cv, const char *sqlstate, const char *text)
{
    post(cv.stmt, sqlstate, text);
    return SQL_SUCCESS_WITH_INFO;
}

// Stores a value of known size. The buffer length is not consulted, so the application's buffer
// must hold the whole C type. With no buffer the length is still reported.
SQLRETURN put_fixed(conversion &cv, const void *bytes, int size)
{
    if (cv.buffer)
        std::memcpy(cv.buffer, bytes, static_cast<std::size_t>(size));
    if (cv.length)
        *cv.length = size;
    return SQL_SUCCESS;
}

// Returns a view into the cell, not a copy, and does not rely on a terminator being there. One
// byte of the capacity is reserved for it: a cell of 11 bytes with length 20 yields 10 characters.
std::string_view cell_text(const kivc_value &v)
{
    if (!v.bytes || v.capacity < 1)
        return {};
    const auto room = static_cast<std::size_t>(v.capacity - 1);
    const char *text = reinterpret_cast<const char *>(v.bytes);
    // A known length is used as it is, so a zero byte inside the text does not end it.
    if (v.length >= 0)
        return {text, static_cast<std::size_t>(v.length) < room ? static_cast<std::size_t>(v.length) : room};
    // With an unknown length the search stops at the cell's last usable byte; if no terminator is
    // found, all of that room counts as text.
    const void *end = std::memchr(text, '\0', room);
    return {text, end ? static_cast<std::size_t>(static_cast<const char *>(end) - text) : room};
}

// Unlike text, binary data may fill the whole cell. With capacity 8, a length of 5 gives 5 bytes
// and a length of 12 gives 8; a negative length also gives all 8, as there is no terminator to
// look for.
std::string_view cell_binary(const kivc_value &v)
{
    if (!v.bytes)
        return {};
    const auto room = static_cast<std::size_t>(v.capacity);
    const auto n = v.length >= 0 && static_cast<std::size_t>(v.length) < room ? static_cast<std::size_t>(v.length) : room;
    return {reinterpret_cast<const char *>(v.bytes), n};
}

// Here available is the size of the view that cell_text or cell_binary returned, so a larger
// recorded length means that part of the value never reached the cell.
bool cell_cut(const kivc_value &v, std::size_t available)
{
    return v.truncated || v.length == SQL_NO_TOTAL || (v.length >= 0 && static_cast<std::size_t>(v.length) > available);
}

// A recorded length beyond the cell is the true one and is returned: length 20 with 10 available
// gives 20. If the cell is marked as cut but its length is no larger than what is available, that
// length says nothing about the full value, so the answer is SQL_NO_TOTAL.
SQLLEN cell_full_length(const kivc_value &v, std::size_t available)
{
    if (v.length >= 0 && static_cast<std::size_t>(v.length) > available)
        return v.length;
    return cell_cut(v, available) ? SQL_NO_TOTAL : static_cast<SQLLEN>(available);
}

// Narrows the view at both ends without copying, and removes blanks and tabs only. Text of nothing
// but blanks becomes empty, which is why each step tests for empty before looking at a character.
std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace kivc_convert
