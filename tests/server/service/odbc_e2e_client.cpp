// A test client of the serving process's ODBC service over a real RPC
// connection, built on the generated client stubs: logs on, allocates an
// environment and a connection, connects to the data source with the
// scrambled remote string, and prints one line per answer so that a test can
// compare them with the driver manager's own.
//
//   odbc_e2e_client HOST PORT USER CONNECTION-STRING [SQL...]
//
// Each SQL text runs once connected, on a statement of its own, printing
// "exec result=R" (and its "diag" lines after a failure).
//
// Lines: "connect result=R length=L", "diag N STATE NATIVE TEXT" for each
// record after a failure, "info T result=R text=X", "integer T result=R
// value=V", "functions result=R bits=HEX", "autocommit set=R get=R value=V",
// "endtran result=R", "disconnect result=R", "free result=R R". The logon
// password comes from RAW_CLIENT_PASSWORD; nothing secret is printed.
// With E2E_TRACEFILE set, once connected the client asks the server's
// driver manager to trace into that file and to load it as a translation
// library: "tracefile result=R", "trace result=R", "translate result=R".
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr char interface_uuid[] = "1999-1014-0000000001";
constexpr char tcp_driver[] = "*BSD Driver";

RpcHandle *connect_to(const char *host, const char *port)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        RpcHandle *rpc = RPCAllocHandle();
        int transport = -1;
        if (rpc && RPCInitialise(rpc, RPC_MODE_CLIENT, -1) == 0) {
            for (int i = 0;; ++i) {
                const char *name = nullptr, *description = nullptr;
                if (RPCEnumerateTransports(rpc, i, &name, &description) != 0)
                    break;
                if (name && std::strcmp(name, tcp_driver) == 0)
                    transport = i;
            }
        }
        if (transport >= 0 &&
            RPCSetTransportOpts(rpc, transport, host, port, nullptr, nullptr, nullptr, nullptr, "1") == 0 &&
            RPCConnect(rpc, interface_uuid, 1, 0) == 0)
            return rpc;
        if (rpc) {
            RPCDisconnect(rpc);
            RPCTerminate(rpc);
            RPCFreeHandle(rpc);
        }
        usleep(100 * 1000);
    }
    return nullptr;
}

void print_diags(RpcHandle *rpc, SQLSMALLINT type, std::uint32_t handle)
{
    for (SQLSMALLINT n = 1; n < 20; ++n) {
        char state[6] = {};
        char message[1024] = {};
        std::int32_t length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        if (!SQL_SUCCEEDED(sql_get_diag_rec(rpc, type, handle, n, state, &native, &length, message, sizeof message,
                                            &text_length)))
            break;
        std::printf("diag %d %.5s %ld %s\n", n, state, static_cast<long>(native), message);
    }
}

void exec_direct(RpcHandle *rpc, std::uint32_t dbc, const char *text)
{
    std::uint32_t stmt = 0;
    SQLRETURN rc = sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_STMT, dbc, &stmt);
    if (SQL_SUCCEEDED(rc))
        rc = sql_exec_direct(rpc, stmt, static_cast<std::int32_t>(std::strlen(text) + 1), text);
    std::printf("exec result=%d\n", rc);
    if (!SQL_SUCCEEDED(rc))
        print_diags(rpc, stmt ? SQL_HANDLE_STMT : SQL_HANDLE_DBC, stmt ? stmt : dbc);
    if (stmt)
        sql_free_handle(rpc, SQL_HANDLE_STMT, stmt);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fputs("usage: odbc_e2e_client HOST PORT USER CONNECTION-STRING [SQL...]\n", stderr);
        return 2;
    }
    RpcHandle *rpc = connect_to(argv[1], argv[2]);
    if (!rpc) {
        std::puts("connect-rpc failed");
        return 2;
    }
    server_set_attribute(rpc, 2, 2, "1");
    const char *password = std::getenv("RAW_CLIENT_PASSWORD");
    std::vector<char> secret(2 * std::strlen(password ? password : "") + 1, '\0');
    std::memcpy(secret.data(), password ? password : "", std::strlen(password ? password : ""));
    faze(secret.data(), FAZE_SCRAMBLE_2);
    std::printf("logon result=%d\n", authenticate(rpc, argv[3], secret.data()));
    kiv_wipe(secret.data(), secret.size());

    std::uint32_t env = 0, dbc = 0;
    sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &env);
    sql_set_env_attr(rpc, env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3);
    sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_DBC, env, &dbc);

    // The remote string travels scrambled with the variant agreed above.
    const std::string plain = argv[4];
    std::vector<char> remote(2 + 2 * plain.size() + 1, '\0');
    remote[0] = remote[1] = 'x';
    std::memcpy(remote.data() + 2, plain.data(), plain.size());
    faze(remote.data() + 2, FAZE_SCRAMBLE_2);
    char completed[512];
    std::int32_t completed_length = sizeof completed;
    const SQLRETURN rc = sql_driver_connect(rpc, dbc, static_cast<std::int32_t>(std::strlen(remote.data())),
                                            remote.data(), &completed_length, completed, sizeof completed,
                                            SQL_DRIVER_NOPROMPT);
    kiv_wipe(remote.data(), remote.size());
    std::printf("connect result=%d length=%d allx=%d\n", rc, completed_length,
                completed_length == 0 || std::string(completed, completed_length) ==
                                             std::string(static_cast<std::size_t>(completed_length), 'x'));
    if (!SQL_SUCCEEDED(rc)) {
        print_diags(rpc, SQL_HANDLE_DBC, dbc);
    } else {
        for (const SQLSMALLINT type : {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_DRIVER_NAME, SQL_IDENTIFIER_QUOTE_CHAR}) {
            char text[512] = {};
            std::int32_t length = sizeof text;
            SQLSMALLINT string_length = 0;
            const SQLRETURN r = sql_get_info_string(rpc, dbc, type, &length, text, sizeof text, &string_length);
            std::printf("info %d result=%d text=%s\n", type, r, text);
        }
        for (const SQLSMALLINT type : {SQL_GETDATA_EXTENSIONS, SQL_DEFAULT_TXN_ISOLATION}) {
            SQLINTEGER value = 0;
            SQLSMALLINT length = 0;
            const SQLRETURN r = sql_get_info_integer(rpc, dbc, type, &value, sizeof value, &length);
            std::printf("integer %d result=%d value=%ld\n", type, r, static_cast<long>(value));
        }
        SQLSMALLINT bits[250] = {};
        const SQLRETURN fr = sql_get_functions_odbc3_all(rpc, dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits);
        std::printf("functions result=%d bits=", fr);
        for (const SQLSMALLINT b : bits)
            std::printf("%04x", static_cast<unsigned>(static_cast<SQLUSMALLINT>(b)));
        std::printf("\n");
        if (const char *trace = std::getenv("E2E_TRACEFILE")) {
            const auto length = static_cast<std::int32_t>(std::strlen(trace) + 1);
            std::printf("tracefile result=%d\n",
                        sql_set_connect_attr_strbin(rpc, dbc, SQL_ATTR_TRACEFILE, length, trace, SQL_NTS));
            std::printf("trace result=%d\n",
                        sql_set_connect_attr_long(rpc, dbc, SQL_ATTR_TRACE, SQL_OPT_TRACE_ON, SQL_IS_UINTEGER));
            std::printf("translate result=%d\n",
                        sql_set_connect_attr_strbin(rpc, dbc, SQL_ATTR_TRANSLATE_LIB, length, trace, SQL_NTS));
        }
        const SQLRETURN set = sql_set_connect_attr_long(rpc, dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0);
        SQLLEN value = -1;
        const SQLRETURN get = sql_get_connect_attr_integer(rpc, dbc, SQL_ATTR_AUTOCOMMIT, &value);
        std::printf("autocommit set=%d get=%d value=%ld\n", set, get, static_cast<long>(value));
        for (int i = 5; i < argc; ++i)
            exec_direct(rpc, dbc, argv[i]);
        std::printf("endtran result=%d\n", sql_end_tran(rpc, SQL_HANDLE_DBC, dbc, SQL_COMMIT));
        std::printf("disconnect result=%d\n", sql_disconnect(rpc, dbc));
    }
    const SQLRETURN f1 = sql_free_handle(rpc, SQL_HANDLE_DBC, dbc);
    const SQLRETURN f2 = sql_free_handle(rpc, SQL_HANDLE_ENV, env);
    std::printf("free result=%d %d\n", f1, f2);
    RPCDisconnect(rpc);
    RPCTerminate(rpc);
    RPCFreeHandle(rpc);
    return 0;
}
