// The exported ODBC 2 entry points. The allocators and freeing calls are
// the ODBC 3 workers under an ODBC 2 frame.
#include <sql.h>
#include <sqlext.h>

#include "attrs_connect.h"
#include "diagnostics.h"
#include "entry_frame.h"
#include "handles.h"
#include "odbc2_options.h"
#include "results.h"
#include "transact.h"

namespace {

// SQLError and SQLTransact name the most specific handle given.
struct chosen_handle {
    int type;  // KIVC_HANDLE_*
    // Null only when the caller gave no handle at all; the callers test this before using type.
    void *handle;
};

// Picks by specificity: statement, then connection, then environment. With an environment and a
// connection but no statement, the connection is chosen and the environment is ignored.
chosen_handle most_specific(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt)
{
    if (stmt)
        return {KIVC_HANDLE_STMT, stmt};
    if (dbc)
        return {KIVC_HANDLE_DBC, dbc};
    // The fallback is not tested for null, so three null handles give the environment type with a
    // null handle.
    return {KIVC_HANDLE_ENV, env};
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocEnv(SQLHENV *EnvironmentHandle)
{
    // There is no parent handle, so type 0 is used and the frame has nowhere to post a diagnostic;
    // a failure shows in the return code and the exit line.
    kivc_frame f(0, nullptr, "SQLAllocEnv", 0, "SQLAllocEnv(%p)\n", static_cast<const void *>(EnvironmentHandle));
    return f.run([&] {
        const char *reason = nullptr;
        const SQLRETURN rc = kiv_SQLAllocHandle(SQL_HANDLE_ENV, nullptr, EnvironmentHandle, &reason);
        f.reason(reason);
        // The new handle is read back from the caller's variable only after success. Setting the
        // version marks the environment as belonging to an ODBC 2 application, where
        // SQLAllocHandleStd sets ODBC 3.
        if (SQL_SUCCEEDED(rc))
            static_cast<client_env *>(*EnvironmentHandle)->odbc_version = SQL_OV_ODBC2;
        return rc;
    });
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC *ConnectionHandle)
{
    kivc_frame f(KIVC_HANDLE_ENV, EnvironmentHandle, "SQLAllocConnect", 0, "SQLAllocConnect(%p,%p)\n",
                 EnvironmentHandle, static_cast<const void *>(ConnectionHandle));
    return f.run([&] {
        const SQLRETURN rc = kiv_SQLAllocHandle(SQL_HANDLE_DBC, EnvironmentHandle, ConnectionHandle);
        // Calling the ODBC 2 allocator marks the parent environment as ODBC 2, replacing whatever
        // version was set on it before. A failed allocation leaves the version alone.
        if (SQL_SUCCEEDED(rc))
            f.env()->odbc_version = SQL_OV_ODBC2;
        return rc;
    });
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT *StatementHandle)
{
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLAllocStmt", 0, "SQLAllocStmt(%p,%p)\n", ConnectionHandle,
                 static_cast<const void *>(StatementHandle));
    // Unlike the other two ODBC 2 allocators, this one leaves the environment's version alone. An
    // unconnected handle passes the frame and is judged by the worker.
    return f.run([&] { return kiv_SQLAllocHandle(SQL_HANDLE_STMT, ConnectionHandle, StatementHandle); });
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle)
{
    kivc_frame f(KIVC_HANDLE_ENV, EnvironmentHandle, "SQLFreeEnv", 0, "SQLFreeEnv(%p)\n", EnvironmentHandle);
    // On success the environment may be gone when the worker returns, so nothing after this may
    // use it unchecked.
    return f.run([&] { return kiv_SQLFreeHandle(SQL_HANDLE_ENV, EnvironmentHandle); });
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle)
{
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLFreeConnect", 0, "SQLFreeConnect(%p)\n", ConnectionHandle);
    // A connection handle passes the frame with or without a link; whether it can be freed in its
    // present state is the worker's decision.
    return f.run([&] { return kiv_SQLFreeHandle(SQL_HANDLE_DBC, ConnectionHandle); });
}

SQLRETURN SQL_API SQLError(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLHSTMT StatementHandle,
                           SQLCHAR *Sqlstate, SQLINTEGER *NativeError, SQLCHAR *MessageText, SQLSMALLINT BufferLength,
                           SQLSMALLINT *TextLength)
{
    // One handle is chosen before the frame opens, so the check and the records read belong to the
    // same handle.
    const chosen_handle h = most_specific(EnvironmentHandle, ConnectionHandle, StatementHandle);
    // With no handle at all the type becomes 0, which avoids checking a null environment and lets
    // the worker below give plain SQL_ERROR. The diagnostics are kept, since this call exists to
    // read them.
    kivc_frame f(h.handle ? h.type : 0, h.handle, "SQLError", FRAME_KEEP_DIAGS, "SQLError(%p,%p,%p,%p,%p,%p,%d,%p)\n",
                 EnvironmentHandle, ConnectionHandle, StatementHandle, static_cast<const void *>(Sqlstate),
                 static_cast<const void *>(NativeError), static_cast<const void *>(MessageText), BufferLength,
                 static_cast<const void *>(TextLength));
    // The client's handle types 1 to 3 are the ODBC ones.
    return f.run([&] {
        return h.handle ? kiv_SQLError(static_cast<SQLSMALLINT>(h.type), h.handle, Sqlstate, NativeError, MessageText,
                                       BufferLength, TextLength)
                        : SQL_ERROR;
    });
}

SQLRETURN SQL_API SQLTransact(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLUSMALLINT CompletionType)
{
    // Null stands in for the statement, so the choice is between connection and environment.
    const chosen_handle h = most_specific(EnvironmentHandle, ConnectionHandle, nullptr);
    // Opened without FRAME_LINK_08003, unlike SQLEndTran, so a connection without a link reaches
    // kiv_SQLEndTran here.
    kivc_frame f(h.handle ? h.type : 0, h.handle, "SQLTransact", 0, "SQLTransact(%p,%p,%u)\n", EnvironmentHandle,
                 ConnectionHandle, CompletionType);
    return f.run([&] {
        // The cast is needed because a lambda with several returns must deduce one type from all
        // of them: SQL_ERROR is an int, while the worker returns SQLRETURN.
        if (!h.handle)
            return static_cast<SQLRETURN>(SQL_ERROR);
        // Converts the client's handle type back to the ODBC constant the worker expects. The
        // completion type changes from unsigned to signed, which leaves SQL_COMMIT (0) and
        // SQL_ROLLBACK (1) as they are.
        return kiv_SQLEndTran(h.type == KIVC_HANDLE_DBC ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, h.handle,
                              static_cast<SQLSMALLINT>(CompletionType));
    });
}

SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                   SQLSMALLINT cbDescMax, SQLSMALLINT *pcbDesc, SQLLEN *pfDesc)
{
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLColAttributes", 0, "SQLColAttributes(%p,%u,%u,%p,%d,%p,%p)\n", hstmt,
                 icol, fDescType, static_cast<const void *>(rgbDesc), cbDescMax, static_cast<const void *>(pcbDesc),
                 static_cast<const void *>(pfDesc));
    // A descriptor may be text or a number, so there are two outputs: rgbDesc with its length in
    // pcbDesc, and pfDesc for numbers.
    return f.run([&] { return kiv_SQLColAttributes(f.stmt(), icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc); });
}

SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLPOINTER Value)
{
    // Each option needs a valid connection here, the trace options included, unlike
    // SQLGetConnectAttr.
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLGetConnectOption", 0, "SQLGetConnectOption(%p,%u,%p)\n",
                 ConnectionHandle, Option, static_cast<const void *>(Value));
    // The ODBC 2 call has no buffer length, so the worker cannot learn from here how much room
    // Value has.
    return f.run([&] { return kiv_SQLGetConnectOption(f.dbc(), Option, Value); });
}

SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLPOINTER Value)
{
    // A statement frame also requires the owning connection and its link, so options cannot be
    // read once the link is gone: the call ends with HY000.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLGetStmtOption", 0, "SQLGetStmtOption(%p,%u,%p)\n",
                 StatementHandle, Option, static_cast<const void *>(Value));
    return f.run([&] { return kiv_SQLGetStmtOption(f.stmt(), Option, Value); });
}

SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN *pirow)
{
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLParamOptions", 0, "SQLParamOptions(%p,%lu,%p)\n", hstmt,
                 static_cast<unsigned long>(crow), static_cast<const void *>(pirow));
    // pirow is passed on as an address and not read here.
    return f.run([&] { return kiv_SQLParamOptions(f.stmt(), crow, pirow); });
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLULEN Value)
{
    // Value is an integer that may hold a number or the address of a string, depending on the
    // option. It is logged as a decimal number either way, so a string shows up as its address and
    // not its text.
    kivc_frame f(KIVC_HANDLE_DBC, ConnectionHandle, "SQLSetConnectOption", 0, "SQLSetConnectOption(%p,%u,%lu)\n",
                 ConnectionHandle, Option, static_cast<unsigned long>(Value));
    return f.run([&] { return kivc_set_connect_option(f.dbc(), Option, Value); });
}

SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT hstmt, SQLUSMALLINT fConcurrency, SQLLEN crowKeyset,
                                      SQLUSMALLINT crowRowset)
{
    // crowKeyset is signed because ODBC uses negative values as codes for the cursor kind.
    // Printing it with %ld keeps them readable: -1 is logged as -1.
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLSetScrollOptions", 0, "SQLSetScrollOptions(%p,%u,%ld,%u)\n", hstmt,
                 fConcurrency, static_cast<long>(crowKeyset), crowRowset);
    return f.run([&] { return kiv_SQLSetScrollOptions(f.stmt(), fConcurrency, crowKeyset, crowRowset); });
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLULEN Value)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLSetStmtOption", 0, "SQLSetStmtOption(%p,%u,%lu)\n",
                 StatementHandle, Option, static_cast<unsigned long>(Value));
    // Value goes on as the integer it came in; the option number tells the worker how to read it.
    return f.run([&] { return kiv_SQLSetStmtOption(f.stmt(), Option, Value); });
}

}  // extern "C"
