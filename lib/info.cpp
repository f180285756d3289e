// The information calls, for SQLGetInfo and SQLGetFunctions: the driver's
// own answers, the three typed questions to the server, the connection's
// cache of numeric and Y/N answers, and the server's function answers.
#include "info.h"

#include <cstring>
#include <string_view>

#include "client_handles.h"
#include "client_diag.h"
#include "handle_registry.h"
#include "kiv_names.h"
#include "kivlog.h"
#include "rpc_client_calls.h"

// Answers ODBC information and function queries for a connection. A type is first classed through
// the `kinds` ranges. The driver then answers local types from its own constants and handles,
// while other types need a server connection and go to one of three typed server calls. Numeric
// and Y/N answers share the connection's info_cache, which is searched before the server is asked
// and filled only after a plain SQL_SUCCESS. Function queries go to the server without using that
// cache. The name table below and `kinds` must list the same types, which a compile-time check
// enforces.
constexpr info_record info[INFO_RECORDS] = {
    {"SQL_ACCESSIBLE_PROCEDURES", SQL_ACCESSIBLE_PROCEDURES},
    {"SQL_ACCESSIBLE_TABLES", SQL_ACCESSIBLE_TABLES},
    {"SQL_ACTIVE_ENVIRONMENTS", SQL_ACTIVE_ENVIRONMENTS},
    {"SQL_AGGREGATE_FUNCTIONS", SQL_AGGREGATE_FUNCTIONS},
    {"SQL_ALTER_DOMAIN", SQL_ALTER_DOMAIN},
    {"SQL_ALTER_TABLE", SQL_ALTER_TABLE},
    {"SQL_ASYNC_MODE", SQL_ASYNC_MODE},
    {"SQL_BATCH_ROW_COUNT", SQL_BATCH_ROW_COUNT},
    {"SQL_BATCH_SUPPORT", SQL_BATCH_SUPPORT},
    {"SQL_BOOKMARK_PERSISTENCE", SQL_BOOKMARK_PERSISTENCE},
    {"SQL_CATALOG_LOCATION", SQL_CATALOG_LOCATION},
    {"SQL_CATALOG_NAME", SQL_CATALOG_NAME},
    {"SQL_CATALOG_NAME_SEPARATOR", SQL_CATALOG_NAME_SEPARATOR},
    {"SQL_CATALOG_TERM", SQL_CATALOG_TERM},
    {"SQL_CATALOG_USAGE", SQL_CATALOG_USAGE},
    {"SQL_COLLATION_SEQ", SQL_COLLATION_SEQ},
    {"SQL_COLUMN_ALIAS", SQL_COLUMN_ALIAS},
    {"SQL_CONCAT_NULL_BEHAVIOR", SQL_CONCAT_NULL_BEHAVIOR},
    {"SQL_CONVERT_BIGINT", SQL_CONVERT_BIGINT},
    {"SQL_CONVERT_BINARY", SQL_CONVERT_BINARY},
    {"SQL_CONVERT_BIT", SQL_CONVERT_BIT},
    {"SQL_CONVERT_CHAR", SQL_CONVERT_CHAR},
    {"SQL_CONVERT_DATE", SQL_CONVERT_DATE},
    {"SQL_CONVERT_DECIMAL", SQL_CONVERT_DECIMAL},
    {"SQL_CONVERT_DOUBLE", SQL_CONVERT_DOUBLE},
    {"SQL_CONVERT_FLOAT", SQL_CONVERT_FLOAT},
    {"SQL_CONVERT_FUNCTIONS", SQL_CONVERT_FUNCTIONS},
    {"SQL_CONVERT_GUID", SQL_CONVERT_GUID},
    {"SQL_CONVERT_INTEGER", SQL_CONVERT_INTEGER},
    {"SQL_CONVERT_INTERVAL_DAY_TIME", SQL_CONVERT_INTERVAL_DAY_TIME},
    {"SQL_CONVERT_INTERVAL_YEAR_MONTH", SQL_CONVERT_INTERVAL_YEAR_MONTH},
    {"SQL_CONVERT_LONGVARBINARY", SQL_CONVERT_LONGVARBINARY},
    {"SQL_CONVERT_LONGVARCHAR", SQL_CONVERT_LONGVARCHAR},
    {"SQL_CONVERT_NUMERIC", SQL_CONVERT_NUMERIC},
    {"SQL_CONVERT_REAL", SQL_CONVERT_REAL},
    {"SQL_CONVERT_SMALLINT", SQL_CONVERT_SMALLINT},
    {"SQL_CONVERT_TIME", SQL_CONVERT_TIME},
    {"SQL_CONVERT_TIMESTAMP", SQL_CONVERT_TIMESTAMP},
    {"SQL_CONVERT_TINYINT", SQL_CONVERT_TINYINT},
    {"SQL_CONVERT_VARBINARY", SQL_CONVERT_VARBINARY},
    {"SQL_CONVERT_VARCHAR", SQL_CONVERT_VARCHAR},
    {"SQL_CONVERT_WCHAR", SQL_CONVERT_WCHAR},
    {"SQL_CONVERT_WLONGVARCHAR", SQL_CONVERT_WLONGVARCHAR},
    {"SQL_CONVERT_WVARCHAR", SQL_CONVERT_WVARCHAR},
    {"SQL_CORRELATION_NAME", SQL_CORRELATION_NAME},
    {"SQL_CREATE_ASSERTION", SQL_CREATE_ASSERTION},
    {"SQL_CREATE_CHARACTER_SET", SQL_CREATE_CHARACTER_SET},
    {"SQL_CREATE_COLLATION", SQL_CREATE_COLLATION},
    {"SQL_CREATE_DOMAIN", SQL_CREATE_DOMAIN},
    {"SQL_CREATE_SCHEMA", SQL_CREATE_SCHEMA},
    {"SQL_CREATE_TABLE", SQL_CREATE_TABLE},
    {"SQL_CREATE_TRANSLATION", SQL_CREATE_TRANSLATION},
    {"SQL_CREATE_VIEW", SQL_CREATE_VIEW},
    {"SQL_CURSOR_COMMIT_BEHAVIOR", SQL_CURSOR_COMMIT_BEHAVIOR},
    {"SQL_CURSOR_ROLLBACK_BEHAVIOR", SQL_CURSOR_ROLLBACK_BEHAVIOR},
    {"SQL_CURSOR_SENSITIVITY", SQL_CURSOR_SENSITIVITY},
    {"SQL_DATABASE_NAME", SQL_DATABASE_NAME},
    {"SQL_DATA_SOURCE_NAME", SQL_DATA_SOURCE_NAME},
    {"SQL_DATA_SOURCE_READ_ONLY", SQL_DATA_SOURCE_READ_ONLY},
    {"SQL_DATETIME_LITERALS", SQL_DATETIME_LITERALS},
    {"SQL_DBMS_NAME", SQL_DBMS_NAME},
    {"SQL_DBMS_VER", SQL_DBMS_VER},
    {"SQL_DDL_INDEX", SQL_DDL_INDEX},
    {"SQL_DEFAULT_TXN_ISOLATION", SQL_DEFAULT_TXN_ISOLATION},
    {"SQL_DESCRIBE_PARAMETER", SQL_DESCRIBE_PARAMETER},
    {"SQL_DM_VER", SQL_DM_VER},
    {"SQL_DRIVER_HDBC", SQL_DRIVER_HDBC},
    {"SQL_DRIVER_HDESC", SQL_DRIVER_HDESC},
    {"SQL_DRIVER_HENV", SQL_DRIVER_HENV},
    {"SQL_DRIVER_HLIB", SQL_DRIVER_HLIB},
    {"SQL_DRIVER_HSTMT", SQL_DRIVER_HSTMT},
    {"SQL_DRIVER_NAME", SQL_DRIVER_NAME},
    {"SQL_DRIVER_ODBC_VER", SQL_DRIVER_ODBC_VER},
    {"SQL_DRIVER_VER", SQL_DRIVER_VER},
    {"SQL_DROP_ASSERTION", SQL_DROP_ASSERTION},
    {"SQL_DROP_CHARACTER_SET", SQL_DROP_CHARACTER_SET},
    {"SQL_DROP_COLLATION", SQL_DROP_COLLATION},
    {"SQL_DROP_DOMAIN", SQL_DROP_DOMAIN},
    {"SQL_DROP_SCHEMA", SQL_DROP_SCHEMA},
    {"SQL_DROP_TABLE", SQL_DROP_TABLE},
    {"SQL_DROP_TRANSLATION", SQL_DROP_TRANSLATION},
    {"SQL_DROP_VIEW", SQL_DROP_VIEW},
    {"SQL_DYNAMIC_CURSOR_ATTRIBUTES1", SQL_DYNAMIC_CURSOR_ATTRIBUTES1},
    {"SQL_DYNAMIC_CURSOR_ATTRIBUTES2", SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
    {"SQL_EXPRESSIONS_IN_ORDERBY", SQL_EXPRESSIONS_IN_ORDERBY},
    {"SQL_FILE_USAGE", SQL_FILE_USAGE},
    {"SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1", SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1},
    {"SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2", SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
    {"SQL_GETDATA_EXTENSIONS", SQL_GETDATA_EXTENSIONS},
    {"SQL_GROUP_BY", SQL_GROUP_BY},
    {"SQL_IDENTIFIER_CASE", SQL_IDENTIFIER_CASE},
    {"SQL_IDENTIFIER_QUOTE_CHAR", SQL_IDENTIFIER_QUOTE_CHAR},
    {"SQL_INDEX_KEYWORDS", SQL_INDEX_KEYWORDS},
    {"SQL_INFO_SCHEMA_VIEWS", SQL_INFO_SCHEMA_VIEWS},
    {"SQL_INSERT_STATEMENT", SQL_INSERT_STATEMENT},
    {"SQL_INTEGRITY", SQL_INTEGRITY},
    {"SQL_KEYSET_CURSOR_ATTRIBUTES1", SQL_KEYSET_CURSOR_ATTRIBUTES1},
    {"SQL_KEYSET_CURSOR_ATTRIBUTES2", SQL_KEYSET_CURSOR_ATTRIBUTES2},
    {"SQL_KEYWORDS", SQL_KEYWORDS},
    {"SQL_LIKE_ESCAPE_CLAUSE", SQL_LIKE_ESCAPE_CLAUSE},
    {"SQL_MAX_ASYNC_CONCURRENT_STATEMENTS", SQL_MAX_ASYNC_CONCURRENT_STATEMENTS},
    {"SQL_MAX_BINARY_LITERAL_LEN", SQL_MAX_BINARY_LITERAL_LEN},
    {"SQL_MAX_CATALOG_NAME_LEN", SQL_MAX_CATALOG_NAME_LEN},
    {"SQL_MAX_CHAR_LITERAL_LEN", SQL_MAX_CHAR_LITERAL_LEN},
    {"SQL_MAX_COLUMNS_IN_GROUP_BY", SQL_MAX_COLUMNS_IN_GROUP_BY},
    {"SQL_MAX_COLUMNS_IN_INDEX", SQL_MAX_COLUMNS_IN_INDEX},
    {"SQL_MAX_COLUMNS_IN_ORDER_BY", SQL_MAX_COLUMNS_IN_ORDER_BY},
    {"SQL_MAX_COLUMNS_IN_SELECT", SQL_MAX_COLUMNS_IN_SELECT},
    {"SQL_MAX_COLUMNS_IN_TABLE", SQL_MAX_COLUMNS_IN_TABLE},
    {"SQL_MAX_COLUMN_NAME_LEN", SQL_MAX_COLUMN_NAME_LEN},
    {"SQL_MAX_CONCURRENT_ACTIVITIES", SQL_MAX_CONCURRENT_ACTIVITIES},
    {"SQL_MAX_CURSOR_NAME_LEN", SQL_MAX_CURSOR_NAME_LEN},
    {"SQL_MAX_DRIVER_CONNECTIONS", SQL_MAX_DRIVER_CONNECTIONS},
    {"SQL_MAX_IDENTIFIER_LEN", SQL_MAX_IDENTIFIER_LEN},
    {"SQL_MAX_INDEX_SIZE", SQL_MAX_INDEX_SIZE},
    {"SQL_MAX_PROCEDURE_NAME_LEN", SQL_MAX_PROCEDURE_NAME_LEN},
    {"SQL_MAX_ROW_SIZE", SQL_MAX_ROW_SIZE},
    {"SQL_MAX_ROW_SIZE_INCLUDES_LONG", SQL_MAX_ROW_SIZE_INCLUDES_LONG},
    {"SQL_MAX_SCHEMA_NAME_LEN", SQL_MAX_SCHEMA_NAME_LEN},
    {"SQL_MAX_STATEMENT_LEN", SQL_MAX_STATEMENT_LEN},
    {"SQL_MAX_TABLES_IN_SELECT", SQL_MAX_TABLES_IN_SELECT},
    {"SQL_MAX_TABLE_NAME_LEN", SQL_MAX_TABLE_NAME_LEN},
    {"SQL_MAX_USER_NAME_LEN", SQL_MAX_USER_NAME_LEN},
    {"SQL_MULTIPLE_ACTIVE_TXN", SQL_MULTIPLE_ACTIVE_TXN},
    {"SQL_MULT_RESULT_SETS", SQL_MULT_RESULT_SETS},
    {"SQL_NEED_LONG_DATA_LEN", SQL_NEED_LONG_DATA_LEN},
    {"SQL_NON_NULLABLE_COLUMNS", SQL_NON_NULLABLE_COLUMNS},
    {"SQL_NULL_COLLATION", SQL_NULL_COLLATION},
    {"SQL_NUMERIC_FUNCTIONS", SQL_NUMERIC_FUNCTIONS},
    {"SQL_ODBC_INTERFACE_CONFORMANCE", SQL_ODBC_INTERFACE_CONFORMANCE},
    {"SQL_ODBC_VER", SQL_ODBC_VER},
    {"SQL_OJ_CAPABILITIES", SQL_OJ_CAPABILITIES},
    {"SQL_ORDER_BY_COLUMNS_IN_SELECT", SQL_ORDER_BY_COLUMNS_IN_SELECT},
    {"SQL_PARAM_ARRAY_ROW_COUNTS", SQL_PARAM_ARRAY_ROW_COUNTS},
    {"SQL_PARAM_ARRAY_SELECTS", SQL_PARAM_ARRAY_SELECTS},
    {"SQL_PROCEDURES", SQL_PROCEDURES},
    {"SQL_PROCEDURE_TERM", SQL_PROCEDURE_TERM},
    {"SQL_QUOTED_IDENTIFIER_CASE", SQL_QUOTED_IDENTIFIER_CASE},
    {"SQL_ROW_UPDATES", SQL_ROW_UPDATES},
    {"SQL_SCHEMA_TERM", SQL_SCHEMA_TERM},
    {"SQL_SCHEMA_USAGE", SQL_SCHEMA_USAGE},
    {"SQL_SCROLL_OPTIONS", SQL_SCROLL_OPTIONS},
    {"SQL_SEARCH_PATTERN_ESCAPE", SQL_SEARCH_PATTERN_ESCAPE},
    {"SQL_SERVER_NAME", SQL_SERVER_NAME},
    {"SQL_SPECIAL_CHARACTERS", SQL_SPECIAL_CHARACTERS},
    {"SQL_SQL92_DATETIME_FUNCTIONS", SQL_SQL92_DATETIME_FUNCTIONS},
    {"SQL_SQL92_FOREIGN_KEY_DELETE_RULE", SQL_SQL92_FOREIGN_KEY_DELETE_RULE},
    {"SQL_SQL92_FOREIGN_KEY_UPDATE_RULE", SQL_SQL92_FOREIGN_KEY_UPDATE_RULE},
    {"SQL_SQL92_GRANT", SQL_SQL92_GRANT},
    {"SQL_SQL92_NUMERIC_VALUE_FUNCTIONS", SQL_SQL92_NUMERIC_VALUE_FUNCTIONS},
    {"SQL_SQL92_PREDICATES", SQL_SQL92_PREDICATES},
    {"SQL_SQL92_RELATIONAL_JOIN_OPERATORS", SQL_SQL92_RELATIONAL_JOIN_OPERATORS},
    {"SQL_SQL92_REVOKE", SQL_SQL92_REVOKE},
    {"SQL_SQL92_ROW_VALUE_CONSTRUCTOR", SQL_SQL92_ROW_VALUE_CONSTRUCTOR},
    {"SQL_SQL92_STRING_FUNCTIONS", SQL_SQL92_STRING_FUNCTIONS},
    {"SQL_SQL92_VALUE_EXPRESSIONS", SQL_SQL92_VALUE_EXPRESSIONS},
    {"SQL_SQL_CONFORMANCE", SQL_SQL_CONFORMANCE},
    {"SQL_STANDARD_CLI_CONFORMANCE", SQL_STANDARD_CLI_CONFORMANCE},
    {"SQL_STATIC_CURSOR_ATTRIBUTES1", SQL_STATIC_CURSOR_ATTRIBUTES1},
    {"SQL_STATIC_CURSOR_ATTRIBUTES2", SQL_STATIC_CURSOR_ATTRIBUTES2},
    {"SQL_STRING_FUNCTIONS", SQL_STRING_FUNCTIONS},
    {"SQL_SUBQUERIES", SQL_SUBQUERIES},
    {"SQL_SYSTEM_FUNCTIONS", SQL_SYSTEM_FUNCTIONS},
    {"SQL_TABLE_TERM", SQL_TABLE_TERM},
    {"SQL_TIMEDATE_ADD_INTERVALS", SQL_TIMEDATE_ADD_INTERVALS},
    {"SQL_TIMEDATE_DIFF_INTERVALS", SQL_TIMEDATE_DIFF_INTERVALS},
    {"SQL_TIMEDATE_FUNCTIONS", SQL_TIMEDATE_FUNCTIONS},
    {"SQL_TXN_CAPABLE", SQL_TXN_CAPABLE},
    {"SQL_TXN_ISOLATION_OPTION", SQL_TXN_ISOLATION_OPTION},
    {"SQL_UNION", SQL_UNION},
    {"SQL_USER_NAME", SQL_USER_NAME},
    {"SQL_XOPEN_CLI_YEAR", SQL_XOPEN_CLI_YEAR},
    {"SQL_FETCH_DIRECTION", SQL_FETCH_DIRECTION},
    {"SQL_LOCK_TYPES", SQL_LOCK_TYPES},
    {"SQL_ODBC_API_CONFORMANCE", SQL_ODBC_API_CONFORMANCE},
    {"SQL_ODBC_SQL_CONFORMANCE", SQL_ODBC_SQL_CONFORMANCE},
    {"SQL_ODBC_SAG_CLI_CONFORMANCE", SQL_ODBC_SAG_CLI_CONFORMANCE},
    {"SQL_POS_OPERATIONS", SQL_POS_OPERATIONS},
    {"SQL_POSITIONED_STATEMENTS", SQL_POSITIONED_STATEMENTS},
    {"SQL_SCROLL_CONCURRENCY", SQL_SCROLL_CONCURRENCY},
    {"SQL_STATIC_SENSITIVITY", SQL_STATIC_SENSITIVITY},
    {"SQL_OUTER_JOINS", SQL_OUTER_JOINS},
    {"", INFO_END_TYPE},
};

namespace {

// How an information type is answered.
enum class info_kind : std::uint8_t {
    // kind_of returns this for a number outside the ranges in `kinds`, and kiv_SQLGetInfo turns it
    // into HY096.
    none,    // refused
    u16,     // sql_get_info_smallint, cached
    u32,     // sql_get_info_integer, cached
    // SQL_DATA_SOURCE_READ_ONLY has this kind but is the exception to the caching: it is neither
    // stored nor looked up, so each request for it reaches the server.
    yes_no,  // sql_get_info_string, a one-character answer, cached
    text,    // sql_get_info_string
    // When local_answer declines such a type, kiv_SQLGetInfo treats it as text and asks the
    // server.
    local,   // the driver's own answer
};

// A run of consecutive information type numbers that share one kind. Both ends are included, so a
// single type is written with first equal to last.
struct kind_range {
    std::uint16_t first, last;
    info_kind kind;
};

// The ranges do not overlap, so their order has no effect on the result. SQL_DRIVER_HDBC is 3 and
// SQL_DRIVER_VER is 7, so that one row classes the five types 3 to 7 as local. A range also takes
// in the numbers between its ends, so each of those needs a name in `info`; a new type has to be
// added to both tables.
constexpr kind_range kinds[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, SQL_MAX_CONCURRENT_ACTIVITIES, info_kind::u16},
    {SQL_DATA_SOURCE_NAME, SQL_DATA_SOURCE_NAME, info_kind::text},
    {SQL_DRIVER_HDBC, SQL_DRIVER_VER, info_kind::local},
    {SQL_FETCH_DIRECTION, SQL_FETCH_DIRECTION, info_kind::u32},
    {SQL_ODBC_API_CONFORMANCE, SQL_ODBC_API_CONFORMANCE, info_kind::u16},
    {SQL_ODBC_VER, SQL_ODBC_VER, info_kind::text},
    {SQL_ROW_UPDATES, SQL_ROW_UPDATES, info_kind::yes_no},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_ODBC_SAG_CLI_CONFORMANCE, info_kind::u16},
    {SQL_SERVER_NAME, SQL_SEARCH_PATTERN_ESCAPE, info_kind::text},
    {SQL_ODBC_SQL_CONFORMANCE, SQL_ODBC_SQL_CONFORMANCE, info_kind::u16},
    {SQL_DATABASE_NAME, SQL_DBMS_VER, info_kind::text},
    {SQL_ACCESSIBLE_TABLES, SQL_PROCEDURES, info_kind::yes_no},
    {SQL_CONCAT_NULL_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR, info_kind::u16},
    {SQL_DATA_SOURCE_READ_ONLY, SQL_DATA_SOURCE_READ_ONLY, info_kind::yes_no},
    {SQL_DEFAULT_TXN_ISOLATION, SQL_DEFAULT_TXN_ISOLATION, info_kind::u32},
    {SQL_EXPRESSIONS_IN_ORDERBY, SQL_EXPRESSIONS_IN_ORDERBY, info_kind::yes_no},
    {SQL_IDENTIFIER_CASE, SQL_IDENTIFIER_CASE, info_kind::u16},
    {SQL_IDENTIFIER_QUOTE_CHAR, SQL_IDENTIFIER_QUOTE_CHAR, info_kind::text},
    {SQL_MAX_COLUMN_NAME_LEN, SQL_MAX_TABLE_NAME_LEN, info_kind::u16},
    {SQL_MULT_RESULT_SETS, SQL_MULTIPLE_ACTIVE_TXN, info_kind::yes_no},
    {SQL_OUTER_JOINS, SQL_CATALOG_TERM, info_kind::text},
    {SQL_SCROLL_CONCURRENCY, SQL_SCROLL_OPTIONS, info_kind::u32},
    {SQL_TABLE_TERM, SQL_TABLE_TERM, info_kind::text},
    {SQL_TXN_CAPABLE, SQL_TXN_CAPABLE, info_kind::u16},
    {SQL_USER_NAME, SQL_USER_NAME, info_kind::text},
    {SQL_CONVERT_FUNCTIONS, SQL_TXN_ISOLATION_OPTION, info_kind::u32},
    {SQL_INTEGRITY, SQL_INTEGRITY, info_kind::yes_no},
    {SQL_CORRELATION_NAME, SQL_NON_NULLABLE_COLUMNS, info_kind::u16},
    {SQL_DRIVER_HLIB, SQL_DRIVER_HLIB, info_kind::u32},
    {SQL_DRIVER_ODBC_VER, SQL_DRIVER_ODBC_VER, info_kind::local},
    {SQL_LOCK_TYPES, SQL_STATIC_SENSITIVITY, info_kind::u32},
    {SQL_FILE_USAGE, SQL_NULL_COLLATION, info_kind::u16},
    {SQL_ALTER_TABLE, SQL_ALTER_TABLE, info_kind::u32},
    {SQL_COLUMN_ALIAS, SQL_COLUMN_ALIAS, info_kind::yes_no},
    {SQL_GROUP_BY, SQL_GROUP_BY, info_kind::u16},
    {SQL_KEYWORDS, SQL_ORDER_BY_COLUMNS_IN_SELECT, info_kind::text},
    {SQL_SCHEMA_USAGE, SQL_CATALOG_USAGE, info_kind::u32},
    {SQL_QUOTED_IDENTIFIER_CASE, SQL_QUOTED_IDENTIFIER_CASE, info_kind::u16},
    {SQL_SPECIAL_CHARACTERS, SQL_SPECIAL_CHARACTERS, info_kind::text},
    {SQL_SUBQUERIES, SQL_UNION, info_kind::u32},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, SQL_MAX_COLUMNS_IN_TABLE, info_kind::u16},
    {SQL_MAX_INDEX_SIZE, SQL_MAX_INDEX_SIZE, info_kind::u32},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, SQL_MAX_ROW_SIZE_INCLUDES_LONG, info_kind::yes_no},
    {SQL_MAX_ROW_SIZE, SQL_MAX_STATEMENT_LEN, info_kind::u32},
    {SQL_MAX_TABLES_IN_SELECT, SQL_MAX_USER_NAME_LEN, info_kind::u16},
    {SQL_MAX_CHAR_LITERAL_LEN, SQL_TIMEDATE_DIFF_INTERVALS, info_kind::u32},
    {SQL_NEED_LONG_DATA_LEN, SQL_NEED_LONG_DATA_LEN, info_kind::yes_no},
    {SQL_MAX_BINARY_LITERAL_LEN, SQL_MAX_BINARY_LITERAL_LEN, info_kind::u32},
    {SQL_LIKE_ESCAPE_CLAUSE, SQL_LIKE_ESCAPE_CLAUSE, info_kind::yes_no},
    {SQL_CATALOG_LOCATION, SQL_CATALOG_LOCATION, info_kind::u16},
    {SQL_OJ_CAPABILITIES, SQL_OJ_CAPABILITIES, info_kind::u32},
    {SQL_ACTIVE_ENVIRONMENTS, SQL_ACTIVE_ENVIRONMENTS, info_kind::u16},
    {SQL_ALTER_DOMAIN, SQL_CREATE_VIEW, info_kind::u32},
    {SQL_DRIVER_HDESC, SQL_DRIVER_HDESC, info_kind::local},
    {SQL_DROP_ASSERTION, SQL_DDL_INDEX, info_kind::u32},
    {SQL_DM_VER, SQL_DM_VER, info_kind::text},
    {SQL_INSERT_STATEMENT, SQL_CONVERT_GUID, info_kind::u32},
    {SQL_XOPEN_CLI_YEAR, SQL_XOPEN_CLI_YEAR, info_kind::text},
    {SQL_CURSOR_SENSITIVITY, SQL_CURSOR_SENSITIVITY, info_kind::u32},
    {SQL_DESCRIBE_PARAMETER, SQL_CATALOG_NAME, info_kind::yes_no},
    {SQL_COLLATION_SEQ, SQL_COLLATION_SEQ, info_kind::text},
    {SQL_MAX_IDENTIFIER_LEN, SQL_MAX_IDENTIFIER_LEN, info_kind::u16},
    {SQL_ASYNC_MODE, SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, info_kind::u32},
};

// Scans the ranges from the top and returns the kind of the first one that contains the number. It
// is constexpr so that tables_agree can call it during compilation.
constexpr info_kind kind_of(unsigned info_type)
{
    // Both comparisons include the end points, so type 7 still belongs to the range 3 to 7, while
    // type 8 falls through to a later row.
    for (const kind_range &r : kinds)
        if (info_type >= r.first && info_type <= r.last)
            return r.kind;
    return info_kind::none;
}

// The two tables describe the same types: the ranges do not overlap, they
// cover as many types as `info` names, and every name has a kind.
constexpr bool tables_agree()
{
    // The sum of the range widths. It equals the number of distinct types covered only because the
    // loop below also rejects overlapping ranges.
    unsigned covered = 0;
    for (const kind_range &a : kinds) {
        // The added 1 counts the last type of the range: 3 to 7 gives 7 - 3 + 1 = 5, and a single
        // type gives 1.
        covered += a.last - a.first + 1u;
        // Two ranges overlap when each starts no later than the other ends. The address comparison
        // keeps a range from being tested against itself.
        for (const kind_range &b : kinds)
            if (&a != &b && a.first <= b.last && b.first <= a.last)
                return false;
    }
    // Counts the named types up to the closing record, which is not a type itself.
    int names = 0;
    for (const info_record &r : info) {
        if (r.info_type == INFO_END_TYPE)
            break;
        if (kind_of(r.info_type) == info_kind::none)
            return false;
        // A type named twice would raise the name count without covering anything new, and could
        // hide a covered type that has no name.
        for (const info_record &s : info)
            if (&r != &s && r.info_type == s.info_type)
                return false;
        ++names;
    }
    // With 183 records, 182 must be names and the last one the end marker. Names that are unique,
    // that each have a kind, and that equal the covered count leave no number in a range without a
    // name.
    return names == INFO_RECORDS - 1 && covered == static_cast<unsigned>(names) &&
           info[INFO_RECORDS - 1].info_type == INFO_END_TYPE;
}
// A mismatch between the tables stops the build, so an edit to one of them cannot leave the other
// behind unnoticed.
static_assert(tables_agree(), "every information type has one name and one kind");

// The driver's identity.
constexpr std::string_view DRIVER_NAME_TEXT = "qmkivclient";
constexpr std::string_view DRIVER_VER_TEXT = "02.03.0000";
constexpr std::string_view DRIVER_ODBC_VER_TEXT = "03.00";
// Answers when the server cannot give them.
constexpr std::string_view FALLBACK_DM_VER = "03.00.0000.0000";
constexpr std::string_view FALLBACK_ODBC_VER = "03.00";

// Clearing the lowest bit maps SQL_SUCCESS (0) and SQL_SUCCESS_WITH_INFO (1) to zero. Other codes
// stay nonzero: SQL_ERROR, -1, becomes -2, and SQL_NO_DATA, 100, stays 100.
bool succeeded(SQLRETURN r)
{
    return (r & ~1) == 0;
}

// Posts the 01004 record and hands back the matching return code, so callers can return its result
// directly. They store the full length before calling it, because that tells the application how
// large a buffer it needs.
SQLRETURN warn_truncated(client_dbc *dbc)
{
    kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "01004", 0, "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
}

// The shared refusal of a negative buffer length, used by local_text and by ask_server_text. The
// numeric requests do not come through here.
SQLRETURN invalid_length(client_dbc *dbc)
{
    return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length");
}

// A text the client answers itself: the whole length always, as much of the
// text as fits with its terminator.
SQLRETURN local_text(client_dbc *dbc, std::string_view text, SQLPOINTER value, SQLSMALLINT buffer_length,
                     SQLSMALLINT *string_length)
{
    // With neither a buffer nor a length pointer there is nowhere to put an answer, so the call
    // ends in SQL_ERROR before any of the length checks.
    if (value == nullptr && string_length == nullptr)
        return set_return_code(&dbc->diag, SQL_ERROR);
    // This comes before the length is stored, so a refused call leaves *string_length as it was.
    // It applies even when value is null, and it keeps the conversion to size_t below from turning
    // a negative number into a huge one.
    if (buffer_length < 0)
        return invalid_length(dbc);
    // The length leaves out the terminator and is the same whether or not the text fits. For the
    // driver name it is 11.
    if (string_length != nullptr)
        *string_length = static_cast<SQLSMALLINT>(text.size());
    // A null buffer with a length pointer is a plain length query, which is a success and not a
    // truncation.
    if (value == nullptr)
        return SQL_SUCCESS;
    auto *out = static_cast<char *>(value);
    const auto room = static_cast<std::size_t>(buffer_length);
    // The comparison is strict because the terminator needs a byte too: the 11 characters of the
    // driver name need a buffer of at least 12.
    if (room > text.size()) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        return SQL_SUCCESS;
    }
    // A buffer of 5 receives "qmki" and a terminator. With a buffer of 0 nothing may be written,
    // and without this test room - 1 would wrap around to a huge copy size.
    if (room > 0) {
        std::memcpy(out, text.data(), room - 1);
        out[room - 1] = '\0';
    }
    return warn_truncated(dbc);
}

// Writes exactly sizeof(T) bytes, so the type of the argument decides how much of the
// application's buffer is filled; the buffer length is not consulted. Copying bytes avoids any
// demand on the alignment of the application's pointer.
template <typename T>
void put_value(SQLPOINTER value, T v)
{
    if (value != nullptr)
        std::memcpy(value, &v, sizeof v);
}

// The handles: the application's own, at pointer width.
SQLRETURN local_handle(const void *handle, SQLPOINTER value, SQLSMALLINT *string_length)
{
    // The pointer itself is stored, not what it points to, so the application must supply room for
    // a whole pointer.
    put_value(value, handle);
    if (string_length != nullptr)
        *string_length = static_cast<SQLSMALLINT>(sizeof handle);
    return SQL_SUCCESS;
}

// The driver's own answer, or false when the type goes to the server after
// all (GETINFOPASSTHRU, or the marker for the driver name).
bool local_answer(client_dbc *dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                  SQLSMALLINT *string_length, SQLRETURN *result)
{
    // The option affects only the three text answers below. The handle types are answered here
    // whether it is set or not.
    const bool pass_through = (dbc->option_flags & DBC_OPT_GETINFOPASSTHRU) != 0;
    switch (info_type) {
    case SQL_DRIVER_HDBC:
        *result = local_handle(dbc, value, string_length);
        return true;
    case SQL_DRIVER_HENV:
        *result = local_handle(dbc->environment, value, string_length);
        return true;
    // Nothing is copied for these two: the buffer keeps what the caller put there, and the length
    // is not written either.
    case SQL_DRIVER_HSTMT:
    case SQL_DRIVER_HDESC:
        // The application's handle, in the buffer on entry, is the driver's.
        *result = SQL_SUCCESS;
        return true;
    case SQL_DRIVER_NAME:
        // Here string_length is an input as well, so the marker has to be read before local_text
        // overwrites it with the length. The null test must come first.
        if (pass_through || (string_length != nullptr && *string_length == INFO_DRIVER_NAME_FROM_SERVER))
            return false;
        *result = local_text(dbc, DRIVER_NAME_TEXT, value, buffer_length, string_length);
        return true;
    case SQL_DRIVER_VER:
        if (pass_through)
            return false;
        *result = local_text(dbc, DRIVER_VER_TEXT, value, buffer_length, string_length);
        return true;
    case SQL_DRIVER_ODBC_VER:
        if (pass_through)
            return false;
        *result = local_text(dbc, DRIVER_ODBC_VER_TEXT, value, buffer_length, string_length);
        return true;
    // The types of kind local all have a case above, so kiv_SQLGetInfo does not arrive here unless
    // a type is made local without being given an answer.
    default:
        return false;
    }
}

// ---- The cache ----------------------------------------------------------------

const info_cache_entry *cached(const client_dbc *dbc, SQLUSMALLINT info_type)
{
    // Only the first info_cache_count slots hold answers. The second bound keeps the search inside
    // the array whatever the count says, and a negative count simply finds nothing.
    for (std::int32_t i = 0; i < dbc->info_cache_count && i < DBC_INFO_CACHE_ENTRIES; ++i)
        if (dbc->info_cache[i].info_type == info_type)
            return &dbc->info_cache[i];
    return nullptr;
}

// Rebuilds the answer from a cache entry without asking the server. The kind comes from the same
// information type as the entry, so it selects the member of value that was filled when the answer
// was stored.
SQLRETURN serve_cached(client_dbc *dbc, const info_cache_entry &e, info_kind kind, SQLPOINTER value,
                       SQLSMALLINT buffer_length, SQLSMALLINT *string_length)
{
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\tCache HIT\n");
    switch (kind) {
    case info_kind::u32:
        // Numeric answers have a fixed width, so buffer_length plays no part and the length
        // reported is the size of the type.
        put_value(value, static_cast<SQLUINTEGER>(e.value.u32));
        if (string_length != nullptr)
            *string_length = sizeof(SQLUINTEGER);
        return SQL_SUCCESS;
    case info_kind::u16:
        put_value(value, static_cast<SQLUSMALLINT>(e.value.u16));
        if (string_length != nullptr)
            *string_length = sizeof(SQLUSMALLINT);
        return SQL_SUCCESS;
    // Only yes_no gets past the switch, because kiv_SQLGetInfo does not look up text types in the
    // cache.
    default:
        break;
    }
    // A zero character is how cache_yes_no records an empty answer, so the length reported is 0
    // and not 1.
    if (e.value.character == '\0') {
        if (string_length != nullptr)
            *string_length = 0;
        return SQL_SUCCESS;
    }
    if (string_length != nullptr)
        *string_length = 1;
    if (value == nullptr)
        return SQL_SUCCESS;
    // The character and its terminator need two bytes. The length of 1 is already stored by now,
    // so the application can see what was cut off.
    if (buffer_length < 2)
        return warn_truncated(dbc);
    auto *out = static_cast<char *>(value);
    out[0] = e.value.character;
    out[1] = '\0';
    return SQL_SUCCESS;
}

// Claims the next free slot, or returns null when the cache is full. Nothing is evicted: later
// types are then asked of the server each time, so callers must accept null. It does not look for
// an existing entry; kiv_SQLGetInfo reaches the server only after a failed lookup, which keeps one
// entry per type.
info_cache_entry *new_entry(client_dbc *dbc, SQLUSMALLINT info_type)
{
    if (dbc->info_cache_count < 0 || dbc->info_cache_count >= DBC_INFO_CACHE_ENTRIES)
        return nullptr;
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\nCaching %u at position %ld\n", static_cast<unsigned>(info_type),
                static_cast<long>(dbc->info_cache_count));
    // The slot is cleared before the type is set, so that no bytes of an earlier use remain in it.
    // The caller fills in the value afterwards.
    info_cache_entry *e = &dbc->info_cache[dbc->info_cache_count++];
    *e = info_cache_entry{};
    e->info_type = info_type;
    return e;
}

// A Y/N answer is kept only when it is known whole: its length came back
// and the character (or the empty answer) arrived.
void cache_yes_no(client_dbc *dbc, SQLUSMALLINT info_type, const char *value, SQLSMALLINT buffer_length,
                  const SQLSMALLINT *string_length)
{
    // Without the length there is no telling whether the answer was complete, and without the
    // buffer there is no character to keep.
    if (value == nullptr || string_length == nullptr)
        return;
    // A length of 1 with a buffer of 2 means that the character and its terminator both fitted, so
    // value[0] is the real answer. With a buffer of 1 the same length proves nothing about
    // value[0], and nothing is stored. Longer answers do not fit the single character of an entry.
    if (*string_length == 0 || (*string_length == 1 && buffer_length >= 2)) {
        if (info_cache_entry *e = new_entry(dbc, info_type))
            e->value.character = *string_length == 0 ? '\0' : value[0];
    }
}

// ---- Questions for the server -----------------------------------------------------

SQLRETURN remote_text(client_dbc *dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                      SQLSMALLINT *string_length)
{
    // A zero-length buffer is treated like a missing one, so the call gets a null pointer with
    // capacity 0 and not a pointer it may not write to. The negative lengths were refused earlier,
    // in ask_server_text.
    char *out = buffer_length > 0 ? static_cast<char *>(value) : nullptr;
    std::int32_t capacity = out != nullptr ? buffer_length : 0;
    return ::sql_get_info_string(dbc->rpc, dbc->remote_connection, static_cast<SQLSMALLINT>(info_type), &capacity,
                                 out, buffer_length, string_length);
}

// Fetches a 32-bit answer into a local variable first, so that a failed call leaves the
// application's buffer untouched. Its connection must have an rpc handle, which kiv_SQLGetInfo
// checks beforehand.
SQLRETURN remote_u32(client_dbc *dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                     SQLSMALLINT *string_length)
{
    // With this option the server is told the true size of the answer, whatever length the
    // application passed.
    if (dbc->option_flags & DBC_OPT_OVERRIDELENGTH)
        buffer_length = sizeof(SQLUINTEGER);
    SQLINTEGER answer = 0;
    const SQLRETURN r = ::sql_get_info_integer(dbc->rpc, dbc->remote_connection,
                                               static_cast<SQLSMALLINT>(info_type), &answer, buffer_length,
                                               string_length);
    if (!succeeded(r))
        return r;
    put_value(value, answer);
    // An answer that came with a warning is delivered but not stored: serve_cached returns
    // SQL_SUCCESS for numbers, so the warning would be lost on the next request.
    if (r == SQL_SUCCESS) {
        if (info_cache_entry *e = new_entry(dbc, info_type))
            e->value.u32 = static_cast<std::uint32_t>(answer);
    }
    // Going through the unsigned 32-bit type first prevents sign extension where long is wider: -1
    // is logged as 0xffffffff.
    if (kivlog_on(KIVLOG_VALUES))
        log_msg("\t0x%lx\n", static_cast<unsigned long>(static_cast<SQLUINTEGER>(answer)));
    return r;
}

// The 16-bit counterpart of remote_u32, with the same rules for failures, warnings and a full
// cache.
SQLRETURN remote_u16(client_dbc *dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                     SQLSMALLINT *string_length)
{
    if (dbc->option_flags & DBC_OPT_OVERRIDELENGTH)
        buffer_length = sizeof(SQLUSMALLINT);
    SQLSMALLINT answer = 0;
    const SQLRETURN r = ::sql_get_info_smallint(dbc->rpc, dbc->remote_connection,
                                                static_cast<SQLSMALLINT>(info_type), &answer, buffer_length,
                                                string_length);
    if (!succeeded(r))
        return r;
    put_value(value, answer);
    if (r == SQL_SUCCESS) {
        // The call delivers a signed number, but the entry keeps its bits as unsigned: an answer
        // of 40000 arrives as -25536 and is stored as 40000 again.
        if (info_cache_entry *e = new_entry(dbc, info_type))
            e->value.u16 = static_cast<std::uint16_t>(answer);
    }
    if (kivlog_on(KIVLOG_VALUES))
        log_msg("\t0x%x\n", static_cast<unsigned>(static_cast<SQLUSMALLINT>(answer)));
    return r;
}

// ODBC_VER and DM_VER when the server cannot answer them.
bool fallback(SQLUSMALLINT info_type, std::string_view *text)
{
    if (info_type == SQL_DM_VER)
        *text = FALLBACK_DM_VER;
    else if (info_type == SQL_ODBC_VER)
        *text = FALLBACK_ODBC_VER;
    else
        return false;
    // True means that *text was set. For any other type the text is left alone and the caller
    // keeps its own error.
    return true;
}

// Serves both the unconnected case and a failed server call. It goes through local_text, so the
// fallback follows the same length and truncation rules as the driver's own texts.
SQLRETURN answer_fallback(client_dbc *dbc, std::string_view text, SQLPOINTER value, SQLSMALLINT buffer_length,
                          SQLSMALLINT *string_length)
{
    const SQLRETURN r = local_text(dbc, text, value, buffer_length, string_length);
    // The precision argument is needed because a string_view carries a length and does not promise
    // a terminator.
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-SQLGetInfo(...)=SQL_SUCCESS (client) (%.*s)\n", static_cast<int>(text.size()), text.data());
    return r;
}

// Handles the text and yes_no kinds, which share one server call; the kind matters only for
// deciding whether to cache the answer.
SQLRETURN ask_server_text(client_dbc *dbc, info_kind kind, SQLUSMALLINT info_type, SQLPOINTER value,
                          SQLSMALLINT buffer_length, SQLSMALLINT *string_length)
{
    // Checked before the call, so that a negative length is reported locally and does not travel
    // to the server.
    if (buffer_length < 0)
        return invalid_length(dbc);
    const SQLRETURN r = remote_text(dbc, info_type, value, buffer_length, string_length);
    std::string_view text;
    // A failure is replaced only for the two version types that have a fallback. For the others
    // the server's return code goes back unchanged.
    if (!succeeded(r) && fallback(info_type, &text))
        return answer_fallback(dbc, text, value, buffer_length, string_length);
    // A truncated answer comes with SQL_SUCCESS_WITH_INFO and is therefore not considered for the
    // cache.
    if (r == SQL_SUCCESS && kind == info_kind::yes_no && info_type != SQL_DATA_SOURCE_READ_ONLY)
        cache_yes_no(dbc, info_type, static_cast<const char *>(value), buffer_length, string_length);
    // strnlen limits the logged text to the application's buffer, so a missing terminator cannot
    // make the log read beyond it. A length of -1 in the log means that the caller passed no
    // length pointer.
    if (succeeded(r) && kivlog_on(KIVLOG_VALUES) && value != nullptr && buffer_length > 0)
        log_msg("\t[%d]%.*s\n", string_length != nullptr ? *string_length : -1,
                static_cast<int>(strnlen(static_cast<const char *>(value), static_cast<std::size_t>(buffer_length))),
                static_cast<const char *>(value));
    return r;
}

}  // namespace

// Searches the table in order and returns a pointer into it, which stays valid for the life of the
// program and must not be freed.
const char *kivc_info_name(SQLUSMALLINT info_type)
{
    for (const info_record &r : info) {
        // Stopping here makes 9999 an unknown type; otherwise the lookup would return the empty
        // name of the closing record.
        if (r.info_type == INFO_END_TYPE)
            break;
        if (r.info_type == info_type)
            return r.name;
    }
    return nullptr;
}

// The order of the steps decides which error wins: local answers work without a connection, an
// unknown type is HY096 even when unconnected, and only then does a missing connection count.
SQLRETURN kiv_SQLGetInfo(client_dbc *dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                         SQLSMALLINT *string_length)
{
    info_kind kind = kind_of(info_type);
    if (kind == info_kind::local) {
        SQLRETURN r = SQL_SUCCESS;
        if (local_answer(dbc, info_type, value, buffer_length, string_length, &r))
            return r;
        // The driver declined, so the server is asked as for any other text. Without this change
        // of kind, the type would still be marked local in the steps below.
        kind = info_kind::text;
    }
    if (kind == info_kind::none)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY096", 0, "Information type out of range");
    // This stands before the cache lookup, so an entry left in the cache is not served once the
    // connection has no rpc handle. A driver name or version passed through to the server has no
    // fallback and ends in 08003 here.
    if (dbc->rpc == nullptr) {
        // Unconnected, the versions have answers of their own: no server is asked.
        std::string_view text;
        if (fallback(info_type, &text))
            return answer_fallback(dbc, text, value, buffer_length, string_length);
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "08003", 0, "Connection does not exist");
    }
    // Text answers are not cached because an entry has room for one character only. The condition
    // matches the one in ask_server_text, so types that are not stored are not searched for.
    if (kind != info_kind::text && info_type != SQL_DATA_SOURCE_READ_ONLY) {
        if (const info_cache_entry *e = cached(dbc, info_type))
            return serve_cached(dbc, *e, kind, value, buffer_length, string_length);
    }
    switch (kind) {
    case info_kind::u32:
        return remote_u32(dbc, info_type, value, buffer_length, string_length);
    case info_kind::u16:
        return remote_u16(dbc, info_type, value, buffer_length, string_length);
    // Takes text and yes_no; none and local have been dealt with above.
    default:
        return ask_server_text(dbc, kind, info_type, value, buffer_length, string_length);
    }
}

// Asks the server about one function or about all of them, in two array forms. The supported
// pointer must lead to one element for a single function, 100 for SQL_API_ALL_FUNCTIONS and
// SQL_API_ODBC3_ALL_FUNCTIONS_SIZE for the ODBC 3 form, because the copies below have those fixed
// sizes.
SQLRETURN kiv_SQLGetFunctions(client_dbc *dbc, SQLUSMALLINT function_id, SQLUSMALLINT *supported)
{
    // The environment is checked before the connection state, so a bad environment handle is
    // reported as such even on an unconnected handle.
    if (kivc_chk_handle(KIVC_HANDLE_ENV, dbc->environment) != 0) {
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "HY000", KIVC_NATIVE_NO_DBC, "General error: Internal client error (GetFunctions)");
        return set_return_code(&dbc->diag, SQL_INVALID_HANDLE);
    }
    if (dbc->rpc == nullptr)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY010", 0, "Function sequence error");

    const auto id = static_cast<SQLSMALLINT>(function_id);
    // Each of the three branches replaces this value with the result of its own server call.
    SQLRETURN r = SQL_ERROR;
    if (function_id == SQL_API_ALL_FUNCTIONS) {
        // The answer lands in a zeroed local array and is copied only on success, so a failed call
        // leaves the application's array as it was. The elements are 16 bits wide on both sides,
        // so copying the bytes is enough.
        SQLSMALLINT flags[100] = {};
        r = ::sql_get_functions_all(dbc->rpc, dbc->remote_connection, id, flags);
        if (succeeded(r) && supported != nullptr)
            std::memcpy(supported, flags, sizeof flags);
    } else if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        SQLSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
        r = ::sql_get_functions_odbc3_all(dbc->rpc, dbc->remote_connection, id, bitmap);
        if (succeeded(r) && supported != nullptr)
            std::memcpy(supported, bitmap, sizeof bitmap);
    } else {
        // A single function yields one flag, so only one element of supported is written.
        SQLSMALLINT flag = 0;
        r = ::sql_get_function(dbc->rpc, dbc->remote_connection, id, &flag);
        if (succeeded(r) && supported != nullptr)
            *supported = static_cast<SQLUSMALLINT>(flag);
    }
    if (succeeded(r) && kivlog_on(KIVLOG_DETAIL))
        log_get_functions(function_id, supported);
    return r;
}
