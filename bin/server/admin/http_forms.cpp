#include "admin/http_forms.h"

#include "admin/http_debug_log.h"
#include "admin/http_io.h"
#include "admin/http_parse.h"
#include "admin/http_process.h"
#include "admin/http_request.h"

#include "logon_scramble.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view skipped_before_name = " \r\n";

int no_fields(attr_pairs *pairs, const char *note)
{
    kivs_http_log("%s\n", note);
    freeup_attr_pairs(pairs);
    return -1;
}

// The outcomes of one more read.
constexpr long buffer_full = -1;
constexpr long request_too_slow = -2;

// One more read into the buffer's rest: its count, 0 when nothing more came
// (end, failure or the read bound), buffer_full when the text fills the
// buffer, request_too_slow once the request's deadline has passed.
long read_more(http_request *request, char *buffer, std::size_t size, std::size_t *have)
{
    if (*have >= size)
        return buffer_full;
    if (kivs_http_wait(request->socket, HTTP_EACH_READ_MS, request->deadline_ms) != 1)
        return request->deadline_ms > 0 && kivs_http_now_ms() >= request->deadline_ms ? request_too_slow : 0;
    const ssize_t n = kivs_http_recv(request->socket, buffer + *have, size - *have);
    if (n <= 0)
        return 0;
    *have += static_cast<std::size_t>(n);
    return *have >= size ? buffer_full : n;
}

// Header lines at the start of the text: parsed into the request, skipped.
void skip_late_header(http_request *request, const char *buffer, std::size_t have, std::size_t *start)
{
    http_cursor c{buffer + *start, have - *start};
    while (c.left > 0 && store_hd_field(&c, request) == 1) {
    }
    *start = have - c.left;
}

int refuse(http_request *request, int status)
{
    request->status = status;
    return -1;
}

// A read that did not bring more: 0 when the reading may end there, -1 with
// the status of the answer (413 for a full buffer; 0, no answer at all, for
// a request that took longer than its bound).
int stopped(http_request *request, long n)
{
    if (n == buffer_full)
        return refuse(request, HTTP_TOO_LARGE);
    if (n == request_too_slow) {
        kivs_http_log("Request not complete within %d ms\n", HTTP_REQUEST_MS);
        return refuse(request, 0);
    }
    return 0;
}

}  // namespace

int split_form_fields(const char *text, std::size_t length, attr_pairs *pairs)
{
    pairs->clear();
    if (text == nullptr || length < 1)
        return no_fields(pairs, "buflen <= 0 [1]");
    std::string_view rest(text, length);
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(skipped_before_name);
        if (start == std::string_view::npos)
            return no_fields(pairs, "buflen <= 0 [2]");
        rest.remove_prefix(start);
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos)
            return no_fields(pairs, "buflen <= 0 [3]");
        const std::string_view name = rest.substr(0, equals);
        rest.remove_prefix(equals + 1);
        const std::size_t amp = std::min(rest.find('&'), rest.size());
        std::string value(rest.substr(0, amp));
        rest.remove_prefix(std::min(amp + 1, rest.size()));
        if (name == "x" || name == "y") {
            kiv_wipe(value.data(), value.size());
            continue;
        }
        urlunencode(value.data());
        value.resize(std::strlen(value.c_str()));
        pairs->push_back({std::string(name), std::move(value)});
    }
    return 0;
}

void freeup_attr_pairs(attr_pairs *pairs)
{
    for (attr_pair &p : *pairs)
        kiv_wipe(p.value.data(), p.value.size());
    pairs->clear();
}

int read_post_data(http_request *request, char *buffer, std::size_t size, const char **body, std::size_t *length)
{
    *body = buffer;
    *length = 0;
    if (buffer == nullptr || size == 0)
        return refuse(request, HTTP_INTERNAL_ERROR);
    std::size_t have = 0;
    if (request->body) {
        if (request->body->size() >= size)
            return refuse(request, HTTP_TOO_LARGE);
        std::memcpy(buffer, request->body->data(), request->body->size());
        have = request->body->size();
    } else {
        const long n = read_more(request, buffer, size, &have);
        if (n <= 0)
            return stopped(request, n) != 0 ? -1 : refuse(request, HTTP_BAD_REQUEST);
    }
    std::size_t start = 0;
    skip_late_header(request, buffer, have, &start);
    if (find_hd_field(request, "content-length") == nullptr) {
        const long n = read_more(request, buffer, size, &have);
        if (n <= 0 && stopped(request, n) != 0)
            return -1;
        skip_late_header(request, buffer, have, &start);
    }
    while (request->content_length > have - start) {
        const long n = read_more(request, buffer, size, &have);
        if (n <= 0) {
            if (stopped(request, n) != 0)
                return -1;
            break;
        }
    }
    *body = buffer + start;
    *length = have - start;
    kivs_http_log("Read %zu bytes of POST data\n", *length);
    return 0;
}
