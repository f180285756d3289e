// The catalog calls' own handling of their name arguments, called as a
// harness without a driver manager calls the driver (unixODBC checks some of
// these arguments itself), on a connection through the bridge to the
// cluster's PostgreSQL, and the same calls made directly through unixODBC
// beside it. The program started standalone asks this side to trace its
// calls and the values they carry (QMRPC=ca) and logs its handlers' entry
// lines, so each case tells whether a remote call was made, the bytes that
// were sent for the name and the block and length the server's handler
// received.
//
// The fixture lives in a schema of its own that every call names, so that
// the rows do not depend on other tests' tables.
#include <sql.h>
#include <sqlext.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_and_direct.h"
#include "compare_runner.h"
#include "kivlog.h"
#include "rpc_trace_count.h"

namespace {

using qmtest::direct_api;
using qmtest::odbc_api;
using qmtest::session;

constexpr char schema[] = "cg_args";
const odbc_api bridge_api = qmtest::bridge_api();

// ---- what the server received ---------------------------------------------------

// The serving processes' logs and how far each had grown.
std::map<std::string, std::size_t> server_log_marks()
{
    std::map<std::string, std::size_t> marks;
    DIR *d = ::opendir("/tmp");
    while (dirent *e = d ? ::readdir(d) : nullptr)
        if (std::strncmp(e->d_name, "qmkivserver.log_", 16) == 0) {
            const std::string path = std::string("/tmp/") + e->d_name;
            marks[path] = qmtest::read_file(path).size();
        }
    if (d)
        ::closedir(d);
    return marks;
}

// The numbers of the last entry line of handler `call` written since marks:
// the handle, then the call's arguments as the handler logs them.
std::vector<long> server_entry(const std::string &call, const std::map<std::string, std::size_t> &marks)
{
    std::vector<long> fields;
    for (const auto &[path, size] : server_log_marks()) {
        const auto was = marks.find(path);
        const std::string text = qmtest::read_file(path).substr(was == marks.end() ? 0 : was->second);
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(call + "(", 0) != 0)
                continue;
            fields.clear();
            std::istringstream numbers(line.substr(call.size() + 1));
            std::string n;
            while (std::getline(numbers, n, ','))
                fields.push_back(std::strtol(n.c_str(), nullptr, 10));
        }
    }
    return fields;
}

// A block as this side's value trace shows it pushed: its length and the
// trace's "mem:" text (unprintable bytes as '.').
struct pushed_block {
    int length = -1;
    std::string mem;
};

// The blocks that the last remote call `call` since `from` carried, in order.
std::vector<pushed_block> pushed_blocks(const std::string &call, std::size_t from)
{
    const std::string log = qmtest::read_file(kiv_paths::rpc_trace);
    const std::string head = "Calling function: " + call + "\n";
    std::size_t at = log.rfind(head);
    std::vector<pushed_block> blocks;
    if (at == std::string::npos || at < from)
        return blocks;
    std::istringstream in(log.substr(at + head.size()));
    std::string line;
    while (std::getline(in, line) && line.rfind("Calling function: ", 0) != 0) {
        if (line.rfind("pushing descriptor ", 0) == 0) {
            const std::size_t len = line.find("len=");
            blocks.push_back({std::atoi(line.c_str() + len + 4), ""});
        } else if (line.rfind("mem: ", 0) == 0 && !blocks.empty() && blocks.back().mem.empty()) {
            blocks.back().mem = line.substr(5);
        }
    }
    return blocks;
}

// ---- the calls and their cases --------------------------------------------------

struct name_arg {
    const SQLCHAR *text;
    SQLSMALLINT length;
};

SQLCHAR *text_of(const name_arg &n)
{
    return const_cast<SQLCHAR *>(n.text);
}

SQLCHAR *schema_name()
{
    return (SQLCHAR *)schema;
}

// A catalog call with the schema named and `table` in the place of its table
// (or procedure) name, every other name null. SQLForeignKeys takes it as the
// primary-key table.
using catalog_call = SQLRETURN (*)(const odbc_api &, SQLHSTMT, const name_arg &);

struct call_case {
    const char *name;
    const char *remote;  // the remote call and the server's handler
    int block_field;     // where the table's block length stands in the handler's entry line
    bool has_length;     // the length follows it (all but sql_column_privileges)
    catalog_call call;
};

const call_case calls[] = {
    {"SQLTables", "sql_tables", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.Tables(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length, nullptr, 0);
     }},
    {"SQLColumns", "sql_columns", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.Columns(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length, nullptr, 0);
     }},
    {"SQLColumnPrivileges", "sql_column_privileges", 3, false,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.ColumnPrivileges(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length, nullptr, 0);
     }},
    {"SQLForeignKeys", "sql_foreign_keys", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.ForeignKeys(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length, nullptr, 0, nullptr, 0,
                              nullptr, 0);
     }},
    {"SQLPrimaryKeys", "sql_primary_keys", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.PrimaryKeys(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length);
     }},
    {"SQLProcedureColumns", "sql_procedure_columns", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.ProcedureColumns(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length, nullptr, 0);
     }},
    {"SQLProcedures", "sql_procedures", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.Procedures(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length);
     }},
    {"SQLSpecialColumns", "sql_special_columns", 6, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.SpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length,
                                 SQL_SCOPE_SESSION, SQL_NULLABLE);
     }},
    {"SQLStatistics", "sql_statistics", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.Statistics(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length, SQL_INDEX_ALL, SQL_QUICK);
     }},
    {"SQLTablePrivileges", "sql_table_privileges", 5, true,
     [](const odbc_api &a, SQLHSTMT s, const name_arg &t) {
         return a.TablePrivileges(s, nullptr, 0, schema_name(), SQL_NTS, text_of(t), t.length);
     }},
};

struct variant {
    const char *label;
    name_arg table;
};

const variant variants[] = {
    {"null name", {nullptr, SQL_NTS}},
    {"-2 on a given name", {(const SQLCHAR *)"cg_orders", -2}},
    {"-2 on a null name", {nullptr, -2}},
    {"\"\" with length 0", {(const SQLCHAR *)"", 0}},
    {"SQL_NTS", {(const SQLCHAR *)"cg_orders", SQL_NTS}},
};
constexpr int variant_count = std::size(variants);

// What the client does with a case: refuses it locally with a SQLSTATE, or
// sends the name as a block of these bytes with this length.
struct outcome {
    const char *refused;
    int block = 0;
    const char *mem = nullptr;
    int length = 0;
};

const outcome refused_null{"HY009"};
const outcome refused_length{"HY090"};
const outcome sent_null{nullptr, 0, "<null pointer>", SQL_NTS};
const outcome sent_null_minus_2{nullptr, 0, "<null pointer>", -2};
const outcome sent_empty{nullptr, 1, ".", 0};  // one NUL: "" reaches the driver as ""
const outcome sent_name{nullptr, 10, "cg_orders.", SQL_NTS};

struct call_expectation {
    const char *call;
    outcome by_variant[variant_count];  // in the order of variants
};

// The null check comes first: a null table name with length -2 is refused
// as null where the call needs the name.
const call_expectation expectations[] = {
    {"SQLTables", {sent_null, refused_length, sent_null_minus_2, sent_empty, sent_name}},
    {"SQLColumns", {sent_null, refused_length, sent_null_minus_2, sent_empty, sent_name}},
    {"SQLColumnPrivileges", {refused_null, refused_length, refused_null, sent_empty, sent_name}},
    {"SQLForeignKeys", {refused_null, refused_length, refused_null, sent_empty, sent_name}},
    {"SQLPrimaryKeys", {refused_null, refused_length, refused_null, sent_empty, sent_name}},
    {"SQLProcedureColumns", {sent_null, refused_length, sent_null_minus_2, sent_empty, sent_name}},
    {"SQLProcedures", {sent_null, refused_length, sent_null_minus_2, sent_empty, sent_name}},
    {"SQLSpecialColumns", {refused_null, refused_length, refused_null, sent_empty, sent_name}},
    {"SQLStatistics", {refused_null, refused_length, refused_null, sent_empty, sent_name}},
    {"SQLTablePrivileges", {sent_null, refused_length, sent_null_minus_2, sent_empty, sent_name}},
};

// A table of 25 columns: SQLColumns gives 25 rows.
constexpr int wide_columns = 25;
std::string wide_table()
{
    std::string sql = "CREATE TABLE cg_args.cg_wide (";
    for (int c = 1; c <= wide_columns; ++c)
        sql += (c > 1 ? ", c" : "c") + std::to_string(c) + " INTEGER";
    return sql + ")";
}

std::vector<std::string> fixture()
{
    return {
        "DROP SCHEMA IF EXISTS cg_args CASCADE",
        "CREATE SCHEMA cg_args",
        "CREATE TABLE cg_args.cg_customers (id INTEGER PRIMARY KEY, name VARCHAR(40))",
        "CREATE TABLE cg_args.cg_orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES "
        "cg_args.cg_customers(id), note VARCHAR(20))",
        "CREATE INDEX cg_orders_customer ON cg_args.cg_orders (customer_id)",
        "CREATE TABLE cg_args.\"Orders\" (\"Id\" INTEGER, \"Note\" VARCHAR(10))",
        "CREATE FUNCTION cg_args.cg_adjust(IN base integer, INOUT total numeric) AS $$ "
        "BEGIN total := total + base; END $$ LANGUAGE plpgsql",
        wide_table(),
        "CREATE TABLE cg_args.cg_rows AS SELECT g AS id FROM generate_series(1, 45) AS g",
    };
}

class CatalogArgs : public qmtest::bridge_suite<CatalogArgs> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("QM_PG_DIR"))
            return;
        listener = new qmtest::bridge_listener("Flags=0x8004\nLogDir=/tmp\nTimeout=60\nLogging=1\n", "ca");
        session direct(direct_api(), "DSN=qm_pg");
        ASSERT_TRUE(direct.connected);
        for (const std::string &sql : fixture())
            ASSERT_TRUE(direct.exec(sql)) << sql << ": " << direct.message();
    }
};

}  // namespace

// Each call with each form of its table name: a local refusal makes no
// remote call and carries the client's own record; a name passed on
// arrives as the bytes and length below, and the call then answers what the
// same call answers directly (the server's driver manager and driver judge
// what the client does not): result, SQLSTATE and the number of rows.
TEST_F(CatalogArgs, EachCallWithEachFormOfItsTableName)
{
    session bridge(bridge_api, "DSN=qm_bridge_pg");
    session direct(direct_api(), "DSN=qm_pg");
    ASSERT_TRUE(bridge.connected);
    ASSERT_TRUE(direct.connected);
    for (std::size_t c = 0; c < std::size(calls); ++c) {
        const call_case &call = calls[c];
        ASSERT_STREQ(expectations[c].call, call.name);
        for (int v = 0; v < variant_count; ++v) {
            const variant &form = variants[v];
            const outcome &want = expectations[c].by_variant[v];
            SCOPED_TRACE(std::string(call.name) + " with " + form.label);
            const std::size_t mark = qmtest::rpc_trace_mark();
            const auto log_marks = server_log_marks();
            const SQLRETURN rc = call.call(bridge.api, bridge.stmt, form.table);
            const std::string state = bridge.state();
            const int remote = qmtest::rpc_calls_since(call.remote, mark);
            if (want.refused) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(state, std::string(want.refused) + " 0");
                EXPECT_EQ(bridge.message().rfind("[Quillmar ODBC (Client)]", 0), 0u) << bridge.message();
                EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0) << "a local refusal made a remote call";
                bridge.api.FreeStmt(bridge.stmt, SQL_CLOSE);
                continue;
            }
            EXPECT_EQ(remote, 1) << state << " " << bridge.message();
            const std::vector<pushed_block> blocks = pushed_blocks(call.remote, mark);
            const std::vector<long> entry = server_entry(call.remote, log_marks);
            if (remote == 1 && blocks.size() >= 3 &&
                entry.size() > static_cast<std::size_t>(call.block_field + 1)) {
                EXPECT_EQ(blocks[2].length, want.block) << "the block sent";
                EXPECT_EQ(blocks[2].mem, want.mem) << "the bytes sent";
                EXPECT_EQ(entry[call.block_field], want.block) << "the block length the handler received";
                if (call.has_length) {
                    EXPECT_EQ(entry[call.block_field + 1], want.length) << "the length the handler received";
                }
            } else {
                ADD_FAILURE() << "no trace of the remote call or no entry line of " << call.remote;
            }
            const SQLRETURN direct_rc = call.call(direct.api, direct.stmt, form.table);
            EXPECT_EQ(rc, direct_rc) << bridge.message() << " / directly: " << direct.message();
            EXPECT_EQ(state, direct.state()) << bridge.message() << " / directly: " << direct.message();
            if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(direct_rc)) {
                EXPECT_EQ(bridge.rows(), direct.rows());
            }
            bridge.api.FreeStmt(bridge.stmt, SQL_CLOSE);
            direct.api.FreeStmt(direct.stmt, SQL_CLOSE);
        }
    }
}

// SQLForeignKeys needs one of its two table names: both null is refused
// locally, either one alone is passed on and answers as directly.
TEST_F(CatalogArgs, ForeignKeysNeedOneOfTheirTableNames)
{
    session bridge(bridge_api, "DSN=qm_bridge_pg");
    session direct(direct_api(), "DSN=qm_pg");
    ASSERT_TRUE(bridge.connected);
    ASSERT_TRUE(direct.connected);
    SQLCHAR *s = schema_name();
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(SQLForeignKeys(bridge.stmt, nullptr, 0, s, SQL_NTS, nullptr, 0, nullptr, 0, s, SQL_NTS, nullptr, 0),
              SQL_ERROR);
    EXPECT_EQ(bridge.state(), "HY009 0");
    EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);

    const struct {
        const char *label;
        SQLCHAR *pk_table;
        SQLCHAR *fk_table;
    } given[] = {{"only the foreign-key table", nullptr, (SQLCHAR *)"cg_orders"},
                 {"only the primary-key table", (SQLCHAR *)"cg_customers", nullptr},
                 {"both tables", (SQLCHAR *)"cg_customers", (SQLCHAR *)"cg_orders"}};
    for (const auto &g : given) {
        SCOPED_TRACE(g.label);
        const std::size_t before = qmtest::rpc_trace_mark();
        const auto call = [&](const odbc_api &a, SQLHSTMT h) {
            return a.ForeignKeys(h, nullptr, 0, s, SQL_NTS, g.pk_table, SQL_NTS, nullptr, 0, s, SQL_NTS, g.fk_table,
                                 SQL_NTS);
        };
        EXPECT_EQ(call(bridge.api, bridge.stmt), SQL_SUCCESS) << bridge.message();
        EXPECT_EQ(qmtest::rpc_calls_since("sql_foreign_keys", before), 1);
        EXPECT_EQ(call(direct.api, direct.stmt), SQL_SUCCESS) << direct.message();
        const int rows = bridge.rows();
        EXPECT_EQ(rows, direct.rows());
        EXPECT_EQ(rows, 1) << "the one foreign key of the fixture";
        bridge.api.FreeStmt(bridge.stmt, SQL_CLOSE);
        direct.api.FreeStmt(direct.stmt, SQL_CLOSE);
    }
}

// With UNQUOTE_CATALOG_FNS SQLColumns takes one pair of double quotes off a
// name before it is sent (and only SQLColumns): the server receives the word
// without them, counted, and the application's text stays as it was.
TEST_F(CatalogArgs, UnquotingSendsTheNameWithoutItsQuotes)
{
    session unquoting(bridge_api, "DSN=qm_bridge_pg;UNQUOTE_CATALOG_FNS=1");
    session plain(bridge_api, "DSN=qm_bridge_pg");
    ASSERT_TRUE(unquoting.connected);
    ASSERT_TRUE(plain.connected);
    SQLCHAR quoted[] = "\"Orders\"";
    SQLCHAR lone[] = "\"";
    SQLCHAR pair[] = "\"\"";
    const auto columns = [&](session &on, SQLCHAR *table, SQLSMALLINT length) {
        return on.api.Columns(on.stmt, nullptr, 0, schema_name(), SQL_NTS, table, length, nullptr, 0);
    };
    const auto tables = [&](session &on, SQLCHAR *table, SQLSMALLINT length) {
        return on.api.Tables(on.stmt, nullptr, 0, schema_name(), SQL_NTS, table, length, nullptr, 0);
    };
    const struct {
        const char *label;
        session *on;
        std::function<SQLRETURN(session &, SQLCHAR *, SQLSMALLINT)> call;
        const char *remote;
        SQLCHAR *table;
        SQLSMALLINT length;
        int block;
        const char *mem;
        int received_length;
        int rows;
    } cases[] = {
        {"the quoted word, SQL_NTS", &unquoting, columns, "sql_columns", quoted, SQL_NTS, 6, "Orders", 6, 2},
        {"the quoted word counted", &unquoting, columns, "sql_columns", quoted, 8, 6, "Orders", 6, 2},
        {"a lone double quote", &unquoting, columns, "sql_columns", lone, 1, 1, "\"", 1, 0},
        {"two double quotes", &unquoting, columns, "sql_columns", pair, SQL_NTS, 1, ".", 0, -1},
        {"SQLTables keeps the quotes", &unquoting, tables, "sql_tables", quoted, SQL_NTS, 9, "\"Orders\".", SQL_NTS,
         0},
        {"without the keyword", &plain, columns, "sql_columns", quoted, SQL_NTS, 9, "\"Orders\".", SQL_NTS, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t mark = qmtest::rpc_trace_mark();
        const auto log_marks = server_log_marks();
        EXPECT_TRUE(SQL_SUCCEEDED(c.call(*c.on, c.table, c.length))) << c.on->message();
        const std::vector<pushed_block> blocks = pushed_blocks(c.remote, mark);
        const std::vector<long> entry = server_entry(c.remote, log_marks);
        ASSERT_GE(blocks.size(), 3u);
        ASSERT_GE(entry.size(), 7u);
        EXPECT_EQ(blocks[2].length, c.block);
        EXPECT_EQ(blocks[2].mem, c.mem);
        EXPECT_EQ(entry[5], c.block);
        EXPECT_EQ(entry[6], c.received_length);
        if (c.rows >= 0) {
            EXPECT_EQ(c.on->rows(), c.rows);
        }
        c.on->api.FreeStmt(c.on->stmt, SQL_CLOSE);
    }
    EXPECT_STREQ(reinterpret_cast<char *>(quoted), "\"Orders\"");
}

// With logging on, an entry line shows each name by its length: a counted
// name in a buffer of exactly its bytes is read no further (the sanitizer
// build would see a read past it), and a name whose length is below 1 and
// not SQL_NTS shows as nothing.
TEST_F(CatalogArgs, CountedNamesAreLoggedByTheirLength)
{
    session bridge(bridge_api, "DSN=qm_bridge_pg");
    ASSERT_TRUE(bridge.connected);
    const std::string file = "/tmp/cg_args_client.log";
    ::unlink(file.c_str());
    log_close();
    log_set_file(file.c_str());
    const auto exact = [](const char *text) {
        const std::size_t n = std::strlen(text);
        auto *p = static_cast<SQLCHAR *>(std::malloc(n));
        std::memcpy(p, text, n);
        return p;
    };
    SQLCHAR *table = exact("cg_orders"), *in_schema = exact("cg_args"), *column = exact("note");
    kivlog = KIVLOG_ENTRY | KIVLOG_EXIT;
    EXPECT_EQ(SQLPrimaryKeys(bridge.stmt, nullptr, 0, in_schema, 7, table, 9), SQL_SUCCESS);
    SQLFreeStmt(bridge.stmt, SQL_CLOSE);
    EXPECT_EQ(SQLColumns(bridge.stmt, table, 0, in_schema, 7, table, 9, column, 4), SQL_SUCCESS);
    SQLFreeStmt(bridge.stmt, SQL_CLOSE);
    EXPECT_EQ(SQLStatistics(bridge.stmt, nullptr, SQL_NTS, in_schema, 7, table, 3, SQL_INDEX_ALL, SQL_QUICK),
              SQL_SUCCESS);
    SQLFreeStmt(bridge.stmt, SQL_CLOSE);
    EXPECT_EQ(SQLTables(bridge.stmt, nullptr, 0, in_schema, -7, table, 9, nullptr, 0), SQL_ERROR);
    kivlog = 0;
    log_close();
    const std::string log = qmtest::read_file(file);
    for (const char *line : {",NULL,0,cg_args,7,cg_orders,9)\n", ",,0,cg_args,7,cg_orders,9,note,4)\n",
                             ",NULL,-3,cg_args,7,cg_,3,1,0)\n", ",NULL,0,,-7,cg_orders,9,NULL,0)\n",
                             "-SQLTables()=SQL_ERROR (invalid NameLength)\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << "no line with " << line << " in\n" << log;
    }
    std::free(table);
    std::free(in_schema);
    std::free(column);
    ::unlink(file.c_str());
}

// The catalog rule of the block-fetch cache: SQLColumns read by SQLGetData
// of a fifth of its columns or more goes to blocks of 10 rows at the second
// fetch (a remote fetch per 10 rows, the cells read locally), fewer columns
// keep one remote fetch per row; with METADATABLOCKFETCH=0 never. The rows
// are the same each way.
TEST_F(CatalogArgs, ColumnsReadByGetDataGoToBlocksOfTen)
{
    const auto read = [](const std::string &connect, int columns_read, int *fetches, int *getdata,
                         SQLSMALLINT c_type = SQL_C_CHAR) {
        session s(bridge_api, connect);
        EXPECT_TRUE(s.connected);
        std::vector<std::string> rows;
        if (!s.connected)
            return rows;
        // psqlODBC's statements are forward-only already; SQLite's would not be.
        EXPECT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0)));
        const std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(SQLColumns(s.stmt, nullptr, 0, schema_name(), SQL_NTS, (SQLCHAR *)"cg_wide", SQL_NTS, nullptr, 0),
                  SQL_SUCCESS);
        while (SQLFetch(s.stmt) == SQL_SUCCESS) {
            std::string row;
            for (int c = 1; c <= columns_read; ++c) {
                char text[260] = {};
                SQLLEN length = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(
                    SQLGetData(s.stmt, static_cast<SQLUSMALLINT>(c), c_type, text, sizeof text, &length)));
                row += (length == SQL_NULL_DATA ? std::string("NULL")
                                                : std::string(text, static_cast<std::size_t>(std::max<SQLLEN>(
                                                                        0, std::min<SQLLEN>(length, 258))))) +
                       "|";
            }
            rows.push_back(row);
        }
        *fetches = qmtest::rpc_calls_since("sql_fetch", mark);
        *getdata = qmtest::rpc_calls_since("sql_get_data", mark);
        return rows;
    };
    SQLSMALLINT result_columns = 0;
    {
        session s(bridge_api, "DSN=qm_bridge_pg");
        SQLColumns(s.stmt, nullptr, 0, schema_name(), SQL_NTS, (SQLCHAR *)"cg_wide", SQL_NTS, nullptr, 0);
        SQLNumResultCols(s.stmt, &result_columns);
    }
    ASSERT_GE(result_columns, 18);
    const int fifth = (result_columns + 4) / 5;
    int fetches = 0, getdata = 0;
    const std::vector<std::string> blocks = read("DSN=qm_bridge_pg", fifth, &fetches, &getdata);
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(wide_columns));
    EXPECT_EQ(fetches, 4) << "the first row, then blocks of 10, 10 and 5 rows";
    EXPECT_EQ(getdata, fifth) << "only the first row's cells were read remotely";

    const std::vector<std::string> row_by_row = read("DSN=qm_bridge_pg;METADATABLOCKFETCH=0", fifth, &fetches,
                                                     &getdata);
    EXPECT_EQ(row_by_row, blocks);
    EXPECT_EQ(fetches, wide_columns + 1);
    EXPECT_EQ(getdata, wide_columns * fifth);

    read("DSN=qm_bridge_pg", fifth - 1, &fetches, &getdata);
    EXPECT_EQ(fetches, wide_columns + 1) << "fewer than a fifth of the columns read";

    // Every column as UTF-16, empty texts among them (REMARKS), as iusql
    // reads them: the same from the blocks as row by row.
    const std::vector<std::string> wide_blocks =
        read("DSN=qm_bridge_pg", result_columns, &fetches, &getdata, SQL_C_WCHAR);
    EXPECT_EQ(fetches, 4);
    EXPECT_EQ(wide_blocks, read("DSN=qm_bridge_pg;METADATABLOCKFETCH=0", result_columns, &fetches, &getdata,
                                SQL_C_WCHAR));
}

// A catalog result set on a statement with a block size of its own
// (BLOCKFETCHSIZE=20) leaves that size as it found it: the next query's 45
// rows come in blocks of 20 whether the catalog rows were fetched in blocks
// of 10, one by one, or not at all.
TEST_F(CatalogArgs, CatalogResultSetsKeepTheStatementsBlockSize)
{
    const struct {
        const char *label;
        int columns_read;  // -1: not fetched
    } before[] = {{"not fetched", -1}, {"fetched row by row", 0}, {"fetched in blocks of 10", 6}};
    for (const auto &b : before) {
        SCOPED_TRACE(b.label);
        session s(bridge_api, "DSN=qm_bridge_pg_block");
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(SQLColumns(s.stmt, nullptr, 0, schema_name(), SQL_NTS, (SQLCHAR *)"cg_wide", SQL_NTS, nullptr, 0),
                  SQL_SUCCESS);
        while (b.columns_read >= 0 && SQLFetch(s.stmt) == SQL_SUCCESS) {
            for (int c = 1; c <= b.columns_read; ++c) {
                char text[130];
                SQLLEN length = 0;
                SQLGetData(s.stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, text, sizeof text, &length);
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        const std::size_t mark = qmtest::rpc_trace_mark();
        ASSERT_EQ(SQLExecDirect(s.stmt, (SQLCHAR *)"SELECT id FROM cg_args.cg_rows ORDER BY id", SQL_NTS), SQL_SUCCESS);
        int rows = 0;
        while (SQLFetch(s.stmt) == SQL_SUCCESS) {
            SQLINTEGER id = 0;
            SQLLEN length = 0;
            EXPECT_EQ(SQLGetData(s.stmt, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS);
            EXPECT_EQ(id, ++rows);
        }
        EXPECT_EQ(rows, 45);
        EXPECT_EQ(qmtest::rpc_calls_since("sql_fetch", mark), 3) << "blocks of 20, 20 and 5 rows";
        EXPECT_EQ(qmtest::rpc_calls_since("sql_get_data", mark), 0);
    }
}
