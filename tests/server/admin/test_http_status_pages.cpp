// The status pages over hand-built statistics blocks and real settings
// files: the overview's and the hosts page's tables (exact lines, a clock of
// the test's own, the local time in UTC), a block whose texts lack their
// terminators, the settings view under the two HideSensitive bits, and the
// overview through its URI row with a template of its own.
#include "admin/http_parse.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/settings_view.h"
#include "admin/status_pages.h"
#include "admin/uri_table.h"
#include "registry.h"
#include "reports/server_clock.h"
#include "reports/server_stats.h"
#include "settings/server_flags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::time_t now = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC
// The clock is handed over as a function, so the pages get this fixed time on every call and spans
// such as the up time come out exact.
std::time_t test_clock() { return now; }

// Counts matches that do not overlap, since the search goes on behind the last one. part must not
// be empty: the position would then never move on and the loop would not end.
std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A directory of the test's own, removed at the end.
struct temp_dir {
    fs::path path;
    temp_dir()
    {
        // mkdtemp writes the name it chose over the six X, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/qmstatusXXXXXX";
        path = ::mkdtemp(name);
    }
    ~temp_dir() { fs::remove_all(path); }
    // name may contain directories, as "templates/index.html" does; they are made first, because
    // opening a file does not create them.
    void write(const std::string &name, const std::string &text) const
    {
        fs::create_directories((path / name).parent_path());
        // The stream is a temporary and closes at the end of this statement, so the text is in the
        // file before the next line of a test reads it.
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

class StatusPages : public ::testing::Test {
protected:
    // The time zone must be set before a page formats a local time, or the expected texts would
    // hold only on machines that run in UTC. The log directory is new and empty, so no audit file
    // exists until a test writes one.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        test_set_server_clock(test_clock);
        std::snprintf(ini_hlog_dir, sizeof ini_hlog_dir, "%s", logs_.path.c_str());
    }
    // The clock and the log directory are globals of the process; later tests would otherwise go
    // on with a fixed time and a removed directory. TZ stays at UTC.
    void TearDown() override
    {
        test_set_server_clock(nullptr);
        ini_hlog_dir[0] = '\0';
    }
    // GoogleTest builds a new fixture for each test, so each gets a directory of its own. It is
    // removed after TearDown has taken its path out of ini_hlog_dir.
    temp_dir logs_;
};

// snprintf cuts a long name to the field and terminates it. Other members of the entry keep what
// they had.
void set_dsn(stats_dsn_entry &d, const char *name, std::uint32_t count, std::uint32_t seconds)
{
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.connections = count;
    d.seconds = seconds;
}

struct overview_case {
    const char *what;
    // Receives a block of zeros and sets only what the row is about, so everything it leaves alone
    // shows the page's reaction to 0.
    std::function<void(server_stats &)> fill;
    std::uint32_t flags;
    // Each is searched for with its markup and line end, so a cell with extra text fails; their
    // order in the table is not checked.
    std::vector<std::string> lines;    // each in the table, whole
    std::vector<std::string> absent;   // parts that must not be in it
};

TEST_F(StatusPages, OverviewTable)
{
    const overview_case cases[] = {
        {"one of each unit: the singular",
         [](server_stats &s) {
             // 90061 is 86400 + 3600 + 60 + 1 seconds, one of each unit.
             s.start_time = now - 90061;
             // 90061 seconds hold 1501 whole minutes, and 3002 connections over 1501 minutes make
             // the expected 2.
             s.total_connections = 3002;
         },
         0,
         {"<tr><td>Server up time</td><td>1 day, 1 hour, 1 minute and 1 second</td></tr>\r\n",
          "<tr><td>Total Connections</td><td>3002</td></tr>\r\n",
          "<tr><td>Connections/minute</td><td>2</td></tr>\r\n"},
         {}},
        {"two of each unit: the plural",
         [](server_stats &s) { s.start_time = now - 2 * 90061; },
         0,
         {"<tr><td>Server up time</td><td>2 days, 2 hours, 2 minutes and 2 seconds</td></tr>\r\n"},
         {}},
        {"the first minute: the overall rate <1, a data source's rate its count",
         [](server_stats &s) {
             // One second short of the first minute: the overall rate reads "<1" in spite of 5
             // connections, while the data source shows its count of 3 as its rate.
             s.start_time = now - 59;
             s.total_connections = 5;
             // The last column is seconds per connection: 7 / 3 gives 2.33.
             set_dsn(s.dsns[0], "qm_sqlite", 3, 7);
         },
         0,
         {"<tr><td>Server up time</td><td>0 days, 0 hours, 0 minutes and 59 seconds</td></tr>\r\n",
          "<tr><td>Connections/minute</td><td><1</td></tr>\r\n",
          "<tr><td>qm_sqlite</td><td>3</td><td>7</td><td>3</td><td>2.33</td></tr>\r\n"},
         {"No DSNs registered"}},
        {"later: a data source's rate per minute, <1 below one",
         [](server_stats &s) {
             // 600 seconds are 10 minutes, so 40 connections make 4 a minute and 2 make "<1". The
             // seconds per connection are 100 / 40 = 2.50 and 1 / 2 = 0.50.
             s.start_time = now - 600;
             set_dsn(s.dsns[0], "qm_pg", 40, 100);
             // Entry 1 stays free, and this one must still be listed: a gap behind the first entry
             // does not end the list.
             set_dsn(s.dsns[2], "qm_sqlite", 2, 1);
         },
         0,
         {"<tr><td>qm_pg</td><td>40</td><td>100</td><td>4</td><td>2.50</td></tr>\r\n",
          "<tr><td>qm_sqlite</td><td>2</td><td>1</td><td><1</td><td>0.50</td></tr>\r\n"},
         {}},
        {"times of 0 show None; others ctime's text; no data source",
         [](server_stats &s) {
             // last_connect's field is left at 0 here and must read "None", while the disconnect
             // time below is set and must show as a date.
             s.start_time = now - 10;
             s.last_disconnect_time = now;
         },
         0,
         {"<tr><td>Last Connection time</td><td>None</td></tr>\r\n",
          "<tr><td>Last Disconnect time</td><td>Tue Nov 14 22:13:20 2023</td></tr>\r\n",
          "<tr><td colspan=\"3\">No DSNs registered<img src=\"note.gif\" alt=\"note\"></td></tr></table>\r\n"},
         {}},
        {"a first entry that is free: No DSNs registered beside a later one",
         [](server_stats &s) { set_dsn(s.dsns[1], "qm_pg", 1, 1); },
         0,
         {"<tr><td colspan=\"3\">No DSNs registered<img src=\"note.gif\" alt=\"note\"></td></tr></table>\r\n"},
         {}},
        {"the clock went back past the start: up time 0, not 49,710 days",
         [](server_stats &s) {
             // The start lies 100 seconds ahead of the clock. Taken as an unsigned 32-bit
             // difference that would be 4294967196 seconds, or about 49,710 days, so the page has
             // to stop at 0.
             s.start_time = now + 100;
             s.total_connections = 7;
         },
         0,
         {"<tr><td>Server up time</td><td>0 days, 0 hours, 0 minutes and 0 seconds</td></tr>\r\n",
          "<tr><td>Connections/minute</td><td><1</td></tr>\r\n"},
         {}},
        {"no start time: no up time row",
         [](server_stats &) {},
         0,
         {"<table width=\"60%\">\r\n<tr><th>Statistic</th><th>Value</th></tr>\r\n<tr><td>Total Connections</td>"},
         {"Server up time", "Server CPU time"}},
        {"ShowProcessTime: user then system seconds",
         [](server_stats &s) {
             // Two different values, so that exchanged user and system times would show.
             s.user_cpu = 1.5;
             s.system_cpu = 0.25;
         },
         KIVS_FLAG_SHOW_PROCESS_TIME,
         {"<tr><td>Server CPU time (s)</td><td>u=1.50 k=0.25</td></tr>\r\n"},
         {}},
        {"counters, the host count and no audit file",
         [](server_stats &s) {
             // The four counters all differ, so a row that prints its neighbour's counter fails.
             s.processes_started = 11;
             s.active_processes = 2;
             s.peak_active = 4;
             s.host_count = 3;
         },
         0,
         {"<tr><td>Total Threads/Processes</td><td>11</td></tr>\r\n",
          "<tr><td>Active Threads/Processes</td><td>2</td></tr>\r\n",
          "<tr><td>Peak concurrent Threads/Processes</td><td>4</td></tr>\r\n",
          "<tr><td><a href=\"hosts.html\">Number of different client hosts</a></td><td>3</td></tr>\r\n",
          "<tr><td>No audit file exists<img src=\"note.gif\" alt=\"note\"></td><td>&nbsp;</td></tr>\r\n"},
         {"Audit File", "Last Warning"}},
        {"markup in a data-source name and in the last warning is escaped",
         [](server_stats &s) {
             // The up time is under a minute, so the single connection gives a rate of 1; 0
             // seconds over 1 connection give 0.00.
             s.start_time = now - 30;
             set_dsn(s.dsns[0], "<script>alert(1)</script>", 1, 0);
             // Holds quotes, an ampersand and a tag, the characters that the warning cell has to
             // escape.
             std::snprintf(s.last_event, sizeof s.last_event, "Client \"x\" & <b>y</b>");
             s.last_event_time = now;
         },
         0,
         {"<tr><td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>1</td><td>0</td><td>1</td><td>0.00</td></tr>\r\n",
          "<p><table><tr><th>Time</th><th>Last Warning</th></tr>\r\n",
          "<tr><td>Tue, 14 Nov 2023 22:13:20 </td><td><font color=\"red\">Client &quot;x&quot; &amp; "
          "&lt;b&gt;y&lt;/b&gt;</font></td></table><p>\r\n"},
         {"<script>", "<b>"}},
    };
    for (const overview_case &c : cases) {
        SCOPED_TRACE(c.what);
        // make_unique value-initialises the block, so all counters and times start at 0 and all
        // names empty.
        const auto block = std::make_unique<server_stats>();
        c.fill(*block);
        const std::string table = uri_main_output(block.get(), c.flags);
        for (const std::string &line : c.lines)
            EXPECT_NE(table.find(line), std::string::npos) << "no line\n" << line << "\nin\n" << table;
        for (const std::string &part : c.absent)
            EXPECT_EQ(table.find(part), std::string::npos) << part << " in\n" << table;
    }
}

TEST_F(StatusPages, OverviewWithoutABlockOrWithTheAuditFile)
{
    EXPECT_EQ(uri_main_output(nullptr, 0), "<p>No Statistics available<p>");
    EXPECT_EQ(audit_file_exists(), 0);
    // An empty file is enough: the check asks whether the file is there and not what it holds.
    logs_.write("qmkiv_access.log", "");
    EXPECT_EQ(audit_file_exists(), 1);
    const server_stats block{};
    EXPECT_NE(uri_main_output(&block, 0)
                  .find("<tr><td><a href=\"audit.html?page=0&date=0\">Audit File</a></td><td>&nbsp</td></tr>\r\n"),
              std::string::npos);
}

TEST_F(StatusPages, HostsTable)
{
    EXPECT_EQ(hosts_table(nullptr), "<p>No Statistics available<p>");
    server_stats block{};
    EXPECT_EQ(hosts_table(&block), "No Clients have attached yet<img src=\"note.gif\" alt=\"note\">\r\n");

    // Fills every entry, so that a count beyond the array has nothing left to list. The numbers
    // run from 1, so entry i has the address 10.0.0.(i + 1) and i + 1 connections.
    for (std::size_t i = 0; i < KIVS_MAX_HOST_ENTRIES; ++i) {
        std::snprintf(block.hosts[i].address, sizeof block.hosts[i].address, "10.0.0.%zu", i + 1);
        std::snprintf(block.hosts[i].name, sizeof block.hosts[i].name, "%s", "unknown");
        block.hosts[i].connections = static_cast<std::uint32_t>(i + 1);
    }
    std::snprintf(block.hosts[1].name, sizeof block.hosts[1].name, "%s", "<b>evil</b>.example.com");
    block.host_count = 25;  // a writer's torn or wild count
    const std::string table = hosts_table(&block);
    EXPECT_EQ(table.rfind("<table>\r\n<tr><th>IP Address</th><th>FQDN</th><th>Connections</th></tr>\r\n", 0), 0u);
    // Heading cells are th, so this counts data rows only: 20, the size of the array, and not the
    // 25 of host_count.
    EXPECT_EQ(count_of(table, "<tr><td>"), 20u) << table;
    EXPECT_NE(table.find("<tr><td>10.0.0.1</td><td>unknown</td><td>1</td></tr>\r\n"), std::string::npos);
    EXPECT_NE(table.find("<tr><td>10.0.0.2</td><td>&lt;b&gt;evil&lt;/b&gt;.example.com</td><td>2</td></tr>\r\n"),
              std::string::npos);
    EXPECT_NE(table.find("<tr><td>10.0.0.20</td><td>unknown</td><td>20</td></tr>\r\n</table>\r\n"),
              std::string::npos);
    EXPECT_NE(uri_main_output(&block, 0).find("client hosts</a></td><td>20</td>"), std::string::npos)
        << "the overview counts the hosts that the hosts page lists";
}

// Every byte of the block 'A': no text has a terminator, the counts are
// wild. The texts are read within their fields (the block lies on the heap
// so that a read past it is caught under ASan).
TEST_F(StatusPages, TextsWithoutTerminatorsAreReadWithinTheirFields)
{
    const auto block = std::make_unique<server_stats>();
    // Four bytes of 0x41 read as a 32-bit number give 0x41414141, which is 1094795585, the value
    // of every count expected below.
    std::memset(block.get(), 'A', sizeof *block);
    // The lengths are those of the fields: 16 for a host's address, 52 for its name, 32 for a data
    // source's name and 512 for the last warning. A longer run of A would mean that a read went on
    // into the next field.
    const std::string a16(16, 'A'), a32(32, 'A'), a52(52, 'A'), a512(512, 'A');

    const std::string hosts = hosts_table(block.get());
    // host_count is 1094795585 here as well, so 20 rows show again that the array's size bounds
    // the loop.
    EXPECT_EQ(count_of(hosts, "<tr><td>" + a16 + "</td><td>" + a52 + "</td><td>1094795585</td></tr>\r\n"), 20u)
        << hosts;

    const std::string overview = uri_main_output(block.get(), KIVS_FLAG_SHOW_PROCESS_TIME);
    // Ten rows, one for each data-source entry. Only the name and the count are compared, as the
    // later columns depend on wild times.
    EXPECT_EQ(count_of(overview, "<tr><td>" + a32 + "</td><td>1094795585</td>"), 10u) << overview;
    EXPECT_NE(overview.find("<font color=\"red\">" + a512 + "</font>"), std::string::npos);
    EXPECT_EQ(overview.find("No DSNs registered"), std::string::npos);
}

// ---- The settings view --------------------------------------------------------

struct view_case {
    const char *what;
    std::string file;           // the settings file's text
    // Kept apart from the Flags line inside the file, since HideSensitive acts differently in
    // each: here it hides the value of HTTPAdmin, in the file it drops the Authentication_Disabled
    // row.
    std::uint32_t flags;        // the process's Flags
    std::vector<std::string> lines;
    std::vector<std::string> absent;
    std::size_t rows;           // 16 settings and a row per shown bit
};

// The value goes in as given, so callers pass it already escaped, as the LogDir row does.
std::string row(const std::string &key, const std::string &value)
{
    return "<tr><td>" + key + "</td><td>" + value + "</td></tr>\r\n";
}

const std::string on = "<img src=\"tick_sm.gif\" alt=\"on\">";
const std::string off = "<img src=\"cross_sm.gif\" alt=\"off\">";

TEST(SettingsView, RowsOfASettingsFile)
{
    // Flags is read with its prefix: 0x8046 is hexadecimal, and 020 is octal for 16, the
    // HideSensitive bit, so the row for 020 has it on and HTTP_Server off. All bits shown make 16
    // + 16 = 32 rows, and 31 when Authentication_Disabled is dropped.
    const view_case cases[] = {
        {"values, defaults, Not Found and the bits",
         "{Settings}\nFlags=0x8046\nHTTPPort=8890\nHTTPAdmin=qmtest1\nTimeout = 30\n",
         0,
         {"<table>\r\n<tr><th>Parameter</th><th>Value</th></tr>\r\n" + row("Port", "Not Found"),
          row("IPAddress", "&nbsp;"), row("HTTPPort", "8890"), row("Timeout", "30"), row("HTTPAdmin", "qmtest1"),
          row("ListenBacklog", "20"), row("NetRCVBUF", "-1"), row("Path", "Not Found"),
          row("Authentication_Disabled", off), row("HTTP_Server", on), row("MultiProcess", on),
          row("AuditODBCAccess", on), row("AllowDSNBrowse", on), row("HideSensitive", off),
          row("WriteStatsOnExit", off) + "</table>\r\n"},
         {"hidden_eye", row("Flags", "0x8046")},
         32},
        {"HideSensitive in the process hides HTTPAdmin",
         "{Settings}\nFlags=6\nHTTPAdmin=qmtest1\n",
         KIVS_FLAG_HIDE_SENSITIVE,
         {"<tr><td>HTTPAdmin</td><td><img src=\"hidden_eye.gif\" alt=\"(Hidden Field)\"</a></td></tr>\r\n",
          row("Authentication_Disabled", off)},
         {"qmtest1"},
         32},
        {"HideSensitive in the file's Flags drops the Authentication_Disabled row",
         "{Settings}\nFlags=0x17\nHTTPAdmin=qmtest1\n",
         0,
         {row("HTTPAdmin", "qmtest1"), row("HTTP_Server", on), row("HideSensitive", on)},
         {"Authentication_Disabled"},
         31},
        {"an octal Flags value; the default of HTTPAdmin",
         "{Settings}\nFlags=020\n",
         0,
         {row("HTTPAdmin", "disabled"), row("HideSensitive", on), row("HTTP_Server", off)},
         {"Authentication_Disabled"},
         31},
        {"markup in values is escaped; another section is not read",
         "{Settings}\nLogDir=/tmp/<b>\"x\"&\nHTTPNetworkAccess=<script>\n{Other}\nPort=1\n",
         0,
         {row("LogDir", "/tmp/&lt;b&gt;&quot;x&quot;&amp;"), row("HTTPNetworkAccess", "&lt;script&gt;"),
          row("Port", "Not Found")},
         {"<b>", "<script>"},
         32},
    };
    for (const view_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the registry, so the registry is closed first and the directory removed
        // after it.
        temp_dir dir;
        dir.write("qmkivserver.ini", c.file);
        // The deleter closes the registry on every way out of the pass, also when the ASSERT below
        // returns early.
        std::unique_ptr<registry, void (*)(registry *)> reg(open_registry(), close_registry);
        set_config(reg.get(), (dir.path / "qmkivserver.ini").c_str());
        const std::optional<std::string> table = settings_view_table(reg.get(), c.flags);
        // Has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(table.has_value());
        for (const std::string &line : c.lines)
            EXPECT_NE(table->find(line), std::string::npos) << "no line\n" << line << "\nin\n" << *table;
        for (const std::string &part : c.absent)
            EXPECT_EQ(table->find(part), std::string::npos) << part << " in\n" << *table;
        // The heading row uses th and is not counted. Markup in values is escaped, so a setting's
        // text cannot add to the number.
        EXPECT_EQ(count_of(*table, "<tr><td>"), c.rows);
        EXPECT_NE(table->find("</table>\r\n<a href=\"config_change_f.html\"><img src=\"btn_change.gif\" border=\"0\" "
                              "alt=\"Change\"></a><a href=\"op_config.html\"><img src=\"btn_export.gif\" "
                              "border=\"0\" alt=\"Export\"></a>"),
                  std::string::npos);
    }
}

TEST(SettingsView, AFileThatCannotBeReadGivesNoTable)
{
    std::unique_ptr<registry, void (*)(registry *)> reg(open_registry(), close_registry);
    set_config(reg.get(), "/nonexistent/qmkivserver.ini");
    // An unreadable file must give no table at all and not one filled with defaults, so a caller
    // can tell the two apart.
    EXPECT_FALSE(settings_view_table(reg.get(), 0).has_value());
}

// ---- Through the URI row ---------------------------------------------------------

// The overview's row with a template of the test's own in a temporary Path:
// the entities replaced, the last character not sent; under HTTPAuthAll the
// row asks for the logon.
TEST(StatusRows, OverviewThroughItsRow)
{
    temp_dir path;
    // The template shows three rules at once: two entities are replaced, &kiv_text; stays as it
    // is, and the final line feed is the last character that is not sent.
    path.write("templates/index.html", "<p>&kiv_version;</p>&kiv_table;&kiv_text;\n");
    // These settings are globals of the process, so the old values are kept here and written back
    // at the end.
    const std::string saved_path = ini_install_path;
    const std::uint32_t saved_flags = ini_hflags;
    std::snprintf(ini_install_path, sizeof ini_install_path, "%s", path.path.c_str());

    struct asked {
        int result;
        int status;
        std::string page;
    };
    // Takes one GET from raw text to the page: parse, look up the row by its URI, call the row's
    // handler. Each call has its own request and buffer, so no state passes between them except
    // the global settings.
    const auto ask = [](const char *uri) {
        const std::string raw = std::string("GET ") + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        http_request request;
        init_new_request(&request);
        EXPECT_EQ(parse_request(raw.data(), raw.size(), &request), 0);
        std::snprintf(request.peer, sizeof request.peer, "127.0.0.1");
        // Set before the handler runs, so a 401 seen afterwards is the handler's doing.
        request.status = 200;
        const int index = fn_index_from_uri(uri_table, &request);
        // An ASSERT cannot stand here: it returns without a value, and this lambda returns one.
        EXPECT_GE(index, 0);
        std::vector<char> page(64000);
        // Goes in as the size of the buffer and comes back as the length of the page.
        std::size_t length = page.size();
        // The values in braces are evaluated from left to right, so the handler has run by the
        // time request.status is read. As arguments of an ordinary call their order would not be
        // fixed.
        asked a{uri_table[index].handler(&uri_table[index], &request, page.data(), &length), request.status, {}};
        a.page.assign(page.data(), length);
        freeup_request(&request);
        return a;
    };

    // Without the HTTPAuthAll bit the page comes without a logon.
    ini_hflags = 6;
    const asked open = ask("/");
    EXPECT_EQ(open.result, 0);
    EXPECT_EQ(open.status, 200);
    // No statistics block is set up in this test, so the table's place holds the text for a
    // missing one.
    EXPECT_EQ(open.page, "<p>2.3.00</p><p>No Statistics available<p>&kiv_text;");

    ini_hflags = 6 | KIVS_FLAG_HTTP_AUTH_ALL;
    // An administrator's name in place of "disabled". The requests carry no Authorization field,
    // so each of the three pages must answer 401.
    std::snprintf(ini_http_admin, sizeof ini_http_admin, "qmtest1");
    for (const char *uri : {"/index.html", "/hosts.html", "/configuration.html"}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(ask(uri).status, 401);
    }

    // The checks in this body are all EXPECT, which go on after a failure, so these lines are
    // reached and later tests find the old flags and path.
    ini_hflags = saved_flags;
    std::snprintf(ini_http_admin, sizeof ini_http_admin, "disabled");
    std::snprintf(ini_install_path, sizeof ini_install_path, "%s", saved_path.c_str());
}

}  // namespace
