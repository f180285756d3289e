// The wrapped driver-manager calls of test_dm_seam.h.
#include "test_dm_seam.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Per-process state shared by the wrappers and the test_dm_ functions. The arrays run in parallel,
// one slot per test_dm_call, so a plan for one kind never touches another.
long counts[TEST_DM_CALL_KINDS];
bool connects_pass = true;
test_dm_connect_attr last_connect_attr;
test_dm_stmt_attr last_stmt_attr;
// Calls still let through before failing starts to run down. With pass 1 and calls 2, the first
// call is real, the next two are answered by the plan and the fourth is real again.
int fail_after[TEST_DM_CALL_KINDS];
int failing[TEST_DM_CALL_KINDS];
SQLRETURN answer[TEST_DM_CALL_KINDS];
bool answer_after[TEST_DM_CALL_KINDS];
// 0 means no filter, so attribute 0 itself cannot be singled out.
long only_attribute;

// Must follow the order of the enum: read_plan casts the index of the matching name straight to
// test_dm_call, so a name out of place would plan another call. A new enum value needs its name
// here too.
constexpr const char *call_names[TEST_DM_CALL_KINDS] = {
    "driver_connect", "set_connect_attr", "native_sql", "bind_col", "bind_parameter", "set_param",
    "set_stmt_attr",  "get_data",         "put_data",   "execute",
};

// QM_TEST_DM_PLAN, once, at the first wrapped call.
void read_plan()
{
    // Stays set for the life of the process. test_dm_reset does not clear it, so a plan from the
    // environment is not read again after a reset.
    static bool read = false;
    if (read)
        return;
    read = true;
    const char *plan = std::getenv("QM_TEST_DM_PLAN");
    std::string text = plan ? plan : "";
    // The last entry may lack its ';': end then becomes the text's size, and at moves one past it,
    // which ends the loop.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = entry.substr(0, eq);
        // Splits off the attribute: "set_stmt_attr@20" leaves the name "set_stmt_attr" and
        // attribute 20. The name must be cut before the comparison with call_names below.
        const std::size_t attr = name.find('@');
        long attribute = 0;
        if (attr != std::string::npos) {
            attribute = std::strtol(name.c_str() + attr + 1, nullptr, 10);
            name.resize(attr);
        }
        int rc = 0, calls = 0, pass = 0;
        char how[8] = {};
        // Three numbers are enough, since ":after" is optional; without it how stays empty and
        // compares unequal to "after". The width 7 leaves room for the NUL in how. An entry with
        // fewer numbers is skipped and the rest of the plan still counts.
        if (std::sscanf(entry.c_str() + eq + 1, "%d:%d:%d:%7s", &rc, &calls, &pass, how) < 3)
            continue;
        for (int k = 0; k < TEST_DM_CALL_KINDS; ++k) {
            if (name != call_names[k])
                continue;
            test_dm_answer(static_cast<test_dm_call>(k), static_cast<short>(rc), calls, pass,
                           std::strcmp(how, "after") == 0);
            // An attribute given with another call is dropped. An entry for set_stmt_attr without
            // '@' stores 0, which lifts the filter of an earlier entry.
            if (k == TEST_DM_SET_STMT_ATTR)
                only_attribute = attribute;
        }
    }
}

// Counts a call; true when a planned answer stands for it.
bool counted_answers(test_dm_call call)
{
    // Reading the plan comes first, so that it already governs the very first call counted here.
    read_plan();
    ++counts[call];
    // The calls to let through are used up before the failures, one per call; while fail_after is
    // above 0, failing stays as it is.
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

bool counted_fails(test_dm_call call)
{
    return counted_answers(call);
}

// The call made or answered by the plan.
template <typename Call>
SQLRETURN planned(test_dm_call call, Call &&real)
{
    if (!counted_answers(call))
        return real();
    if (!answer_after[call])
        return answer[call];
    // In the "after" form the call really happens and only its success is replaced. With
    // "execute=1:1:1:after" the first execute is untouched, and the second runs and returns 1 if
    // it succeeded, or its own error.
    const SQLRETURN rc = real();
    return SQL_SUCCEEDED(rc) ? answer[call] : rc;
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
    test_dm_answer(call, SQL_ERROR, calls, pass, false);
}

// Replaces whatever was still planned for this kind rather than adding to it. The count of calls
// made so far is kept.
void test_dm_answer(test_dm_call call, short rc, int calls, int pass, bool after)
{
    failing[call] = calls;
    fail_after[call] = pass;
    answer[call] = rc;
    answer_after[call] = after;
}

void test_dm_only_attribute(long attribute)
{
    only_attribute = attribute;
}

void test_dm_reset()
{
    for (int k = 0; k < TEST_DM_CALL_KINDS; ++k) {
        counts[k] = failing[k] = fail_after[k] = 0;
        answer[k] = SQL_ERROR;
        answer_after[k] = false;
    }
    only_attribute = 0;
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

// C linkage is needed because the linker matches plain symbol names; a mangled C++ name would
// match neither the __wrap_ nor the __real_ form.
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
SQLRETURN __real_SQLExecute(SQLHSTMT);

SQLRETURN __wrap_SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR *in, SQLSMALLINT in_length, SQLCHAR *out,
                                  SQLSMALLINT out_size, SQLSMALLINT *out_length, SQLUSMALLINT completion)
{
    ++counts[TEST_DM_DRIVER_CONNECT];
    // connects_pass alone decides here, for as long as it is false, instead of a number of calls.
    if (!connects_pass)
        return SQL_ERROR;
    return __real_SQLDriverConnect(dbc, window, in, in_length, out, out_size, out_length, completion);
}

SQLRETURN __wrap_SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    ++counts[TEST_DM_SET_CONNECT_ATTR];
    // Recorded before the call, so a test sees the attribute even when the driver manager refuses
    // it.
    last_connect_attr = {attribute, length};
    return __real_SQLSetConnectAttr(dbc, attribute, value, length);
}

SQLRETURN __wrap_SQLNativeSql(SQLHDBC dbc, SQLCHAR *in, SQLINTEGER in_length, SQLCHAR *out, SQLINTEGER out_size,
                              SQLINTEGER *out_length)
{
    ++counts[TEST_DM_NATIVE_SQL];
    if (in != nullptr && out != nullptr && out_size > 0) {
        // volatile keeps the compiler from dropping a store that changes nothing. With out_size
        // 256 it touches in[255] and leaves the text as it was.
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
    // Needed before the filter is looked at: planned() would read the plan too late, and the first
    // call would still see only_attribute as 0.
    read_plan();
    last_stmt_attr = {attribute, value};
    const auto real = [&] { return __real_SQLSetStmtAttr(stmt, attribute, value, length); };
    // A call for another attribute is neither counted nor uses up the plan, though last_stmt_attr
    // above has already recorded it.
    if (only_attribute != 0 && attribute != only_attribute)
        return real();
    return planned(TEST_DM_SET_STMT_ATTR, real);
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

SQLRETURN __wrap_SQLExecute(SQLHSTMT stmt)
{
    return planned(TEST_DM_EXECUTE, [&] { return __real_SQLExecute(stmt); });
}

}  // extern "C"
