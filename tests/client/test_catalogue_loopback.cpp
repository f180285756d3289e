// The call catalogue between two processes over loopback TCP: the serving
// side exports the generated catalogue and serves calls through the
// generated server stubs; this side reads the catalogue exchange byte by
// byte, and calls through the generated client stubs. The serving side's
// handlers are stand-ins over the generated weak defaults, to watch what the
// stubs of both sides carry (test_records_loopback.cpp runs the server's own
// handlers the same way).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_fixture.h"
#include "rpc_client_calls.h"

using loopback::SERVED_CLEANLY;

namespace {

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

using CatalogueLoopback = loopback::Loopback;

}  // namespace

// ---- stand-ins for the handlers these tests watch ---------------------------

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

// The diagnostic call, whose SQLSTATE block the client stub sizes itself:
// the native error reports the capacity it offered.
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
    // The catalogue's texts as the protocol gives them, one of each kind of
    // argument: blocks, scalars, handles, text cells, variant and octet
    // arrays, the RPC handle left out, a 32-bit result.
    struct golden {
        int ordinal;
        const char *text;
    };
    const golden rows[] = {
        {146, "B146!authenticate!1028!0!n!1028!0!n!2050!0!n!"},
        {145, "B145!sql_alloc_handle!1026!0!n!1025!0!n!1088!0!n!2112!0!n!2049!0!n!"},
        {91, "B91!sql_exec_direct!1088!0!n!1028!0!n!2049!0!n!"},
        {62, "B62!fetch_bound_colswv!1088!0!n!2304!0!n!2049!0!n!"},
        {57, "B57!fetch_bound_col_float!1088!0!n!1025!0!n!2176!0!n!264192!0!n!133120!0!n!2049!0!n!"},
        {46, "B46!get_data_float!1088!0!n!1025!0!n!1025!0!n!2176!0!n!34816!0!n!2049!0!n!"},
        {6, "B6!server_get_info!1026!0!n!2052!0!n!2050!0!n!"},
        {0, "B0!spare4!1088!0!n!1028!0!n!2052!0!n!2049!0!n!"},
    };
    for (const golden &g : rows) {
        const std::string &t = texts[static_cast<std::size_t>(g.ordinal)];
        EXPECT_EQ(t.substr(0, t.size() - 1), g.text);
    }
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

TEST_F(CatalogueLoopback, AnUnservedCallAnswersErrorAndTheSessionGoesOn)
{
    connect_client();
    EXPECT_EQ(sql_prepare(rpc, 0x1234, 2, "x", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(put_data_float(rpc, 1, 1.5f, 4), SQL_SUCCESS);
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
    loopback::wait_server(server);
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
