// The exported entry points that take a handle type with the handle:
// allocation, freeing, transactions and diagnostics.
#include <sql.h>
#include <sqlext.h>

#include "entry_frame.h"
#include "attrs.h"
#include "diagnostics.h"
#include "handles.h"
#include "transact.h"

namespace {

// The handle an allocation takes as its input: none for an environment.
int alloc_input_type(SQLSMALLINT handle_type)
{
    // Gives the type of the parent handle, not of the handle being made, because the parent is
    // what the frame checks and posts errors on.
    switch (handle_type) {
    case SQL_HANDLE_DBC: return KIVC_HANDLE_ENV;
    // Statements and descriptors are both allocated on a connection.
    case SQL_HANDLE_STMT:
    case SQL_HANDLE_DESC: return KIVC_HANDLE_DBC;
    // Environments and unknown types get 0, so the frame checks nothing and the worker must judge
    // the type itself.
    default: return 0;
    }
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE *OutputHandle)
{
    // No link option is set, so allocating a statement or descriptor on an unconnected handle is
    // for the worker to accept or refuse.
    kivc_frame f(alloc_input_type(HandleType), InputHandle, "SQLAllocHandle", 0, "SQLAllocHandle(%d,%p,%p)\n",
                 HandleType, InputHandle, static_cast<const void *>(OutputHandle));
    const char *reason = nullptr;
    const SQLRETURN rc = f.run([&] {
        const SQLRETURN r = kiv_SQLAllocHandle(HandleType, InputHandle, OutputHandle, &reason);
        // Has to happen inside the worker, because run() writes the exit line before it returns.
        // The frame keeps only the pointer, so the reason must be a literal or outlive the call.
        f.reason(reason);
        return r;
    });
    return rc;
}

SQLRETURN SQL_API SQLAllocHandleStd(SQLSMALLINT fHandleType, SQLHANDLE hInput, SQLHANDLE *phOutput)
{
    kivc_frame f(alloc_input_type(fHandleType), hInput, "SQLAllocHandleStd", 0, "SQLAllocHandleStd(%d, %p, %p)\n",
                 fHandleType, hInput, static_cast<const void *>(phOutput));
    return f.run([&] {
        const char *reason = nullptr;
        const SQLRETURN rc = kiv_SQLAllocHandle(fHandleType, hInput, phOutput, &reason);
        f.reason(reason);
        // Only a new environment needs the extra step below; a failed allocation leaves no handle
        // to set it on.
        if (fHandleType != SQL_HANDLE_ENV || !SQL_SUCCEEDED(rc))
            return rc;
        // Declares the new environment an ODBC 3 one, which plain SQLAllocHandle does not do. The
        // version is an integer carried in the pointer argument, hence the cast and the length 0.
        // This call's result becomes the result of the whole entry point.
        return kiv_SQLSetEnvAttr(static_cast<client_env *>(*phOutput), SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    });
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle)
{
    kivc_frame f(kivc_client_type(HandleType), Handle, "SQLFreeHandle", 0, "SQLFreeHandle(%d,%p)\n", HandleType,
                 Handle);
    // The worker may destroy the handle the frame was opened on. That is why mark_peer_records()
    // checks the handle again before it writes to the diagnostics.
    return f.run([&] { return kiv_SQLFreeHandle(HandleType, Handle); });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType)
{
    // Statement and descriptor are real handle types, but a transaction ends on an environment or
    // a connection. Mapping the others to 0 leaves their refusal to the worker.
    const bool known = HandleType == SQL_HANDLE_ENV || HandleType == SQL_HANDLE_DBC;
    // The link option acts on connection handles alone: an unconnected one fails with 08003, while
    // an environment passes.
    kivc_frame f(known ? kivc_client_type(HandleType) : 0, Handle, "SQLEndTran", FRAME_LINK_08003,
                 "SQLEndTran(%d,%p,%d)\n", HandleType, Handle, CompletionType);
    return f.run([&] { return kiv_SQLEndTran(HandleType, Handle, CompletionType); });
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR *Sqlstate,
                                SQLINTEGER *NativeError, SQLCHAR *MessageText, SQLSMALLINT BufferLength,
                                SQLSMALLINT *TextLength)
{
    // FRAME_KEEP_DIAGS is essential: without it the frame would empty the very list the worker is
    // about to read. It also stops run() from adding a link-failure record or marking peer records
    // stale.
    kivc_frame f(kivc_client_type(HandleType), Handle, "SQLGetDiagRec", FRAME_KEEP_DIAGS,
                 "SQLGetDiagRec(%d,%p,%d,%p,%p,%p,%d,%p)\n", HandleType, Handle, RecNumber,
                 static_cast<const void *>(Sqlstate), static_cast<const void *>(NativeError),
                 static_cast<const void *>(MessageText), BufferLength, static_cast<const void *>(TextLength));
    return f.run([&] {
        return kiv_SQLGetDiagRec(HandleType, Handle, RecNumber, Sqlstate, NativeError, MessageText, BufferLength,
                                 TextLength);
    });
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT *StringLength)
{
    // Keeps the diagnostics for the same reason as SQLGetDiagRec, so repeated calls can read
    // several fields of one record.
    kivc_frame f(kivc_client_type(HandleType), Handle, "SQLGetDiagField", FRAME_KEEP_DIAGS,
                 "SQLGetDiagField(%d,%p,%d,%d,%p,%d,%p)\n", HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo,
                 BufferLength, static_cast<const void *>(StringLength));
    return f.run([&] {
        return kiv_SQLGetDiagField(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
    });
}

}  // extern "C"
