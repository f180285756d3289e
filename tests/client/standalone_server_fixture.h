// The program started standalone in the sandbox with its log on, and a
// client connection to it made through the generated client stubs as the
// connect code makes it: the link, the logon, a remote ODBC 3 environment and
// a remote connection that the server's driver has not connected yet.
#pragma once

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
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_client_calls.h"

namespace client_test {

inline constexpr char log_dir[] = "/tmp/qmlogs";
inline constexpr int bound_seconds = 30;
inline constexpr char interface_id[] = "1999-1014-0000000001";

// The serving processes' log files.
inline std::vector<std::string> server_log_files()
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

// The server listening on port, a connection c to it.
class StandaloneServer : public ::testing::Test {
protected:
    explicit StandaloneServer(int port) : port(port) {}
    void SetUp() override
    {
        ::mkdir(log_dir, 0700);
        for (const std::string &f : server_log_files())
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

    // The server's driver connects to a data source with this plain
    // connection string, sent scrambled after the two bytes the server skips.
    SQLRETURN driver_connect(const std::string &text)
    {
        std::vector<char> block(2 + 2 * text.size() + 1, '\0');
        block[0] = block[1] = 'x';
        std::memcpy(block.data() + 2, text.data(), text.size());
        faze(block.data() + 2, FAZE_SCRAMBLE_1);
        std::int32_t completed = 0;
        return sql_driver_connect(c.dbc.rpc, c.dbc.remote_connection, static_cast<std::int32_t>(std::strlen(block.data())),
                                  block.data(), &completed, nullptr, 0, SQL_DRIVER_NOPROMPT);
    }

    int port;
    connection c;
    pid_t listener = -1;
};

}  // namespace client_test
