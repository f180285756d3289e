// What the tests of the client's RPC link and information calls share: a
// connection record under an environment as the handle registry makes
// them, a parsed connection string, the connection's records, and the
// server program started standalone in the sandbox.
#pragma once

#include "server_process_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client_handles.h"
#include "con_str.h"
#include "connect_link.h"
#include "diag.h"
#include "handle_registry.h"
#include "qm_mem.h"

namespace linktest {

// A connection record under its environment, unconnected, with the values
// the allocator gives a new one; one connect attempt per address, so that a
// refused address costs no retries.
struct test_connection {
    client_env env{};
    client_dbc dbc{};

    test_connection()
    {
        std::memcpy(env.tag, ENV_TAG, 4);
        env.odbc_version = SQL_OV_ODBC3;
        env.output_nts = 1;
        env.first_connection = &dbc;
        env.diag.handle_type = SQL_HANDLE_ENV;
        std::memcpy(dbc.tag, DBC_TAG, 4);
        dbc.environment = &env;
        dbc.autocommit = 1;
        dbc.login_timeout = 15;
        dbc.odbc_cursors = 2;
        dbc.ansi_app = 1;
        dbc.param_count_support = -1;
        dbc.default_param_size = 255;
        dbc.option_flags = DBC_OPT_METADATABLOCKFETCH;
        dbc.max_bookmark_size = 32;
        dbc.net_rcvlowat = dbc.net_rcvbuf = dbc.net_sndbuf = -1;
        dbc.connect_attempts = 1;
        dbc.diag.handle_type = SQL_HANDLE_DBC;
        std::strcpy(dbc.dsn_name, "qm_bridge");
        // Registered, so that the driver's own handle checks take them.
        add_handle_to_list(KIVC_HANDLE_ENV, &env);
        add_handle_to_list(KIVC_HANDLE_DBC, &dbc);
    }
    ~test_connection()
    {
        kivc_close_link(&dbc);
        remove_handle_from_list(KIVC_HANDLE_DBC, &dbc);
        remove_handle_from_list(KIVC_HANDLE_ENV, &env);
        clear_error_list(&dbc.diag);
        clear_error_list(&env.diag);
    }
    test_connection(const test_connection &) = delete;
    test_connection &operator=(const test_connection &) = delete;
};

// A connection string parsed as the connect worker parses it.
struct parsed_string {
    qm_mem_handle *memory = qm_mem_alloc_handle(nullptr);
    con_str pairs{};

    explicit parsed_string(const std::string &text)
    {
        init_con_str(&pairs);
        parse_connection_string(&pairs, memory, text.c_str(), con_str_nts, CON_STR_NO_DEFAULT_DSN);
    }
    ~parsed_string() { qm_mem_release_handle(memory); }
    parsed_string(const parsed_string &) = delete;
    parsed_string &operator=(const parsed_string &) = delete;
};

struct record {
    std::string state;
    long native;
    std::string message;
};

inline std::vector<record> records(const client_dbc &dbc)
{
    std::vector<record> out;
    for (int n = 1; const diag_record *r = diag_get_record(&dbc.diag, n); ++n)
        out.push_back({r->sqlstate ? r->sqlstate : "", r->native, r->message ? r->message : ""});
    return out;
}

inline std::string shown(const std::vector<record> &rs)
{
    std::string s;
    for (const record &r : rs)
        s += r.state + " " + std::to_string(r.native) + " " + r.message + "\n";
    return s;
}

inline constexpr char CLIENT_PREFIX[] = "[Quillmar ODBC (Client)]";

// The server program started standalone on the port with the Flags given,
// stopped by SIGTERM (status 5) when the object goes.
class standalone_server {
public:
    standalone_server(int port, const std::string &flags, std::vector<std::string> env = {})
    {
        ::mkdir(log_dir, 0700);
        qmtest::write_settings("Flags=" + flags + "\nPort=" + std::to_string(port) + "\nLogDir=" + log_dir + "\n");
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        // The driver manager's own leaks at a driver's unload are not ours.
        s.env = std::move(env);
        s.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        const int err = ::open(error_file, O_WRONLY | O_CREAT | O_APPEND, 0600);
        s.err = err;
        pid_ = qmtest::spawn(s);
        ::close(err);
        qmtest::wait_listening(port, 10);
    }
    ~standalone_server()
    {
        ::kill(pid_, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(pid_, 30), 5) << qmtest::read_file(error_file);
        qmtest::remove_settings();
    }
    standalone_server(const standalone_server &) = delete;
    standalone_server &operator=(const standalone_server &) = delete;

    static constexpr char log_dir[] = "/tmp/qmlogs";
    static constexpr char error_file[] = "/tmp/qmlogs/server.err";
    static constexpr char audit_file[] = "/tmp/qmlogs/qmkiv_access.log";

private:
    pid_t pid_ = -1;
};

}  // namespace linktest
