// The environment, connection, information and transaction handlers against
// the real drivers: connecting under the data-source rules (the string read
// as the driver manager reads it, data-source files and libraries named by
// the client refused before the driver manager sees them), the completed
// string kept on the server, information and function answers equal to the
// driver manager's own, connection attributes (every set and get form, with
// the lengths a hostile client gives, before and after connecting),
// transactions, disconnecting, and forged handles and client-chosen lengths
// answered without harm.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "reports/audit.h"
#include "access/dsn_acl.h"
#include "test_dm_seam.h"
#include "logon_scramble.h"
#include "service/server_env_calls.h"
#include "settings/server_flags.h"
#include "server_odbc_fixture.h"
#include "server_process_util.h"
#include "stub_frame.h"

using qmtest::PG;
using qmtest::SQLITE;

namespace {

// A direct driver-manager connection, for comparing answers.
struct direct_connection {
    // Both handles start null, so a failed allocation leaves the destructor with null handles
    // rather than indeterminate ones.
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Connects without prompting. A failed connect is recorded as a test failure but not thrown,
    // so the object still exists and the calls made on it afterwards answer with errors.
    explicit direct_connection(const char *dsn)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // The version has to be declared before a connection handle is allocated, or the driver
        // manager refuses the allocation as out of sequence. The number travels in the pointer
        // argument itself, so the length 0 does not matter.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << dsn;
    }
    // Runs in the order ODBC demands: a connection cannot be freed while connected, nor an
    // environment while it still owns a connection handle.
    ~direct_connection()
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

class ConnectCalls : public qmtest::ServerOdbc {};

// The parameter is the name of the data source; each TEST_P body of this fixture runs once for
// every name given at the instantiation below.
class ConnectCallsBothSources : public qmtest::ServerOdbc, public ::testing::WithParamInterface<const char *> {};

// Reads a whole file into a string. A file that cannot be opened gives an empty string, not an
// error, so a caller searching the text for a record simply does not find it.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The data sources "sales" and "open" (SQLite files of the test's own) beside
// the cluster's, a rule that denies "sales" to every address, and an audit
// trail of the test's own.
class ConnectRules : public qmtest::ServerOdbc {
protected:
    // Sets up in an order TearDown relies on: dir_ is filled only once the directory exists, and
    // everything undone later hangs on dir_ not being empty. A skip in the base SetUp returns from
    // that function alone, hence the check of IsSkipped before going on.
    void SetUp() override
    {
        qmtest::ServerOdbc::SetUp();
        if (IsSkipped())
            return;
        // One fixed place (the sandbox's /tmp is the test's own): the
        // installer library keeps what it read of an odbc.ini for a while,
        // whatever ODBCINI names later.
        const char dir[] = "/tmp/qm_connect_rules";
        // mkdir fails when the directory already exists, and the assertion then leaves SetUp with
        // dir_ still empty. TearDown therefore does not remove a directory that this test did not
        // make.
        ASSERT_EQ(::mkdir(dir, 0700), 0);
        dir_ = dir;
        // ODBCINI must already be set, since a string cannot be assigned from a null pointer. The
        // value serves twice: its file is copied into the new odbc.ini, and TearDown puts it back.
        saved_ini_ = std::getenv("ODBCINI");
        std::ofstream ini(dir_ + "/odbc.ini");
        ini << slurp(saved_ini_);
        // The copied text may end without a newline, so each section begins with one; otherwise
        // the header could be glued to the last line of the cluster's own file.
        for (const char *name : {"sales", "open"})
            ini << "\n[" << name << "]\nDriver = SQLite3\nDatabase = " << dir_ << "/" << name << ".sqlite\n";
        ini.close();
        setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
        // The audit directory is changed first and the open audit file closed after it, so that
        // the next record opens the file in this test's directory instead of going on in an
        // earlier one.
        std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir);
        close_audit_file();
        ASSERT_EQ(kivs_build_dsn_acls("sales,,0.0.0.0/0.0.0.0", nullptr), 0);
        // Sets the call counters of the seam back to zero, so a test can compare them with
        // absolute numbers and not just with a value taken earlier.
        test_dm_reset();
    }
    // Undoes SetUp only if it got as far as making the directory. The audit file is closed before
    // its directory is removed, and the base class is torn down last because this fixture was
    // built on top of it.
    void TearDown() override
    {
        if (!dir_.empty()) {
            kivs_free_dsn_acls();
            close_audit_file();
            setenv("ODBCINI", saved_ini_.c_str(), 1);
            std::system(("rm -rf '" + dir_ + "'").c_str());
        }
        qmtest::ServerOdbc::TearDown();
    }
    // Closes the audit file before reading it, so that records still buffered are on disk. The
    // answer is the whole trail since SetUp, not just the latest record, which is why callers
    // search it instead of comparing it.
    std::string audit()
    {
        close_audit_file();
        return slurp(dir_ + "/qmkiv_access.log");
    }
    // An empty dir_ means that SetUp stopped early and there is nothing of this fixture's to undo.
    std::string dir_, saved_ini_;
};

// The SQLite driver named by the path of its library, for the case that gives a path in DRIVER=
// where a granted string gives the installed name.
constexpr char SQLITE_LIBRARY[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

}  // namespace

// Asks each question twice, through the server's handler and on a direct connection to the same
// data source, and compares the two. The expected values come from the driver at run time, so the
// test holds for whatever driver version is installed.
TEST_P(ConnectCallsBothSources, InformationAndFunctionsEqualTheDriverManagersOwnAnswers)
{
    const char *dsn = GetParam();
    const std::uint32_t dbc = connected(dsn);
    direct_connection direct(dsn);

    for (const SQLUSMALLINT type : {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_NAME, SQL_DATA_SOURCE_NAME,
                                    SQL_IDENTIFIER_QUOTE_CHAR, SQL_CATALOG_NAME_SEPARATOR, SQL_KEYWORDS}) {
        char want[4096] = {};
        SQLSMALLINT want_length = 0;
        const SQLRETURN want_rc = SQLGetInfo(direct.dbc, type, want, sizeof want, &want_length);
        char got[4096] = {};
        // This argument goes both ways: it enters as the room in the block and returns as the
        // number of bytes to send, terminator included. For a six-character answer got_length is 6
        // and out_length 7.
        std::int32_t out_length = sizeof got;
        SQLSMALLINT got_length = 0;
        const SQLRETURN rc = s_sql_get_info_string(dbc, static_cast<SQLSMALLINT>(type), &out_length, got, sizeof got,
                                                   &got_length);
        EXPECT_EQ(rc, want_rc) << "info type " << type;
        EXPECT_STREQ(got, want) << "info type " << type;
        EXPECT_EQ(got_length, want_length) << "info type " << type;
        EXPECT_EQ(out_length, static_cast<std::int32_t>(std::strlen(want)) + 1) << "info type " << type;
    }
    // These types answer with 32 bits. The handler's output is signed and the driver manager's
    // unsigned, so the value is cast back before the comparison; bit masks with the top bit set
    // would otherwise compare as negative numbers.
    for (const SQLUSMALLINT type : {SQL_GETDATA_EXTENSIONS, SQL_DEFAULT_TXN_ISOLATION, SQL_CONVERT_VARCHAR,
                                    SQL_SCROLL_OPTIONS, SQL_MAX_ROW_SIZE}) {
        SQLUINTEGER want = 0;
        const SQLRETURN want_rc = SQLGetInfo(direct.dbc, type, &want, sizeof want, nullptr);
        SQLINTEGER got = 0;
        SQLSMALLINT length = 0;
        EXPECT_EQ(s_sql_get_info_integer(dbc, static_cast<SQLSMALLINT>(type), &got, sizeof got, &length), want_rc);
        EXPECT_EQ(static_cast<SQLUINTEGER>(got), want) << "info type " << type;
    }
    // These types answer with 16 bits, so both sides use a two-byte variable; asking for them
    // through the integer form would leave half of the output to its initial value.
    for (const SQLUSMALLINT type : {SQL_TXN_CAPABLE, SQL_CURSOR_COMMIT_BEHAVIOR, SQL_MAX_CONCURRENT_ACTIVITIES,
                                    SQL_NULL_COLLATION}) {
        SQLUSMALLINT want = 0;
        const SQLRETURN want_rc = SQLGetInfo(direct.dbc, type, &want, sizeof want, nullptr);
        SQLSMALLINT got = 0, length = 0;
        EXPECT_EQ(s_sql_get_info_smallint(dbc, static_cast<SQLSMALLINT>(type), &got, sizeof got, &length), want_rc);
        EXPECT_EQ(static_cast<SQLUSMALLINT>(got), want) << "info type " << type;
    }

    // The ODBC 3 answer is a bitmap, 16 functions to a word. The length is counted in bytes, not
    // words: 250 words make 500 bytes going in, and the same 500 must come back.
    SQLUSMALLINT want3[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    ASSERT_EQ(SQLGetFunctions(direct.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, want3), SQL_SUCCESS);
    SQLSMALLINT got3[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    std::int32_t length = sizeof got3;
    ASSERT_EQ(s_sql_get_functions_odbc3_all(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, &length, got3), SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<std::int32_t>(sizeof got3));
    EXPECT_EQ(std::memcmp(got3, want3, sizeof want3), 0);

    // The older form holds one whole word per function, 100 of them, instead of a bitmap. Its
    // length going in is 200 bytes.
    SQLUSMALLINT want2[100] = {};
    ASSERT_EQ(SQLGetFunctions(direct.dbc, SQL_API_ALL_FUNCTIONS, want2), SQL_SUCCESS);
    SQLSMALLINT got2[100] = {};
    length = sizeof got2;
    ASSERT_EQ(s_sql_get_functions_all(dbc, SQL_API_ALL_FUNCTIONS, &length, got2), SQL_SUCCESS);
    EXPECT_EQ(std::memcmp(got2, want2, sizeof want2), 0);

    SQLUSMALLINT want1 = 0;
    SQLGetFunctions(direct.dbc, SQL_API_SQLEXECDIRECT, &want1);
    // Starts at 7, which is neither SQL_TRUE nor SQL_FALSE, so a handler that succeeds without
    // writing its output fails the comparison below.
    SQLSMALLINT got1 = 7;
    EXPECT_EQ(s_sql_get_function(dbc, SQL_API_SQLEXECDIRECT, &got1), SQL_SUCCESS);
    EXPECT_EQ(static_cast<SQLUSMALLINT>(got1), want1);
}

// Covers both TEST_P bodies of the fixture, also the one about native SQL that is defined further
// down, because the tests are generated only once all of them are registered.
INSTANTIATE_TEST_SUITE_P(Sources, ConnectCallsBothSources, ::testing::Values(SQLITE, PG));

TEST_F(ConnectCalls, CompletedStringStaysOnTheServerOnlyItsLengthTravels)
{
    // The connect below offers 512 bytes of room for the completed string, which is what the
    // length and block checks are measured against.
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
    std::int32_t length = 0;
    std::string block;
    ASSERT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DSN=qm_pg", &length, &block, 512)));
    // The driver's own completed string, made into the server's 4096-byte
    // buffer, has this length; the client learns it cut to its own room.
    direct_connection direct(PG);
    // The constructor connects without asking for the completed string, so the connection is
    // dropped and made again with an output buffer. It ends up connected, as the destructor
    // expects.
    SQLDisconnect(direct.dbc);
    char want[4096];
    SQLSMALLINT want_length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(direct.dbc, nullptr, (SQLCHAR *)"DSN=qm_pg", SQL_NTS, (SQLCHAR *)want,
                                               sizeof want, &want_length, SQL_DRIVER_NOPROMPT)));
    // The length is cut to the client's room: a completed string of 700 bytes would be reported as
    // 512, one of 300 as 300.
    EXPECT_EQ(length, std::min<std::int32_t>(want_length, 512));
    EXPECT_GT(length, 0);
    // All 512 places still hold the filler 'x', so not one byte of the completed string, which can
    // contain a password, was written to the block.
    EXPECT_EQ(block, std::string(512, 'x'));
    EXPECT_STREQ(lookup_dbc(dbc)->dsn, "qm_pg");
    // The name is kept in two places, the connection's own record and the session, and a connect
    // has to fill both.
    EXPECT_STREQ(net_.dsn, "qm_pg");
    EXPECT_NE(lookup_dbc(dbc)->driver_name[0], '\0');
}

// Goes through both scrambling methods. The session flag and the method used on the text must
// agree in each round, since the server chooses how to unscramble by that flag.
TEST_F(ConnectCalls, ScrambledConnectionStringIsUnscrambledAndThePlainOneUsedAsIs)
{
    for (const bool second : {false, true}) {
        net_.flags = second ? NET_FLAG_SCRAMBLE_2 : 0;
        const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
        // The text is scrambled in place, so it needs a writable array and not a pointer to a
        // literal.
        char scrambled[256] = "DSN=QM_SQLITE;UID=someone";
        faze(scrambled, second ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
        // The scrambled text is sent behind the two characters xx, while the other tests send
        // their plain strings without them. Handle type 2 in the diagnostic call is
        // SQL_HANDLE_DBC.
        ASSERT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, std::string("xx") + scrambled))) << first_diag(2, dbc);
        // The session's data source is lower-cased, the diagnostics' name kept.
        EXPECT_STREQ(net_.dsn, "qm_sqlite");
        EXPECT_STREQ(lookup_dbc(dbc)->dsn, "QM_SQLITE");
        EXPECT_EQ(s_sql_disconnect(dbc), SQL_SUCCESS);
    }
}

// Follows one refusal through all its effects: the error returned, the wording of the diagnostic,
// the connection left unconnected and the audit record. Then the same handle connects from another
// address, so the refusal leaves nothing behind on it.
TEST_F(ConnectCalls, RefusedDataSourceNeverReachesTheDriverAndIsAudited)
{
    // mkdtemp writes the generated name over the six X characters, so the template is a writable
    // array; from then on dir holds the real path.
    char dir[] = "/tmp/qm_connect_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir);
    close_audit_file();
    ASSERT_EQ(kivs_build_dsn_acls("qm_sqlite,,10.0.0.0/255.0.0.0", nullptr), 0);
    std::strcpy(net_.client_ip, "10.1.2.3");

    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
    EXPECT_EQ(driver_connect(dbc, "DSN=qm_sqlite;PWD=secret"), SQL_ERROR);
    const std::string diag = first_diag(SQL_HANDLE_DBC, dbc);
    // rfind with position 0 can match only at the start, so this checks a prefix without searching
    // the rest of the text.
    EXPECT_EQ(diag.rfind("HY000 6 [Quillmar ODBC (Server)]General error: ", 0), 0u) << diag;
    // The refused string carried a password, and the diagnostic goes back to the client, so no
    // part of the password may be repeated in it.
    EXPECT_EQ(diag.find("secret"), std::string::npos) << diag;
    // Not connected: the driver manager refuses an information call.
    SQLSMALLINT value = 0, length = 0;
    EXPECT_EQ(s_sql_get_info_smallint(dbc, SQL_TXN_CAPABLE, &value, sizeof value, &length), SQL_ERROR);
    // Closing the file puts the record on disk before it is read through a second stream.
    close_audit_file();
    std::ifstream f(std::string(dir) + "/qmkiv_access.log");
    std::stringstream audit;
    audit << f.rdbuf();
    EXPECT_NE(audit.str().find(" REFUSED_BY_DSN_RULE qm_sqlite(10.1.2.3)"), std::string::npos) << audit.str();
    // Another address may use it.
    std::strcpy(net_.client_ip, "192.168.0.1");
    EXPECT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DSN=qm_sqlite")));
    // The rules belong to the process, not to this connection; left in place they would still
    // refuse qm_sqlite in tests that run later.
    kivs_free_dsn_acls();
    std::system((std::string("rm -rf ") + dir).c_str());
}

// Runs a table of connection strings against the rule on "sales", then checks which name the
// session records, then adds a rule for "default". The seam's count of SQLDriverConnect calls
// tells whether a string was stopped before the driver manager or passed on to it.
TEST_F(ConnectRules, EveryStringIsCheckedAsTheDriverManagerAndTheDriverReadIt)
{
    struct connect_case {
        std::string text;
        const char *refusal;  // null: granted, and connected
        // The end of the expected audit record, without the space before it and the newline after
        // it; null together with refusal when the string is granted.
        const char *audit;
    };
    constexpr char denied[] = "denied access to DSN sales due to access control rule";
    constexpr char sales[] = "REFUSED_BY_DSN_RULE sales(127.0.0.1)";
    constexpr char driver[] = "denied the keyword DRIVER: its value is not a driver installed on the server";
    // The driver manager and a driver can read one string differently, in repeated keywords and in
    // braces, so a string is refused if either reading arrives at "sales". In the last case the
    // braces make "/tmp/lib.so;PWD=secret" a single DRIVER value. The FILEDSN and SAVEFILE cases
    // also name the permitted "open", which shows that the keyword alone is enough for a refusal.
    const connect_case cases[] = {
        {"DSN=sales", denied, sales},
        {"DSN=open;DSN=sales", denied, sales},
        {"DSN=sales;PWD={x;DSN=open}", denied, sales},
        {"DSN={sales}", denied, sales},
        {"DSN=sales;DSN=open", denied, sales},             // the SQLite driver opens the first
        {"DRIVER=SQLite3;DSN=sales", denied, sales},       // the driver manager drops the DSN, the driver not
        {"DRIVER=SQLite3;PWD={;DSN=sales;}", denied, sales},  // the driver knows no braces
        {"DSN=open", nullptr, nullptr},
        {"FILEDSN=/tmp/x;DSN=open", "denied the keyword FILEDSN: the server reads no data-source file for a client",
         "REFUSED_BY_DSN_RULE FILEDSN(127.0.0.1)"},
        {"DSN=open;SAVEFILE=/tmp/y", "denied the keyword SAVEFILE: the server writes no data-source file for a client",
         "REFUSED_BY_DSN_RULE SAVEFILE(127.0.0.1)"},
        {"DRIVER={SQLite3};Database=" + dir_ + "/dsnless.sqlite", nullptr, nullptr},
        {"DRIVER=/tmp/lib.so", driver, "REFUSED_BY_DSN_RULE DRIVER(127.0.0.1)"},
        {std::string("DRIVER=") + SQLITE_LIBRARY + ";Database=" + dir_ + "/by_path.sqlite", driver,
         "REFUSED_BY_DSN_RULE DRIVER(127.0.0.1)"},
        {"DRIVER=No Such Driver;Database=" + dir_ + "/unknown.sqlite", driver, "REFUSED_BY_DSN_RULE DRIVER(127.0.0.1)"},
        {"DSN=open;DRIVER={/tmp/lib.so;PWD=secret}", driver, "REFUSED_BY_DSN_RULE DRIVER(127.0.0.1)"},
    };
    for (const connect_case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
        // The count keeps growing over the cases, so each one is judged by the difference: one
        // more call when granted, none when refused.
        const long before = test_dm_calls(TEST_DM_DRIVER_CONNECT);
        const SQLRETURN rc = driver_connect(dbc, c.text);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << first_diag(SQL_HANDLE_DBC, dbc);
            EXPECT_EQ(test_dm_calls(TEST_DM_DRIVER_CONNECT), before + 1);
            EXPECT_EQ(s_sql_disconnect(dbc), SQL_SUCCESS);
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(test_dm_calls(TEST_DM_DRIVER_CONNECT), before) << "the driver manager saw a refused string";
        // The whole text is compared, not a prefix, so a piece of the string such as "secret"
        // appearing in the message would fail the case.
        EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc),
                  std::string("HY000 6 [Quillmar ODBC (Server)]General error: Client (127.0.0.1,tester) ") + c.refusal +
                      "\n");
        // The space in front and the newline behind pin both ends of the record, so a longer name
        // that merely contains the expected one does not match.
        EXPECT_NE(audit().find(std::string(" ") + c.audit + "\n"), std::string::npos) << audit();
    }
    // Neither the file to be read nor the one to be written may have come into being; access
    // answers 0 only if the file exists.
    EXPECT_NE(::access("/tmp/x", F_OK), 0);
    EXPECT_NE(::access("/tmp/y", F_OK), 0);
    for (const char *made : {"/by_path.sqlite", "/unknown.sqlite"})
        EXPECT_NE(::access((dir_ + made).c_str(), F_OK), 0) << made;

    // The session records what the driver manager opened.
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
    // The braces are taken off the value. The session then gets the name in lower case, while the
    // connection's record keeps it as it was written, "Open".
    ASSERT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DSN={Open}")));
    EXPECT_STREQ(net_.dsn, "open");
    EXPECT_STREQ(lookup_dbc(dbc)->dsn, "Open");
    EXPECT_EQ(s_sql_disconnect(dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DRIVER={SQLite3};Database=" + dir_ + "/dsnless.sqlite")));
    // A string that names a driver and no data source is recorded in the session as "default",
    // while the connection's record keeps an empty name.
    EXPECT_STREQ(net_.dsn, "default");
    EXPECT_STREQ(lookup_dbc(dbc)->dsn, "");
    EXPECT_EQ(s_sql_disconnect(dbc), SQL_SUCCESS);

    // A rule for "default" governs the strings that name no data source.
    ASSERT_EQ(kivs_build_dsn_acls("sales,,0.0.0.0/0.0.0.0,default,,0.0.0.0/0.0.0.0", nullptr), 0);
    // The list now holds two rules of three fields each. The string tried next is the one that
    // connected a few lines earlier, so only the new rule can account for its refusal.
    const long before = test_dm_calls(TEST_DM_DRIVER_CONNECT);
    EXPECT_EQ(driver_connect(dbc, "DRIVER={SQLite3};Database=" + dir_ + "/dsnless.sqlite"), SQL_ERROR);
    EXPECT_EQ(test_dm_calls(TEST_DM_DRIVER_CONNECT), before);
    EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc), "HY000 6 [Quillmar ODBC (Server)]General error: Client "
                                               "(127.0.0.1,tester) denied access to DSN default due to access control "
                                               "rule\n");
    EXPECT_NE(audit().find(" REFUSED_BY_DSN_RULE default(127.0.0.1)\n"), std::string::npos) << audit();
    // Naming a data source takes the string out of reach of the "default" rule, and the handle
    // that was just refused can still be connected.
    EXPECT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DSN=open"))) << first_diag(SQL_HANDLE_DBC, dbc);
}

// The driver manager's trace and the translation library would write and
// load files that the client names; no set call passes them on, in any form.
TEST_F(ConnectRules, TraceAndTranslationAttributesNeverReachTheDriverManager)
{
    const std::uint32_t dbc = connected("open");
    const std::string file = dir_ + "/trace.log";
    // Each attribute is tried as text, as a number and as a pointer, because each form has a
    // handler of its own and one of them letting the value through would be enough to do the harm.
    for (const SQLINTEGER attribute : {SQL_ATTR_TRACEFILE, SQL_ATTR_TRANSLATE_LIB, SQL_ATTR_TRACE}) {
        SCOPED_TRACE(attribute);
        // The block's size counts the terminator, hence the + 1, and SQL_NTS tells the server to
        // find the end of the text by that terminator.
        EXPECT_EQ(s_sql_set_connect_attr_strbin(dbc, attribute, static_cast<std::int32_t>(file.size() + 1),
                                                file.c_str(), SQL_NTS),
                  SQL_ERROR);
        EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc), "HY024 0 [Quillmar ODBC (Server)]Invalid attribute value");
        EXPECT_EQ(s_sql_set_connect_attr_long(dbc, attribute, SQL_OPT_TRACE_ON, SQL_IS_UINTEGER), SQL_ERROR);
        EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc), "HY024 0 [Quillmar ODBC (Server)]Invalid attribute value");
        EXPECT_EQ(s_sql_set_connect_attr_ptr(dbc, attribute, 1, SQL_IS_POINTER), SQL_ERROR);
        EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc), "HY024 0 [Quillmar ODBC (Server)]Invalid attribute value");
    }
    // The counter was last reset in SetUp, so zero also covers the connect itself and all nine
    // attempts above.
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_CONNECT_ATTR), 0);
    // Gives a trace something to write: if tracing had been switched on after all, this statement
    // would have left a file behind.
    exec_direct(dbc, "SELECT 1");
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    // This is the file unixODBC traces to when none is named, so it would appear if only the
    // switch had got through and not the file name.
    EXPECT_NE(::access("/tmp/sql.log", F_OK), 0);
    // Other attributes still reach the driver.
    EXPECT_EQ(s_sql_set_connect_attr_long(dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_IS_UINTEGER), SQL_SUCCESS);
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_CONNECT_ATTR), 1);
}

// Here the refusal comes from below the server. The driver's records must reach the client
// unchanged, and a record of the server's own, when there is one, is numbered in front of them.
TEST_F(ConnectCalls, FailedConnectsAnswerTheDriversDiagnosticsAfterTheServers)
{
    struct failing {
        const char *text;
        // The expected start of the SQLSTATE. An empty prefix accepts every state; "08" is the
        // class of connection errors.
        const char *state_prefix;
    };
    const failing cases[] = {
        {"DRIVER=SQLite3;Database=/nonexistent/dir/none.sqlite", ""},
        {"DSN=qm_pg;PWD=certainly-wrong", "08"},
    };
    for (const failing &c : cases) {
        const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
        EXPECT_EQ(driver_connect(dbc, c.text), SQL_ERROR) << c.text;
        SQLINTEGER count = 0;
        // The number of records is a field of the diagnostic header, which is addressed as record
        // 0.
        ASSERT_EQ(s_sql_get_diag_field_integer(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &count), SQL_SUCCESS);
        EXPECT_GE(count, 1) << c.text;
        const std::string diag = first_diag(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(diag.rfind(c.state_prefix, 0), 0u) << diag;
        EXPECT_EQ(diag.find("Quillmar"), std::string::npos) << "a driver record, not the server's: " << diag;
        EXPECT_EQ(diag.find("certainly-wrong"), std::string::npos) << diag;
        // A server record posted on the same handle comes first; the
        // driver's record follows it.
        post_server_error(&lookup_dbc(dbc)->diag, lookup_dbc(dbc), "HY000", 99, "own");
        // The driver's first record moves from number 1 to number 2 when the server's is posted,
        // and the total must grow by exactly one.
        EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc, 1), "HY000 99 [Quillmar ODBC (Server)]own");
        EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc, 2), diag);
        SQLINTEGER after = 0;
        s_sql_get_diag_field_integer(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &after);
        EXPECT_EQ(after, count + 1);
    }
}

// Changes a table through the handlers and checks the outcome on a second connection, which can
// see only what was really committed.
TEST_F(ConnectCalls, ConnectionAttributesAndTransactionsReachTheDriver)
{
    const std::uint32_t dbc = connected(PG);
    // The table is made and emptied before autocommit goes off, so both steps are already
    // committed and the rollback below cannot undo them.
    exec_direct(dbc, "CREATE TABLE IF NOT EXISTS h10_tx (n integer)");
    exec_direct(dbc, "DELETE FROM h10_tx");
    ASSERT_EQ(s_sql_set_connect_attr_long(dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER), SQL_SUCCESS);
    // SQL_AUTOCOMMIT_OFF is 0, so the variable starts at -1; a handler that wrote nothing would
    // otherwise pass.
    SQLLEN value = -1;
    ASSERT_EQ(s_sql_get_connect_attr_integer(dbc, SQL_ATTR_AUTOCOMMIT, &value), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_AUTOCOMMIT_OFF);

    exec_direct(dbc, "INSERT INTO h10_tx VALUES (1)");
    EXPECT_EQ(s_sql_end_tran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    exec_direct(dbc, "INSERT INTO h10_tx VALUES (2)");
    // Commits through the environment handle, which has to reach the connections under it, where
    // the rollback above named the connection itself.
    EXPECT_EQ(s_sql_end_tran(SQL_HANDLE_ENV, env_, SQL_COMMIT), SQL_SUCCESS);
    direct_connection other(PG);
    SQLHSTMT s = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, other.dbc, &s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)"SELECT sum(n) FROM h10_tx", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    SQLINTEGER sum = 0;
    SQLGetData(s, 1, SQL_C_SLONG, &sum, 0, nullptr);
    // The rows 1 and 2 tell the faults apart: a rollback that did nothing gives 3, and a commit
    // that did not arrive leaves the sum at 0.
    EXPECT_EQ(sum, 2) << "the rolled-back row must be gone, the committed one there";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Transactions end on a connection or an environment. A statement type is an error even though
    // the handle number belongs to a live connection.
    EXPECT_EQ(s_sql_end_tran(SQL_HANDLE_STMT, dbc, SQL_COMMIT), SQL_ERROR);

    // Text attributes: set and read back the catalog name (the database).
    char catalog[128] = {};
    std::int32_t out = sizeof catalog;
    SQLINTEGER length = 0;
    ASSERT_EQ(s_sql_get_connect_attr_string(dbc, SQL_ATTR_CURRENT_CATALOG, &out, catalog, sizeof catalog, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(catalog, "qmtest");
    // For "qmtest" the length is 6 and the bytes sent are 7, the terminator included.
    EXPECT_EQ(out, length + 1);
    // A text attribute given as a number would be read as an address.
    EXPECT_EQ(s_sql_set_connect_attr_long(dbc, SQL_ATTR_CURRENT_CATALOG, 0x41414141, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(s_sql_set_connect_attr_ptr(dbc, SQL_ATTR_TRACEFILE, 0x41414141, SQL_NTS), SQL_ERROR);
    // An unterminated block with a length past it is cut to what arrived.
    const char name[4] = {'q', 'm', 't', 'e'};
    // Four bytes arrive while the length claims 4000. Whether the driver accepts the name is left
    // open; the check asks only that the handle is recognised, and under ASan a read past the four
    // bytes would abort.
    EXPECT_NE(s_sql_set_connect_attr_strbin(dbc, SQL_ATTR_CURRENT_CATALOG, 4, name, 4000), SQL_INVALID_HANDLE);
    exec_direct(dbc, "DROP TABLE h10_tx");
    // Autocommit is still off here, so without this commit the DROP would be rolled back when the
    // connection ends.
    s_sql_end_tran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
}

// ---- connection attributes from a hostile client ------------------------------

namespace {

constexpr std::int64_t NUMBER = 0x41414141;  // a value that reads as an address
constexpr char TEXT[3] = {'a', 'b', 'c'};    // a text without its terminator
constexpr SQLINTEGER QUIET_MODE = SQL_ATTR_QUIET_MODE;
constexpr SQLINTEGER ASYNC_DBC_PCALLBACK = 120;

// One set call of the client's, through its stub: a number, or TEXT.
struct attr_set {
    const char *call;
    std::int64_t length;  // the client's StringLength
};
// Pairs each form with lengths that fit it and lengths that do not: too long, zero, SQL_NTS, and
// the binary form, which ODBC encodes as -100 minus the count, so 3 becomes -103. The text form
// sends three bytes whatever the length says, so 4000 claims 3997 bytes that are not there.
const attr_set ATTR_SETS[] = {
    {"sql_set_connect_attr_long", SQL_IS_INTEGER},
    {"sql_set_connect_attr_long", 4},
    {"sql_set_connect_attr_long", 4000},
    {"sql_set_connect_attr_long", SQL_NTS},
    {"sql_set_connect_attr_long", 0},
    {"sql_set_connect_attr_long", SQL_LEN_BINARY_ATTR(8)},
    {"sql_set_connect_attr_ptr", SQL_IS_POINTER},
    {"sql_set_connect_attr_ptr", 4},
    {"sql_set_connect_attr_ptr", SQL_NTS},
    {"sql_set_connect_attr_strbin", 3},
    {"sql_set_connect_attr_strbin", 4000},
    {"sql_set_connect_attr_strbin", SQL_NTS},
    {"sql_set_connect_attr_strbin", 0},
    {"sql_set_connect_attr_strbin", SQL_LEN_BINARY_ATTR(3)},
    {"sql_set_connect_attr_strbin", SQL_LEN_BINARY_ATTR(4000)},
    {"sql_set_connect_attr_strbin", SQL_IS_INTEGER},
};

// Sends one set call and returns its code. The length travels as a separate argument, so it can
// contradict the size of the block that is really sent, which calling the handler with a matching
// length would not show.
SQLRETURN run_set(std::uint32_t dbc, SQLINTEGER attribute, const attr_set &s)
{
    stubtest::frame f(s.call);
    f.scalar(0, dbc);
    f.scalar(1, attribute);
    // The form is told by the name of its call: the strbin form takes a block as its value, and
    // the long and pointer forms both take NUMBER.
    if (std::strcmp(s.call, "sql_set_connect_attr_strbin") == 0)
        f.block(2, TEXT, sizeof TEXT);
    else
        f.scalar(2, NUMBER);
    f.scalar(3, s.length);
    f.run();
    return f.result16();
}

// One get call of the client's, through its stub; a capacity below 0 for the
// calls without a block.
struct attr_get {
    const char *call;
    std::int32_t capacity;
    // The BufferLength the client states, kept apart from the block's real capacity so that the
    // two can disagree, as in the entry with 64 and 0.
    std::int64_t buffer_length;
};
// The small capacities surround the three-character text: 0 has no room at all, 1 holds just a
// terminator, 2 holds one character and a terminator, and 64 holds everything.
const attr_get ATTR_GETS[] = {
    {"sql_get_connect_attr_integer", -1, 0},
    {"sql_get_connect_attr_handle", -1, 0},
    {"sql_get_connect_attr_string", 0, 0},
    {"sql_get_connect_attr_string", 1, 1},
    {"sql_get_connect_attr_string", 2, 2},
    {"sql_get_connect_attr_string", 64, 64},
    {"sql_get_connect_attr_string", 64, 0},
    {"sql_get_connect_attr_binary", 0, 0},
    {"sql_get_connect_attr_binary", 3, 3},
    {"sql_get_connect_attr_binary", 64, 64},
};

struct attr_answer {
    SQLRETURN rc;
    std::string block;    // what the reply carries
    std::uint64_t value;  // the calls without a block
    std::int32_t string_length;
};

// Sends one get call and gathers its outputs into one shape for both kinds of call. A failed call
// is returned like any other; judging the answer is left to the caller.
attr_answer run_get(std::uint32_t dbc, SQLINTEGER attribute, const attr_get &g)
{
    stubtest::frame f(g.call);
    f.scalar(0, dbc);
    f.scalar(1, attribute);
    // Without a block the value itself is argument 2. With one, argument 2 is the block, 3 its
    // stated length and 4 the length answered.
    if (g.capacity < 0) {
        f.run();
        return {f.result16(), {}, static_cast<std::uint64_t>(f.value(2)), 0};
    }
    f.output(2, g.capacity);
    f.scalar(3, g.buffer_length);
    f.run();
    return {f.result16(), f.text(2), 0, static_cast<std::int32_t>(f.value(4))};
}

// What a get may answer: a value or a text that was set, the driver's own
// answer, or nothing.
struct attr_allowed {
    // Both lists start with an empty entry, 0 and "", so that a successful answer which holds
    // nothing is always allowed.
    std::vector<std::uint64_t> numbers{0};
    std::vector<std::string> texts{""};

    // Asks the driver directly, once as a number and once as text, and adds what it answers. The
    // server cannot know which kind an unknown attribute has, so either reading of the driver's
    // answer has to be acceptable.
    void add_driver_answers(SQLHDBC driver, SQLINTEGER attribute)
    {
        // The driver may write four bytes, eight, or a text where a number was asked for, so there
        // is room to spare. Since it is zeroed, a four-byte answer leaves the upper half of the
        // eight bytes read below at zero.
        alignas(16) unsigned char room[64] = {};
        if (SQL_SUCCEEDED(SQLGetConnectAttr(driver, attribute, room, SQL_IS_INTEGER, nullptr))) {
            std::uint64_t v = 0;
            std::memcpy(&v, room, sizeof v);
            numbers.push_back(v);
        }
        char text[4096] = {};
        // One byte is held back from the stated size, so the last byte stays zero and the text is
        // terminated even if the driver does not do it.
        if (SQL_SUCCEEDED(SQLGetConnectAttr(driver, attribute, text, sizeof text - 1, nullptr)))
            texts.emplace_back(text);
    }
    // The mask cuts the allowed numbers to the width of the reply: with 0xFFFFFFFF an allowed
    // 0x100000002 matches an answer of 2.
    bool number(std::uint64_t v, std::uint64_t mask) const
    {
        return std::any_of(numbers.begin(), numbers.end(), [&](std::uint64_t n) { return (n & mask) == v; });
    }
    // A prefix of an allowed text, or the leading bytes of an allowed number,
    // and zeros after it.
    bool block(std::string_view b) const
    {
        // Also true when the position is at or past the end, because there is then no byte left
        // that could differ from zero.
        const auto zeros_from = [&](std::size_t from) { return b.find_first_not_of('\0', from) == b.npos; };
        // The end of the text part: the first zero byte, or the whole block if it has none. For
        // 'a', 'b', 0, 0 it is 2, and "ab" passes as a prefix of "abc" followed by zeros.
        const std::size_t end = std::min(b.find('\0'), b.size());
        for (const std::string &t : texts)
            if (end <= t.size() && b.substr(0, end) == std::string_view(t).substr(0, end) && zeros_from(end))
                return true;
        // Compares no more bytes than the block has, so a three-byte block of 41 41 41 passes as
        // the beginning of NUMBER. In a longer block everything after the eighth byte must be
        // zero.
        const std::size_t n = std::min<std::size_t>(b.size(), 8);
        for (const std::uint64_t v : numbers)
            if (std::memcmp(b.data(), &v, n) == 0 && zeros_from(n))
                return true;
        return false;
    }
    // Bounds the length a get may report. It is at least the size of an SQLLEN, because a number
    // fetched as bytes reports its own size even if every allowed text is shorter.
    std::size_t longest() const
    {
        std::size_t most = sizeof(SQLLEN);
        for (const std::string &t : texts)
            most = std::max(most, t.size());
        return most;
    }
};

// Renders the bytes in hexadecimal for failure messages. The loop variable is unsigned char on
// purpose: a signed byte of 0x80 or more would be widened to a negative int, and its digits would
// not fit in hex.
std::string shown(std::string_view bytes)
{
    std::string s;
    char hex[4];
    for (const unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "%02x ", c);
        s += hex;
    }
    return s;
}

}  // namespace

// Every set form with the lengths a hostile client may give, each followed by
// every get form, on a connection not yet connected (where the driver
// manager keeps the values itself) and on connected ones: nothing crashes,
// and no answer holds a byte that was not set or that the driver did not
// answer itself (under ASan, no read or write past a buffer either).
TEST_F(ConnectCalls, NoAttributeCallCrashesOrAnswersBytesThatWereNotSet)
{
    const SQLINTEGER attributes[] = {SQL_ATTR_LOGIN_TIMEOUT, QUIET_MODE, SQL_ATTR_CURRENT_CATALOG, 1, 1000, 99999};
    // The null entry stands for a connection that is allocated but not yet connected.
    for (const char *dsn : {static_cast<const char *>(nullptr), SQLITE, PG}) {
        for (const SQLINTEGER attribute : attributes) {
            const std::uint32_t dbc = dsn ? connected(dsn) : alloc(SQL_HANDLE_DBC, env_);
            // Collected afresh for each attribute and connection, but kept over all the set forms,
            // because a value set earlier in the loop may still be in force when a later set is
            // refused.
            attr_allowed allowed;
            allowed.numbers.push_back(NUMBER);
            allowed.texts.emplace_back(TEXT, sizeof TEXT);
            for (const attr_set &s : ATTR_SETS) {
                SCOPED_TRACE(std::string(dsn ? dsn : "unconnected") + ", attribute " + std::to_string(attribute) +
                             ", " + s.call + " length " + std::to_string(s.length));
                // The result is ignored on purpose: refusing the value is as good as taking it,
                // and what matters is what the get calls reveal afterwards.
                run_set(dbc, attribute, s);
                // Asked again after every set, since the set may have changed what the driver
                // answers. Before connecting there is no driver to ask.
                if (dsn)
                    allowed.add_driver_answers(lookup_dbc(dbc)->driver, attribute);
                for (const attr_get &g : ATTR_GETS) {
                    const attr_answer a = run_get(dbc, attribute, g);
                    const std::string got = std::string(g.call) + " capacity " + std::to_string(g.capacity);
                    if (!SQL_SUCCEEDED(a.rc)) {
                        // A failed call must carry nothing back: no block and a zero value, so
                        // that leftover memory does not travel with an error code.
                        EXPECT_EQ(a.block, "") << got;
                        EXPECT_EQ(a.value, 0u) << got;
                        continue;
                    }
                    if (g.capacity < 0) {
                        // The handle form answers with 32 bits, so the allowed numbers are cut to
                        // their lower half for it and compared in full for the integer form.
                        const bool wide = std::strcmp(g.call, "sql_get_connect_attr_integer") == 0;
                        EXPECT_TRUE(allowed.number(a.value, wide ? ~0ull : 0xFFFFFFFFull)) << got << ": " << a.value;
                        continue;
                    }
                    EXPECT_LE(a.block.size(), static_cast<std::size_t>(g.capacity)) << got;
                    EXPECT_TRUE(allowed.block(a.block)) << got << ": " << shown(a.block);
                    // The reported length may exceed the capacity, as it does for a truncated
                    // text, so it is held against the longest allowed value and not against the
                    // block.
                    EXPECT_LE(a.string_length, static_cast<std::int32_t>(allowed.longest())) << got;
                }
            }
            if (!dsn) {
                // The kept values go to the driver at connect.
                EXPECT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DSN=qm_sqlite"))) << first_diag(SQL_HANDLE_DBC, dbc);
                // The answers are not compared here; the calls are made to see that a get stays
                // harmless once the kept values have been handed to a driver.
                for (const attr_get &g : ATTR_GETS)
                    run_get(dbc, attribute, g);
            }
            // The answer is not checked, but the disconnect has to come first, since a connection
            // must be closed before its handle can be freed.
            s_sql_disconnect(dbc);
            EXPECT_EQ(s_sql_free_handle(rpc_, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        }
    }
}

// The driver manager is told the length of the attribute's kind, whatever
// the client said; a value in a form its attribute does not take is refused
// before it.
TEST_F(ConnectCalls, EveryAttributeSetTellsTheDriverManagerTheLengthOfItsKind)
{
    struct length_case {
        const char *call;
        SQLINTEGER attribute;
        std::int64_t length;  // the client's
        long told;            // what the driver manager is told; 0: refused with HY024
    };
    // The first group gives wrong lengths to integer attributes and still expects SQL_IS_INTEGER;
    // QUIET_MODE holds a pointer and the catalog a text, so they expect SQL_IS_POINTER and
    // SQL_NTS. The cases ending in 0 pair an attribute with a form it does not take. Zero can mark
    // a refusal because it is not among the lengths expected elsewhere in the table.
    const length_case cases[] = {
        {"sql_set_connect_attr_long", 1, 4, SQL_IS_INTEGER},
        {"sql_set_connect_attr_long", 99999, SQL_NTS, SQL_IS_INTEGER},
        {"sql_set_connect_attr_long", SQL_ATTR_LOGIN_TIMEOUT, 4000, SQL_IS_INTEGER},
        {"sql_set_connect_attr_long", QUIET_MODE, SQL_NTS, SQL_IS_POINTER},
        {"sql_set_connect_attr_ptr", 1000, 4, SQL_IS_INTEGER},
        {"sql_set_connect_attr_ptr", QUIET_MODE, 0, SQL_IS_POINTER},
        {"sql_set_connect_attr_strbin", SQL_ATTR_CURRENT_CATALOG, 3, SQL_NTS},
        {"sql_set_connect_attr_strbin", SQL_ATTR_CURRENT_CATALOG, 4000, SQL_NTS},
        {"sql_set_connect_attr_strbin", SQL_ATTR_CURRENT_CATALOG, SQL_LEN_BINARY_ATTR(3), SQL_NTS},
        {"sql_set_connect_attr_long", SQL_ATTR_CURRENT_CATALOG, SQL_NTS, 0},
        {"sql_set_connect_attr_ptr", SQL_ATTR_CURRENT_CATALOG, 3, 0},
        {"sql_set_connect_attr_strbin", 1000, 3, 0},
        {"sql_set_connect_attr_strbin", 1, SQL_NTS, 0},
        {"sql_set_connect_attr_strbin", SQL_ATTR_AUTOCOMMIT, SQL_LEN_BINARY_ATTR(3), 0},
        {"sql_set_connect_attr_strbin", SQL_ATTR_ENLIST_IN_DTC, 3, 0},
        {"sql_set_connect_attr_ptr", SQL_ATTR_ENLIST_IN_DTC, SQL_IS_POINTER, 0},
        {"sql_set_connect_attr_strbin", ASYNC_DBC_PCALLBACK, 3, 0},
        {"sql_set_connect_attr_long", ASYNC_DBC_PCALLBACK, SQL_IS_POINTER, 0},
    };
    const std::uint32_t pg = connected(PG);
    for (const bool unconnected : {true, false}) {
        for (const length_case &c : cases) {
            SCOPED_TRACE(std::string(unconnected ? "unconnected" : PG) + ", " + c.call + " attribute " +
                         std::to_string(c.attribute) + " length " + std::to_string(c.length));
            // A fresh record for each case before connecting: the driver
            // manager, replacing a value it keeps, drops (and leaks) the
            // values kept after it.
            const std::uint32_t dbc = unconnected ? alloc(SQL_HANDLE_DBC, env_) : pg;
            // Reset after the handle is allocated and just before the call, so that the counter
            // and the recorded attribute belong to this one set.
            test_dm_reset();
            const SQLRETURN rc = run_set(dbc, c.attribute, {c.call, c.length});
            if (c.told == 0) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc), "HY024 0 [Quillmar ODBC (Server)]Invalid attribute value");
                EXPECT_EQ(test_dm_calls(TEST_DM_SET_CONNECT_ATTR), 0);
            } else {
                // The return code is not checked in this branch: the driver itself may refuse the
                // attribute, and the subject is what the driver manager was told.
                EXPECT_EQ(test_dm_calls(TEST_DM_SET_CONNECT_ATTR), 1);
                EXPECT_EQ(test_dm_last_connect_attr().attribute, c.attribute);
                EXPECT_EQ(test_dm_last_connect_attr().length, c.told);
            }
            // Only the records made inside the loop are freed here; pg is shared by all the
            // connected cases.
            if (unconnected) {
                EXPECT_EQ(s_sql_free_handle(rpc_, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
            }
        }
    }
}

// What was seen on a connection not yet connected, where the driver manager
// keeps the values: a number given a byte count was copied from as an
// address; a text kept by its byte count was read past its end by every get
// (the handle and integer forms without end); a text given as bytes, or as an
// attribute the server does not know, was kept by address and answered as
// one. Now numbers and texts come back as they were set.
TEST_F(ConnectCalls, AttributesKeptBeforeConnectingComeBackAsTheyWereSet)
{
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
    for (const SQLINTEGER attribute : {1, 1000, 99999}) {
        SCOPED_TRACE(attribute);
        ASSERT_EQ(run_set(dbc, attribute, {"sql_set_connect_attr_long", 4}), SQL_SUCCESS);
        EXPECT_EQ(run_get(dbc, attribute, {"sql_get_connect_attr_integer", -1, 0}).value, std::uint64_t{NUMBER});
        EXPECT_EQ(run_get(dbc, attribute, {"sql_get_connect_attr_handle", -1, 0}).value, std::uint64_t{NUMBER});
        // Read as bytes, the number comes back as its full eight bytes, which are compared with
        // NUMBER in memory.
        const attr_answer block = run_get(dbc, attribute, {"sql_get_connect_attr_binary", 8, 8});
        ASSERT_EQ(block.block.size(), 8u);
        EXPECT_EQ(std::memcmp(block.block.data(), &NUMBER, 8), 0) << shown(block.block);
        // A text is refused for these attributes, and the read that follows shows that the refusal
        // left the kept number in place.
        EXPECT_EQ(run_set(dbc, attribute, {"sql_set_connect_attr_strbin", 3}), SQL_ERROR);
        EXPECT_EQ(run_get(dbc, attribute, {"sql_get_connect_attr_integer", -1, 0}).value, std::uint64_t{NUMBER});
    }

    // Three bytes without a terminator are set. The reads below expect exactly "abc", so neither a
    // lost byte nor one from beyond the block may appear.
    ASSERT_EQ(run_set(dbc, SQL_ATTR_CURRENT_CATALOG, {"sql_set_connect_attr_strbin", 3}), SQL_SUCCESS);
    struct text_case {
        std::int32_t capacity;
        SQLRETURN rc;
        std::string block;
    };
    // The explicit sizes put the terminator into the expected block: with 64 bytes of room four
    // arrive, and with 2 only 'a' and a zero, with a warning. With no room there is no block and
    // no warning.
    const text_case texts[] = {
        {64, SQL_SUCCESS, std::string("abc", 4)},
        {2, SQL_SUCCESS_WITH_INFO, std::string("a", 2)},
        {0, SQL_SUCCESS, ""},
    };
    for (const text_case &t : texts) {
        const attr_answer a =
            run_get(dbc, SQL_ATTR_CURRENT_CATALOG, {"sql_get_connect_attr_string", t.capacity, t.capacity});
        EXPECT_EQ(a.rc, t.rc) << t.capacity;
        EXPECT_EQ(a.block, t.block) << t.capacity << ": " << shown(a.block);
        // The full length of the text is reported even when the block was too small, which lets
        // the client ask again with enough room.
        EXPECT_EQ(a.string_length, 3) << t.capacity;
    }
    // These two forms would hand the text's address or its bytes to the client as a number, so a
    // text attribute is refused by both.
    for (const char *call : {"sql_get_connect_attr_integer", "sql_get_connect_attr_handle"}) {
        EXPECT_EQ(run_get(dbc, SQL_ATTR_CURRENT_CATALOG, {call, -1, 0}).rc, SQL_ERROR) << call;
        EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc),
                  "HY092 0 [Quillmar ODBC (Server)]Invalid attribute/option identifier");
    }
    // An attribute that holds an address of the serving process is not read either.
    EXPECT_EQ(run_get(dbc, ASYNC_DBC_PCALLBACK, {"sql_get_connect_attr_binary", 8, 8}).rc, SQL_ERROR);
}

TEST_P(ConnectCallsBothSources, NativeSqlReturnsTheDriversTextAndLength)
{
    const std::uint32_t dbc = connected(GetParam());
    // A short text and a large output: the SQLite driver ends its input at
    // the output's last byte (the seam does the same, under ASan's eyes).
    const char sql[] = "SELECT {fn UCASE('a')}";
    char out[256] = {};
    std::int32_t out_length = sizeof out;
    SQLINTEGER length = 0;
    const long before = test_dm_calls(TEST_DM_NATIVE_SQL);
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_native_sql(dbc, sizeof sql - 1, sql, &out_length, out, sizeof out, &length)));
    // Shows that the answer came through the driver manager: one call was made, so the text was
    // not simply copied from the input.
    EXPECT_EQ(test_dm_calls(TEST_DM_NATIVE_SQL), before + 1);
    EXPECT_GT(length, 0);
    EXPECT_EQ(out_length, length + 1);
    EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(length));
}

TEST_F(ConnectCalls, ConfigParametersSetTheirFieldAndAnUnknownOneFails)
{
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
    // Points at the live record, so the fields can be read directly after each call without
    // fetching them through a handler.
    server_dbc *c = lookup_dbc(dbc);
    EXPECT_EQ(s_set_config_param(dbc, 1, 40, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s_set_config_param(dbc, 2, 16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s_set_config_param(dbc, 4, 300, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(c->block_fetch_size, 40);
    EXPECT_EQ(c->max_bookmark_size, 16);
    EXPECT_EQ(c->default_param_size, 300);
    // Number 3 lies between accepted ones, so an unknown number is rejected by itself and not by a
    // range. The diagnostic repeats it.
    EXPECT_EQ(s_set_config_param(dbc, 3, 1, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc), "HY000 32 [Quillmar ODBC (Server)]General error: Unknown Parameter 3");
    // The handle is valid, so SQL_ERROR here means that the call itself is refused; a bad handle
    // would give SQL_INVALID_HANDLE.
    EXPECT_EQ(s_sql_connect(dbc, 0, nullptr, 0, nullptr, 0, nullptr), SQL_ERROR);
}

// Disconnecting must take the statements and explicit descriptors with it and empty the record,
// while the record itself stays valid for another connect. The outcome has to be the same under
// both settings.
TEST_F(ConnectCalls, DisconnectFreesEveryStatementAndDescriptorRecordOfTheConnection)
{
    for (const bool free_first : {false, true}) {
        qmtest::write_settings(free_first ? "Flags=0x80\n" : "Flags=6\n");
        const std::uint32_t dbc = connected(PG);
        const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
        const std::uint32_t desc = alloc(SQL_HANDLE_DESC, dbc);
        ASSERT_NE(lookup_stmt(stmt), nullptr);
        EXPECT_EQ(s_sql_disconnect(dbc), SQL_SUCCESS);
        EXPECT_EQ(lookup_stmt(stmt), nullptr);
        EXPECT_EQ(lookup_desc(desc), nullptr) << "an explicit descriptor outlived its connection";
        // Besides the lookups failing, the connection's own lists must be empty; a list still
        // pointing at freed records would be walked at the next disconnect.
        EXPECT_EQ(lookup_dbc(dbc)->statements, nullptr);
        EXPECT_EQ(lookup_dbc(dbc)->descriptors, nullptr);
        EXPECT_EQ(lookup_dbc(dbc)->dsn[0], '\0');
        // The record can connect again.
        EXPECT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, "DSN=qm_sqlite")));
    }
    // The settings file would otherwise still be in force for the tests that follow.
    qmtest::remove_settings();
}

TEST_F(ConnectCalls, DataSourcesNeedAllowDsnBrowseAndAValidDirection)
{
    char name[64], description[64];
    SQLSMALLINT name_length = 0, description_length = 0;
    std::int32_t nl = sizeof name, dl = sizeof description;
    // This value lacks the bit that allows browsing, so the call is refused before any data source
    // is looked up.
    ini_flags = 0x6;
    EXPECT_EQ(s_sql_data_sources(env_, SQL_FETCH_FIRST, &name_length, &nl, name, &description_length, &dl, description),
              SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_ENV, env_),
              "HY000 46 [Quillmar ODBC (Server)]General error: Remote SQLDataSources forbidden - see AllowDSNBrowse");
    ini_flags = KIVS_FLAG_ALLOW_DSN_BROWSE;
    // Both lengths carry the room in and the bytes sent out, so they are set again before each
    // call; a shorter name would otherwise shrink the room for the next one.
    nl = sizeof name, dl = sizeof description;
    // 5 is not a direction that SQLDataSources takes, and browsing is allowed by now, so this
    // error is about the direction alone.
    EXPECT_EQ(s_sql_data_sources(env_, 5, &name_length, &nl, name, &description_length, &dl, description), SQL_ERROR);
    // The environment's list is not cleared by this call: the refusal stays first.
    EXPECT_EQ(first_diag(SQL_HANDLE_ENV, env_, 2), "HY103 0 [Quillmar ODBC (Server)]Invalid retrieval code");
    std::vector<std::string> names;
    for (SQLSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        nl = sizeof name, dl = sizeof description;
        const SQLRETURN rc =
            s_sql_data_sources(env_, direction, &name_length, &nl, name, &description_length, &dl, description);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        EXPECT_EQ(nl, name_length + 1);
        names.emplace_back(name);
        // Stops the loop if the listing never reports its end, for example by starting over at the
        // first entry.
        ASSERT_LT(names.size(), 100u);
    }
    // Other data sources may be listed as well, so the names are searched for and neither their
    // order nor their number is fixed.
    EXPECT_NE(std::find(names.begin(), names.end(), "qm_sqlite"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "qm_pg"), names.end());
}

// Walks a small file with three real sections and two bracketed names that follow a '#', which
// must not be listed. The position in the list is kept between calls, so the order of these calls
// is part of the test.
TEST_F(ConnectCalls, IniFallbackListsSectionsLastFirstAndRestarts)
{
    char path[] = "/tmp/qm_ini_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(path);
        f << "# [commented]\n[first]\nDriver=x\n[second]\n[a_rather_long_section_name]\nword# [hidden]\n";
    }
    const std::string saved = std::getenv("ODBCINI");
    setenv("ODBCINI", path, 1);
    // Room for nine characters and a terminator, which cuts the longest section name to
    // "a_rather_" while its full length of 26 is still reported.
    char name[10];
    SQLSMALLINT length = 0;
    EXPECT_EQ(find_dsns_from_ini(SQL_FETCH_FIRST_SYSTEM, sizeof name, name, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(name, "a_rather_");
    EXPECT_EQ(length, 26);
    EXPECT_EQ(find_dsns_from_ini(SQL_FETCH_NEXT, sizeof name, name, &length), SQL_SUCCESS);
    EXPECT_STREQ(name, "second");
    // Asking for the first entry in the middle of the list starts it over; the two calls after it
    // pass "second" and arrive at "first".
    EXPECT_EQ(find_dsns_from_ini(SQL_FETCH_FIRST, sizeof name, name, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(find_dsns_from_ini(SQL_FETCH_NEXT, sizeof name, name, &length), SQL_SUCCESS);
    EXPECT_EQ(find_dsns_from_ini(SQL_FETCH_NEXT, sizeof name, name, &length), SQL_SUCCESS);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(find_dsns_from_ini(SQL_FETCH_NEXT, sizeof name, name, &length), SQL_NO_DATA);
    // The end is reported once with SQL_NO_DATA, and asking for the next entry after that is an
    // error.
    EXPECT_EQ(find_dsns_from_ini(SQL_FETCH_NEXT, sizeof name, name, &length), SQL_ERROR);
    // Restored before the temporary file is removed, so ODBCINI does not go on naming a file that
    // is gone.
    setenv("ODBCINI", saved.c_str(), 1);
    unlink(path);
}

TEST_F(ConnectCalls, ForgedHandlesAreInvalidOnEveryCall)
{
    const std::uint32_t forged = 0x12345;
    char block[64];
    std::int32_t bl = sizeof block;
    SQLSMALLINT s16 = 0;
    SQLINTEGER s32 = 0;
    SQLLEN sl = 0;
    std::uint32_t h = 0;
    SQLSMALLINT fn[250];
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);  // a live handle of the wrong kind
    // Tries a made-up number, zero, and a live handle of another kind. Should the environment and
    // the connection happen to share a number, the environment's would be a valid connection
    // handle, so 0 takes its place.
    for (const std::uint32_t bad : {forged, 0u, env_ == dbc ? 0u : env_}) {
        EXPECT_EQ(s_sql_driver_connect(bad, 3, "DSN", &bl, block, sizeof block, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_disconnect(bad), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_connect(bad, 0, nullptr, 0, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
        // The length is reset before it is reused, since a call may have changed it and the next
        // one must see the block's true size.
        bl = sizeof block;
        EXPECT_EQ(s_sql_get_info_string(bad, SQL_DBMS_NAME, &bl, block, sizeof block, &s16), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_info_smallint(bad, SQL_TXN_CAPABLE, &s16, 2, &s16), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_info_integer(bad, SQL_GETDATA_EXTENSIONS, &s32, 4, &s16), SQL_INVALID_HANDLE);
        bl = sizeof fn;
        EXPECT_EQ(s_sql_get_functions_odbc3_all(bad, SQL_API_ODBC3_ALL_FUNCTIONS, &bl, fn), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_functions_all(bad, SQL_API_ALL_FUNCTIONS, &bl, fn), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_function(bad, 1, &s16), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_connect_attr_integer(bad, SQL_ATTR_AUTOCOMMIT, &sl), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_connect_attr_handle(bad, SQL_ATTR_QUIET_MODE, &h), SQL_INVALID_HANDLE);
        bl = sizeof block;
        EXPECT_EQ(s_sql_get_connect_attr_string(bad, 109, &bl, block, sizeof block, &s32), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_connect_attr_binary(bad, 109, &bl, block, sizeof block, &s32), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_set_connect_attr_long(bad, SQL_ATTR_AUTOCOMMIT, 1, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_set_connect_attr_ptr(bad, SQL_ATTR_AUTOCOMMIT, 1, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_set_connect_attr_strbin(bad, 109, 2, "ab", 2), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_native_sql(bad, 2, "ab", &bl, block, sizeof block, &s32), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_set_config_param(bad, 1, 1, 0, nullptr), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_end_tran(SQL_HANDLE_DBC, bad, SQL_COMMIT), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_cancel(bad), SQL_INVALID_HANDLE);
    }
    // The same for the calls that take an environment, with the live connection as the handle of
    // the wrong kind.
    for (const std::uint32_t bad : {forged, 0u, dbc}) {
        EXPECT_EQ(s_sql_set_env_attr(bad, SQL_ATTR_ODBC_VERSION, 3), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_env_attr_integer(bad, SQL_ATTR_ODBC_VERSION, &sl), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_end_tran(SQL_HANDLE_ENV, bad, SQL_COMMIT), SQL_INVALID_HANDLE);
        std::int32_t l1 = 8, l2 = 8;
        // The one block serves as two outputs of eight bytes each, the name in front and the
        // description behind it.
        EXPECT_EQ(s_sql_data_sources(bad, 1, &s16, &l1, block, &s16, &l2, block + 8), SQL_INVALID_HANDLE);
    }
}

TEST_F(ConnectCalls, ClientChosenTypesAndLengthsNeverWritePastTheOutputs)
{
    const std::uint32_t dbc = connected(PG);
    // A text type asked as a number with a large buffer length, a number
    // asked as text in a one-byte block, all flags asked of the one-function
    // call: under ASan any write past an output would abort here. A block
    // goes through its stub, as the client's do: allocated the runtime's
    // way, its BufferLength bounded by the stub.
    SQLINTEGER i32 = 0;
    SQLSMALLINT i16 = 0, length = 0;
    // The keyword list is far longer than the four bytes of the output, and the stated length of
    // 30000 would permit writing all of it, so the handler must go by the size of its own
    // variable.
    EXPECT_TRUE(SQL_SUCCEEDED(s_sql_get_info_integer(dbc, SQL_KEYWORDS, &i32, 30000, &length)));
    EXPECT_TRUE(SQL_SUCCEEDED(s_sql_get_info_smallint(dbc, SQL_DBMS_NAME, &i16, 30000, &length)));
    // This type answers with a handle, which is wider than the two bytes of the output.
    EXPECT_TRUE(SQL_SUCCEEDED(s_sql_get_info_smallint(dbc, SQL_DRIVER_HDBC, &i16, 2, &length)));
    struct one_byte_block {
        const char *call;  // handle, id, ^block, BufferLength, ^length
        std::int64_t id, buffer_length;
        bool succeeds;
        std::int32_t most_sent;
    };
    // Each call has a block of one byte. A number is cut down to fit it, a negative length makes
    // the call fail with nothing sent, and the length of 30000 still sends no more than the single
    // byte.
    const one_byte_block blocks[] = {
        {"sql_get_info_string", SQL_DRIVER_HDBC, 1, true, 1},
        {"sql_get_info_string", SQL_GETDATA_EXTENSIONS, 1, true, 1},
        {"sql_get_info_string", SQL_DBMS_NAME, -5, false, 0},
        {"sql_get_connect_attr_string", SQL_ATTR_AUTOCOMMIT, 30000, true, 1},
        {"sql_get_connect_attr_binary", SQL_ATTR_TXN_ISOLATION, 1, true, 1},
    };
    for (const one_byte_block &b : blocks) {
        stubtest::frame f(b.call);
        f.scalar(0, dbc);
        f.scalar(1, b.id);
        f.output(2, 1);
        f.scalar(3, b.buffer_length);
        f.run();
        EXPECT_EQ(SQL_SUCCEEDED(f.result16()), b.succeeds) << b.call << " " << b.id;
        EXPECT_LE(f.size(2), b.most_sent) << b.call << " " << b.id;
    }
    std::int32_t out = 0;
    SQLSMALLINT supported = 0;
    // The driver manager answers this question with 250 words, while the caller's output is a
    // single one.
    EXPECT_EQ(s_sql_get_function(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, &supported), SQL_SUCCESS);
    // Allocated on the heap at exactly three words, so ASan notices a write to the fourth. The
    // full list is then cut to the room given, 6 bytes.
    auto few = std::make_unique<SQLSMALLINT[]>(3);
    out = 3 * sizeof(SQLSMALLINT);
    EXPECT_EQ(s_sql_get_functions_all(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, &out, few.get()), SQL_SUCCESS);
    EXPECT_EQ(out, 6);
    SQLINTEGER slen = 0;
    SQLLEN wide = 0;
    // Text attributes asked as numbers. The result is left open, since only a write past the
    // variables would be a failure here.
    s_sql_get_connect_attr_integer(dbc, SQL_ATTR_CURRENT_CATALOG, &wide);
    std::uint32_t h = 0;
    s_sql_get_connect_attr_handle(dbc, SQL_ATTR_CURRENT_CATALOG, &h);
    SQLLEN env_value = 0;
    EXPECT_EQ(s_sql_get_env_attr_integer(env_, SQL_ATTR_ODBC_VERSION, &env_value), SQL_SUCCESS);
    EXPECT_EQ(env_value, SQL_OV_ODBC3);
    s_sql_get_env_attr_integer(env_, 65003 /* unixODBC's text attribute */, &env_value);
    // Lengths out of range on the text inputs.
    out = 1;
    char one[1];
    // A negative text length is refused before any text is read, and the output length is cleared
    // so that nothing of the block is sent.
    EXPECT_EQ(s_sql_native_sql(dbc, -7, "SELECT 1", &out, one, 1, &slen), SQL_ERROR);
    EXPECT_EQ(out, 0);
    const char unterminated[3] = {'D', 'S', 'N'};
    const std::uint32_t other = alloc(SQL_HANDLE_DBC, env_);
    std::int32_t cl = 0;
    // Three failing inputs: a keyword without a value and without a terminator, a negative length,
    // and the two characters xx with nothing behind them.
    EXPECT_EQ(s_sql_driver_connect(other, 3, unterminated, &cl, nullptr, 0, 0), SQL_ERROR);
    EXPECT_EQ(s_sql_driver_connect(other, -100, unterminated, &cl, nullptr, 0, 0), SQL_ERROR);
    EXPECT_EQ(s_sql_driver_connect(other, 2, "xx", &cl, nullptr, 0, 0), SQL_ERROR);
}
