// The TCP port of a service given by name (services database) or number.
#pragma once

#include <cstddef>

// The port of service: a TCP service name from the services database, else a
// decimal number from 0 to 65535 with nothing after it. When port_text is
// given, the port's decimal digits and a terminator are copied into it and
// must fit in size. Returns the port, or -1 for a null or empty service,
// characters after the number, a number out of the 32-bit range, a port
// below 0 or above 65535 (refused, never wrapped), or a port text that does
// not fit.
long kiv_lookup_service(const char *service, char *port_text, long size);
