// Who may use the HTTP process: the address list of HTTPNetworkAccess for
// every connection, and, while HTTPAdmin is "disabled", this machine alone
// for the pages that ask for the administrator logon (a disabled logon
// would otherwise hand every such page, run as root, to the network; the
// Host check keeps a web page elsewhere from reaching them through a name
// that resolves to this machine).
#pragma once

#include "access/ip_acl.h"

// The list built from HTTPNetworkAccess; empty: every address is allowed.
extern ip_acl_entry *ip_acl;

// Builds ip_acl again from HTTPNetworkAccess when the value is not empty
// (separator ","); a failing build is not reported and what was built stays.
void kivs_http_build_acl();

// True when the dotted client address may use the server.
bool kivs_http_client_allowed(const char *address);

// True when a request may have an administrator page with the logon off:
// the peer is a loopback address (127.0.0.0/8) and the Host field, when
// there is one, names a loopback address, "[::1]" or "localhost" (any case),
// with or without a port.
bool kivs_admin_peer_admitted(const char *peer, const char *host);
