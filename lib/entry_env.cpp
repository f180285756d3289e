// The exported entry points on environment handles.
#include <sql.h>
#include <sqlext.h>

#include "attrs.h"
#include "datasources.h"
#include "entry_frame.h"

extern "C" {

// Sets an environment attribute. For all but the pooling attribute the environment is checked and
// its old diagnostics are cleared first.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER StringLength)
{
    // The pooling value is process-wide: it needs no environment.
    const int type = Attribute == SQL_ATTR_CONNECTION_POOLING ? 0 : KIVC_HANDLE_ENV;
    kivc_frame f(type, EnvironmentHandle, "SQLSetEnvAttr", 0, "SQLSetEnvAttr(%p,%ld,%p,%lu)\n", EnvironmentHandle,
                 static_cast<long>(Attribute), Value, static_cast<unsigned long>(StringLength));
    // With type 0, f.env() still returns the caller's handle, unchecked and possibly null, because
    // env() only casts handle_; this differs from dbc(), which is null then. The worker must not
    // follow it for the pooling attribute.
    return f.run([&] { return kiv_SQLSetEnvAttr(f.env(), Attribute, Value, StringLength); });
}

// Reads an environment attribute. There is no exception for pooling as in SQLSetEnvAttr: the
// handle is checked whatever the attribute.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER BufferLength, SQLINTEGER *StringLength)
{
    kivc_frame f(KIVC_HANDLE_ENV, EnvironmentHandle, "SQLGetEnvAttr", 0, "SQLGetEnvAttr(%p,%ld,%p,%ld,%p)\n",
                 EnvironmentHandle, static_cast<long>(Attribute), Value, static_cast<long>(BufferLength),
                 static_cast<const void *>(StringLength));
    return f.run([&] { return kiv_SQLGetEnvAttr(f.env(), Attribute, Value, BufferLength, StringLength); });
}

SQLRETURN SQL_API SQLDataSources(SQLHENV EnvironmentHandle, SQLUSMALLINT Direction, SQLCHAR *ServerName,
                                 SQLSMALLINT BufferLength1, SQLSMALLINT *NameLength1, SQLCHAR *Description,
                                 SQLSMALLINT BufferLength2, SQLSMALLINT *NameLength2)
{
    // The direction is logged by the name kivc_direction_name gives it, printed with %s, so that
    // function has to return a string for unknown values too.
    kivc_frame f(KIVC_HANDLE_ENV, EnvironmentHandle, "SQLDataSources", 0, "SQLDataSources(%p,%s,%p,%d,%p,%p,%d,%p)\n",
                 EnvironmentHandle, kivc_direction_name(Direction), static_cast<const void *>(ServerName),
                 BufferLength1, static_cast<const void *>(NameLength1), static_cast<const void *>(Description),
                 BufferLength2, static_cast<const void *>(NameLength2));
    // An environment frame has no connection, so dbc_ stays null and the link-failure and
    // peer-record steps of run() return at once. The worker's own diagnostics are left as they
    // are.
    return f.run([&] {
        return kiv_SQLDataSources(f.env(), Direction, ServerName, BufferLength1, NameLength1, Description,
                                  BufferLength2, NameLength2);
    });
}

// Lists drivers in the same shape as SQLDataSources: a direction, then two output buffers, each
// with its capacity and a place for its length.
SQLRETURN SQL_API SQLDrivers(SQLHENV henv, SQLUSMALLINT fDirection, SQLCHAR *szDriverDesc, SQLSMALLINT cbDriverDescMax,
                             SQLSMALLINT *pcbDriverDesc, SQLCHAR *szDriverAttributes, SQLSMALLINT cbDrvrAttrMax,
                             SQLSMALLINT *pcbDrvrAttr)
{
    kivc_frame f(KIVC_HANDLE_ENV, henv, "SQLDrivers", 0, "SQLDrivers(%p,%s,%p,%d,%p,%p,%d,%p)\n", henv,
                 kivc_direction_name(fDirection), static_cast<const void *>(szDriverDesc), cbDriverDescMax,
                 static_cast<const void *>(pcbDriverDesc), static_cast<const void *>(szDriverAttributes), cbDrvrAttrMax,
                 static_cast<const void *>(pcbDrvrAttr));
    // If the worker runs out of memory and throws, run() posts HY001 on the environment, so
    // nothing is caught here.
    return f.run([&] {
        return kiv_SQLDrivers(f.env(), fDirection, szDriverDesc, cbDriverDescMax, pcbDriverDesc, szDriverAttributes,
                              cbDrvrAttrMax, pcbDrvrAttr);
    });
}

}  // extern "C"
