// TEST-ONLY stand-ins for the neighbouring client code that the RPC link and
// the information calls use (connect_link_deps.h): the handle registry's
// check, the SERVER/PORT pairing, the restricted port and the link-failure
// callback, as small as the tests of tests/client need them. The real ones
// replace this file when their sources join the library.
#include "connect_link_deps.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client_handles.h"
#include "dbc_post.h"

int kivc_chk_handle(int type, const void *handle)
{
    if (handle == nullptr)
        return 1;
    const char *tag = type == KIVC_HANDLE_ENV ? ENV_TAG : type == KIVC_HANDLE_DBC ? DBC_TAG : nullptr;
    return tag != nullptr && std::memcmp(handle, tag, 4) == 0 ? 0 : 1;
}

int join_server_port(char *out, int out_size, const char *ports, const char *servers)
{
    // One server and one port are all the tests pair.
    const int n = std::snprintf(out, static_cast<std::size_t>(out_size), "%s:%s", servers, ports);
    return n > 0 && n < out_size ? 1 : -1;
}

int restricted_port(client_dbc *dbc, int port)
{
    if (port != 1433)
        return 0;
    kivc_fail_dbc(dbc, "HY000", 41, "general error: Port 1433 is SQLServer.");
    return -1;
}

void rpc_error_callback(int, std::uintptr_t user_data)
{
    auto *dbc = reinterpret_cast<client_dbc *>(user_data);
    dbc->link_dead = 1;
    kivc_post_dbc(dbc, "08S01", 45, "Communication link failure");
}
