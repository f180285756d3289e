// How the client posts its own diagnostics: one helper over post_error with
// the client's component, the owning connection's data-source name as server
// name, and the subclass origin the SQLSTATE calls for; and the native
// numbers of the client's HY000 and link records, named once.
#pragma once

#include <sql.h>

#include "client_handles.h"

// Natives of the client's own records (standard SQLSTATEs carry 0).
inline constexpr long KIVC_NATIVE_NO_DBC = 2;          // the owning connection fails its check
inline constexpr long KIVC_NATIVE_NO_LINK = 3;         // no RPC link
inline constexpr long KIVC_NATIVE_LINK_TEXT = 4;       // the transport's own text of a link failure
inline constexpr long KIVC_NATIVE_INTERNAL = 5;        // a record or registry entry cannot be found
inline constexpr long KIVC_NATIVE_UNEXPECTED = 6;      // an attribute the code has no case for
inline constexpr long KIVC_NATIVE_SERVICE = 9;         // a port or service name that cannot be looked up
inline constexpr long KIVC_NATIVE_DESC_TYPE = 17;      // a descriptor's allocation type is inconsistent
inline constexpr long KIVC_NATIVE_BAD_BINARY_LENGTH = 21;  // a binary attribute length that names no bytes
inline constexpr long KIVC_NATIVE_NO_REMOTE_DESC = 22; // a descriptor without the server's descriptor
inline constexpr long KIVC_NATIVE_POINTER_ATTR = 23;   // a driver-specific pointer attribute
inline constexpr long KIVC_NATIVE_RESTRICTED_PORT = 41;
inline constexpr long KIVC_NATIVE_LINK_FAILURE = 45;   // the link failed
inline constexpr long KIVC_NATIVE_RPC_HANDLE = 250;    // the link's RPC handle cannot be made
inline constexpr long KIVC_NATIVE_LOGON_REFUSED = 401; // the server machine refused the logon
inline constexpr long KIVC_NATIVE_DBC_ALLOC = 252;     // the connection record cannot be made
inline constexpr long KIVC_NATIVE_DBC_REGISTER = 253;  // ... or registered
inline constexpr long KIVC_NATIVE_STMT_DESCS = 254;    // a statement's implicit descriptors cannot be made
inline constexpr long KIVC_NATIVE_STMT_REGISTER = 255;
inline constexpr long KIVC_NATIVE_DESC_ALLOC = 256;
inline constexpr long KIVC_NATIVE_DESC_REGISTER = 257;

// The server name of the client's records on dbc and its children: the
// data-source name of a valid connection, else none.
const char *kivc_server_name(const client_dbc *dbc);

// "ODBC 3.0" for the ODBC-specific SQLSTATEs, "ODBC 2.0" for the ODBC 2
// ones, "ISO 9075" for the rest.
const char *kivc_subclass_origin(const char *sqlstate);

// Posts one client record on header: class origin selector (DIAG_ISO_9075 or
// DIAG_ODBC_3_0), no column or row. Text that came from elsewhere goes in as
// an argument of "%s", never as the format.
void kivc_post(diag_header *header, const char *server_name, int class_origin, const char *sqlstate, long native,
               const char *format, ...) __attribute__((format(printf, 6, 7)));

// Posts an "ISO 9075" record, records SQL_ERROR on header and returns it.
SQLRETURN kivc_fail(diag_header *header, const char *server_name, const char *sqlstate, long native,
                    const char *format, ...) __attribute__((format(printf, 5, 6)));
