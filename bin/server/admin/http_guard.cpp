/*
 * Holds one random change token for the process and judges every submitted change against it.
 * kivs_init_change_token fills the shared token text, kivs_change_token hands it out for the
 * forms, and kivs_change_allowed compares the submitted value with it before it looks at where the
 * request came from. That second check reduces the Origin or Referer and the Host to a common
 * host:port key and compares the keys. While the token text is empty, changes are refused, so the
 * token must be drawn before a form is served.
 */
#include "admin/http_guard.h"

#include "admin/http_debug_log.h"
#include "admin/http_request.h"

#include "logon_scramble.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include <strings.h>
#include <sys/random.h>

namespace {

constexpr std::size_t token_bytes = 16;

// Two digits a byte and the NUL: 33 places for 16 bytes. It starts zeroed, and an empty text means
// that no token was drawn.
char token_text[token_bytes * 2 + 1] = {};

std::string_view trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    // With no character found, first is npos and substr would throw.
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool same_case_blind(std::string_view a, std::string_view b)
{
    // The sizes are compared first because strncasecmp is given one length for both views, which
    // need not end in a NUL.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// host[:port] with the port made explicit (80 for http) and the host in
// lower case; empty for a value with user information or a bad port.
std::string authority_key(std::string_view authority)
{
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return {};
    std::size_t port_at = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    // A colon inside the brackets of an IPv6 host is no port separator: "[::1]" gets port 80,
    // while "[::1]:8080" keeps 8080.
    if (port_at != std::string_view::npos && bracket != std::string_view::npos && port_at < bracket)
        port_at = std::string_view::npos;
    std::string_view host = authority.substr(0, port_at);
    std::string_view port = port_at == std::string_view::npos ? "80" : authority.substr(port_at + 1);
    if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
        return {};
    // "080" and "80" must give the same key; the last digit stays, so "0" is not emptied.
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    std::string key;
    for (const char c : host)
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key + ":" + std::string(port);
}

// True when an Origin or Referer value names this server as Host does.
bool names_this_server(std::string_view source, std::string_view host)
{
    constexpr std::string_view scheme = "http://";
    if (source.size() < scheme.size() || !same_case_blind(source.substr(0, scheme.size()), scheme))
        return false;
    source.remove_prefix(scheme.size());
    const std::string_view authority = source.substr(0, std::min(source.find_first_of("/?#"), source.size()));
    const std::string key = authority_key(authority);
    // Two values that cannot be read both give an empty key, and without the first test they would
    // count as equal.
    return !key.empty() && key == authority_key(host);
}

bool source_allowed(const http_request *request)
{
    const char *origin = find_hd_field(request, "origin");
    const char *referer = find_hd_field(request, "referer");
    const char *host = find_hd_field(request, "host");
    // An Origin decides alone: when it does not match, a matching Referer is not consulted.
    if (origin != nullptr) {
        const std::string_view o = trimmed(origin);
        return o != "null" && host != nullptr && names_this_server(o, trimmed(host));
    }
    if (referer != nullptr)
        return host != nullptr && names_this_server(trimmed(referer), trimmed(host));
    return true;
}

}  // namespace

int kivs_init_change_token()
{
    unsigned char bytes[token_bytes];
    std::size_t have = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop fills the rest
    // from where it stopped.
    while (have < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            token_text[0] = '\0';
            kiv_wipe(bytes, sizeof bytes);
            return -1;
        }
        have += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        token_text[2 * i] = hex[bytes[i] >> 4];
        token_text[2 * i + 1] = hex[bytes[i] & 0xF];
    }
    token_text[sizeof token_text - 1] = '\0';
    kiv_wipe(bytes, sizeof bytes);
    return 0;
}

const char *kivs_change_token()
{
    return token_text;
}

bool kivs_change_allowed(const http_request *request, const char *token)
{
    // The empty text is tested first, so that an empty submitted value can never match a token
    // that was not drawn.
    const bool token_ok = token_text[0] != '\0' && token != nullptr && kiv_same_secret(token, token_text);
    if (!token_ok) {
        kivs_http_log("\tChange refused: missing or wrong form token\n");
        return false;
    }
    if (!source_allowed(request)) {
        kivs_http_log("\tChange refused: the request came from another site\n");
        return false;
    }
    return true;
}
