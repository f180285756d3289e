// The server's request decoder driven from bytes: a serving handle on one
// end of a socketpair negotiates with a fixed client parameter text, then
// RPCRun decodes the frames cut from the input (ordinals, scalars, blocks,
// compressed blocks, integer and SQLLEN arrays, variant arrays) into a
// catalogue of calls of every argument kind, until the input ends.
//
// Input: byte 0 chooses the client's parameters (bit 0 compression offered,
// bit 1 the other byte order, bit 2 a "VMS" system type) and whether an
// admission routine stands in front as a logon gate would (bit 3: every
// block bounded, every call but authenticate refused, so that its inputs
// are skipped); then frames, each a 16-bit big-endian length (cut to 4096)
// and that many bytes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../rpc/rpc_call_test_util.h"

namespace {

void send_message(int fd, const void *bytes, std::size_t n)
{
    unsigned char h[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                          static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    (void)!write(fd, h, 4);
    if (n > 0)
        (void)!write(fd, bytes, n);
}

int refuse(RpcArgDesc *)
{
    return 0;
}

RpcAdmission admit_like_a_gate(RpcHandle *, const RpcFuncDef *call, void *)
{
    const bool open = std::strcmp(call->name, "authenticate") == 0;
    return RpcAdmission{4096, 4096, open ? nullptr : refuse};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    rpctest::PeerParams p;
    p.compress = (data[0] & 1) ? "1" : "0";
    if (data[0] & 2)
        p.mark = rpctest::reversed_mark();
    if (data[0] & 4)
        p.type = "OpenVMS";

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    int big = 4 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // A reply that does not fit fails instead of blocking the run.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    std::string params = p.text();
    send_message(fds[1], params.c_str(), params.size() + 1);
    std::size_t at = 1;
    while (at + 2 <= size) {
        std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        n = std::min({n, std::size_t{4096}, size - at});
        send_message(fds[1], data + at, n);
        at += n;
    }
    shutdown(fds[1], SHUT_WR);

    RpcHandle *h = RPCAllocHandle();
    RPCInitialise(h, RPC_MODE_SERVER, fds[0]);
    RPCExport(h, rpctest::test_table().data());
    RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (data[0] & 8)
        RPCRegisterAdmitFn(h, admit_like_a_gate, nullptr);
    if (RPCConnect(h, rpctest::iface, 1, 0) == 0)
        RPCRun(h);
    RPCDisconnect(h);
    RPCTerminate(h);
    RPCFreeHandle(h);
    close(fds[0]);
    close(fds[1]);
    return 0;
}
