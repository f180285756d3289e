// The audit page and the audit graph through their handlers, in the sandbox
// (the graph's error file is /tmp/kiv_plot.err): a Path of the test's own with
// a small template and stand-in graph programs, a LogDir of generated audit
// files, the answer read from the page and the request's socket.
#include "admin/audit_files.h"
#include "admin/audit_graph.h"
#include "admin/http_parse.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/page_template.h"
#include "admin/uri_table.h"
#include "kiv_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// As plain text the 2025 name sorts after the 2026 one, since the day comes first (31 against 01).
// A comparison that puts feb_2026 later must therefore read the date by year, which is what these
// two names are chosen to show.
const char current[] = "qmkiv_access.log";
const char feb_2026[] = "qmkiv_access_01_02_2026.log";
const char dec_2025[] = "qmkiv_access_31_12_2025.log";

// The stream is a temporary, so the file is written and closed before its mode is set; a script is
// thus complete and no longer open for writing when a handler starts it. Setting the mode
// afterwards makes it independent of the umask, and truncation lets a test replace one script by
// another under the same name.
void write_file(const fs::path &p, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, static_cast<fs::perms>(mode));
}

std::string read_file(const fs::path &p)
{
    // A file that cannot be opened reads as an empty string, so a comparison with expected text
    // fails instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// n lines of exactly 100 bytes: "line 00042 ..." padded with '.'.
std::string hundred_byte_lines(int n, int first = 0)
{
    // The head takes 11 bytes, 88 dots fill the line to 99 and the newline makes 100, so a line
    // starts at 100 times its place in the text. The number starts from first, which lets a second
    // block continue the count after other text.
    std::string text;
    for (int i = first; i < first + n; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "line %05d ", i);
        std::string line = head;
        line.resize(99, '.');
        text += line + "\n";
    }
    return text;
}

// Path (templates/audit.html, the graph program) and LogDir of one test.
struct audit_site {
    fs::path root;
    fs::path path;
    fs::path logs;
    // The handlers read their directories from process-wide settings, so each test builds its own
    // site before its first request. The settings are not put back afterwards; the next site
    // overwrites them.
    audit_site()
    {
        char name[] = "/tmp/audit_site.XXXXXX";
        root = ::mkdtemp(name);
        path = root / "kiv";
        logs = root / "logs";
        fs::create_directories(path / "templates");
        fs::create_directories(logs);
        // The brackets around the table's placeholder let a test see where the list of files
        // begins and that nothing stands before it.
        write_file(path / "templates" / "audit.html", "<html>&kiv_version;[&kiv_table;]</html>\n");
        set_path(path.string() + "/");
        std::snprintf(ini_hlog_dir, sizeof ini_hlog_dir, "%s", logs.c_str());
        std::snprintf(ini_http_admin, sizeof ini_http_admin, "disabled");
    }
    ~audit_site()
    {
        // The wait is process-wide too. Resetting it here covers a test that leaves early through
        // a failed ASSERT, because the destructor still runs then.
        test_set_graph_wait_ms(0);
        fs::remove_all(root);
    }
    // Changes the setting but not the member path, so after a call with another directory the
    // one-argument program() still writes to the site's own kiv directory. The text is stored as
    // given, with or without its last slash.
    static void set_path(const std::string &p) { std::snprintf(ini_install_path, sizeof ini_install_path, "%s", p.c_str()); }
    // A stand-in graph program: a shell script of the given body.
    void program(const fs::path &where, const std::string &body) const
    {
        // Mode 0755 is needed for the script to be started as a program; the 0644 default of
        // write_file would make the start fail.
        write_file(where, "#!/bin/sh\n" + body + "\n", 0755);
    }
    void program(const std::string &body) const { program(path / "kiv_plot", body); }
};

// One request through the row of uri: the handler's result, the status, and
// what went out (on the socket, then the page).
struct answer {
    // A negative result means that the page buffer holds nothing to send, and text then has just
    // what the handler wrote to the socket itself.
    int result = 0;
    int status = 0;
    std::string text;
    double seconds = 0;
};

// Drives a handler without a server: the raw request is parsed, its row is looked up in the URI
// table and that row's handler is called directly with one end of a socket pair as the client's
// connection. The other end is read once the handler has returned.
answer ask(const char *uri, const std::string &query)
{
    // An empty query leaves out the question mark as well, so the handler sees a request with no
    // get data, not one with empty data.
    const std::string raw = std::string("GET ") + uri + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\n\r\n";
    http_request request;
    init_new_request(&request);
    EXPECT_EQ(parse_request(raw.data(), raw.size(), &request), 0);
    // No connection was accepted here, so the peer address has to be filled in by hand.
    std::snprintf(request.peer, sizeof request.peer, "127.0.0.1");
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Nothing reads the other end while the handler runs, so an answer larger than the send buffer
    // would block it for good. The largest answer expected here is an image of 63999 bytes, and
    // the request for 1 MiB leaves ample room.
    const int big = 1 << 20;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    request.socket = ends[0];
    // Starting from HTTP_OK lets a test tell a status the handler set from one it left alone.
    request.status = HTTP_OK;
    const int row = fn_index_from_uri(uri_table, &request);
    EXPECT_GE(row, 0);
    std::vector<char> page(HTTP_PAGE_SIZE);
    // Length goes in as the room in the page and comes back as the number of bytes the handler put
    // there.
    std::size_t length = page.size();
    answer a;
    const auto start = std::chrono::steady_clock::now();
    a.result = uri_table[row].handler(&uri_table[row], &request, page.data(), &length);
    a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    a.status = request.status;
    ::shutdown(ends[0], SHUT_WR);
    char buffer[65536];
    // The shutdown of the writing end gives this loop its end of file. Without it the last read
    // would wait forever, as ends[0] is still open in this same process.
    for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;)
        a.text.append(buffer, static_cast<std::size_t>(n));
    if (a.result >= 0)
        a.text.append(page.data(), length);
    ::close(ends[0]);
    ::close(ends[1]);
    // Status and text are copied into the answer before the request is released.
    freeup_request(&request);
    return a;
}

// Matches anywhere in the text, so a part that must be absent has to be distinctive enough not to
// turn up in the template or in a log line.
bool holds(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string line_id(int i)
{
    char id[16];
    std::snprintf(id, sizeof id, "line %05d", i);
    return id;
}

// The text ends after the image name, so the rest of the image's attributes is left unchecked. It
// starts with /audit.html, while links in the list of files have no slash, so the two kinds are
// not mistaken for each other.
std::string nav(const char *what, long page, const char *date)
{
    return "<a href=\"/audit.html?page=" + std::to_string(page) + "&date=" + date + "\"><img src=\"btn_" + what +
           ".gif\"";
}

TEST(AuditFiles, DatedNamesAndTheirOrder)
{
    EXPECT_EQ(match_audit_file(feb_2026), 1);
    EXPECT_EQ(match_audit_file("qmkiv_access_31_12_2025_2.log"), 1);
    EXPECT_EQ(match_audit_file(current), 0);                       // the current file is not a dated one
    // An image is written beside its log under the log's name plus .png, so such a name must not
    // count as an audit file.
    EXPECT_EQ(match_audit_file("qmkiv_access_01_02_2026.log.png"), 0);
    EXPECT_EQ(match_audit_file("qmkiv_access_x.log.log"), 0);      // the first ".log" must end the name
    EXPECT_EQ(match_audit_file("qmkiv_accesS_01_02_2026.log"), 0);
    // The year outweighs the day: 1 February 2026 is newer than 31 December 2025. The next check
    // has equal year and month, which leaves the day to decide.
    EXPECT_GT(compare_audit_files(feb_2026, dec_2025), 0);
    EXPECT_LT(compare_audit_files("qmkiv_access_01_02_2026.log", "qmkiv_access_02_02_2026.log"), 0);
    EXPECT_GT(compare_audit_files("qmkiv_access_01_02_2026_2.log", feb_2026), 0);  // the day's second file is newer
    EXPECT_EQ(compare_audit_files("qmkiv_access", "qmkiv_access"), 0);            // missing parts are empty
}

// Both line numbers are inclusive. The parts in has must all occur in the answer and none of those
// in lacks may.
struct page_case {
    const char *what;
    std::string query;
    int first_line;  // -1: no lines
    int last_line;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
};

TEST(AuditPage, PagesOfAFileOf100ByteLines)
{
    audit_site site;
    // 40000 bytes; line 5 carries markup a client chose as its host name.
    std::string trail = hundred_byte_lines(400);
    trail.replace(5 * 100 + 11, 9, "<b>x(\"&\")");
    write_file(site.logs / current, trail);
    // 32768 bytes: 327 lines of 100 bytes and one of 68.
    std::string exact = hundred_byte_lines(327);
    exact += std::string(67, 'z') + "\n";
    write_file(site.logs / feb_2026, exact);

    // A date of 0, or none, means the current file; otherwise it is the part of the name between
    // qmkiv_access and .log. Page 0 carries the list of files and page 1 does not.
    const page_case cases[] = {
        {"page 0: to the line that crosses 16384, with the list, next and end", "page=0&date=0", 0, 163,
         {"<html>2.3.00[", "<a href=\"audit.html?page=0&date=0\">qmkiv_access.log</a>", nav("next", 1, "0"),
          nav("end", 2, "0"), "&lt;b&gt;x(&quot;&amp;&quot;)", "<p><font size=\"-1\">", "</font><p><p>"},
         {nav("previous", 0, "0"), nav("start", 0, "0"), "<b>x"}},
        {"page 1: from the first line at or after 16384", "page=1", 164, 327,
         {nav("next", 2, "0"), nav("previous", 0, "0"), nav("start", 0, "0"), nav("end", 2, "0")},
         {"qmkiv_access.log</a>"}},
        {"page 2: previous and start only", "page=2&date=0", 328, 399,
         {nav("previous", 1, "0"), nav("start", 0, "0")}, {nav("next", 3, "0"), nav("end", 2, "0")}},
        {"page 3 is beyond the end", "page=3", -1, -1,
         {"Invalid page number 3 - the audit file is only 40000 bytes long and pages are 16384 bytes in length"},
         {"<html>"}},
        {"a file of exactly 32768 bytes accepts page 2 with no lines", "date=_01_02_2026&page=2", -1, -1,
         {nav("previous", 1, "_01_02_2026"), "<p><font size=\"-1\"></font><p><p>"},
         {"Invalid page", nav("end", 2, "_01_02_2026")}},
        {"page=0x10 is page 16", "page=0x10", -1, -1,
         {"Invalid page number 16 - the audit file is only 40000 bytes long"}, {}},
        {"page=-1", "page=-1", -1, -1, {"Value: -1 for page is invalid"}, {"<html>"}},
        {"page=1x", "page=1x", -1, -1, {"Value: 1x for page is invalid"}, {}},
        {"page=2147483647", "page=2147483647", -1, -1, {"Value: 2147483647 for page is invalid"}, {}},
        {"date=bogus", "date=bogus", -1, -1, {"Value: bogus for date is invalid"}, {}},
        {"a date that climbs out of LogDir", "date=_01_02_2026/../../x", -1, -1,
         {"Value: _01_02_2026/../../x for date is invalid"}, {}},
        {"another field", "pages=1&who=<i>", -1, -1,
         {"Invalid request - expected get data with &quot;page&quot; and received pages=1&amp;who=&lt;i&gt;"},
         {"<i>"}},
        {"no query", "", -1, -1, {"Expected some get data - none found (location=5779)"}, {}},
    };
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.what);
        const answer a = ask("/audit.html", c.query);
        // Refused input also ends in result 0 and HTTP_OK, because the message is delivered as an
        // ordinary answer; the cases differ in their text alone.
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.status, HTTP_OK);
        for (const std::string &part : c.has)
            EXPECT_TRUE(holds(a.text, part)) << "no " << part << " in " << a.text.substr(0, 600);
        for (const std::string &part : c.lacks)
            EXPECT_FALSE(holds(a.text, part)) << part;
        // Each id is checked in both directions, so a line repeated from the page before fails as
        // surely as a missing one. With first_line at -1, no id may appear at all.
        for (int i = 0; i < 400; ++i) {
            const bool shown = c.first_line >= 0 && i >= c.first_line && i <= c.last_line;
            if (holds(a.text, line_id(i)) != shown)
                ADD_FAILURE() << line_id(i) << (shown ? " missing" : " shown");
        }
        if (c.first_line >= 0) {  // every line whole, each followed by <br>
            // The id, a blank and 88 dots make the full 99 bytes, which proves that the line
            // crossing the page border was not cut there.
            EXPECT_TRUE(holds(a.text, line_id(c.last_line) + " " + std::string(88, '.') + "\n<br>"));
        }
    }
}

TEST(AuditPage, ALongLineCrossingAPageGoesOutWholeOnThatPageOnly)
{
    audit_site site;
    // Lines of 100 bytes to 15000, one of 3000 bytes, 100-byte lines again.
    std::string trail = hundred_byte_lines(150);
    trail += "long " + std::string(2994, 'L') + "\n";
    trail += hundred_byte_lines(200, 150);
    write_file(site.logs / current, trail);
    const answer first = ask("/audit.html", "page=0");
    // The line goes out in pieces of at most 1023 bytes, each followed by a break: 5 + 1018, then
    // 1023, then 953 and the newline, 3000 bytes together.
    const std::string pieces = "long " + std::string(1018, 'L') + "<br>" + std::string(1023, 'L') + "<br>" +
                               std::string(953, 'L') + "\n<br>";
    EXPECT_TRUE(holds(first.text, pieces));
    EXPECT_FALSE(holds(first.text, line_id(150)));
    const answer second = ask("/audit.html", "page=1");
    EXPECT_FALSE(holds(second.text, "long "));
    // A tail of the long line would not contain its first word, so the run of letters is looked
    // for as well.
    EXPECT_FALSE(holds(second.text, "LLL"));
    EXPECT_TRUE(holds(second.text, "<p><font size=\"-1\">" + line_id(150)));  // the first line after it
}

TEST(AuditPage, TheListOfAuditFilesNewestFirstRegularFilesOnly)
{
    // The current file's entry keeps .log in its label and uses date 0, whereas a dated entry
    // drops the ending and carries its date.
    const std::string current_links =
        "<a href=\"audit.html?page=0&date=0\">qmkiv_access.log</a>"
        "<a href=\"graph.png?audit=qmkiv_access.log&unit=hours\"><img border=\"0\" alt=\"graph_ch\" "
        "src=\"/graph_ch.gif\"></a>"
        "<a href=\"graph.png?audit=qmkiv_access.log&unit=minutes\"><img border=\"0\" alt=\"graph_cm\" "
        "src=\"/graph_cm.gif\"></a><br>\r\n";
    {
        SCOPED_TRACE("no dated file: the current file and its two graph links only");
        audit_site site;
        write_file(site.logs / current, hundred_byte_lines(2));
        write_file(site.logs / "qmkiv_access.log.png", "an image, not an audit file");
        const answer a = ask("/audit.html", "page=0");
        // The opening bracket before the entry and the paragraph right after it leave no room for
        // another file, so the .png beside the log is shown to be left out.
        EXPECT_TRUE(holds(a.text, "[" + current_links + "<p>\r\n<p><font"));
    }
    {
        SCOPED_TRACE("dated files newest first; links, directories and markup handled");
        audit_site site;
        write_file(site.logs / current, hundred_byte_lines(2));
        write_file(site.logs / dec_2025, "x\n");
        write_file(site.logs / feb_2026, "y\n");
        // Both uses of the name need their own escaping: entities in the visible label and percent
        // codes in the link's date.
        write_file(site.logs / "qmkiv_access_01_01_2026_<b>.log", "z\n");
        write_file(site.root / "target.log", "secret\n");
        // The link and the directory below have valid dated names, so their file type is the sole
        // reason to leave them out.
        fs::create_symlink(site.root / "target.log", site.logs / "qmkiv_access_02_02_2026.log");
        fs::create_directory(site.logs / "qmkiv_access_03_02_2026.log");
        const answer a = ask("/audit.html", "page=0");
        const std::size_t feb = a.text.find(">qmkiv_access_01_02_2026</a>");
        const std::size_t dec = a.text.find(">qmkiv_access_31_12_2025</a>");
        // A missing name gives npos, the largest value, and the order check would then pass for an
        // absent December entry; hence both are required first.
        ASSERT_NE(feb, std::string::npos);
        ASSERT_NE(dec, std::string::npos);
        EXPECT_LT(feb, dec);
        EXPECT_TRUE(holds(a.text, "<a href=\"audit.html?page=0&date=_01_02_2026\">qmkiv_access_01_02_2026</a>\r\n"
                                  "<a href=\"graph.png?audit=qmkiv_access_01_02_2026.log&unit=hours\">"));
        EXPECT_TRUE(holds(a.text, ">qmkiv_access_01_01_2026_&lt;b&gt;</a>"));
        EXPECT_TRUE(holds(a.text, "date=_01_01_2026_%3Cb%3E\""));
        EXPECT_FALSE(holds(a.text, "02_02_2026"));
        EXPECT_FALSE(holds(a.text, "03_02_2026"));
        EXPECT_FALSE(holds(a.text, "<b>"));
        // Neither shown when asked for by its date.
        EXPECT_TRUE(holds(ask("/audit.html", "date=_02_02_2026").text, "Value: _02_02_2026 for date is invalid"));
        EXPECT_TRUE(holds(ask("/audit.html", "date=_03_02_2026").text, "Value: _03_02_2026 for date is invalid"));
        // A dated file with markup in its name is shown by its own link.
        EXPECT_TRUE(holds(ask("/audit.html", "date=%5F01%5F01%5F2026%5F%3Cb%3E").text, "z\n<br>"));
    }
    {
        SCOPED_TRACE("a link planted as the current file is not opened");
        audit_site site;
        write_file(site.root / "target.log", "secret\n");
        fs::create_symlink(site.root / "target.log", site.logs / current);
        const answer a = ask("/audit.html", "page=0");
        // Searching backwards from position 0 matches at the very start or not at all, so the
        // message must open the answer. The system's reason after the dash is not compared.
        EXPECT_EQ(a.text.rfind("Failed to open " + (site.logs / current).string() + " - ", 0), 0u) << a.text;
        EXPECT_FALSE(holds(a.text, "secret"));
    }
}

// The graph's stand-in programs leave what they saw in a marker file.
struct graph_case {
    // With ran false, the request must be refused before the graph program is started, not after.
    const char *what;
    std::string query;
    int result;
    int status;
    bool ran;
};

TEST(AuditGraph, OnlyAuditFilesOfLogDirArePlotted)
{
    audit_site site;
    write_file(site.logs / current, hundred_byte_lines(2));
    write_file(site.logs / feb_2026, hundred_byte_lines(2));
    write_file(site.root / "target.log", "secret\n");
    fs::create_symlink(site.root / "target.log", site.logs / "qmkiv_access_02_02_2026.log");
    const fs::path marker = site.root / "ran";
    // The arguments are the audit file, the unit and the image to write. The marker records them
    // together with the path of the script, and the image holds the unit, so the answer shows
    // which run produced it.
    site.program("echo \"$0|$1|$2|$3\" >" + marker.string() + "; printf 'PNG:%s' \"$2\" >\"$3\"");
    const std::string logs = site.logs.string();
    const graph_case cases[] = {
        {"the current file by default, hours", "", 0, HTTP_OK, true},
        {"a dated file, minutes", "audit=qmkiv_access_01_02_2026.log&unit=minutes", 0, HTTP_OK, true},
        {"an unknown unit is ignored", "unit=days&other=1", 0, HTTP_OK, true},
        {"a path outside LogDir", "audit=../../etc/passwd", -1, HTTP_NOT_FOUND, false},
        {"a name that ends in ..", "audit=qmkiv_access.log/..", -1, HTTP_NOT_FOUND, false},
        {"a linked dated name", "audit=qmkiv_access_02_02_2026.log", -1, HTTP_NOT_FOUND, false},
        {"a dated name not in LogDir", "audit=qmkiv_access_09_09_2026.log", -1, HTTP_NOT_FOUND, false},
        {"not an audit file", "audit=qmkivhttp.log", -1, HTTP_NOT_FOUND, false},
    };
    for (const graph_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A marker left by the case before would make a refused request look as if its program had
        // run.
        fs::remove(marker);
        const answer a = ask("/graph.png", c.query);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(fs::exists(marker), c.ran);
        if (c.ran) {
            // The expected file and unit are derived from the query itself; whatever it does not
            // name falls back to the current file and hours.
            const bool dated = holds(c.query, "01_02_2026");
            const std::string audit = logs + "/" + (dated ? feb_2026 : current);
            const char *unit = holds(c.query, "minutes") ? "minutes" : "hours";
            EXPECT_EQ(read_file(marker), site.path.string() + "/kiv_plot|" + audit + "|" + unit + "|" + audit + ".png\n");
            EXPECT_EQ(a.text, std::string("PNG:") + unit);  // sent by its byte count
            EXPECT_FALSE(fs::exists(audit + ".png"));         // and removed
        }
    }
    EXPECT_EQ(read_file(site.root / "target.log"), "secret\n");
}

// The blocks share one site and run in order: the first needs the program to be absent, and each
// later block replaces the script of the one before.
TEST(AuditGraph, FailingHangingAndUnsafeRunsAreRefused)
{
    audit_site site;
    write_file(site.logs / current, hundred_byte_lines(2));
    const fs::path image = site.logs / "qmkiv_access.log.png";
    const auto old_image = [&] { write_file(image, "an older image"); };

    {
        SCOPED_TRACE("no program: 500");
        old_image();
        const answer a = ask("/graph.png", "");
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.status, HTTP_INTERNAL_ERROR);
        // Because the old image is removed before the start, whatever is found afterwards was made
        // by this run.
        EXPECT_FALSE(fs::exists(image));  // removed before the run
    }
    {
        SCOPED_TRACE("a program that fails after a good run never serves the older image");
        site.program("printf good >\"$3\"");
        EXPECT_EQ(ask("/graph.png", "").text, "good");
        old_image();
        site.program("exit 3");
        const answer a = ask("/graph.png", "");
        EXPECT_EQ(a.status, HTTP_INTERNAL_ERROR);
        EXPECT_FALSE(holds(a.text, "older"));
    }
    {
        SCOPED_TRACE("a program that fails but leaves its image is accepted");
        // The exit status does not decide the outcome; an image that was written is served even
        // after a failure.
        site.program("printf late >\"$3\"; exit 1");
        EXPECT_EQ(ask("/graph.png", "").text, "late");
    }
    {
        SCOPED_TRACE("an image of 64000 bytes is too big");
        site.program("head -c 64000 /dev/zero >\"$3\"");
        const answer a = ask("/graph.png", "");
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.status, 0);  // the error page went out
        EXPECT_TRUE(holds(a.text, "Generated " + image.string() + " too big"));
        // One byte less is the largest image accepted. Its zero bytes also show that the image is
        // sent by length and not cut at the first null.
        site.program("head -c 63999 /dev/zero >\"$3\"");
        EXPECT_EQ(ask("/graph.png", "").text, std::string(63999, '\0'));
    }
    {
        SCOPED_TRACE("an empty image");
        site.program(": >\"$3\"");
        EXPECT_TRUE(holds(ask("/graph.png", "").text, "Failed to read data from " + image.string()));
    }
    {
        SCOPED_TRACE("an image that is a link is not read");
        write_file(site.root / "target.png", "secret");
        // The refusal is a 404 here, unlike the 500 of a program that left no image.
        site.program("ln -s " + (site.root / "target.png").string() + " \"$3\"");
        const answer a = ask("/graph.png", "");
        EXPECT_EQ(a.status, HTTP_NOT_FOUND);
        EXPECT_FALSE(holds(a.text, "secret"));
        fs::remove(image);
    }
    {
        SCOPED_TRACE("a program that hangs is killed at the bound; the next request is answered");
        test_set_graph_wait_ms(500);
        site.program("sleep 30; printf late >\"$3\"");
        const answer a = ask("/graph.png", "");
        EXPECT_EQ(a.status, HTTP_INTERNAL_ERROR);
        // Five seconds lies far above the 500 ms bound, to allow for a slow machine, and far below
        // the script's sleep of 30.
        EXPECT_LT(a.seconds, 5.0);
        site.program("printf next >\"$3\"");
        EXPECT_EQ(ask("/graph.png", "").text, "next");
        test_set_graph_wait_ms(0);
    }
}

TEST(AuditGraph, TheChildGetsNoDescriptorAPrivateUmaskAndASafeErrorFile)
{
    audit_site site;
    write_file(site.logs / current, hundred_byte_lines(2));
    // This path is fixed and lies outside the site, so the test has to remove the file itself,
    // before and after its runs.
    const fs::path err = kiv_paths::plot_error;
    fs::remove(err);
    // A descriptor of this process that is not close-on-exec.
    const int open_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open_fd, 0);
    // dup2 leaves close-on-exec off on the copy, so descriptor 50 would survive the start of a
    // program unless the child closes it.
    ASSERT_EQ(::dup2(open_fd, 50), 50);
    // The script looks for descriptor 50 under its own process id and reports the result with its
    // umask through the image, the one channel that comes back in the answer.
    site.program("[ -e /proc/$$/fd/50 ] && leak=leaked || leak=none; echo to-stderr >&2; "
                 "printf '%s %s' \"$leak\" \"$(umask)\" >\"$3\"");
    EXPECT_EQ(ask("/graph.png", "").text, "none 0077");
    struct stat st {};
    // lstat does not follow a link, so the type and mode are those of the error file itself.
    ASSERT_EQ(::lstat(err.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(err), "to-stderr\n");

    // A link planted for the error file: its target stays as it was.
    fs::remove(err);
    write_file(site.root / "planted", "untouched");
    fs::create_symlink(site.root / "planted", err);
    // The graph must still be drawn with a link in the error file's place; the planted text shows
    // that nothing was written through it.
    EXPECT_EQ(ask("/graph.png", "").text, "none 0077");
    EXPECT_EQ(read_file(site.root / "planted"), "untouched");
    fs::remove(err);
    ::close(50);
    ::close(open_fd);
}

// Joining the setting and the program name without a slash would give opt/kivkiv_plot. A script
// stands there as well, so the wrong path would answer "beside" instead of just failing.
TEST(AuditGraph, APathWithoutItsSlashRunsTheProgramInsideIt)
{
    audit_site site;
    write_file(site.logs / current, hundred_byte_lines(2));
    fs::create_directories(site.root / "opt" / "kiv");
    site.program(site.root / "opt" / "kiv" / "kiv_plot", "printf inside >\"$3\"");
    site.program(site.root / "opt" / "kivkiv_plot", "printf beside >\"$3\"");
    audit_site::set_path((site.root / "opt" / "kiv").string());
    EXPECT_EQ(ask("/graph.png", "").text, "inside");
    audit_site::set_path((site.root / "opt" / "kiv").string() + "/");
    EXPECT_EQ(ask("/graph.png", "").text, "inside");
}

}  // namespace
