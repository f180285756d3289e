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
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "kivlog.h"
#include "rpc_trace_count.h"

namespace {

constexpr char schema[] = "cg_args";

// The ODBC functions a case calls: the driver's own, compiled into this
// program, or the driver manager's, loaded apart.
struct odbc_api {
    SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
    SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                               SQLUSMALLINT);
    SQLRETURN (*Disconnect)(SQLHDBC);
    SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
    SQLRETURN (*Fetch)(SQLHSTMT);
    SQLRETURN (*FreeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*GetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *, SQLCHAR *, SQLSMALLINT,
                            SQLSMALLINT *);
    SQLRETURN (*Tables)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                        SQLSMALLINT);
    SQLRETURN (*Columns)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                         SQLSMALLINT);
    SQLRETURN (*ColumnPrivileges)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                  SQLCHAR *, SQLSMALLINT);
    SQLRETURN (*ForeignKeys)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                             SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT);
    SQLRETURN (*PrimaryKeys)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT);
    SQLRETURN (*ProcedureColumns)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                                  SQLCHAR *, SQLSMALLINT);
    SQLRETURN (*Procedures)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT);
    SQLRETURN (*SpecialColumns)(SQLHSTMT, SQLUSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                                SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT);
    SQLRETURN (*Statistics)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                            SQLUSMALLINT, SQLUSMALLINT);
    SQLRETURN (*TablePrivileges)(SQLHSTMT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT);
};

constexpr odbc_api bridge_api = {
    SQLAllocHandle, SQLFreeHandle,  SQLSetEnvAttr,        SQLDriverConnect, SQLDisconnect,       SQLExecDirect,
    SQLFetch,       SQLFreeStmt,    SQLGetDiagRec,        SQLTables,        SQLColumns,          SQLColumnPrivileges,
    SQLForeignKeys, SQLPrimaryKeys, SQLProcedureColumns,  SQLProcedures,    SQLSpecialColumns,   SQLStatistics,
    SQLTablePrivileges,
};

template <typename F>
void load(void *lib, F *out, const char *name)
{
    *out = reinterpret_cast<F>(::dlsym(lib, name));
}

// unixODBC's functions; all null when it cannot be loaded.
odbc_api direct_api()
{
    odbc_api a{};
    void *lib = ::dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return a;
    load(lib, &a.AllocHandle, "SQLAllocHandle");
    load(lib, &a.FreeHandle, "SQLFreeHandle");
    load(lib, &a.SetEnvAttr, "SQLSetEnvAttr");
    load(lib, &a.DriverConnect, "SQLDriverConnect");
    load(lib, &a.Disconnect, "SQLDisconnect");
    load(lib, &a.ExecDirect, "SQLExecDirect");
    load(lib, &a.Fetch, "SQLFetch");
    load(lib, &a.FreeStmt, "SQLFreeStmt");
    load(lib, &a.GetDiagRec, "SQLGetDiagRec");
    load(lib, &a.Tables, "SQLTables");
    load(lib, &a.Columns, "SQLColumns");
    load(lib, &a.ColumnPrivileges, "SQLColumnPrivileges");
    load(lib, &a.ForeignKeys, "SQLForeignKeys");
    load(lib, &a.PrimaryKeys, "SQLPrimaryKeys");
    load(lib, &a.ProcedureColumns, "SQLProcedureColumns");
    load(lib, &a.Procedures, "SQLProcedures");
    load(lib, &a.SpecialColumns, "SQLSpecialColumns");
    load(lib, &a.Statistics, "SQLStatistics");
    load(lib, &a.TablePrivileges, "SQLTablePrivileges");
    return a;
}

// One ODBC 3 connection and statement through either set of functions.
struct session {
    odbc_api api;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;

    session(odbc_api a, const std::string &connect) : api(a)
    {
        if (!api.AllocHandle)
            return;
        api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        api.AllocHandle(SQL_HANDLE_DBC, env, &dbc);
        connected = SQL_SUCCEEDED(api.DriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0,
                                                    nullptr, SQL_DRIVER_NOPROMPT));
        if (connected)
            api.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~session()
    {
        if (stmt)
            api.FreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            api.Disconnect(dbc);
        if (dbc)
            api.FreeHandle(SQL_HANDLE_DBC, dbc);
        if (env)
            api.FreeHandle(SQL_HANDLE_ENV, env);
    }
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // Record 1 of the statement as "STATE native", "" when there is none.
    std::string state() const
    {
        SQLCHAR s[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(api.GetDiagRec(SQL_HANDLE_STMT, stmt, 1, s, &native, message, sizeof message, &length)))
            return "";
        return std::string(reinterpret_cast<char *>(s)) + " " + std::to_string(native);
    }
    std::string message() const
    {
        SQLCHAR s[6] = {}, text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        api.GetDiagRec(SQL_HANDLE_STMT, stmt, 1, s, &native, text, sizeof text, &length);
        return reinterpret_cast<char *>(text);
    }
    int rows() const
    {
        int n = 0;
        while (SQL_SUCCEEDED(api.Fetch(stmt)))
            ++n;
        return n;
    }
    bool exec(const std::string &sql)
    {
        const SQLRETURN rc = api.ExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        api.FreeStmt(stmt, SQL_CLOSE);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
};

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
    };
}

class CatalogArgs : public ::testing::Test {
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
    static void TearDownTestSuite()
    {
        delete listener;
        listener = nullptr;
    }
    void SetUp() override
    {
        if (!std::getenv("QM_PG_DIR"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ASSERT_GT(listener->pid, 0);
    }

    static qmtest::bridge_listener *listener;
};

qmtest::bridge_listener *CatalogArgs::listener = nullptr;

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
