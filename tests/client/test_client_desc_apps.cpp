// An application that works through descriptors (desc_program.cpp), run
// through unixODBC against SQLite and PostgreSQL directly and through their
// bridge DSNs (the program started standalone on the sandbox's loopback):
// the outputs must be equal, whether the driver behind does the work or
// refuses it.
//
// What the PostgreSQL run shows working through the bridge: a user ARD bound
// field by field reads the rowsets byte for byte as SQLBindCol does; an ARD
// copied into a user descriptor that is an INSERT's APD inserts the fetched
// rowset with the values changed after the fetch; the IRD of a typed SELECT
// and the IPD of a prepared INSERT read field by field. psqlODBC has no
// SQLGetDescRec and SQLSetDescRec and will not copy an ARD into an implicit
// APD; SQLite's driver has no descriptor calls at all: those refusals must
// reach the application as the driver gives them.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"

namespace {

std::vector<std::string> fixture()
{
    std::vector<std::string> sql = {"DROP TABLE IF EXISTS dd_rows", "DROP TABLE IF EXISTS dd_copy",
                                    "CREATE TABLE dd_rows (id INTEGER, label VARCHAR(20), amount DECIMAL(10,2))",
                                    "CREATE TABLE dd_copy (id INTEGER, label VARCHAR(20))"};
    for (int id = 1; id <= 25; ++id) {
        const std::string n = std::to_string(id);
        const bool null_label = id == 3 || id == 7 || id == 11;
        sql.push_back("INSERT INTO dd_rows VALUES (" + n + ", " + (null_label ? "NULL" : "'label " + n + "'") + ", " +
                      n + ".25)");
    }
    return sql;
}

class ClientDescApps : public qmtest::bridge_suite<ClientDescApps> {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("QM_PG_DIR"))
            listener = new qmtest::bridge_listener;
    }

    static qmtest::compare_result run(const char *direct, const char *bridge)
    {
        qmtest::compare_run r;
        r.argv = {std::string(std::getenv("QM_BINARY_DIR")) + "/tests/client/desc_program", "{dsn}"};
        r.fixture = fixture();
        return qmtest::expect_same_output(direct, bridge, r);
    }
};

bool has(const std::string &out, const std::string &line)
{
    return out.find(line) != std::string::npos;
}

TEST_F(ClientDescApps, PostgreSqlDescriptorsThroughTheBridgeAsDirectly)
{
    const qmtest::compare_result got = run("qm_pg", "qm_bridge_pg");
    EXPECT_EQ(got.status, 0);
    // The equal outputs are the driver's work, not refusals on both sides.
    for (const char *line : {"user ARD rowsets byte for byte as SQLBindCol's\n", "data pointer as set, COUNT 2\n",
                             " copied 2 changed\n", " copied 1003 NULL\n", " copied 7 NULL\n",
                             "into the implicit APD: rc=-1 HY000 copying different type descriptor to embedded one\n",
                             "column 1 as SQL_C_CHAR: rc=-1 IM001 ",
                             "IRD record 2: NAME=\"label\"(5) TYPE_NAME=\"varchar\"(7) TYPE=12 CONCISE_TYPE=12 "
                             "LENGTH=20"})
        EXPECT_TRUE(has(got.out, line)) << "missing: " << line << "\n" << got.out;
}

TEST_F(ClientDescApps, SqliteDescriptorRefusalsThroughTheBridgeAsDirectly)
{
    const qmtest::compare_result got = run("qm_sqlite", "qm_bridge_sqlite");
    EXPECT_EQ(got.status, 0);
    for (const char *line : {"user descriptor: rc=-1\n", "IPD 1 TYPE: rc=-1 IM001 ",
                             "execute: rc=-1 HY000 unbound parameters in query\n",
                             "IRD SQLGetDescRec: rc=-1 IM001 ", "SQLSetDescRec: rc=-1 IM001 "})
        EXPECT_TRUE(has(got.out, line)) << "missing: " << line << "\n" << got.out;
}

}  // namespace
