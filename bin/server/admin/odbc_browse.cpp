/*
 * Shows an ODBC data source in the administration pages: its tables, one table's columns or a
 * window of its rows, appended as HTML tables to a page text. Each output function connects, runs
 * its catalog call or select and turns the fetched rows into cells. The handles travel in one
 * browse_handles record, and on an ODBC error the diagnostics must be read before these are
 * closed, which fail and odbc_error_close do in one step. A table name enters a select only after
 * the driver has listed it and it has been quoted.
 */
#include "admin/odbc_browse.h"

#include "admin/http_debug_log.h"
#include "admin/http_page.h"

#include "kiv_log_secrets.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr SQLLEN CATALOG_VALUE_SIZE = 100;   // a catalog answer with its end byte
constexpr SQLLEN ROW_VALUE_SIZE = 50;        // a row value with its end byte: longer ones arrive cut to 49
constexpr SQLLEN TABLE_NAME_SIZE = 256;      // a name looked up among the tables
constexpr SQLSMALLINT COLUMN_NAME_SIZE = 256;
// The longest select row_statement passes on. A longer one is given up, not cut, since a cut one
// could name another table.
constexpr std::size_t STATEMENT_LIMIT = 1023;
constexpr SQLSMALLINT TABLE_COLUMNS = 5;
constexpr SQLSMALLINT COLUMN_COLUMNS = 18;
constexpr char TABLE_TYPE[] = "TABLE";

// ODBC declares its input texts without const, so the cast drops it. Use this only for arguments
// the driver reads, not for buffers it fills.
SQLCHAR *sql_text(const char *text)
{
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text));
}

// Formats twice, first to learn the length and then into the page, so no text is cut. The first
// pass uses up its argument list, hence the copy.
[[gnu::format(printf, 2, 3)]] void append(std::string *page, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        const std::size_t at = page->size();
        // One byte more than the text, for the end byte vsnprintf writes; the second resize drops
        // it. A page of 10 characters and a text of 5 grow to 16 and end at 15.
        page->resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(page->data() + at, static_cast<std::size_t>(n) + 1, format, args);
        page->resize(at + static_cast<std::size_t>(n));
    }
    va_end(args);
}

// True when no more than the margin is left, which is kept for the table's end and the truncation
// note. A room below the margin counts as full at once, as the subtraction would wrap to a huge
// number and the limit would not be met.
bool list_full(const std::string *page, std::size_t room)
{
    return room < KIVS_LIST_MARGIN || page->size() >= room - KIVS_LIST_MARGIN;
}

// A bound catalog column: the value, or "&nbsp;" when it is NULL or empty.
struct bound_value {
    // The driver writes into text and indicator at each fetch, so a bound object must not move
    // while its statement is in use.
    std::array<char, CATALOG_VALUE_SIZE> text{};
    SQLLEN indicator = SQL_NULL_DATA;

    // Both tests are needed: a NULL may leave the previous row's text in the buffer.
    bool present() const { return indicator != SQL_NULL_DATA && text[0] != '\0'; }
    // The terminated buffer, whatever the indicator says (SQL_NO_TOTAL or a
    // length beyond the buffer after a cut).
    const char *c_str() { text.back() = '\0'; return text.data(); }
    std::string cell() { return present() ? kivs_escape_html_chrs(c_str()) : std::string("&nbsp;"); }
};

// Returns -1 in every case, so a caller can report, close and leave in one statement.
int fail(browse_handles *h, const char *title, std::string *page)
{
    odbc_error_close(h, title, page);
    return -1;
}

// Connects and allocates the page's statement.
int open_statement(browse_handles *h, const char *connection, std::string *page)
{
    // Nothing is left to close here after a failure: kivs_odbc_connect has done it. For a refused
    // logon it has also written nothing to the page.
    if (kivs_odbc_connect(h, connection, 0, page) != 0)
        return -1;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h->dbc, &h->stmt))) {
        // With no statement set, odbc_error_close reads the diagnostics from the connection, where
        // a failed allocation leaves them.
        h->stmt = SQL_NULL_HSTMT;
        return fail(h, "Allocating stmt", page);
    }
    return 0;
}

// The SQLTables row (type "TABLE") whose name equals the table exactly:
// its schema (empty when the driver has none), or nothing.
struct table_row {
    std::string schema;
    bool has_schema = false;
};

// Works on a statement of its own, so that the caller's stays free for its query, and copies the
// schema before that statement is freed. A failed catalog call looks like a table that is not
// listed. If several schemas have the name, the first row fetched wins.
std::optional<table_row> find_table(SQLHDBC dbc, std::string_view table)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return std::nullopt;
    std::optional<table_row> found;
    char schema[TABLE_NAME_SIZE] = {};
    char name[TABLE_NAME_SIZE] = {};
    SQLLEN schema_ind = SQL_NULL_DATA;
    SQLLEN name_ind = SQL_NULL_DATA;
    // Columns 2 and 3 of the SQLTables result are the schema and the table name.
    if (SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, sql_text(TABLE_TYPE), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLBindCol(stmt, 2, SQL_C_CHAR, schema, sizeof schema, &schema_ind)) &&
        SQL_SUCCEEDED(SQLBindCol(stmt, 3, SQL_C_CHAR, name, sizeof name, &name_ind))) {
        // The indicator gives the full length without the end byte: 255 characters just fit the
        // 256 bytes, 256 or more arrive cut. SQL_NO_TOTAL is negative and is passed over as well.
        while (!found && SQL_SUCCEEDED(SQLFetch(stmt))) {
            // A name cut by the buffer is no match for anything.
            if (name_ind == SQL_NULL_DATA || name_ind < 0 || name_ind >= TABLE_NAME_SIZE || table != name)
                continue;
            // A cut schema would point the query at another schema, so the search goes on with the
            // next row.
            if (schema_ind != SQL_NULL_DATA && (schema_ind < 0 || schema_ind >= TABLE_NAME_SIZE))
                continue;
            table_row row;
            // NULL and an empty text both count as no schema; row_statement then writes the table
            // name alone.
            row.has_schema = schema_ind != SQL_NULL_DATA && schema[0] != '\0';
            if (row.has_schema)
                row.schema = schema;
            found = row;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return found;
}

// A single blank is what ODBC itself reports for a driver without identifier quoting. A failed
// call gives the same, and kivs_quote_identifier then admits plain names only.
std::string quote_char(SQLHDBC dbc)
{
    char quote[8] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)))
        return " ";
    quote[sizeof quote - 1] = '\0';
    return quote;
}

// "select * from <schema>.<table>" with both quoted as identifiers; nothing
// when a name cannot be written so.
std::optional<std::string> row_statement(SQLHDBC dbc, const table_row &row, std::string_view table)
{
    // Schema and table are quoted one by one, with the point between them outside the quotes:
    // "dbo"."items". Quoted together they would be one name that contains a point.
    const std::string quote = quote_char(dbc);
    std::string name;
    if (row.has_schema) {
        if (!kivs_quote_identifier(row.schema, quote, &name))
            return std::nullopt;
        name += '.';
    }
    std::string quoted_table;
    if (!kivs_quote_identifier(table, quote, &quoted_table))
        return std::nullopt;
    std::string statement = "select * from " + name + quoted_table;
    if (statement.size() > STATEMENT_LIMIT)
        return std::nullopt;
    return statement;
}

// The first cursor type whose attributes have SQL_CA1_ABSOLUTE, or nothing.
std::optional<SQLULEN> absolute_cursor(SQLHDBC dbc)
{
    // The attribute word to ask the driver for, and the cursor type to set when that word has the
    // bit.
    struct choice {
        SQLUSMALLINT info;
        SQLULEN cursor;
    };
    // The order is the preference: a driver whose forward-only cursor can already fetch by row
    // number gets that one.
    static constexpr choice choices[] = {
        {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CURSOR_FORWARD_ONLY},
        {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_CURSOR_STATIC},
        {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_CURSOR_DYNAMIC},
        {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_CURSOR_KEYSET_DRIVEN},
    };
    for (const choice &c : choices) {
        SQLUINTEGER mask = 0;
        // A failed call counts as a missing bit, and the next type is tried.
        if (SQL_SUCCEEDED(SQLGetInfo(dbc, c.info, &mask, sizeof mask, nullptr)) && (mask & SQL_CA1_ABSOLUTE) != 0)
            return c.cursor;
    }
    return std::nullopt;
}

// Writes the links that move the window by KIVS_BROWSE_ROWS either way. They need an absolute
// cursor, because only that can start a later window at its first row.
void navigation(std::string *page, const char *dsn, const char *table, long first)
{
    // Encoded for the query, so that an '&' in a name does not begin another parameter.
    const std::string d = kivs_percent_encode(dsn);
    const std::string t = kivs_percent_encode(table);
    append(page,
           "<a href=\"dsn.html?dsn=%s&table=%s&display=%ld\"><img src=\"/btn_next.gif\" alt=\"next\" "
           "border=\"0\"></a>\r\n",
           d.c_str(), t.c_str(), first + KIVS_BROWSE_ROWS);
    // A window that starts at KIVS_BROWSE_ROWS + 1 is the first with a way back, which leads to
    // row 1. For a smaller start the link would ask for row 0 or less.
    if (first > KIVS_BROWSE_ROWS)
        append(page,
               "<a href=\"dsn.html?dsn=%s&table=%s&display=%ld\"><img src=\"/btn_previous.gif\" alt=\"previous\" "
               "border=\"0\"></a>\r\n",
               d.c_str(), t.c_str(), first - KIVS_BROWSE_ROWS);
}

// One row's cells; false after the diagnostics of a failed SQLGetData.
bool row_cells(browse_handles *h, SQLSMALLINT columns, std::string *page)
{
    append(page, "<tr>");
    // Columns are read in rising order, since many drivers allow SQLGetData in no other.
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        char value[ROW_VALUE_SIZE] = {};
        SQLLEN indicator = 0;
        // SQL_SUCCESS_WITH_INFO (01004, the value cut to 49 characters) is
        // success.
        if (!SQL_SUCCEEDED(SQLGetData(h->stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, value, sizeof value,
                                      &indicator))) {
            // The table ends first, so that the diagnostics stand below it. odbc_error_close also
            // frees the statement, so the caller must stop fetching on false.
            append(page, "</tr></table>\r\n");
            odbc_error_close(h, "SQLGetData()", page);
            return false;
        }
        // The word keeps a NULL apart from an empty text, which gives an empty cell.
        if (indicator == SQL_NULL_DATA) {
            append(page, "<td>NULL</td>\r\n");
            continue;
        }
        value[sizeof value - 1] = '\0';
        append(page, "<td>%s</td>\r\n", kivs_escape_html_chrs(value).c_str());
    }
    append(page, "</tr>");
    return true;
}

// Serves the log line of a failed connect; empty when the connection has no record.
std::string first_state(SQLHDBC dbc)
{
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, nullptr, 0, &length)))
        return {};
    return reinterpret_cast<char *>(state);
}

// Any record with 28000: our own client driver puts the transport's HY000
// before the 28000 of a refused logon.
bool logon_rejected(SQLHDBC dbc)
{
    // Bounds the search should a driver keep returning records; normally the first missing number
    // ends it.
    constexpr SQLSMALLINT most_records = 64;
    for (SQLSMALLINT record = 1; record <= most_records; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, record, state, &native, nullptr, 0, &length)))
            return false;
        if (std::strcmp(reinterpret_cast<char *>(state), "28000") == 0)
            return true;
    }
    return false;
}

}  // namespace

// The order is ODBC's: the statement goes before the connection, which must be disconnected before
// it is freed, and the environment goes last. The members are reset afterwards, so a second call
// does nothing.
void browse_handles::close()
{
    if (stmt != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (connected)
        SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    stmt = SQL_NULL_HSTMT;
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
    connected = false;
}

// Appends the title and then one line per record with its state, number, native code and message,
// to the page and the log alike. A null handle gives the title alone. The title is not escaped, so
// it must be a fixed text of the program.
int odbc_errors(SQLSMALLINT handle_type, SQLHANDLE handle, const char *title, std::string *page)
{
    std::string text;
    append(&text, "<p>%s\r\n", title);
    for (SQLSMALLINT record = 1; handle != SQL_NULL_HANDLE; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[256] = {};
        SQLSMALLINT message_length = 0;
        const SQLRETURN rc =
            SQLGetDiagRec(handle_type, handle, record, state, &native, message, sizeof message, &message_length);
        if (!SQL_SUCCEEDED(rc))
            break;
        message[sizeof message - 1] = '\0';
        append(&text, "<p>%s:%d:%ld:%s\r\n", kivs_escape_html_chrs(reinterpret_cast<char *>(state)).c_str(),
               static_cast<int>(record), static_cast<long>(native),
               kivs_escape_html_chrs(reinterpret_cast<char *>(message)).c_str());
        // Here this code means that the message did not fit the 256 bytes. Its first 255
        // characters have been written, and the list ends with them.
        if (rc == SQL_SUCCESS_WITH_INFO)
            break;
    }
    kivs_http_log_text(text);
    *page += text;
    return 0;
}

int odbc_error_close(browse_handles *h, const char *title, std::string *page)
{
    // A failed query leaves its records on the statement; without a statement the connection is
    // asked. Freeing a handle discards its records, so the close comes after.
    if (h->stmt != SQL_NULL_HSTMT)
        odbc_errors(SQL_HANDLE_STMT, h->stmt, title, page);
    else
        odbc_errors(SQL_HANDLE_DBC, h->dbc, title, page);
    h->close();
    return 0;
}

// Returns 0 with h connected, or closed again for KIVS_ODBC_TEST_ONLY; KIVS_ODBC_LOGON_REJECTED
// for a refused logon; else the code of the call that failed. After a failure h holds no open
// handle.
int kivs_odbc_connect(browse_handles *h, const char *connection, unsigned flags, std::string *page)
{
    // A connection string can carry a password, so the log gets the masked form.
    kivs_http_log("kivs_odbc_connect(%s, %u)\n", kiv_masked_connection_string(connection).c_str(), flags);
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h->env);
    if (!SQL_SUCCEEDED(rc)) {
        h->env = SQL_NULL_HENV;
        odbc_errors(SQL_HANDLE_ENV, SQL_NULL_HANDLE, "Allocating Env", page);
        return rc;
    }
    // ODBC wants the version set before a connection is allocated. A failure is only reported
    // here; the allocation below decides whether to go on.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(h->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        odbc_errors(SQL_HANDLE_ENV, h->env, "Setting ODBC version", page);
    rc = SQLAllocHandle(SQL_HANDLE_DBC, h->env, &h->dbc);
    if (!SQL_SUCCEEDED(rc)) {
        h->dbc = SQL_NULL_HDBC;
        // The records of a failed connection allocation belong to the environment, so they are
        // read there before close frees it.
        odbc_errors(SQL_HANDLE_ENV, h->env, "Allocating DBC", page);
        h->close();
        return rc;
    }
    // SQL_DRIVER_NOPROMPT keeps the driver from opening a dialog, which a server process could not
    // show: an incomplete connection string fails instead.
    rc = SQLDriverConnect(h->dbc, nullptr, sql_text(connection), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        const std::string state = first_state(h->dbc);
        kivs_http_log("SQLDriverConnect(), sqlstate=%s\n", state.c_str());
        // Asked while the connection handle still exists. A refused logon puts nothing on the page
        // and returns a code of its own, so the caller can answer it differently from other
        // failures.
        if (logon_rejected(h->dbc)) {
            h->close();
            return KIVS_ODBC_LOGON_REJECTED;
        }
        odbc_error_close(h, "Calling SQLDriverConnect", page);
        return rc;
    }
    // Set only after success, as close must call SQLDisconnect for an established connection only.
    h->connected = true;
    if ((flags & KIVS_ODBC_TEST_ONLY) != 0)
        h->close();
    return 0;
}

// Appends the list of tables, each name a link. Returns 0, for a shortened list too, or -1 after a
// failure. room limits the whole page text, including what it held before the call.
int kivs_odbc_output_tables(std::string *page, const char *connection, const char *dsn, std::size_t room)
{
    kivs_http_log("kivs_odbc_output_tables()\n");
    browse_handles h;
    if (open_statement(&h, connection, page) != 0)
        return -1;
    if (!SQL_SUCCEEDED(SQLTables(h.stmt, nullptr, 0, nullptr, 0, nullptr, 0, sql_text(TABLE_TYPE), SQL_NTS)))
        return fail(&h, "SQLTables()", page);
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h.stmt, &columns)))
        return fail(&h, "SQLNumResultCols()", page);
    // The header row names five columns, so those a driver adds behind them are not bound.
    columns = std::clamp<SQLSMALLINT>(columns, 0, TABLE_COLUMNS);
    std::array<bound_value, TABLE_COLUMNS> values;
    for (SQLSMALLINT c = 0; c < columns; ++c)
        if (!SQL_SUCCEEDED(SQLBindCol(h.stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, values[c].text.data(),
                                      CATALOG_VALUE_SIZE, &values[c].indicator)))
            return fail(&h, "Binding columns", page);
    const std::string link_dsn = kivs_percent_encode(dsn);
    append(page, "<table><tr><th>catalog</th><th>schema</th><th>table</th><th>type</th><th>remark</th></tr>\r\n");
    bool truncated = false;
    while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
        // Tested before a row begins, so a full page is cut between two rows and the markup still
        // closes.
        if (list_full(page, room)) {
            truncated = true;
            break;
        }
        append(page, "<tr>\r\n");
        for (SQLSMALLINT c = 0; c < columns; ++c) {
            bound_value &v = values[c];
            // Index 2 is result column 3, the table name. It needs both encodings: an '&' must be
            // %26 in the link but an HTML entity in the visible text.
            if (c == 2 && v.present())
                append(page, "<td><a href=\"/dsn.html?dsn=%s&table=%s\">%s</a></td>\r\n", link_dsn.c_str(),
                       kivs_percent_encode(v.c_str()).c_str(), v.cell().c_str());
            else
                append(page, "<td>%s</td>\r\n", v.cell().c_str());
        }
        append(page, "</tr>\r\n");
    }
    append(page, "</table>\r\n");
    if (truncated)
        *page += KIVS_LIST_TRUNCATED;
    return 0;
}

// Appends one table's column descriptions. The schema is looked up first, so that a table of the
// same name in another schema is not mixed in; when none is found, rows are matched by table name
// alone.
int kivs_odbc_output_columns(std::string *page, const char *connection, const char *table, std::size_t room)
{
    kivs_http_log("kivs_odbc_output_columns()\n");
    browse_handles h;
    if (open_statement(&h, connection, page) != 0)
        return -1;
    const std::optional<table_row> row = find_table(h.dbc, table);
    const bool by_schema = row && row->has_schema;
    // Points into row, which must outlive the SQLColumns call. A null pointer leaves the search
    // open to every schema.
    SQLCHAR *schema = by_schema ? sql_text(row->schema.c_str()) : nullptr;
    if (!SQL_SUCCEEDED(
            SQLColumns(h.stmt, nullptr, 0, schema, by_schema ? SQL_NTS : 0, sql_text(table), SQL_NTS, nullptr, 0)))
        return fail(&h, "SQLColumns()", page);
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h.stmt, &columns)))
        return fail(&h, "SQLNumResultCols()", page);
    columns = std::clamp<SQLSMALLINT>(columns, 0, COLUMN_COLUMNS);
    std::array<bound_value, COLUMN_COLUMNS> values;
    for (SQLSMALLINT c = 0; c < columns; ++c)
        if (!SQL_SUCCEEDED(SQLBindCol(h.stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, values[c].text.data(),
                                      CATALOG_VALUE_SIZE, &values[c].indicator)))
            return fail(&h, "Binding columns", page);
    append(page, "<table><tr><th>catalog</th><th>schema</th><th>table</th><th>column name</th><th>data type</th>"
                 "<th>type name</th><th>size</th><th>length</th><th>dd</th><th>num/prec/radix</th><th>nullable</th>"
                 "<th>remarks</th><th>default</th><th>sql data type</th><th>subtype</th><th>octet length</th>"
                 "<th>ordinal</th><th>is nullable</th></tr>\r\n");
    bool truncated = false;
    // Declared outside the loop, because the code after it must tell the end of the data from a
    // failed fetch.
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(h.stmt))) {
        // The pattern's other matches ("a_b" also finds "axb") are not this
        // table's columns.
        if (columns < 3 || std::strcmp(values[2].c_str(), table) != 0 ||
            (by_schema && (!values[1].present() || row->schema != values[1].c_str())))
            continue;
        // Tested after the name filter, so that a row of some other table cannot mark a complete
        // list as shortened.
        if (list_full(page, room)) {
            truncated = true;
            break;
        }
        append(page, "<tr>\r\n");
        for (SQLSMALLINT c = 0; c < columns; ++c)
            append(page, "<td>%s</td>", values[c].cell().c_str());
        append(page, "</tr>\r\n");
    }
    append(page, "</table>\r\n");
    // After a shortened list rc still holds a success code, so this must return before the test
    // below takes it for a failed fetch.
    if (truncated) {
        *page += KIVS_LIST_TRUNCATED;
        return 0;
    }
    if (rc != SQL_NO_DATA)
        return fail(&h, "Binding columns", page);
    return 0;
}

// Appends up to KIVS_BROWSE_ROWS rows of one table. The order matters: choose the cursor, check
// the table and build the select, execute it, write the column names, then fetch.
int kivs_odbc_output_rows(std::string *page, const char *connection, const char *dsn, const char *table,
                          const char *first_row, std::size_t room)
{
    kivs_http_log("kivs_odbc_output_rows()\n");
    browse_handles h;
    if (open_statement(&h, connection, page) != 0)
        return -1;
    const std::optional<SQLULEN> cursor = absolute_cursor(h.dbc);
    // The cursor type must be set before the statement is executed. Without an absolute cursor the
    // driver's default stays, and the rows are read one after another from the start of the
    // result.
    if (cursor) {
        kivs_http_log("Using cursor %ld\n", static_cast<long>(*cursor));
        if (!SQL_SUCCEEDED(SQLSetStmtAttr(h.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(*cursor), 0)))
            return fail(&h, "Setting static cursor", page);
    }
    // Only a table that find_table gets back from the driver reaches the select.
    const std::optional<table_row> row = find_table(h.dbc, table);
    const std::optional<std::string> statement = row ? row_statement(h.dbc, *row, table) : std::nullopt;
    if (!statement) {
        kivs_http_log("No statement: the table is not one the data source lists, or its name cannot be quoted\n");
        // The title stands alone, without diagnostics, because h.stmt has not run a query yet.
        append(page, "<p>%s\r\n", "Preparing stmt");
        return -1;
    }
    kivs_http_log_text(*statement + "\n");
    if (!SQL_SUCCEEDED(SQLPrepare(h.stmt, sql_text(statement->c_str()), SQL_NTS)))
        return fail(&h, "Preparing stmt", page);
    if (!SQL_SUCCEEDED(SQLExecute(h.stmt)))
        return fail(&h, "Executing stmt", page);
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h.stmt, &columns)))
        return fail(&h, "SQLNumResultCols()", page);
    append(page, "<table><tr>\r\n");
    // ODBC counts result columns from 1; column 0 is the bookmark.
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        char name[COLUMN_NAME_SIZE] = {};
        SQLSMALLINT name_length = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(h.stmt, static_cast<SQLUSMALLINT>(c), reinterpret_cast<SQLCHAR *>(name),
                                          sizeof name, &name_length, &type, &size, &digits, &nullable))) {
            append(page, "</table>");
            return fail(&h, "SQLDescribeCol()", page);
        }
        name[sizeof name - 1] = '\0';
        append(page, "<th>%s</th>", kivs_escape_html_chrs(name).c_str());
    }
    append(page, "</tr>");
    const long first = kivs_first_row(first_row);
    bool truncated = false;
    for (long n = first; n < first + KIVS_BROWSE_ROWS; ++n) {
        if (list_full(page, room)) {
            truncated = true;
            break;
        }
        // With an absolute cursor n is the row's number in the result. SQLFetch takes no number
        // and gives the next row.
        const SQLRETURN rc = cursor ? SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(n))
                                    : SQLFetch(h.stmt);
        // The data ended within this window. The return comes before navigation, so such a page
        // has no links.
        if (rc == SQL_NO_DATA) {
            append(page, "</table>\r\n");
            return 0;
        }
        if (!SQL_SUCCEEDED(rc)) {
            append(page, "</table>\r\n");
            return fail(&h, "SQLFetch|SQLFetchScroll", page);
        }
        // row_cells has already ended the table, written the diagnostics and closed h, so a call
        // of fail would only add a second title.
        if (!row_cells(&h, columns, page))
            return -1;
    }
    append(page, "</table>");
    if (truncated)
        *page += KIVS_LIST_TRUNCATED;
    if (cursor)
        navigation(page, dsn, table, first);
    return 0;
}

// Writes name into out in the form a statement needs. False, with out empty, when that is not
// possible; an empty name is refused in either case.
bool kivs_quote_identifier(std::string_view name, std::string_view quote, std::string *out)
{
    out->clear();
    if (name.empty())
        return false;
    // Without a quote character the name stands bare in the statement, so only ASCII letters,
    // digits and '_' pass: order_1 is taken, order-1 and "my table" are refused.
    if (quote.empty() || quote == " ") {
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (plain)
            *out = name;
        return plain;
    }
    // The doubling below works with one character, so a longer quote text is refused.
    if (quote.size() != 1)
        return false;
    *out += quote[0];
    for (const char c : name) {
        *out += c;
        // A quote character inside the name is doubled, or it would end the identifier early: a"b
        // becomes "a""b".
        if (c == quote[0])
            *out += c;
    }
    *out += quote[0];
    return true;
}

// Gives a row number from 1 to KIVS_MAX_FIRST_ROW. Anything else falls back to 1: a null pointer,
// "0", "-3", "4x" or a number too large.
long kivs_first_row(const char *text)
{
    // strtol would skip leading blanks and accept a sign, so the first character is required to be
    // a digit.
    if (text == nullptr || *text < '0' || *text > '9')
        return 1;
    // strtol reports an overflow through errno but does not clear it, so an old error would turn a
    // good number into 1.
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1 || n > KIVS_MAX_FIRST_ROW)
        return 1;
    return n;
}
