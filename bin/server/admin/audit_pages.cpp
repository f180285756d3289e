// The audit page ("/audit.html?page=N&date=D"): the current audit file
// (date "0") or a dated one, a page at a time, streamed through hsprintf.
//
// Page p holds the lines that begin at or after p x 16384 and before
// (p + 1) x 16384: a page after the first is entered 100 bytes early and
// whole lines are skipped up to the first line that begins at or after its
// offset, and a line that crosses the end of a page is shown whole on that
// page. Every line is escaped and goes out whole, a piece of up to 1023
// bytes and "<br>" at a time. Offsets are 64-bit.
#include "admin/audit_pages.h"

#include "admin/audit_files.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_forms.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/page_files.h"
#include "admin/page_template.h"
#include "admin/uri_pages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int no_query_location = 5779;
constexpr long long page_limit = 2147483647;  // this and beyond are refused, as a 32-bit page number would be

// The audit file read forward from an offset, byte by byte through a buffer.
struct trail_reader {
    int fd;
    std::int64_t offset;  // of the next byte
    std::vector<char> buffer = std::vector<char>(65536);
    std::size_t at = 0;
    std::size_t end = 0;

    // The next byte, or -1 at the end of the file (or a failed read).
    int next()
    {
        if (at == end) {
            ssize_t n;
            do
                n = ::pread(fd, buffer.data(), buffer.size(), offset);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return -1;
            at = 0;
            end = static_cast<std::size_t>(n);
        }
        ++offset;
        return static_cast<unsigned char>(buffer[at++]);
    }

    // Up to AUDIT_PIECE_SIZE - 1 bytes, to and with the next line end.
    std::string piece()
    {
        std::string text;
        int c;
        while (text.size() < AUDIT_PIECE_SIZE - 1 && (c = next()) >= 0) {
            text += static_cast<char>(c);
            if (c == '\n')
                break;
        }
        return text;
    }
};

// What the page's writer needs.
struct audit_view {
    http_request *request;
    char *page;
    std::size_t *length;
    int fd;
    std::int64_t size;
    std::int64_t page_number;
    std::string date;  // "0" or the date part of a dated file
};

void navigation(const audit_view &v)
{
    const std::string date = kivs_percent_encode(v.date);
    const long long p = v.page_number;
    if ((p + 1) * AUDIT_PAGE_BYTES < v.size)
        hsprintf(v.request, v.page, v.length,
                 "<a href=\"/audit.html?page=%lld&date=%s\"><img src=\"btn_next.gif\" alt=\"next\" border=\"0\"></a>",
                 p + 1, date.c_str());
    if (p > 0) {
        hsprintf(v.request, v.page, v.length,
                 "<a href=\"/audit.html?page=%lld&date=%s\"><img src=\"btn_previous.gif\" alt=\"previous\" "
                 "border=\"0\"></a>&nbsp;",
                 p - 1, date.c_str());
        hsprintf(v.request, v.page, v.length,
                 "<a href=\"/audit.html?page=0&date=%s\"><img src=\"btn_start.gif\" alt=\"start\" "
                 "border=\"0\"></a>&nbsp;",
                 date.c_str());
    }
    const long long last = v.size / AUDIT_PAGE_BYTES;
    if (p < last)
        hsprintf(v.request, v.page, v.length,
                 "<a href=\"/audit.html?page=%lld&date=%s\"><img src=\"btn_end.gif\" alt=\"end\" "
                 "border=\"0\"></a>&nbsp;",
                 last, date.c_str());
}

// The lines of the page, each escaped and whole.
void page_lines(const audit_view &v)
{
    const std::int64_t first = v.page_number * AUDIT_PAGE_BYTES;
    const std::int64_t limit = first + AUDIT_PAGE_BYTES;
    trail_reader reader{v.fd, first > 0 ? first - AUDIT_PAGE_LEAD : 0};
    if (first > 0) {
        std::int64_t skipped = 0;
        for (int c; (c = reader.next()) >= 0;) {
            ++skipped;
            if (c == '\n' && skipped >= AUDIT_PAGE_LEAD)
                break;
        }
    }
    bool line_start = true;
    while (!line_start || reader.offset < limit) {
        std::string piece = reader.piece();
        if (piece.empty())
            break;
        line_start = piece.back() == '\n';
        std::string text = kivs_escape_html_chrs(piece);
        for (char &c : text)
            if (c == '\0')
                c = '?';  // a NUL would end the piece's text
        hsprintf(v.request, v.page, v.length, "%s<br>", text.c_str());
    }
}

void write_table(void *context)
{
    const audit_view &v = *static_cast<const audit_view *>(context);
    if (v.page_number == 0)
        kivs_output_old_audit_files(v.request, hsprintf, ini_hlog_dir, v.page, v.length, 1);
    navigation(v);
    hsprintf(v.request, v.page, v.length, "<p><font size=\"-1\">");
    page_lines(v);
    hsprintf(v.request, v.page, v.length, "</font><p>");
    hsprintf(v.request, v.page, v.length, "<p>");
    navigation(v);
}

void to_stream(void *context, std::string_view text)
{
    const audit_view &v = *static_cast<const audit_view *>(context);
    hsprintf(v.request, v.page, v.length, "%.*s", static_cast<int>(text.size()), text.data());
}

// The page field's value: a signed number as strtol reads it (0x for
// hexadecimal, a leading 0 for octal), nothing after it, from 0 up to
// page_limit (not included).
bool page_value(const std::string &text, long long *out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || n < 0 || n >= page_limit)
        return false;
    *out = n;
    return true;
}

// A date field's value: "0", or the date part of a dated file of LogDir.
bool date_value(const std::string &text)
{
    if (text == "0")
        return true;
    if (text.size() > AUDIT_DATE_LIMIT)
        return false;
    const std::string name = std::string(AUDIT_NAME_BASE) + text + AUDIT_NAME_END;
    return match_audit_file(name.c_str()) != 0 && audit_dated_file_listed(ini_hlog_dir, name);
}

std::string invalid_value(const attr_pair &field)
{
    return "Value: " + field.value + " for " + field.name + " is invalid";
}

// Reads the query's fields: true with the page and the date, or false with
// the error page written.
bool audit_fields(const std::string &query, char *page, std::size_t *length, long long *page_number,
                  std::string *date)
{
    attr_pairs fields;
    if (split_form_fields(query.data(), query.size(), &fields) != 0) {
        kivs_add_internal_error(HTTP_ERROR_INTERNAL, "split_form_fields", nullptr, page, length);
        return false;
    }
    *page_number = 0;
    *date = "0";
    for (const attr_pair &f : fields) {
        if (f.name.starts_with("page")) {
            if (!page_value(f.value, page_number)) {
                kivs_add_html_error(invalid_value(f), page, length);
                return false;
            }
        } else if (f.name.starts_with("date")) {
            if (!date_value(f.value)) {
                kivs_add_html_error(invalid_value(f), page, length);
                return false;
            }
            *date = f.value;
        } else {
            kivs_add_html_error("Invalid request - expected get data with \"page\" and received " + query, page,
                                length);
            return false;
        }
    }
    return true;
}

// Opens the audit file: never through a symbolic link, only a regular file.
int open_trail(const std::string &path, std::int64_t *size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    *size = st.st_size;
    return fd;
}

}  // namespace

int uri_audit(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_audit()\n");
    if (!authorised(request, page, length))
        return 0;
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    if (!request->query) {
        char text[128];
        std::snprintf(text, sizeof text, "Expected some get data - none found (location=%d)", no_query_location);
        kivs_add_html_error(text, page, length);
        return 0;
    }
    long long page_number = 0;
    std::string date;
    if (!audit_fields(*request->query, page, length, &page_number, &date))
        return 0;

    // date is "0" or equals a listed dated file's date part by now.
    const std::string path = std::string(ini_hlog_dir) + "/" + AUDIT_NAME_BASE + (date == "0" ? "" : date) +
                             AUDIT_NAME_END;
    std::int64_t size = 0;
    kivs_fd trail{open_trail(path, &size)};
    if (trail.fd < 0) {
        const int error = errno;
        *length = 0;
        kivs_page_printf(page, length, "Failed to open %s - %s\n", kivs_escape_html_chrs(path).c_str(),
                         std::strerror(error));
        return 0;
    }
    if (size < page_number * AUDIT_PAGE_BYTES) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Invalid page number %lld - the audit file is only %lld bytes long and pages are %lld bytes "
                      "in length\r\n",
                      page_number, static_cast<long long>(size), static_cast<long long>(AUDIT_PAGE_BYTES));
        kivs_add_html_error(text, page, length);
        return 0;
    }

    audit_view view{request, page, length, trail.fd, size, page_number, date};
    const page_entity entities[] = {{"&kiv_table;", {}, write_table, &view}};
    *length = 0;
    kivs_expand_template(tmpl.data(), entities, to_stream, &view);
    kivs_http_log("-uri_audit()=0\n");
    return 0;
}
