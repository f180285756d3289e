// The wrapped driver-manager calls of test_dm_seam.h.
#include "test_dm_seam.h"

#include <sql.h>
#include <sqlext.h>

namespace {

long counts[TEST_DM_CALL_KINDS];
bool connects_pass = true;
test_dm_connect_attr last_connect_attr;
test_dm_stmt_attr last_stmt_attr;
int fail_after[TEST_DM_CALL_KINDS];
int failing[TEST_DM_CALL_KINDS];

// Counts a call; true when it is planned to fail.
bool counted_fails(test_dm_call call)
{
    ++counts[call];
    if (fail_after[call] > 0) {
        --fail_after[call];
        return false;
    }
    if (failing[call] > 0) {
        --failing[call];
        return true;
    }
    return false;
}

}  // namespace

long test_dm_calls(test_dm_call call)
{
    return counts[call];
}

test_dm_connect_attr test_dm_last_connect_attr()
{
    return last_connect_attr;
}

test_dm_stmt_attr test_dm_last_stmt_attr()
{
    return last_stmt_attr;
}

void test_dm_fail(test_dm_call call, int calls, int pass)
{
    failing[call] = calls;
    fail_after[call] = pass;
}

void test_dm_reset()
{
    for (int k = 0; k < TEST_DM_CALL_KINDS; ++k)
        counts[k] = failing[k] = fail_after[k] = 0;
    last_connect_attr = {};
    last_stmt_attr = {};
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
SQLRETURN __real_SQLBindCol(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
SQLRETURN __real_SQLBindParameter(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                  SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
SQLRETURN __real_SQLSetParam(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER,
                             SQLLEN *);
SQLRETURN __real_SQLSetStmtAttr(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
SQLRETURN __real_SQLGetData(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
SQLRETURN __real_SQLPutData(SQLHSTMT, SQLPOINTER, SQLLEN);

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

SQLRETURN __wrap_SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value, SQLLEN length,
                            SQLLEN *indicator)
{
    if (counted_fails(TEST_DM_BIND_COL))
        return SQL_ERROR;
    return __real_SQLBindCol(stmt, column, type, value, length, indicator);
}

SQLRETURN __wrap_SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io, SQLSMALLINT c_type,
                                  SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                  SQLLEN length, SQLLEN *indicator)
{
    if (counted_fails(TEST_DM_BIND_PARAMETER))
        return SQL_ERROR;
    return __real_SQLBindParameter(stmt, number, io, c_type, sql_type, size, digits, value, length, indicator);
}

SQLRETURN __wrap_SQLSetParam(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                             SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN *indicator)
{
    if (counted_fails(TEST_DM_SET_PARAM))
        return SQL_ERROR;
    return __real_SQLSetParam(stmt, number, c_type, sql_type, size, digits, value, indicator);
}

SQLRETURN __wrap_SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    last_stmt_attr = {attribute, value};
    if (counted_fails(TEST_DM_SET_STMT_ATTR))
        return SQL_ERROR;
    return __real_SQLSetStmtAttr(stmt, attribute, value, length);
}

SQLRETURN __wrap_SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value, SQLLEN length,
                            SQLLEN *indicator)
{
    if (counted_fails(TEST_DM_GET_DATA))
        return SQL_ERROR;
    return __real_SQLGetData(stmt, column, type, value, length, indicator);
}

SQLRETURN __wrap_SQLPutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length)
{
    if (counted_fails(TEST_DM_PUT_DATA))
        return SQL_ERROR;
    return __real_SQLPutData(stmt, data, length);
}

}  // extern "C"
