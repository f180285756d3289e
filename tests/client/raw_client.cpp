// A raw test client of the server's RPC session, built on the generated
// client stubs: connects to host:port over the TCP transport, negotiates,
// runs the steps named on the command line in order and prints one line per
// step with what came back, so that shell and GoogleTest tests can drive a
// serving process without the ODBC driver.
//
//   raw_client HOST PORT STEP...
//     info ID [CAPACITY]  server_get_info   -> "info ID result=R length=L text=T"
//     attr ID             server_set_attribute -> "attr ID result=R"
//     logon USER          authenticate with the password from the environment
//                         variable RAW_CLIENT_PASSWORD, scrambled with the
//                         second variant after "attr 2", else the first
//                                           -> "logon USER result=R"
//     alloc-env           sql_alloc_handle of an environment
//                                           -> "alloc-env result=R handle=H"
//     hold                prints "held" and waits until standard input ends
//
// Before the steps: "connect=0", or "connect=1 code=C text=T" and status 2.
// A step whose call fails in the RPC runtime also prints "rpc-error code=C
// text=T" and ends the run with status 2. The password is never printed.
// The environment variable RAW_CLIENT_RETRY (attempts, 100 ms apart, default
// 1) lets a test connect to a server that is still starting.
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

constexpr char interface_uuid[] = "1999-1014-0000000001";
constexpr char tcp_driver[] = "*BSD Driver";
constexpr std::int32_t default_capacity = 256;
constexpr std::int32_t max_capacity = 65536;

void drop(RpcHandle *rpc)
{
    if (rpc == nullptr)
        return;
    RPCDisconnect(rpc);
    RPCTerminate(rpc);
    RPCFreeHandle(rpc);
}

const char *error_text(RpcHandle *rpc, int *code)
{
    const char *text = nullptr;
    *code = RPCReportError(rpc, &text);
    return text != nullptr ? text : "";
}

// One attempt; the handle when connected, else null with the reason printed
// when last is set.
RpcHandle *connect_once(const char *host, const char *port, bool last)
{
    RpcHandle *rpc = RPCAllocHandle();
    if (rpc == nullptr)
        return nullptr;
    int transport = -1;
    if (RPCInitialise(rpc, RPC_MODE_CLIENT, -1) == 0) {
        for (int i = 0;; ++i) {
            const char *name = nullptr;
            const char *description = nullptr;
            if (RPCEnumerateTransports(rpc, i, &name, &description) != 0)
                break;
            if (name != nullptr && std::strcmp(name, tcp_driver) == 0)
                transport = i;
        }
    }
    if (transport >= 0 &&
        RPCSetTransportOpts(rpc, transport, host, port, nullptr, nullptr, nullptr, nullptr, "5") == 0 &&
        RPCConnect(rpc, interface_uuid, 1, 0) == 0)
        return rpc;
    if (last) {
        int code = 0;
        const char *text = error_text(rpc, &code);
        std::printf("connect=1 code=%d text=%s\n", code, text);
    }
    drop(rpc);
    return nullptr;
}

bool rpc_failed(RpcHandle *rpc)
{
    int code = 0;
    const char *text = error_text(rpc, &code);
    if (code == 0)
        return false;
    std::printf("rpc-error code=%d text=%s\n", code, text);
    return true;
}

// The scrambled form of the password, in a buffer that is wiped after use.
struct scrambled {
    std::vector<char> bytes;
    scrambled(const char *plain, bool second)
    {
        const std::size_t n = std::strlen(plain);
        bytes.assign(2 * n + 1, '\0');
        std::memcpy(bytes.data(), plain, n);
        faze(bytes.data(), second ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
    }
    ~scrambled() { kiv_wipe(bytes.data(), bytes.size()); }
    scrambled(const scrambled &) = delete;
    scrambled &operator=(const scrambled &) = delete;
};

int run_steps(RpcHandle *rpc, int argc, char **argv)
{
    bool second_variant = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view step = argv[i];
        if (step == "info" && i + 1 < argc) {
            const auto id = static_cast<SQLINTEGER>(std::atoi(argv[++i]));
            std::int32_t length = default_capacity;
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
                length = std::atoi(argv[++i]);
            if (length < 0 || length > max_capacity)
                length = default_capacity;
            std::vector<char> block(static_cast<std::size_t>(length) + 1, '\0');
            const std::int32_t result = server_get_info(rpc, id, &length, length > 0 ? block.data() : nullptr);
            if (rpc_failed(rpc))
                return 2;
            std::printf("info %ld result=%d length=%d text=%s\n", static_cast<long>(id), result, length,
                        block.data());
        } else if (step == "attr" && i + 1 < argc) {
            const auto id = static_cast<SQLINTEGER>(std::atoi(argv[++i]));
            const std::int32_t result = server_set_attribute(rpc, id, 2, "1");
            if (rpc_failed(rpc))
                return 2;
            if (id == 2 && result == 0)
                second_variant = true;
            std::printf("attr %ld result=%d\n", static_cast<long>(id), result);
        } else if (step == "logon" && i + 1 < argc) {
            const char *user = argv[++i];
            const char *password = std::getenv("RAW_CLIENT_PASSWORD");
            scrambled secret(password != nullptr ? password : "", second_variant);
            const std::int32_t result = authenticate(rpc, user, secret.bytes.data());
            if (rpc_failed(rpc))
                return 2;
            std::printf("logon %s result=%d\n", user, result);
        } else if (step == "alloc-env") {
            std::uint32_t handle = 0;
            const SQLRETURN result = sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &handle);
            if (rpc_failed(rpc))
                return 2;
            std::printf("alloc-env result=%d handle=%u\n", result, handle);
        } else if (step == "hold") {
            std::printf("held\n");
            std::fflush(stdout);
            char discard[256];
            while (std::fgets(discard, sizeof discard, stdin) != nullptr) {
            }
        } else {
            std::printf("unknown step %s\n", argv[i]);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: raw_client HOST PORT [info ID [CAPACITY] | attr ID | logon USER | alloc-env | hold]...\n",
                   stderr);
        return 2;
    }
    int attempts = 1;
    if (const char *retry = std::getenv("RAW_CLIENT_RETRY"))
        attempts = std::max(1, std::atoi(retry));
    RpcHandle *rpc = nullptr;
    for (int a = 1; a <= attempts && rpc == nullptr; ++a) {
        rpc = connect_once(argv[1], argv[2], a == attempts);
        if (rpc == nullptr && a < attempts)
            usleep(100 * 1000);
    }
    if (rpc == nullptr)
        return 2;
    std::printf("connect=0\n");
    std::fflush(stdout);
    const int status = run_steps(rpc, argc - 3, argv + 3);
    drop(rpc);
    return status;
}
