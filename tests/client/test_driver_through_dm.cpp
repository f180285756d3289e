// The driver as unixODBC loads it: a test program of its own (ODBC 3) and
// isql -v (ODBC 2) open the test cluster's bridge data source through the
// driver manager. The environment, attribute and freeing calls reach the
// driver (its trace, switched on by the [ODBC] Trace key, shows them), and
// a connect with no server listening comes back as the driver's 08001
// record.
#include <sql.h>
#include <sqlext.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "server_process_util.h"

namespace {

constexpr char dir[] = "/tmp/dm";
constexpr char trace[] = "/tmp/dm/client.log";
constexpr char refused_text[] = "[Quillmar ODBC (Client)]Client unable to establish connection";

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class DriverThroughDm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *ini = std::getenv("ODBCINI");
        const char *sysini = std::getenv("ODBCSYSINI");
        if (!ini || !sysini)
            return;
        // The cluster's files, the driver's trace switched on.
        ::mkdir(dir, 0700);
        std::string text = slurp(ini);
        const std::string odbc = "[ODBC]\n";
        text.replace(text.find(odbc), odbc.size(), odbc + "Trace = 1\nTraceFile = " + trace + "\n");
        std::ofstream(std::string(dir) + "/odbc.ini") << text;
        std::ofstream(std::string(dir) + "/odbcinst.ini") << slurp(std::string(sysini) + "/odbcinst.ini");
        ::setenv("ODBCINI", "/tmp/dm/odbc.ini", 1);
        ::setenv("ODBCSYSINI", dir, 1);
    }
    void SetUp() override
    {
        if (!std::getenv("QM_PG_DIR"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ::unlink(trace);
    }
};

TEST_F(DriverThroughDm, Odbc3ProgramReachesTheDriverAndReadsItsRecord)
{
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR in[] = "DSN=qm_bridge_sqlite";
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
    // The link's 08001 is among the records, in whatever order the driver
    // manager hands them on.
    std::string seen;
    for (SQLSMALLINT n = 1;; ++n) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = -1;
        SQLCHAR message[512] = {};
        SQLSMALLINT length = 0;
        if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc, n, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
            break;
        seen += std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(message) + "\n";
    }
    EXPECT_NE(seen.find(std::string("08001 ") + refused_text), std::string::npos) << seen;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);

    const std::string log = slurp(trace);
    for (const char *call : {"SQLSetEnvAttr(", "SQLGetEnvAttr(", "SQLAllocHandle(2,", "SQLDriverConnect(",
                             "SQLFreeHandle(2,", "SQLFreeHandle(1,"})
        EXPECT_NE(log.find(call), std::string::npos) << call << " did not reach the driver:\n" << log;
    // unixODBC 2.3.11 reads a driver's records with its SQLError when the
    // driver has one, for an ODBC 3 application's SQLGetDiagRec too.
    EXPECT_TRUE(log.find("SQLError((nil),") != std::string::npos || log.find("SQLGetDiagRec(2,") != std::string::npos)
        << log;
    EXPECT_NE(log.find("-SQLFreeHandle()=0"), std::string::npos) << log;
}

TEST_F(DriverThroughDm, IsqlShowsTheDriversRecordInItsOdbc2Form)
{
    std::vector<std::string> env = {"ODBCINI=/tmp/dm/odbc.ini", std::string("ODBCSYSINI=") + dir};
    if (const char *preload = std::getenv("QM_SANITIZER_PRELOAD"))
        env.push_back(std::string("LD_PRELOAD=") + preload);  // the driver is instrumented, isql is not
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    const qmtest::run_result r = qmtest::run({"/usr/bin/isql", "-v", "qm_bridge_sqlite"}, env);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find(std::string("[08001][unixODBC]") + refused_text), std::string::npos) << r.out << r.err;
    const std::string log = slurp(trace);
    for (const char *call : {"SQLSetEnvAttr(", "SQLAllocConnect(", "SQLConnect(", "SQLError(", "SQLFreeConnect(",
                             "SQLFreeEnv("})
        EXPECT_NE(log.find(call), std::string::npos) << call << " did not reach the driver:\n" << log;
}

}  // namespace
