// The server program's command line, its methods and their start-up.
//
//   qmkivserver version                 the version line, status 0
//   qmkivserver tcpip_listen [port]     listens on port (8888), serves one connection
//   qmkivserver inetd                   serves the connection on descriptor 0
//   qmkivserver standalone [port]       the listener, one serving process per connection
//   qmkivserver tcpip_inherit_socket s  refused here (255)
//   qmkivserver httpd                   refused here (255)
//
// Exit statuses: 0 version or a session that ended normally; 1 no method, or
// settings or address lists that cannot be read; 3 standalone cannot listen;
// 5 standalone stopped (signal, failed wait, accept or fork); 6 unknown
// method; 201 the logon was refused; 202 the peer failed the negotiation; 254
// standalone with an invalid port; 255 httpd, tcpip_inherit_socket, no
// statistics block, the HTTP process after its loop.
#pragma once

#include <cstdint>

struct server_stats;

// The statistics block of this process, or null.
extern server_stats *ipcshm;

// The whole program: dispatches on the method and returns the exit status
// (for a session: kiv_child_status, which is reset to 0).
int kivs_server_main(int argc, char **argv);

// The usage text on standard error.
void usage();

// 0 with *port the number, or -1 with the message on standard error: an
// empty text ("Zero length port specified"), one that is not wholly a
// decimal number ("Invalid port \"%s\""), the overflow value ("Port \"%s\"
// out of range"). Not checked against 65535: the socket binds to the low 16
// bits.
int valid_port(const char *text, std::uint32_t *port);

// Attaching to a block another process made is not available here: null,
// *error "No Shared Memory on this platform".
server_stats *get_ipcshm(const char **error);

// The refusal message on standard error; -1.
int startup_inherit_socket();

// The standalone start-up: signals, the statistics block, the port (argument
// 2, else the Port setting), the HTTP process when Flags asks for it, then
// the listener. Gives the accepted socket in a forked serving process; -1
// when the statistics block cannot be made; -2 for an invalid port; -3 when
// the server cannot listen. The listener itself never returns.
int startup_standalone(int argc, char **argv);

// Forks the HTTP administration process and checks five seconds later that
// it still runs; a failing HTTP process never stops the listener.
void start_http_server(server_stats *stats);
