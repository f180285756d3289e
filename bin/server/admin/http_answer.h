// Answers of the HTTP process: status texts, the response header, the sends
// and the error pages. Header lines end with a single line feed; no answer
// carries a Content-Length (the end of the connection ends the body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

struct http_request;

// Row flags of the URI table that shape the header.
inline constexpr std::uint32_t URI_GIF = 0x1;       // "image/gif"
inline constexpr std::uint32_t URI_NO_CACHE = 0x2;  // the no-caching lines
inline constexpr std::uint32_t URI_PNG = 0x8;       // "image/png"

inline constexpr char HTTP_SERVER_BANNER[] = "QMkivhttp 2.3 (unix)";
inline constexpr char HTTP_DEFAULT_REALM[] = "QMKIVServer";

// The index into the 55 status texts: for 100 to 599 the start of the
// status's class plus status mod 100, when that stays inside the class;
// otherwise 44 ("500 Internal Server Error").
int index_of_response(int status);

// "200 OK" and the like (through index_of_response).
const char *kivs_text_of_response(int status);

// The time as RFC 1123 text ("Sun, 06 Nov 1994 08:49:37 GMT") into buffer,
// "gmtime() failed" when it cannot be broken down; cut to size.
void kivs_gm_timestr(std::time_t time, char *buffer, std::size_t size);

// The response header for status into buffer (HTTP_HEADER_SIZE bytes; cut
// there), its length in *length. request may be null (no Connection line, no
// caching lines, the default realm). The realm is written without '"', '\\'
// and control characters.
void protocol_header(const http_request *request, char *buffer, std::size_t *length, int status,
                     std::uint32_t row_flags);

// Sends each part in turn; after a failed send (noted in the debug log) the
// rest is dropped and the result is false.
bool send_response(int socket, std::initializer_list<std::string_view> parts);

// The port that error pages name.
void kivs_set_port_for_error(unsigned port);

// The body of the error page of a status (or of a title and a text, which
// are escaped): "<HTML><HEAD>..." with the address line.
std::string kivs_error_page_body(std::string_view title, std::string_view text);

// A complete error page for status: header (built without a request) and body.
void send_error_response(int socket, int status);

// A complete page with the text (escaped), sent at once; the request's status
// becomes 0 (the answer is out).
void send_internal_error(http_request *request, int socket, std::string_view text);

// A complete response in the page (header for 200, then the error page with
// title and text); the request gets HTTP_NO_HEADER and status.
void form_error(http_request *request, int status, char *page, std::size_t *length, std::string_view title,
                std::string_view text);

// An error page body from the start of the page, with the text (escaped);
// *length is the page's length.
void kivs_add_html_error(std::string_view text, char *page, std::size_t *length);

// The same with text that is markup already (a line break in a message):
// the caller has escaped every value in it.
void kivs_add_html_error_markup(std::string_view html, char *page, std::size_t *length);

// Internal error texts by code.
inline constexpr unsigned long HTTP_ERROR_NO_MEMORY = 1;  // a: count ("?"), b: what ("registry")
inline constexpr unsigned long HTTP_ERROR_INTERNAL = 2;   // a: the failing routine
inline constexpr unsigned long HTTP_ERROR_SET_KEY = 3;    // a: the profile object's error text

// kivs_add_html_error with the text of code, filled with a and b (cut to
// 1024 bytes).
void kivs_add_internal_error(unsigned long code, const char *a, const char *b, char *page, std::size_t *length);
