// The orderly close of a connection: see socket_shutdown.h. Draining what the
// peer still sends before the close keeps the close from turning into a
// reset that could lose the last reply on its way to the client.
#include "listener/socket_shutdown.h"

#include "reports/startup_log.h"

#include "rpc_drain.h"

#include <cstring>

void shutdown_socket(int socket)
{
    if (socket < 0)
        return;
    mtlog("shutdown_socket(%d)\n", socket);
    const RpcDrain d = rpc_drain_and_close(socket);
    if (d.write_error != 0)
        mtlog("\tshutdown for write failed - %s\n", std::strerror(d.write_error));
    mtlog("\tdrained %ld bytes\n", d.drained);
    mtlog("\tsocket %d closed\n", socket);
}
