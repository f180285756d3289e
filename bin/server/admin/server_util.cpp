/*
 * Tests a path for being a symbolic link, gives fixed processor figures and looks up the machine's
 * IPv4 address through its host name; the routines share no state and can be called in any order.
 */
#include "admin/server_util.h"

#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int is_slink(const char *path)
{
    // lstat looks at the link itself; stat would follow it and report the type of its target.
    struct stat st {};
    if (path == nullptr || ::lstat(path, &st) != 0)
        return 0;
    return S_ISLNK(st.st_mode) ? 1 : 0;
}

void kiv_get_processor_info(int *count, int *speed)
{
    if (count != nullptr)
        *count = 1;
    if (speed != nullptr)
        *speed = 1;
}

int kivs_getownip(char *buffer, std::size_t size)
{
    char host[256] = {};
    if (buffer == nullptr || ::gethostname(host, sizeof host - 1) != 0)
        return -1;
    addrinfo hints {};
    // With AF_INET here, a host that has only IPv6 addresses would fail the lookup and give -1,
    // not 0 with buffer untouched.
    hints.ai_family = AF_UNSPEC;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0)
        return -1;
    int result = 0;
    for (const addrinfo *a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *sin = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr ||
            std::strlen(text) + 1 > size)
            result = -1;
        else
            std::memcpy(buffer, text, std::strlen(text) + 1);
        break;
    }
    ::freeaddrinfo(list);
    return result;
}
