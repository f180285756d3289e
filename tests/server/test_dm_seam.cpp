// The wrapped driver-manager calls of test_dm_seam.h.
#include "test_dm_seam.h"

#include <sql.h>
#include <sqlext.h>

namespace {

long counts[TEST_DM_CALL_KINDS];
bool connects_pass = true;
test_dm_connect_attr last_connect_attr;

}  // namespace

long test_dm_calls(test_dm_call call)
{
    return counts[call];
}

test_dm_connect_attr test_dm_last_connect_attr()
{
    return last_connect_attr;
}

void test_dm_reset()
{
    for (long &count : counts)
        count = 0;
    last_connect_attr = {};
    connects_pass = true;
}

void test_dm_pass_connects(bool pass)
{
    connects_pass = pass;
}

// The linker sends every call of the wrapped name here and the
// __real_ names to the driver manager.
extern "C" {

SQLRETURN __real_SQLDriverConnect(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                                  SQLUSMALLINT);
SQLRETURN __real_SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
SQLRETURN __real_SQLNativeSql(SQLHDBC, SQLCHAR *, SQLINTEGER, SQLCHAR *, SQLINTEGER, SQLINTEGER *);

SQLRETURN __wrap_SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR *in, SQLSMALLINT in_length, SQLCHAR *out,
                                  SQLSMALLINT out_size, SQLSMALLINT *out_length, SQLUSMALLINT completion)
{
    ++counts[TEST_DM_DRIVER_CONNECT];
    if (!connects_pass)
        return SQL_ERROR;
    return __real_SQLDriverConnect(dbc, window, in, in_length, out, out_size, out_length, completion);
}

SQLRETURN __wrap_SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    ++counts[TEST_DM_SET_CONNECT_ATTR];
    last_connect_attr = {attribute, length};
    return __real_SQLSetConnectAttr(dbc, attribute, value, length);
}

SQLRETURN __wrap_SQLNativeSql(SQLHDBC dbc, SQLCHAR *in, SQLINTEGER in_length, SQLCHAR *out, SQLINTEGER out_size,
                              SQLINTEGER *out_length)
{
    ++counts[TEST_DM_NATIVE_SQL];
    if (in != nullptr && out != nullptr && out_size > 0) {
        volatile SQLCHAR *last = in + out_size - 1;
        *last = *last;
    }
    return __real_SQLNativeSql(dbc, in, in_length, out, out_size, out_length);
}

}  // extern "C"
