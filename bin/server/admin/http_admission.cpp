/*
 * Decides whether a connection and a page request may go on. One check runs the client address
 * against a list built from the settings text; the other uses no list and looks at the peer
 * address and the requested host name. The list is the global ip_acl, null until
 * kivs_http_build_acl fills it, and it is handed to the check as it stands.
 */
#include "admin/http_admission.h"

#include "admin/http_settings.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

ip_acl_entry *ip_acl = nullptr;

namespace {

bool is_loopback_address(std::string_view text)
{
    // The size bound keeps out text too long for a dotted address; inet_pton needs the terminated
    // copy made next.
    if (text.empty() || text.size() >= INET_ADDRSTRLEN)
        return false;
    const std::string address(text);
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool is_port(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string_view trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The host of a Host value without its port; empty when the port is not a
// number.
std::string_view host_part(std::string_view value)
{
    // In "[::1]:80" the host ends after the bracket, at 5; a search for the first colon would cut
    // inside the address.
    std::size_t host_end = value.size();
    if (!value.empty() && value.front() == '[') {
        host_end = value.find(']');
        if (host_end == std::string_view::npos)
            return {};
        ++host_end;
    } else {
        host_end = std::min(value.find(':'), value.size());
    }
    const std::string_view after = value.substr(host_end);
    if (!after.empty() && (after.front() != ':' || !is_port(after.substr(1))))
        return {};
    return value.substr(0, host_end);
}

bool names_this_machine(std::string_view host)
{
    return (host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0) || host == "[::1]" ||
           is_loopback_address(host);
}

}  // namespace

void kivs_http_build_acl()
{
    if (ini_http_acl[0] == '\0')
        return;
    const char *message = nullptr;
    kivs_create_ip_acl(",", ini_http_acl, &ip_acl, &message);
}

bool kivs_http_client_allowed(const char *address)
{
    return kivs_check_access_control(address, ip_acl, nullptr, ACL_KIND_ADDRESS) == 1;
}

bool kivs_admin_peer_admitted(const char *peer, const char *host)
{
    if (peer == nullptr || !is_loopback_address(peer))
        return false;
    // An absent Host passes, but an empty one is refused, since an empty host matches no accepted
    // name.
    return host == nullptr || names_this_machine(host_part(trimmed(host)));
}
