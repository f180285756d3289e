// ODBC SQL and C type rules shared by both halves.
#include "odbc_types.h"

#include <cstdint>

#include "kivlog.h"

namespace {

bool in_range(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

// One row per C type group: its octet length rule and the detail line that
// names it in the trace.
enum class len_rule { character, binary, deflt, fixed };

// The fixed member is read only under len_rule::fixed and is 0 in the other rows.
struct c_type_len {
    SQLSMALLINT code;
    len_rule rule;
    SQLLEN fixed;
    const char *trace_name;
};

// Searched from the top by code; a code without a row gives -1 in get_type_len. The fixed lengths
// are the sizes of the ODBC C structures and numbers: a date is three 2-byte fields, 6 in all, and
// a timestamp six such fields and a 4-byte fraction, 16. Older and newer codes of one type have a
// row each and share a trace name.
constexpr c_type_len c_type_lens[] = {
    {SQL_C_CHAR, len_rule::character, 0, "SQL_C_CHAR"},
    {SQL_C_WCHAR, len_rule::character, 0, "SQL_C_WCHAR"},
    {SQL_C_BINARY, len_rule::binary, 0, "SQL_C_BINARY"},
    {SQL_C_DEFAULT, len_rule::deflt, 0, "SQL_C_DEFAULT"},
    {SQL_C_NUMERIC, len_rule::fixed, 19, "SQL_C_NUMERIC"},
    {SQL_C_LONG, len_rule::fixed, 4, "SQL_C_LONG"},
    {SQL_C_SLONG, len_rule::fixed, 4, "SQL_C_LONG"},
    {SQL_C_ULONG, len_rule::fixed, 4, "SQL_C_ULONG"},
    {SQL_C_FLOAT, len_rule::fixed, 4, "SQL_C_FLOAT"},
    {SQL_C_SHORT, len_rule::fixed, 2, "SQL_C_SHORT"},
    {SQL_C_SSHORT, len_rule::fixed, 2, "SQL_C_SHORT"},
    {SQL_C_USHORT, len_rule::fixed, 2, "SQL_C_USHORT"},
    {SQL_C_DOUBLE, len_rule::fixed, 8, "SQL_C_DOUBLE"},
    {SQL_C_SBIGINT, len_rule::fixed, 8, "SQL_C_SBIGINT"},
    {SQL_C_UBIGINT, len_rule::fixed, 8, "SQL_C_UBIGINT"},
    {SQL_C_DATE, len_rule::fixed, 6, "SQL_C_DATE"},
    {SQL_C_TYPE_DATE, len_rule::fixed, 6, "SQL_C_DATE"},
    {SQL_C_TIME, len_rule::fixed, 6, "SQL_C_TIME"},
    {SQL_C_TYPE_TIME, len_rule::fixed, 6, "SQL_C_TIME"},
    {SQL_C_TIMESTAMP, len_rule::fixed, 16, "SQL_C_TIMESTAMP"},
    {SQL_C_TYPE_TIMESTAMP, len_rule::fixed, 16, "SQL_C_TIMESTAMP"},
    {SQL_C_GUID, len_rule::fixed, 16, "SQL_C_GUID"},
    {SQL_C_TINYINT, len_rule::fixed, 1, "SQL_C_TINYINT"},
    {SQL_C_STINYINT, len_rule::fixed, 1, "SQL_C_TINYINT"},
    {SQL_C_UTINYINT, len_rule::fixed, 1, "SQL_C_UTINYINT"},
    {SQL_C_BIT, len_rule::fixed, 1, "SQL_C_BIT"},
};

// Largest length to which a terminator is still not added, so that the result of the addition
// never exceeds 32 bits.
constexpr SQLLEN max_int32_len = 2147483647;

void detail_line(const char *name)
{
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\t%s\n", name);
}

// Hands its argument back so that an exit can be traced within the return statement.
SQLLEN traced_exit(SQLLEN len)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
        log_msg("\t-^get_type_len()=%ld\n", static_cast<long>(len));
    return len;
}

// ODBC 2 interval SQL codes -80..-92 in order, and their ODBC 3 C types.
constexpr SQLSMALLINT odbc2_interval_map[13] = {SQL_C_INTERVAL_YEAR,
                                                SQL_C_INTERVAL_MONTH,
                                                SQL_C_INTERVAL_YEAR_TO_MONTH,
                                                SQL_C_INTERVAL_DAY,
                                                SQL_C_INTERVAL_HOUR,
                                                SQL_C_INTERVAL_MINUTE,
                                                SQL_C_INTERVAL_SECOND,
                                                SQL_C_INTERVAL_DAY_TO_HOUR,
                                                SQL_C_INTERVAL_DAY_TO_MINUTE,
                                                SQL_C_INTERVAL_DAY_TO_SECOND,
                                                SQL_C_INTERVAL_HOUR_TO_MINUTE,
                                                SQL_C_INTERVAL_HOUR_TO_SECOND,
                                                SQL_C_INTERVAL_MINUTE_TO_SECOND};

struct sql_to_c {
    SQLSMALLINT sql;
    SQLSMALLINT c;
};

// Consulted only for codes that are neither date/time nor interval types, which sqltype2ctype
// settles first. Wide character types default to SQL_C_CHAR, not SQL_C_WCHAR, and SQL_DECIMAL goes
// to text while SQL_NUMERIC keeps its structure.
constexpr sql_to_c sql_defaults[] = {
    {SQL_CHAR, SQL_C_CHAR},
    {SQL_DECIMAL, SQL_C_CHAR},
    {SQL_VARCHAR, SQL_C_CHAR},
    {SQL_LONGVARCHAR, SQL_C_CHAR},
    {SQL_WCHAR, SQL_C_CHAR},
    {SQL_WVARCHAR, SQL_C_CHAR},
    {SQL_WLONGVARCHAR, SQL_C_CHAR},
    {-150, SQL_C_CHAR},
    {-154, SQL_C_CHAR},
    {-155, SQL_C_CHAR},
    {SQL_NUMERIC, SQL_C_NUMERIC},
    {SQL_INTEGER, SQL_C_LONG},
    {SQL_SMALLINT, SQL_C_SHORT},
    {SQL_FLOAT, SQL_C_DOUBLE},
    {SQL_DOUBLE, SQL_C_DOUBLE},
    {SQL_REAL, SQL_C_FLOAT},
    {SQL_GUID, SQL_C_GUID},
    {SQL_BIT, SQL_C_BIT},
    {SQL_TINYINT, SQL_C_TINYINT},
    {SQL_BIGINT, SQL_C_SBIGINT},
    {SQL_BINARY, SQL_C_BINARY},
    {SQL_VARBINARY, SQL_C_BINARY},
    {SQL_LONGVARBINARY, SQL_C_BINARY},
};

}  // namespace

// Gives the octet length of a C type: constant for fixed types, taken from length for character,
// binary and default types when TYPE_LEN_GIVEN is set. A result of 0 means that no usable length
// came with a character or binary type; -1 means an unknown type, or SQL_C_DEFAULT without a given
// length.
SQLLEN get_type_len(SQLSMALLINT c_type, SQLLEN length, unsigned long flags)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_ENTRY))
        log_msg("\t^get_type_len(%d,%ld,%lu)\n", c_type, static_cast<long>(length), flags);
    const bool given = (flags & TYPE_LEN_GIVEN) != 0;

    // Interval codes have no row in the table, so they are settled before the search. All 13 share
    // one structure of 28 bytes.
    if (is_c_interval_type(c_type)) {
        detail_line("SQL_C_INTERVAL");
        return traced_exit(28);
    }
    for (const c_type_len &t : c_type_lens) {
        if (t.code != c_type)
            continue;
        switch (t.rule) {
        case len_rule::character:
            detail_line(t.trace_name);
            // A given length of 10 becomes 11, to make room for the terminator.
            if (!given || length <= 0)
                return traced_exit(0);
            // Saturated at the 32-bit maximum, which stays as it is.
            return traced_exit(length >= max_int32_len ? length : length + 1);
        // Binary data has no terminator, so a given 10 stays 10.
        case len_rule::binary:
            detail_line(t.trace_name);
            if (given && length > 0)
                return length;
            return traced_exit(0);
        case len_rule::deflt:
            if (!given) {
                detail_line("SQL_C_DEFAULT passed by client");
                return -1;
            }
            detail_line(t.trace_name);
            // A given length of zero or less falls back to max_c_type_len, so SQL_C_DEFAULT with
            // length 0 yields 4.
            return traced_exit(length > 0 ? length : max_c_type_len());
        case len_rule::fixed: detail_line(t.trace_name); return traced_exit(t.fixed);
        }
    }
    detail_line("<default in switch>");
    return -1;
}

// Maps an SQL type to its default C type and returns 0, or -1 with *c_type untouched. A null
// c_type is allowed and only asks whether a mapping exists.
int sqltype2ctype(SQLSMALLINT sql_type, SQLSMALLINT *c_type)
{
    SQLSMALLINT c;
    // These codes have the same number on the SQL and the C side, so 93 stays 93 and the older 11
    // stays 11.
    if (is_sql_dt_type(sql_type) || is_c_interval_type(sql_type)) {
        c = sql_type;
    } else if (in_range(sql_type, -92, -80)) {
        // The range check keeps the index within 0..12: -80 gives 0, the year interval, and -92
        // gives 12, minute to second.
        c = odbc2_interval_map[-80 - sql_type];
    } else {
        const sql_to_c *hit = nullptr;
        for (const sql_to_c &m : sql_defaults)
            if (m.sql == sql_type) {
                hit = &m;
                break;
            }
        if (!hit) {
            // Written whatever the mask: a type nobody knows is worth a line.
            if (sql_type == SQL_UNKNOWN_TYPE)
                log_msg("SQL_UNKNOWN_TYPE in sqltype2ctype\n");
            else
                log_msg("Unknown type %d in sqltype2ctype\n", sql_type);
            return -1;
        }
        c = hit->c;
    }
    if (c_type)
        *c_type = c;
    return 0;
}

// Returns 0 for a valid type and -1 otherwise, the reverse of the is_ routines below, so the
// result must not be used as a truth value. SQL codes without a C type of their own, such as 3
// (SQL_DECIMAL) and 12 (SQL_VARCHAR), are refused.
int valid_c_type(SQLSMALLINT t)
{
    const bool ok = t == 1 || t == 2 || t == 4 || t == 5 || in_range(t, 7, 11) || in_range(t, 91, 93) || t == 99 ||
                    in_range(t, 101, 113) || in_range(t, -28, -25) || in_range(t, -18, -15) || in_range(t, -8, -6) ||
                    t == -2;
    return ok ? 0 : -1;
}

// Same result convention as valid_c_type. Code 0, SQL_UNKNOWN_TYPE, is refused.
int valid_sql_type(SQLSMALLINT t)
{
    const bool ok = in_range(t, 1, 12) || in_range(t, 91, 93) || in_range(t, 101, 113) || in_range(t, -155, -150) ||
                    in_range(t, -92, -80) || in_range(t, -11, -1);
    return ok ? 0 : -1;
}

// 9..11 are the ODBC 2 codes for date, time and timestamp, 91..93 the ODBC 3 ones.
int is_c_dt_type(SQLSMALLINT t)
{
    return (in_range(t, 9, 11) || in_range(t, 91, 93)) ? 1 : 0;
}
// Shares the C test because the codes coincide; sqltype2ctype relies on this when it passes such a
// type through unchanged.
int is_sql_dt_type(SQLSMALLINT t)
{
    return is_c_dt_type(t);
}
int is_c_interval_type(SQLSMALLINT t)
{
    return in_range(t, 101, 113) ? 1 : 0;
}
// Unlike the C test, this also accepts the ODBC 2 codes -92..-80, which need translating before
// they can serve as C types.
int is_sql_interval_type(SQLSMALLINT t)
{
    return (in_range(t, 101, 113) || in_range(t, -92, -80)) ? 1 : 0;
}

// Integer types are left out: SQL_INTEGER, SQL_SMALLINT and SQL_BIGINT give 0.
int is_sql_number_type(SQLSMALLINT t)
{
    return (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE) ? 1 : 0;
}

// Splits a date/time type into its descriptor codes: 93 gives SQL_DATETIME, 93 and
// SQL_CODE_TIMESTAMP. The type is not checked, so any other value still sets *verbose and
// *concise; only *sub_code is left alone. Each output may be null.
void set_dt_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT *verbose, SQLSMALLINT *concise, SQLSMALLINT *sub_code,
                              unsigned long flags)
{
    if (verbose)
        *verbose = SQL_DATETIME;
    if (concise)
        *concise = type;
    // Either of the two low flag bits is enough to have *sub_code written; with neither it keeps
    // its old value.
    if (!(flags & 0x3) || !sub_code)
        return;
    switch (type) {
    case 9:
    case 91: *sub_code = SQL_CODE_DATE; break;
    case 10:
    case 92: *sub_code = SQL_CODE_TIME; break;
    case 11:
    case 93: *sub_code = SQL_CODE_TIMESTAMP; break;
    default: break;
    }
}

void set_interval_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT *verbose, SQLSMALLINT *concise, SQLSMALLINT *sub_code,
                                    unsigned long flags)
{
    if (verbose)
        *verbose = SQL_INTERVAL;
    if (concise)
        *concise = type;
    // The ODBC 3 codes run parallel to the sub codes, offset by 100: 101 gives 1 (year) and 113
    // gives 13 (minute to second). ODBC 2 codes fall outside the range and leave *sub_code
    // unchanged.
    if ((flags & 0x3) && sub_code && in_range(type, 101, 113))
        *sub_code = static_cast<SQLSMALLINT>(type - 100);
}

// Used by get_type_len as the length of SQL_C_DEFAULT when the given one is not positive.
int max_c_type_len()
{
    return 4;
}
