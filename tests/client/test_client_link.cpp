// The client's RPC link against the real server program started standalone
// in the sandbox, with the throwaway test users: the logon on the server
// machine, refused logons, and the address list with its fail-over, where
// only a refused connect moves on and a bad address makes no attempt.
#include "client_link_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc_client_calls.h"

using linktest::CLIENT_PREFIX;
using linktest::parsed_string;
using linktest::record;
using linktest::records;
using linktest::shown;
using linktest::standalone_server;
using linktest::test_connection;

namespace {

// The live server's port is the services database's "git", so that a
// service name can name it; nothing listens on the closed ones.
constexpr int live_port = 9418;
const std::string live = "127.0.0.1:" + std::to_string(live_port);
const std::string closed_a = "127.0.0.1:9401";
const std::string closed_b = "127.0.0.1:9402";

// Authentication on: the serving process checks the password.
constexpr char auth_on[] = "0x8044";

class ClientLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new standalone_server(live_port, auth_on); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static standalone_server *server;
};

standalone_server *ClientLink::server = nullptr;

std::string padded(std::string text, std::size_t size, char pad)
{
    text.resize(size, pad);
    return text;
}

// A port text of `size` characters naming the live port: leading zeros.
std::string long_port(std::size_t size)
{
    const std::string digits = std::to_string(live_port);
    return std::string(size - digits.size(), '0') + digits;
}

}  // namespace

TEST_F(ClientLink, ConnectsAndLogsOnAsTheOperatingSystemUser)
{
    test_connection c;
    const parsed_string cs("SERVERPORT=" + live + ";LOGONUSER=qmtest1;LOGONAUTH=secret1");
    ASSERT_EQ(rpc_connect(&c.dbc, &cs.pairs), SQL_SUCCESS) << shown(records(c.dbc));
    ASSERT_NE(c.dbc.rpc, nullptr);
    EXPECT_EQ(c.dbc.server_caps & DBC_CAP_BYTE_ORDER_DIFFERS, 0u);
    ASSERT_EQ(kivc_logon(&c.dbc, &cs.pairs), SQL_SUCCESS) << shown(records(c.dbc));
    EXPECT_NE(c.dbc.server_caps & DBC_CAP_SCRAMBLE_V2, 0u) << "the server offers the second variant";
    EXPECT_TRUE(records(c.dbc).empty()) << shown(records(c.dbc));
    // The serving process makes an environment only for a logged-on client.
    std::uint32_t env = 0;
    EXPECT_EQ(sql_alloc_handle(c.dbc.rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &env), SQL_SUCCESS);
    EXPECT_NE(env, 0u);
    EXPECT_EQ(sql_free_handle(c.dbc.rpc, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    kivc_close_link(&c.dbc);
    EXPECT_EQ(c.dbc.rpc, nullptr);
}

TEST_F(ClientLink, ARefusedLogonLeavesTheServersNumberAndTheConnectionUnconnected)
{
    struct refused_case {
        const char *name;
        const char *logon;
    };
    const refused_case cases[] = {
        {"wrong password", "LOGONUSER=qmtest1;LOGONAUTH=not-the-password"},
        {"no password", "LOGONUSER=qmtest2"},
        {"no user", "LOGONAUTH=secret1"},
    };
    for (const refused_case &k : cases) {
        SCOPED_TRACE(k.name);
        test_connection c;
        const parsed_string cs("SERVERPORT=" + live + ";" + k.logon);
        ASSERT_EQ(rpc_connect(&c.dbc, &cs.pairs), SQL_SUCCESS) << shown(records(c.dbc));
        EXPECT_EQ(kivc_logon(&c.dbc, &cs.pairs), SQL_ERROR);
        EXPECT_EQ(c.dbc.rpc, nullptr);
        EXPECT_EQ(c.dbc.diag.return_code, SQL_ERROR);
        const std::vector<record> rs = records(c.dbc);
        ASSERT_EQ(rs.size(), 2u) << shown(rs);
        EXPECT_EQ(rs[0].state, "28000");
        EXPECT_EQ(rs[0].native, -1) << "the server's answer";
        EXPECT_EQ(rs[0].message, std::string(CLIENT_PREFIX) + "Invalid authorization specification");
        EXPECT_EQ(rs[1].state, "HY000");
        EXPECT_EQ(rs[1].native, 401);
        EXPECT_EQ(rs[1].message, std::string(CLIENT_PREFIX) + "authentication error number -1");
    }
    // The serving processes ended refused (status 201): the listener audits it.
    bool audited = false;
    for (int i = 0; i < 200 && !audited; ++i) {
        audited = qmtest::read_file(standalone_server::audit_file).find("AUTH_DENIED") != std::string::npos;
        if (!audited)
            ::usleep(50 * 1000);
    }
    EXPECT_TRUE(audited) << qmtest::read_file(standalone_server::audit_file);
    // Nothing the server wrote holds the password tried.
    for (const char *file : {standalone_server::audit_file, standalone_server::error_file})
        EXPECT_EQ(qmtest::read_file(file).find("not-the-password"), std::string::npos) << file;
}

// Each case names the addresses of the connection string. A refused connect
// moves on and leaves nothing unless it was the last; a bad address ends the
// attempt before any connect, so a live server after it is never reached.
TEST_F(ClientLink, AddressListsFailOverOnlyPastRefusedConnects)
{
    struct address_case {
        const char *name;
        std::string addresses;  // the connection string's address keywords
        bool connects;
        std::vector<record> expected;  // messages after the client's prefix
    };
    const std::string over_long = padded("SERVERPORT=" + live, 11 + 2048, ' ');
    const address_case cases[] = {
        {"live server alone", "SERVERPORT=" + live, true, {}},
        {"refused, then live", "SERVERPORT=" + closed_a + "," + live, true, {}},
        {"blanks around the pairs", "SERVERPORT= " + closed_a + " , " + live + " ", true, {}},
        {"port as a service name", "SERVERPORT=127.0.0.1:git", true, {}},
        {"SERVER and PORT", "SERVER=127.0.0.1;PORT=" + std::to_string(live_port), true, {}},
        {"a list of 2047 characters", padded("SERVERPORT=" + live, 11 + 2047, ' '), true, {}},
        {"a port of 255 characters", "SERVERPORT=127.0.0.1:" + long_port(255), true, {}},
        {"every address refused",
         "SERVERPORT=" + closed_a + "," + closed_b,
         false,
         {{"08001", 4, "Client unable to establish connection"},
          {"HY000", 4, "general error: Connection refused, connect(), after 1 attempt\n"}}},
        {"an unknown service",
         "SERVERPORT=127.0.0.1:no-such-service," + live,
         false,
         {{"HY000", 9, "general error: Service/Port (no-such-service) not found"}}},
        {"the restricted port", "SERVERPORT=127.0.0.1:1433," + live, false, {{"HY000", 41, ""}}},
        {"a pair without a colon", "SERVERPORT=127.0.0.1," + live, false, {}},
        {"an empty host", "SERVERPORT=:" + std::to_string(live_port) + "," + live, false, {}},
        {"a host of 256 characters", "SERVERPORT=" + std::string(256, 'h') + ":1," + live, false, {}},
        {"a port of 256 characters", "SERVERPORT=127.0.0.1:" + long_port(256) + "," + live, false, {}},
        {"a list of 2048 characters", over_long, false, {}},
        {"no address", "LOGONUSER=qmtest1", false, {{"HY000", 4, "general error: Missing ServerPort attribute"}}},
    };
    for (const address_case &k : cases) {
        SCOPED_TRACE(k.name);
        test_connection c;
        const parsed_string cs(k.addresses);
        const SQLRETURN r = rpc_connect(&c.dbc, &cs.pairs);
        const std::vector<record> rs = records(c.dbc);
        EXPECT_EQ(r, k.connects ? SQL_SUCCESS : SQL_ERROR) << shown(rs);
        EXPECT_EQ(c.dbc.rpc != nullptr, k.connects);
        ASSERT_EQ(rs.size(), k.expected.size()) << shown(rs);
        for (std::size_t i = 0; i < rs.size(); ++i) {
            EXPECT_EQ(rs[i].state, k.expected[i].state);
            EXPECT_EQ(rs[i].native, k.expected[i].native);
            if (!k.expected[i].message.empty()) {
                EXPECT_EQ(rs[i].message, CLIENT_PREFIX + k.expected[i].message);
            }
        }
    }
}
