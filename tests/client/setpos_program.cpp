// Positioned and bulk operations as an application makes them through the
// driver manager, printing everything the application sees: each call's
// return code and diagnostic records (the text behind its bracketed
// prefixes), the row statuses and rows-processed count, every bound value
// and whether the guard slot past the rowset survived, and after each step
// the table as the database's own client reads it, so that a run against a
// data source directly and one through its bridge DSN can be compared line
// by line.
//
// usage: setpos_program keyset|static DSN READER
//
// READER is a shell command that prints the table sp_rows (run after every
// step that may change it). The program makes and fills the table itself at
// the start of each part. Parts: SQLSetPos over rowsets of 10 (SQLFetchScroll) and 5
// (SQLExtendedFetch with SQL_ROWSET_SIZE), column-wise and row-wise;
// SQLBulkOperations with variable bookmarks (SQL_C_BOOKMARK and
// SQL_C_VARBOOKMARK); a column at execution in SQLSetPos and in
// SQLBulkOperations.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "odbc_program.h"

namespace {

using namespace odbc_program;  // the printing programs' shared vocabulary

constexpr SQLULEN max_rows = 10;

const char *reader = "";
SQLULEN cursor_type = SQL_CURSOR_KEYSET_DRIVEN;

void print_diags(SQLSMALLINT type, SQLHANDLE handle)
{
    for (SQLSMALLINT n = 1; n < 20; ++n) {
        SQLCHAR state[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, n, state, &native, text, sizeof text, &length)))
            return;
        const std::string_view shown = message_text(reinterpret_cast<const char *>(text));
        std::printf("  diag %d: %s native %ld '%.*s'\n", n, reinterpret_cast<const char *>(state),
                    static_cast<long>(native), static_cast<int>(shown.size()), shown.data());
    }
}

SQLRETURN report(const std::string &call, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    std::printf("%s = %s\n", call.c_str(), rc_name(rc));
    if (rc != SQL_SUCCESS && rc != SQL_NEED_DATA)
        print_diags(type, handle);
    return rc;
}

SQLRETURN on_stmt(const std::string &call, SQLRETURN rc, SQLHSTMT stmt)
{
    return report(call, rc, SQL_HANDLE_STMT, stmt);
}

// The table as the database's own client prints it.
void print_table()
{
    std::fflush(stdout);
    std::FILE *p = ::popen(reader, "r");
    if (!p) {
        std::printf("  table: reader did not start\n");
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, p))
        std::printf("  table: %s", line);
    std::printf("  table: reader exit %d\n", ::pclose(p));
}

// ---- the application's buffers -------------------------------------------------------

constexpr column id_column = {1, SQL_C_SLONG, sizeof(SQLINTEGER), "id"};
constexpr column label_column = {2, SQL_C_CHAR, 16, "label"};
constexpr column amount_column = {3, SQL_C_DOUBLE, sizeof(double), "amount"};
constexpr column day_column = {4, SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), "day"};
constexpr column fixed_bookmark = {0, SQL_C_BOOKMARK, sizeof(SQLULEN), "bookmark"};
constexpr column variable_bookmark = {0, SQL_C_VARBOOKMARK, 16, "bookmark"};

// The column of that number among b's (the first when none is).
std::size_t find(const rowset_buffers &b, SQLUSMALLINT number)
{
    for (std::size_t c = 0; c < b.columns.size(); ++c)
        if (b.columns[c].number == number)
            return c;
    return 0;
}

// Every column of the row but the bookmark back to the fill.
void refill_data(rowset_buffers &b, SQLULEN row)
{
    for (std::size_t c = 0; c < b.columns.size(); ++c) {
        if (b.columns[c].number == 0)
            continue;
        std::memset(b.value(c, row), fill, static_cast<std::size_t>(b.columns[c].size));
        *b.indicator(c, row) = fill_word;
    }
}

// Row `row` of the application's making: the key, a label, an amount, a day.
void set_row(rowset_buffers &b, SQLULEN row, int id, const char *label)
{
    std::size_t c = find(b, id_column.number);
    const SQLINTEGER key = id;
    std::memcpy(b.value(c, row), &key, sizeof key);
    *b.indicator(c, row) = sizeof key;
    c = find(b, label_column.number);
    std::snprintf(reinterpret_cast<char *>(b.value(c, row)), static_cast<std::size_t>(label_column.size), "%s", label);
    *b.indicator(c, row) = SQL_NTS;
    c = find(b, amount_column.number);
    const double amount = id * 1.25;
    std::memcpy(b.value(c, row), &amount, sizeof amount);
    *b.indicator(c, row) = sizeof amount;
    c = find(b, day_column.number);
    const SQL_DATE_STRUCT day = {2024, static_cast<SQLUSMALLINT>(id % 12 + 1), static_cast<SQLUSMALLINT>(id % 28 + 1)};
    std::memcpy(b.value(c, row), &day, sizeof day);
    *b.indicator(c, row) = sizeof day;
}

// The count and status array the driver writes, each between guard words.
struct row_outputs {
    SQLULEN count_before = guard_word, count = 0, count_after = guard_word;
    SQLUSMALLINT status_before[4] = {guard_status, guard_status, guard_status, guard_status};
    SQLUSMALLINT status[max_rows] = {};
    SQLUSMALLINT status_after[4] = {guard_status, guard_status, guard_status, guard_status};

    // The count starts at 0, as an application's would: the serving
    // process's starts so, and the bridge passes it on also when the driver
    // never wrote its own.
    row_outputs()
    {
        refill();
        count = 0;
    }
    void refill()
    {
        count = static_cast<SQLULEN>(fill_word);
        for (SQLUSMALLINT &s : status)
            s = fill_status;
    }
    bool guards_intact() const
    {
        bool intact = count_before == guard_word && count_after == guard_word;
        for (int i = 0; i < 4; ++i)
            intact = intact && status_before[i] == guard_status && status_after[i] == guard_status;
        return intact;
    }
};

void print_outputs(const row_outputs &out, SQLULEN rows)
{
    if (out.count == static_cast<SQLULEN>(fill_word))
        std::printf("  rows processed: unset");
    else
        std::printf("  rows processed: %lu", static_cast<unsigned long>(out.count));
    std::printf(", guards %s\n  status:", out.guards_intact() ? "intact" : "OVERWRITTEN");
    for (SQLULEN r = 0; r < rows; ++r)
        std::printf(" %s", status_name(out.status[r]));
    for (SQLULEN r = rows; r < max_rows; ++r)
        if (out.status[r] != fill_status)
            std::printf(" STATUS PAST THE ROWSET WRITTEN");
    std::printf("\n");
}

// ---- statements ------------------------------------------------------------------------

SQLRETURN set_attr(SQLHSTMT stmt, const char *name, SQLINTEGER attribute, SQLULEN value)
{
    return on_stmt(std::string("SQLSetStmtAttr(") + name + ", " + std::to_string(value) + ")",
                   SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0), stmt);
}

SQLRETURN set_pointer(SQLHSTMT stmt, const char *name, SQLINTEGER attribute, SQLPOINTER value)
{
    return on_stmt(std::string("SQLSetStmtAttr(") + name + (value ? ", buffer)" : ", NULL)"),
                   SQLSetStmtAttr(stmt, attribute, value, 0), stmt);
}

// A statement of the program's own making, printed when it fails (a
// warning, such as PostgreSQL's notice that there was no table to drop,
// depends on what an earlier run left).
void exec(SQLHDBC dbc, const std::string &sql)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        on_stmt("SQLExecDirect(" + sql.substr(0, 60) + ")", rc, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// The table afresh (made anew, so that where the rows lie, which some
// bookmarks tell, is the same in every run): rows 1 to 25.
void reset_table(SQLHDBC dbc)
{
    std::string sql = "INSERT INTO sp_rows VALUES ";
    for (int id = 1; id <= 25; ++id) {
        char row[96];
        std::snprintf(row, sizeof row, "%s(%d, 'row %d', %d.5, '2023-%02d-%02d')", id > 1 ? ", " : "", id, id, id,
                      id % 12 + 1, id % 28 + 1);
        sql += row;
    }
    exec(dbc, "DROP TABLE IF EXISTS sp_rows");
    exec(dbc, "CREATE TABLE sp_rows (id INTEGER PRIMARY KEY, label VARCHAR(20), amount DOUBLE PRECISION, day DATE)");
    exec(dbc, sql);
    print_table();
}

constexpr char query[] = "SELECT id, label, amount, day FROM sp_rows ORDER BY id";

// A statement over the query with the cursor asked for, updatable, its
// rowset size set (SQL_ROWSET_SIZE for SQLExtendedFetch, else the row array
// size), bookmarks as given, the buffers bound.
SQLHSTMT open_statement(SQLHDBC dbc, SQLULEN bookmarks, bool extended, rowset_buffers &b)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    report("SQLAllocHandle(STMT)", SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc);
    set_attr(stmt, "CURSOR_TYPE", SQL_ATTR_CURSOR_TYPE, cursor_type);
    set_attr(stmt, "CONCURRENCY", SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    if (bookmarks != SQL_UB_OFF)
        set_attr(stmt, "USE_BOOKMARKS", SQL_ATTR_USE_BOOKMARKS, bookmarks);
    if (extended)
        set_attr(stmt, "ROWSET_SIZE", SQL_ROWSET_SIZE, b.rows);
    else
        set_attr(stmt, "ROW_ARRAY_SIZE", SQL_ATTR_ROW_ARRAY_SIZE, b.rows);
    set_attr(stmt, "ROW_BIND_TYPE", SQL_ATTR_ROW_BIND_TYPE, b.row_wise ? static_cast<SQLULEN>(b.row_size) : 0);
    for (std::size_t c = 0; c < b.columns.size(); ++c) {
        const column &col = b.columns[c];
        on_stmt("SQLBindCol(" + std::to_string(col.number) + ", " + std::to_string(col.type) + ", " +
                    std::to_string(col.size) + ")",
                SQLBindCol(stmt, col.number, col.type, b.value(c, 0), col.size, b.indicator(c, 0)), stmt);
    }
    on_stmt(std::string("SQLExecDirect(") + query + ")", SQLExecDirect(stmt, (SQLCHAR *)query, SQL_NTS), stmt);
    return stmt;
}

void close_statement(SQLHSTMT stmt)
{
    on_stmt("SQLFreeStmt(SQL_CLOSE)", SQLFreeStmt(stmt, SQL_CLOSE), stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

const char *operation_name(SQLUSMALLINT op)
{
    switch (op) {
    case SQL_POSITION: return "SQL_POSITION";
    case SQL_REFRESH: return "SQL_REFRESH";
    case SQL_UPDATE: return "SQL_UPDATE";
    case SQL_DELETE: return "SQL_DELETE";
    case SQL_ADD: return "SQL_ADD";
    default: return "?";
    }
}

const char *bulk_name(SQLSMALLINT op)
{
    switch (op) {
    case SQL_ADD: return "SQL_ADD";
    case SQL_UPDATE_BY_BOOKMARK: return "SQL_UPDATE_BY_BOOKMARK";
    case SQL_DELETE_BY_BOOKMARK: return "SQL_DELETE_BY_BOOKMARK";
    case SQL_FETCH_BY_BOOKMARK: return "SQL_FETCH_BY_BOOKMARK";
    default: return "?";
    }
}

// One SQLSetPos, printed with the statuses, the count, the buffers and the
// table. The statuses and the count keep what the last call left: a driver
// writes those of the rows it works on, and the bridge passes on the whole
// array and the count the serving process holds, which are the driver's of
// the call before for the others (an application that writes into them
// between calls would see the difference).
SQLRETURN set_pos(SQLHSTMT stmt, rowset_buffers &b, row_outputs &out, SQLSETPOSIROW row, SQLUSMALLINT op)
{
    const SQLRETURN rc = on_stmt("SQLSetPos(" + std::to_string(row) + ", " + operation_name(op) + ")",
                                 SQLSetPos(stmt, row, op, SQL_LOCK_NO_CHANGE), stmt);
    print_outputs(out, b.rows);
    print_rows(b);
    if (op != SQL_POSITION && op != SQL_REFRESH)
        print_table();
    return rc;
}

SQLRETURN bulk(SQLHSTMT stmt, rowset_buffers &b, row_outputs &out, SQLSMALLINT op)
{
    const SQLRETURN rc =
        on_stmt(std::string("SQLBulkOperations(") + bulk_name(op) + ")", SQLBulkOperations(stmt, op), stmt);
    print_outputs(out, b.rows);
    print_rows(b);
    if (op != SQL_FETCH_BY_BOOKMARK)
        print_table();
    return rc;
}

// ---- the parts -------------------------------------------------------------------------

// Another connection changes a row under the cursor.
void change_elsewhere(const char *dsn, int id)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string text = std::string("DSN=") + dsn;
    if (SQL_SUCCEEDED(report("another SQLDriverConnect",
                             SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT),
                             SQL_HANDLE_DBC, dbc))) {
        exec(dbc, "UPDATE sp_rows SET label = 'changed', amount = -1 WHERE id = " + std::to_string(id));
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// SQLSetPos over one rowset: UPDATE of row 3, DELETE of every row with the
// odd slots ignored, ADD of every row (the same operations) and of row 2,
// REFRESH of all rows and, the data buffers filled afresh, of the one
// another connection changed, POSITION and SQLGetData there; variable
// bookmarks bound (a refresh gives a row's own: SQLite's driver leaves it
// alone, psqlODBC's writes it again). (A refresh of all rows
// leaves the buffers of rows the driver skips as they were; through the
// bridge they get the serving process's copy, which is what the
// application's buffers held when last sent or fetched: so the buffers are
// filled afresh only before the refresh of one row.)
void set_pos_part(SQLHDBC dbc, const char *dsn, bool extended, bool row_wise, SQLULEN rows)
{
    std::printf("\n== SQLSetPos after %s, rowset %lu, %s binding\n", extended ? "SQLExtendedFetch" : "SQLFetchScroll",
                static_cast<unsigned long>(rows), row_wise ? "row-wise" : "column-wise");
    reset_table(dbc);
    rowset_buffers b({variable_bookmark, id_column, label_column, amount_column, day_column}, rows, row_wise);
    row_outputs out;
    const SQLHSTMT stmt = open_statement(dbc, SQL_UB_VARIABLE, extended, b);
    if (!extended) {
        set_pointer(stmt, "ROW_STATUS_PTR", SQL_ATTR_ROW_STATUS_PTR, out.status);
        set_pointer(stmt, "ROWS_FETCHED_PTR", SQL_ATTR_ROWS_FETCHED_PTR, &out.count);
    }
    out.refill();
    if (extended)
        on_stmt("SQLExtendedFetch(NEXT)", SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &out.count, out.status), stmt);
    else
        on_stmt("SQLFetchScroll(NEXT)", SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), stmt);
    print_outputs(out, rows);
    print_rows(b);

    set_row(b, 2, 3, "three updated");
    set_pos(stmt, b, out, 3, SQL_UPDATE);

    SQLUSMALLINT operations[max_rows];
    for (SQLULEN r = 0; r < rows; ++r)
        operations[r] = r % 2 ? SQL_ROW_IGNORE : SQL_ROW_PROCEED;
    set_pointer(stmt, "ROW_OPERATION_PTR", SQL_ATTR_ROW_OPERATION_PTR, operations);
    set_pos(stmt, b, out, 0, SQL_DELETE);

    for (SQLULEN r = 0; r < rows; ++r)
        set_row(b, r, 100 + static_cast<int>(r), ("added " + std::to_string(100 + r)).c_str());
    set_pos(stmt, b, out, 0, SQL_ADD);

    set_pointer(stmt, "ROW_OPERATION_PTR", SQL_ATTR_ROW_OPERATION_PTR, nullptr);
    set_row(b, 1, 200, "added 200");
    set_pos(stmt, b, out, 2, SQL_ADD);

    change_elsewhere(dsn, 4);
    set_pos(stmt, b, out, 0, SQL_REFRESH);
    for (SQLULEN r = 0; r <= rows; ++r)
        refill_data(b, r);
    set_pos(stmt, b, out, 4, SQL_REFRESH);

    set_pos(stmt, b, out, 5, SQL_POSITION);
    char label[32] = {};
    SQLLEN length = 0;
    if (SQL_SUCCEEDED(on_stmt("SQLGetData(2)", SQLGetData(stmt, 2, SQL_C_CHAR, label, sizeof label, &length), stmt)))
        std::printf("  label (length %ld) '%s'\n", static_cast<long>(length), label);
    close_statement(stmt);
    print_table();
}

// SQLBulkOperations with variable bookmarks: ADD of five rows, then by the
// bookmarks it gave FETCH, UPDATE and DELETE (the last with the even slots).
void bulk_part(SQLHDBC dbc, const column &bookmark, bool row_wise)
{
    std::printf("\n== SQLBulkOperations, bookmark %s, %s binding\n",
                bookmark.type == SQL_C_VARBOOKMARK ? "SQL_C_VARBOOKMARK" : "SQL_C_BOOKMARK",
                row_wise ? "row-wise" : "column-wise");
    reset_table(dbc);
    constexpr SQLULEN rows = 5;
    rowset_buffers b({bookmark, id_column, label_column, amount_column, day_column}, rows, row_wise);
    row_outputs out;
    const SQLHSTMT stmt = open_statement(dbc, SQL_UB_VARIABLE, false, b);
    set_pointer(stmt, "ROW_STATUS_PTR", SQL_ATTR_ROW_STATUS_PTR, out.status);
    set_pointer(stmt, "ROWS_FETCHED_PTR", SQL_ATTR_ROWS_FETCHED_PTR, &out.count);
    for (SQLULEN r = 0; r < rows; ++r)
        set_row(b, r, 300 + static_cast<int>(r), ("bulk " + std::to_string(300 + r)).c_str());
    bulk(stmt, b, out, SQL_ADD);

    for (SQLULEN r = 0; r < rows; ++r)
        refill_data(b, r);
    bulk(stmt, b, out, SQL_FETCH_BY_BOOKMARK);

    for (SQLULEN r = 0; r < rows; ++r)
        set_row(b, r, 300 + static_cast<int>(r), ("rebulk " + std::to_string(300 + r)).c_str());
    bulk(stmt, b, out, SQL_UPDATE_BY_BOOKMARK);

    SQLUSMALLINT operations[rows];
    for (SQLULEN r = 0; r < rows; ++r)
        operations[r] = r % 2 ? SQL_ROW_IGNORE : SQL_ROW_PROCEED;
    set_pointer(stmt, "ROW_OPERATION_PTR", SQL_ATTR_ROW_OPERATION_PTR, operations);
    bulk(stmt, b, out, SQL_DELETE_BY_BOOKMARK);
    close_statement(stmt);
    print_table();
}

// Which of the application's buffers SQLParamData named.
std::string named_buffer(SQLPOINTER p, rowset_buffers &b)
{
    for (std::size_t c = 0; c < b.columns.size(); ++c)
        for (SQLULEN r = 0; r < b.rows; ++r)
            if (p == b.value(c, r))
                return std::string(b.columns[c].name) + " of row " + std::to_string(r + 1);
    return p ? "another address" : "NULL";
}

// SQLParamData until the operation completes: each buffer it names gets
// its value by SQLPutData, in two pieces.
SQLRETURN complete_at_execution(SQLHSTMT stmt, rowset_buffers &b, row_outputs &out, SQLRETURN rc)
{
    for (int round = 0; rc == SQL_NEED_DATA && round < 10; ++round) {
        SQLPOINTER named = nullptr;
        rc = on_stmt("SQLParamData", SQLParamData(stmt, &named), stmt);
        if (rc != SQL_NEED_DATA)
            break;
        std::printf("  names the %s\n", named_buffer(named, b).c_str());
        on_stmt("SQLPutData(piece 1)", SQLPutData(stmt, (SQLPOINTER) "put ", SQL_NTS), stmt);
        on_stmt("SQLPutData(piece 2)", SQLPutData(stmt, (SQLPOINTER) "at exec", 7), stmt);
    }
    print_outputs(out, b.rows);
    print_rows(b);
    print_table();
    return rc;
}

// A label at execution: SQLSetPos UPDATE of row 2, SQLBulkOperations ADD
// of three rows of which the second, with variable bookmarks bound.
void at_execution_part(SQLHDBC dbc)
{
    std::printf("\n== a column at execution\n");
    reset_table(dbc);
    constexpr SQLULEN rows = 3;
    rowset_buffers b({variable_bookmark, id_column, label_column, amount_column, day_column}, rows, false);
    row_outputs out;
    const SQLHSTMT stmt = open_statement(dbc, SQL_UB_VARIABLE, false, b);
    set_pointer(stmt, "ROW_STATUS_PTR", SQL_ATTR_ROW_STATUS_PTR, out.status);
    set_pointer(stmt, "ROWS_FETCHED_PTR", SQL_ATTR_ROWS_FETCHED_PTR, &out.count);
    on_stmt("SQLFetchScroll(NEXT)", SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), stmt);
    print_rows(b);

    const std::size_t label = find(b, label_column.number);
    set_row(b, 1, 2, "ignored");
    *b.indicator(label, 1) = SQL_LEN_DATA_AT_EXEC(0);
    SQLRETURN rc = on_stmt("SQLSetPos(2, SQL_UPDATE)", SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), stmt);
    complete_at_execution(stmt, b, out, rc);

    for (SQLULEN r = 0; r < rows; ++r)
        set_row(b, r, 400 + static_cast<int>(r), ("dae " + std::to_string(400 + r)).c_str());
    *b.indicator(label, 1) = SQL_DATA_AT_EXEC;
    rc = on_stmt("SQLBulkOperations(SQL_ADD)", SQLBulkOperations(stmt, SQL_ADD), stmt);
    complete_at_execution(stmt, b, out, rc);
    close_statement(stmt);
}

int run(const char *dsn)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    report("SQLAllocHandle(ENV)", SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_HANDLE_ENV, env);
    report("SQLSetEnvAttr(ODBC_VERSION)",
           SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_HANDLE_ENV,
           env);
    report("SQLAllocHandle(DBC)", SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env);
    const std::string text = std::string("DSN=") + dsn;
    // The data source's name is the one thing the two runs differ in.
    if (!SQL_SUCCEEDED(report("SQLDriverConnect",
                              SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT),
                              SQL_HANDLE_DBC, dbc)))
        return 1;
    for (bool row_wise : {false, true})
        set_pos_part(dbc, dsn, false, row_wise, 10);
    for (bool row_wise : {false, true})
        set_pos_part(dbc, dsn, true, row_wise, 5);
    for (const column &bookmark : {fixed_bookmark, variable_bookmark})
        for (bool row_wise : {false, true})
            bulk_part(dbc, bookmark, row_wise);
    at_execution_part(dbc);
    report("SQLDisconnect", SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "keyset") != 0 && std::strcmp(argv[1], "static") != 0)) {
        std::fprintf(stderr, "usage: setpos_program keyset|static DSN READER\n");
        return 2;
    }
    cursor_type = std::strcmp(argv[1], "keyset") == 0 ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC;
    reader = argv[3];
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(argv[2]);
}
