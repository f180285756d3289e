/*
 * Builds what a client receives: the header, the error pages and the writes to the socket.
 * protocol_header fills a caller's buffer through fixed_text, with the status text looked up by
 * index. send_error_response and send_internal_error join that header to a body and send both at
 * once, while form_error and the kivs_add functions leave their result in the caller's page. The
 * error pages carry an address line with the port kept in error_port, which is 0 until
 * kivs_set_port_for_error is called.
 */
#include "admin/http_answer.h"

#include "admin/http_debug_log.h"
#include "admin/http_page.h"
#include "admin/http_request.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "admin/http_io.h"

namespace {

// Texts are found by offset from the start of their class, so each class must run without gaps
// from its x00 code; the "unused" entries hold the places of codes without a text.
constexpr const char *status_lines[] = {
    "100 Continue", "101 Switching Protocols", "102 Processing",
    "200 OK", "201 Created", "202 Accepted", "203 Non-Authoritative Information", "204 No Content",
    "205 Reset Content", "206 Partial Content", "207 Multi-Status",
    "300 Multiple Choices", "301 Moved Permanently", "302 Found", "303 See Other", "304 Not Modified",
    "305 Use Proxy", "306 unused", "307 Temporary Redirect",
    "400 Bad Request", "401 Authorization Required", "402 Payment Required", "403 Forbidden", "404 Not Found",
    "405 Method Not Allowed", "406 Not Acceptable", "407 Proxy Authentication Required",
    "408 Request Time-out", "409 Conflict", "410 Gone", "411 Length Required", "412 Precondition Failed",
    "413 Request Entity Too Large", "414 Request-URI Too Large", "415 Unsupported Media Type",
    "416 Requested Range Not Satisfiable", "417 Expectation Failed", "418 unused", "419 unused", "420 unused",
    "421 unused", "422 Unprocessable Entity", "423 Locked", "424 Failed Dependency",
    "500 Internal Server Error", "501 Method Not Implemented", "502 Bad Gateway",
    "503 Service Temporarily Unavailable", "504 Gateway Time-out", "505 HTTP Version Not Supported",
    "506 Variant Also Negotiates", "507 Insufficient Storage", "508 unused", "509 unused", "510 Not Extended",
};
// Adding a text means raising this count, the later entries of class_start and, for a class below
// 500, internal_error_index as well.
static_assert(std::size(status_lines) == 55);

// Where each class begins; the last entry is the table's end.
constexpr int class_start[] = {0, 3, 11, 19, 44, 55};
constexpr int internal_error_index = 44;

// Indexed by tm_wday, where 0 is Sunday; month_names is indexed by tm_mon, where 0 is January.
constexpr const char *day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::size_t error_text_size = 1024;

unsigned error_port = 0;

// Text appended to a fixed buffer, cut at its size (the terminator kept).
struct fixed_text {
    char *buffer;
    std::size_t size;
    std::size_t length = 0;

    void add(std::string_view text)
    {
        // length stays at or below size - 1, so the subtraction cannot wrap as long as size is at
        // least 1. Once the buffer is full, n is 0 and further calls change nothing.
        const std::size_t n = std::min(text.size(), size - 1 - length);
        std::memcpy(buffer + length, text.data(), n);
        length += n;
        buffer[length] = '\0';
    }
};

std::string now_text()
{
    char text[64];
    kivs_gm_timestr(std::time(nullptr), text, sizeof text);
    return text;
}

// The realm as a quoted value may hold: no '"', '\\' or control character.
std::string safe_realm(const char *realm)
{
    // The bound counts the characters kept, not those read. Dropping line feeds keeps a realm from
    // starting a header line of its own, and dropping quotes keeps it inside its quoted value.
    std::string out;
    for (const char *p = realm; *p != '\0' && out.size() < HTTP_REALM_SIZE - 1; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c != '"' && c != '\\' && c >= 0x20 && c != 0x7F)
            out += *p;
    }
    return out;
}

std::string address_line()
{
    // The zeroed buffer and the size one short keep the name terminated even when gethostname cuts
    // it.
    char host[HTTP_HOST_NAME_SIZE] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "unknown");
    // Six bytes for each host character leave room for escapes as long as "&quot;"; the 128 are
    // for the fixed text, the banner and the port.
    char line[HTTP_HOST_NAME_SIZE * 6 + 128];
    std::snprintf(line, sizeof line, "<ADDRESS>%s Server at %s Port %u</ADDRESS>\r\n", HTTP_SERVER_BANNER,
                  kivs_escape_html_chrs(host).c_str(), error_port);
    return line;
}

}  // namespace

int index_of_response(int status)
{
    // This test keeps c between 1 and 5, so both class_start[c - 1] and class_start[c] exist.
    if (status < 100 || status > 599)
        return internal_error_index;
    const int c = status / 100;
    // For 404 the class starts at 19, and 19 + 4 = 23 is "404 Not Found". For 299 the sum is 3 +
    // 99 = 102, past the class end 11, so the result is 44.
    const int index = class_start[c - 1] + status % 100;
    return index < class_start[c] ? index : internal_error_index;
}

const char *kivs_text_of_response(int status)
{
    return status_lines[index_of_response(status)];
}

void kivs_gm_timestr(std::time_t time, char *buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    std::tm t{};
    // gmtime_r gives null when the year does not fit; the range tests keep the two name tables
    // from being read outside their bounds.
    if (::gmtime_r(&time, &t) == nullptr || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) {
        std::snprintf(buffer, size, "gmtime() failed");
        return;
    }
    std::snprintf(buffer, size, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", day_names[t.tm_wday], t.tm_mday,
                  month_names[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

void protocol_header(const http_request *request, char *buffer, std::size_t *length, int status,
                     std::uint32_t row_flags)
{
    // The buffer's size is not passed in, so a caller must provide the full HTTP_HEADER_SIZE
    // bytes.
    fixed_text h{buffer, HTTP_HEADER_SIZE};
    buffer[0] = '\0';
    // The time is taken once, so that Date, Last-Modified and Expires agree within one header.
    const std::string now = now_text();
    const std::string_view protocol =
        request != nullptr && request->protocol ? std::string_view(*request->protocol) : std::string_view();
    const auto says = [&](std::string_view version) { return protocol.find(version) != std::string_view::npos; };

    h.add("HTTP/1.1 ");
    h.add(kivs_text_of_response(status));
    h.add("\n");
    h.add("Date: " + now + "\n");
    h.add(std::string("Server: ") + HTTP_SERVER_BANNER + "\n");
    if (status != HTTP_NOT_MODIFIED) {
        // The stored text is added without a field name or line feed, so it has to be a whole
        // header line already. Without it the page counts as modified now.
        if (request != nullptr && (request->last_modified_set & 1) != 0 && request->last_modified)
            h.add(*request->last_modified);
        else
            h.add("Last-Modified: " + now + "\n");
    }
    h.add("Accept-Ranges: none\n");
    if (request != nullptr && says("1.1"))
        h.add("Connection: close\n");
    if (request != nullptr && (row_flags & URI_NO_CACHE) != 0) {
        if (says("1.0")) {
            h.add("Expires: " + now + "\n");
            h.add("Expires: 0\n");
            h.add("Pragma: no-cache\n");
        } else {
            h.add("Cache-Control: must-revalidate\n");
            h.add("Cache-Control: max-age=3600\n");
            h.add("Cache-Control: no-cache\n");
        }
    }
    if (status != HTTP_NOT_MODIFIED) {
        // The GIF flag wins when both image flags are set, and with neither the type is HTML.
        const char *type = (row_flags & URI_GIF) != 0 ? "image/gif" : (row_flags & URI_PNG) != 0 ? "image/png" : "text/html";
        h.add(std::string("Content-Type: ") + type + "\n");
    }
    if (status == HTTP_UNAUTHORIZED) {
        const std::string realm = request != nullptr ? safe_realm(request->realm) : std::string();
        // A realm that is empty, or has nothing left after filtering, is replaced by the default.
        h.add("WWW-Authenticate: Basic realm=\"" + (realm.empty() ? std::string(HTTP_DEFAULT_REALM) : realm) + "\"\n");
    }
    // The empty line ends the header; the body must follow directly.
    h.add("\n");
    *length = h.length;
}

bool send_response(int socket, std::initializer_list<std::string_view> parts)
{
    // The parts are views, so the caller's buffers must live until this returns. errno is logged
    // right after the failed send, before another call can change it.
    for (const std::string_view part : parts) {
        if (part.empty())
            continue;
        if (!kivs_http_send(socket, part.data(), part.size())) {
            kivs_http_log("** send error sending %zu bytes to socket %d  - error %d **\n", part.size(), socket, errno);
            return false;
        }
    }
    return true;
}

void kivs_set_port_for_error(unsigned port)
{
    error_port = port;
}

std::string kivs_error_page_body(std::string_view title, std::string_view text)
{
    // Title and text are escaped here, so callers pass them raw; escaping them beforehand would
    // show the escapes on the page. The cut at the end counts bytes after escaping and may take
    // off the closing tags.
    std::string body = "<HTML><HEAD>\r\n<TITLE>" + kivs_escape_html_chrs(title) + "</TITLE>\r\n</HEAD>";
    body += "<BODY bgcolor=\"#FFFFFF\">\r\n<H1><font face=\"Arial Black,Arial\" color=\"#990000\"><b>" +
            kivs_escape_html_chrs(text) + "</font></b></H1>\r\n";
    body += address_line();
    body += "</BODY></HTML>\r\n";
    if (body.size() > HTTP_ERROR_BODY_SIZE - 1)
        body.resize(HTTP_ERROR_BODY_SIZE - 1);
    return body;
}

void send_error_response(int socket, int status)
{
    char header[HTTP_HEADER_SIZE];
    std::size_t header_length = 0;
    protocol_header(nullptr, header, &header_length, status, 0);
    const char *text = kivs_text_of_response(status);
    // The status text serves as both the title and the heading.
    const std::string body = kivs_error_page_body(text, text);
    send_response(socket, {std::string_view(header, header_length), body});
}

void send_internal_error(http_request *request, int socket, std::string_view text)
{
    char header[HTTP_HEADER_SIZE];
    std::size_t header_length = 0;
    // The header takes the request's status, so it has to be built before the last step clears
    // that status. Without a request it says 200.
    protocol_header(request, header, &header_length, request != nullptr ? request->status : HTTP_OK, 0);
    std::string page = "<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD>";
    page += "<BODY bgcolor=\"#FFFFFF\">\r\n<H1><font face=\"Arial Black,Arial\" color=\"#990000\"><b>Error</font></H1>\r\n";
    page += "<p>" + kivs_escape_html_chrs(text) + "<p>\r\n";
    page += address_line();
    page += "</BODY></HTML>\r\n";
    if (page.size() > HTTP_INTERNAL_ERROR_SIZE - 1)
        page.resize(HTTP_INTERNAL_ERROR_SIZE - 1);
    send_response(socket, {std::string_view(header, header_length), page});
    if (request != nullptr)
        request->status = 0;
}

void form_error(http_request *request, int status, char *page, std::size_t *length, std::string_view title,
                std::string_view text)
{
    // request is written to without a test, so it must not be null. The header goes into the page
    // itself, ahead of the body, and the flag records that. Resetting the length drops whatever
    // the page held before.
    request->flags |= HTTP_NO_HEADER;
    request->status = status;
    char header[HTTP_HEADER_SIZE];
    std::size_t header_length = 0;
    protocol_header(request, header, &header_length, HTTP_OK, 0);
    *length = 0;
    kivs_page_write(page, length, std::string_view(header, header_length));
    kivs_page_write(page, length, kivs_error_page_body(title, text));
}

void kivs_add_html_error(std::string_view text, char *page, std::size_t *length)
{
    kivs_add_html_error_markup(kivs_escape_html_chrs(text), page, length);
}

void kivs_add_html_error_markup(std::string_view html, char *page, std::size_t *length)
{
    *length = 0;
    kivs_page_write(page, length, "<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD>");
    kivs_page_write(page, length, "<BODY bgcolor=\"white\">\r\n<H1>Error</H1>\r\n");
    kivs_page_write(page, length, "<p>" + std::string(html) + "<p>\r\n");
    kivs_page_write(page, length, address_line());
}

void kivs_add_internal_error(unsigned long code, const char *a, const char *b, char *page, std::size_t *length)
{
    // A null passed to "%s" is undefined, so missing values become empty text.
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    char text[error_text_size];
    // Only the memory text uses b. An unknown code still gives a page, with its number in the
    // text. The values stay unescaped here because kivs_add_html_error escapes the finished text.
    switch (code) {
    case HTTP_ERROR_NO_MEMORY:
        std::snprintf(text, sizeof text, "Insufficient virtal memory allocating %s bytes for %s", a, b);
        break;
    case HTTP_ERROR_INTERNAL:
        std::snprintf(text, sizeof text, "Error from internal function %s", a);
        break;
    case HTTP_ERROR_SET_KEY:
        std::snprintf(text, sizeof text, "Failed to set key - %s", a);
        break;
    default:
        std::snprintf(text, sizeof text, "No error text for error number %lu\n", code);
        break;
    }
    kivs_add_html_error(text, page, length);
}
