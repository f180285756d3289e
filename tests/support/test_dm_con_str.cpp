// The driver manager's reading of a connection string: pair by pair, and
// the data source it yields compared with the one the installed driver
// manager actually opens for the same string.
#include "dm_con_str.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Each pair as "[name|value]", a dropped one as "[name|value|dropped]".
void show_pair(const qm_dm_pair &pair, void *context)
{
    auto &out = *static_cast<std::string *>(context);
    out += "[" + std::string(pair.name) + "|" + std::string(pair.value) + (pair.dropped ? "|dropped]" : "]");
}

std::string read_all(std::string text)
{
    std::string out;
    qm_dm_read_pairs(text.data(), show_pair, &out);
    return out;
}

// The value of the last DSN pair the driver manager keeps; "" for none.
void take_dsn(const qm_dm_pair &pair, void *context)
{
    if (!pair.dropped && pair.name.size() == 3 && strncasecmp(pair.name.data(), "DSN", 3) == 0)
        *static_cast<std::string *>(context) = pair.value;
}

std::string dsn_of(std::string text)
{
    std::string dsn;
    qm_dm_read_pairs(text.data(), take_dsn, &dsn);
    return dsn;
}

}  // namespace

TEST(DmConnectionString, PairsAreReadAsTheDriverManagerReadsThem)
{
    struct read_case {
        const char *text;
        const char *pairs;
    };
    const read_case cases[] = {
        {"DSN=sales;UID=joe;PWD=", "[DSN|sales][UID|joe][PWD|]"},
        {"DSN=sales;PWD={x;DSN=open}", "[DSN|sales][PWD|x;DSN=open]"},  // braces for every keyword
        {"DSN={sales}", "[DSN|sales]"},
        {"PWD={a}}b};DSN=c", "[PWD|a}b][DSN|c]"},                       // "}}" is one brace
        {"PWD={a}DSN=c", "[PWD|a][DSN|c]"},                             // a pair may follow a brace directly
        {"PWD={a;DSN=c", "[PWD|a;DSN=c]"},                              // never closed: the rest
        {" \t;;DSN=a; ;UID=b;", "[DSN|a][UID|b]"},                      // blanks and ';' before a name
        {"x;DSN=a", "[x;DSN|a]"},                                       // a name runs to its '='
        {"DSN =a;DSN= b", "[DSN |a][DSN| b]"},                          // nothing trimmed
        {"UID=a;no equals", "[UID|a]"},
        {"DSN=a;DRIVER=x;FILEDSN=f", "[DSN|a][DRIVER|x|dropped][FILEDSN|f|dropped]"},
        {"driver={SQLite3};dsn=a;Dsn=b", "[driver|SQLite3][dsn|a|dropped][Dsn|b|dropped]"},
        {"DSN=a;DRIVER=x;DSN=b", "[DSN|a][DRIVER|x|dropped][DSN|b]"},
        {"", ""},
        {";", ""},
    };
    for (const read_case &c : cases)
        EXPECT_EQ(read_all(c.text), c.pairs) << c.text;
    EXPECT_EQ(qm_dm_read_pairs(nullptr, show_pair, nullptr), 0);
}

// The installed driver manager names the data source it opened in
// SQLGetInfo(SQL_DATA_SOURCE_NAME), empty when it loaded a driver by name;
// for every string it must be the one the reading gives.
TEST(DmConnectionString, TheDataSourceIsTheOneTheInstalledDriverManagerOpens)
{
    if (!std::getenv("ODBCSYSINI"))
        GTEST_SKIP() << "run with the test cluster (qm_use_pg): its odbcinst.ini names the SQLite driver";
    char dir[] = "/tmp/qm_dm_reading_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    {
        std::ofstream ini(base + "/odbc.ini");
        for (const char *name : {"alpha", "beta", "gam}ma", "de lta"})
            ini << "[" << name << "]\nDriver = SQLite3\nDatabase = " << base << "/" << name << ".sqlite\n\n";
    }
    const std::string saved = std::getenv("ODBCINI") ? std::getenv("ODBCINI") : "";
    setenv("ODBCINI", (base + "/odbc.ini").c_str(), 1);
    // The SQLite driver takes a string it cannot read as the name of a
    // database file in the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir), 0);

    const std::string driver_only = "DRIVER=SQLite3;DSN=alpha;Database=" + base + "/other.sqlite";
    const std::vector<std::string> texts = {
        "DSN=alpha",
        "dsn=ALPHA",
        "DSN=alpha;DSN=beta",
        "DSN=beta;PWD={x;DSN=alpha}",
        "DSN={alpha}",
        "DSN={gam}}ma}",
        " ;;DSN=alpha",
        "x;DSN=alpha;DSN=beta",
        "DSN=alpha;DSN={beta",
        "DSN=de lta",
        "DSN=alpha;DRIVER=SQLite3",
        driver_only,
    };
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    for (const std::string &text : texts) {
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << text;
        char opened[64] = "?";
        SQLGetInfo(dbc, SQL_DATA_SOURCE_NAME, opened, sizeof opened, nullptr);
        EXPECT_EQ(dsn_of(text), opened) << text;
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    setenv("ODBCINI", saved.c_str(), 1);
    EXPECT_EQ(chdir(cwd), 0);
    std::system(("rm -rf '" + base + "'").c_str());
}
