// The catalog functions as applications use them, through unixODBC against
// the program started standalone: isql's and iusql's help, pyodbc's, DBI's
// and PHP's catalog methods, each run against SQLite and PostgreSQL directly
// and through the bridge DSN on one fixture schema, the two outputs
// compared. The schema: two tables with primary keys, a foreign key between
// them and an index, a table whose quoted name is in mixed case, and on
// PostgreSQL a function with IN, INOUT and OUT parameters. Other tests share
// the databases: the programs ask for the ct_ objects by name pattern, and
// where a program lists every table the rows of the others are left out of
// the comparison.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "rpc_trace_count.h"

namespace {

struct source {
    const char *direct;
    const char *bridge;
    const char *kind;
};
constexpr source sources[] = {{"qm_sqlite", "qm_bridge_sqlite", "sqlite"}, {"qm_pg", "qm_bridge_pg", "pg"}};

std::vector<std::string> fixture(const std::string &kind)
{
    std::vector<std::string> sql = {
        "DROP TABLE IF EXISTS ct_orders",
        "DROP TABLE IF EXISTS ct_customers",
        "DROP TABLE IF EXISTS \"ct_MixedCase\"",
        "CREATE TABLE ct_customers (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, joined DATE)",
        "CREATE TABLE ct_orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES ct_customers(id), "
        "amount DECIMAL(10,2), placed TIMESTAMP, note VARCHAR(20))",
        "CREATE INDEX ct_orders_customer ON ct_orders (customer_id)",
        "CREATE TABLE \"ct_MixedCase\" (\"Id\" INTEGER, \"Label\" VARCHAR(10))",
        "INSERT INTO ct_customers VALUES (1, 'Ada', '2020-01-31')",
        "INSERT INTO ct_customers VALUES (2, 'Grace', NULL)",
        "INSERT INTO ct_orders VALUES (10, 1, 99.95, '2024-02-29 13:45:10', 'first')",
        "INSERT INTO ct_orders VALUES (11, 2, -0.50, NULL, NULL)",
    };
    if (kind == "pg") {
        sql.insert(sql.begin(), "DROP FUNCTION IF EXISTS ct_adjust(integer, numeric)");
        sql.push_back("CREATE FUNCTION ct_adjust(IN base integer, INOUT total numeric, OUT note text) AS $$ "
                      "BEGIN total := total + base; note := 'adjusted'; END $$ LANGUAGE plpgsql");
    }
    return sql;
}

std::string script(const char *name)
{
    return std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/catalog/" + name;
}

// isql's listing of every table: the rows of other tests' tables, and the
// counts they change, are left out.
constexpr char other_tables[] = R"(^\| (?!.*ct_)(?!TABLE_)|SQLRowCount returns|rows fetched)";

// psqlODBC describes a character column as SQL_WVARCHAR (-9), with its
// lengths in UTF-16 bytes, only to an application that connected by
// SQLDriverConnectW; the serving process connects its driver narrow, and
// unixODBC tells a driver without wide entry points nothing of the
// application's own connection. So iusql sees -9 directly and 12 through
// the bridge in the rows of text columns, which are left out on PostgreSQL
// (pyodbc connects narrow there instead, catalog_pyodbc.py).
constexpr char wide_described_rows[] = R"(\| (varchar|text|bpchar) +\|)";

// Under the sanitizer (the driver instrumented, its runtime preloaded into
// the programs, dm_program.h): iusql copies a text onto itself with strncpy
// as it starts, so the string checks are off for it; PHP loads its
// extensions with RTLD_DEEPBIND, which the sanitizer's runtime refuses, so
// it does not run.
const std::vector<std::string> iusql_sanitized = {
    "ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0"};

bool sanitized()
{
    return std::getenv("QM_SANITIZER_PRELOAD") != nullptr;
}

// One program of the comparison; must_show is a text its output must hold,
// so that two runs failing alike do not pass.
struct program {
    const char *name;
    std::vector<std::string> argv;  // "{kind}" becomes the source's kind
    std::string input;
    const char *must_show;
    const char *drop_lines = "";
    const char *drop_lines_pg = nullptr;  // in place of drop_lines on PostgreSQL
    bool under_sanitizer = true;
    std::vector<std::string> sanitized_env = {};
};

std::vector<program> programs()
{
    const std::string tables = "help ct_orders\nhelp ct_customers\nhelp ct_MixedCase\n";
    const std::vector<std::string> isql = {"/usr/bin/isql", "-v", "-b", "{dsn}"};
    const std::vector<std::string> isql3 = {"/usr/bin/isql", "-v", "-b", "-3", "{dsn}"};
    const std::vector<std::string> iusql = {"/usr/bin/iusql", "-v", "-b", "{dsn}"};
    return {
        {"isql help", isql, "help\n", "| ct_MixedCase", other_tables},
        {"isql help <table>", isql, tables, "| customer_id"},
        {"isql -3 help", isql3, "help\n", "| ct_MixedCase", other_tables},
        {"isql -3 help <table>", isql3, tables, "| customer_id"},
        {"iusql help", iusql, "help\n", "| ct_MixedCase", other_tables, nullptr, true, iusql_sanitized},
        {"iusql help <table>", iusql, tables, "| customer_id", "", wide_described_rows, true, iusql_sanitized},
        {"pyodbc", {"/usr/bin/python3", script("catalog_pyodbc.py"), "{dsn}", "{kind}"}, "", "'Grace', None)"},
        {"DBD::ODBC", {"/usr/bin/perl", script("catalog_dbi.pl"), "{dsn}", "{kind}"}, "", "read back: ['501', '2'"},
        {"PHP",
         {"/usr/bin/php", script("catalog_php.php"), "{dsn}", "{kind}"},
         "",
         "\"name\":\"Grace\"",
         "",
         nullptr,
         false},
    };
}

class ClientCatalogApps : public qmtest::bridge_suite<ClientCatalogApps> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("QM_PG_DIR"))
            return;
        listener = new qmtest::bridge_listener;
        // Once: PostgreSQL's catalog rows carry the tables' object ids.
        for (const source &src : sources)
            EXPECT_EQ(qmtest::run_sql(src.direct, fixture(src.kind)), "");
    }
};

}  // namespace

// Each program prints through the bridge the rows, column names and types
// and SQLSTATEs it prints directly.
TEST_F(ClientCatalogApps, EachProgramSeesTheSchemaItSeesDirectly)
{
    for (const source &src : sources) {
        for (const program &p : programs()) {
            if (sanitized() && !p.under_sanitizer)
                continue;
            SCOPED_TRACE(std::string(p.name) + " on " + src.bridge);
            qmtest::compare_run run;
            for (const std::string &a : p.argv)
                run.argv.push_back(a == "{kind}" ? src.kind : a);
            run.input = p.input;
            run.drop_lines = p.drop_lines_pg && std::string(src.kind) == "pg" ? p.drop_lines_pg : p.drop_lines;
            if (sanitized())
                run.env = p.sanitized_env;
            const std::size_t mark = qmtest::rpc_trace_mark();
            const qmtest::compare_result got = qmtest::expect_same_output(src.direct, src.bridge, run);
            EXPECT_EQ(got.status, 0) << got.out;
            EXPECT_NE(got.out.find(p.must_show), std::string::npos) << got.out.substr(0, 2000);
            if (std::string(p.name) == "DBD::ODBC") {
                EXPECT_GT(qmtest::rpc_calls_since("sql_describe_param", mark), 0)
                    << "DBD::ODBC's bound parameters were described by the server's driver";
            }
        }
    }
}
