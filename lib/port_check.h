// A port that belongs to another product is refused before the RPC connect,
// with a hint at the one the server listens on.
#pragma once

#include "client_handles.h"

inline constexpr int KIVC_RESTRICTED_PORT = 1433;

// 0, or -1 (HY000 native 41 posted on dbc) for port 1433.
int restricted_port(client_dbc *dbc, int port);
