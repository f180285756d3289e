// The exported entry points on connection handles.
#include <sql.h>
#include <sqlext.h>

#include "attrs_connect.h"
#include "browse_connect.h"
#include "connect.h"
#include "entry_frame.h"
#include "execute.h"
#include "info.h"

extern "C" {

// Connects in steps through kivc_browse_connect. The frame gets no link option: a connection
// handle has no RPC link before it is connected, and check() has to let it through.
SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR *szConnStrIn, SQLSMALLINT cbConnStrIn, SQLCHAR *szConnStrOut,
                                   SQLSMALLINT cbConnStrOutMax, SQLSMALLINT *pcbConnStrOut)
{
    // The entry line shows the addresses and lengths of the strings, not their text, so the
    // connection string's contents do not reach the log. An invalid handle fails here, and run()
    // then returns SQL_INVALID_HANDLE without calling the worker.
    kivc_frame f(KIVC_HANDLE_DBC, hdbc, "SQLBrowseConnect", 0, "SQLBrowseConnect(%p,%p,%d,%p,%d,%p)\n", hdbc,
                 static_cast<const void *>(szConnStrIn), cbConnStrIn, static_cast<const void *>(szConnStrOut),
                 cbConnStrOutMax, static_cast<const void *>(pcbConnStrOut));
    return f.run([&] {
        return kivc_browse_connect(f.dbc(), reinterpret_cast<const char *>(szConnStrIn), cbConnStrIn,
                                   reinterpret_cast<char *>(szConnStrOut), cbConnStrOutMax, pcbConnStrOut);
    });
}

// Passes the server name, user name and authentication on as three counted strings. The lengths go
// through unchanged, so SQL_NTS is left for kivc_connect_names to resolve.
SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR *ServerName, SQLSMALLINT NameLength1, SQLCHAR *UserName,
                             SQLSMALLINT NameLength2, SQLCHAR *Authentication, SQLSMALLINT NameLength3)
{
    // Keep the authentication argument as %p: printing it as text would put the secret in the log.
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLConnect", 0, "SQLConnect(%p,%p,%d,%p,%d,%p,%d)\n",
                 ConnectionHandle, static_cast<const void *>(ServerName), NameLength1,
                 static_cast<const void *>(UserName), NameLength2, static_cast<const void *>(Authentication),
                 NameLength3);
    return f.run([&] {
        return kivc_connect_names(f.dbc(), ServerName, NameLength1, UserName, NameLength2, Authentication, NameLength3);
    });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle)
{
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLDisconnect", 0, "SQLDisconnect(%p)\n", ConnectionHandle);
    // An unconnected handle reaches the worker, which decides the answer. If the worker drops the
    // link, mark_peer_records() finds rpc null afterwards and returns before asking for its call
    // count.
    return f.run([&] { return kivc_disconnect(f.dbc()); });
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR *szConnStrIn, SQLSMALLINT cbConnStrIn,
                                   SQLCHAR *szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT *pcbConnStrOut,
                                   SQLUSMALLINT fDriverCompletion)
{
    kivc_frame f(KIVC_HANDLE_DBC, hdbc, "SQLDriverConnect", 0, "SQLDriverConnect(%p,%p,%p,%d,%p,%d,%p,%u)\n", hdbc,
                 hwnd, static_cast<const void *>(szConnStrIn), cbConnStrIn, static_cast<const void *>(szConnStrOut),
                 cbConnStrOutMax, static_cast<const void *>(pcbConnStrOut), fDriverCompletion);
    return f.run([&] {
        // The braces group the arguments in two: the input text with its length, and the output
        // buffer with its capacity and the place for the resulting length. hwnd is logged but not
        // passed on, so the worker gets the completion mode without a window.
        return kivc_driver_connect(f.dbc(), {reinterpret_cast<const char *>(szConnStrIn), cbConnStrIn},
                                   {reinterpret_cast<char *>(szConnStrOut), cbConnStrOutMax, pcbConnStrOut},
                                   fDriverCompletion);
    });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER BufferLength, SQLINTEGER *StringLength)
{
    // The trace attributes are the process's: no connection is looked at.
    const bool trace = Attribute == SQL_ATTR_TRACE || Attribute == SQL_ATTR_TRACEFILE;
    // Type 0 skips the handle check and the clearing of diagnostics, and leaves the frame's diag_
    // and dbc_ null. A trace query therefore works with any handle value, and an exception in the
    // worker gives SQL_ERROR with no record.
    kivc_frame f(trace ? 0 : KIVC_HANDLE_DBC, ConnectionHandle, "SQLGetConnectAttr", 0, "SQLGetConnectAttr(%p,%ld,%p,%ld,%p)\n",
                 ConnectionHandle, static_cast<long>(Attribute), static_cast<const void *>(Value),
                 static_cast<long>(BufferLength), static_cast<const void *>(StringLength));
    // For the trace attributes f.dbc() is null even when the caller gave a connection, so the
    // worker must not use it in those cases.
    return f.run([&] { return kivc_get_connect_attr(f.dbc(), Attribute, Value, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId, SQLUSMALLINT *Supported)
{
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLGetFunctions", 0, "SQLGetFunctions(%p,%u,%p)\n",
                 ConnectionHandle, FunctionId, static_cast<const void *>(Supported));
    // Callable before connecting: the frame has no link option here, so the worker must cope with
    // a null rpc.
    return f.run([&] { return kiv_SQLGetFunctions(f.dbc(), FunctionId, Supported); });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                             SQLSMALLINT BufferLength, SQLSMALLINT *StringLength)
{
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLGetInfo", 0, "SQLGetInfo(%p,%u,%p,%d,%p)\n", ConnectionHandle,
                 InfoType, static_cast<const void *>(InfoValue), BufferLength, static_cast<const void *>(StringLength));
    // As with SQLGetFunctions, an unconnected handle is not turned away by the frame.
    return f.run([&] { return kiv_SQLGetInfo(f.dbc(), InfoType, InfoValue, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR *szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLCHAR *szSqlStr,
                               SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr)
{
    // The text is shown with a bound, never past the length given.
    const int shown = cbSqlStrIn == SQL_NTS ? 200 : (cbSqlStrIn < 0 ? 0 : (cbSqlStrIn < 200 ? cbSqlStrIn : 200));
    // FRAME_LINK_HY010 makes a call without a link fail with "Function sequence error" before the
    // worker runs. For the log, a length of 50 shows at most 50 characters, 5000 shows 200, and a
    // negative length other than SQL_NTS shows none; a null pointer prints "(null)", whose 6
    // characters are the other precision.
    kivc_frame f(KIVC_HANDLE_DBC, hdbc, "SQLNativeSql", FRAME_LINK_HY010, "SQLNativeSql(%p,%.*s,%ld,%p,%ld,%p)\n",
                 hdbc, szSqlStrIn ? shown : 6, szSqlStrIn ? reinterpret_cast<const char *>(szSqlStrIn) : "(null)",
                 static_cast<long>(cbSqlStrIn), static_cast<const void *>(szSqlStr), static_cast<long>(cbSqlStrMax),
                 static_cast<const void *>(pcbSqlStr));
    return f.run([&] { return kiv_SQLNativeSql(f.dbc(), szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr); });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER StringLength)
{
    // The trace attributes may be set without a connection.
    const bool trace = Attribute == SQL_ATTR_TRACE || Attribute == SQL_ATTR_TRACEFILE;
    // Unlike SQLGetConnectAttr, a trace attribute given with a non-null handle still has that
    // handle checked and its diagnostics cleared. The check is skipped for a null handle alone.
    kivc_frame f(trace && ConnectionHandle == nullptr ? 0 : KIVC_HANDLE_DBC, ConnectionHandle, "SQLSetConnectAttr", 0, "SQLSetConnectAttr(%p,%ld,%p,%ld)\n",
                 ConnectionHandle, static_cast<long>(Attribute), static_cast<const void *>(Value),
                 static_cast<long>(StringLength));
    // f.dbc() is null when a trace attribute is set without a connection; for other attributes it
    // is the checked handle.
    return f.run([&] { return kivc_set_connect_attr(f.dbc(), Attribute, Value, StringLength); });
}

}  // extern "C"
