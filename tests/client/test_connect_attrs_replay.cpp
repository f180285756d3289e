// The replay of cached connection attributes against the real program, in
// the sandbox: the server started standalone with its log on, this side
// opening the link, logging on and allocating the remote environment and
// connection through the generated client stubs, as the connect code does
// before the server's driver connects. The server's entry lines tell what
// arrived, in which order; an attribute the driver manager refuses gives
// IM006 and does not stop the rest.
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client_records_fixture.h"
#include "connect_attrs_replay.h"
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_client_calls.h"

namespace {

constexpr char log_dir[] = "/tmp/qmlogs";
constexpr int port = 9431;
constexpr int bound_seconds = 30;
constexpr char interface_id[] = "1999-1014-0000000001";

// The attributes a replay sends, in its order.
constexpr SQLINTEGER REPLAY_ORDER[] = {SQL_ATTR_ACCESS_MODE,       SQL_ATTR_ASYNC_ENABLE,  SQL_ATTR_AUTOCOMMIT,
                                       SQL_ATTR_CONNECTION_TIMEOUT, SQL_ATTR_CURRENT_CATALOG, SQL_ATTR_LOGIN_TIMEOUT,
                                       SQL_ATTR_ANSI_APP,          SQL_ATTR_METADATA_ID,   SQL_ATTR_ODBC_CURSORS,
                                       SQL_ATTR_PACKET_SIZE,       SQL_ATTR_QUIET_MODE,    SQL_ATTR_TXN_ISOLATION,
                                       1224};

constexpr std::uint32_t EVERY_CACHED_BIT =
    DBC_CACHED_ACCESS_MODE | DBC_CACHED_ASYNC_ENABLE | DBC_CACHED_AUTOCOMMIT | DBC_CACHED_CONNECTION_TIMEOUT |
    DBC_CACHED_CURRENT_CATALOG | DBC_CACHED_LOGIN_TIMEOUT | DBC_CACHED_METADATA_ID | DBC_CACHED_ODBC_CURSORS |
    DBC_CACHED_PACKET_SIZE | DBC_CACHED_QUIET_MODE | DBC_CACHED_TRANSLATE_LIB | DBC_CACHED_TRANSLATE_OPTION |
    DBC_CACHED_TXN_ISOLATION | DBC_CACHED_ANSI_APP | DBC_CACHED_ATTR_1224;

// One connection-attribute set the serving process logged.
struct arrived {
    std::string call;  // long, ptr or strbin
    long attribute;
    long value;  // of long and ptr
    bool operator==(const arrived &) const = default;
};

std::ostream &operator<<(std::ostream &o, const arrived &a)
{
    return o << a.call << "(" << a.attribute << "," << a.value << ")";
}

// Every "sql_set_connect_attr_*(handle,attribute,value..." entry line of the
// serving processes' logs, in order.
std::vector<arrived> arrivals()
{
    std::vector<arrived> found;
    DIR *d = ::opendir(log_dir);
    while (dirent *e = d ? ::readdir(d) : nullptr) {
        if (std::strncmp(e->d_name, "qmkivserver.log_", 16) != 0)
            continue;
        std::istringstream in(qmtest::read_file(std::string(log_dir) + "/" + e->d_name));
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t at = line.find("sql_set_connect_attr_");
            if (at == std::string::npos)
                continue;
            char call[16] = {};
            unsigned handle = 0;
            long attribute = 0, value = 0;
            if (std::sscanf(line.c_str() + at, "sql_set_connect_attr_%15[a-z](%u,%ld,%ld", call, &handle, &attribute,
                            &value) >= 3)
                found.push_back({call, attribute, std::string(call) == "strbin" ? 0 : value});
        }
    }
    if (d)
        ::closedir(d);
    return found;
}

class ConnectAttrsReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(log_dir, 0700);
        for (const std::string &f : log_files())
            ::unlink(f.c_str());
        // Authentication disabled, entry lines on.
        qmtest::write_settings("Flags=0x8005\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\nLogging=1\n");
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        s.env = {"ASAN_OPTIONS=detect_leaks=0"};
        listener = qmtest::spawn(s);
        ASSERT_GT(listener, 0);
        open_remote_connection();
    }
    void TearDown() override
    {
        if (c.dbc.rpc) {
            EXPECT_EQ(sql_free_handle(c.dbc.rpc, SQL_HANDLE_DBC, c.dbc.remote_connection), SQL_SUCCESS);
            EXPECT_EQ(sql_free_handle(c.dbc.rpc, SQL_HANDLE_ENV, c.dbc.remote_environment), SQL_SUCCESS);
            RPCDisconnect(c.dbc.rpc);
            RPCTerminate(c.dbc.rpc);
            RPCFreeHandle(c.dbc.rpc);
        }
        std::free(c.dbc.translate_lib);
        ::kill(listener, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(listener, bound_seconds), 5);
        qmtest::remove_settings();
    }

    static std::vector<std::string> log_files()
    {
        std::vector<std::string> files;
        DIR *d = ::opendir(log_dir);
        while (dirent *e = d ? ::readdir(d) : nullptr)
            if (std::strncmp(e->d_name, "qmkivserver.log_", 16) == 0)
                files.push_back(std::string(log_dir) + "/" + e->d_name);
        if (d)
            ::closedir(d);
        return files;
    }

    // The link, the logon, a remote ODBC 3 environment and a connection that
    // the server's driver has not connected yet.
    void open_remote_connection()
    {
        RpcHandle *rpc = RPCAllocHandle();
        ASSERT_NE(rpc, nullptr);
        c.dbc.rpc = rpc;
        ASSERT_EQ(RPCInitialise(rpc, RPC_MODE_CLIENT, 0), 0);
        ASSERT_EQ(RPCSetTransportOpts(rpc, 1, "127.0.0.1", std::to_string(port).c_str(), nullptr, nullptr, nullptr,
                                      nullptr, "5"),
                  0);
        int connected = -1;
        for (int i = 0; i < 100 && connected != 0; ++i) {
            connected = RPCConnect(rpc, interface_id, 1, 0);
            if (connected != 0)
                ::usleep(100 * 1000);
        }
        ASSERT_EQ(connected, 0) << "the listener never answered";
        char password[] = "none\0\0\0\0\0";
        faze(password, FAZE_SCRAMBLE_1);
        ASSERT_EQ(authenticate(rpc, "nobody", password), 0);
        ASSERT_EQ(sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &c.dbc.remote_environment), SQL_SUCCESS);
        ASSERT_EQ(sql_set_env_attr(rpc, c.dbc.remote_environment, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
        ASSERT_EQ(sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_DBC, c.dbc.remote_environment,
                                   &c.dbc.remote_connection),
                  SQL_SUCCESS);
    }

    // Every attribute cached with a value the driver manager takes.
    void cache_everything()
    {
        c.dbc.cached_mask = EVERY_CACHED_BIT;
        c.dbc.access_mode = SQL_MODE_READ_ONLY;
        c.dbc.async_enable = SQL_ASYNC_ENABLE_OFF;
        c.dbc.autocommit = SQL_AUTOCOMMIT_OFF;
        c.dbc.connection_timeout = 5;
        c.dbc.current_catalog = strdup("main");
        c.dbc.login_timeout = 9;
        c.dbc.ansi_app = SQL_AA_TRUE;
        c.dbc.metadata_id = SQL_FALSE;
        c.dbc.odbc_cursors = SQL_CUR_USE_DRIVER;
        c.dbc.packet_size = 4096;
        c.dbc.quiet_mode = 0x1234;  // the application's window, on its side
        c.dbc.translate_lib = strdup("/tmp/qm-translate.so");
        c.dbc.translate_option = 3;
        c.dbc.txn_isolation = SQL_TXN_READ_COMMITTED;
        c.dbc.attr_1224 = 0;
    }

    client_test::connection c;
    pid_t listener = -1;
};

// What the server should log for the attributes in REPLAY_ORDER whose bits are set.
std::vector<arrived> expected(const client_dbc &dbc, std::initializer_list<SQLINTEGER> only = {})
{
    const std::vector<arrived> all = {
        {"long", SQL_ATTR_ACCESS_MODE, dbc.access_mode},
        {"long", SQL_ATTR_ASYNC_ENABLE, dbc.async_enable},
        {"long", SQL_ATTR_AUTOCOMMIT, dbc.autocommit},
        {"long", SQL_ATTR_CONNECTION_TIMEOUT, dbc.connection_timeout},
        {"strbin", SQL_ATTR_CURRENT_CATALOG, 0},
        {"long", SQL_ATTR_LOGIN_TIMEOUT, dbc.login_timeout},
        {"long", SQL_ATTR_ANSI_APP, dbc.ansi_app},
        {"long", SQL_ATTR_METADATA_ID, dbc.metadata_id},
        {"long", SQL_ATTR_ODBC_CURSORS, dbc.odbc_cursors},
        {"long", SQL_ATTR_PACKET_SIZE, dbc.packet_size},
        {"ptr", SQL_ATTR_QUIET_MODE, 0},  // never the application's address
        {"long", SQL_ATTR_TXN_ISOLATION, dbc.txn_isolation},
        {"long", 1224, dbc.attr_1224},
    };
    std::vector<arrived> want;
    for (const arrived &a : all) {
        bool chosen = only.size() == 0;
        for (const SQLINTEGER attribute : only)
            chosen = chosen || attribute == a.attribute;
        if (chosen)
            want.push_back(a);
    }
    return want;
}

}  // namespace

TEST_F(ConnectAttrsReplay, EveryCachedAttributeArrivesInOrderAndTheTranslateOnesNever)
{
    cache_everything();
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 0);
    EXPECT_EQ(c.dbc.diag.record_count, 0) << c.message();
    EXPECT_EQ(arrivals(), expected(c.dbc));
}

TEST_F(ConnectAttrsReplay, OnlyTheAttributesTheApplicationSetAreSent)
{
    cache_everything();
    c.dbc.cached_mask = DBC_CACHED_TXN_ISOLATION | DBC_CACHED_CURRENT_CATALOG | DBC_CACHED_TRANSLATE_LIB;
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 0);
    EXPECT_EQ(arrivals(), expected(c.dbc, {SQL_ATTR_CURRENT_CATALOG, SQL_ATTR_TXN_ISOLATION}));
    c.dbc.cached_mask = 0;
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 0);
    EXPECT_EQ(arrivals().size(), 2u) << "nothing more";
}

TEST_F(ConnectAttrsReplay, ARefusedAttributeGivesIm006AndTheRestAreStillSent)
{
    cache_everything();
    c.dbc.autocommit = 7;  // neither on nor off: the driver manager refuses it
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 1);
    EXPECT_EQ(arrivals(), expected(c.dbc)) << "every attribute after AUTOCOMMIT went too";
    ASSERT_EQ(c.dbc.diag.record_count, 1);
    const diag_record *r = diag_get_record(&c.dbc.diag, 1);
    EXPECT_EQ(c.sqlstate(), "IM006");
    EXPECT_EQ(c.message(), "[Quillmar ODBC (Client)]Driver's SQLSetConnectAttr failed");
    EXPECT_STREQ(r->class_origin, "ODBC 3.0");
    EXPECT_EQ(r->native, 0);
}
