// Parameters as applications use them through unixODBC, against SQLite and
// PostgreSQL directly and through their bridge DSNs (the program started
// standalone on the sandbox's loopback, the client's RPC trace on with
// values):
//
//   - pyodbc (executemany with and without fast_executemany, long values
//     sent at execution, nextset), DBD::ODBC (execute_array on native
//     arrays, a value above odbc_putdata_start, bind_param_inout,
//     odbc_more_results) and params_program (parameter arrays with counts
//     and statuses, every typed SQLPutData read back by the driver itself,
//     output parameters) print what the application sees; each runs on a
//     fresh fixture directly and through the bridge, the outputs compared;
//   - the remote calls of an array execution and of an ODBC 2 program's
//     direct execution, read from the client's RPC trace;
//   - pyodbc's cursor.cancel() from a second thread on the driver
//     registered with Threading = 1.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "dm_program.h"
#include "rpc_trace_count.h"

namespace {

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string script(const char *name)
{
    return std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/params/" + name;
}

struct source {
    const char *direct;
    const char *bridge;
    bool pg;
};
constexpr source sqlite = {"qm_sqlite", "qm_bridge_sqlite", false};
constexpr source pg = {"qm_pg", "qm_bridge_pg", true};

// The tables and routines of the programs here, made afresh before each run.
std::vector<std::string> fixture(const source &s)
{
    const std::string decimal = s.pg ? "NUMERIC(12,4)" : "DECIMAL(12,4)";
    const std::string bytes = s.pg ? "BYTEA" : "BLOB";
    std::vector<std::string> sql = {
        "DROP TABLE IF EXISTS pa_rows",
        "CREATE TABLE pa_rows (id INTEGER, name VARCHAR(40), amount " + decimal + ", at TIMESTAMP, raw " +
            (s.pg ? "BYTEA" : "VARBINARY(20)") + ")",
        "DROP TABLE IF EXISTS pa_long",
        "CREATE TABLE pa_long (id INTEGER, txt TEXT, raw " + bytes + ")",
        "DROP TABLE IF EXISTS pa_arr",
        "CREATE TABLE pa_arr (id INTEGER PRIMARY KEY, label VARCHAR(20))",
        "DROP TABLE IF EXISTS pa_put",
        "CREATE TABLE pa_put (id INTEGER, v_small SMALLINT, v_int INTEGER, v_real REAL, v_double DOUBLE PRECISION, "
        "v_num NUMERIC(12,3), v_date DATE, v_time TIME, v_stamp TIMESTAMP(3), v_interval " +
            std::string(s.pg ? "INTERVAL" : "VARCHAR(40)") +
            ", v_char VARCHAR(60), v_wchar VARCHAR(60), v_bin " + bytes +
            ", v_def_int INTEGER, v_def_char VARCHAR(60))",
    };
    if (s.pg) {
        for (const char *r : {
                 "DROP FUNCTION IF EXISTS pa_twice(integer)",
                 "DROP FUNCTION IF EXISTS pa_twice_io(integer, text)",
                 "DROP FUNCTION IF EXISTS pa_measure(text, integer)",
                 "DROP PROCEDURE IF EXISTS pa_proc(integer, text)",
                 "CREATE FUNCTION pa_twice(INOUT n integer, OUT label text) AS $$ BEGIN label := 'got ' || n; "
                 "n := n * 2; END $$ LANGUAGE plpgsql",
                 "CREATE FUNCTION pa_twice_io(INOUT n integer, INOUT label text) AS $$ BEGIN label := 'got ' || n || "
                 "' ' || coalesce(label, '-'); n := n * 2; END $$ LANGUAGE plpgsql",
                 "CREATE FUNCTION pa_measure(s text, INOUT n integer) AS $$ BEGIN n := length(s) + n; END $$ "
                 "LANGUAGE plpgsql",
                 "CREATE PROCEDURE pa_proc(INOUT n integer, OUT label text) AS $$ BEGIN label := 'got ' || n; "
                 "n := n * 2; END $$ LANGUAGE plpgsql",
             })
            sql.push_back(r);
    }
    return sql;
}

class ClientParamsApps : public qmtest::bridge_suite<ClientParamsApps> {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("QM_PG_DIR"))
            listener = new qmtest::bridge_listener("Flags=0x8004\nLogDir=/tmp\nTimeout=60\n", "ca");
    }
};

// ---- the programs, direct against bridged ---------------------------------------------

struct app_case {
    const char *name;
    std::vector<std::string> argv;  // "{dsn}" for the DSN; READ for the data source itself
    source src;
    std::vector<const char *> shown;  // what the direct run must print: a real run, not two failures alike
};

std::vector<app_case> app_cases()
{
    const std::string py = "/usr/bin/python3", perl = "/usr/bin/perl", program = QM_PARAMS_PROGRAM;
    const std::string many = script("executemany.py");
    return {
        // psqlODBC takes pyodbc's parameter arrays; SQLite's driver describes
        // every parameter as long text, on which pyodbc refuses the decimals
        // of an array before executing, directly and bridged alike. (Given
        // their sizes by setinputsizes, SQLite's driver crashes in
        // SQLExecute on the row-wise array directly: nothing to compare.)
        {"pyodbc fast_executemany", {py, many, "{dsn}", "fast"}, pg,
         {"rows 1000", "(999, 'Grüße 999 € 😀', Decimal('3.1400')", "text 200000", "True\nbytes 1048576"}},
        {"pyodbc fast_executemany", {py, many, "{dsn}", "fast"}, sqlite,
         {"executemany failed Converting decimal loses precision", "text 200000", "bytes 1048576"}},
        {"pyodbc executemany", {py, many, "{dsn}", "plain"}, sqlite,
         {"rows 1000", "(1000, 'Grüße 1000 € 😀', None,", "text 200000", "True\nbytes 1048576"}},
        {"pyodbc nextset", {py, script("nextset.py"), "{dsn}"}, pg, {"columns ['b'] rows [(2,)]\nno more sets"}},
        {"pyodbc nextset", {py, script("nextset.py"), "{dsn}"}, sqlite, {"refused HY000"}},
        {"DBD::ODBC", {perl, script("dbi.pl"), "{dsn}"}, pg,
         {"state=23505", "stored: 11=x,12=NULL,13=z", "read 102400", "n=42 label=got 21 in", "n=16 label=got 8",
          "n=5007", "columns b: 2", "done"}},
        {"DBD::ODBC", {perl, script("dbi.pl"), "{dsn}"}, sqlite,
         {"stored: 1=a,2=b,3=c", "parameter status was not returned", "read 102400", "done"}},
        {"parameter arrays", {program, "arrays", "{dsn}"}, pg,
         {"statuses ERROR ERROR", "statuses SUCCESS SUCCESS UNUSED", "'305' NULL", "processed 2, statuses SUCCESS ERROR",
          "'403' 'dae round 3'", "done"}},
        {"parameter arrays", {program, "arrays", "{dsn}"}, sqlite,
         {"processed 3, statuses untouched", "'207' 'label 207'", "'401' 'dae round 1'", "done"}},
        {"SQLPutData of every type", {program, "putdata", "{dsn}", "READ"}, pg,
         {"'-1234'", "'1.5'", "'-12.345'", "'2024-02-29 13:14:15.125'", "'3 days 04:05:06'",
          "'first half, second half'", "'Grüße €'\n", "bytes 0001feff", "'default'", "'-12.500'", "done"}},
        {"SQLPutData of every type", {program, "putdata", "{dsn}", "READ"}, sqlite,
         {"'-1234'", "'2023-12-31'", "'Grüße €'\n", "done"}},
        {"output parameters", {program, "outputs", "{dsn}"}, pg,
         {"SQLMoreResults = SQL_NO_DATA\n  n=42 label='got 21' (6)", "n=-16 label='got -8'", "n=5007", "done"}},
    };
}

TEST_F(ClientParamsApps, EachProgramSeesThroughTheBridgeWhatItSeesDirectly)
{
    for (app_case c : app_cases()) {
        SCOPED_TRACE(std::string(c.name) + " on " + c.src.direct);
        qmtest::compare_run run;
        for (std::string &a : c.argv)
            if (a == "READ")
                a = c.src.direct;
        run.argv = c.argv;
        run.fixture = fixture(c.src);
        run.seconds = 60;
        const qmtest::compare_result got = qmtest::expect_same_output(c.src.direct, c.src.bridge, run);
        EXPECT_EQ(got.status, 0) << got.out;
        for (const char *part : c.shown)
            EXPECT_TRUE(contains(got.out, part)) << "missing: " << part << "\n" << got.out;
    }
}

// ---- the remote calls ------------------------------------------------------------

struct connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool open = false;

    explicit connection(const std::string &text, SQLINTEGER version = SQL_OV_ODBC3)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        open = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
        if (open)
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~connection()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (open)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // The first value of a query as text, "" without a row.
    std::string value(const std::string &sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        char cell[256] = {};
        SQLLEN length = 0;
        if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(s)) ||
            !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, cell, sizeof cell, &length)))
            cell[0] = '\0';
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return cell;
    }
};

// The calls the trace names from `from` on, in order.
std::vector<std::string> calls_since(std::size_t from)
{
    const std::string log = qmtest::read_file(kiv_paths::rpc_trace);
    std::vector<std::string> names;
    const std::string line = "Calling function: ";
    for (std::size_t at = log.find(line, from); at != std::string::npos; at = log.find(line, at + 1)) {
        const std::size_t start = at + line.size();
        names.push_back(log.substr(start, log.find('\n', start) - start));
    }
    return names;
}

// Those of `wanted` among `calls`, in their order.
std::vector<std::string> only(const std::vector<std::string> &calls, const std::vector<std::string> &wanted)
{
    std::vector<std::string> kept;
    for (const std::string &c : calls)
        for (const std::string &w : wanted)
            if (c == w)
                kept.push_back(c);
    return kept;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += (text.empty() ? "" : " ") + n;
    return text;
}

TEST_F(ClientParamsApps, AnArrayExecutionMakesItsCallsInOrderAndIgnoredSetsAreNotStored)
{
    connection direct("DSN=qm_pg");
    ASSERT_TRUE(direct.open);
    ASSERT_EQ(qmtest::run_sql("qm_pg", {"DROP TABLE IF EXISTS pa_trace",
                                        "CREATE TABLE pa_trace (id INTEGER PRIMARY KEY, label VARCHAR(20))"}),
              "");
    connection c("DSN=qm_bridge_pg");
    ASSERT_TRUE(c.open);
    constexpr SQLULEN sets = 10;
    SQLINTEGER ids[sets];
    SQLLEN id_ind[sets] = {};
    SQLUSMALLINT operations[sets], statuses[sets + 1];
    SQLULEN processed = 0;
    for (SQLULEN i = 0; i < sets; ++i) {
        ids[i] = static_cast<SQLINTEGER>(i + 1);
        operations[i] = i == 2 || i == 6 ? SQL_PARAM_IGNORE : SQL_PARAM_PROCEED;
    }
    for (SQLUSMALLINT &s : statuses)
        s = 0x6A6A;
    ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(c.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, id_ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(c.stmt, (SQLCHAR *)"INSERT INTO pa_trace (id) VALUES (?)", SQL_NTS), SQL_SUCCESS);

    const std::size_t mark = qmtest::rpc_trace_mark();
    ASSERT_EQ(SQLExecute(c.stmt), SQL_SUCCESS);
    const std::vector<std::string> calls = calls_since(mark);
    EXPECT_EQ(joined(only(calls, {"synch_parameter_operations_array", "synch_bound_paramswv", "sql_execute",
                                  "fetch_rows_processed", "fetch_parameter_status", "fetch_bound_param"})),
              "synch_parameter_operations_array synch_bound_paramswv sql_execute fetch_rows_processed "
              "fetch_parameter_status")
        << joined(calls);
    EXPECT_EQ(qmtest::rpc_calls_since("synch_bound_paramswv", mark), 1);
    // The operation array went as ten 16-bit codes: 20 bytes.
    const std::string trace = qmtest::read_file(kiv_paths::rpc_trace).substr(mark);
    EXPECT_TRUE(std::regex_search(trace, std::regex("Calling function: synch_parameter_operations_array\n"
                                                    "(pushing [^\n]*\n|mem:[^\n]*\n)*pushing int16-array [^\n]*"
                                                    "elements=10,")))
        << trace.substr(0, 2000);

    EXPECT_EQ(processed, 8u);
    const SQLUSMALLINT want[sets + 1] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS,
                                         SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS,
                                         SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, 0x6A6A};
    for (SQLULEN i = 0; i <= sets; ++i)
        EXPECT_EQ(statuses[i], want[i]) << "set " << i + 1;
    EXPECT_EQ(direct.value("SELECT count(*) FROM pa_trace"), "8");
    EXPECT_EQ(direct.value("SELECT count(*) FROM pa_trace WHERE id IN (3, 7)"), "0");
}

// An ODBC 2 program's direct execution on a connection with MAPEXECDIRECT
// is closed, prepared and executed (its drivers see the statement as they
// expect); an ODBC 3 program's, or one without the keyword, is executed
// directly. Data at execution completes the same way on either path.
TEST_F(ClientParamsApps, DirectExecutionIsMappedForOdbc2ProgramsOnly)
{
    ASSERT_EQ(qmtest::run_sql("qm_sqlite", {"DROP TABLE IF EXISTS pa_mapped", "CREATE TABLE pa_mapped (id INTEGER, label "
                                                                              "VARCHAR(20))"}),
              "");
    const struct {
        const char *name;
        SQLINTEGER version;
        const char *keyword;
        std::vector<std::string> calls;
    } cases[] = {
        {"ODBC 2, MAPEXECDIRECT=1", SQL_OV_ODBC2, "1", {"sql_free_stmt", "sql_prepare", "synch_bound_paramswv", "sql_execute"}},
        {"ODBC 2, MAPEXECDIRECT=0", SQL_OV_ODBC2, "0", {"synch_bound_paramswv", "sql_exec_direct"}},
        {"ODBC 3, MAPEXECDIRECT=1", SQL_OV_ODBC3, "1", {"synch_bound_paramswv", "sql_exec_direct"}},
    };
    SQLINTEGER id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        connection b(std::string("DSN=qm_bridge_sqlite;MAPEXECDIRECT=") + c.keyword, c.version);
        ASSERT_TRUE(b.open);
        SQLLEN id_ind = 0, label_ind = SQL_DATA_AT_EXEC;
        char label[] = "at execution";
        ASSERT_EQ(SQLBindParameter(b.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind),
                  SQL_SUCCESS);
        ++id;
        std::size_t mark = qmtest::rpc_trace_mark();
        ASSERT_EQ(SQLExecDirect(b.stmt, (SQLCHAR *)"INSERT INTO pa_mapped (id) VALUES (?)", SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(joined(only(calls_since(mark), {"sql_free_stmt", "sql_prepare", "synch_bound_paramswv", "sql_execute",
                                                  "sql_exec_direct"})),
                  joined(c.calls));
        // The same path with a value sent at execution.
        ASSERT_EQ(SQLBindParameter(b.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, label, 0, &label_ind),
                  SQL_SUCCESS);
        ++id;
        mark = qmtest::rpc_trace_mark();
        ASSERT_EQ(SQLExecDirect(b.stmt, (SQLCHAR *)"INSERT INTO pa_mapped (id, label) VALUES (?, ?)", SQL_NTS),
                  SQL_NEED_DATA);
        EXPECT_EQ(qmtest::rpc_calls_since(c.calls.front(), mark), 1);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(b.stmt, &token), SQL_NEED_DATA);
        EXPECT_EQ(token, label);
        ASSERT_EQ(SQLPutData(b.stmt, label, SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLParamData(b.stmt, &token), SQL_SUCCESS);
        connection direct("DSN=qm_sqlite");
        EXPECT_EQ(direct.value("SELECT label FROM pa_mapped WHERE id = " + std::to_string(id)), "at execution");
    }
}

// ---- cancel from a second thread ---------------------------------------------------

TEST_F(ClientParamsApps, CancelFromASecondThreadReturnsAndTheConnectionServesOn)
{
    const qmtest::run_result r =
        qmtest::run_with_input({"/usr/bin/python3", script("cancel.py"), "qm_bridge_pg_threads"}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    // The bridge declines (HY018): the serving process reads nothing while its
    // driver runs, and pyodbc, which asks for the record only once the
    // driver manager lets it past the running query, finds none left by then.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("cancel: (success|HY018|HY000 The driver did not supply an error!)\n")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("query ended: True (completed|failed 57014) within [1-9] s\n")))
        << r.out;
    EXPECT_TRUE(contains(r.out, "next query: 42\n")) << r.out;
}

}  // namespace
