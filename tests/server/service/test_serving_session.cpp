// The serving process end to end, in the sandbox: the real program started
// with tcpip_listen, inetd-style by a small accept-and-exec harness (the
// accepted socket on descriptors 0, 1 and 2, as inetd hands it over), or
// standalone (the listener forks the serving process and writes its audit
// lines as it reaps it), served by the step-driven test client or by a raw
// socket that speaks something else or too slowly.
//
// After every test of this program, no file in /tmp or under the log
// directory may hold one of the passwords used (the server traces its RPC
// calls with QMRPC=y and logs with every Logging bit on).
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char log_dir[] = "/tmp/qmlogs";
constexpr char audit_file[] = "/tmp/qmlogs/qmkiv_access.log";
constexpr char inetd_err_file[] = "/tmp/qmlogs/qmkivserver.err";
constexpr char settings_body[] = "Flags=0x8044\nLogging=0x3fff\nLogDir=/tmp/qmlogs\n";
const char *const passwords[] = {"secret1", "secret2", "wrongpass1"};
constexpr int bound_seconds = 30;

int next_port = 9300;

std::vector<std::string> server_env()
{
    return {"QMRPC=y"};
}

// The program tcpip_listen on port, standard error into err_path.
pid_t start_tcp_listen(int port, const std::string &err_path)
{
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    qmtest::spawn_args s;
    s.argv = {qmtest::server_program(), "tcpip_listen", std::to_string(port)};
    s.env = server_env();
    s.err = err;
    const pid_t pid = qmtest::spawn(s);
    ::close(err);
    return pid;
}

qmtest::piped_process start_client(int port, const std::vector<std::string> &steps, const char *password)
{
    qmtest::spawn_args s;
    s.argv = {qmtest::step_client_program(), "127.0.0.1", std::to_string(port)};
    s.argv.insert(s.argv.end(), steps.begin(), steps.end());
    s.env = {std::string("STEP_CLIENT_PASSWORD=") + password, "STEP_CLIENT_RETRY=100"};
    return qmtest::spawn_piped(s);
}

int finish_client(qmtest::piped_process &c)
{
    return qmtest::finish_piped(c, bound_seconds);
}

// A listening socket on 127.0.0.1 at a free port.
int listen_local(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// The inetd part of the harness: accepts one connection and starts the
// program's inetd method on it. The serving process's pid, or -1.
pid_t accept_and_exec(int listen_fd)
{
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, bound_seconds * 1000) != 1)
        return -1;
    const int s = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
        return -1;
    qmtest::spawn_args how;
    how.argv = {qmtest::server_program(), "inetd"};
    how.env = server_env();
    how.in = how.out = how.err = s;
    const pid_t pid = qmtest::spawn(how);
    ::close(s);
    return pid;
}

int connect_local(int port, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return fd;
        ::close(fd);
        ::usleep(50 * 1000);
    }
    return -1;
}

// "Uid:", "Gid:" and "Groups:" lines of a process.
std::string id_line(pid_t pid, const char *key)
{
    const std::string status = qmtest::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find(std::string("\n") + key);
    if (at == std::string::npos)
        return "";
    const std::size_t end = status.find('\n', at + 1);
    return status.substr(at + 1, end - at - 1);
}

class ServingSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs the sandbox's root";
        ::mkdir(log_dir, 0755);
        qmtest::write_settings(settings_body);
        ::unlink(inetd_err_file);
        ::unlink(audit_file);
        port_ = next_port++;
        err_path_ = "/tmp/qmtest-server-" + std::to_string(port_) + ".err";
    }
    int port_ = 0;
    std::string err_path_;
};

// The client's steps of a right logon, and what it must print up to "held".
const std::vector<std::string> right_logon_steps = {"server-info", "1", "server-info", "2", "server-info", "3",
                                                    "alloc-env", "server-attr", "2", "logon", "qmtest1",
                                                    "alloc-env", "hold"};
const char *const right_logon_lines[] = {
    "connect=0\n",
    "server-info 1 result=0 length=7 text=2.3.00\n",
    "server-info 2 result=0 length=4 text=KIV\n",
    "server-info 3 result=0 length=2 text=1\n",
    "alloc-env result=-1 handle=0\n",  // before the logon: behind the gate
    "server-attr 2 result=0\n",
    "logon qmtest1 result=0\n",
    "alloc-env result=0 handle=",  // after it: the service answers
    "held\n",
};

void expect_switched_to_qmtest1(pid_t server)
{
    EXPECT_EQ(id_line(server, "Uid:"), "Uid:\t61001\t61001\t61001\t61001");
    EXPECT_EQ(id_line(server, "Gid:"), "Gid:\t61000\t61000\t61000\t61000");
    EXPECT_EQ(id_line(server, "Groups:"), "Groups:\t61000 ");
}

void expect_lines(const std::string &out, const char *const *lines, std::size_t count)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = out.find(lines[i], from);
        EXPECT_NE(at, std::string::npos) << "missing, in order: " << lines[i] << "\nclient printed:\n" << out;
        if (at != std::string::npos)
            from = at;
    }
}

TEST_F(ServingSession, TcpListenServesOneSessionAndSwitchesToTheLoggedOnUser)
{
    const pid_t server = start_tcp_listen(port_, err_path_);
    qmtest::piped_process c = start_client(port_, right_logon_steps, "secret1");
    const std::string out = qmtest::read_until(c.out, "held\n", bound_seconds);
    expect_lines(out, right_logon_lines, std::size(right_logon_lines));
    expect_switched_to_qmtest1(server);
    EXPECT_EQ(finish_client(c), 0);
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 0) << qmtest::read_file(err_path_);
    const std::string audit = qmtest::read_file(audit_file);
    EXPECT_NE(audit.find("CONNECT"), std::string::npos) << audit;
    EXPECT_NE(audit.find("DISCONNECT"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("AUTH_DENIED"), std::string::npos) << audit;
}

TEST_F(ServingSession, InetdServesOneSessionAndSwitchesToTheLoggedOnUser)
{
    int port = 0;
    const int listen_fd = listen_local(&port);
    ASSERT_GE(listen_fd, 0);
    qmtest::piped_process c = start_client(port, right_logon_steps, "secret1");
    const pid_t server = accept_and_exec(listen_fd);
    ::close(listen_fd);
    ASSERT_GT(server, 0);
    const std::string out = qmtest::read_until(c.out, "held\n", bound_seconds);
    expect_lines(out, right_logon_lines, std::size(right_logon_lines));
    expect_switched_to_qmtest1(server);
    EXPECT_EQ(finish_client(c), 0);
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 0);
    const std::string audit = qmtest::read_file(audit_file);
    EXPECT_NE(audit.find("CONNECT 127.0.0.1"), std::string::npos) << audit;
    EXPECT_NE(audit.find("DISCONNECT 127.0.0.1"), std::string::npos) << audit;
}

TEST_F(ServingSession, AWrongPasswordEndsWithStatus201ItsEventAndAuditLine)
{
    const pid_t server = start_tcp_listen(port_, err_path_);
    qmtest::piped_process c = start_client(port_, {"server-attr", "2", "logon", "qmtest1", "alloc-env"}, "wrongpass1");
    const std::string out = qmtest::read_until(c.out, "alloc-env", bound_seconds);
    EXPECT_EQ(finish_client(c), 0) << out;
    EXPECT_NE(out.find("logon qmtest1 result=-1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("alloc-env result=-1"), std::string::npos) << "a refused logon opened the gate:\n" << out;
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 201);
    const std::string err = qmtest::read_file(err_path_);
    EXPECT_NE(err.find("Invalid authorisation from"), std::string::npos) << err;
    EXPECT_NE(qmtest::read_file(audit_file).find("AUTH_DENIED"), std::string::npos);
}

TEST_F(ServingSession, UnderInetdAWrongPasswordsEventGoesToTheErrorFileNotTheClient)
{
    int port = 0;
    const int listen_fd = listen_local(&port);
    ASSERT_GE(listen_fd, 0);
    qmtest::piped_process c = start_client(port, {"logon", "qmtest2"}, "secret1");
    const pid_t server = accept_and_exec(listen_fd);
    ::close(listen_fd);
    const std::string out = qmtest::read_until(c.out, "logon", bound_seconds);
    EXPECT_EQ(finish_client(c), 0) << out;
    EXPECT_NE(out.find("logon qmtest2 result=-1\n"), std::string::npos) << out;
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 201);
    EXPECT_NE(qmtest::read_file(inetd_err_file).find("Invalid authorisation from 127.0.0.1"), std::string::npos);
    const std::string audit = qmtest::read_file(audit_file);
    EXPECT_NE(audit.find("AUTH_DENIED 127.0.0.1"), std::string::npos) << audit;
}

TEST_F(ServingSession, AClientThatConnectsAndLeavesIsAnOrdinaryEnd)
{
    const pid_t server = start_tcp_listen(port_, err_path_);
    const int fd = connect_local(port_, bound_seconds);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 0);
    const std::string err = qmtest::read_file(err_path_);
    EXPECT_EQ(err.find("QuillRPC"), std::string::npos) << err;
    EXPECT_EQ(err.find("Failed connect"), std::string::npos) << err;
}

TEST_F(ServingSession, AnHttpRequestInsteadOfTheProtocolEndsWithStatus202AndItsEvent)
{
    const pid_t server = start_tcp_listen(port_, err_path_);
    const int fd = connect_local(port_, bound_seconds);
    ASSERT_GE(fd, 0);
    const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(fd, request, sizeof request - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request - 1));
    qmtest::read_until(fd, "", bound_seconds);
    ::close(fd);
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 202);
    const std::string err = qmtest::read_file(err_path_);
    EXPECT_NE(err.find("is not using QuillRPC protocol - possible attack"), std::string::npos) << err;
}

TEST_F(ServingSession, UnderInetdTheHttpClientGetsNoEventTextAndTheEventIsKept)
{
    int port = 0;
    const int listen_fd = listen_local(&port);
    ASSERT_GE(listen_fd, 0);
    const int fd = connect_local(port, bound_seconds);
    ASSERT_GE(fd, 0);
    const pid_t server = accept_and_exec(listen_fd);
    ::close(listen_fd);
    const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(fd, request, sizeof request - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request - 1));
    const std::string got = qmtest::read_until(fd, "", bound_seconds);
    ::close(fd);
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 202);
    EXPECT_EQ(got.find("possible attack"), std::string::npos) << "the event reached the client";
    EXPECT_EQ(got.find("Failed connect"), std::string::npos) << "start-up text reached the client";
    EXPECT_NE(qmtest::read_file(inetd_err_file).find("Client 127.0.0.1 is not using QuillRPC protocol - possible attack"),
              std::string::npos);
}

TEST_F(ServingSession, TimeoutEndsAnIdleDescriptorSession)
{
    qmtest::write_settings(std::string(settings_body) + "Timeout=1\n");
    int port = 0;
    const int listen_fd = listen_local(&port);
    ASSERT_GE(listen_fd, 0);
    qmtest::piped_process c = start_client(port, {"server-info", "1", "hold"}, "secret1");
    const pid_t server = accept_and_exec(listen_fd);
    ::close(listen_fd);
    const std::string out = qmtest::read_until(c.out, "held\n", bound_seconds);
    EXPECT_NE(out.find("server-info 1 result=0"), std::string::npos) << out;
    // The client holds the connection open and sends nothing: the serving
    // process gives it up by itself, with an ordinary end.
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 0);
    finish_client(c);
}

// ---- Before the logon, against the standalone listener ---------------------

// How many times text occurs in all.
std::size_t count_of(const std::string &all, const std::string &text)
{
    std::size_t n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++n;
    return n;
}

// Waits until the file, from offset from on, holds text; that part of it
// then (or at the bound).
std::string wait_for_text(const char *path, std::size_t from, const std::string &text, int seconds)
{
    std::string got;
    for (int i = 0; i < seconds * 10; ++i) {
        const std::string all = qmtest::read_file(path);
        got = all.size() > from ? all.substr(from) : "";
        if (got.find(text) != std::string::npos)
            break;
        ::usleep(100 * 1000);
    }
    return got;
}

// The listener, with AutoDenyNonKIVClients on, so that a client wrongly
// classed as not speaking the protocol would be deny-listed; standard error
// (its events and those of its serving processes) into err_path_.
class StandaloneLogon : public ServingSession {
protected:
    void SetUp() override
    {
        ServingSession::SetUp();
        if (IsSkipped())
            return;
        qmtest::write_settings("Flags=0xC044\nPort=" + std::to_string(port_) + "\nLogDir=/tmp/qmlogs\n");
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port_)};
        s.env = server_env();
        s.err = err;
        listener_ = qmtest::spawn(s);
        ::close(err);
    }
    void TearDown() override
    {
        if (listener_ <= 0)
            return;
        ::kill(listener_, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(listener_, bound_seconds), 5) << qmtest::read_file(err_path_);
    }
    // The audit lines written from offset from on, once the listener has
    // reaped the session that started there. (The listener keeps the trail
    // open, so it is never removed under it.)
    static std::string audit_after_disconnect(std::size_t from = 0)
    {
        return wait_for_text(audit_file, from, "DISCONNECT 127.0.0.1", bound_seconds);
    }
    pid_t listener_ = -1;
};

const std::vector<std::string> three_logons = {"logon", "qmtest1", "logon", "qmtest1", "logon", "qmtest1"};

TEST_F(StandaloneLogon, ThreeRefusedLogonsEndTheSessionRefusedAndTheFourthIsNotAnswered)
{
    const struct {
        const char *what;
        std::vector<std::string> after;  // steps after the three refused logons
        const char *client_line;         // the client prints it
    } cases[] = {
        // The client waits: the serving process ends the session itself.
        {"the client holds", {"hold"}, "held\n"},
        {"a fourth logon", {"logon", "qmtest1"}, "rpc-error"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const std::size_t from = qmtest::read_file(audit_file).size();
        std::vector<std::string> steps = three_logons;
        steps.insert(steps.end(), k.after.begin(), k.after.end());
        qmtest::piped_process c = start_client(port_, steps, "wrongpass1");
        const std::string out = qmtest::read_until(c.out, k.client_line, bound_seconds);
        EXPECT_EQ(count_of(out, "logon qmtest1 result=-1\n"), 3u) << out;
        EXPECT_NE(out.find(k.client_line), std::string::npos) << out;
        const std::string audit = audit_after_disconnect(from);
        finish_client(c);
        EXPECT_EQ(count_of(audit, "CONNECT 127.0.0.1"), 2u) << "one CONNECT and one DISCONNECT:\n" << audit;
        EXPECT_EQ(count_of(audit, "DISCONNECT 127.0.0.1"), 1u) << audit;
        EXPECT_EQ(count_of(audit, "AUTH_DENIED 127.0.0.1"), 1u) << "the session did not end 201, once:\n" << audit;
    }
    const std::string err = qmtest::read_file(err_path_);
    EXPECT_NE(err.find("Invalid authorisation from 127.0.0.1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Last message repeated"), std::string::npos) << "the held-back refusals were lost:\n" << err;
}

// tcpip_listen's transport accepts the connection itself: the session finds
// it to end it, and the process's own exit status and trail say how.
TEST_F(ServingSession, UnderTcpListenThreeRefusedLogonsEndTheSessionWithStatus201)
{
    const pid_t server = start_tcp_listen(port_, err_path_);
    std::vector<std::string> steps = three_logons;
    steps.push_back("hold");
    qmtest::piped_process c = start_client(port_, steps, "wrongpass1");
    const std::string out = qmtest::read_until(c.out, "held\n", bound_seconds);
    EXPECT_EQ(count_of(out, "logon qmtest1 result=-1\n"), 3u) << out;
    EXPECT_EQ(qmtest::wait_exit(server, bound_seconds), 201) << "while the client holds:\n"
                                                              << qmtest::read_file(err_path_);
    finish_client(c);
    EXPECT_EQ(count_of(qmtest::read_file(audit_file), "AUTH_DENIED"), 1u) << qmtest::read_file(audit_file);
}

TEST_F(StandaloneLogon, ALogonAcceptedAfterARefusalEndsTheSessionNormally)
{
    qmtest::piped_process c = start_client(port_, {"logon", "qmtest1", "logon", "qmtest1", "alloc-env"},
                                           "wrongpass1 secret1");
    const std::string out = qmtest::read_until(c.out, "alloc-env", bound_seconds);
    EXPECT_EQ(finish_client(c), 0) << out;
    const char *const lines[] = {"logon qmtest1 result=-1\n", "logon qmtest1 result=0\n", "alloc-env result=0 "};
    expect_lines(out, lines, std::size(lines));
    const std::string audit = audit_after_disconnect();
    EXPECT_NE(audit.find(" CONNECT 127.0.0.1"), std::string::npos) << audit;
    EXPECT_NE(audit.find(" DISCONNECT 127.0.0.1"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("AUTH_DENIED"), std::string::npos) << "the accepted logon did not clear the refusal:\n"
                                                            << audit;
}

// The one slow test: a peer that sends one byte a second from its connect
// on, inside the first negotiation message (a header announcing 200 bytes,
// which the negotiation's buffer holds, then the bytes), so that no idle
// count ever runs out.
TEST_F(StandaloneLogon, ABytePerSecondIsEndedByTheLogonDeadlineWithoutADenyListEntry)
{
    const int fd = connect_local(port_, bound_seconds);
    ASSERT_GE(fd, 0);
    const auto started = std::chrono::steady_clock::now();
    const unsigned char header[4] = {0, 0, 0, 200};
    bool ended = false;
    for (int i = 0; i < 60 && !ended; ++i) {
        const unsigned char byte = i < 4 ? header[i] : 'a';
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
            ended = true;
        pollfd p{fd, POLLIN, 0};
        char got[64];
        if (!ended && ::poll(&p, 1, 1000) == 1 && ::recv(fd, got, sizeof got, 0) <= 0)
            ended = true;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    ::close(fd);
    EXPECT_TRUE(ended) << "the connection outlived 60 bytes at one a second";
    EXPECT_GE(seconds, 29);
    EXPECT_LE(seconds, 40);
    const std::string audit = audit_after_disconnect();
    EXPECT_NE(audit.find(" CONNECT 127.0.0.1"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("AUTH_DENIED"), std::string::npos) << audit;
    const std::string err = qmtest::read_file(err_path_);
    EXPECT_NE(err.find("Client refused access - 127.0.0.1 did not log on within 30 seconds"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("not using QuillRPC"), std::string::npos) << "classed as a failed negotiation:\n" << err;
    EXPECT_EQ(err.find("added to denied ACL"), std::string::npos) << err;
    // Not deny-listed: the same address is served at once.
    qmtest::piped_process c = start_client(port_, {"server-info", "2"}, "secret1");
    const std::string out = qmtest::read_until(c.out, "server-info", bound_seconds);
    EXPECT_EQ(finish_client(c), 0) << out;
    EXPECT_NE(out.find("server-info 2 result=0 length=4 text=KIV\n"), std::string::npos) << out;
}

// ---- No password anywhere after the run -----------------------------------

std::vector<std::string> *leaks = nullptr;
std::vector<std::string> skipped_roots;
int scanned_files = 0;

int scan_file(const char *path, const struct stat *st, int type, FTW *)
{
    for (const std::string &root : skipped_roots)
        if (!root.empty() && std::strncmp(path, root.c_str(), root.size()) == 0)
            return 0;
    if (type != FTW_F || !S_ISREG(st->st_mode))
        return 0;
    ++scanned_files;
    const std::string text = qmtest::read_file(path);
    for (const char *p : passwords)
        if (text.find(p) != std::string::npos)
            leaks->push_back(std::string(path) + " holds \"" + p + "\"");
    return 0;
}

class NoPasswordLeft : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (::getuid() != 0)
            return;
        std::vector<std::string> found;
        leaks = &found;
        // The kept source and build trees (when they live under /tmp) hold
        // the test's own texts.
        for (const char *v : {"QM_SOURCE_DIR", "QM_BINARY_DIR"})
            if (const char *d = std::getenv(v))
                skipped_roots.emplace_back(d);
        ::nftw("/tmp", scan_file, 16, FTW_PHYS);
        ::nftw("/usr/local/quillmar", scan_file, 16, FTW_PHYS);
        for (const std::string &l : found)
            ADD_FAILURE() << l;
        // The scan saw the server's traces and logs, so it means something.
        EXPECT_GT(qmtest::read_file("/tmp/qmrpc.log").size(), 0u) << "no RPC trace was written";
        EXPECT_GT(scanned_files, 3);
    }
};

const auto *const no_password_left = ::testing::AddGlobalTestEnvironment(new NoPasswordLeft);

}  // namespace
