/*
 * Fills page buffers in two ways and escapes the values that go into them. kivs_page_write and
 * kivs_page_printf append to a bounded page and mark a cut by setting the length to the full
 * buffer size. hsprintf instead empties the buffer to the socket through flush_page whenever the
 * next text does not fit, and keeps its progress in the request's flags. What hsprintf leaves in
 * the buffer after its last call is still to be sent by the caller.
 */
#include "admin/http_page.h"

#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_request.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t note_length = sizeof HTTP_PAGE_CUT_NOTE - 1;
// The note takes 51 bytes, so ordinary text may fill 63949 of the 64000.
constexpr std::size_t room_before_note = HTTP_PAGE_SIZE - note_length;

[[gnu::format(printf, 1, 0)]] std::string vformat(const char *format, va_list args)
{
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and the original remains
    // for the real formatting.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    // The extra byte lets vsnprintf write its NUL onto the string's own terminator; without it the
    // last character would be lost.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// Sends the streamed page so far (with the header before the first piece)
// and empties it; after a failed send nothing more goes out.
void flush_page(http_request *request, const char *page, std::size_t *length)
{
    kivs_http_log("Internal buffer full\n");
    bool sent = (request->flags & HTTP_SEND_FAILED) == 0;
    if (sent && (request->flags & HTTP_NO_HEADER) == 0) {
        char header[HTTP_HEADER_SIZE];
        std::size_t header_length = 0;
        protocol_header(request, header, &header_length, HTTP_OK, URI_NO_CACHE);
        // Set whatever the send brings, so the header is tried once only; a failure is kept in
        // HTTP_SEND_FAILED. The length is reset even then, so that hsprintf's loop still comes to
        // an end.
        request->flags |= HTTP_NO_HEADER;
        sent = send_response(request->socket, {std::string_view(header, header_length)});
    }
    if (sent)
        sent = send_response(request->socket, {std::string_view(page, *length)});
    if (!sent)
        request->flags |= HTTP_SEND_FAILED;
    *length = 0;
}

}  // namespace

void kivs_page_write(char *page, std::size_t *length, std::string_view text)
{
    if (*length >= HTTP_PAGE_SIZE || text.empty())
        return;
    // The first test guards the subtraction, which is unsigned and would wrap to a huge room.
    if (*length <= room_before_note && text.size() <= room_before_note - *length) {
        std::memcpy(page + *length, text.data(), text.size());
        *length += text.size();
        return;
    }
    // With 63940 bytes in the page and 20 to add, 9 fit, and the note then fills 63949 to 63999.
    const std::size_t fits = *length < room_before_note ? room_before_note - *length : 0;
    std::memcpy(page + *length, text.data(), fits);
    std::memcpy(page + *length + fits, HTTP_PAGE_CUT_NOTE, note_length);
    *length = HTTP_PAGE_SIZE;
    kivs_http_log("Page cut at %zu bytes\n", HTTP_PAGE_SIZE);
}

void kivs_page_printf(char *page, std::size_t *length, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    kivs_page_write(page, length, text);
}

bool kivs_page_was_cut(std::size_t length)
{
    // Uncut text stops at 63949 bytes in kivs_page_write, so the full length can serve as the mark
    // of a cut.
    return length >= HTTP_PAGE_SIZE;
}

std::size_t kivs_page_less_one(std::size_t length)
{
    return length > 0 ? length - 1 : 0;
}

std::size_t hsprintf(http_request *request, char *page, std::size_t *length, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    std::string_view rest = text;
    while (!rest.empty()) {
        // An empty page is never flushed, so text larger than the buffer is copied first. With
        // 60000 bytes in the page and 130000 to add, the page goes out, then two full buffers, and
        // 2000 bytes remain in it.
        if (*length > 0 && *length + rest.size() > HTTP_PAGE_SIZE)
            flush_page(request, page, length);
        const std::size_t n = std::min(rest.size(), HTTP_PAGE_SIZE - *length);
        std::memcpy(page + *length, rest.data(), n);
        *length += n;
        rest.remove_prefix(n);
    }
    return text.size();
}

std::string kivs_escape_html_chrs(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // One pass over the input, so the '&' of an entity just written is not escaped again.
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string kivs_percent_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xE9 becomes "%E9".
        // NUL is excluded before strchr, which would otherwise find it as the end of its list and
        // let it through unencoded.
        const auto b = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += '+';
        } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                   (c != '\0' && std::strchr("._~/-", c) != nullptr)) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}
