// The logon gate against a hostile peer, end to end in the sandbox: the
// program started standalone, and a peer that negotiates by hand and then
// writes its requests as frames of its own, as no client of ours would.
// Before a logon the peer can neither make a serving process hold what it
// streams nor make it send back the output buffers it asks for.
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int port = 9420;
constexpr int bound_seconds = 30;
constexpr std::size_t frame_size = 4096;  // the largest frame either side takes
constexpr long resident_bound_kib = 32 * 1024;
constexpr std::size_t streamed_bytes = 256u << 20;
constexpr std::int32_t sixteen_mib = 16 << 20;

// Writes integers in this machine's order, which the peer announces.
struct frame_bytes {
    std::string b;
    template <typename T>
    frame_bytes &le(T v)
    {
        b.append(reinterpret_cast<const char *>(&v), sizeof v);
        return *this;
    }
    frame_bytes &raw(const std::string &s)
    {
        b += s;
        return *this;
    }
};

bool write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, char *out, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// One transport message: its length (4 bytes, most significant first), then
// its bytes.
bool send_message(int fd, const std::string &bytes)
{
    const auto n = static_cast<std::uint32_t>(bytes.size());
    const std::string header = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                                static_cast<char>(n)};
    return write_all(fd, header + bytes);
}

bool receive_message(int fd, std::string *out)
{
    unsigned char h[4];
    if (!read_all(fd, reinterpret_cast<char *>(h), sizeof h))
        return false;
    const std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
    if (n > frame_size)
        return false;
    out->assign(n, '\0');
    return n == 0 || read_all(fd, out->data(), n);
}

// The peer: connects, negotiates as a client of this machine's byte order
// that does not compress, and keeps the ordinals of the server's catalogue.
struct raw_peer {
    int fd = -1;
    std::map<std::string, std::int16_t> ordinals;

    ~raw_peer()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool connect_and_negotiate()
    {
        for (int i = 0; i < bound_seconds * 20 && fd < 0; ++i) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                ::close(fd);
                fd = -1;
                ::usleep(50 * 1000);
            }
        }
        if (fd < 0)
            return false;
        timeval t{bound_seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        std::string m;
        for (int i = 0; i < 3; ++i)  // magic, version, parameters
            if (!receive_message(fd, &m))
                return false;
        const std::uint16_t mark = 0x1199;
        const std::string params = "01:Linux^02:6.1^03:x86_64^04:4^05:^06:" +
                                   std::string(reinterpret_cast<const char *>(&mark), 2) + "^07:0^10:4^";
        if (!send_message(fd, params + std::string(1, '\0')) || !receive_message(fd, &m) || m != "A")
            return false;
        while (receive_message(fd, &m) && m != "C") {
            // "B<ordinal>!<name>!...".
            const std::size_t bang = m.find('!');
            const std::size_t end = m.find('!', bang + 1);
            if (m.empty() || m[0] != 'B' || bang == std::string::npos || end == std::string::npos)
                return false;
            ordinals[m.substr(bang + 1, end - bang - 1)] = static_cast<std::int16_t>(std::stoi(m.substr(1, bang - 1)));
        }
        return m == "C" && ordinals.size() > 100;
    }

    // The first bytes of a request: 'D' and the call's ordinal.
    frame_bytes request(const char *call) const
    {
        frame_bytes f;
        f.b = "D";
        return f.le(ordinals.at(call));
    }
};

// The kernel's count of a process's resident memory at its peak, in KiB, or
// -1 when the process is gone.
long peak_resident_kib(pid_t pid)
{
    const std::string status = qmtest::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

template <typename F>
bool eventually(F condition)
{
    for (int i = 0; i < bound_seconds * 20; ++i) {
        if (condition())
            return true;
        ::usleep(50 * 1000);
    }
    return condition();
}

bool alive(pid_t pid)
{
    return peak_resident_kib(pid) >= 0;  // a zombie has no memory left
}

class LogonGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs the sandbox's root";
        ::mkdir("/tmp/qmlogs", 0700);
        qmtest::write_settings("Flags=0x8044\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        const int err = ::open("/tmp/qmlogs/server.err", O_WRONLY | O_CREAT | O_APPEND, 0600);
        s.err = err;
        listener_ = qmtest::spawn(s);
        ::close(err);
    }
    void TearDown() override
    {
        if (listener_ <= 0)
            return;
        ::kill(listener_, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(listener_, bound_seconds), 5) << qmtest::read_file("/tmp/qmlogs/server.err");
        qmtest::remove_settings();
    }
    // The serving process of the one connection open.
    pid_t serving_process()
    {
        std::vector<pid_t> children;
        if (!eventually([&] {
                children = qmtest::children_of(listener_);
                children.erase(std::remove_if(children.begin(), children.end(), [](pid_t p) { return !alive(p); }),
                               children.end());
                return children.size() == 1;
            }))
            return -1;
        return children[0];
    }
    pid_t listener_ = -1;
};

// One block announced as 2 GiB, then streamed.
struct stream_case {
    const char *what;
    const char *call;
    std::string before_block;  // the call's arguments before the block
};

TEST_F(LogonGate, AStreamedBlockBeforeTheLogonIsNeverHeldAndEndsTheConnection)
{
    const stream_case cases[] = {
        {"a gated call's statement", "sql_exec_direct", frame_bytes().le(std::uint32_t{1}).b},
        {"the logon's user name", "authenticate", ""},
        {"the logon's password", "authenticate", frame_bytes().le(std::int32_t{8}).raw(std::string("qmtest1", 8)).b},
    };
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.what);
        raw_peer peer;
        ASSERT_TRUE(peer.connect_and_negotiate());
        const pid_t serving = serving_process();
        ASSERT_GT(serving, 0);
        long peak = peak_resident_kib(serving);
        ASSERT_GT(peak, 0);

        std::string frame = peer.request(c.call).raw(c.before_block).le(std::int32_t{0x7FFFFFFF}).b;
        frame.resize(frame_size, 'x');
        std::size_t sent = 0;
        bool ended = false;
        while (sent < streamed_bytes && !ended) {
            ended = !send_message(peer.fd, frame);
            sent += frame.size();
            frame.assign(frame_size, 'x');
            if (sent % (1u << 20) == 0)
                peak = std::max(peak, peak_resident_kib(serving));
        }
        if (!ended) {
            std::string reply;
            ended = !receive_message(peer.fd, &reply);
            EXPECT_TRUE(ended) << "the call was answered";
        }
        EXPECT_TRUE(ended) << "the connection stayed open after " << sent << " bytes";
        EXPECT_LT(peak, resident_bound_kib) << "KiB resident after " << sent << " bytes";
        EXPECT_TRUE(eventually([&] { return !alive(serving); })) << "the serving process stayed";
    }
}

// sql_get_diag_rec's request: both text outputs asked at 16 MiB.
std::string diag_rec_request(const raw_peer &peer)
{
    return peer.request("sql_get_diag_rec")
        .le(std::int16_t{1})       // HandleType
        .le(std::uint32_t{1})      // Handle
        .le(std::int16_t{1})       // RecNumber
        .le(sixteen_mib)           // SQLState's capacity
        .le(sixteen_mib)           // MessageText's capacity
        .le(std::int16_t{32767})   // BufferLength
        .b;
}

// Its refusal: both blocks empty, NativeError and TextLength 0, result -1.
std::string diag_rec_refusal(const raw_peer &peer)
{
    return peer.request("sql_get_diag_rec")
        .le(std::int32_t{0})
        .le(std::int32_t{0})
        .le(std::int32_t{0})
        .le(std::int16_t{0})
        .le(std::int16_t{-1})
        .b;
}

std::string info_request(const raw_peer &peer, std::int32_t id, std::int32_t capacity)
{
    return peer.request("server_get_info").le(id).le(capacity).b;
}

// A reply as a failure shows it: its size and its first bytes.
std::string shown(const std::string &m)
{
    std::string out = std::to_string(m.size()) + " bytes:";
    char hex[4];
    for (std::size_t i = 0; i < std::min<std::size_t>(m.size(), 24); ++i) {
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(m[i]));
        out += hex;
    }
    return out;
}

// Reads replies until one equals want, at most bound bytes; the replies
// before it.
std::vector<std::string> replies_until(const raw_peer &peer, const std::string &want, std::size_t bound)
{
    std::vector<std::string> got;
    std::size_t bytes = 0;
    std::string m;
    while (bytes < bound && receive_message(peer.fd, &m) && m != want) {
        got.push_back(m);
        bytes += m.size() + 4;
    }
    EXPECT_TRUE(m == want) << "the marker's reply never came after " << bytes << " bytes; the last: " << shown(m);
    return got;
}

TEST_F(LogonGate, RefusedCallsBeforeTheLogonSendNoOutputBytes)
{
    raw_peer peer;
    ASSERT_TRUE(peer.connect_and_negotiate());
    // A refused call whose input spans two frames, read and dropped: the
    // connection goes on with the next request.
    constexpr std::size_t text_length = 4096;  // the most a block may carry before a logon
    std::string text = peer.request("sql_exec_direct").le(std::uint32_t{1}).le(std::int32_t{text_length}).b;
    const std::string rest(text_length - (frame_size - text.size()), 's');
    text.resize(frame_size, 's');
    ASSERT_TRUE(send_message(peer.fd, text) && send_message(peer.fd, rest));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(send_message(peer.fd, diag_rec_request(peer)));
    // An open call with an id it does not know, its block asked at 16 MiB.
    ASSERT_TRUE(send_message(peer.fd, info_request(peer, 99, sixteen_mib)));
    // Then the version, whose answer marks the end of the replies.
    ASSERT_TRUE(send_message(peer.fd, info_request(peer, 1, 64)));
    const std::string version =
        peer.request("server_get_info").le(std::int32_t{7}).raw(std::string("2.3.00", 7)).le(std::int32_t{0}).b;

    const std::vector<std::string> got = replies_until(peer, version, 1u << 20);
    ASSERT_GE(got.size(), 12u);
    const std::string exec_refusal = peer.request("sql_exec_direct").le(std::int16_t{-1}).b;
    EXPECT_TRUE(got[0] == exec_refusal) << shown(got[0]) << ", not " << shown(exec_refusal);
    std::size_t refused_bytes = 0;
    for (std::size_t i = 1; i <= 10; ++i) {
        EXPECT_TRUE(got[i] == diag_rec_refusal(peer))
            << "reply " << i << ": " << shown(got[i]) << ", not " << shown(diag_rec_refusal(peer));
        refused_bytes += got[i].size() + 4;
    }
    EXPECT_LT(refused_bytes, 64u * 1024);
    // An open call that has no answer sends no bytes, however much was asked.
    ASSERT_EQ(got.size(), 12u);
    const std::string no_answer = peer.request("server_get_info").le(std::int32_t{0}).le(std::int32_t{-1}).b;
    EXPECT_TRUE(got[11] == no_answer) << shown(got[11]) << ", not " << shown(no_answer);
}

}  // namespace
