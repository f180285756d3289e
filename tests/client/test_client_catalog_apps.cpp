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

struct program {
    const char *name;
    std::vector<std::string> argv;  // "{kind}" becomes the source's kind
    std::string input;
    const char *drop_lines;
    const char *drop_lines_pg = nullptr;  // in place of drop_lines on PostgreSQL
};

std::vector<program> programs()
{
    const std::string tables = "help ct_orders\nhelp ct_customers\nhelp ct_MixedCase\n";
    return {
        {"isql help", {"/usr/bin/isql", "-v", "-b", "{dsn}"}, "help\n", other_tables},
        {"isql help <table>", {"/usr/bin/isql", "-v", "-b", "{dsn}"}, tables, ""},
        {"isql -3 help", {"/usr/bin/isql", "-v", "-b", "-3", "{dsn}"}, "help\n", other_tables},
        {"isql -3 help <table>", {"/usr/bin/isql", "-v", "-b", "-3", "{dsn}"}, tables, ""},
        {"iusql help", {"/usr/bin/iusql", "-v", "-b", "{dsn}"}, "help\n", other_tables},
        {"iusql help <table>", {"/usr/bin/iusql", "-v", "-b", "{dsn}"}, tables, "", wide_described_rows},
        {"pyodbc", {"/usr/bin/python3", script("catalog_pyodbc.py"), "{dsn}", "{kind}"}, "", ""},
        {"DBD::ODBC", {"/usr/bin/perl", script("catalog_dbi.pl"), "{dsn}", "{kind}"}, "", ""},
        {"PHP", {"/usr/bin/php", script("catalog_php.php"), "{dsn}", "{kind}"}, "", ""},
    };
}

class ClientCatalogApps : public ::testing::Test {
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

qmtest::bridge_listener *ClientCatalogApps::listener = nullptr;

}  // namespace

// Each program prints through the bridge the rows, column names and types
// and SQLSTATEs it prints directly.
TEST_F(ClientCatalogApps, EachProgramSeesTheSchemaItSeesDirectly)
{
    for (const source &src : sources) {
        for (const program &p : programs()) {
            SCOPED_TRACE(std::string(p.name) + " on " + src.bridge);
            qmtest::compare_run run;
            for (const std::string &a : p.argv)
                run.argv.push_back(a == "{kind}" ? src.kind : a);
            run.input = p.input;
            run.drop_lines = p.drop_lines_pg && std::string(src.kind) == "pg" ? p.drop_lines_pg : p.drop_lines;
            const std::size_t mark = qmtest::rpc_trace_mark();
            const qmtest::compare_result got = qmtest::expect_same_output(src.direct, src.bridge, run);
            EXPECT_EQ(got.status, 0) << got.out;
            if (std::string(p.name) == "DBD::ODBC") {
                EXPECT_GT(qmtest::rpc_calls_since("sql_describe_param", mark), 0)
                    << "DBD::ODBC's bound parameters were described by the server's driver";
            }
        }
    }
}
