// Helpers of the call-level tests: a test catalogue whose calls take and
// return every argument kind, a serving peer in a forked process over
// loopback TCP, and in-process peers on a socketpair whose other end the
// test drives byte by byte (preloaded negotiation, crafted frames).
#pragma once

#include <fcntl.h>
#include <sys/socket.h>

#include <sqltypes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rpc_call.h"
#include "rpc_handle.h"
#include "rpc_negotiate.h"
#include "rpc_test_util.h"

namespace rpctest {

inline constexpr const char *iface = "1999-1014-0000000001";
inline constexpr std::uint32_t IN = RPC_ARG_IN;
inline constexpr std::uint32_t OUT = RPC_ARG_OUT;
inline constexpr const char *test_password = "s3cret-pw";

// ---- The test catalogue's stubs -------------------------------------------

template <typename T>
T arg_value(RpcArgDesc **c)
{
    T v;
    std::memcpy(&v, __RPCextractarg(c), sizeof v);
    return v;
}

inline RpcArgDesc *arg_desc(RpcArgDesc **c) { return static_cast<RpcArgDesc *>(__RPCextractarg(c)); }

// x m m ^i: 1 when the password matches, else -1.
inline int stub_authenticate(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    (void)__RPCextractarg(&c);
    (void)arg_desc(&c);
    RpcArgDesc *pw = arg_desc(&c);
    bool ok = pw->value != 0 && pw->size == static_cast<std::int32_t>(std::strlen(test_password) + 1) &&
              std::memcmp(reinterpret_cast<void *>(pw->value), test_password, static_cast<std::size_t>(pw->size)) == 0;
    __RPCsetarg(&c, ok ? 1 : static_cast<std::uint64_t>(-1), 0, 0, nullptr);
    return 0;
}

// s i int64 l u h, then the same six as outputs: echoes each value.
inline int stub_echo_scalars(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    auto v16 = arg_value<std::int16_t>(&c);
    auto v32 = arg_value<std::int32_t>(&c);
    auto v64 = arg_value<std::int64_t>(&c);
    auto vl = arg_value<SQLLEN>(&c);
    auto vu = arg_value<SQLULEN>(&c);
    auto vh = arg_value<std::uint32_t>(&c);
    __RPCsetarg(&c, static_cast<std::uint64_t>(v16), 0, 0, nullptr);
    __RPCsetarg(&c, static_cast<std::uint64_t>(v32), 0, 0, nullptr);
    __RPCsetarg(&c, static_cast<std::uint64_t>(v64), 0, 0, nullptr);
    __RPCsetarg(&c, static_cast<std::uint64_t>(vl), 0, 0, nullptr);
    __RPCsetarg(&c, static_cast<std::uint64_t>(vu), 0, 0, nullptr);
    __RPCsetarg(&c, vh, 0, 0, nullptr);
    return 0;
}

// Copies as much of in as the out buffer holds.
inline void copy_out(RpcArgDesc **c, const RpcArgDesc *in)
{
    RpcArgDesc *out = *c;
    std::int32_t n = std::min(in->size, out->size);
    if (n > 0)
        std::memcpy(reinterpret_cast<void *>(out->value), reinterpret_cast<void *>(in->value),
                    static_cast<std::size_t>(n));
    __RPCsetarg(c, 0, 0, n > 0 ? n : 0, reinterpret_cast<void *>(out->value));
}

// m ^m
inline int stub_echo_block(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    RpcArgDesc *in = arg_desc(&c);
    copy_out(&c, in);
    return 0;
}

// S I Q L U ^S ^I ^Q ^L ^U
inline int stub_echo_arrays(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    RpcArgDesc *in[5];
    for (auto &p : in)
        p = arg_desc(&c);
    for (auto *p : in)
        copy_out(&c, p);
    return 0;
}

// w ^w: each output item takes the input item's type and as much of its
// value as the output buffer holds.
inline int stub_echo_wv(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    RpcArgDesc *in = arg_desc(&c);
    RpcArgDesc *out = arg_desc(&c);
    auto *ii = reinterpret_cast<RpcWvItem *>(in->value);
    auto *oi = reinterpret_cast<RpcWvItem *>(out->value);
    for (std::int32_t i = 0; i < std::min(in->size, out->size); ++i) {
        std::int32_t n = std::min(ii[i].length, oi[i].length);
        // A handle item's length stays 0; its buffer holds 4 bytes.
        if (ii[i].type == RPC_ARG_HANDLE && oi[i].type == RPC_ARG_HANDLE)
            n = 4;
        if (n > 0 && ii[i].data != nullptr && oi[i].data != nullptr)
            std::memcpy(oi[i].data, ii[i].data, static_cast<std::size_t>(n));
        oi[i].type = oi[i].data != nullptr || ii[i].type == 0 ? ii[i].type : 0;
        oi[i].length = n;
    }
    return 0;
}

inline unsigned char pattern_byte(std::size_t i) { return static_cast<unsigned char>((i * 131 + 7) & 0xFF); }

// i ^m: n pattern bytes; with capacity 0 the handler hands over its own.
// n = -1: the whole block, written as a driver that overruns writes it, with
// a terminator before the block and one after it.
inline int stub_give_block(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    auto n = std::min(arg_value<std::int32_t>(&c), std::int32_t{1 << 20});
    RpcArgDesc *out = c;
    unsigned char *p = reinterpret_cast<unsigned char *>(out->value);
    if (n == -1 && p != nullptr) {
        n = out->size;
        p[-1] = '\0';
        p[n] = '\0';
    }
    if (p == nullptr && n > 0)
        p = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(n)));
    for (std::int32_t i = 0; i < n && p != nullptr && (out->value == 0 || i < out->size); ++i)
        p[i] = pattern_byte(static_cast<std::size_t>(i));
    __RPCsetarg(&c, 0, 0, n, p);
    return 0;
}

// ^m: the text "hello" given with size -3.
inline int stub_give_text(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    char *p = static_cast<char *>(std::malloc(16));
    std::strcpy(p, "hello");
    __RPCsetarg(&c, 0, 0, -3, p);
    return 0;
}

// m ^i ^i: the length received and the sum of its bytes.
inline int stub_sink_block(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    RpcArgDesc *in = arg_desc(&c);
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < in->size; ++i)
        sum += reinterpret_cast<unsigned char *>(in->value)[i];
    __RPCsetarg(&c, static_cast<std::uint64_t>(in->size), 0, 0, nullptr);
    __RPCsetarg(&c, sum, 0, 0, nullptr);
    return 0;
}

// s ^i: the 16-bit value as this side's memory holds it.
inline int stub_seen_int16(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    auto v = arg_value<std::uint16_t>(&c);
    __RPCsetarg(&c, v, 0, 0, nullptr);
    return 0;
}

// s in and out: the value plus 1.
inline int stub_inout(RpcArgDesc *first)
{
    RpcArgDesc *c = first;
    auto v = arg_value<std::int16_t>(&c);
    c = first;
    __RPCsetarg(&c, static_cast<std::uint64_t>(v + 1), 0, 0, nullptr);
    return 0;
}

inline RpcArgDesc d(std::uint32_t flags) { return RpcArgDesc{flags, nullptr, 0, 0, 0}; }

inline RpcFuncDef def(const char *name, int (*stub)(RpcArgDesc *), std::vector<std::uint32_t> flags)
{
    RpcFuncDef f{};
    f.name = name;
    f.stub = stub;
    for (std::size_t i = 0; i < flags.size(); ++i)
        f.args[i] = d(flags[i]);
    return f;
}

// The test catalogue in table order (the last entry has ordinal 0).
inline const std::vector<RpcFuncDef> &test_table()
{
    using namespace std;
    static const vector<RpcFuncDef> t = [] {
        const std::uint32_t s = RPC_ARG_INT16, i = RPC_ARG_INT32, q = RPC_ARG_INT64, l = RPC_ARG_SQLLEN,
                            u = RPC_ARG_SQLULEN, h = RPC_ARG_HANDLE, m = RPC_ARG_BLOCK,
                            S = RPC_ARG_INT16_ARRAY, I = RPC_ARG_INT32_ARRAY, Q = RPC_ARG_INT64_ARRAY,
                            L = RPC_ARG_SQLLEN_ARRAY, U = RPC_ARG_SQLULEN_ARRAY, w = RPC_ARG_WV,
                            x = RPC_ARG_RPCHANDLE;
        vector<RpcFuncDef> v;
        v.push_back(def("authenticate", stub_authenticate, {x | IN, m | IN, m | IN, i | OUT}));
        v.push_back(def("echo_scalars", stub_echo_scalars,
                        {s | IN, i | IN, q | IN, l | IN, u | IN, h | IN, s | OUT, i | OUT, q | OUT,
                         l | OUT, u | OUT, h | OUT}));
        v.push_back(def("echo_block", stub_echo_block, {m | IN, m | OUT}));
        v.push_back(def("echo_arrays", stub_echo_arrays,
                        {S | IN, I | IN, Q | IN, L | IN, U | IN, S | OUT, I | OUT, Q | OUT, L | OUT, U | OUT}));
        v.push_back(def("echo_wv", stub_echo_wv, {w | IN, w | OUT}));
        v.push_back(def("give_block", stub_give_block, {i | IN, m | OUT}));
        v.push_back(def("give_text", stub_give_text, {m | OUT}));
        v.push_back(def("sink_block", stub_sink_block, {m | IN, i | OUT, i | OUT}));
        v.push_back(def("seen_int16", stub_seen_int16, {s | IN, i | OUT}));
        v.push_back(def("inout", stub_inout, {s | IN | OUT}));
        v.push_back(RpcFuncDef{});
        return v;
    }();
    return t;
}

// ---- Transport messages on a raw descriptor -------------------------------

inline bool write_msg(int fd, const std::string &bytes)
{
    return write_header(fd, static_cast<std::uint32_t>(bytes.size())) && write_all(fd, bytes.data(), bytes.size());
}

inline bool read_msg(int fd, std::string *out)
{
    unsigned char h[4];
    if (!read_all(fd, h, 4))
        return false;
    std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
    out->assign(n, '\0');
    return n == 0 || read_all(fd, out->data(), n);
}

inline std::string with_nul(const std::string &s) { return s + std::string(1, '\0'); }

inline std::string native_mark()
{
    const std::uint16_t m = 0x1199;
    return std::string(reinterpret_cast<const char *>(&m), 2);
}

inline std::string reversed_mark()
{
    std::string m = native_mark();
    return std::string{m[1], m[0]};
}

// A parameter text as a peer would send it.
struct PeerParams {
    std::string type = "Linux", info = "6.1", cpu = "x86_64", ptr = "4", tracing, mark = native_mark(),
                compress = "1", sqllen = "4";
    std::string text() const
    {
        return "01:" + type + "^02:" + info + "^03:" + cpu + "^04:" + ptr + "^05:" + tracing + "^06:" + mark +
               "^07:" + compress + "^10:" + sqllen + "^";
    }
};

inline PeerParams uncompressed()
{
    PeerParams p;
    p.compress = "0";
    return p;
}

// ---- Frames written by hand ------------------------------------------------

struct Bytes {
    std::string b;
    Bytes &u8(unsigned v) { b.push_back(static_cast<char>(v)); return *this; }
    template <typename T>
    Bytes &le(T v)
    {
        b.append(reinterpret_cast<const char *>(&v), sizeof v);
        return *this;
    }
    Bytes &raw(const std::string &s) { b += s; return *this; }
};

// ---- A server on one end of a socketpair, driven from the other end --------

struct InProcServer {
    int fds[2] = {-1, -1};
    RpcHandle *h = nullptr;
    std::vector<std::string> negotiation;  // what the server sent while connecting
    int connect_rc = -1;

    explicit InProcServer(const std::string &client_params, const char *tracing = nullptr)
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        write_msg(fds[1], with_nul(client_params));
        h = RPCAllocHandle();
        if (tracing)
            SetTracing(h, tracing);
        RPCInitialise(h, RPC_MODE_SERVER, fds[0]);
        RPCExport(h, test_table().data());
        RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        connect_rc = RPCConnect(h, iface, 1, 0);
        if (connect_rc == 0) {
            std::string m;
            while (read_msg(fds[1], &m)) {
                negotiation.push_back(m);
                if (m == "C")
                    break;
            }
        }
    }
    ~InProcServer()
    {
        RPCDisconnect(h);
        RPCTerminate(h);
        RPCFreeHandle(h);
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    // Sends the frames, ends the stream and serves until the failure.
    int serve(const std::vector<std::string> &frames)
    {
        for (const auto &f : frames)
            write_msg(fds[1], f);
        shutdown(fds[1], SHUT_WR);
        RPCRun(h);
        shutdown(fds[0], SHUT_WR);  // so that replies() meets the end
        return RPCReportError(h, nullptr);
    }
    std::vector<std::string> replies()
    {
        std::vector<std::string> out;
        std::string m;
        while (read_msg(fds[1], &m))
            out.push_back(m);
        return out;
    }
    std::int16_t ordinal_of(const char *name) const
    {
        for (const auto &e : h->call_list)
            if (e->name == name)
                return static_cast<std::int16_t>(e->def.ordinal);
        return -1;
    }
};

// The 'B' texts of the test catalogue with their ordinals, as a server sends them.
inline std::vector<std::string> test_catalogue_texts()
{
    RpcHandle *h = RPCAllocHandle();
    RPCExport(h, test_table().data());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < h->call_list.size(); ++i)
        out.push_back(rpc_catalogue_text(h->call_list[i]->def, static_cast<int>(i)));
    RPCFreeHandle(h);
    return out;
}

// ---- A client on one end of a socketpair, its server played by the test ----

struct InProcClient {
    int fds[2] = {-1, -1};
    RpcHandle *h = nullptr;
    int connect_rc = -1;

    // Preloads the server's side of the negotiation and then the frames of
    // the replies, and connects.
    InProcClient(const std::vector<std::string> &server_messages, const std::vector<std::string> &replies = {},
                 bool offer_compression = true)
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        for (const auto &m : server_messages)
            write_msg(fds[1], m);
        for (const auto &r : replies)
            write_msg(fds[1], r);
        shutdown(fds[1], SHUT_WR);  // after these, the peer has nothing more to say
        h = RPCAllocHandle();
        rpc_test_set_compression(h, offer_compression);
        RPCInitialise(h, RPC_MODE_CLIENT, fds[0]);
        RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        connect_rc = RPCConnect(h, iface, 1, 0);
    }
    ~InProcClient()
    {
        RPCDisconnect(h);
        RPCTerminate(h);
        RPCFreeHandle(h);
        close(fds[0]);
        close(fds[1]);
    }
    int code() { return RPCReportError(h, nullptr); }
    // What the client sent: its parameter text, then the frames of its requests.
    std::vector<std::string> sent()
    {
        shutdown(fds[0], SHUT_WR);
        std::vector<std::string> out;
        std::string m;
        while (read_msg(fds[1], &m))
            out.push_back(m);
        return out;
    }
};

inline std::vector<std::string> server_negotiation(const PeerParams &p = {},
                                                   std::vector<std::string> catalogue = test_catalogue_texts())
{
    std::vector<std::string> m = {with_nul("87FA9694"), with_nul(std::string("1:0:") + iface), with_nul(p.text()), "A"};
    for (auto &b : catalogue)
        m.push_back(with_nul(b));
    m.push_back("C");
    return m;
}

inline std::int16_t test_ordinal(const char *name)
{
    const auto &t = test_table();
    const int n = static_cast<int>(t.size()) - 1;
    for (int p = 0; p < n; ++p)
        if (std::strcmp(t[static_cast<std::size_t>(p)].name, name) == 0)
            return static_cast<std::int16_t>(n - 1 - p);
    return -1;
}

// ---- A serving peer over loopback TCP in a forked process -----------------

struct ServerOptions {
    const char *tracing = nullptr;
    bool swap = false;
    bool compress = true;
};

// Accepts one client on listen_fd and serves the test catalogue; the exit
// status is RPCRun's error code (7 when the client leaves), or 100 + the
// code of a failed connect.
inline pid_t start_server(int listen_fd, ServerOptions o)
{
    return fork_peer([listen_fd, o] {
        int fd = accept(listen_fd, nullptr, nullptr);
        RpcHandle *h = RPCAllocHandle();
        if (o.tracing)
            SetTracing(h, o.tracing);
        rpc_test_set_compression(h, o.compress);
        if (o.swap)
            rpc_test_pretend_other_order(h);
        RPCInitialise(h, RPC_MODE_SERVER, fd);
        RPCExport(h, test_table().data());
        RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (RPCConnect(h, iface, 1, 0) != 0)
            return 100 + RPCReportError(h, nullptr);
        RPCRun(h);
        return RPCReportError(h, nullptr);
    });
}

inline RpcHandle *connect_client(int port, bool compress = true, bool pretend = false)
{
    RpcHandle *h = RPCAllocHandle();
    rpc_test_set_compression(h, compress);
    if (pretend)
        rpc_test_pretend_other_order(h);
    RPCInitialise(h, RPC_MODE_CLIENT, 0);
    std::string p = port_text(port);
    RPCSetTransportOpts(h, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (RPCConnect(h, iface, 1, 0) != 0) {
        RPCTerminate(h);
        RPCFreeHandle(h);
        return nullptr;
    }
    return h;
}

inline void close_client(RpcHandle *h)
{
    RPCDisconnect(h);
    RPCTerminate(h);
    RPCFreeHandle(h);
}

// Two processes over loopback: the client here, the server forked.
struct Loopback {
    int listen_fd = -1;
    pid_t pid = -1;
    RpcHandle *client = nullptr;

    explicit Loopback(ServerOptions o = {}, bool client_compress = true, bool client_pretends = false)
    {
        int port = 0;
        listen_fd = loopback_socket(1, &port);
        pid = start_server(listen_fd, o);
        client = connect_client(port, client_compress, client_pretends);
    }
    // Ends the connection; the server's exit status.
    int finish()
    {
        if (client)
            close_client(client);
        client = nullptr;
        int st = pid > 0 ? wait_peer(pid) : -1;
        pid = -1;
        return st;
    }
    ~Loopback()
    {
        finish();
        close(listen_fd);
    }
};

inline RpcWord w(const void *p) { return rpc_word(p); }

}  // namespace rpctest
