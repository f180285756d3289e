/*
 * Turns the bytes of a request into its method, path, query, protocol, header fields and body.
 * parse_request moves one cursor over the data: parse_method takes the request line,
 * store_hd_field takes one field a call until it reports that none is left, and the remainder
 * becomes the body. Results are copied into the request, so it does not depend on the input buffer
 * afterwards. urlunencode stands apart and decodes a single value in place.
 */
#include "admin/http_parse.h"

#include "admin/http_debug_log.h"
#include "admin/http_request.h"
#include "settings/ini_settings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <strings.h>

namespace {

constexpr std::string_view line_ends = "\r\n";

std::string_view rest_of(const http_cursor *c)
{
    return {c->data, c->left};
}

// Clamped to what is left, so callers may step over a separator that is not there, as parse_method
// does after a query that ends the data.
void advance(http_cursor *c, std::size_t n)
{
    n = n < c->left ? n : c->left;
    c->data += n;
    c->left -= n;
}

void skip_line_ends(http_cursor *c)
{
    while (c->left > 0 && (*c->data == '\r' || *c->data == '\n'))
        advance(c, 1);
}

// The text up to the next line end (or the end of the data); the cursor
// stops at that line end.
std::string_view take_line(http_cursor *c)
{
    const std::string_view rest = rest_of(c);
    const std::size_t end = std::min(rest.find_first_of(line_ends), rest.size());
    advance(c, end);
    return rest.substr(0, end);
}

int method_index(std::string_view name)
{
    // The lengths must agree as well, or "GE" would pass as a prefix of "GET".
    for (std::size_t i = 0; i < http_methods.size(); ++i)
        if (std::strlen(http_methods[i]) == name.size() && strncasecmp(http_methods[i], name.data(), name.size()) == 0)
            return static_cast<int>(i);
    return -1;
}

// A null pair stands for a field that is not kept: the text is dropped, but the caller has already
// moved past it. A field that comes twice, with "a" and then "b", ends as "a,b".
void add_value(http_header *pair, std::string_view value)
{
    if (pair == nullptr)
        return;
    if (!pair->value)
        pair->value.emplace(value);
    else
        pair->value->append(",").append(value);
}

// Content-Length: decimal, leading blanks allowed; anything after the digits,
// or the overflow value, gives 0.
std::uint32_t content_length_of(std::string_view value)
{
    // The view points into the request data and has no NUL of its own, which the conversion needs
    // to stop at.
    const std::string text(value);
    const char *end = nullptr;
    const std::uint32_t n = kivs_strtoul32(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || n == INI_NUMBER_OVERFLOW)
        return 0;
    return n;
}

int fail(http_request *request, int status)
{
    request->status = status;
    return -1;
}

}  // namespace

// For "GET /a?b=1 HTTP/1.1" the path is "/a", the query "b=1" and the protocol "HTTP/1.1". On
// failure the status is set and -1 returned, and the parts stored so far stay in the request.
int parse_method(http_cursor *c, http_request *request)
{
    const std::string_view line = rest_of(c);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return fail(request, HTTP_BAD_REQUEST);
    const int method = method_index(line.substr(0, blank));
    if (method < 0)
        return fail(request, HTTP_BAD_METHOD);
    // Names found in the method table but not served get a different status from unknown ones.
    if (method != HTTP_METHOD_GET && method != HTTP_METHOD_POST)
        return fail(request, HTTP_NOT_IMPLEMENTED);
    request->method = method;
    advance(c, blank + 1);

    std::string_view rest = rest_of(c);
    const std::size_t uri_end = rest.find_first_of(" \r\n?");
    // Some character must end the path; data that stops inside it is refused.
    if (uri_end == std::string_view::npos)
        return fail(request, HTTP_BAD_REQUEST);
    request->uri.assign(rest.substr(0, uri_end));
    char ended_by = rest[uri_end];
    advance(c, uri_end + 1);

    if (ended_by == '?') {
        rest = rest_of(c);
        const std::size_t query_end = std::min(rest.find_first_of(" \r\n"), rest.size());
        // A bare '?' leaves the query unset rather than empty.
        if (query_end > 0)
            request->query.emplace(rest.substr(0, query_end));
        ended_by = query_end < rest.size() ? rest[query_end] : '\0';
        advance(c, query_end + 1);
    }

    // A line that ended with the path or the query has no protocol.
    if (ended_by == ' ' && c->left > 0 && *c->data != '\r') {
        request->protocol.emplace(take_line(c));
        advance(c, 1);
    }
    skip_line_ends(c);
    return 0;
}

// Returns 1 after a field, 0 when no colon is left (the cursor stays put, so the text can become
// the body), and -1 when the colon is the very last byte.
int store_hd_field(http_cursor *c, http_request *request)
{
    const std::string_view rest = rest_of(c);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return 0;
    if (colon + 1 == rest.size()) {
        // Everything is consumed here, so parse_request finds no body.
        advance(c, rest.size());
        return -1;
    }
    http_header *pair = find_hd_pair(request, rest.substr(0, colon));
    advance(c, colon + 1);
    const std::string_view value = take_line(c);
    add_value(pair, value);
    // This skips the whole run of line ends, including the empty line after the header. With
    // "Host: box\r\n\r\na=1" the next call starts at "a=1", finds no colon and leaves it as the
    // body.
    skip_line_ends(c);
    // Folded lines: each continues the field with its text after the first
    // blank or tab.
    while (c->left > 0 && (*c->data == ' ' || *c->data == '\t')) {
        advance(c, 1);
        // The continuation is joined with a comma, just like a repeated field.
        add_value(pair, take_line(c));
        skip_line_ends(c);
    }
    if (pair != nullptr && strcasecmp(pair->name, "content-length") == 0) {
        // Converts the text of this line, not the stored value, which may be a comma-joined list
        // that would convert to 0.
        request->content_length = content_length_of(value);
        kivs_http_log("Converted content-length: %lu\n", static_cast<unsigned long>(request->content_length));
    }
    return 1;
}

int parse_request(const char *data, std::size_t length, http_request *request)
{
    if (data == nullptr || length == 0)
        return -1;
    http_cursor c{data, length};
    if (parse_method(&c, request) != 0)
        return -1;
    // Only 1 keeps the loop going; both 0 and -1 end the fields, and the request still counts as
    // parsed.
    int more = 1;
    while (c.left > 0 && more == 1)
        more = store_hd_field(&c, request);
    if (c.left > 0)
        request->body.emplace(c.data, c.left);
    return 0;
}

// Decoding in place works because the output never gets ahead of the input: an escape shrinks
// three characters to one, and the rest are copied or dropped.
void urlunencode(char *text)
{
    if (text == nullptr)
        return;
    const auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        return -1;
    };
    char *out = text;
    for (const char *in = text; *in != '\0'; ++in) {
        // Only raw line ends are dropped; those written as %0D or %0A are decoded and kept.
        if (*in == '\r' || *in == '\n')
            continue;
        // A '%' with fewer than two characters after it is copied as it is; testing in[1] first
        // keeps the look at in[2] within the string.
        if (*in == '+') {
            *out++ = ' ';
        } else if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
            // As a hexadecimal number is read: its leading hexadecimal digits.
            const int high = hex(in[1]);
            const int low = hex(in[2]);
            // "%41" gives 65, "%4G" gives 4 and "%G1" gives 0. A 0 is written as a NUL, so a
            // reader of the C string stops there.
            const int value = high < 0 ? 0 : low < 0 ? high : high * 16 + low;
            *out++ = static_cast<char>(value);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}
