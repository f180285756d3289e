// One request of the HTTP administration process: its record, the method
// and header-name tables, and the sizes of the process's fixed buffers.
//
// A connection carries exactly one request; the record lives while that
// request is handled. Texts the record owns are std::string; "none" is an
// empty optional, which stays apart from an empty text (an empty query is
// none, an empty protocol is not).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Fixed buffers; their sizes are behaviour.
inline constexpr std::size_t HTTP_REQUEST_SIZE = 4096;         // the one receive of a request
inline constexpr std::size_t HTTP_HEADER_SIZE = 2048;          // a response header
inline constexpr std::size_t HTTP_PAGE_SIZE = 64000;           // a page
inline constexpr std::size_t HTTP_POST_SIZE = 2048;            // a POST body
inline constexpr std::size_t HTTP_ERROR_BODY_SIZE = 4096;      // an error page's body
inline constexpr std::size_t HTTP_INTERNAL_ERROR_SIZE = 8192;  // an internal-error page
inline constexpr std::size_t HTTP_HOST_NAME_SIZE = 256;
inline constexpr std::size_t HTTP_HEADER_PAIRS = 100;
inline constexpr std::size_t HTTP_REALM_SIZE = 32;

// Request flags.
inline constexpr std::uint32_t HTTP_NO_HEADER = 0x1;    // the page is a whole response, or the header went out
inline constexpr std::uint32_t HTTP_SEND_FAILED = 0x2;  // a send failed: nothing more goes out

// Indexes of the method table that are served.
inline constexpr std::int32_t HTTP_METHOD_GET = 1;
inline constexpr std::int32_t HTTP_METHOD_POST = 3;

// Statuses the process itself answers with.
inline constexpr std::int32_t HTTP_OK = 200;
inline constexpr std::int32_t HTTP_NOT_MODIFIED = 304;
inline constexpr std::int32_t HTTP_BAD_REQUEST = 400;
inline constexpr std::int32_t HTTP_UNAUTHORIZED = 401;
inline constexpr std::int32_t HTTP_FORBIDDEN = 403;
inline constexpr std::int32_t HTTP_NOT_FOUND = 404;
inline constexpr std::int32_t HTTP_BAD_METHOD = 405;
inline constexpr std::int32_t HTTP_TOO_LARGE = 413;
inline constexpr std::int32_t HTTP_UNPROCESSABLE = 422;
inline constexpr std::int32_t HTTP_INTERNAL_ERROR = 500;
inline constexpr std::int32_t HTTP_NOT_IMPLEMENTED = 501;
inline constexpr std::int32_t HTTP_INSUFFICIENT_STORAGE = 507;

// The 13 methods, compared without regard to case; the request keeps the index.
inline constexpr std::array<const char *, 13> http_methods = {
    "OPTIONS", "GET", "HEAD", "POST", "PUT", "PATCH", "COPY", "MOVE", "DELETE", "LINK", "UNLINK", "TRACE", "WRAPPED",
};

// The header fields a request keeps, matched without regard to case; fields
// of any other name are dropped. "origin" is ours: the guard of the change
// rows reads it (http_guard.h).
inline constexpr std::array<const char *, 32> http_header_names = {
    "cache-control",   "connection",      "content-length",    "content-type",
    "date",            "forwarded",       "keep-alive",        "mime-version",
    "pragma",          "upgrade",         "accept",            "accept-charset",
    "accept-encoding", "accept-language", "authorization",     "expect",
    "from",            "host",            "if-match",          "if-modified-since",
    "if-none-match",   "if-range",        "if-unmodified-since", "max-forwards",
    "proxy-authorization", "range",       "referer",           "unless",
    "user-agent",      "via",             "x-forwarded-for",   "origin",
};

struct http_header {
    const char *name = nullptr;         // from http_header_names; null in the spare pairs
    std::optional<std::string> value;   // several fields of one name joined by ","
};

struct http_request {
    std::array<http_header, HTTP_HEADER_PAIRS> headers;
    std::optional<std::string> last_modified;  // a whole "Last-Modified: ...\n" line
    std::uint32_t last_modified_set = 0;       // bit 0: last_modified goes into the header
    std::uint32_t content_length = 0;          // 0 when absent or invalid
    std::int32_t method = 0;                   // index into http_methods
    std::string uri;                           // the path, without the query
    std::optional<std::string> query;          // the text after '?', as it came (not decoded)
    std::optional<std::string> protocol;       // the third word of the request line
    std::int32_t status = 0;
    std::optional<std::string> body;           // what came after the header block
    int socket = -1;
    char realm[HTTP_REALM_SIZE] = {};          // the Basic realm of a 401; empty: the default
    std::uint32_t flags = 0;                   // HTTP_NO_HEADER, HTTP_SEND_FAILED
    char peer[16] = {};                        // the client's dotted address; empty when unknown
    long long deadline_ms = 0;                 // monotonic end of the whole request; 0: none
};

// Clears the request and presets the header names (wiping the credentials
// it held).
void init_new_request(http_request *request);

// Frees every text the request owns; the credential fields are wiped first.
void freeup_request(http_request *request);

// The value of the kept header field of that name (any case), or null.
const char *find_hd_field(const http_request *request, const char *name);

// The header pair of that name (any case), or null for a name outside the
// table.
http_header *find_hd_pair(http_request *request, std::string_view name);
