// Admission to the administrator pages and the administrator logon, in the
// sandbox with its throwaway users (qmtest1/secret1, qmtest2/secret2):
// requests parsed from raw text, answered by the page handler of
// "/internal.html", the events read back from their stream.
#include "admin/base64.h"
#include "admin/http_admission.h"
#include "admin/http_logon.h"
#include "admin/http_parse.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/uri_table.h"
#include "reports/events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// These must be the ids the sandbox gave the throwaway user and its group, since the last test
// switches to them by number.
constexpr uid_t qmtest1_uid = 61001;
constexpr gid_t qmtest_gid = 61000;

// The encoded text is taken up to its terminator, so base64encode_len has to leave room for one.
// The pair is not checked for a colon, which lets a case send malformed credentials.
std::string basic(const std::string &pair)
{
    std::vector<char> text(base64encode_len(pair.size()));
    base64encode(text.data(), pair.data(), pair.size());
    return "Authorization: Basic " + std::string(text.data()) + "\r\n";
}

// One request through the row's handler, with the events it raised.
struct answered {
    // The return value of authorised: 1 when the request is admitted, 0 when it is refused.
    int result = 0;
    int status = 0;
    std::string page;
    std::string events;
};

answered ask(const char *admin, const char *peer, const std::string &fields)
{
    // Set for each request, so a case does not see the administrator of the one before.
    std::snprintf(ini_http_admin, sizeof ini_http_admin, "%s", admin);
    std::FILE *events = std::tmpfile();
    // Redirected before the request, so that its events land in the temporary file.
    test_set_event_stream(events);
    reset_event_state();
    const std::string raw = "GET /internal.html HTTP/1.1\r\n" + fields + "\r\n";
    http_request request;
    init_new_request(&request);
    EXPECT_EQ(parse_request(raw.data(), raw.size(), &request), 0);
    std::snprintf(request.peer, sizeof request.peer, "%s", peer);
    std::vector<char> page(64000);
    // In: the room in the buffer. Out: the length of the text, 0 where a refusal has no page.
    std::size_t length = page.size();
    request.status = 200;
    answered a;
    // Calls the admission check directly, not the page's handler; the handler is run in
    // TheInternalPageAfterTheLogon.
    a.result = authorised(&request, page.data(), &length);
    a.status = request.status;
    a.page.assign(page.data(), length);
    freeup_request(&request);
    // Detached before the file is closed below, so that no later event is written to a closed
    // stream.
    test_set_event_stream(nullptr);
    // The stream was written last; C requires a reposition before it may be read.
    std::rewind(events);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, events)) > 0;)
        a.events.append(buffer, n);
    std::fclose(events);
    return a;
}

struct admission_case {
    const char *peer;
    const char *host;  // null: no Host field
    bool admitted;
};

TEST(HttpAdmission, WithTheLogonOffOnlyThisMachineByItsOwnNames)
{
    // A missing Host is admitted from this machine, yet an empty one is refused. The peer may be
    // anywhere in the loopback range, but the Host must be one of the known spellings: the short
    // form "127.1" is refused although it means the same address. After the name only a colon and
    // digits may follow, which rules out longer names that merely begin with "localhost".
    const admission_case cases[] = {
        {"127.0.0.1", nullptr, true},
        {"127.0.0.1", "127.0.0.1:8890", true},
        {"127.0.0.1", " 127.0.0.1:8890 ", true},
        {"127.5.6.7", "127.0.0.1", true},
        {"127.0.0.1", "localhost", true},
        {"127.0.0.1", "LocalHost:8890", true},
        {"127.0.0.1", "[::1]:8890", true},
        {"127.0.0.1", "evil.example", false},
        {"127.0.0.1", "127.0.0.1.evil.example", false},
        {"127.0.0.1", "localhost.evil.example:8890", false},
        {"127.0.0.1", "localhost:80x", false},
        {"127.0.0.1", "localhost,evil.example", false},  // two Host fields
        {"127.0.0.1", "", false},
        {"127.0.0.1", "127.1", false},
        {"192.0.2.10", nullptr, false},
        {"192.0.2.10", "localhost", false},
        {"128.0.0.1", nullptr, false},
        {"", nullptr, false},
    };
    for (const admission_case &c : cases)
        EXPECT_EQ(kivs_admin_peer_admitted(c.peer, c.host), c.admitted) << c.peer << " Host " << (c.host ? c.host : "-");
}

// One request with the full outcome expected of it: return value, status, page text and logged
// events.
struct logon_case {
    const char *what;
    const char *admin;  // HTTPAdmin
    const char *peer;
    std::string fields;
    int result;
    int status;
    std::string page;    // exactly; "*": not checked (an admitted request leaves it to the page)
    std::string event;   // what the events hold
};

TEST(HttpLogon, AdministratorLogonTable)
{
    const std::string refused = HTTP_LOGON_REFUSED_TEXT;
    const logon_case cases[] = {
        {"logon off: this machine is served", "disabled", "127.0.0.1", "Host: localhost:8890\r\n", 1, 200, "*", ""},
        {"logon off in capitals", "DISABLED", "127.0.0.1", "", 1, 200, "*", ""},
        {"logon off: another machine gets 403", "disabled", "192.0.2.10", "", 0, 403, "*", ""},
        {"logon off: a foreign Host gets 403", "Disabled", "127.0.0.1", "Host: evil.example\r\n", 0, 403, "*", ""},
        {"logon off: credentials change nothing", "disabled", "192.0.2.10", basic("qmtest1:secret1"), 0, 403, "*", ""},
        {"no credentials", "qmtest1", "192.0.2.10", "", 0, 401, "", ""},
        {"an empty field", "qmtest1", "127.0.0.1", "Authorization:\r\n", 0, 401, "", ""},
        {"the scheme word alone", "qmtest1", "127.0.0.1", "Authorization: Basic\r\n", 0, 422,
         "Internal Error - could not parse ' Basic'", ""},
        {"no colon in the decoded text", "qmtest1", "127.0.0.1", basic("nocolon"), 0, 422,
         "Internal Error - could not parse 'nocolon'", ""},
        {"decoded text is escaped in the page", "qmtest1", "127.0.0.1", basic("<b>"), 0, 422,
         "Internal Error - could not parse '&lt;b&gt;'", ""},
        {"the administrator", "qmtest1", "192.0.2.10", basic("qmtest1:secret1"), 1, 200, "*", ""},
        {"the administrator's name in capitals", "qmtest1", "192.0.2.10", basic("QMTEST1:secret1"), 1, 200, "*", ""},
        {"HTTPAdmin in capitals names no system user", "QMTEST1", "127.0.0.1", basic("qmtest1:secret1"), 0, 401,
         refused, "Attempted logon as QMTEST1(XXXXXX)\n"},
        {"a wrong password", "qmtest1", "192.0.2.10", basic("qmtest1:secret2"), 0, 401, refused,
         "Attempted logon as qmtest1(XXXXXX)\n"},
        {"the password in another case", "qmtest1", "127.0.0.1", basic("qmtest1:SECRET1"), 0, 401, refused,
         "Attempted logon as qmtest1(XXXXXX)\n"},
        {"an empty password", "qmtest1", "127.0.0.1", basic("qmtest1:"), 0, 401, refused,
         "Attempted logon as qmtest1(XXXXXX)\n"},
        {"another user's own password", "qmtest1", "127.0.0.1", basic("qmtest2:secret2"), 0, 401, refused,
         "Attempted logon with non-admin username qmtest2(XXXXXX)\n"},
        {"control characters of a logged name", "qmtest1", "127.0.0.1", basic("qm\ntest\x01\x7f:x"), 0, 401, refused,
         "Attempted logon with non-admin username qm?test?" "?(XXXXXX)\n"},
    };
    for (const logon_case &c : cases) {
        SCOPED_TRACE(c.what);
        const answered a = ask(c.admin, c.peer, c.fields);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.status, c.status);
        if (c.page != "*") {
            EXPECT_EQ(a.page, c.page);
        }
        // These cases leave the page text open with "*", so the title is what shows that a refusal
        // page was sent.
        if (c.status == 403) {
            EXPECT_NE(a.page.find("<TITLE>403 Forbidden</TITLE>"), std::string::npos) << a.page;
        }
        // An exact comparison, so the cases with an empty event also prove that nothing was
        // logged.
        EXPECT_EQ(a.events, c.event);
        EXPECT_EQ(a.events.find("secret"), std::string::npos);
    }
}

TEST(HttpLogon, TheInternalPageAfterTheLogon)
{
    // Set here because this test does not go through ask.
    std::snprintf(ini_http_admin, sizeof ini_http_admin, "qmtest1");
    const std::string raw = "GET /internal.html HTTP/1.1\r\n" + basic("qmtest1:secret1") + "\r\n";
    http_request request;
    init_new_request(&request);
    ASSERT_EQ(parse_request(raw.data(), raw.size(), &request), 0);
    const int row = fn_index_from_uri(uri_table, &request);
    // ASSERT, since the row is used as an index next.
    ASSERT_GE(row, 0);
    std::vector<char> page(64000);
    std::size_t length = page.size();
    EXPECT_EQ(uri_table[row].handler(&uri_table[row], &request, page.data(), &length), 0);
    // The length is used as reported, so the carriage return at the end counts as part of the
    // page.
    EXPECT_EQ(std::string(page.data(), length), "<p>Not supported on this platform</p>\r");
    freeup_request(&request);
    // The request is reused only for this lookup and not released again, so pointing it at a
    // literal does no harm. Paths are matched with regard to case.
    request.uri = "/Internal.html";
    EXPECT_EQ(fn_index_from_uri(uri_table, &request), -1);
}

TEST(HttpLogon, AProcessThatIsNotRootAdmitsNoOne)
{
    // Only root can switch to another user, so without this the child could not do its part.
    ASSERT_EQ(::geteuid(), 0u) << "the sandbox runs as root";
    // The switch cannot be undone, so it happens in a child and the test process stays root.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user id has changed, the process may no longer change its
        // group.
        if (::setgid(qmtest_gid) != 0 || ::setuid(qmtest1_uid) != 0)
            ::_exit(2);
        const answered a = ask("qmtest1", "127.0.0.1", basic("qmtest1:secret1"));
        // The credentials are right and are still refused, with the event of a failed logon. An
        // expectation that fails in the child does not reach the parent, so the verdict travels in
        // the exit status; _exit skips the exit handlers and buffers inherited from the parent.
        const bool refused = a.result == 0 && a.status == 401 && a.events == "Attempted logon as qmtest1(XXXXXX)\n";
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status below has a meaning only if the child ended by itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the process as qmtest1 admitted qmtest1; 2: it could not switch";
}

}  // namespace
