/*
 * Resolves a service in two stages: the services database is asked first, and only when it gives
 * no TCP entry is the text itself read as a decimal port. The port is then optionally copied out
 * as text. Each failure returns -1 before anything is written to port_text, and the outcome is
 * logged if the mask asks for it.
 */
#include "kiv_service.h"

#include "kivlog.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>

namespace {

constexpr char fn[] = "kiv_lookup_service";
constexpr unsigned exit_bits = KIVLOG_EXIT | KIVLOG_INTERNAL;
constexpr long highest_port = 65535;

// The services database's answer, or -1 when it has no TCP service of that
// name. getservbyname_r keeps the lookup off the shared static buffer.
long service_port(const char *service)
{
    servent entry{};
    servent *found = nullptr;
    char buffer[1024];
    const int rc = ::getservbyname_r(service, "tcp", &entry, buffer, sizeof buffer, &found);
    ::endservent();
    if (rc != 0 || found == nullptr)
        return -1;
    // s_port is in network byte order: on a little-endian host port 80 arrives as 20480 and is
    // swapped back.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

}  // namespace

long kiv_lookup_service(const char *service, char *port_text, long size)
{
    if (kivlog_on(KIVLOG_ENTRY | KIVLOG_INTERNAL))
        log_msg("\t%s(%s,%s,%ld)\n", fn, service != nullptr ? service : "<NULL>",
                port_text != nullptr ? "<buffer>" : "<NULL>", size);
    if (service == nullptr) {
        if (kivlog_on(exit_bits))
            log_msg("\t-%s()=-1 (service=NULL)\n", fn);
        return -1;
    }
    if (service[0] == '\0') {
        if (kivlog_on(exit_bits))
            log_msg("\t-%s()=-1 (len(service)=0)\n", fn);
        return -1;
    }
    long port = service_port(service);
    if (port < 0) {
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\t\tno TCP service %s found\n", service);
        // strtoll leaves errno alone on success, so a stale ERANGE would read as overflow below.
        errno = 0;
        char *end = nullptr;
        const long long value = std::strtoll(service, &end, 10);
        if (end == service || *end != '\0') {
            if (kivlog_on(exit_bits))
                log_msg("\t-%s()=-1 (unconverted chrs)\n", fn);
            return -1;
        }
        if (errno == ERANGE || value <= INT_MIN || value >= INT_MAX) {
            if (kivlog_on(exit_bits))
                log_msg("\t-%s()=-1 (overflow)\n", fn);
            return -1;
        }
        // 70000 is refused here; cut to 16 bits it would become 4464.
        if (value < 0 || value > highest_port) {
            if (kivlog_on(exit_bits))
                log_msg("\t-%s()=-1 (invalid port %d)\n", fn, static_cast<int>(value));
            return -1;
        }
        port = static_cast<long>(value);
    }
    if (port_text != nullptr) {
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%ld", port);
        // n leaves out the terminator, so port 8080 needs a size of at least 5.
        if (size <= 0 || n + 1 > size) {
            if (kivlog_on(exit_bits))
                log_msg("\t-%s()=-1 (buflen=%d too small)\n", fn, static_cast<int>(size));
            return -1;
        }
        std::memcpy(port_text, digits, static_cast<std::size_t>(n) + 1);
    }
    if (kivlog_on(exit_bits))
        log_msg("\t-%s()=%d\n", fn, static_cast<int>(port));
    return port;
}
