// Logon state of the serving process. One serving process serves exactly one
// client connection, so the state is the process's own.
#include "service/server_session.h"

namespace {
bool logged_on = false;
}

bool server_logon_done(RpcHandle * /*rpc*/)
{
    return logged_on;
}

void server_logon_accepted(RpcHandle * /*rpc*/)
{
    logged_on = true;
}

void server_logon_reset()
{
    logged_on = false;
}
