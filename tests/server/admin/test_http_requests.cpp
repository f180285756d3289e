// One request of the HTTP administration process in pieces: parsing, the
// response header, form fields, POST bodies on a socket pair, the page
// writers and the guard of the change rows.
#include "admin/http_answer.h"
#include "admin/http_forms.h"
#include "admin/http_guard.h"
#include "admin/http_io.h"
#include "admin/http_page.h"
#include "admin/http_parse.h"
#include "admin/http_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// A request parsed from raw text.
struct parsed {
    http_request request;
    int result = 0;

    // The request is initialised before it is parsed, so the destructor hands freeup_request a
    // set-up request whatever parse_request returned. The size goes along with the data, so a NUL
    // byte inside raw does not end the request.
    explicit parsed(const std::string &raw)
    {
        init_new_request(&request);
        result = parse_request(raw.data(), raw.size(), &request);
    }
    ~parsed() { freeup_request(&request); }
};

// Turns the C string into an optional copy, so that EXPECT_EQ compares texts and not pointers. A
// null pointer becomes nullopt, which keeps a missing field apart from an empty one.
std::optional<std::string> field(const http_request &r, const char *name)
{
    const char *v = find_hd_field(&r, name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// The member result decides which others count: in a row with a failure only status is compared
// with the request, and the rest is filler.
struct parse_case {
    const char *what;
    std::string raw;
    int result;
    int status;  // after a failure
    int method;
    // An empty text switches the comparison off; it does not ask for an empty path. The row with a
    // NUL byte in its path needs this, since a const char * would end at that byte.
    const char *uri;
    // nullopt and an empty string differ here: "/x?" has to leave no query at all.
    std::optional<std::string> query;
    std::optional<std::string> protocol;
    // Values stand with their leading blank, since the parser does not trim them: "Host: x" gives
    // " x", while "Accept:a" gives "a". A nullopt says that the field must not be found.
    std::vector<std::pair<const char *, std::optional<std::string>>> fields;
    std::uint32_t content_length;
    std::optional<std::string> body;
};

TEST(HttpParse, RequestLinesFieldsAndBodies)
{
    const auto none = std::nullopt;
    // The Content-Length rows mark the edge of 32 bits: 4294967294 is kept, while 4294967295, the
    // largest value, and the longer 99999999999 both read as 0. So does "12a", and in none of
    // these does the parse itself fail.
    const parse_case cases[] = {
        {"a GET with a query", "GET /index.html?a=1&b=%2541 HTTP/1.1\r\nHost: x\r\n\r\n", 0, 0, 1, "/index.html",
         "a=1&b=%2541", "HTTP/1.1", {{"host", " x"}}, 0, none},
        {"the method in lower case", "get /internal.html HTTP/1.0\r\n\r\n", 0, 0, 1, "/internal.html", none,
         "HTTP/1.0", {}, 0, none},
        {"POST with a body", "POST /x HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1&b=2", 0, 0, 3, "/x", none,
         "HTTP/1.1", {{"content-length", " 7"}}, 7, "a=1&b=2"},
        {"HEAD is in the table but not served", "HEAD / HTTP/1.1\r\n\r\n", -1, 501, 0, "", none, none, {}, 0, none},
        {"a method outside the table", "FOO / HTTP/1.1\r\n\r\n", -1, 405, 0, "", none, none, {}, 0, none},
        {"no blank at all", "GET", -1, 400, 0, "", none, none, {}, 0, none},
        {"the data ends in the path", "GET /internal.html", -1, 400, 1, "", none, none, {}, 0, none},
        {"escapes stay as they came", "GET /a%20b?q=%41+b%26c HTTP/1.1\r\n\r\n", 0, 0, 1, "/a%20b", "q=%41+b%26c",
         "HTTP/1.1", {}, 0, none},
        {"an empty query is none", "GET /x? HTTP/1.1\r\n\r\n", 0, 0, 1, "/x", none, "HTTP/1.1", {}, 0, none},
        {"no protocol", "GET /x\r\nHost: a\r\n\r\n", 0, 0, 1, "/x", none, none, {{"host", " a"}}, 0, none},
        {"no protocol after a query", "GET /x?a=1\r\nHost: a\r\n\r\n", 0, 0, 1, "/x", "a=1", none,
         {{"host", " a"}}, 0, none},
        {"repeated fields are joined by a comma", "GET / HTTP/1.1\r\nAccept:a\r\nAccept:b\r\n\r\n", 0, 0, 1, "/", none,
         "HTTP/1.1", {{"accept", "a,b"}}, 0, none},
        {"a folded line continues its field", "GET / HTTP/1.1\r\nUser-Agent: one\r\n\ttwo\r\n  three\r\n\r\n", 0, 0,
         1, "/", none, "HTTP/1.1", {{"user-agent", " one,two, three"}}, 0, none},
        {"names match in any case; others are dropped",
         "GET / HTTP/1.1\r\nHOST: h\r\nX-Thing: 1\r\nOrigin: http://h\r\n\r\n", 0, 0, 1, "/", none, "HTTP/1.1",
         {{"host", " h"}, {"x-thing", none}, {"origin", " http://h"}}, 0, none},
        {"a name is not trimmed", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 0, 0, 1, "/", none, "HTTP/1.1",
         {{"host", none}}, 0, none},
        {"Content-Length with a letter after its digits", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 0, 0, 3,
         "/", none, "HTTP/1.1", {}, 0, none},
        {"Content-Length at the overflow value", "POST / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\n", 0, 0, 3,
         "/", none, "HTTP/1.1", {}, 0, none},
        {"Content-Length past 32 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 0, 0, 3, "/", none,
         "HTTP/1.1", {}, 0, none},
        {"Content-Length just below the overflow value", "POST / HTTP/1.1\r\nContent-Length:4294967294\r\n\r\n", 0, 0,
         3, "/", none, "HTTP/1.1", {}, 4294967294u, none},
        {"a name without value at the end", "GET / HTTP/1.1\r\nHost:", 0, 0, 1, "/", none, "HTTP/1.1",
         {{"host", none}}, 0, none},
        {"line feeds alone end lines", "GET /x HTTP/1.1\nHost: a\n\nbody", 0, 0, 1, "/x", none, "HTTP/1.1",
         {{"host", " a"}}, 0, "body"},
        {"a path is kept with its bytes", "GET /x\0y HTTP/1.1\r\n\r\n"s, 0, 0, 1, "", none, "HTTP/1.1", {}, 0, none},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.what);
        parsed p(c.raw);
        EXPECT_EQ(p.result, c.result);
        // A failed parse is checked by its status alone; the other members say nothing about it,
        // so the row ends here.
        if (c.result != 0) {
            EXPECT_EQ(p.request.status, c.status);
            continue;
        }
        EXPECT_EQ(p.request.method, c.method);
        if (*c.uri != '\0') {
            EXPECT_EQ(p.request.uri, c.uri);
        }
        // Both sides are optionals, so an absent query or protocol equals only an absent one,
        // never an empty text.
        EXPECT_EQ(p.request.query, c.query);
        EXPECT_EQ(p.request.protocol, c.protocol);
        // The names are looked up in lower case although the requests write "Host" or "HOST", so
        // each lookup also depends on names matching in any case.
        for (const auto &[name, value] : c.fields)
            EXPECT_EQ(field(p.request, name), value) << name;
        EXPECT_EQ(p.request.content_length, c.content_length);
        EXPECT_EQ(p.request.body, c.body);
    }
    // No bytes at all fail like a bad request line but leave status at 0, where a lone "GET" sets
    // 400. A caller can tell a request that never came from a malformed one.
    parsed nothing("");
    EXPECT_EQ(nothing.result, -1);
    EXPECT_EQ(nothing.request.status, 0);
    // The s suffix makes a std::string that counts the NUL; a plain literal would end the request
    // at "GET /x". The path must come back with its four bytes.
    parsed with_nul("GET /x\0y HTTP/1.1\r\n\r\n"s);
    EXPECT_EQ(with_nul.request.uri, "/x\0y"s);
}

// A time text as kivs_gm_timestr writes it: "Sun, 06 Nov 1994 08:49:37 GMT".
bool is_time_text(std::string_view t)
{
    // In this pattern 0 stands for a digit, W and M for a capital, w and m for a small letter, and
    // the remaining characters for themselves. Only the form is compared: a day of 99 would pass.
    const std::string_view shape = "Www, 00 Mmm 0000 00:00:00 GMT";
    // Equal sizes come first, because the loop uses one index for both texts. It also turns short
    // values such as the "0" of "Expires: 0" away at once.
    if (t.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = shape[i];
        const char c = t[i];
        const bool ok = want == '0' ? (c >= '0' && c <= '9')
                        : (want == 'W' || want == 'M') ? (c >= 'A' && c <= 'Z')
                        : (want == 'w' || want == 'm') ? (c >= 'a' && c <= 'z')
                        : c == want;
        if (!ok)
            return false;
    }
    return true;
}

// The header with the time text of each line as "*".
std::string header_of(const http_request *request, int status, std::uint32_t flags)
{
    // The header goes into a buffer of HTTP_HEADER_SIZE bytes, as protocol_header gets no size
    // argument.
    char buffer[HTTP_HEADER_SIZE];
    std::size_t length = 0;
    protocol_header(request, buffer, &length, status, flags);
    // Ties the reported length to the terminator: the header has to be terminated, and a NUL
    // inside it would make the two differ.
    EXPECT_EQ(length, std::strlen(buffer));
    std::string out;
    std::string_view rest(buffer, length);
    while (!rest.empty()) {
        // Without a line feed find gives npos, the largest value, so min picks the last character
        // and the remainder counts as one line. Each pass takes at least one byte, so the loop
        // ends.
        const std::size_t nl = std::min(rest.find('\n'), rest.size() - 1);
        std::string_view line = rest.substr(0, nl + 1);
        rest.remove_prefix(line.size());
        const std::size_t colon = line.find(": ");
        // The 3 covers the colon, the blank and the line feed. For a Date line of 36 characters
        // the colon is at 4, so the value starts at 6 and has 36 - 4 - 3 = 29 characters, the
        // length of a time text.
        const std::string_view value = colon == std::string_view::npos ? std::string_view()
                                                                        : line.substr(colon + 2, line.size() - colon - 3);
        // Only a value in the form of a time is masked. "Expires: 0" stays as it is, which lets
        // the HTTP/1.0 row expect one masked Expires line and one literal.
        if (is_time_text(value))
            out += std::string(line.substr(0, colon + 2)) + "*\n";
        else
            out += line;
    }
    return out;
}

struct header_case {
    const char *what;
    // nullopt and "-" are two cases: the first passes a request that has no protocol, the second
    // passes a null request.
    std::optional<std::string> protocol;  // of the request; "-": no request
    int status;
    // The bits of the page's row, given as numbers. 9 is 8 and 1 together, and there the image
    // type of 1 must win.
    std::uint32_t flags;
    // Copied into the request in every row, so it is an empty text and not null where the row has
    // no realm of its own.
    const char *realm;
    std::string header;
};

TEST(HttpAnswer, ProtocolHeaderOverStatusProtocolAndRowFlags)
{
    // These two lines follow the status line in every row, whatever the status or protocol; the
    // date is already masked.
    const std::string head = "Date: *\nServer: QMkivhttp 2.3 (unix)\n";
    const std::string no_cache_11 =
        "Cache-Control: must-revalidate\nCache-Control: max-age=3600\nCache-Control: no-cache\n";
    // The headers are compared whole, so the order of the lines counts as well. The status line
    // says HTTP/1.1 even to an HTTP/1.0 request, lines end in a bare line feed, and an empty line
    // closes the header.
    const header_case cases[] = {
        {"HTTP/1.1, a no-cache page", "HTTP/1.1", 200, 2, "",
         "HTTP/1.1 200 OK\n" + head + "Last-Modified: *\nAccept-Ranges: none\nConnection: close\n" + no_cache_11 +
             "Content-Type: text/html\n\n"},
        {"HTTP/1.0, a no-cache page", "HTTP/1.0", 200, 2, "",
         "HTTP/1.1 200 OK\n" + head +
             "Last-Modified: *\nAccept-Ranges: none\nExpires: *\nExpires: 0\nPragma: no-cache\n"
             "Content-Type: text/html\n\n"},
        {"no protocol, a no-cache page", std::nullopt, 200, 2, "",
         "HTTP/1.1 200 OK\n" + head + "Last-Modified: *\nAccept-Ranges: none\n" + no_cache_11 +
             "Content-Type: text/html\n\n"},
        {"HTTP/1.1, an image", "HTTP/1.1", 200, 1, "",
         "HTTP/1.1 200 OK\n" + head + "Last-Modified: *\nAccept-Ranges: none\nConnection: close\n"
             "Content-Type: image/gif\n\n"},
        {"a PNG", "HTTP/1.0", 200, 8, "",
         "HTTP/1.1 200 OK\n" + head + "Last-Modified: *\nAccept-Ranges: none\nContent-Type: image/png\n\n"},
        {"GIF wins over PNG", "HTTP/1.0", 200, 9, "",
         "HTTP/1.1 200 OK\n" + head + "Last-Modified: *\nAccept-Ranges: none\nContent-Type: image/gif\n\n"},
        {"304: no Last-Modified, no Content-Type", "HTTP/1.1", 304, 1, "",
         "HTTP/1.1 304 Not Modified\n" + head + "Accept-Ranges: none\nConnection: close\n\n"},
        {"no request: no Connection, no caching lines, the default realm", "-", 401, 2, "",
         "HTTP/1.1 401 Authorization Required\n" + head +
             "Last-Modified: *\nAccept-Ranges: none\nContent-Type: text/html\n"
             "WWW-Authenticate: Basic realm=\"QMKIVServer\"\n\n"},
        {"the realm without quotes, backslashes and control characters", "HTTP/1.1", 401, 0, "my\"dsn\\\x01\n1",
         "HTTP/1.1 401 Authorization Required\n" + head +
             "Last-Modified: *\nAccept-Ranges: none\nConnection: close\nContent-Type: text/html\n"
             "WWW-Authenticate: Basic realm=\"mydsn1\"\n\n"},
        {"a realm of control characters alone is the default", "HTTP/1.1", 401, 0, "\r\n",
         "HTTP/1.1 401 Authorization Required\n" + head +
             "Last-Modified: *\nAccept-Ranges: none\nConnection: close\nContent-Type: text/html\n"
             "WWW-Authenticate: Basic realm=\"QMKIVServer\"\n\n"},
        {"299 is not a status of the table", "HTTP/1.1", 299, 0, "",
         "HTTP/1.1 500 Internal Server Error\n" + head +
             "Last-Modified: *\nAccept-Ranges: none\nConnection: close\nContent-Type: text/html\n\n"},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The request is built by hand and not parsed, so protocol and realm can take values that
        // no request line would give.
        http_request r;
        init_new_request(&r);
        r.protocol = c.protocol;
        // strncpy fills what is left of its count with zeros, so these short realms end in a
        // terminator. The count leaves the last byte of the array untouched.
        std::strncpy(r.realm, c.realm, sizeof r.realm - 1);
        // A nullopt protocol is not equal to "-", so that row still passes its request and only
        // the "-" row passes a null pointer.
        EXPECT_EQ(header_of(c.protocol == "-" ? nullptr : &r, c.status, c.flags), c.header);
    }
    // Here the Last-Modified line comes with the request, ready made with its name and line feed,
    // and last_modified_set says that it is there.
    http_request with_file;
    init_new_request(&with_file);
    with_file.protocol = "HTTP/1.1";
    with_file.last_modified = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\n";
    with_file.last_modified_set = 1;
    // header_of has masked the time by now, so this looks for a line of the right form and not for
    // the year 1994.
    EXPECT_NE(header_of(&with_file, 200, 0).find("Last-Modified: *\n"), std::string::npos);
    char text[64];
    // 784111777 seconds after the epoch are 08:49:37 UTC on 6 November 1994. The text takes 29
    // characters and its terminator, well within the 64 bytes.
    kivs_gm_timestr(784111777, text, sizeof text);
    EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpAnswer, StatusTextsStayInsideTheirClass)
{
    // Many rows stand on both sides of the end of a class: 207 has its own text and 208 falls back
    // to that of 500, and so with 307 and 308 or 510 and 511. 99 and 600 lie just outside the
    // classes, 0 and -1 far below them.
    const std::pair<int, const char *> cases[] = {
        {100, "100 Continue"}, {102, "102 Processing"}, {103, "500 Internal Server Error"},
        {207, "207 Multi-Status"}, {208, "500 Internal Server Error"}, {299, "500 Internal Server Error"},
        {307, "307 Temporary Redirect"}, {308, "500 Internal Server Error"}, {413, "413 Request Entity Too Large"},
        {424, "424 Failed Dependency"}, {425, "500 Internal Server Error"}, {510, "510 Not Extended"},
        {511, "500 Internal Server Error"}, {99, "500 Internal Server Error"}, {600, "500 Internal Server Error"},
        {0, "500 Internal Server Error"}, {-1, "500 Internal Server Error"},
    };
    for (const auto &[status, text] : cases)
        EXPECT_STREQ(kivs_text_of_response(status), text) << status;
}

struct form_case {
    std::string text;
    int result;
    // Compared after a failure too: "a=1&b" returns -1 and must leave no pair, although a=1 was
    // complete before the fault was met.
    std::vector<std::pair<std::string, std::string>> fields;
};

TEST(HttpForms, FieldsAreCutOnTheRawTextAndDecodedOnce)
{
    // Cutting before decoding keeps "t=a%26b&u=1" at two fields, the first with the value "a&b".
    // Decoding once turns "%2541" into "%41" and not into "A". Names are not decoded, so "n%41"
    // stays, and fields named x and y are dropped without an error.
    const form_case cases[] = {
        {"x=1&y=2", 0, {}},
        {"a=1&x=5&b=2", 0, {{"a", "1"}, {"b", "2"}}},
        {"a=1&b", -1, {}},
        {"v=%4", 0, {{"v", "%4"}}},
        {"v=%", 0, {{"v", "%"}}},
        {"v=%2541", 0, {{"v", "%41"}}},
        {"t=a%26b&u=1", 0, {{"t", "a&b"}, {"u", "1"}}},
        {"s=a+b%20c", 0, {{"s", "a b c"}}},
        {"n%41=1", 0, {{"n%41", "1"}}},
        {" \r\na=1&\r\nb=2", 0, {{"a", "1"}, {"b", "2"}}},
        {"a=1&", 0, {{"a", "1"}}},
        {"a=1&  ", -1, {}},
        {"a=line%0D%0Aend", 0, {{"a", "line\r\nend"}}},
        {"a=raw\r\nbreak", 0, {{"a", "rawbreak"}}},
        {"a=%zz&b=%4g", 0, {{"a", ""}, {"b", "\x04"}}},
        {"=1", 0, {{"", "1"}}},
        {"", -1, {}},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new list for each row, so that no pair of an earlier text can show up in the
        // comparison.
        attr_pairs pairs;
        EXPECT_EQ(split_form_fields(c.text.data(), c.text.size(), &pairs), c.result);
        std::vector<std::pair<std::string, std::string>> got;
        // Name and value are copied into strings here, so the comparison no longer depends on the
        // list that is freed at the end of the pass.
        for (const attr_pair &p : pairs)
            got.emplace_back(p.name, p.value);
        EXPECT_EQ(got, c.fields);
        // Called after failures as well as successes; the list has to bear being freed in both
        // states.
        freeup_attr_pairs(&pairs);
    }
}

// A request of the given head whose socket is one end of a socket pair; the
// test writes the other.
struct post_pair {
    // ends[0] is the server's side and becomes the request's socket; ends[1] plays the client.
    int ends[2] = {-1, -1};
    parsed request;

    // The head is parsed before the socket pair exists. Body bytes inside head therefore count as
    // arrived with the request, and only what peer_sends writes later has to be read from the
    // socket.
    explicit post_pair(const std::string &head) : request(head)
    {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        request.request.socket = ends[0];
    }
    // Both ends are closed before the member request is destroyed, as a destructor's body runs
    // ahead of those of its members.
    ~post_pair()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // One write must take everything. It runs in the thread that reads afterwards, so the bytes
    // have to fit into the socket's buffer. ASSERT_EQ returns from the function on failure, which
    // needs a void return type.
    void peer_sends(const std::string &bytes) { ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

struct post_case {
    const char *what;
    std::string head;
    std::string later;  // what the client sends after the head
    int result;
    // Compared only when result is not 0; body, in turn, only when it is 0.
    int status;
    std::string body;
    int deadline_ms = 0;  // the request's bound from now; 0: none
};

TEST(HttpForms, ReadPostDataOnASocketPair)
{
    // The request line alone, with no empty line behind it. One row uses it as it stands, which
    // leaves the fields and the body to come over the socket.
    const std::string post = "POST /x HTTP/1.1\r\n";
    // 2047 bytes are accepted and 2048 give 413, whether they came with the request or over the
    // socket. A body shorter than its Content-Length is taken when the read bound ends it, but
    // nothing at all gives 400, and the request's own deadline fails with status left at 0.
    const post_case cases[] = {
        {"the body split between the request and a later read", post + "Content-Length: 10\r\n\r\na=1&", "b=2345",
         0, 0, "a=1&b=2345"},
        {"the whole body with the request", post + "Content-Length: 3\r\n\r\na=1", "", 0, 0, "a=1"},
        {"the rest of the head and the body after the request", post, "Content-Length: 3\r\n\r\nx=1", 0, 0, "x=1"},
        {"no body and nothing more: 400 after the read bound", post + "Content-Length: 3\r\n\r\n", "", -1, 400, ""},
        {"a body of 2048 bytes with the request", post + "Content-Length: 2048\r\n\r\n" + std::string(2048, 'a'), "",
         -1, 413, ""},
        {"2048 bytes on the socket fill the buffer", post + "Content-Length: 2048\r\n\r\n", std::string(2048, 'b'),
         -1, 413, ""},
        {"a body of 2047 bytes", post + "Content-Length: 2047\r\n\r\n", std::string(2047, 'c'), 0, 0,
         std::string(2047, 'c')},
        {"Content-Length 4294967294 with 10 bytes ends at the read bound", post + "Content-Length: 4294967294\r\n\r\n",
         "a=12345678", 0, 0, "a=12345678"},
        {"a Content-Length shorter than what came: all of it", post + "Content-Length: 1\r\n\r\nab", "", 0, 0, "ab"},
        {"a body still short at the request's deadline: no answer at all", post + "Content-Length: 100\r\n\r\n",
         "a=1", -1, 0, "", 300},
    };
    for (const post_case &c : cases) {
        SCOPED_TRACE(c.what);
        post_pair pair(c.head);
        if (!c.later.empty())
            pair.peer_sends(c.later);
        // The deadline is a point on the clock of kivs_http_now_ms and not a span, so it is worked
        // out just before the read: 300 means 300 ms from here.
        if (c.deadline_ms > 0)
            pair.request.request.deadline_ms = kivs_http_now_ms() + c.deadline_ms;
        char buffer[HTTP_POST_SIZE];
        const char *body = nullptr;
        std::size_t length = 0;
        // The steady clock is not moved when the system time is set, so the measured time is the
        // wait itself.
        const auto start = std::chrono::steady_clock::now();
        const int rc = read_post_data(&pair.request.request, buffer, sizeof buffer, &body, &length);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(rc, c.result);
        if (rc == 0) {
            // The body comes back as a pointer and a length, and the string is built from both, so
            // nothing here relies on a terminator.
            EXPECT_EQ(std::string(body, length), c.body);
        } else {
            EXPECT_EQ(pair.request.request.status, c.status);
        }
        EXPECT_LT(seconds, 4.0);  // every read waits 2 s at most; two reads at most run out
    }
}

TEST(HttpPage, OneGoPagesAreCutAt64000AndSaySo)
{
    // The 16 bytes behind the page are a guard: they must still be '#' after the writes that
    // overfill it.
    std::vector<char> page(HTTP_PAGE_SIZE + 16, '#');
    std::size_t length = 0;
    const std::string fill(HTTP_PAGE_SIZE - 100, 'a');
    kivs_page_write(page.data(), &length, fill);
    EXPECT_FALSE(kivs_page_was_cut(length));
    // 100 bytes are free and 200 arrive, so this write has to be cut and the note put in.
    kivs_page_write(page.data(), &length, std::string(200, 'b'));
    EXPECT_TRUE(kivs_page_was_cut(length));
    ASSERT_EQ(length, HTTP_PAGE_SIZE);
    const std::string text(page.data(), length);
    // sizeof counts the terminator of the literal, which is not part of the page.
    const std::size_t note = sizeof HTTP_PAGE_CUT_NOTE - 1;
    EXPECT_EQ(text.substr(length - note), HTTP_PAGE_CUT_NOTE);
    EXPECT_EQ(text.substr(0, fill.size()), fill);
    // The note takes its room from the last 100 bytes, so 100 minus its length are left for the
    // b's. The sum needs a note of at most 100 bytes, since the sizes are unsigned.
    EXPECT_EQ(text.substr(fill.size(), length - note - fill.size()), std::string(length - note - fill.size(), 'b'));
    // A page that was cut takes nothing more: length stays, and so the note stays last.
    kivs_page_write(page.data(), &length, "more");
    EXPECT_EQ(length, HTTP_PAGE_SIZE);
    EXPECT_EQ(page[HTTP_PAGE_SIZE], '#');  // never past the buffer

    // 0 must stay 0; a plain subtraction on an unsigned length would wrap to a huge value.
    EXPECT_EQ(kivs_page_less_one(0), 0u);
    EXPECT_EQ(kivs_page_less_one(5), 4u);
}

TEST(HttpPage, StreamedPagesGoOutWholeWithOneHeaderAndNoPieceCut)
{
    post_pair pair("GET /audit.html HTTP/1.1\r\n\r\n");
    http_request &r = pair.request.request;
    std::vector<char> page(HTTP_PAGE_SIZE);
    std::size_t length = 0;
    std::string all;
    // Pieces far beyond the 1024 bytes of one formatted piece, one beyond
    // the whole page buffer.
    for (const std::size_t n : {30000u, 30000u, 5000u, 70000u, 10u}) {
        // The letter follows from the bytes so far, which gives a, w, s, a and i for the five
        // pieces. Neighbours differ, so a piece that is lost, doubled or out of place changes the
        // text.
        const std::string piece(n, static_cast<char>('a' + all.size() % 26));
        // The return value is the full length of the piece, even for the 70000 bytes that no page
        // buffer holds. Nobody reads the socket during this loop, so what is sent has to fit into
        // its buffer.
        EXPECT_EQ(hsprintf(&r, page.data(), &length, "%s", piece.c_str()), n);
        all += piece;
    }
    // The flag records that the header has gone out; with it set, later parts of the page must not
    // bring a second one.
    EXPECT_NE(r.flags & HTTP_NO_HEADER, 0u);
    ::shutdown(pair.ends[0], SHUT_WR);
    std::string sent;
    char buffer[65536];
    // The shutdown above gives this loop its end of file. ends[0] is still open, so without it the
    // last read would wait for ever.
    for (ssize_t n; (n = ::read(pair.ends[1], buffer, sizeof buffer)) > 0;)
        sent.append(buffer, static_cast<std::size_t>(n));
    const std::size_t body = sent.find("\n\n");
    ASSERT_NE(body, std::string::npos);
    // rfind from position 0 can only match at the start, so this asks for the header to come
    // first.
    EXPECT_EQ(sent.rfind("HTTP/1.1 200 OK\n", 0), 0u);
    EXPECT_NE(sent.find("Cache-Control: no-cache\n"), std::string::npos);
    // The end of the page is still in the buffer, as nothing flushes it here. What was sent plus
    // these length bytes must give all the pieces in order.
    EXPECT_EQ(sent.substr(body + 2) + std::string(page.data(), length), all);
}

TEST(HttpPage, OneEscapeForPagesOnePercentEncoderForLinks)
{
    // An ampersand is escaped even where it already starts an entity, so "&amp;" becomes
    // "&amp;amp;". The apostrophe stays as it is.
    EXPECT_EQ(kivs_escape_html_chrs("<a href=\"x\">&amp;'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;'&lt;/a&gt;");
    EXPECT_EQ(kivs_escape_html_chrs(""), "");
    // A blank becomes "+", while the slash and the characters - _ . ~ pass unchanged.
    EXPECT_EQ(kivs_percent_encode("My DSN/a-b_c.d~e"), "My+DSN/a-b_c.d~e");
    // The NUL belongs to the std::string, so the encoder must go by the length to write "%00". The
    // byte 0xFF checks that high bytes give two capital hex digits.
    EXPECT_EQ(kivs_percent_encode("a&b=c%\"<\xff"s + '\0'), "a%26b%3Dc%25%22%3C%FF%00");
}

struct guard_case {
    const char *what;
    std::optional<std::string> token;  // "=": the right one
    // Written as header lines in this order; a row without any tests the token alone.
    std::vector<std::pair<const char *, const char *>> fields;
    bool allowed;
};

TEST(HttpGuard, ChangeRowsNeedTheTokenAndThisServerAsTheirSource)
{
    // The token must exist before it is read, so everything below depends on this call.
    ASSERT_EQ(kivs_init_change_token(), 0);
    const std::string token = kivs_change_token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Wrong tokens come with the right length, too short and one character too long.
    // "localhost:80" matches an Origin without a port, as 80 is the default of http, and letter
    // case does not count. In "h@evil:1" the host is what follows the @, so Host "h:1" does not
    // match.
    const guard_case cases[] = {
        {"the token, no Origin or Referer", "=", {}, true},
        {"no token", std::nullopt, {}, false},
        {"an empty token", "", {}, false},
        {"a wrong token", "00000000000000000000000000000000", {}, false},
        {"the token's first half", token.substr(0, 16), {}, false},
        {"the token and more", token + "0", {}, false},
        {"Origin of this server", "=", {{"Host", "127.0.0.1:8890"}, {"Origin", "http://127.0.0.1:8890"}}, true},
        {"Origin null", "=", {{"Host", "127.0.0.1:8890"}, {"Origin", "null"}}, false},
        {"Origin of another host", "=", {{"Host", "127.0.0.1:8890"}, {"Origin", "http://evil.example"}}, false},
        {"Origin of another scheme", "=", {{"Host", "127.0.0.1:8890"}, {"Origin", "https://127.0.0.1:8890"}}, false},
        {"Origin of another port", "=", {{"Host", "127.0.0.1:8890"}, {"Origin", "http://127.0.0.1:8891"}}, false},
        {"the default port and the host's case", "=", {{"Host", "localhost:80"}, {"Origin", "HTTP://LocalHost"}}, true},
        {"Origin with user information", "=", {{"Host", "h:1"}, {"Origin", "http://h@evil:1"}}, false},
        {"Origin without Host", "=", {{"Origin", "http://127.0.0.1:8890"}}, false},
        {"Referer of this server", "=",
         {{"Host", "127.0.0.1:8890"}, {"Referer", "http://127.0.0.1:8890/config_change_f.html?a=1"}}, true},
        {"Referer of another site", "=", {{"Host", "127.0.0.1:8890"}, {"Referer", "http://evil.example/x"}}, false},
        {"Referer with this server in its path", "=",
         {{"Host", "127.0.0.1:8890"}, {"Referer", "http://evil.example/http://127.0.0.1:8890/"}}, false},
        {"Origin decides before Referer", "=",
         {{"Host", "127.0.0.1:8890"}, {"Origin", "http://127.0.0.1:8890"}, {"Referer", "http://evil.example/"}},
         true},
        {"Origin refuses whatever Referer says", "=",
         {{"Host", "127.0.0.1:8890"}, {"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:8890/"}},
         false},
    };
    for (const guard_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string raw = "POST /config_change_s.cgi HTTP/1.1\r\n";
        // The blank after the colon stays in the parsed value, so the guard gets its Host, Origin
        // and Referer with a leading blank and has to cope with it.
        for (const auto &[name, value] : c.fields)
            raw += std::string(name) + ": " + value + "\r\n";
        parsed p(raw + "\r\n");
        // Three cases: no token passes a null pointer, "=" passes the real one, and other texts go
        // as they are, the empty one included.
        const char *given = !c.token ? nullptr : *c.token == "=" ? token.c_str() : c.token->c_str();
        EXPECT_EQ(kivs_change_allowed(&p.request, given), c.allowed);
    }
}

}  // namespace
