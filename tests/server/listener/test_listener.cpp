// The standalone listener as a process, in the sandbox (its own loopback, so
// clients can come from 127.0.0.x addresses of their choosing): a fake
// serving function stands in for the RPC session, and raw TCP clients play
// allowed, denied, over-the-limit, non-protocol and silent peers.
//
// The fake serving process greets its client with "served <address>
// sigpipe=<ignored|default>", answers "exit N" with "bye" and ends with
// status N, echoes any other line, and ends with 0 when the client closes.
#include "access/dsn_acl.h"
#include "access/ip_acl.h"
#include "listener/listener.h"
#include "settings/listener_settings.h"
#include "server_process_util.h"
#include "listener/server_signals.h"
#include "reports/server_stats.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// start() hands this directory to the listener as LogDir. SetUp deletes the audit file and start()
// truncates the other two, so a text found in any of them comes from the current test.
constexpr char log_dir[] = "/tmp/qmlisten";
constexpr char audit_file[] = "/tmp/qmlisten/qmkiv_access.log";
constexpr char err_file[] = "/tmp/qmlisten/listener.err";
constexpr char out_file[] = "/tmp/qmlisten/listener.out";
constexpr int bound_seconds = 12;  // every wait of these tests ends by then

// Each test takes the next port, so within one run no listener has to bind a port that an earlier
// test's connections may still occupy in TIME_WAIT.
int next_port = 19100;

// The refusal as raw bytes: four 0xFF, the text, one NUL. The NUL is built with a count because
// appending the literal "\0" would add nothing; frame("ab") is 7 bytes long.
std::string frame(const std::string &text)
{
    return std::string("\xFF\xFF\xFF\xFF", 4) + text + std::string(1, '\0');
}

int fake_serve(int socket, const listener_client &client)
{
    struct sigaction sa {};
    // With a null new action, sigaction only reports the current disposition, so the greeting
    // shows what the process inherited.
    sigaction(SIGPIPE, nullptr, &sa);
    const std::string hello = std::string("served ") + client.client_ip +
                              (sa.sa_handler == SIG_IGN ? " sigpipe=ignored\n" : " sigpipe=default\n");
    if (::write(socket, hello.data(), hello.size()) < 0)
        return 0;
    // Bytes are collected here because a read may end inside a line or carry several. "pi"
    // followed by "ng\nexit 3\n" gives "echo ping", then "bye" and status 3.
    std::string got;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        got.append(buffer, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = got.find('\n')) != std::string::npos) {
            const std::string line = got.substr(0, nl);
            got.erase(0, nl + 1);
            if (line.rfind("exit ", 0) == 0) {
                // The result is deliberately ignored: the requested status must be returned even
                // if the client has already gone.
                if (::write(socket, "bye\n", 4) < 0) {
                }
                return std::atoi(line.c_str() + 5);
            }
            const std::string echo = "echo " + line + "\n";
            if (::write(socket, echo.data(), echo.size()) < 0)
                return 0;
        }
    }
}

// The accept routine of a run: the scripted errors first, then accept.
std::vector<int> accept_errors;
// The listener process advances its own copy of this after the fork; the test's copy stays 0. For
// the same reason accept_errors must be filled before start().
std::size_t accept_calls = 0;

// Each scripted error is used once and leaves the kernel's queue untouched, so a client that is
// waiting is still there for the first real accept.
int scripted_accept(int listen_socket, sockaddr *address, socklen_t *length)
{
    if (accept_calls < accept_errors.size()) {
        errno = accept_errors[accept_calls++];
        return -1;
    }
    return ::accept(listen_socket, address, length);
}

// Created once and mapped before start() forks, so the listener inherits the same block and the
// test can read the counts it writes.
server_stats *shared_block()
{
    static server_stats *block = create_ipcshm(nullptr);
    return block;
}

// Polls every 50 ms, 20 times a second: the default 12 seconds means 240 tries and one last look.
// Time spent inside the condition comes on top, and the condition must bear being run repeatedly.
template <typename F>
bool eventually(F condition, int seconds = bound_seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A client connected from source (a 127.0.0.x address of the sandbox).
int connect_from(const char *source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one and only the source address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it or add it to clients_; -1 means there was
    // no connection.
    return fd;
}

// A short write counts as a failure. The fatal assertion leaves only this function, so the calling
// test carries on after it.
void say(int fd, const std::string &line)
{
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Everything the peer sends until it closes.
std::string read_to_end(int fd)
{
    return qmtest::read_until(fd, "", bound_seconds);
}

class Listener : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(shared_block(), nullptr);
        // The block outlives each test, so its counts are cleared here; the previous listener has
        // been killed and waited for by then.
        std::memset(shared_block(), 0, sizeof(server_stats));
        ::mkdir(log_dir, 0755);
        ::unlink(audit_file);
        port_ = next_port++;
        accept_errors.clear();
        accept_calls = 0;
    }
    void TearDown() override
    {
        // Serving processes are children of the listener and are not hit by the kill below.
        // Closing their clients makes their reads return 0, which ends them.
        for (int fd : clients_)
            ::close(fd);
        // The guard matters: kill with -1 would signal every process this user may signal. Tests
        // that have already collected the listener set pid_ back to -1.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        qmtest::remove_settings();
    }

    // Starts the listener process with the settings body; returns once it
    // listens.
    void start(const std::string &settings)
    {
        qmtest::write_settings("LogDir=" + std::string(log_dir) + "\n" + settings);
        // Opened before the fork so that the child inherits both descriptors and the files exist,
        // empty, before anything reads them.
        const int err = ::open(err_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int out = ::open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err, 2);
            ::dup2(out, 1);
            kivs_install_dsn_acl_builder();
            const char *message = nullptr;
            // The order counts: reading the settings fills the allow and deny lists that the next
            // two calls turn into ACLs. The first failure skips the rest, and its message ends up
            // in err_file.
            if (read_listener_settings(false, &message) != 0 ||
                kivs_create_ip_acl(nullptr, ini_allow_list, &kivs_allow_list, &message) != 0 ||
                kivs_create_ip_acl(nullptr, ini_deny_list, &kivs_deny_list, &message) != 0) {
                std::fprintf(stderr, "settings: %s\n", message != nullptr ? message : "");
                // _exit keeps the child from running the test program's exit handlers and from
                // flushing stdio buffers copied from the parent; stderr is unbuffered, so the
                // message is already written.
                _exit(90);
            }
            init_signals();
            test_set_accept_routine(scripted_accept);
            const int rc = kivs_standalone_listener(static_cast<std::uint32_t>(port_), shared_block(), fake_serve);
            // This block ends with 90, 3 or 91 only. The status 5 that the stop tests expect must
            // therefore come from an exit inside the listener.
            _exit(rc == -3 ? 3 : 91);
        }
        ::close(err);
        ::close(out);
        ASSERT_GT(pid_, 0);
        // Without this wait a client could connect before the port is open and be refused by the
        // kernel. On a timeout the listener's error output explains why.
        ASSERT_TRUE(eventually([&] { return qmtest::listening_on(port_); })) << qmtest::read_file(err_file);
    }

    // A client from source that the listener admitted: its greeting read.
    int served_client(const char *source)
    {
        const int fd = connect_from(source, port_);
        if (fd < 0)
            return -1;
        // Registered before the greeting is checked, so TearDown closes the connection even when
        // that check fails.
        clients_.push_back(fd);
        const std::string hello = qmtest::read_until(fd, "\n", bound_seconds);
        // Checks that the peer's address reached the serving function and that SIGPIPE is ignored
        // there, so writing to a vanished client returns an error instead of killing the process.
        EXPECT_EQ(hello, std::string("served ") + source + " sigpipe=ignored\n");
        return fd;
    }

    // What a refused client from source receives before the close.
    std::string refused_client(const char *source)
    {
        const int fd = connect_from(source, port_);
        // This text can't equal a frame, so a failed connect fails the caller's comparison.
        if (fd < 0)
            return "(no connection)";
        // Reading up to the close means the comparison also catches extra bytes after the frame
        // and a connection that is left open.
        const std::string got = read_to_end(fd);
        ::close(fd);
        return got;
    }

    std::string events() { return qmtest::read_file(err_file); }
    std::string audit() { return qmtest::read_file(audit_file); }

    int port_ = 0;
    pid_t pid_ = -1;
    std::vector<int> clients_;
};

TEST_F(Listener, AllowedClientIsServedAndDeniedClientGetsTheRefusalFrameAndAuditLine)
{
    start("Flags=0x8046\nDenyList=127.0.0.2\n");
    const int fd = served_client("127.0.0.1");
    say(fd, "ping\n");
    EXPECT_EQ(qmtest::read_until(fd, "\n", bound_seconds), "echo ping\n");

    EXPECT_EQ(refused_client("127.0.0.2"), frame("Client denied access due to access control rule."));
    // Checked without polling, so the event must be written by the time the refused peer has seen
    // the close. The audit line is polled for and may come later.
    EXPECT_NE(events().find("Client (127.0.0.2) denied access - due to access control rule\n"), std::string::npos)
        << events();
    EXPECT_TRUE(eventually([&] { return audit().find("REFUSED_BY_RULE") != std::string::npos; })) << audit();
    const std::string trail = audit();
    EXPECT_NE(trail.find("CONNECT"), std::string::npos);
    EXPECT_NE(trail.find("127.0.0.2"), std::string::npos) << trail;
    const std::string out = qmtest::read_file(out_file);
    EXPECT_NE(out.find("Connection from 127.0.0.1 (unknown)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Connection from 127.0.0.2 (unknown)\n"), std::string::npos) << out;

    const server_stats *s = shared_block();
    // A refused connection counts as a connection and gets a host entry, but starts no serving
    // process: 2 connections, 1 process.
    EXPECT_EQ(s->total_connections, 2u);
    EXPECT_EQ(s->processes_started, 1u);
    EXPECT_EQ(s->active_processes, 1u) << "the refusal took its count back";
    EXPECT_EQ(s->port, port_);
    // Fatal on purpose, since the lines below index both entries, which stand in order of first
    // connection.
    ASSERT_EQ(s->host_count, 2u);
    EXPECT_STREQ(s->hosts[0].address, "127.0.0.1");
    EXPECT_STREQ(s->hosts[1].address, "127.0.0.2");
}

TEST_F(Listener, MaxThreadCountRefusesTheNextClientAndLeavesTheFirstAlone)
{
    start("Flags=0x8046\nMaxThreadCount=1\n");
    const int first = served_client("127.0.0.1");
    EXPECT_EQ(refused_client("127.0.0.3"), frame("Unable to create new thread entry - MaxThreadCount 1 reached"));
    EXPECT_NE(events().find("Client refused access - Unable to create new thread entry - MaxThreadCount 1 reached\n"),
              std::string::npos)
        << events();
    EXPECT_TRUE(eventually([&] { return audit().find("REFUSED_MAXCONCURRENT") != std::string::npos; })) << audit();

    // The first client has held the only place throughout; its echo shows that the refusal did not
    // disturb it.
    say(first, "still there\n");
    EXPECT_EQ(qmtest::read_until(first, "\n", bound_seconds), "echo still there\n");
    say(first, "exit 0\n");
    EXPECT_EQ(read_to_end(first), "bye\n");
    // Once the first serving process has ended, the limit check reaps it.
    bool admitted = eventually([&] {
        // Every try is a complete connection. While the place is taken it reads the refusal frame,
        // which doesn't start with "served", and tries again; an admitted one closes, which ends
        // its serving process.
        const int fd = connect_from("127.0.0.3", port_);
        if (fd < 0)
            return false;
        const std::string got = qmtest::read_until(fd, "\n", bound_seconds);
        ::close(fd);
        return got.rfind("served 127.0.0.3", 0) == 0;
    });
    EXPECT_TRUE(admitted);
}

TEST_F(Listener, MaxClientConnectRefusesAThirdConnectionFromOneAddressOnly)
{
    start("Flags=0x8046\nMaxClientConnect=2\n");
    served_client("127.0.0.1");
    served_client("127.0.0.1");
    EXPECT_EQ(refused_client("127.0.0.1"),
              frame("MaxClientConnect reached. 127.0.0.1 already has 2 active connections"));
    EXPECT_NE(events().find("Client refused access - 127.0.0.1 already has 2 active connections\n"),
              std::string::npos)
        << events();
    EXPECT_TRUE(eventually([&] { return audit().find("REFUSED_MAXCLIENTCONNECT") != std::string::npos; }))
        << audit();
    served_client("127.0.0.5");
    // The listener counts the process after the fork that serves the client.
    EXPECT_TRUE(eventually([&] { return shared_block()->processes_started == 3u; }))
        << shared_block()->processes_started;
}

TEST_F(Listener, AClientThatFailsTheProtocolIsDeniedUntilTheSettingsAreReadAgain)
{
    // 0xC046 is the 0x8046 of the neighbouring tests plus 0x4000, the bit on which this test
    // depends.
    start("Flags=0xC046\n");  // with AutoDenyNonKIVClients
    const int fd = served_client("127.0.0.4");
    // The listener takes exit status 202 as a client that failed the protocol; compare the next
    // test, where the same status has no lasting effect.
    say(fd, "exit 202\n");
    EXPECT_EQ(read_to_end(fd), "bye\n");
    // The idle tick reaps the serving process and extends the deny list.
    EXPECT_TRUE(eventually([&] {
        return events().find("Client 127.0.0.4 disabled (added to denied ACL)\n") != std::string::npos;
    })) << events();
    // Tried only after the event has appeared, because a connection made before the deny list grew
    // would still be admitted.
    EXPECT_EQ(refused_client("127.0.0.4"), frame("Client denied access due to access control rule."));
    served_client("127.0.0.1");

    // What the HTTP process does after an accepted edit.
    shared_block()->config_changed = 1;
    // The listener's reset to 0 shows it has taken up the change. The settings file holds no
    // DenyList, so the address added at run time is gone afterwards.
    EXPECT_TRUE(eventually([&] { return shared_block()->config_changed == 0; }));
    served_client("127.0.0.4");
}

TEST_F(Listener, WithoutAutoDenyAClientThatFailsTheProtocolMayComeBack)
{
    start("Flags=0x8046\n");
    const int fd = served_client("127.0.0.4");
    say(fd, "exit 202\n");
    EXPECT_EQ(read_to_end(fd), "bye\n");
    // Waits for the process to be reaped; until then, finding no "disabled" event would prove
    // nothing.
    EXPECT_TRUE(eventually([&] { return shared_block()->active_processes == 0; }));
    EXPECT_TRUE(eventually([&] { return audit().find("DISCONNECT") != std::string::npos; })) << audit();
    served_client("127.0.0.4");
    EXPECT_EQ(events().find("disabled"), std::string::npos) << events();
}

struct stop_case {
    int signal;
    const char *name;
};

class ListenerStop : public Listener, public ::testing::WithParamInterface<stop_case> {};

TEST_P(ListenerStop, StopsWithStatusFiveWithinTheWait)
{
    start("Flags=0x8006\n");
    ::kill(pid_, GetParam().signal);
    // Within the five-second wait, not after it.
    EXPECT_EQ(qmtest::wait_exit(pid_, 2), 5);
    // The process is already collected, and its number may be reused, so TearDown must not signal
    // it.
    pid_ = -1;
}

INSTANTIATE_TEST_SUITE_P(Signals, ListenerStop,
                         ::testing::Values(stop_case{SIGTERM, "SIGTERM"}, stop_case{SIGINT, "SIGINT"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Listener, SighupChangesNothing)
{
    start("Flags=0x8006\n");
    ::kill(pid_, SIGHUP);
    served_client("127.0.0.1");
    int status = 0;
    // With WNOHANG, 0 means the child exists and has not ended; an ended listener would give its
    // pid. The served client before it shows that the listener also still accepts.
    EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the listener still runs";
}

TEST_F(Listener, TwentyClientsAtOnceAreAllServedAndReapedWithoutZombies)
{
    start("Flags=0x8006\n");
    std::vector<int> fds;
    // All twenty connect before any greeting is read, and none is told to exit until all are
    // greeted. That makes the peak of exactly 20 below certain to be reachable.
    for (int i = 0; i < 20; ++i) {
        const int fd = connect_from("127.0.0.1", port_);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        clients_.push_back(fd);
    }
    for (int fd : fds)
        EXPECT_EQ(qmtest::read_until(fd, "\n", bound_seconds), "served 127.0.0.1 sigpipe=ignored\n");
    for (int fd : fds)
        say(fd, "exit 0\n");
    for (int fd : fds)
        EXPECT_EQ(read_to_end(fd), "bye\n");
    EXPECT_TRUE(eventually(
        [&] { return shared_block()->active_processes == 0 && qmtest::children_of(pid_).empty(); }))
        << "active " << shared_block()->active_processes << ", children left "
        << qmtest::children_of(pid_).size();
    EXPECT_TRUE(qmtest::children_of(pid_, true).empty());
    EXPECT_EQ(shared_block()->total_connections, 20u);
    EXPECT_EQ(shared_block()->processes_started, 20u);
    EXPECT_EQ(shared_block()->peak_active, 20u) << "nothing ended before the last one connected";
    ASSERT_EQ(shared_block()->host_count, 1u);
    EXPECT_EQ(shared_block()->hosts[0].connections, 20u);
}

TEST_F(Listener, AcceptErrorsOfADeadQueuedConnectionDoNotStopTheListener)
{
    // All six are returned before the first real accept. If any of them ended the listener, the
    // client below would get no greeting.
    accept_errors = {ECONNABORTED, EPROTO, ENETUNREACH, EHOSTUNREACH, EAGAIN, EINTR};
    start("Flags=0x8006\n");
    served_client("127.0.0.1");
    EXPECT_EQ(events().find("Failed to accept incoming connection"), std::string::npos) << events();
}

TEST_F(Listener, AnAcceptErrorOfTheListeningSocketStopsWithStatusFive)
{
    accept_errors = {EBADF};
    start("Flags=0x8006\n");
    // Gives the listener a connection to accept; the scripted EBADF comes back in its place,
    // although the listening socket itself is sound.
    const int fd = connect_from("127.0.0.1", port_);
    clients_.push_back(fd);
    EXPECT_EQ(qmtest::wait_exit(pid_, bound_seconds), 5);
    pid_ = -1;
    EXPECT_NE(events().find("Failed to accept incoming connection\n- Bad file descriptor\n"), std::string::npos)
        << events();
}

TEST_F(Listener, RefusedPeersThatNeverReadDoNotHoldTheListener)
{
    start("Flags=0x8006\nDenyList=127.0.0.2\n");
    // Ten denied peers that never read, never send and never close.
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) {
        const int fd = connect_from("127.0.0.2", port_);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        clients_.push_back(fd);
    }
    // An allowed client is served while they hang (a listener that waited
    // for each of them in turn would still be busy with them).
    const int fd = connect_from("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    clients_.push_back(fd);
    // Three seconds instead of the usual twelve: a listener that spent even one second on each of
    // the ten silent peers would miss it.
    EXPECT_EQ(qmtest::read_until(fd, "\n", 3), "served 127.0.0.1 sigpipe=ignored\n");
    // Each silent peer still gets its frame and then the close.
    for (int s : silent)
        EXPECT_EQ(read_to_end(s), frame("Client denied access due to access control rule."));
    EXPECT_EQ(shared_block()->total_connections, 11u);
}

TEST_F(Listener, PeersThatResetAtOnceDoNotStopTheListener)
{
    start("Flags=0x8006\nDenyList=127.0.0.2\n");
    // Denied and allowed sources alternate, so both the refusal path and the serving path meet a
    // reset peer.
    for (const char *source : {"127.0.0.2", "127.0.0.1", "127.0.0.2", "127.0.0.1"}) {
        const int fd = connect_from(source, port_);
        ASSERT_GE(fd, 0);
        // Linger switched on with a time of 0 makes close send a reset instead of an orderly end.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
    served_client("127.0.0.1");
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the listener still runs";
    // Only the last client may remain counted: the two refused peers give their counts back, and
    // the serving processes of the two reset ones have to end and be reaped.
    EXPECT_TRUE(eventually([&] { return shared_block()->active_processes == 1; }));
}

}  // namespace
