// The client's RPC link against a serving peer of the test's own (the
// loopback peer of the RPC tests, in a forked process) whose catalogue
// announces sql_get_info_string with other argument kinds than this client
// was built for: the link counts that call as absent, and the calls that
// agree go on working.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "client_handles.h"
#include "handle_registry.h"
#include "con_str.h"
#include "connect_link.h"
#include "diag.h"
#include "info.h"
#include "qm_mem.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"
#include "rpc_test_util.h"

namespace {

constexpr char interface_id[] = "1999-1014-0000000001";
constexpr SQLINTEGER getdata_answer = 7;

const RpcFuncDef &client_definition(const char *name)
{
    for (const RpcFuncDef *d = rpc_client_catalogue; d->name; ++d)
        if (std::strcmp(d->name, name) == 0)
            return *d;
    ADD_FAILURE() << name << " is not in the client's catalogue";
    return rpc_client_catalogue[0];
}

// sql_get_info_integer (h s ^i s ^s, result ^s): every type answers 7.
int answer_integer(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    __RPCextractarg(&c);  // connection
    __RPCextractarg(&c);  // information type
    __RPCsetarg(&c, getdata_answer, 0, 0, nullptr);
    __RPCextractarg(&c);  // buffer length
    __RPCsetarg(&c, sizeof(SQLINTEGER), 0, 0, nullptr);
    __RPCsetarg(&c, SQL_SUCCESS, 0, 0, nullptr);
    return 0;
}

int answer_nothing(RpcArgDesc *)
{
    return 0;
}

// The peer's catalogue: sql_get_info_integer as the client expects it, and
// sql_get_info_string whose text block became a 32-bit output.
std::vector<RpcFuncDef> peer_catalogue()
{
    RpcFuncDef integer = client_definition("sql_get_info_integer");
    integer.stub = answer_integer;
    RpcFuncDef text = client_definition("sql_get_info_string");
    text.stub = answer_nothing;
    EXPECT_EQ(text.args[2].flags, RPC_ARG_BLOCK | RPC_ARG_OUT);
    text.args[2].flags = RPC_ARG_INT32 | RPC_ARG_OUT;
    return {integer, text, RpcFuncDef{}};
}

// One connection served with the catalogue until the client leaves; 0 when
// it ran to the client's orderly end.
int serve(int listener, const std::vector<RpcFuncDef> &catalogue)
{
    const int fd = accept(listener, nullptr, nullptr);
    RpcHandle *s = RPCAllocHandle();
    if (fd < 0 || !s || RPCInitialise(s, RPC_MODE_SERVER, fd) != 0 ||
        RPCSetTransportOpts(s, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "60", nullptr) != 0 ||
        RPCExport(s, catalogue.data()) != 0 || RPCConnect(s, interface_id, 1, 0) != 0)
        return 10;
    RPCRun(s);
    const char *text = nullptr;
    RPCReportError(s, &text);
    const bool orderly = text != nullptr && std::strstr(text, "Connection closed by peer") != nullptr;
    RPCDisconnect(s);
    RPCTerminate(s);
    RPCFreeHandle(s);
    return orderly ? 0 : 11;
}

}  // namespace

TEST(ClientCatalogue, ACallAnnouncedWithOtherArgumentKindsCountsAsAbsent)
{
    signal(SIGPIPE, SIG_IGN);
    int port = 0;
    const int listener = rpctest::loopback_socket(4, &port);
    ASSERT_GE(listener, 0);
    const std::vector<RpcFuncDef> catalogue = peer_catalogue();
    const pid_t peer = rpctest::fork_peer([&] { return serve(listener, catalogue); });

    client_env env{};
    std::memcpy(env.tag, ENV_TAG, 4);
    client_dbc dbc{};
    std::memcpy(dbc.tag, DBC_TAG, 4);
    dbc.environment = &env;
    dbc.net_rcvlowat = dbc.net_rcvbuf = dbc.net_sndbuf = dbc.connect_attempts = -1;
    dbc.diag.handle_type = SQL_HANDLE_DBC;
    add_handle_to_list(KIVC_HANDLE_DBC, &dbc);  // the link's callback checks it
    qm_mem_handle *memory = qm_mem_alloc_handle(nullptr);
    con_str cs{};
    init_con_str(&cs);
    const std::string text = "SERVERPORT=127.0.0.1:" + std::to_string(port);
    parse_connection_string(&cs, memory, text.c_str(), con_str_nts, CON_STR_NO_DEFAULT_DSN);

    ASSERT_EQ(rpc_connect(&dbc, &cs), SQL_SUCCESS);
    EXPECT_EQ(RPCFuncExists(dbc.rpc, "sql_get_info_string"), 0);
    EXPECT_EQ(RPCFuncExists(dbc.rpc, "sql_get_info_integer"), 1);

    // The call that agrees answers; the absent one is never sent, and what
    // the application gave it stays as it was.
    dbc.remote_connection = 1;
    SQLUINTEGER value = 0;
    EXPECT_EQ(kiv_SQLGetInfo(&dbc, SQL_GETDATA_EXTENSIONS, &value, sizeof value, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, static_cast<SQLUINTEGER>(getdata_answer));
    char name[16];
    std::memset(name, '#', sizeof name);
    SQLSMALLINT length = -9;
    EXPECT_EQ(kiv_SQLGetInfo(&dbc, SQL_DBMS_NAME, name, sizeof name, &length), SQL_ERROR);
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '#'));
    EXPECT_EQ(length, -9);
    EXPECT_EQ(dbc.link_dead, 1) << "the runtime reported the absent call to the link's callback";

    kivc_close_link(&dbc);
    EXPECT_EQ(rpctest::wait_peer(peer), 0);
    close(listener);
    clear_error_list(&dbc.diag);
    remove_handle_from_list(KIVC_HANDLE_DBC, &dbc);
    qm_mem_release_handle(memory);
}
