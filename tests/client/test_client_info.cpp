// The information calls on a connection opened through the bridge: the real
// server program started standalone in the sandbox, the client's link and
// logon, then the remote environment, connection and driver connect to the
// cluster's SQLite data source through the stubs. The driver's own answers
// keep to the application's buffer; the server's answers equal the driver
// manager's own; a cached answer costs no second remote call, counted in the
// client's RPC call trace that the server's QMRPC=c switches on.
#include "rpc_trace_count.h"
#include "client_link_fixture.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "info.h"
#include "kiv_paths.h"
#include "rpc_client_calls.h"

using linktest::parsed_string;
using linktest::record;
using linktest::records;
using linktest::shown;
using linktest::standalone_server;
using linktest::test_connection;

namespace {

// The standalone server listens here and open() builds SERVERPORT from the same constant, so the
// two cannot drift apart.
constexpr int port = 9418;
constexpr char dsn[] = "qm_sqlite";
// Authentication disabled: the serving process keeps the listener's user,
// who reads the cluster's odbc.ini.
constexpr char auth_off[] = "0x8005";

// Buffers are filled with this byte before a call. None of the expected answers contains it, so a
// byte that still holds it was not written, and even a stray terminator shows up.
constexpr char GUARD = '\x7f';

constexpr const char *outside_libraries[] = {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", "libodbcinst.so.2"};

// A connection of the bridge, connected to the SQLite data source.
struct bridge_connection : test_connection {
    // The steps depend on each other and stop at the first failure: link, logon, environment, its
    // ODBC version, then the connection handle, since ODBC wants the version set before a
    // connection is allocated from the environment. A failed link or logon leaves its records in
    // dbc.diag, which the tests print.
    bool open()
    {
        const parsed_string cs("SERVERPORT=127.0.0.1:" + std::to_string(port) + ";LOGONUSER=nobody");
        if (rpc_connect(&dbc, &cs.pairs) != SQL_SUCCESS || kivc_logon(&dbc, &cs.pairs) != SQL_SUCCESS)
            return false;
        if (sql_alloc_handle(dbc.rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &dbc.remote_environment) != SQL_SUCCESS ||
            sql_set_env_attr(dbc.rpc, dbc.remote_environment, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3) != SQL_SUCCESS ||
            sql_alloc_handle(dbc.rpc, SQL_OV_ODBC3, SQL_HANDLE_DBC, dbc.remote_environment,
                             &dbc.remote_connection) != SQL_SUCCESS)
            return false;
        // The connection string travels scrambled, in the variant that server_caps allows. The
        // flags are read here, after link and logon have both succeeded.
        const kivc_scrambled remote("xx", (std::string("DSN=") + dsn).c_str(),
                                    (dbc.server_caps & DBC_CAP_SCRAMBLE_V2) != 0, 2);
        char completed[256];
        std::int32_t completed_length = sizeof completed;
        return SQL_SUCCEEDED(sql_driver_connect(dbc.rpc, dbc.remote_connection,
                                                static_cast<std::int32_t>(remote.size()), remote.text(),
                                                &completed_length, completed, sizeof completed,
                                                SQL_DRIVER_NOPROMPT));
    }
    // This body runs before the base part is destroyed, so the link is still there for the remote
    // calls. They follow ODBC's order: disconnect, free the connection, then free its environment.
    // A null dbc.rpc means there is no link and so nothing remote to release, as in the tests that
    // never call open().
    ~bridge_connection()
    {
        if (dbc.rpc == nullptr)
            return;
        sql_disconnect(dbc.rpc, dbc.remote_connection);
        sql_free_handle(dbc.rpc, SQL_HANDLE_DBC, dbc.remote_connection);
        sql_free_handle(dbc.rpc, SQL_HANDLE_ENV, dbc.remote_environment);
    }
    // Each call starts with the diagnostics its frame cleared.
    SQLRETURN info(SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT *length)
    {
        // The tests call the kiv_ functions directly, so the clearing has to happen here. Without
        // it the records of earlier calls would pile up and the exact record counts in the tests
        // would fail.
        clear_error_list(&dbc.diag);
        return kiv_SQLGetInfo(&dbc, type, value, buffer_length, length);
    }
    SQLRETURN functions(SQLUSMALLINT id, SQLUSMALLINT *supported)
    {
        clear_error_list(&dbc.diag);
        return kiv_SQLGetFunctions(&dbc, id, supported);
    }
};

// The driver manager's own connection to the data source, for its answers.
struct direct_connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Remembers whether SQLDriverConnect succeeded. The destructor disconnects only then, but
    // frees both handles either way.
    bool connected = false;
    direct_connection()
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string text = std::string("DSN=") + dsn;
        // SQL_NTS relies on the terminator that std::string keeps behind its characters. The
        // completed connection string is not wanted, hence the null output arguments.
        connected = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    }
    ~direct_connection()
    {
        if (connected)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The return code is dropped: the buffer starts zeroed, so a call that writes nothing yields
    // an empty string, which then fails the comparison in the test.
    std::string text(SQLUSMALLINT type)
    {
        char value[512] = {};
        SQLGetInfo(dbc, type, value, sizeof value, nullptr);
        return value;
    }
    template <typename T>
    T number(SQLUSMALLINT type)
    {
        T value = 0;
        SQLGetInfo(dbc, type, &value, sizeof value, nullptr);
        return value;
    }
};

class ClientInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaving here keeps server null, which is the sign for SetUp to skip each test.
        if (std::getenv("ODBCINI") == nullptr)
            return;
        // The driver manager unloads the SQLite driver at its last disconnect,
        // and the driver the installer library it loaded; kept loaded, their
        // own leaks keep the module names that the leak suppressions name.
        for (const char *library : outside_libraries)
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
        // One server serves the whole suite while each test makes its own connection. The call
        // trace therefore grows from test to test, and the tests compare differences of counts,
        // not totals.
        server = new standalone_server(port, auth_off, {"QMRPC=c"});
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (server == nullptr)
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
    }
    // Null before the suite starts, after it ends and when there is no cluster; deleting it is
    // harmless in that last case too.
    static standalone_server *server;
};

standalone_server *ClientInfo::server = nullptr;

std::string guarded(std::size_t size)
{
    return std::string(size, GUARD);
}

}  // namespace

// The driver's identity over every buffer length that matters: the whole
// length always; the text with its terminator when it fits, else as much as
// fits with a terminator and 01004; never a byte beyond BufferLength.
TEST_F(ClientInfo, TheDriversOwnTextsKeepToTheBuffer)
{
    struct text_case {
        SQLUSMALLINT type;
        std::string_view text;
    };
    const text_case texts[] = {
        {SQL_DRIVER_NAME, "qmkivclient"},
        {SQL_DRIVER_VER, "02.03.0000"},
        {SQL_DRIVER_ODBC_VER, "03.00"},
    };
    bridge_connection c;  // unconnected: the driver answers these itself
    for (const text_case &t : texts) {
        // The lengths around the text's own size are the boundary: "02.03.0000" has 10 characters,
        // so 10 bytes truncate it to 9 and a terminator, while 11 hold it whole. The casts give
        // the list one element type, int, which its deduction needs.
        for (const SQLSMALLINT buffer_length : {0, 1, 2, 5, static_cast<int>(t.text.size()),
                                                static_cast<int>(t.text.size()) + 1, 64}) {
            SCOPED_TRACE(std::string(t.text) + " in " + std::to_string(buffer_length));
            // 80 bytes exceed the largest length passed, 64, so a write just past BufferLength
            // lands in guard bytes and is seen.
            std::string buffer = guarded(80);
            SQLSMALLINT length = -9;
            const SQLRETURN r = c.info(t.type, buffer.data(), buffer_length, &length);
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(t.text.size()));
            const bool fits = static_cast<std::size_t>(buffer_length) > t.text.size();
            std::string expected = guarded(80);
            // With length 0 there is no room even for a terminator, so the buffer must stay all
            // guard bytes, yet the call still reports truncation.
            if (buffer_length > 0) {
                // For "qmkivclient" in 5 bytes, copied is 4: the first 5 bytes become "qmki" and a
                // terminator, and the other 75 stay guard bytes.
                const std::size_t copied = fits ? t.text.size() : static_cast<std::size_t>(buffer_length) - 1;
                expected.replace(0, copied + 1, std::string(t.text.substr(0, copied)) + '\0');
            }
            EXPECT_EQ(buffer, expected);
            EXPECT_EQ(r, fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
            const std::vector<record> rs = records(c.dbc);
            ASSERT_EQ(rs.size(), fits ? 0u : 1u) << shown(rs);
            if (!fits) {
                EXPECT_EQ(rs[0].state, "01004");
                EXPECT_EQ(rs[0].message, std::string(linktest::CLIENT_PREFIX) + "String data, right truncated");
            }
        }
        SQLSMALLINT length = -9;
        EXPECT_EQ(c.info(t.type, nullptr, 64, &length), SQL_SUCCESS) << "the length alone";
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(t.text.size()));
        // With nowhere to put text or length the call fails, but leaves no record; the negative
        // length below fails with one.
        EXPECT_EQ(c.info(t.type, nullptr, 64, nullptr), SQL_ERROR) << "neither pointer";
        EXPECT_TRUE(records(c.dbc).empty());
        std::string buffer = guarded(8);
        EXPECT_EQ(c.info(t.type, buffer.data(), -1, &length), SQL_ERROR);
        EXPECT_EQ(buffer, guarded(8));
        ASSERT_EQ(records(c.dbc).size(), 1u);
        EXPECT_EQ(records(c.dbc)[0].state, "HY090");
    }
}

TEST_F(ClientInfo, TheDriversHandlesComeBackAtPointerWidth)
{
    bridge_connection c;
    struct handle_case {
        SQLUSMALLINT type;
        const void *expected;  // none: the buffer stays as the application left it
    };
    // The expected handles are the addresses of the client's own structures. For statement and
    // descriptor the call succeeds without writing anything.
    const handle_case cases[] = {
        {SQL_DRIVER_HDBC, &c.dbc},
        {SQL_DRIVER_HENV, &c.env},
        {SQL_DRIVER_HSTMT, nullptr},
        {SQL_DRIVER_HDESC, nullptr},
    };
    for (const handle_case &k : cases) {
        SCOPED_TRACE(k.type);
        std::string buffer = guarded(16);
        EXPECT_EQ(c.info(k.type, buffer.data(), 16, nullptr), SQL_SUCCESS);
        std::string expected = guarded(16);
        // The bytes compared are those of the pointer itself, not of what it points to. With
        // 8-byte pointers the first 8 bytes change and the last 8 must stay guard bytes, although
        // 16 were offered.
        if (k.expected != nullptr)
            expected.replace(0, sizeof(void *), reinterpret_cast<const char *>(&k.expected), sizeof(void *));
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(c.info(k.type, nullptr, 16, nullptr), SQL_SUCCESS) << "a null value pointer is never written";
    }
}

TEST_F(ClientInfo, UnconnectedOnlyTheVersionsHaveAnswers)
{
    bridge_connection c;
    char text[32] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(c.info(SQL_ODBC_VER, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "03.00");
    EXPECT_EQ(c.info(SQL_DM_VER, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "03.00.0000.0000");
    EXPECT_EQ(length, 15);
    // Four bytes hold three characters and the terminator, so "03.00.0000.0000" is cut to "03.".
    EXPECT_EQ(c.info(SQL_DM_VER, text, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(text, "03.");

    struct refused_case {
        SQLUSMALLINT type;
        const char *state;
    };
    // The first two types are valid but need a connection, hence 08003. The other two are refused
    // as types, with HY096, even though the connection is missing as well.
    for (const refused_case &k : {refused_case{SQL_DBMS_NAME, "08003"}, refused_case{SQL_MAX_COLUMN_NAME_LEN, "08003"},
                                  refused_case{9999, "HY096"}, refused_case{SQL_ASYNC_DBC_FUNCTIONS, "HY096"}}) {
        SCOPED_TRACE(k.type);
        std::string buffer = guarded(16);
        EXPECT_EQ(c.info(k.type, buffer.data(), 16, &length), SQL_ERROR);
        EXPECT_EQ(buffer, guarded(16));
        const std::vector<record> rs = records(c.dbc);
        ASSERT_EQ(rs.size(), 1u) << shown(rs);
        EXPECT_EQ(rs[0].state, k.state);
    }
    // 7 is neither SQL_TRUE nor SQL_FALSE, so finding it afterwards proves that the refused call
    // wrote nothing.
    SQLUSMALLINT supported = 7;
    EXPECT_EQ(c.functions(SQL_API_SQLPREPARE, &supported), SQL_ERROR);
    ASSERT_EQ(records(c.dbc).size(), 1u);
    EXPECT_EQ(records(c.dbc)[0].state, "HY010");
    EXPECT_EQ(supported, 7);
}

TEST_F(ClientInfo, TheServersAnswersAreTheDriverManagersOwn)
{
    bridge_connection c;
    ASSERT_TRUE(c.open()) << shown(records(c.dbc));
    direct_connection direct;
    ASSERT_TRUE(direct.connected);
    // SQL_DM_VER and SQL_ODBC_VER also have answers without a connection; once connected, they
    // must equal what the driver manager reports.
    for (const SQLUSMALLINT type : {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_IDENTIFIER_QUOTE_CHAR, SQL_DM_VER, SQL_ODBC_VER,
                                    SQL_ACCESSIBLE_TABLES}) {
        SCOPED_TRACE(type);
        char text[512] = {};
        SQLSMALLINT length = -9;
        EXPECT_EQ(c.info(type, text, sizeof text, &length), SQL_SUCCESS) << shown(records(c.dbc));
        EXPECT_EQ(text, direct.text(type));
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(text)));
    }
    SQLUINTEGER u32 = 0;
    EXPECT_EQ(c.info(SQL_GETDATA_EXTENSIONS, &u32, sizeof u32, nullptr), SQL_SUCCESS);
    EXPECT_EQ(u32, direct.number<SQLUINTEGER>(SQL_GETDATA_EXTENSIONS));
    SQLUSMALLINT u16 = 0;
    EXPECT_EQ(c.info(SQL_TXN_CAPABLE, &u16, sizeof u16, nullptr), SQL_SUCCESS);
    EXPECT_EQ(u16, direct.number<SQLUSMALLINT>(SQL_TXN_CAPABLE));

    // A text with no room: the length, and not a byte of the buffer (the
    // server's driver is asked for the length alone).
    std::string buffer = guarded(16);
    SQLSMALLINT length = -9;
    // Unlike the driver's own names, which give 01004 when the length is 0, a server text asked
    // for with length 0 is a plain success.
    EXPECT_EQ(c.info(SQL_DBMS_NAME, buffer.data(), 0, &length), SQL_SUCCESS);
    EXPECT_EQ(buffer, guarded(16));
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(direct.text(SQL_DBMS_NAME).size()));

    // Asked to pass the driver's name through, the server's driver answers.
    length = INFO_DRIVER_NAME_FROM_SERVER;
    char name[256] = {};
    // Here length is input as well as output: the marker set before the call asks for the server's
    // driver name.
    EXPECT_EQ(c.info(SQL_DRIVER_NAME, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(name, direct.text(SQL_DRIVER_NAME));
    // The flag asks for the same pass-through for the whole connection and needs no length
    // pointer. It stays set on c, so it comes after the checks that run without it.
    c.dbc.option_flags |= DBC_OPT_GETINFOPASSTHRU;
    EXPECT_EQ(c.info(SQL_DRIVER_VER, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_EQ(name, direct.text(SQL_DRIVER_VER));

    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    SQLUSMALLINT direct_bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    EXPECT_EQ(c.functions(SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    SQLGetFunctions(direct.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, direct_bitmap);
    EXPECT_EQ(std::memcmp(bitmap, direct_bitmap, sizeof bitmap), 0);
    SQLUSMALLINT all[100] = {};
    SQLUSMALLINT direct_all[100] = {};
    EXPECT_EQ(c.functions(SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
    SQLGetFunctions(direct.dbc, SQL_API_ALL_FUNCTIONS, direct_all);
    EXPECT_EQ(std::memcmp(all, direct_all, sizeof all), 0);
    for (const SQLUSMALLINT id : {SQL_API_SQLPREPARE, SQL_API_SQLBROWSECONNECT, SQL_API_SQLFETCHSCROLL}) {
        // The two start with different values, so the comparison fails if neither call writes its
        // answer.
        SQLUSMALLINT one = 9;
        SQLUSMALLINT direct_one = 8;
        EXPECT_EQ(c.functions(id, &one), SQL_SUCCESS);
        SQLGetFunctions(direct.dbc, id, &direct_one);
        EXPECT_EQ(one, direct_one) << id;
    }
}

TEST_F(ClientInfo, ANumericOrYesNoAnswerIsAskedOnce)
{
    bridge_connection c;
    ASSERT_TRUE(c.open()) << shown(records(c.dbc));
    // remote_calls is the number of RPC calls that two identical requests may cost: 1 when the
    // second is answered from the cache, 2 when both go to the server.
    struct asked_twice {
        SQLUSMALLINT type;
        const char *call;
        int remote_calls;
    };
    const asked_twice cases[] = {
        {SQL_MAX_COLUMN_NAME_LEN, "sql_get_info_smallint", 1},
        {SQL_GETDATA_EXTENSIONS, "sql_get_info_integer", 1},
        {SQL_ACCESSIBLE_TABLES, "sql_get_info_string", 1},
        {SQL_DATA_SOURCE_READ_ONLY, "sql_get_info_string", 2},  // may change while connected
        {SQL_DBMS_NAME, "sql_get_info_string", 2},              // texts are never kept
    };
    for (const asked_twice &k : cases) {
        SCOPED_TRACE(k.type);
        const int before = qmtest::rpc_calls_since(k.call);
        char first[64] = {};
        char second[64] = {};
        SQLSMALLINT first_length = -9;
        SQLSMALLINT second_length = -9;
        EXPECT_EQ(c.info(k.type, first, sizeof first, &first_length), SQL_SUCCESS);
        EXPECT_EQ(c.info(k.type, second, sizeof second, &second_length), SQL_SUCCESS);
        // All 64 bytes are compared, so the second answer must also leave the bytes behind the
        // value as the first did.
        EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
        EXPECT_EQ(first_length, second_length);
        EXPECT_EQ(qmtest::rpc_calls_since(k.call) - before, k.remote_calls);
    }

    // From the cache: a null value pointer is never written, and a Y/N
    // answer without room is a warning that leaves the buffer alone.
    const int before = qmtest::rpc_calls_since("sql_get_info_string");
    // These checks need the loop above, which put both answers into the cache. The length 2 is the
    // width of a SQLUSMALLINT, reported without a value pointer.
    SQLSMALLINT length = -9;
    EXPECT_EQ(c.info(SQL_MAX_COLUMN_NAME_LEN, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 2);
    std::string buffer = guarded(4);
    // A Y/N answer takes two bytes, the letter and its terminator. With one byte nothing is
    // written, not even a terminator, and the length is still 1.
    EXPECT_EQ(c.info(SQL_ACCESSIBLE_TABLES, buffer.data(), 1, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(buffer, guarded(4));
    EXPECT_EQ(length, 1);
    EXPECT_EQ(qmtest::rpc_calls_since("sql_get_info_string"), before);
}

TEST_F(ClientInfo, AFullCacheStillAnswersButKeepsNothingMore)
{
    bridge_connection c;
    ASSERT_TRUE(c.open()) << shown(records(c.dbc));
    // Each entry gets a type that the test never asks for, so no lookup can match, and the count
    // is set to the capacity to make the cache look full.
    for (info_cache_entry &e : c.dbc.info_cache)
        e.info_type = 0xFFFF;
    c.dbc.info_cache_count = DBC_INFO_CACHE_ENTRIES;
    const int before = qmtest::rpc_calls_since("sql_get_info_smallint");
    direct_connection direct;
    // The second round shows that the first answer was not stored, as it costs another remote
    // call. The direct connection does not use the bridge and adds nothing to the count.
    for (int i = 0; i < 2; ++i) {
        SQLUSMALLINT value = 0;
        EXPECT_EQ(c.info(SQL_MAX_COLUMN_NAME_LEN, &value, sizeof value, nullptr), SQL_SUCCESS);
        EXPECT_EQ(value, direct.number<SQLUSMALLINT>(SQL_MAX_COLUMN_NAME_LEN));
    }
    EXPECT_EQ(qmtest::rpc_calls_since("sql_get_info_smallint") - before, 2);
    // An unchanged count shows that no entry was added beyond the capacity of the array.
    EXPECT_EQ(c.dbc.info_cache_count, DBC_INFO_CACHE_ENTRIES);
}

TEST_F(ClientInfo, FunctionsNeedALiveEnvironment)
{
    bridge_connection c;
    ASSERT_TRUE(c.open()) << shown(records(c.dbc));
    // Wiping the tag makes the environment look dead while the connection and its link stay
    // intact. The call returns SQL_INVALID_HANDLE, and its record is left on the connection.
    std::memset(c.env.tag, 0, sizeof c.env.tag);
    SQLUSMALLINT supported = 7;
    EXPECT_EQ(c.functions(SQL_API_SQLPREPARE, &supported), SQL_INVALID_HANDLE);
    EXPECT_EQ(supported, 7);
    const std::vector<record> rs = records(c.dbc);
    ASSERT_EQ(rs.size(), 1u) << shown(rs);
    EXPECT_EQ(rs[0].state, "HY000");
    EXPECT_EQ(rs[0].native, 2);
    EXPECT_EQ(rs[0].message, std::string(linktest::CLIENT_PREFIX) + "General error: Internal client error (GetFunctions)");
    // The tag is put back so that c is torn down with a live environment.
    std::memcpy(c.env.tag, ENV_TAG, 4);
}
