// The port check of the RPC connect.
#include "port_check.h"

#include "client_diag.h"

// Compares the port with one reserved number; on a match it posts an error on the connection's
// diagnostics and returns -1.
int restricted_port(client_dbc *dbc, int port)
{
    if (port != KIVC_RESTRICTED_PORT)
        return 0;
    kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "HY000", KIVC_NATIVE_RESTRICTED_PORT,
              "general error: Port 1433 is SQLServer. The KIV client should be given the port the KIV Server is "
              "listening on (normally 8888).");
    return -1;
}
