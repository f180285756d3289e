// Test seam: the driver-manager calls of the server's handlers, wrapped at
// link time (qm_test_dm_seam in cmake/qm.cmake links a test program with
// -Wl,--wrap for each call below), so that a test can tell whether a
// handler reached the driver manager at all, and a fuzz target can keep a
// client's connection string from reaching a real driver.
//
// A later call is added in three places: the enum, the --wrap list of
// qm_test_dm_seam, and one wrapper in test_dm_seam.cpp.
#pragma once

enum test_dm_call {
    TEST_DM_DRIVER_CONNECT,    // SQLDriverConnect
    TEST_DM_SET_CONNECT_ATTR,  // SQLSetConnectAttr
    TEST_DM_NATIVE_SQL,        // SQLNativeSql, see below
    TEST_DM_BIND_COL,          // SQLBindCol
    TEST_DM_BIND_PARAMETER,    // SQLBindParameter
    TEST_DM_SET_PARAM,         // SQLSetParam
    TEST_DM_SET_STMT_ATTR,     // SQLSetStmtAttr
    TEST_DM_GET_DATA,          // SQLGetData
    TEST_DM_PUT_DATA,          // SQLPutData
    TEST_DM_EXECUTE,           // SQLExecute
    TEST_DM_CALL_KINDS
};

// SQLNativeSql first writes the byte of the input text at the output's last
// index, as the SQLite driver does (it ends its input, not its output,
// there): in instrumented code, so that under ASan a handler whose input
// copy is shorter than its output buffer fails here.

// How often the handlers called it since the last test_dm_reset (refused
// connects counted too).
long test_dm_calls(test_dm_call call);

// The attribute and StringLength of the handlers' last SQLSetConnectAttr.
struct test_dm_connect_attr {
    long attribute;
    long length;
};
test_dm_connect_attr test_dm_last_connect_attr();

// The attribute and value of the handlers' last SQLSetStmtAttr.
struct test_dm_stmt_attr {
    long attribute;
    void *value;
};
test_dm_stmt_attr test_dm_last_stmt_attr();

// The next `calls` calls of that kind answer SQL_ERROR without reaching the
// driver manager, after `pass` calls that still do (counted all the same).
void test_dm_fail(test_dm_call call, int calls = 1, int pass = 0);

// The same with another answer: rc in place of the call (SQL_STILL_EXECUTING
// from SQLExecute, say), or with `after` rc in place of the success of the
// call made (SQL_SUCCESS_WITH_INFO; a failure stays as it is).
void test_dm_answer(test_dm_call call, short rc, int calls = 1, int pass = 0, bool after = false);

// A plan for SQLSetStmtAttr counts and answers only the calls that set this
// attribute (0: every call, as at the start).
void test_dm_only_attribute(long attribute);

// A program started with the seam (a serving process) takes its plan from
// the environment variable QM_TEST_DM_PLAN, read at the first wrapped call:
// entries "call[@attribute]=rc:calls:pass[:after]" apart by ';', the call
// named as in test_dm_call without the prefix, in lower case ("execute",
// "set_stmt_attr@20=-1:1:0", "execute=1:1:1:after").

// Every count to 0, the last call forgotten, no failures planned; connects
// pass again.
void test_dm_reset();

// While false, SQLDriverConnect answers SQL_ERROR without calling the
// driver manager (true at the start).
void test_dm_pass_connects(bool pass);
