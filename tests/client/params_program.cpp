// Parameters as an application uses them through the driver manager,
// printing everything the application can see: each call's return code,
// every diagnostic record (SQLSTATE, native, the text behind its bracketed
// prefixes), the parameter sets processed and their statuses, the address
// SQLParamData hands back, output parameters, and the rows stored, so that a
// run against a data source directly and one through its bridge DSN can be
// compared line by line.
//
// usage: params_program arrays|putdata|outputs DSN [READ_DSN]
//
// arrays: parameter arrays of ten sets, column-wise and row-wise, a unique
// key broken by set 4, an operation array ignoring sets, data at execution
// inside an array (the count and statuses shown at each SQL_NEED_DATA),
// SQLExecute and SQLExecDirect; table pa_arr (id primary key, label).
// putdata: one row per C type stored through SQLPutData (table pa_put of the
// test: id and one column per case) and read back through READ_DSN, the
// data source itself, so that what the bridge stored is read by the driver.
// outputs: PostgreSQL functions pa_twice (INOUT n, OUT label) and
// pa_measure (s, INOUT n) through {call ...}: output parameters after
// SQLExecute, after data at execution, and after SQLMoreResults.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "odbc_program.h"

namespace {

using odbc_program::hex;
using odbc_program::message_text;
using odbc_program::rc_name;

// Reads records 1, 2, 3 and so on until SQLGetDiagRec has no more, with at most 19 shown. A
// message longer than the buffer is cut, and still counts as read because SQL_SUCCESS_WITH_INFO
// passes SQL_SUCCEEDED.
void print_diags(SQLSMALLINT type, SQLHANDLE handle)
{
    for (SQLSMALLINT n = 1; n < 20; ++n) {
        SQLCHAR state[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, n, state, &native, text, sizeof text, &length)))
            return;
        // Strips the leading bracketed parts, so "[A][B]no such table" prints as "no such table".
        // They name the layers passed through, which differ between a direct and a bridged run.
        const std::string_view shown = message_text(reinterpret_cast<const char *>(text));
        std::printf("  diag %d: %s native %ld '%.*s'\n", n, reinterpret_cast<const char *>(state),
                    static_cast<long>(native), static_cast<int>(shown.size()), shown.data());
    }
}

// Prints the outcome and hands the return code back, so a call can be wrapped where it is made and
// its result still tested. It must come before the next call on the same statement, because a new
// ODBC call discards the diagnostics of the previous one. SQL_NEED_DATA and SQL_NO_DATA are
// ordinary outcomes here and print no records.
SQLRETURN report(const std::string &call, SQLRETURN rc, SQLHSTMT stmt)
{
    std::printf("%s = %s\n", call.c_str(), rc_name(rc));
    if (rc != SQL_SUCCESS && rc != SQL_NEED_DATA && rc != SQL_NO_DATA)
        print_diags(SQL_HANDLE_STMT, stmt);
    return rc;
}

const char *param_status_name(SQLUSMALLINT s)
{
    switch (s) {
    case SQL_PARAM_SUCCESS: return "SUCCESS";
    case SQL_PARAM_SUCCESS_WITH_INFO: return "WITH_INFO";
    case SQL_PARAM_ERROR: return "ERROR";
    case SQL_PARAM_UNUSED: return "UNUSED";
    case SQL_PARAM_DIAG_UNAVAILABLE: return "DIAG_UNAVAILABLE";
    // The value array_outputs::reset puts in every slot, so a status the driver did not write is
    // told apart from one it did.
    case 0x6A6A: return "untouched";
    default: return "?";
    }
}

// Owns one environment and one connection handle. Construction does not throw on a failed connect:
// it prints the diagnostics and leaves open false, which the caller has to check. Statements made
// from it belong to the caller and must be freed before it is destroyed.
struct connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool open = false;

    explicit connection(const char *dsn)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // The version has to be declared before a connection handle is allocated; without it the
        // next allocation fails with a sequence error.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        open = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
        if (!open) {
            std::printf("connect %s failed\n", dsn);
            print_diags(SQL_HANDLE_DBC, dbc);
        }
    }
    // The order matters: disconnect, then the connection handle, then the environment it was
    // allocated from. After a failed connect there is nothing to disconnect, but both handles are
    // still freed.
    ~connection()
    {
        if (open)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // A copy would free the same handles a second time.
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // The caller frees the handle. A failed allocation is not reported here; it shows as
    // SQL_INVALID_HANDLE from the calls that follow.
    SQLHSTMT statement() const
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        return s;
    }

    // Every row of a query as text, one line a row.
    void print_rows(const char *query) const
    {
        SQLHSTMT s = statement();
        // Leaves early just for SQL_ERROR. After any other code the loop below runs, and prints
        // nothing if there is no row to fetch.
        if (report(std::string("rows of ") + query, SQLExecDirect(s, (SQLCHAR *)query, SQL_NTS), s) == SQL_ERROR) {
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            return;
        }
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s, &columns);
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            std::string line = " ";
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                // Zeroed for each column, so nothing of the previous cell can show. A value longer
                // than 511 characters is cut, since truncation is reported as success with
                // information.
                char cell[512] = {};
                SQLLEN indicator = 0;
                const SQLRETURN rc = SQLGetData(s, c, SQL_C_CHAR, cell, sizeof cell, &indicator);
                line += " ";
                // A failed read shows its return code in parentheses, a null shows as bare NULL,
                // and a value is quoted, so the text 'NULL' stays distinct from a null.
                line += !SQL_SUCCEEDED(rc) ? std::string("(") + rc_name(rc) + ")"
                        : indicator == SQL_NULL_DATA ? std::string("NULL")
                                                      : "'" + std::string(cell) + "'";
            }
            std::printf("%s\n", line.c_str());
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
};

// Silent on success, so that setting attributes adds lines to the output just when a driver
// objects. The value is either an integer carried in the pointer or the address of a buffer, as
// the attribute requires.
void set_attr(SQLHSTMT s, SQLINTEGER attribute, SQLPOINTER value)
{
    const SQLRETURN rc = SQLSetStmtAttr(s, attribute, value, 0);
    if (rc != SQL_SUCCESS)
        report("SQLSetStmtAttr(" + std::to_string(attribute) + ")", rc, s);
}

// ---- arrays ---------------------------------------------------------------------

// SQLite's driver loses the values sent at execution after the first set of
// an array: data at execution runs with one set there. (It writes no
// parameter statuses either: the application's array keeps what it had.)
bool one_set_at_execution = false;

constexpr SQLULEN sets = 10;
// Put in the count before an execution. No array here has that many sets, so finding it afterwards
// means the driver left the count alone.
constexpr SQLULEN guard_count = 0x6A6A6A6A;

// What an array execution left for the application: the count and every
// status, the slot past the array included (no execution may write it).
struct array_outputs {
    SQLULEN processed = guard_count;
    // One slot more than the largest array: print shows the slot after the last set, which should
    // still read "untouched".
    SQLUSMALLINT statuses[sets + 1];
    SQLUSMALLINT operations[sets];

    // Operations start as PROCEED for every set; a caller changes single entries to
    // SQL_PARAM_IGNORE afterwards. reset leaves them alone, so such a choice survives repeated
    // executions.
    array_outputs()
    {
        reset();
        for (SQLUSMALLINT &o : operations)
            o = SQL_PARAM_PROCEED;
    }
    void reset()
    {
        processed = guard_count;
        for (SQLUSMALLINT &s : statuses)
            s = 0x6A6A;
    }
    // Gives the driver addresses inside this object, which it writes during later executions. The
    // object must therefore stay where it is, and alive, until the statement is done. The
    // operation array is attached on request alone; without it every set is processed.
    void attach(SQLHSTMT s, SQLULEN size, bool with_operations)
    {
        set_attr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(size));
        set_attr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed);
        set_attr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses);
        if (with_operations)
            set_attr(s, SQL_ATTR_PARAM_OPERATION_PTR, operations);
    }
    void print(SQLULEN size) const
    {
        std::string line = "  processed " + (processed == guard_count ? std::string("untouched")
                                                                       : std::to_string(processed)) + ", statuses";
        // The bound is inclusive on purpose: for a size of 3 it prints four statuses, the fourth
        // being the slot past the array.
        for (SQLULEN i = 0; i <= size; ++i)
            line += std::string(" ") + param_status_name(statuses[i]);
        std::printf("%s\n", line.c_str());
    }
};

// Ten sets bound column-wise: ids from base, labels "label N", set 4
// repeating set 2's id when duplicate is set.
struct column_sets {
    SQLINTEGER ids[sets];
    SQLLEN id_ind[sets];
    char labels[sets][21];
    SQLLEN label_ind[sets];

    // With base 100 the ids are 101 to 110. The labels are written before the duplicate is made,
    // so set 4 ends with id 102 but keeps "label 104", which tells whose row was stored. Set 6 has
    // a NULL label in either case.
    column_sets(int base, bool duplicate)
    {
        for (SQLULEN i = 0; i < sets; ++i) {
            ids[i] = base + static_cast<int>(i) + 1;
            id_ind[i] = 0;
            std::snprintf(labels[i], sizeof labels[i], "label %d", ids[i]);
            label_ind[i] = SQL_NTS;
        }
        if (duplicate)
            ids[3] = ids[1];
        label_ind[5] = SQL_NULL_DATA;
    }
    // Binding stores addresses and the values are read at execution, so this object must outlive
    // the execution. For the labels the buffer length of 21 is also the step from one set to the
    // next, while the column size of 20 leaves out the terminator.
    void bind(SQLHSTMT s)
    {
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, id_ind);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, labels, sizeof labels[0], label_ind);
    }
};

// The same row-wise.
struct row_set {
    SQLINTEGER id;
    SQLLEN id_ind;
    char label[21];
    SQLLEN label_ind;
};

// Each block uses its own range of ids (101 to 200, 201 to 300 and so on) and selects that range
// back, so a block shows just its own rows. Nothing is deleted, so pa_arr must not hold these ids
// beforehand or the inserts break the primary key for reasons the output does not mean to show.
void run_arrays(const connection &c)
{
    constexpr char insert[] = "INSERT INTO pa_arr (id, label) VALUES (?, ?)";
    {
        std::printf("-- column-wise, set 4 breaks the key, SQLExecute\n");
        SQLHSTMT s = c.statement();
        array_outputs out;
        out.attach(s, sets, false);
        column_sets in(100, true);
        in.bind(s);
        report("SQLPrepare", SQLPrepare(s, (SQLCHAR *)insert, SQL_NTS), s);
        report("SQLExecute", SQLExecute(s), s);
        out.print(sets);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        c.print_rows("SELECT id, label FROM pa_arr WHERE id > 100 AND id <= 200 ORDER BY id");
    }
    {
        std::printf("-- column-wise, sets 3 and 7 ignored, SQLExecDirect\n");
        SQLHSTMT s = c.statement();
        array_outputs out;
        // Indexes count from 0, so these are sets 3 and 7, and ids 203 and 207 should be absent
        // from the rows printed below.
        out.operations[2] = out.operations[6] = SQL_PARAM_IGNORE;
        out.attach(s, sets, true);
        column_sets in(200, false);
        in.bind(s);
        report("SQLExecDirect", SQLExecDirect(s, (SQLCHAR *)insert, SQL_NTS), s);
        out.print(sets);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        c.print_rows("SELECT id, label FROM pa_arr WHERE id > 200 AND id <= 300 ORDER BY id");
    }
    {
        std::printf("-- row-wise, NULL labels in sets 2 and 5, twice with new values\n");
        SQLHSTMT s = c.statement();
        array_outputs out;
        out.attach(s, sets, false);
        row_set rows[sets];
        // The size of a record replaces column-wise binding: the driver finds the value and
        // indicator of set i at the address bound for the first set plus i times this size.
        // Padding is included, so the size must come from sizeof and not from adding up the
        // fields.
        set_attr(s, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(row_set)));
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].id, 0, &rows[0].id_ind);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, rows[0].label, sizeof rows[0].label,
                         &rows[0].label_ind);
        report("SQLPrepare", SQLPrepare(s, (SQLCHAR *)insert, SQL_NTS), s);
        for (int round = 0; round < 2; ++round) {
            for (SQLULEN i = 0; i < sets; ++i) {
                // Round 0 gives ids 301 to 310 and round 1 gives 311 to 320. The statement is
                // neither prepared nor bound again; the second execution reads the new contents
                // through the same addresses.
                rows[i].id = 300 + round * 10 + static_cast<int>(i) + 1;
                rows[i].id_ind = 0;
                std::snprintf(rows[i].label, sizeof rows[i].label, "row %d", rows[i].id);
                rows[i].label_ind = i == 1 || i == 4 ? SQL_NULL_DATA : SQL_NTS;
            }
            // Without this the second round could show the count and statuses left by the first.
            out.reset();
            report("SQLExecute", SQLExecute(s), s);
            out.print(sets);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        c.print_rows("SELECT id, label FROM pa_arr WHERE id > 300 AND id <= 400 ORDER BY id");
    }
    {
        std::printf("-- data at execution in an array of three\n");
        SQLHSTMT s = c.statement();
        const SQLULEN three = one_set_at_execution ? 1 : 3;
        array_outputs out;
        out.attach(s, three, false);
        SQLINTEGER ids[3] = {401, 402, 403};
        SQLLEN id_ind[3] = {0, 0, 0};
        // The label buffers hold no data; their addresses serve as tokens. Element i lies 8 * i
        // bytes from the start, so the offset printed below tells which set is being asked for: +
        // 8 is the second.
        char tokens[3][8] = {};
        SQLLEN label_ind[3] = {SQL_LEN_DATA_AT_EXEC(0), SQL_LEN_DATA_AT_EXEC(0), SQL_LEN_DATA_AT_EXEC(0)};
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, id_ind);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, tokens, sizeof tokens[0], label_ind);
        report("SQLPrepare", SQLPrepare(s, (SQLCHAR *)insert, SQL_NTS), s);
        SQLRETURN rc = report("SQLExecute", SQLExecute(s), s);
        out.print(three);
        // Each SQLParamData that returns SQL_NEED_DATA names one value, and the next call ends
        // that value. Three sets thus take three rounds and a fourth call, which returns the
        // result of the execution. The limit of ten stops the program if a driver goes on asking.
        for (int round = 0; rc == SQL_NEED_DATA && round < 10; ++round) {
            SQLPOINTER token = nullptr;
            rc = report("SQLParamData", SQLParamData(s, &token), s);
            if (rc != SQL_NEED_DATA)
                break;
            const auto at = static_cast<char *>(token) - tokens[0];
            if (at >= 0 && at < static_cast<long>(sizeof tokens))
                std::printf("  asks for the label buffer + %ld\n", static_cast<long>(at));
            else
                std::printf("  asks for another address\n");
            // Shows how far the count and statuses have come while the execution is still waiting
            // for data.
            out.print(three);
            char piece[20];
            // The text carries the round number, so the stored labels show which round's data
            // reached which set.
            std::snprintf(piece, sizeof piece, "dae round %d", round + 1);
            report("SQLPutData", SQLPutData(s, piece, SQL_NTS), s);
        }
        out.print(three);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        c.print_rows("SELECT id, label FROM pa_arr WHERE id > 400 AND id <= 500 ORDER BY id");
    }
}

// ---- putdata --------------------------------------------------------------------

// One value stored through SQLPutData: the column, the types bound, and
// the pieces sent (bytes and the length argument of each).
struct piece {
    std::string bytes;
    // Passed to SQLPutData as it stands: a byte count, SQL_NTS or SQL_NULL_DATA. The fixed-size C
    // types carry 0, because their length follows from the type.
    SQLLEN length;
};
// The name is the heading printed for the case, and size and digits become the column size and
// decimal digits of the binding. The pieces are sent in order as parts of one value.
struct put_case {
    const char *name;
    const char *column;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    std::vector<piece> pieces;
};

// Copies the object as it lies in memory, padding and host byte order included, which is what a
// driver expects behind a pointer to that C type. T must be trivially copyable.
template <typename T>
std::string bytes_of(const T &v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// Writes two bytes per unit, low byte first: U+20AC becomes ac 20. This suits a little-endian host
// with 2-byte SQLWCHAR. No terminator is added.
std::string utf16(std::u16string_view text)
{
    std::string b;
    for (char16_t u : text) {
        b += static_cast<char>(u & 0xff);
        b += static_cast<char>(u >> 8);
    }
    return b;
}

std::vector<put_case> put_cases()
{
    SQL_NUMERIC_STRUCT numeric{};
    numeric.precision = 12;
    numeric.scale = 3;
    numeric.sign = 0;  // negative
    // The magnitude is stored low byte first: 0x39 + 0x30 * 256 = 57 + 12288 = 12345, and scale 3
    // moves the point three places.
    numeric.val[0] = 0x39;  // 12345 -> -12.345
    numeric.val[1] = 0x30;
    SQL_DATE_STRUCT date{2023, 12, 31};
    SQL_TIME_STRUCT time{23, 59, 58};
    // The fraction counts billionths of a second, so 125000000 is .125, which fits the three
    // digits the case binds.
    SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 13, 14, 15, 125000000};
    SQL_INTERVAL_STRUCT interval{};
    interval.interval_type = SQL_IS_DAY_TO_SECOND;
    interval.interval_sign = SQL_FALSE;
    interval.intval.day_second = {3, 4, 5, 6, 0};
    const SQLSMALLINT small = -1234;
    const SQLINTEGER integer = -2000000001;
    const SQLREAL real = 1.5f;
    const SQLDOUBLE dbl = -2.718281828459045;
    const std::string wide = utf16(u"Gr\u00fc\u00dfe \u20ac");
    // The position in this list gives the row's id, so a case put in the middle renumbers those
    // after it. Some cases send more than should be stored: the text after the wide terminator
    // must not arrive with SQL_NTS, and "default text" with length 7 should store "default". The
    // wide byte count is 14 for seven characters. NUMERIC under SQL_C_DEFAULT is sent as text,
    // since its default C type is character.
    return {
        {"SQL_C_SSHORT", "v_small", SQL_C_SSHORT, SQL_SMALLINT, 0, 0, {{bytes_of(small), 0}}},
        {"SQL_C_SLONG", "v_int", SQL_C_SLONG, SQL_INTEGER, 0, 0, {{bytes_of(integer), 0}}},
        {"SQL_C_FLOAT", "v_real", SQL_C_FLOAT, SQL_REAL, 0, 0, {{bytes_of(real), 0}}},
        {"SQL_C_DOUBLE", "v_double", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, {{bytes_of(dbl), 0}}},
        {"SQL_C_NUMERIC", "v_num", SQL_C_NUMERIC, SQL_NUMERIC, 12, 3, {{bytes_of(numeric), 0}}},
        {"SQL_C_TYPE_DATE", "v_date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, {{bytes_of(date), 0}}},
        {"SQL_C_TYPE_TIME", "v_time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, {{bytes_of(time), 0}}},
        {"SQL_C_TYPE_TIMESTAMP", "v_stamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, {{bytes_of(stamp), 0}}},
        {"SQL_C_INTERVAL_DAY_TO_SECOND", "v_interval", SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 20, 0,
         {{bytes_of(interval), 0}}},
        {"SQL_C_CHAR in two pieces", "v_char", SQL_C_CHAR, SQL_VARCHAR, 60, 0,
         {{"first half, ", 12}, {"second half", SQL_NTS}}},
        {"SQL_C_WCHAR with SQL_NTS", "v_wchar", SQL_C_WCHAR, SQL_WVARCHAR, 60, 0,
         {{wide + std::string(2, '\0') + utf16(u"after"), SQL_NTS}}},
        {"SQL_C_WCHAR with a byte count", "v_wchar", SQL_C_WCHAR, SQL_WVARCHAR, 60, 0,
         {{wide, static_cast<SQLLEN>(wide.size())}}},
        {"SQL_C_BINARY", "v_bin", SQL_C_BINARY, SQL_VARBINARY, 60, 0, {{std::string("\x00\x01\xfe\xff", 4), 4}}},
        {"SQL_C_DEFAULT on INTEGER", "v_def_int", SQL_C_DEFAULT, SQL_INTEGER, 0, 0, {{bytes_of(integer), 0}}},
        {"SQL_C_DEFAULT on VARCHAR", "v_def_char", SQL_C_DEFAULT, SQL_VARCHAR, 60, 0, {{"default text", 7}}},
        {"SQL_C_DEFAULT on NUMERIC", "v_num", SQL_C_DEFAULT, SQL_NUMERIC, 12, 3, {{"-12.5", SQL_NTS}}},
        {"SQL_NULL_DATA", "v_char", SQL_C_CHAR, SQL_VARCHAR, 60, 0, {{"", SQL_NULL_DATA}}},
    };
}

void run_putdata(const connection &c, const connection &reader)
{
    // An arbitrary value, not a buffer. With data at execution the driver merely hands it back
    // from SQLParamData, and the program compares it without reading through it.
    const SQLPOINTER token = reinterpret_cast<SQLPOINTER>(0x1234);
    int id = 0;
    for (const put_case &p : put_cases()) {
        ++id;
        std::printf("-- %s\n", p.name);
        SQLHSTMT s = c.statement();
        SQLINTEGER key = id;
        SQLLEN key_ind = 0, value_ind = SQL_DATA_AT_EXEC;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &key_ind);
        report("SQLBindParameter", SQLBindParameter(s, 2, SQL_PARAM_INPUT, p.c_type, p.sql_type, p.size, p.digits,
                                                    token, 0, &value_ind), s);
        const std::string sql = std::string("INSERT INTO pa_put (id, ") + p.column + ") VALUES (?, ?)";
        SQLRETURN rc = report("SQLExecDirect", SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS), s);
        if (rc == SQL_NEED_DATA) {
            SQLPOINTER asked = nullptr;
            // The first SQLParamData says which parameter is wanted and must precede SQLPutData.
            // The second, after the pieces, marks the value as complete and runs the insert, so
            // errors of the insert itself surface there.
            rc = report("SQLParamData", SQLParamData(s, &asked), s);
            std::printf("  asks for %s\n", asked == token ? "the value's token" : "another address");
            for (const piece &part : p.pieces) {
                // A writable copy, terminated, on the heap at its own length:
                // a read past it shows in the instrumented build.
                std::vector<char> data(part.bytes.begin(), part.bytes.end());
                // Two zero bytes, because SQL_NTS on wide text looks for a 2-byte terminator;
                // narrow text needs just the first. They are not counted in the length.
                data.insert(data.end(), 2, '\0');
                data.shrink_to_fit();
                report("SQLPutData", SQLPutData(s, part.length == SQL_NULL_DATA ? nullptr : data.data(), part.length),
                       s);
            }
            rc = report("SQLParamData", SQLParamData(s, &asked), s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // The insert is visible to the other connection because ODBC connections commit each
        // statement by default. If the insert failed, the query prints no row.
        const std::string query = std::string("SELECT ") + p.column + " FROM pa_put WHERE id = " + std::to_string(id);
        reader.print_rows(query.c_str());
        // How a driver renders binary as text is its own choice, so the value is fetched once more
        // as raw bytes. The bytes of the one binary case should print as 0001feff.
        if (std::string_view(p.column) == "v_bin") {
            SQLHSTMT r = reader.statement();
            char bytes[64];
            SQLLEN length = 0;
            if (SQL_SUCCEEDED(SQLExecDirect(r, (SQLCHAR *)query.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(r)) &&
                SQL_SUCCEEDED(SQLGetData(r, 1, SQL_C_BINARY, bytes, sizeof bytes, &length)) && length >= 0)
                std::printf("  bytes %s\n", hex(std::string_view(bytes, static_cast<std::size_t>(length))).c_str());
            SQLFreeHandle(SQL_HANDLE_STMT, r);
        }
    }
}

// ---- outputs --------------------------------------------------------------------

void print_outputs(SQLINTEGER n, SQLLEN n_ind, const char *label, SQLLEN label_ind)
{
    std::printf("  n=%s label=%s\n", n_ind == SQL_NULL_DATA ? "NULL" : std::to_string(n).c_str(),
                label_ind == SQL_NULL_DATA ? "NULL" : ("'" + std::string(label) + "' (" + std::to_string(label_ind) + ")").c_str());
}

void run_outputs(const connection &c)
{
    {
        std::printf("-- INOUT and OUT through {call}\n");
        SQLHSTMT s = c.statement();
        SQLINTEGER n = 21;
        SQLLEN n_ind = 0, label_ind = 0;
        // Starts with a known text, so a call that does not fill the output parameter can be
        // recognised in the printed line.
        char label[40] = "untouched";
        SQLBindParameter(s, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &n_ind);
        SQLBindParameter(s, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 39, 0, label, sizeof label, &label_ind);
        report("SQLExecDirect", SQLExecDirect(s, (SQLCHAR *)"{call pa_twice(?, ?)}", SQL_NTS), s);
        print_outputs(n, n_ind, label, label_ind);
        // ODBC lets a driver deliver output parameters as late as the point where all results are
        // consumed, so they are printed both before and after SQLMoreResults.
        report("SQLMoreResults", SQLMoreResults(s), s);
        print_outputs(n, n_ind, label, label_ind);
        std::printf("-- prepared, executed twice\n");
        report("SQLPrepare", SQLPrepare(s, (SQLCHAR *)"{call pa_twice(?, ?)}", SQL_NTS), s);
        // The bindings made for the direct execution stay in force, so each pass just changes the
        // input value and resets the label text.
        for (SQLINTEGER start : {5, -8}) {
            n = start;
            std::strcpy(label, "untouched");
            report("SQLExecute", SQLExecute(s), s);
            print_outputs(n, n_ind, label, label_ind);
            report("SQLMoreResults", SQLMoreResults(s), s);
            print_outputs(n, n_ind, label, label_ind);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    {
        std::printf("-- one input at execution, INOUT after it\n");
        SQLHSTMT s = c.statement();
        SQLINTEGER n = 7;
        SQLLEN n_ind = 0, text_ind = SQL_LEN_DATA_AT_EXEC(0);
        const SQLPOINTER token = reinterpret_cast<SQLPOINTER>(0x77);
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100000, 0, token, 0, &text_ind);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &n_ind);
        for (const char *how : {"SQLExecDirect", "SQLExecute"}) {
            // The parameter is INOUT and the previous pass may have overwritten it, so both ways
            // start from the same input.
            n = 7;
            // In the prepared branch the comma operator runs SQLPrepare first and yields the
            // result of SQLExecute; a failed prepare shows through the execute that follows it.
            SQLRETURN rc = std::string_view(how) == "SQLExecDirect"
                               ? SQLExecDirect(s, (SQLCHAR *)"{call pa_measure(?, ?)}", SQL_NTS)
                               : (SQLPrepare(s, (SQLCHAR *)"{call pa_measure(?, ?)}", SQL_NTS), SQLExecute(s));
            report(how, rc, s);
            const std::string text(5000, 'x');
            // Sends 3000 and then 2000 bytes, 5000 in all, for the one value. The next
            // SQLParamData completes the call, and n is read after the loop, once the execution
            // has ended.
            while (rc == SQL_NEED_DATA) {
                SQLPOINTER asked = nullptr;
                rc = report("SQLParamData", SQLParamData(s, &asked), s);
                if (rc == SQL_NEED_DATA) {
                    std::printf("  asks for %s\n", asked == token ? "the text's token" : "another address");
                    report("SQLPutData", SQLPutData(s, const_cast<char *>(text.data()), 3000), s);
                    report("SQLPutData", SQLPutData(s, const_cast<char *>(text.data()), 2000), s);
                }
            }
            std::printf("  n=%s\n", n_ind == SQL_NULL_DATA ? "NULL" : std::to_string(n).c_str());
            // Closes any open result but keeps the parameter bindings, which the second pass
            // relies on.
            SQLFreeStmt(s, SQL_CLOSE);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

}  // namespace

// Exit status 2 means wrong usage or an unknown mode, 1 a failed connection, and 0 that the mode
// ran to its end. Failed ODBC calls do not change the status: they are part of the printed output,
// which is what gets compared.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: params_program arrays|putdata|outputs DSN [READ_DSN]\n");
        return 2;
    }
    // Line buffering even into a pipe or file, so the lines printed before a crash are not lost.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argv[1];
    connection c(argv[2]);
    if (!c.open)
        return 1;
    if (mode == "arrays") {
        char dbms[64] = {};
        // The choice rests on the name the connected driver reports, not on the DSN, and is made
        // before run_arrays reads the flag.
        SQLGetInfo(c.dbc, SQL_DBMS_NAME, dbms, sizeof dbms, nullptr);
        one_set_at_execution = std::string_view(dbms) == "SQLite";
        if (one_set_at_execution)
            std::printf("(SQLite: data at execution with one set)\n");
        run_arrays(c);
    } else if (mode == "putdata") {
        // Without READ_DSN the rows are read back through the same data source, on a second
        // connection.
        connection reader(argc > 3 ? argv[3] : argv[2]);
        if (!reader.open)
            return 1;
        run_putdata(c, reader);
    } else if (mode == "outputs") {
        run_outputs(c);
    } else {
        return 2;
    }
    std::printf("done\n");
    return 0;
}
