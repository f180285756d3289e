// The call catalogue between two processes over loopback TCP: the serving
// side exports the generated catalogue and serves calls through the
// generated server stubs; this side reads the catalogue exchange byte by
// byte, and calls through the generated client stubs, allocating and freeing
// every kind of record against the real driver manager. When the client
// leaves, the serving side must have freed every record (and, in the
// sanitizer build, leaked nothing).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "rpc_call.h"
#include "rpc_client_calls.h"
#include "rpc_server_calls.h"
#include "service/server_handles.h"
#include "service/server_session.h"

namespace {

constexpr const char INTERFACE_ID[] = "1999-1014-0000000001";
constexpr const char PG[] = "qm_pg";

// Exit statuses of the serving side.
constexpr int SERVED_CLEANLY = 0;
constexpr int SETUP_FAILED = 10;
constexpr int RECORDS_LEFT = 11;
constexpr int LEAKED = 12;

int listen_loopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
        return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// The serving side: one connection, the generated catalogue, calls until the
// client leaves, then the end of the connection as the server program ends it.
int serve(int listener)
{
    const int fd = accept(listener, nullptr, nullptr);
    RpcHandle *s = RPCAllocHandle();
    if (fd < 0 || !s || RPCInitialise(s, RPC_MODE_SERVER, fd) != 0 ||
        RPCSetTransportOpts(s, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "60", nullptr) != 0 ||
        RPCExport(s, __rpc_func_defs) != 0 || RPCConnect(s, INTERFACE_ID, 1, 0) != 0)
        return SETUP_FAILED;
    // The logon is not built yet: the harness accepts this session itself.
    server_logon_accepted(s);
    RPCRun(s);
    RPCDisconnect(s);
    RPCTerminate(s);  // runs the terminate function while an environment lives
    RPCFreeHandle(s);
    if (handle_live_count() != 0)
        return RECORDS_LEFT;
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0)
        return LEAKED;
#endif
    return SERVED_CLEANLY;
}

pid_t fork_server(int listener)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int status = SETUP_FAILED;
        try {
            status = serve(listener);
        } catch (...) {
        }
        _exit(status);
    }
    return pid;
}

int wait_server(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One transport message: a 4-byte big-endian length, then the bytes.
bool read_all(int fd, void *p, std::size_t n)
{
    auto *b = static_cast<char *>(p);
    while (n > 0) {
        const ssize_t r = recv(fd, b, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool read_message(int fd, std::string *out)
{
    unsigned char h[4];
    if (!read_all(fd, h, 4))
        return false;
    const std::uint32_t n = (std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) |
                            (std::uint32_t(h[2]) << 8) | h[3];
    if (n > 4096)
        return false;
    out->assign(n, '\0');
    return read_all(fd, out->data(), n);
}

bool send_message(int fd, const std::string &m)
{
    const auto n = static_cast<std::uint32_t>(m.size());
    std::string w = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
    w += m;
    return send(fd, w.data(), w.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(w.size());
}

class CatalogueLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        listener = listen_loopback(&port);
        ASSERT_GE(listener, 0);
        server = fork_server(listener);
        ASSERT_GT(server, 0);
    }
    void TearDown() override
    {
        if (rpc) {
            RPCDisconnect(rpc);
            RPCTerminate(rpc);
            RPCFreeHandle(rpc);
        }
        if (server > 0)
            wait_server(server);
        close(listener);
    }

    // A client handle connected and negotiated with the serving side.
    void connect_client()
    {
        rpc = RPCAllocHandle();
        ASSERT_NE(rpc, nullptr);
        const std::string p = std::to_string(port);
        ASSERT_EQ(RPCInitialise(rpc, RPC_MODE_CLIENT, 0), 0);
        ASSERT_EQ(RPCSetTransportOpts(rpc, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr, "5"), 0);
        ASSERT_EQ(RPCConnect(rpc, INTERFACE_ID, 1, 0), 0);
    }

    // Leaves and collects the serving side's verdict.
    int finish()
    {
        RPCDisconnect(rpc);
        RPCTerminate(rpc);
        RPCFreeHandle(rpc);
        rpc = nullptr;
        const int status = wait_server(server);
        server = -1;
        return status;
    }

    std::uint32_t alloc(SQLSMALLINT type, std::uint32_t input)
    {
        std::uint32_t out = 0;
        const SQLRETURN rc = sql_alloc_handle(rpc, SQL_OV_ODBC3, type, input, &out);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "allocating type " << type << ": " << rc;
        EXPECT_NE(out, 0u);
        return out;
    }

    // Environment (ODBC 3), a connection to the PostgreSQL data source, a
    // statement and an explicit descriptor.
    void open_all()
    {
        env = alloc(SQL_HANDLE_ENV, 0);
        ASSERT_EQ(sql_set_env_attr(rpc, env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
        dbc = alloc(SQL_HANDLE_DBC, env);
        const SQLRETURN rc = sql_connect(rpc, dbc, sizeof PG, PG, 0, nullptr, 0, nullptr);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "connecting to " << PG;
        stmt = alloc(SQL_HANDLE_STMT, dbc);
        desc = alloc(SQL_HANDLE_DESC, dbc);
    }

    int listener = -1;
    int port = 0;
    pid_t server = -1;
    RpcHandle *rpc = nullptr;
    std::uint32_t env = 0, dbc = 0, stmt = 0, desc = 0;
};

}  // namespace

// ---- handlers of later calls, reduced to what these tests need ------------
// (the environment attribute and connect handlers are not written yet; the
// serving side uses these instead of the generated failing defaults)

SQLRETURN s_sql_set_env_attr(std::uint32_t env, SQLINTEGER attribute, SQLINTEGER value)
{
    server_env *e = lookup_env(env);
    if (!e)
        return SQL_INVALID_HANDLE;
    return SQLSetEnvAttr(e->driver, attribute, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(value)), 0);
}

SQLRETURN s_sql_connect(std::uint32_t dbc, std::int32_t, const char *server, std::int32_t, const char *,
                        std::int32_t, const char *)
{
    server_dbc *c = lookup_dbc(dbc);
    if (!c)
        return SQL_INVALID_HANDLE;
    return SQLConnect(c->driver, (SQLCHAR *)server, SQL_NTS, nullptr, 0, nullptr, 0);
}

SQLRETURN s_sql_disconnect(std::uint32_t dbc)
{
    server_dbc *c = lookup_dbc(dbc);
    if (!c)
        return SQL_INVALID_HANDLE;
    return SQLDisconnect(c->driver);
}

// Typed calls whose handlers answer fixed values, to watch the client stubs'
// conversions; values[0] of the fetch reports the count the handler was given.
SQLRETURN s_get_data_double(std::uint32_t, SQLSMALLINT, SQLSMALLINT, double *value, SQLLEN *ind)
{
    *value = 123.4567890123457;
    *ind = 8;
    return SQL_SUCCESS;
}

SQLRETURN s_fetch_bound_col_double(std::uint32_t, SQLSMALLINT, std::int32_t *count, double *values,
                                   std::int32_t *octets_length, SQLULEN *, std::int32_t *ind_length, SQLLEN *)
{
    values[0] = *count;
    values[1] = -2.5;
    values[2] = 1e100;
    *count = 3;
    *octets_length = 0;
    *ind_length = 0;
    return SQL_SUCCESS;
}

SQLRETURN s_put_data_float(std::uint32_t, float value, SQLLEN ind)
{
    return value == 1.5f && ind == 4 ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN s_sql_get_diag_rec(SQLSMALLINT, std::uint32_t, SQLSMALLINT, std::int32_t *state_length, char *state,
                             SQLINTEGER *native, std::int32_t *message_length, char *message, SQLSMALLINT,
                             SQLSMALLINT *text_length)
{
    *native = *state_length;  // the capacity the client offered
    std::memcpy(state, "HY000", 6);
    *state_length = 6;
    if (*message_length >= 6)
        std::memcpy(message, "hello", 6);
    *message_length = 6;
    *text_length = 5;
    return SQL_SUCCESS;
}

namespace {

TEST_F(CatalogueLoopback, TheExchangeAnnouncesEveryCallWithItsOrdinalAndText)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    std::string magic, version, params, m;
    ASSERT_TRUE(read_message(fd, &magic));
    EXPECT_EQ(magic, std::string("87FA9694", 9));
    ASSERT_TRUE(read_message(fd, &version));
    EXPECT_EQ(version, std::string("1:0:1999-1014-0000000001", 25));
    ASSERT_TRUE(read_message(fd, &params));
    ASSERT_TRUE(send_message(fd, std::string("01:Linux^04:4^10:4^", 20)));
    ASSERT_TRUE(read_message(fd, &m));
    EXPECT_EQ(m, "A");

    // The calls come in list order: the table's last entry first, numbered 0.
    std::vector<std::string> texts;
    while (read_message(fd, &m) && m != "C")
        texts.push_back(m);
    EXPECT_EQ(m, "C");
    ASSERT_EQ(texts.size(), 147u);
    for (int ordinal = 0; ordinal < 147; ++ordinal) {
        const std::string &t = texts[static_cast<std::size_t>(ordinal)];
        const std::string name = __rpc_func_defs[146 - ordinal].name;
        const std::string head = "B" + std::to_string(ordinal) + "!" + name + "!";
        EXPECT_EQ(t.compare(0, head.size(), head), 0) << t;
        EXPECT_EQ(t.back(), '\0') << name;
    }
    // Each announced call has exactly the arguments that the client stubs send.
    for (const RpcFuncDef *d = rpc_client_catalogue; d->name; ++d) {
        std::string expected;
        for (int k = 0; k < RPC_MAX_ARGS && d->args[k].flags; ++k)
            expected += std::to_string(d->args[k].flags) + "!0!n!";
        const int ordinal = 146 - static_cast<int>(d - rpc_client_catalogue);
        const std::string &t = texts[static_cast<std::size_t>(ordinal)];
        const std::string head = "B" + std::to_string(ordinal) + "!" + d->name + "!";
        EXPECT_EQ(t, head + expected + std::string(1, '\0')) << d->name;
    }
    const auto text_of = [&](int ordinal) {
        const std::string &t = texts[static_cast<std::size_t>(ordinal)];
        return t.substr(0, t.size() - 1);
    };
    EXPECT_EQ(text_of(146), "B146!authenticate!1028!0!n!1028!0!n!2050!0!n!");
    EXPECT_EQ(text_of(91), "B91!sql_exec_direct!1088!0!n!1028!0!n!2049!0!n!");
    EXPECT_EQ(text_of(145), "B145!sql_alloc_handle!1026!0!n!1025!0!n!1088!0!n!2112!0!n!2049!0!n!");
    EXPECT_EQ(text_of(57), "B57!fetch_bound_col_float!1088!0!n!1025!0!n!2176!0!n!264192!0!n!133120!0!n!2049!0!n!");
    EXPECT_EQ(text_of(0), "B0!spare4!1088!0!n!1028!0!n!2052!0!n!2049!0!n!");
    close(fd);
}

TEST_F(CatalogueLoopback, TheClientImportsEveryCallOfTheCatalogue)
{
    connect_client();
    for (const RpcFuncDef *d = __rpc_func_defs; d->name; ++d)
        EXPECT_EQ(RPCFuncExists(rpc, d->name), 1) << d->name;
    EXPECT_EQ(RPCFuncExists(rpc, "no_such_call"), 0);
    EXPECT_EQ(finish(), SERVED_CLEANLY);
}

TEST_F(CatalogueLoopback, RecordsAreAllocatedValidatedAndFreedThroughTheStubs)
{
    connect_client();
    open_all();
    // A second statement, freed at once, gives a stale identity.
    const std::uint32_t stale = alloc(SQL_HANDLE_STMT, dbc);
    ASSERT_EQ(sql_free_handle(rpc, SQL_HANDLE_STMT, stale), SQL_SUCCESS);

    struct bad_case {
        const char *what;
        SQLSMALLINT type;
        std::uint32_t handle;
    };
    const bad_case cases[] = {
        {"null statement", SQL_HANDLE_STMT, 0},
        {"random connection", SQL_HANDLE_DBC, 0x9E3779B9},
        {"random descriptor", SQL_HANDLE_DESC, 0xFFFFFFFF},
        {"freed statement", SQL_HANDLE_STMT, stale},
        {"connection as statement", SQL_HANDLE_STMT, dbc},
        {"statement as descriptor", SQL_HANDLE_DESC, stmt},
        {"descriptor as environment", SQL_HANDLE_ENV, desc},
    };
    for (const bad_case &c : cases)
        EXPECT_EQ(sql_free_handle(rpc, c.type, c.handle), SQL_INVALID_HANDLE) << c.what;
    std::uint32_t out = 5;
    EXPECT_EQ(sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_STMT, env, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(out, 0u);

    // A call whose handler is not written yet fails as a call, not as a link.
    EXPECT_EQ(sql_prepare(rpc, stmt, 9, "SELECT 1", SQL_NTS), SQL_ERROR);

    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(sql_disconnect(rpc, dbc), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_ENV, env), SQL_INVALID_HANDLE);
    EXPECT_EQ(finish(), SERVED_CLEANLY);
}

TEST_F(CatalogueLoopback, TheEndOfTheConnectionFreesEveryRecord)
{
    connect_client();
    open_all();
    alloc(SQL_HANDLE_STMT, dbc);
    const std::uint32_t env_b = alloc(SQL_HANDLE_ENV, 0);
    ASSERT_EQ(sql_set_env_attr(rpc, env_b, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
    alloc(SQL_HANDLE_DBC, env_b);
    // The client leaves without freeing anything.
    EXPECT_EQ(finish(), SERVED_CLEANLY);
}

TEST_F(CatalogueLoopback, AnUnservedCallAnswersErrorAndTheSessionGoesOn)
{
    connect_client();
    EXPECT_EQ(sql_prepare(rpc, 0x1234, 2, "x", SQL_NTS), SQL_ERROR);
    std::uint32_t out = 0;
    EXPECT_EQ(sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &out), SQL_SUCCESS);
    EXPECT_NE(out, 0u);
    EXPECT_EQ(finish(), SERVED_CLEANLY);
}

TEST_F(CatalogueLoopback, TypedValuesCrossAsTextCellsAndFixedBlocksKeepTheirSize)
{
    connect_client();
    double d = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(get_data_double(rpc, 1, 1, SQL_C_DOUBLE, &d, &ind), SQL_SUCCESS);
    EXPECT_EQ(d, 123.4567890123457);
    EXPECT_EQ(ind, 8);

    std::int32_t count = 10;
    double values[10] = {};
    std::int32_t octets_length = 80, ind_length = 80;
    SQLULEN octets[10];
    SQLLEN inds[10];
    EXPECT_EQ(fetch_bound_col_double(rpc, 1, 1, &count, values, &octets_length, octets, &ind_length, inds),
              SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(values[0], 10.0);
    EXPECT_EQ(values[1], -2.5);
    EXPECT_EQ(values[2], 1e100);
    EXPECT_EQ(octets_length, 0);

    EXPECT_EQ(put_data_float(rpc, 1, 1.5f, 4), SQL_SUCCESS);

    char state[6] = {};
    SQLINTEGER native = 0;
    char message[64] = {};
    std::int32_t message_length = sizeof message;
    SQLSMALLINT text_length = 0;
    EXPECT_EQ(sql_get_diag_rec(rpc, SQL_HANDLE_STMT, 1, 1, state, &native, &message_length, message,
                               sizeof message, &text_length),
              SQL_SUCCESS);
    EXPECT_EQ(native, 6);
    EXPECT_STREQ(state, "HY000");
    EXPECT_EQ(message_length, 6);
    EXPECT_STREQ(message, "hello");
    EXPECT_EQ(text_length, 5);
    EXPECT_EQ(finish(), SERVED_CLEANLY);
}

TEST_F(CatalogueLoopback, AFailedExchangeAnswersErrorAndLeavesTheOutputsAlone)
{
    connect_client();
    kill(server, SIGKILL);
    wait_server(server);
    server = -1;
    char state[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    SQLINTEGER native = 77;
    char message[16] = "untouched";
    std::int32_t message_length = sizeof message;
    SQLSMALLINT text_length = 55;
    EXPECT_EQ(sql_get_diag_rec(rpc, SQL_HANDLE_STMT, 1, 1, state, &native, &message_length, message,
                               sizeof message, &text_length),
              SQL_ERROR);
    EXPECT_EQ(native, 77);
    EXPECT_EQ(message_length, 16);
    EXPECT_EQ(text_length, 55);
    EXPECT_EQ(state[0], 'x');
    EXPECT_EQ(authenticate(rpc, "user", "secret"), -1);
}

}  // namespace
