// A serving side in a forked process over loopback TCP, as the server program
// runs one connection: the generated catalogue exported, the logon taken as
// accepted, calls served until the client leaves, then the end of the
// connection. Its exit status is the verdict: every record freed and (in the
// sanitizer build) nothing leaked. Which handlers serve depends on what the
// test program links: the server's own, or stand-ins over the generated weak
// defaults.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "rpc_call.h"
#include "rpc_server_calls.h"
#include "service/net_connection.h"
#include "service/server_handles.h"
#include "service/server_session.h"

namespace loopback {

inline constexpr const char INTERFACE_ID[] = "1999-1014-0000000001";

// Exit statuses of the serving side.
inline constexpr int SERVED_CLEANLY = 0;
inline constexpr int SETUP_FAILED = 10;
inline constexpr int RECORDS_LEFT = 11;
inline constexpr int LEAKED = 12;

inline int listen_loopback(int *port)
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
inline int serve(int listener)
{
    const int fd = accept(listener, nullptr, nullptr);
    net_connection_info_t net{};
    std::strcpy(net.client_ip, "127.0.0.1");
    std::strcpy(net.user, "tester");
    RpcHandle *s = RPCAllocHandle();
    RPCRegisterPrivatePtr(s, &net, 0);
    if (fd < 0 || !s || RPCInitialise(s, RPC_MODE_SERVER, fd) != 0 ||
        RPCSetTransportOpts(s, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "60", nullptr) != 0 ||
        RPCExport(s, __rpc_func_defs) != 0 || RPCConnect(s, INTERFACE_ID, 1, 0) != 0)
        return SETUP_FAILED;
    // The harness accepts this session itself; the logon has tests of its own.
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

inline pid_t fork_server(int listener)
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

inline int wait_server(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Loopback : public ::testing::Test {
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

    int listener = -1;
    int port = 0;
    pid_t server = -1;
    RpcHandle *rpc = nullptr;
};

}  // namespace loopback
