/*
 * Turns the shared statistics block into the HTML tables of the overview and hosts pages. A page
 * handler first checks authorisation and ends there with 0 if it is refused; otherwise it has its
 * table built as a string and table_page puts that into the row's template. Each table builder
 * takes its own private copy of the block, so all the figures in one table come from the same
 * copy. Texts from the block pass through escaped() before they reach the page.
 */
#include "admin/status_pages.h"

#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_process.h"
#include "admin/http_settings.h"
#include "admin/page_template.h"
#include "admin/uri_pages.h"
#include "reports/audit.h"
#include "reports/server_clock.h"
#include "reports/server_stats.h"
#include "settings/server_flags.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr char no_statistics[] = "<p>No Statistics available<p>";
constexpr char note_image[] = "<img src=\"note.gif\" alt=\"note\">";
// The hosts table stops growing before the page could outgrow its buffer.
constexpr std::size_t hosts_page_room = 62976;

// Formats into a fixed buffer, so one call adds at most 1023 characters; texts from the block are
// added with += instead. The attribute lets the compiler check the arguments against the format.
[[gnu::format(printf, 2, 3)]] void append(std::string &out, const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, which can exceed the buffer; the
    // clamp keeps the append within what was written. An error (negative) adds nothing.
    if (n > 0)
        out.append(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}

// A text field of the copy, up to its terminator or its size.
template <std::size_t N>
std::string escaped(const char (&field)[N])
{
    // N comes from the array's type, so the argument must be the field itself, not a pointer to
    // it. strnlen stops at N even when no terminator is there.
    return kivs_escape_html_chrs(std::string_view(field, strnlen(field, N)));
}

// The block as it stood at one moment (as near as a copy without a lock
// gets), with the host count clamped to the table (the overview shows the
// count of the rows the hosts page can list).
struct stats_copy {
    server_stats block;
    // Loops over the hosts must use this count; block.host_count stays as it was copied,
    // unclamped.
    std::size_t hosts;

    explicit stats_copy(const server_stats *shared)
    {
        std::memcpy(&block, shared, sizeof block);
        // The count is taken from the copy, not from the shared block, which may have changed
        // since.
        hosts = std::min<std::size_t>(block.host_count, KIVS_MAX_HOST_ENTRIES);
    }
};

const char *plural(unsigned long n)
{
    // Zero takes the plural too: "0 days", "1 day", "2 days".
    return n == 1 ? "" : "s";
}

// ctime's text of a time without its line end; "None" for 0.
std::string time_text(std::uint32_t when)
{
    if (when == 0)
        return "None";
    const std::time_t t = when;
    char text[64] = {};
    // ctime_r needs room for at least 26 characters. It gives null for a time it cannot convert,
    // and the bare number is shown then.
    if (::ctime_r(&t, text) == nullptr)
        return std::to_string(when);
    text[strcspn(text, "\n")] = '\0';
    return text;
}

// Whole seconds since the start; 0 when the clock now stands before it.
std::uint32_t up_seconds(std::uint32_t start)
{
    const std::time_t now = kivs_now();
    // Compared before subtracting: a negative difference would turn into a huge unsigned up time.
    return now > static_cast<std::time_t>(start) ? static_cast<std::uint32_t>(now - start) : 0;
}

void up_time_row(std::string &out, std::uint32_t seconds)
{
    // Each unit is taken from what the larger one leaves: 93784 seconds give 1 day, 2 hours, 3
    // minutes and 4 seconds.
    const unsigned long days = seconds / 86400;
    const unsigned long hours = (seconds % 86400) / 3600;
    const unsigned long minutes = (seconds % 3600) / 60;
    const unsigned long rest = seconds % 60;
    append(out, "<tr><td>Server up time</td><td>%lu day%s, %lu hour%s, %lu minute%s and %lu second%s</td></tr>\r\n",
           days, plural(days), hours, plural(hours), minutes, plural(minutes), rest, plural(rest));
}

void counter_rows(std::string &out, const server_stats &s, unsigned long rate)
{
    append(out, "<tr><td>Total Connections</td><td>%lu</td></tr>\r\n", static_cast<unsigned long>(s.total_connections));
    append(out, "<tr><td>Total Threads/Processes</td><td>%lu</td></tr>\r\n",
           static_cast<unsigned long>(s.processes_started));
    append(out, "<tr><td>Active Threads/Processes</td><td>%lu</td></tr>\r\n",
           static_cast<unsigned long>(s.active_processes));
    append(out, "<tr><td>Peak concurrent Threads/Processes</td><td>%lu</td></tr>\r\n",
           static_cast<unsigned long>(s.peak_active));
    // A rate of 0 is shown as "<1": 30 connections in 60 minutes divide to 0, while 150 give 2.
    append(out, "<tr><td>Connections/minute</td><td>%s%lu</td></tr>\r\n", rate == 0 ? "<" : "",
           rate == 0 ? 1UL : rate);
    append(out, "<tr><td>Last Connection time</td><td>%s</td></tr>\r\n", time_text(s.last_connect_time).c_str());
    append(out, "<tr><td>Last Disconnect time</td><td>%s</td></tr>\r\n", time_text(s.last_disconnect_time).c_str());
}

void audit_row(std::string &out)
{
    if (audit_file_exists() != 0)
        out += "<tr><td><a href=\"audit.html?page=0&date=0\">Audit File</a></td><td>&nbsp</td></tr>\r\n";
    else
        out += "<tr><td>No audit file exists" + std::string(note_image) + "</td><td>&nbsp;</td></tr>\r\n";
}

void dsn_table(std::string &out, const server_stats &s, unsigned long total_minutes)
{
    out += "<p><table>\r\n<tr><th>DSN</th><th>Connections</th><th>Total Time (s)</th><th>Connections/minute</th>"
           "<th>Average Time per connection (s)</th></tr>\r\n";
    for (const stats_dsn_entry &d : s.dsns) {
        // Unused slots are skipped, wherever they stand in the table. This also keeps count above
        // 0 for the average's division below.
        if (d.connections == 0 || d.name[0] == '\0')
            continue;
        const unsigned long count = d.connections;
        // In the first minute the count itself serves as the rate, which avoids dividing by 0.
        // With 7 connections that shows 7; after 10 minutes 7 / 10 is 0, shown as "<1".
        const unsigned long rate = total_minutes == 0 ? count : count / total_minutes;
        out += "<tr><td>" + escaped(d.name) + "</td>";
        append(out, "<td>%lu</td><td>%lu</td><td>%s%lu</td><td>%.2f</td></tr>\r\n", count,
               static_cast<unsigned long>(d.seconds), rate == 0 ? "<" : "", rate == 0 ? 1UL : rate,
               static_cast<double>(d.seconds) / static_cast<double>(count));
    }
    if (s.dsns[0].connections == 0 || s.dsns[0].name[0] == '\0')
        out += "<tr><td colspan=\"3\">No DSNs registered" + std::string(note_image) + "</td></tr>";
    out += "</table>\r\n";
}

void warning_table(std::string &out, const server_stats &s)
{
    // Without a recorded event the page gets no warning table at all.
    if (s.last_event[0] == '\0')
        return;
    const std::time_t when = s.last_event_time;
    // This array hides the time_text function within this function.
    char time_text[256] = {};
    kiv_localtime_string(time_text, sizeof time_text, &when, nullptr, 1);
    out += "<p><table><tr><th>Time</th><th>Last Warning</th></tr>\r\n";
    out += "<tr><td>" + kivs_escape_html_chrs(time_text) + "</td><td><font color=\"red\">" + escaped(s.last_event) +
           "</font></td></table><p>\r\n";
}

// The one-go page of a row: its template with "&kiv_table;" replaced.
int table_page(const uri_entry *row, http_request *request, char *page, std::size_t *length,
               const std::string &table)
{
    // The template is held only while the page is filled; if it cannot be loaded, -1 goes back to
    // the handler's caller.
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    const page_entity entities[] = {{"&kiv_table;", table}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}

}  // namespace

std::string uri_main_output(const server_stats *stats, std::uint32_t flags)
{
    if (stats == nullptr)
        return no_statistics;
    const stats_copy copy(stats);
    const server_stats &s = copy.block;
    const std::uint32_t seconds = up_seconds(s.start_time);
    // Whole minutes only: 150 seconds count as 2, and anything under 60 as 0, which the rate must
    // not divide by.
    const unsigned long total_minutes = seconds / 60;
    const unsigned long rate = total_minutes == 0 ? 0 : s.total_connections / total_minutes;

    std::string out = "<table width=\"60%\">\r\n<tr><th>Statistic</th><th>Value</th></tr>\r\n";
    // With a start time of 0 the seconds would count from the epoch, so the row is left out.
    if (s.start_time > 0)
        up_time_row(out, seconds);
    if ((flags & KIVS_FLAG_SHOW_PROCESS_TIME) != 0)
        append(out, "<tr><td>Server CPU time (s)</td><td>u=%2.2f k=%2.2f</td></tr>\r\n", s.user_cpu, s.system_cpu);
    counter_rows(out, s, rate);
    append(out, "<tr><td><a href=\"hosts.html\">Number of different client hosts</a></td><td>%lu</td></tr>\r\n",
           static_cast<unsigned long>(copy.hosts));
    audit_row(out);
    out += "</table>\r\n";
    dsn_table(out, s, total_minutes);
    warning_table(out, s);
    return out;
}

std::string hosts_table(const server_stats *stats)
{
    if (stats == nullptr)
        return no_statistics;
    const stats_copy copy(stats);
    if (copy.hosts == 0)
        return "No Clients have attached yet" + std::string(note_image) + "\r\n";
    std::string out = "<table>\r\n<tr><th>IP Address</th><th>FQDN</th><th>Connections</th></tr>\r\n";
    // The size is checked before each row, so the text can pass the limit by one row and the
    // closing tag.
    for (std::size_t i = 0; i < copy.hosts && out.size() < hosts_page_room; ++i) {
        const stats_host_entry &h = copy.block.hosts[i];
        out += "<tr><td>" + escaped(h.address) + "</td><td>" + escaped(h.name) + "</td>";
        append(out, "<td>%lu</td></tr>\r\n", static_cast<unsigned long>(h.connections));
    }
    out += "</table>\r\n";
    return out;
}

int audit_file_exists()
{
    char path[HTTP_PATH_SIZE];
    const int n = std::snprintf(path, sizeof path, "%s/%s%s", ini_hlog_dir, "qmkiv_access", ".log");
    // snprintf returns the length needed. A path that does not fit counts as no file, since the
    // cut path would name something else.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path)
        return 0;
    struct stat st {};
    // Any failure of stat, not just a missing file, gives 0.
    return ::stat(path, &st) == 0 ? 1 : 0;
}

int uri_main(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    // Checked before the statistics are read, so a refused request gets none of them.
    if (!authorised_if_auth_all(request, page, length))
        return 0;
    return table_page(row, request, page, length, uri_main_output(kivs_http_stats(), ini_hflags));
}

int uri_hosts(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    if (!authorised_if_auth_all(request, page, length))
        return 0;
    return table_page(row, request, page, length, hosts_table(kivs_http_stats()));
}
