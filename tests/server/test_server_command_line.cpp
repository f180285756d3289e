// The server program's command line: every method's dispatch, message and
// exit status, run as the real program inside the sandbox (its settings file
// and statistics block live in the sandbox's own /usr/local and /tmp).
#include "reports/server_version.h"
#include "server_process_util.h"
#include "server_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compared as one piece of standard error, so a change to any line or its indentation in the
// program's usage text must be made here too.
constexpr char usage_text[] =
    "qmkivserver version\n"
    "qmkivserver transport_method method_arguments\n"
    "where transport method is one of:\n"
    "    tcpip_inherit_socket inherited_socket_handle\n"
    "    tcpip_listen port\n"
    "    standalone [port]\n"
    "    inetd\n"
    "    httpd\n";

struct command_case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string err_has;  // standard error contains this
    // Text that standard error must not contain; empty means no such check.
    std::string err_lacks;
};

class CommandLine : public ::testing::TestWithParam<command_case> {
protected:
    // Written anew for each case, because other tests here remove the settings file or leave
    // unreadable settings in it.
    void SetUp() override { qmtest::write_settings("Flags=6\nLogDir=/tmp\n"); }
};

TEST_P(CommandLine, EndsWithTheMethodsStatusAndMessage)
{
    const command_case &c = GetParam();
    std::vector<std::string> argv = {qmtest::server_program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const qmtest::run_result r = qmtest::run(argv);
    EXPECT_EQ(r.status, c.status) << c.what << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.what << "\nstderr: " << r.err;
    // The guard is needed: find("") returns 0, not npos, so an empty err_lacks would fail each
    // case that leaves it out.
    if (!c.err_lacks.empty()) {
        EXPECT_EQ(r.err.find(c.err_lacks), std::string::npos) << c.what << "\nstderr: " << r.err;
    }
}

// The rows fix the exit statuses as well as the texts: 1 for no method, 6 for an unknown one, 255
// for a method the platform lacks and 254 for a bad port. The inherited socket has two rows with
// the same arguments, because a row can look for only one message.
INSTANTIATE_TEST_SUITE_P(
    Methods, CommandLine,
    ::testing::Values(
        command_case{"no method", {}, 1, std::string("Invalid command line - missing method\n") + usage_text, ""},
        command_case{"unknown method", {"foo"}, 6, usage_text, "missing method"},
        command_case{"methods are case-sensitive", {"Inetd"}, 6, usage_text, ""},
        command_case{"inherited socket", {"tcpip_inherit_socket", "5"}, 255,
                     "This platform does not support the \"tcpip_inherit_socket\" method\n", ""},
        command_case{"inherited socket looks for the block", {"tcpip_inherit_socket", "5"}, 255,
                     "No Shared Memory on this platform", ""},
        command_case{"httpd", {"httpd"}, 255, "This platform does not support the \"httpd\" method\n", usage_text},
        command_case{"hexadecimal port", {"standalone", "0x10"}, 254, "Invalid port \"0x10\"\n", ""},
        command_case{"trailing garbage in the port", {"standalone", "80a"}, 254, "Invalid port \"80a\"\n", ""},
        command_case{"empty port", {"standalone", ""}, 254, "Zero length port specified\n", ""},
        command_case{"port past 32 bits", {"standalone", "99999999999"}, 254,
                     "Port \"99999999999\" out of range\n", ""}));

TEST(CommandLineVersion, PrintsTheVersionLineWithoutReadingTheSettings)
{
    // With the file gone, status 0 and an empty standard error show that "version" does not depend
    // on it.
    qmtest::remove_settings();
    const qmtest::run_result r = qmtest::run({qmtest::server_program(), "version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Version 02.03.0000, ") + get_built_date() + "\n");
    // The line before takes the date from get_built_date(), so it would accept any text that
    // function returns; this one pins the start of the date text as well.
    EXPECT_EQ(r.out.rfind("Version 02.03.0000, $Built: ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(CommandLineSettings, SettingsThatCannotBeReadEndTheSessionMethodsWithStatus1)
{
    const struct {
        const char *body;
        const char *message;
    } cases[] = {
        {"Flags=abc\n", "invalid ini setting Flags = abc"},
        {"Flags=6\nTimeout=12345678901234\n", "ini setting Timeout is too long"},
    };
    for (const auto &c : cases) {
        qmtest::write_settings(c.body);
        // No port is passed, yet the status must be 1 and the message the one about the settings,
        // so the settings fault is what ends the run.
        for (const char *method : {"inetd", "tcpip_listen", "standalone"}) {
            const qmtest::run_result r = qmtest::run({qmtest::server_program(), method});
            EXPECT_EQ(r.status, 1) << method << " " << c.body << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << method << " " << c.body << r.err;
        }
    }
}

struct port_case {
    const char *text;
    int result;
    // Looked at only when result is 0.
    std::uint32_t port;
};

// The bounds are those of the table: 70000 passes, so there is no 16-bit limit, and 4294967294 is
// accepted while 4294967295, the largest 32-bit value, is refused.
TEST(ValidPort, AcceptsWholeDecimalNumbersOnly)
{
    const port_case cases[] = {
        {"8888", 0, 8888},     {"70000", 0, 70000}, {"0", 0, 0},           {"4294967294", 0, 4294967294u},
        {"", -1, 0},           {"0x10", -1, 0},     {"12 ", -1, 0},        {"4294967295", -1, 0},
        {"99999999999", -1, 0}, {"abc", -1, 0},
    };
    for (const port_case &c : cases) {
        // A start value that no row expects, so a success that stores nothing is noticed.
        std::uint32_t port = 12345;
        EXPECT_EQ(valid_port(c.text, &port), c.result) << "\"" << c.text << "\"";
        if (c.result == 0) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
