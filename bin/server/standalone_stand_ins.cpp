// Stand-ins for the two components of the standalone server that are built
// separately: the listener's accept loop and the HTTP administration loop.
// This file leaves the build when they join it.
#include "server_startup.h"

#include <cstdio>

int kivs_run_listener(std::uint32_t /*port*/, server_stats * /*stats*/)
{
    std::fputs("The standalone listener is not part of this build\n", stderr);
    return -3;
}

void kivs_http_start(server_stats * /*stats*/) {}
