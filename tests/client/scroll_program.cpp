// Scrolling a result set in rowsets of five as an application does through
// the driver manager, printing everything the application sees: each call's
// return code, every diagnostic record (SQLSTATE, native, the text behind its
// bracketed prefixes), the rows-fetched count and row statuses and whether
// the guard words around them survived, and every bound value, so that a run
// against a data source directly and one through its bridge DSN can be
// compared line by line.
//
// usage: scroll_program odbc3|odbc2 static|keyset DSN
//
// odbc3: an ODBC 3 environment, SQLFetchScroll over SQL_ATTR_ROW_ARRAY_SIZE
// 5 with SQL_ATTR_ROWS_FETCHED_PTR and SQL_ATTR_ROW_STATUS_PTR, column-wise
// and row-wise, and bookmarks through SQL_ATTR_FETCH_BOOKMARK_PTR. odbc2: an
// SQL_OV_ODBC2 environment, SQLExtendedFetch over SQL_ROWSET_SIZE 5 with
// its own count and status array, bookmarks as its offset. The table is
// sc_rows (id, label, amount, day) of the test that runs this.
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

constexpr char query[] = "SELECT id, label, amount, day FROM sc_rows ORDER BY id";
constexpr SQLULEN rowset = 5;

bool odbc2 = false;

void print_record(int n, const SQLCHAR *state, SQLINTEGER native, const SQLCHAR *text)
{
    std::printf("  diag %d: %s native %ld '%.*s'\n", n, reinterpret_cast<const char *>(state),
                static_cast<long>(native), static_cast<int>(message_text(reinterpret_cast<const char *>(text)).size()),
                message_text(reinterpret_cast<const char *>(text)).data());
}

// Every record of the handle: SQLGetDiagRec in ODBC 3, SQLError in ODBC 2.
void print_diags(SQLSMALLINT type, SQLHANDLE handle)
{
    for (int n = 1; n < 20; ++n) {
        SQLCHAR state[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc;
        if (odbc2) {
            rc = SQLError(type == SQL_HANDLE_ENV ? handle : SQL_NULL_HENV, type == SQL_HANDLE_DBC ? handle : SQL_NULL_HDBC,
                          type == SQL_HANDLE_STMT ? handle : SQL_NULL_HSTMT, state, &native, text, sizeof text, &length);
        } else {
            rc = SQLGetDiagRec(type, handle, static_cast<SQLSMALLINT>(n), state, &native, text, sizeof text, &length);
        }
        if (!SQL_SUCCEEDED(rc))
            return;
        print_record(n, state, native, text);
    }
}

SQLRETURN report(const std::string &call, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    std::printf("%s = %s\n", call.c_str(), rc_name(rc));
    if (rc != SQL_SUCCESS)
        print_diags(type, handle);
    return rc;
}

SQLRETURN on_stmt(const std::string &call, SQLRETURN rc, SQLHSTMT stmt)
{
    return report(call, rc, SQL_HANDLE_STMT, stmt);
}

// The label buffer is short on purpose: longer labels come back truncated.
constexpr column data_columns[] = {
    {1, SQL_C_SLONG, sizeof(SQLINTEGER), "id"},
    {2, SQL_C_CHAR, 12, "label"},
    {3, SQL_C_CHAR, 16, "amount"},
    {4, SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), "day"},
};
// Rowsets bind column 0 as SQL_C_VARBOOKMARK only: for SQL_C_BOOKMARK (8
// bytes here) both drivers lay a column-wise array out in 4-byte steps, and
// the serving process binds column-wise whatever the application does (so
// a row-wise application would get another row's bookmark through it).
// SQL_C_BOOKMARK is bound one row at a time instead.
constexpr column bookmark_column = {0, SQL_C_VARBOOKMARK, 16, "bookmark"};

// The count and status array the driver writes, each between guard words.
struct fetch_outputs {
    SQLULEN count_before = guard_word, count = 0, count_after = guard_word;
    SQLUSMALLINT status_before[4] = {guard_status, guard_status, guard_status, guard_status};
    SQLUSMALLINT status[rowset] = {};
    SQLUSMALLINT status_after[4] = {guard_status, guard_status, guard_status, guard_status};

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

void print_rowset(rowset_buffers &b, const fetch_outputs &out)
{
    if (out.count == static_cast<SQLULEN>(fill_word))
        std::printf("  rows fetched: unset");
    else
        std::printf("  rows fetched: %lu", static_cast<unsigned long>(out.count));
    std::printf(", guards %s\n  status:", out.guards_intact() ? "intact" : "OVERWRITTEN");
    for (SQLUSMALLINT s : out.status)
        std::printf(" %s", status_name(s));
    std::printf("\n");
    print_rows(b);
}

SQLRETURN set_attr(SQLHSTMT stmt, const char *name, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length = 0)
{
    char call[160];
    std::snprintf(call, sizeof call, "SQLSetStmtAttr(%s, %ld)", name, static_cast<long>(reinterpret_cast<intptr_t>(value)));
    return on_stmt(call, SQLSetStmtAttr(stmt, attribute, value, length), stmt);
}

SQLRETURN set_pointer(SQLHSTMT stmt, const char *name, SQLINTEGER attribute, SQLPOINTER value)
{
    return on_stmt(std::string("SQLSetStmtAttr(") + name + (value ? ", buffer)" : ", NULL)"),
                   SQLSetStmtAttr(stmt, attribute, value, 0), stmt);
}

void print_integer_attr(SQLHSTMT stmt, const char *name, SQLINTEGER attribute)
{
    SQLULEN value = 0;
    const SQLRETURN rc = on_stmt(std::string("SQLGetStmtAttr(") + name + ")",
                                 SQLGetStmtAttr(stmt, attribute, &value, sizeof value, nullptr), stmt);
    if (SQL_SUCCEEDED(rc))
        std::printf("  value %lu\n", static_cast<unsigned long>(value));
}

// A statement with the cursor type asked for, the rowset size and bookmarks
// (SQL_UB_OFF for none) set, and the buffers bound.
SQLHSTMT open_statement(SQLHDBC dbc, SQLULEN cursor, SQLULEN bookmarks, SQLULEN size, rowset_buffers *b)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    report("SQLAllocStmt", SQLAllocStmt(dbc, &stmt), SQL_HANDLE_DBC, dbc);
    set_attr(stmt, "CURSOR_TYPE", SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor));
    print_integer_attr(stmt, "CURSOR_TYPE", SQL_ATTR_CURSOR_TYPE);
    if (bookmarks != SQL_UB_OFF) {
        set_attr(stmt, "USE_BOOKMARKS", SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(bookmarks));
        print_integer_attr(stmt, "USE_BOOKMARKS", SQL_ATTR_USE_BOOKMARKS);
    }
    if (odbc2)
        set_attr(stmt, "ROWSET_SIZE", SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(size));
    else
        set_attr(stmt, "ROW_ARRAY_SIZE", SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size));
    if (b != nullptr) {
        set_attr(stmt, "ROW_BIND_TYPE", SQL_ATTR_ROW_BIND_TYPE,
                 reinterpret_cast<SQLPOINTER>(b->row_wise ? b->row_size : SQL_BIND_BY_COLUMN));
        for (std::size_t c = 0; c < b->columns.size(); ++c) {
            const column &col = b->columns[c];
            on_stmt("SQLBindCol(" + std::to_string(col.number) + ", " + std::to_string(col.type) + ", " +
                        std::to_string(col.size) + ")",
                    SQLBindCol(stmt, col.number, col.type, b->value(c, 0), col.size, b->indicator(c, 0)), stmt);
        }
    }
    on_stmt(std::string("SQLExecDirect(") + query + ")", SQLExecDirect(stmt, (SQLCHAR *)query, SQL_NTS), stmt);
    return stmt;
}

const char *orientation_name(SQLSMALLINT o)
{
    switch (o) {
    case SQL_FETCH_NEXT: return "NEXT";
    case SQL_FETCH_PRIOR: return "PRIOR";
    case SQL_FETCH_FIRST: return "FIRST";
    case SQL_FETCH_LAST: return "LAST";
    case SQL_FETCH_ABSOLUTE: return "ABSOLUTE";
    case SQL_FETCH_RELATIVE: return "RELATIVE";
    case SQL_FETCH_BOOKMARK: return "BOOKMARK";
    default: return "?";
    }
}

// One rowset fetch by the mode's call, printed with what it left in the
// application's buffers. In ODBC 3 the count and status array are the
// statement's attributes; SQLExtendedFetch gets its own as arguments.
SQLRETURN fetch(SQLHSTMT stmt, rowset_buffers &b, fetch_outputs &out, SQLSMALLINT orientation, SQLLEN offset)
{
    b.refill();
    out.refill();
    char call[96];
    SQLRETURN rc;
    if (odbc2) {
        std::snprintf(call, sizeof call, "SQLExtendedFetch(%s, %ld)", orientation_name(orientation),
                      static_cast<long>(offset));
        rc = SQLExtendedFetch(stmt, static_cast<SQLUSMALLINT>(orientation), offset, &out.count, out.status);
    } else if (orientation == 0) {
        std::snprintf(call, sizeof call, "SQLFetch");
        rc = SQLFetch(stmt);
    } else {
        std::snprintf(call, sizeof call, "SQLFetchScroll(%s, %ld)", orientation_name(orientation),
                      static_cast<long>(offset));
        rc = SQLFetchScroll(stmt, orientation, offset);
    }
    on_stmt(call, rc, stmt);
    print_rowset(b, out);
    return rc;
}

struct step {
    SQLSMALLINT orientation;
    SQLLEN offset;
};

// Every orientation, from both ends and past them: 23 rows in rowsets of 5
// (orientation 0: SQLFetch, in ODBC 3 only).
constexpr step scroll_steps[] = {
    {SQL_FETCH_NEXT, 0},      {SQL_FETCH_NEXT, 0},      {SQL_FETCH_PRIOR, 0},     {SQL_FETCH_PRIOR, 0},
    {SQL_FETCH_NEXT, 0},      {SQL_FETCH_LAST, 0},      {SQL_FETCH_NEXT, 0},      {SQL_FETCH_PRIOR, 0},
    {SQL_FETCH_FIRST, 0},     {SQL_FETCH_ABSOLUTE, 7},  {SQL_FETCH_ABSOLUTE, -3}, {SQL_FETCH_RELATIVE, -2},
    {SQL_FETCH_RELATIVE, 100}, {SQL_FETCH_PRIOR, 0},    {SQL_FETCH_ABSOLUTE, 3},  {SQL_FETCH_PRIOR, 0},
    {SQL_FETCH_ABSOLUTE, 22}, {SQL_FETCH_RELATIVE, 1},  {SQL_FETCH_ABSOLUTE, 0},  {SQL_FETCH_RELATIVE, 3},
    {SQL_FETCH_ABSOLUTE, 12}, {0, 0},                   {0, 0},                   {0, 0},
};

// In ODBC 3 the count and status array are bound once as attributes.
void bind_outputs(SQLHSTMT stmt, fetch_outputs &out)
{
    if (odbc2)
        return;
    set_pointer(stmt, "ROWS_FETCHED_PTR", SQL_ATTR_ROWS_FETCHED_PTR, &out.count);
    set_pointer(stmt, "ROW_STATUS_PTR", SQL_ATTR_ROW_STATUS_PTR, out.status);
}

void close_statement(SQLHSTMT stmt)
{
    on_stmt("SQLFreeStmt(SQL_CLOSE)", SQLFreeStmt(stmt, SQL_CLOSE), stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

void scroll(SQLHDBC dbc, SQLULEN cursor, bool row_wise)
{
    std::printf("\n== scrolling, %s binding\n", row_wise ? "row-wise" : "column-wise");
    rowset_buffers b({std::begin(data_columns), std::end(data_columns)}, rowset, row_wise);
    fetch_outputs out;
    const SQLHSTMT stmt = open_statement(dbc, cursor, SQL_UB_OFF, rowset, &b);
    bind_outputs(stmt, out);
    for (const step &s : scroll_steps)
        if (s.orientation != 0 || !odbc2)
            fetch(stmt, b, out, s.orientation, s.offset);
    close_statement(stmt);
}

// The bookmark of the rowset's slot, as many bytes as its length says (the
// drivers here give 4 or 8), zero-padded.
std::vector<unsigned char> bookmark_of(rowset_buffers &b, SQLULEN slot)
{
    const SQLLEN length = *b.indicator(0, slot);
    std::vector<unsigned char> bookmark(16);
    if (length >= 0 && length <= b.columns[0].size)
        std::memcpy(bookmark.data(), b.value(0, slot), static_cast<std::size_t>(length));
    return bookmark;
}

// Fetching by bookmark: at a bookmark saved from a rowset, before and after
// it, and past the end. (Without a bookmark pointer the client refuses with
// HY111 where drivers answer as they please: not compared here.)
void bookmarks_bound(SQLHDBC dbc, SQLULEN cursor, bool row_wise)
{
    std::printf("\n== bookmarks bound, %s binding\n", row_wise ? "row-wise" : "column-wise");
    std::vector<column> columns = {bookmark_column};
    columns.insert(columns.end(), std::begin(data_columns), std::begin(data_columns) + 2);
    rowset_buffers b(columns, rowset, row_wise);
    fetch_outputs out;
    const SQLHSTMT stmt = open_statement(dbc, cursor, odbc2 ? SQL_UB_ON : SQL_UB_VARIABLE, rowset, &b);
    bind_outputs(stmt, out);
    fetch(stmt, b, out, SQL_FETCH_ABSOLUTE, 7);
    std::vector<unsigned char> saved = bookmark_of(b, 2);
    std::printf("saved bookmark of slot 2: %s\n", hex(saved.data(), static_cast<SQLLEN>(saved.size())).c_str());
    fetch(stmt, b, out, SQL_FETCH_FIRST, 0);
    if (odbc2) {
        // SQLExtendedFetch takes the bookmark itself as its offset.
        SQLULEN value = 0;
        std::memcpy(&value, saved.data(), sizeof value);
        for (SQLLEN shift : {0, 1})
            fetch(stmt, b, out, SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(value) + shift);
    } else {
        set_pointer(stmt, "FETCH_BOOKMARK_PTR", SQL_ATTR_FETCH_BOOKMARK_PTR, saved.data());
        for (SQLLEN offset : {0, -2, 3, 30})
            fetch(stmt, b, out, SQL_FETCH_BOOKMARK, offset);
        fetch(stmt, b, out, SQL_FETCH_NEXT, 0);
        set_pointer(stmt, "FETCH_BOOKMARK_PTR", SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr);
    }
    close_statement(stmt);
}

void print_got(const char *what, SQLRETURN rc, const unsigned char *value, SQLLEN size, SQLLEN length)
{
    if (!SQL_SUCCEEDED(rc))
        return;
    if (length == SQL_NULL_DATA)
        std::printf("  %s NULL\n", what);
    else if (length == fill_word)
        std::printf("  %s (length unset) %s\n", what, hex(value, size).c_str());
    else
        std::printf("  %s (length %ld) %s\n", what, static_cast<long>(length),
                    hex(value, length >= 0 && length < size ? length : size).c_str());
}

// One row at a time: column 0 bound as SQL_C_BOOKMARK and read with
// SQLGetData as SQL_C_BOOKMARK and as SQL_C_VARBOOKMARK, then fetched by
// what they gave. (SQLGetData of column 0 as another type the client
// refuses with HY003 where drivers answer as they please: not compared.)
void bookmarks_got(SQLHDBC dbc, SQLULEN cursor)
{
    std::printf("\n== bookmarks one row at a time\n");
    const SQLHSTMT stmt = open_statement(dbc, cursor, odbc2 ? SQL_UB_ON : SQL_UB_VARIABLE, 1, nullptr);
    SQLULEN bound = 0;
    SQLLEN bound_length = 0;
    on_stmt("SQLBindCol(0, SQL_C_BOOKMARK, 8)",
            SQLBindCol(stmt, 0, SQL_C_BOOKMARK, &bound, sizeof bound, &bound_length), stmt);
    SQLULEN count = 0;
    if (!odbc2)
        set_pointer(stmt, "ROWS_FETCHED_PTR", SQL_ATTR_ROWS_FETCHED_PTR, &count);
    SQLUSMALLINT status[1] = {};
    const auto fetch_one = [&](SQLSMALLINT orientation, SQLLEN offset) {
        char call[96];
        count = static_cast<SQLULEN>(fill_word);
        status[0] = fill_status;
        std::memset(&bound, fill, sizeof bound);
        bound_length = fill_word;
        SQLRETURN rc;
        if (odbc2) {
            std::snprintf(call, sizeof call, "SQLExtendedFetch(%s, %ld)", orientation_name(orientation),
                          static_cast<long>(offset));
            rc = SQLExtendedFetch(stmt, static_cast<SQLUSMALLINT>(orientation), offset, &count, status);
        } else {
            std::snprintf(call, sizeof call, "SQLFetchScroll(%s, %ld)", orientation_name(orientation),
                          static_cast<long>(offset));
            rc = SQLFetchScroll(stmt, orientation, offset);
        }
        on_stmt(call, rc, stmt);
        std::printf("  rows fetched %ld status %s\n", static_cast<long>(count), odbc2 ? status_name(status[0]) : "-");
        print_got("bound bookmark", SQL_SUCCESS, reinterpret_cast<unsigned char *>(&bound), sizeof bound, bound_length);
        SQLINTEGER id = -1;
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(on_stmt("SQLGetData(1, SQL_C_SLONG)", SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &length), stmt)))
            std::printf("  id %ld\n", static_cast<long>(id));
    };
    fetch_one(SQL_FETCH_ABSOLUTE, 4);
    SQLULEN fixed = 0;
    SQLLEN length = fill_word;
    SQLRETURN rc = on_stmt("SQLGetData(0, SQL_C_BOOKMARK)",
                           SQLGetData(stmt, 0, SQL_C_BOOKMARK, &fixed, sizeof fixed, &length), stmt);
    print_got("bookmark", rc, reinterpret_cast<unsigned char *>(&fixed), sizeof fixed, length);
    unsigned char variable[16];
    std::memset(variable, fill, sizeof variable);
    length = fill_word;
    rc = on_stmt("SQLGetData(0, SQL_C_VARBOOKMARK)",
                 SQLGetData(stmt, 0, SQL_C_VARBOOKMARK, variable, sizeof variable, &length), stmt);
    print_got("bookmark", rc, variable, sizeof variable, length);
    fetch_one(SQL_FETCH_LAST, 0);
    if (odbc2) {
        fetch_one(SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(fixed));
    } else {
        set_pointer(stmt, "FETCH_BOOKMARK_PTR", SQL_ATTR_FETCH_BOOKMARK_PTR, &fixed);
        fetch_one(SQL_FETCH_BOOKMARK, 0);
        set_pointer(stmt, "FETCH_BOOKMARK_PTR", SQL_ATTR_FETCH_BOOKMARK_PTR, variable);
        fetch_one(SQL_FETCH_BOOKMARK, 1);
    }
    close_statement(stmt);
}

int run(const char *dsn, SQLULEN cursor)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    report("SQLAllocHandle(ENV)", SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_HANDLE_ENV, env);
    report("SQLSetEnvAttr(ODBC_VERSION)",
           SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(odbc2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3), 0),
           SQL_HANDLE_ENV, env);
    report("SQLAllocHandle(DBC)", SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env);
    const std::string text = std::string("DSN=") + dsn;
    // The data source's name is the one thing the two runs differ in.
    if (!SQL_SUCCEEDED(report("SQLDriverConnect", SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS,
                                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
                              SQL_HANDLE_DBC, dbc)))
        return 1;
    for (bool row_wise : {false, true})
        scroll(dbc, cursor, row_wise);
    for (bool row_wise : {false, true})
        bookmarks_bound(dbc, cursor, row_wise);
    bookmarks_got(dbc, cursor);
    report("SQLDisconnect", SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "odbc3") != 0 && std::strcmp(argv[1], "odbc2") != 0) ||
        (std::strcmp(argv[2], "static") != 0 && std::strcmp(argv[2], "keyset") != 0)) {
        std::fprintf(stderr, "usage: scroll_program odbc3|odbc2 static|keyset DSN\n");
        return 2;
    }
    odbc2 = std::strcmp(argv[1], "odbc2") == 0;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(argv[3], std::strcmp(argv[2], "keyset") == 0 ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC);
}
