// The parameter number a server names in its answer to sql_param_data is
// checked before any record of the application's descriptor is read: it
// must be 1 to COUNT and below the records allocated. No server of ours
// names another (its numbers come from its own records, which follow the
// client's), so the serving side here is one of stand-ins over the
// generated weak defaults, over loopback: it names in turn 0, a number above
// COUNT, the largest 16-bit number and then the bound parameter. The
// client's workers run on records made as the driver makes them.
#include <sql.h>
#include <sqlext.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "bind.h"
#include "client_handles.h"
#include "data_at_exec.h"
#include "diag.h"
#include "execute.h"
#include "handles.h"
#include "param_numbers_server.h"
#include "qmrpc.h"
#include "rpc_call.h"

namespace {

std::string first_record(const client_stmt *s)
{
    const diag_record *r = diag_get_record(&s->diag, 1);
    if (!r)
        return "(none)";
    return std::string(r->sqlstate ? r->sqlstate : "") + " " + std::to_string(r->native) + " " +
           (r->message ? r->message : "");
}

constexpr char interface_id[] = "1999-1014-0000000001";

TEST(ParamNumbers, ANumberOutsideTheBoundParametersIsRefusedBeforeAnyRecordIsRead)
{
    ::signal(SIGPIPE, SIG_IGN);
    int port = 0;
    const int listener = param_numbers_listen(&port);
    ASSERT_GE(listener, 0);
    const pid_t server = param_numbers_serve(listener);
    ASSERT_GT(server, 0);
    RpcHandle *rpc = RPCAllocHandle();
    ASSERT_EQ(RPCInitialise(rpc, RPC_MODE_CLIENT, 0), 0);
    ASSERT_EQ(RPCSetTransportOpts(rpc, 1, "127.0.0.1", std::to_string(port).c_str(), nullptr, nullptr, nullptr,
                                  nullptr, "5"),
              0);
    ASSERT_EQ(RPCConnect(rpc, interface_id, 1, 0), 0);
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    ASSERT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    static_cast<client_env *>(env)->odbc_version = SQL_OV_ODBC3;
    ASSERT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    auto *d = static_cast<client_dbc *>(dbc);
    d->rpc = rpc;
    d->remote_connection = 7;
    ASSERT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto *s = static_cast<client_stmt *>(stmt);

    char token[8] = "token";
    SQLLEN at_execution = SQL_DATA_AT_EXEC;
    ASSERT_EQ(kiv_SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token, 0, &at_execution),
              SQL_SUCCESS);
    ASSERT_EQ(kiv_SQLExecDirect(s, reinterpret_cast<const SQLCHAR *>("INSERT"), SQL_NTS), SQL_NEED_DATA);

    const struct {
        SQLRETURN rc;
        const char *record;
    } answers[] = {
        {SQL_ERROR, "HY000 18 [Quillmar ODBC (Client)]General error: Parameter/Column 0 not bound (ParamData)"},
        {SQL_ERROR, "HY000 18 [Quillmar ODBC (Client)]General error: Parameter/Column 2 not bound (ParamData)"},
        {SQL_ERROR, "HY000 18 [Quillmar ODBC (Client)]General error: Parameter/Column 65535 not bound (ParamData)"},
        {SQL_NEED_DATA, "(none)"},
    };
    ASSERT_EQ(param_numbers_named().size(), sizeof answers / sizeof answers[0]);
    int call = 0;
    for (const auto &a : answers) {
        SCOPED_TRACE("named " + std::to_string(param_numbers_named()[call++]));
        clear_error_list(&s->diag);
        void *guard = reinterpret_cast<void *>(std::uintptr_t{0x6A6A6A6A});
        SQLPOINTER value = guard;
        EXPECT_EQ(kiv_SQLParamData(s, &value), a.rc);
        EXPECT_EQ(first_record(s), a.record);
        EXPECT_EQ(value, a.rc == SQL_NEED_DATA ? static_cast<SQLPOINTER>(token) : guard);
        // No parameter is current after a refused number.
        EXPECT_EQ(s->dae_param, a.rc == SQL_NEED_DATA ? 1 : -1);
    }
    // A null value pointer pointer is not written.
    clear_error_list(&s->diag);
    EXPECT_EQ(kiv_SQLParamData(s, nullptr), SQL_NEED_DATA);
    EXPECT_EQ(s->dae_param, 1);

    EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    d->rpc = nullptr;
    EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    RPCDisconnect(rpc);
    RPCTerminate(rpc);
    RPCFreeHandle(rpc);
    EXPECT_TRUE(param_numbers_served_cleanly(server));
    ::close(listener);
}

}  // namespace
