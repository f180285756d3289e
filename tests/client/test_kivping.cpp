// The connection-test program run as a process in the sandbox, against the
// server program started standalone (the sandbox's users, the test
// cluster's SQLite data source behind it), a closed port, a listener that
// refuses by its DenyList and one that accepts and stays silent.
//
// The ctest registrations run this program once for each binary:
// KIVPING_UNDER_TEST names it, KIVPING_OTHER the other build, whose output
// must be byte for byte the same in every case (the time of -e aside);
// KIVPING_STATIC is 1 for kivpings, KIVPING_SANITIZED 1 in the sanitizer
// build (where kivpings links the system libraries dynamically).
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "kivping_elapsed.h"

namespace {

// Upper limit in seconds for the waits on a process, a connection or an audit line, so a hang ends
// as a failed check instead of stalling the run.
constexpr int bound_seconds = 30;
constexpr int server_port = 8888;  // also the program's default port
constexpr int closed_port = 9401;
// The refusing, silent and closed ports differ from the suite's server port, so no test meets
// another test's listener.
constexpr int refusing_port = 9402;
constexpr int silent_port = 9403;
constexpr char log_dir[] = "/tmp/qmlogs";
// Lines pile up here over the whole KivpingServer suite, so its tests compare counts taken before
// and after and do not expect absolute numbers.
constexpr char audit_file[] = "/tmp/qmlogs/qmkiv_access.log";
// Opened for appending by each listener, it is printed when a server does not start or ends with
// the wrong status.
constexpr char server_errors[] = "/tmp/qmlogs/server.err";
// Authentication on, the audit trail on, no HTTP process.
constexpr char logon_checked[] = "Flags=0x8044\n";

const std::string local = "127.0.0.1";
const std::string server_text = std::to_string(server_port);

// Constructing a std::string from a null pointer is undefined, so an unset variable becomes the
// empty string here.
std::string env_or_empty(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// These four are read once, during static initialization before main, in the order they are
// written. An unset flag counts as false.
const std::string under_test = env_or_empty("KIVPING_UNDER_TEST");
const std::string other_build = env_or_empty("KIVPING_OTHER");
const bool static_build = env_or_empty("KIVPING_STATIC") == "1";
const bool sanitized = env_or_empty("KIVPING_SANITIZED") == "1";

// Puts the program's path in front as argv[0], so the same argument list can be run with either
// build.
std::vector<std::string> command(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Labels a failed check with the command line. The name is fixed, since both builds get the same
// arguments: {"-h", "server1"} is shown as kivping '-h' 'server1'.
std::string shown(const std::vector<std::string> &args)
{
    std::string s = "kivping";
    for (const std::string &a : args)
        s += " '" + a + "'";
    return s;
}

// The time of -e differs from run to run and is compared as its form.
std::string without_time(const std::string &text)
{
    // Compiled once, on the first call. "Time for execution: 0.012s" becomes "Time for execution:
    // T", while a time without exactly three decimals is left alone and so still shows up as a
    // difference.
    static const std::regex time_line("Time for execution: [0-9]+\\.[0-9]{3}s\n");
    return std::regex_replace(text, time_line, "Time for execution: T\n");
}

// Runs the binary under test, then the other build with the same
// arguments, and checks that the two said the same; the first's result.
qmtest::run_result ping(const std::vector<std::string> &args)
{
    // The two runs follow one another, and each makes its own connection. A logon refused through
    // ping therefore counts twice in the server's audit trail.
    const qmtest::run_result r = qmtest::run(command(under_test, args));
    const qmtest::run_result o = qmtest::run(command(other_build, args));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a result. The caller gets r even when the builds differ.
    EXPECT_EQ(o.status, r.status) << shown(args);
    EXPECT_EQ(without_time(o.out), without_time(r.out)) << shown(args);
    // Standard error is compared without replacing anything, as the time line belongs to standard
    // output.
    EXPECT_EQ(o.err, r.err) << shown(args);
    return r;
}

// Standard output and standard error of the binary under test into one
// file, as a terminal or `2>&1` sees them.
std::string merged(const std::vector<std::string> &args)
{
    // An array and not a pointer to a literal, because mkstemp overwrites the six X with the name
    // it chose.
    char name[] = "/tmp/qmtest-merged-XXXXXX";
    const int fd = ::mkstemp(name);
    qmtest::spawn_args s;
    s.argv = command(under_test, args);
    // One open file for both streams means one shared file offset, so each write lands behind the
    // previous one and the file keeps the true order. Opening the file twice would let the streams
    // overwrite each other.
    s.out = fd;
    s.err = fd;
    // The process has to end before the file is read, or the text could be cut short. Its status
    // is not looked at, since callers get that from ping.
    qmtest::wait_exit(qmtest::spawn(s), bound_seconds * 2);
    ::close(fd);
    const std::string text = qmtest::read_file(name);
    ::unlink(name);
    return text;
}

// Standard output up to the examination of the server at port.
std::string reached(const std::string &port)
{
    // Callers append what follows, such as the logon line, so the text stops right after the
    // server's name.
    return "Host: 127.0.0.1, Port: " + port +
           "\nAttempting connection...OK\nExamining Server...\n"
           "\tKIV Server Version: 2.3.00\n\tKIV Server Name: KIV\n";
}

std::size_t count_of(const std::string &text, const std::string &word)
{
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping occurrences count too: "aa"
    // is found twice in "aaa".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// Polls for something another process brings about in its own time, such as an audit line. It
// returns as soon as the condition holds.
bool eventually(const std::function<bool()> &condition)
{
    // 30 * 20 = 600 rounds of 50 ms make 30 seconds, plus the time the condition itself takes.
    for (int i = 0; i < bound_seconds * 20; ++i) {
        if (condition())
            return true;
        ::usleep(50 * 1000);
    }
    // One more look after the last sleep, so a change during that sleep still counts.
    return condition();
}

// The server program standalone on port with these settings, stopped by
// SIGTERM (status 5) when the object goes.
class listener {
public:
    // The settings text must end with a newline or be empty, because Port= is joined straight onto
    // it: "Flags=0x8044\n" becomes "Flags=0x8044\nPort=8888\n" and so on.
    listener(int port, const std::string &settings)
    {
        ::mkdir(log_dir, 0700);
        // Written before the spawn, so the settings are in place when the program starts. The port
        // goes both here and on the command line.
        qmtest::write_settings(settings + "Port=" + std::to_string(port) + "\nLogDir=" + log_dir + "\n");
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        s.env = {"ASAN_OPTIONS=detect_leaks=0"};
        // O_APPEND keeps what earlier listeners wrote. This descriptor is only for handing on and
        // is closed once the child has been spawned.
        const int err = ::open(server_errors, O_WRONLY | O_CREAT | O_APPEND, 0600);
        s.err = err;
        pid_ = qmtest::spawn(s);
        ::close(err);
        // A constructor cannot use a fatal assertion, so the result is kept, and each user of the
        // object asserts listening() before relying on the server.
        listening_ = qmtest::wait_listening(port, 10);
    }
    // Waits for the exit before removing the settings, so they stay in place while the server
    // shuts down and the port is free for whatever comes next. The status check makes an unclean
    // shutdown fail the test that owns the object, or the suite.
    ~listener()
    {
        ::kill(pid_, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(pid_, bound_seconds), 5) << qmtest::read_file(server_errors);
        qmtest::remove_settings();
    }
    // A copy would signal and wait for the same process a second time, so copying is ruled out.
    listener(const listener &) = delete;
    listener &operator=(const listener &) = delete;
    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// ---- Without a server ------------------------------------------------------

TEST(KivpingUsage, EachUsageErrorNamesItselfThenTheUsageTextWithStatus1)
{
    struct usage_case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // The cases also fix the order of the checks: a missing value is reported before an unknown
    // letter, so -x alone lacks its value while -x v and -xv are not recognised. -e takes no
    // value, and plain words are passed over.
    const usage_case cases[] = {
        {{}, "No host or connection specified"},
        {{"-e"}, "No host or connection specified"},
        {{"words", "that", "are", "no", "options"}, "No host or connection specified"},
        {{"-u", "qmtest1", "-p", "secret1"}, "No host or connection specified"},
        // The next argument is the value, even one that looks like an option.
        {{"-t", "-h", "server1"}, "No host or connection specified"},
        {{"-"}, "Invalid option -"},
        {{"-h", "server1", "-"}, "Invalid option -"},
        {{"-x"}, "Missing option value for -x"},
        {{"-h", "server1", "-t"}, "Missing option value for -t"},
        {{"-h"}, "Missing option value for -h"},
        {{"-x", "v"}, "Option x not recognised"},
        {{"-xv"}, "Option x not recognised"},
        {{"-h", "server1", "-E", "v"}, "Option E not recognised"},
    };
    // Only the beginning of the usage text is spelled out. The rest is held constant by comparing
    // every case with the first one.
    const std::string usage_begins =
        "kivping [-h host | -d ODBC_connection_string] {-t port}\n        {-u osuser -p ospassword} {-e}\n";
    std::string usage_seen;
    for (const usage_case &c : cases) {
        SCOPED_TRACE(shown(c.args));
        const qmtest::run_result r = ping(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::string first = c.first_line + "\n";
        // Fatal, because the substr below throws when standard error is shorter than the expected
        // first line.
        ASSERT_EQ(r.err.compare(0, first.size(), first), 0) << r.err;
        const std::string usage = r.err.substr(first.size());
        EXPECT_EQ(usage.compare(0, usage_begins.size(), usage_begins), 0) << usage;
        // The first case supplies the text that the later ones are measured against.
        if (usage_seen.empty())
            usage_seen = usage;
        EXPECT_EQ(usage, usage_seen) << "one usage text";
    }
}

TEST(KivpingTiming, ElapsedTimeBorrowsASecondOnlyWhenTheEndsMicrosecondsAreBelowTheStarts)
{
    struct timing_case {
        timeval start, end;
        long seconds, milliseconds;
    };
    const timing_case cases[] = {
        {{10, 500000}, {12, 500000}, 2, 0},
        {{10, 900000}, {12, 100000}, 1, 200},   // borrowed
        {{10, 100000}, {12, 900000}, 2, 800},
        {{10, 0}, {10, 999}, 0, 0},             // microseconds are cut, not rounded
        {{10, 999999}, {11, 0}, 0, 0},          // borrowed: 1 us
        {{10, 250000}, {10, 251999}, 0, 1},
    };
    for (const timing_case &c : cases) {
        // Calls the calculation directly, without running a program. From 10.900000 to 12.100000
        // the plain differences are 2 s and -800000 us; borrowing one second gives 1 s and 200000
        // us, which is 200 ms.
        const kivping_elapsed e = kivping_elapsed_between(c.start, c.end);
        EXPECT_EQ(e.seconds, c.seconds) << c.start.tv_sec << "." << c.start.tv_usec << " to " << c.end.tv_sec << "."
                                        << c.end.tv_usec;
        EXPECT_EQ(e.milliseconds, c.milliseconds)
            << c.start.tv_sec << "." << c.start.tv_usec << " to " << c.end.tv_sec << "." << c.end.tv_usec;
    }
}

TEST(KivpingBuild, TheStaticProgramLinksNothingOfOursAndNeitherLinksTheDriverManager)
{
    // Only the binary under test is inspected, as the other build gets its turn in its own ctest
    // run. Both streams are joined, so ldd's message counts whichever one it uses.
    const qmtest::run_result r = qmtest::run({"/usr/bin/ldd", under_test});
    const std::string said = r.out + r.err;
    EXPECT_EQ(said.find("libodbc"), std::string::npos) << said;
    // The shared build must name all four libraries, the static one must not be dynamic at all,
    // and the sanitized static one may be dynamic but must name none whose name begins with libqm.
    if (!static_build) {
        for (const char *ours : {"libqmkivclient.so", "libqmrpc.so", "libqmsupp.so", "libqmextra.so"})
            EXPECT_NE(said.find(ours), std::string::npos) << ours << " in\n" << said;
    } else if (!sanitized) {
        EXPECT_NE(said.find("not a dynamic executable"), std::string::npos) << said;
    } else {
        // The sanitizer runtimes link only dynamically: the system's
        // libraries are dynamic there, ours still compiled in.
        EXPECT_EQ(said.find("libqm"), std::string::npos) << said;
    }
}

TEST(KivpingRefused, AClosedPortShowsTheTcpDriversTextAndItsAttempts)
{
    const qmtest::run_result r = ping({"-h", local, "-t", std::to_string(closed_port), "-e"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Host: 127.0.0.1, Port: " + std::to_string(closed_port) + "\nAttempting connection...");
    // The leading newline ends the unfinished "Attempting connection..." line on a terminal, where
    // both streams meet.
    EXPECT_EQ(r.err, "\nConnection refused, connect(), after 5 attempts\n\n");
    // Plain concatenation is right only because everything on standard output comes before the
    // error text. Standard output to a file is normally buffered in full, so the program has to
    // flush it before it writes the error.
    EXPECT_EQ(merged({"-h", local, "-t", std::to_string(closed_port)}), r.out + r.err) << "in their order";
}

TEST(KivpingRefused, AServiceNameAsThePortIsNotLookedUp)
{
    // The text goes to the TCP driver as it is, which takes decimal ports
    // only: the connect fails.
    const qmtest::run_result r = ping({"-h", local, "-t", "git"});
    EXPECT_EQ(r.status, 2);
    // The port is echoed as typed, not as a number. The error text is only required to exist, so
    // its wording may change.
    EXPECT_EQ(r.out, "Host: 127.0.0.1, Port: git\nAttempting connection...");
    EXPECT_NE(r.err, "");
}

TEST(KivpingRefused, AListenerThatDeniesTheAddressShowsItsRefusal)
{
    // A local object, so the server is stopped at the end of the test, also when an assertion
    // returns early.
    const listener refusing(refusing_port, "Flags=0x8044\nDenyList=127.0.0.1\n");
    ASSERT_TRUE(refusing.listening()) << qmtest::read_file(server_errors);
    const qmtest::run_result r = ping({"-h", local, "-t", std::to_string(refusing_port), "-u", "qmtest1", "-p", "secret1"});
    EXPECT_EQ(r.status, 2);
    // The output stops at the attempt, without OK or a logon line: the refusal comes before the
    // valid user and password matter.
    EXPECT_EQ(r.out, "Host: 127.0.0.1, Port: " + std::to_string(refusing_port) + "\nAttempting connection...");
    EXPECT_NE(r.err.find("Client denied access due to access control rule."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(0, 1, "\n"), 0) << r.err;
}

// ---- The password in the process's arguments ---------------------------------

TEST(KivpingArguments, WhileWaitingOnASilentServerTheArgumentsHoldNoPassword)
{
    // The test itself is the silent server. It accepts and sends nothing, which holds the program
    // at a known point while its arguments are read.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(silent_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Lets bind succeed while connections from an earlier run on this port are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // From here on the kernel completes connections by itself, so a program can connect before
    // accept is called.
    ASSERT_EQ(::listen(listening, 4), 0);

    struct argument_case {
        std::vector<std::string> args;
        std::string shown;  // the arguments afterwards, separated by blanks
    };
    const std::string port = std::to_string(silent_port);
    // The password is overwritten in place and keeps its length: secret1 has seven characters and
    // leaves seven x. With -psecret1 the option letters in front stay.
    const argument_case cases[] = {
        {{"-h", local, "-t", port, "-u", "qmtest1", "-p", "secret1"},
         "-h 127.0.0.1 -t " + port + " -u qmtest1 -p xxxxxxx"},
        {{"-h", local, "-t", port, "-u", "qmtest1", "-psecret1"}, "-h 127.0.0.1 -t " + port + " -u qmtest1 -pxxxxxxx"},
        // Every -p, not only the one that counts.
        {{"-p", "secret2", "-h", local, "-t", port, "-u", "qmtest1", "-p", "secret1"},
         "-p xxxxxxx -h 127.0.0.1 -t " + port + " -u qmtest1 -p xxxxxxx"},
    };
    // ping cannot be used here, since it waits for the program to end, so both builds are gone
    // through by hand.
    for (const std::string &program : {under_test, other_build}) {
        for (const argument_case &c : cases) {
            SCOPED_TRACE(program + " " + shown(c.args));
            qmtest::spawn_args s;
            s.argv = command(program, c.args);
            const pid_t pid = qmtest::spawn(s);
            ASSERT_GT(pid, 0);
            // A listening socket becomes readable when a connection is pending. Polling first
            // keeps accept from blocking for good if the program fails early.
            pollfd p{listening, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, bound_seconds * 1000), 1) << "the program never connected";
            // The connection must stay open and the process alive until cmdline has been read: a
            // closed socket would let the program go on, and a process that has ended shows an
            // empty cmdline.
            const int accepted = ::accept(listening, nullptr, nullptr);
            ASSERT_GE(accepted, 0);
            // Connected and waiting for the server's first word.
            std::string arguments = qmtest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
            ::kill(pid, SIGKILL);
            // Reaps the killed process before the next case starts on the same listening socket.
            qmtest::wait_exit(pid, bound_seconds);
            ::close(accepted);
            // Checked on the whole text, program path included, and covers secret1 and secret2
            // alike.
            EXPECT_EQ(arguments.find("secret"), std::string::npos) << arguments;
            // In cmdline each argument ends with a NUL. If none is found, npos + 1 wraps to 0 and
            // the text stays whole, so the comparison below fails instead of substr throwing.
            arguments = arguments.substr(arguments.find('\0') + 1);  // after the program's name
            for (char &ch : arguments)
                if (ch == '\0')
                    ch = ' ';
            // The last argument's NUL has become a blank too, hence the one added at the end.
            EXPECT_EQ(arguments, c.shown + " ");
        }
    }
    ::close(listening);
}

// ---- Against the server ------------------------------------------------------

class KivpingServer : public ::testing::Test {
protected:
    // One server serves the whole suite. The old audit file is removed before the start, so the
    // trail holds only what this server writes.
    static void SetUpTestSuite()
    {
        ::mkdir(log_dir, 0700);
        ::unlink(audit_file);
        // Held by pointer so that the process starts with the suite and not during static
        // initialization.
        server = new listener(server_port, logon_checked);
    }
    static void TearDownTestSuite()
    {
        // The destructor stops the server and checks its exit status, so a bad shutdown shows up
        // here, after the last test.
        delete server;
        server = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // did not come up.
    void SetUp() override { ASSERT_TRUE(server->listening()) << qmtest::read_file(server_errors); }

    // Reads the file afresh on each call, which lets eventually see lines added in the meantime.
    static std::string audit() { return qmtest::read_file(audit_file); }

    static listener *server;
};

listener *KivpingServer::server = nullptr;

TEST_F(KivpingServer, TheRpcTestReportsTheServerAndLogsOn)
{
    struct rpc_case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
    };
    const std::string logged_on = reached(server_text) + "Trying to authenticate...OK\n";
    // Names under .invalid are reserved and do not resolve, so the later -h case passes only if
    // the first host is dropped. Likewise a lone -u or -p must end after the examination, with no
    // logon line.
    const rpc_case cases[] = {
        {"the default port", {"-h", local}, reached("8888")},
        {"the port given", {"-h", local, "-t", server_text}, reached(server_text)},
        {"logged on", {"-h", local, "-u", "qmtest1", "-p", "secret1"}, reached("8888") + "Trying to authenticate...OK\n"},
        {"values in the option's argument", {"-h127.0.0.1", "-t" + server_text, "-uqmtest1", "-psecret1"}, logged_on},
        {"a later -h wins", {"-h", "nosuch.invalid", "-t", server_text, "-h", local}, reached(server_text)},
        {"a later -p wins", {"-h", local, "-t", server_text, "-u", "qmtest1", "-p", "wrong", "-p", "secret1"},
         logged_on},
        {"-u without -p tries no logon", {"-h", local, "-t", server_text, "-u", "qmtest1"}, reached(server_text)},
        {"-p without -u tries no logon", {"-h", local, "-t", server_text, "-p", "secret1"}, reached(server_text)},
        {"timed", {"-e", "-h", local, "-t", server_text, "-u", "qmtest1", "-p", "secret1"},
         logged_on + "Time for execution: T\n"},
    };
    // Taken before the cases to prove that none causes a refusal. If the program tried the earlier
    // "wrong" before secret1, the output might still look right but this count would grow.
    const std::size_t refusals = count_of(audit(), "AUTH_DENIED");
    for (const rpc_case &c : cases) {
        SCOPED_TRACE(c.name);
        const qmtest::run_result r = ping(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(without_time(r.out), c.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(count_of(audit(), "AUTH_DENIED"), refusals) << audit();
}

TEST_F(KivpingServer, AWrongPasswordFailsWithTheServersNumberAndIsAuditedAsRefused)
{
    // Other tests of the suite may already have left refusals, so the expected number is relative
    // to this one.
    const std::size_t refusals = count_of(audit(), "AUTH_DENIED 127.0.0.1");
    const qmtest::run_result r = ping({"-h", local, "-u", "qmtest1", "-p", "not-the-password", "-e"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, reached("8888") + "Trying to authenticate...Fail\n") << "no time line";
    EXPECT_EQ(r.err, "Authentication failure (error number -1)\n");
    // This is the third refused logon after the two made by ping, hence refusals + 3 below. The
    // audit line may come after the client has ended, so the count is polled for.
    EXPECT_EQ(merged({"-h", local, "-u", "qmtest1", "-p", "not-the-password"}), r.out + r.err) << "in their order";
    // Each of the three serving processes ended refused (status 201), which
    // the listener audits.
    EXPECT_TRUE(eventually([&] { return count_of(audit(), "AUTH_DENIED 127.0.0.1") == refusals + 3; })) << audit();
    // Checked after the refusals have been written, so the lines that could hold the password are
    // there.
    EXPECT_EQ(audit().find("not-the-password"), std::string::npos);
}

TEST_F(KivpingServer, TheOdbcTestConnectsThroughTheClientAndShowsNoPassword)
{
    const std::string server_port_pair = "SERVERPORT=127.0.0.1:" + server_text;
    const std::string target = server_port_pair + ";TARGETDSN=qm_sqlite";
    const qmtest::run_result r = ping({"-d", target, "-u", "qmtest1", "-p", "secret1", "-e"});
    // Fatal, as the pieces cut out below mean nothing without a successful connect.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // -u and -p are appended to the given string as LogonUser and LogonAuth. The mask is always
    // four x, so unlike the arguments it does not give away the length.
    const std::string echoed = target + ";LogonUser=qmtest1;LogonAuth=xxxx";
    const std::string head = "Using Connection string :\n" + echoed + "\nConnected OK\n\nOutConnectionString:\n";
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    const std::string rest = r.out.substr(head.size());
    // The completed string is the one line after the heading. It is checked piece by piece, which
    // leaves the order and any further keys open.
    const std::string completed = rest.substr(0, rest.find('\n'));
    EXPECT_NE(completed.find(server_port_pair), std::string::npos) << completed;
    EXPECT_NE(completed.find("TARGETDSN=qm_sqlite"), std::string::npos) << completed;
    EXPECT_NE(completed.find("=xxxx"), std::string::npos) << completed;
    // The first newline ends the completed string, the second makes a blank line. regex_match has
    // to cover all that remains, so nothing may follow the time line; only the database's name and
    // the time are free.
    const std::regex info(
        "\n\nConnected to database:  [^\n]+\nDBMS Name:  SQLite\nDriver Name:  qmkivclient\n"
        "Driver Version:  02\\.03\\.0000\nDisconnecting\nTime for execution: [0-9]+\\.[0-9]{3}s\n");
    EXPECT_TRUE(std::regex_match(rest.substr(completed.size()), info)) << rest;
    EXPECT_EQ(r.out.find("secret1"), std::string::npos);
}

TEST_F(KivpingServer, EchoedStringsHideEverySecretValueAndTheConnectGetsThemUnchanged)
{
    struct echo_case {
        const char *name;
        std::string secrets;  // in the -d text after the server and target
        std::string echoed;   // the same as echoed
    };
    // The logon succeeds only when LogonAuth reached the connect as given;
    // the data source's driver ignores PWD.
    const echo_case cases[] = {
        {"LogonAuth braced, in lower case", "LOGONUSER=qmtest1;logonauth={secret1}", "LOGONUSER=qmtest1;logonauth=xxxx"},
        {"PWD and TargetAuth in any case", "LogonUser=qmtest1;LogonAuth=secret1;Pwd=pw;TARGETAUTH={a;b=c}",
         "LogonUser=qmtest1;LogonAuth=xxxx;Pwd=xxxx;TARGETAUTH=xxxx"},
    };
    // Ends with a semicolon so that each case's keys can be appended directly.
    const std::string target = "SERVERPORT=127.0.0.1:" + server_text + ";TARGETDSN=qm_sqlite;";
    // In {a;b=c} the semicolon belongs to the value. Masking only up to it would leave b=c} in the
    // echo, which the search for "a;b=c" would miss but the exact comparison with echoed catches.
    for (const echo_case &c : cases) {
        SCOPED_TRACE(c.name);
        const qmtest::run_result r = ping({"-d", target + c.secrets});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The heading is 26 characters long with its newline, so the echoed string starts at
        // offset 26 and runs to the next newline.
        EXPECT_EQ(r.out.compare(0, 26, "Using Connection string :\n"), 0);
        EXPECT_EQ(r.out.substr(26, r.out.find('\n', 26) - 26), target + c.echoed);
        // The short value pw is looked for together with the character that would follow it, so a
        // key spelled pwd does not count as a leak.
        for (const char *secret : {"secret1", "pw;", "pw\n", "a;b=c"})
            EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret << " in\n" << r.out << r.err;
    }
}

TEST_F(KivpingServer, AFailedOdbcConnectListsTheConnectionsDiagnostics)
{
    struct failure_case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> diagnostics;  // regular expressions, one per line
    };
    // Hides the fixture's server pointer inside this test; here the name is part of the connection
    // string.
    const std::string server = "SERVERPORT=127.0.0.1:" + server_text;
    // Each line reads SQLSTATE, record number, native error and text, separated by colons. The
    // wrong password yields two records, numbered 1 and 2, which must come in that order.
    const failure_case cases[] = {
        {"a data source the server does not know",
         {"-d", server + ";TARGETDSN=qm_nosuch", "-u", "qmtest1", "-p", "secret1", "-e"},
         // The server's record, its text as the driver manager gave it.
         {"IM002:1:0:\\[unixODBC\\]\\[Driver Manager\\]Data source name not found.*"}},
        {"a wrong password",
         {"-d", server + ";TARGETDSN=qm_sqlite", "-u", "qmtest1", "-p", "not-the-password", "-e"},
         {"28000:1:-1:\\[Quillmar ODBC \\(Client\\)\\]Invalid authorization specification",
          "HY000:2:401:\\[Quillmar ODBC \\(Client\\)\\]authentication error number -1"}},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        const qmtest::run_result r = ping(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.compare(0, 26, "Using Connection string :\n"), 0) << r.out;
        // Two newlines are the heading and the echoed string. A "Connected OK" or, despite -e, a
        // time line would add more.
        EXPECT_EQ(count_of(r.out, "\n"), 2u) << "only the echo: " << r.out;
        std::vector<std::string> lines;
        // Splits at newlines. A final newline adds no empty entry, and a last line without one is
        // still taken, with at set to the size to end the loop.
        for (std::size_t at = 0; at < r.err.size();) {
            const std::size_t end = r.err.find('\n', at);
            lines.push_back(r.err.substr(at, end - at));
            at = end == std::string::npos ? r.err.size() : end + 1;
        }
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(lines.size(), c.diagnostics.size()) << r.err;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.diagnostics[i]))) << lines[i];
        EXPECT_EQ((r.out + r.err).find("secret1"), std::string::npos);
        EXPECT_EQ((r.out + r.err).find("not-the-password"), std::string::npos);
    }
}

TEST_F(KivpingServer, WithBothModesOnlyTheOdbcTestRuns)
{
    const std::string target = "SERVERPORT=127.0.0.1:" + server_text + ";TARGETDSN=qm_sqlite";
    // The unreachable host would make a TCP test fail, so status 0 already shows that -h was
    // ignored.
    const qmtest::run_result both = ping({"-h", "nosuch.invalid", "-d", target, "-u", "qmtest1", "-p", "secret1"});
    const qmtest::run_result odbc_only = ping({"-d", target, "-u", "qmtest1", "-p", "secret1"});
    EXPECT_EQ(both.status, 0) << both.err;
    // Without -e there is no time line, so the two outputs can be compared whole, the completed
    // connection string included.
    EXPECT_EQ(both.out, odbc_only.out);
    EXPECT_EQ(both.out.find("Host:"), std::string::npos);
}

}  // namespace
