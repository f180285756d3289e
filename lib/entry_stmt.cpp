// The exported entry points on statement handles. Each opens the frame and
// calls one worker; an entry point whose work is not written yet answers
// HYC00 through the frame.
#include <sql.h>
#include <sqlext.h>

#include "attrs_stmt.h"
#include "bind.h"
#include "catalog.h"
#include "data_at_exec.h"
#include "entry_frame.h"
#include "execute.h"
#include "fetch.h"
#include "getdata.h"
#include "kiv_names.h"
#include "positioned.h"
#include "results.h"
#include "statement.h"

extern "C" {

// Carries ODBC statement calls from the application to the kiv_ workers. Each function builds a
// kivc_frame from the statement handle, its own name and a printf-style trace line, then hands
// f.run a lambda; what run returns is the application's return code. The worker gets its
// client_stmt from f.stmt(), which is evaluated inside the lambda and so not before run calls it.
// The catalog functions share kiv_catalog_call and differ in the kivc_catalog value, the order of
// their name array and, for two of them, an options struct. Nothing is kept here between calls;
// lasting state belongs to the statement.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN *StrLen_or_Ind)
{
    // The trace values must match their conversions exactly. %ld takes a long, but SQLLEN is wider
    // than long on some platforms, hence the cast; %p takes a void pointer. The casts touch the
    // trace alone: the lambda below passes BufferLength on at its own width.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLBindCol", 0, "SQLBindCol(%p,%u,%d,%p,%ld,%p)\n",
                 StatementHandle, ColumnNumber, TargetType, static_cast<const void *>(TargetValue),
                 static_cast<long>(BufferLength), static_cast<const void *>(StrLen_or_Ind));
    return f.run([&] {
        // The closing 0 is a fixed argument of the worker that has no counterpart in the ODBC
        // signature. The lambda captures by reference, here and below, so it may run only while
        // this function's parameters and frame are alive.
        return kiv_SQLBindCol(f.stmt(), ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind, 0);
    });
}

// Records where a parameter lives, not its value. The buffers are used at execution, when
// put_bound_parameters sends the inputs and fetch_bound_parameters brings back the outputs, so
// rgbValue and pcbValue have to stay valid after this call returns.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                   SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                   SQLLEN cbValueMax, SQLLEN *pcbValue)
{
    // The direction is traced as its number followed by three slots, of which at most one is
    // filled. SQL_PARAM_OUTPUT, which is 4, gives "4(:Output:)", and SQL_PARAM_INPUT gives
    // "1(Input::)". A direction outside these three leaves "(::)" after its number and still
    // reaches the worker unchanged.
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLBindParameter", 0,
                 "SQLBindParameter(%p,%u,%d(%s:%s:%s),%d,%d,%lu,%d,%p,%ld,%p)\n", hstmt, ipar, fParamType,
                 fParamType == SQL_PARAM_INPUT ? "Input" : "", fParamType == SQL_PARAM_OUTPUT ? "Output" : "",
                 fParamType == SQL_PARAM_INPUT_OUTPUT ? "Input/Output" : "", fCType, fSqlType,
                 static_cast<unsigned long>(cbColDef), ibScale, static_cast<const void *>(rgbValue),
                 static_cast<long>(cbValueMax), static_cast<const void *>(pcbValue));
    return f.run([&] {
        return kiv_SQLBindParameter(f.stmt(), ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue,
                                    cbValueMax, pcbValue);
    });
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLBulkOperations", 0, "SQLBulkOperations(%p,%d)\n",
                 StatementHandle, Operation);
    return f.run([&] { return kiv_SQLBulkOperations(f.stmt(), Operation); });
}

// May come from a second thread while another call on the same connection waits for its reply. The
// worker then sends nothing, since a second request would corrupt the stream, and returns
// SQL_ERROR with HY018. When the cancel succeeds it sets dae_param to -1 and last_execute_result
// to SQL_SUCCESS, so the next SQLExecute sends its parameters afresh instead of resuming.
SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLCancel", 0, "SQLCancel(%p)\n", StatementHandle);
    return f.run([&] { return kiv_SQLCancel(f.stmt()); });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLCloseCursor", 0, "SQLCloseCursor(%p)\n", StatementHandle);
    return f.run([&] { return kiv_SQLCloseCursor(f.stmt()); });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                  SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength,
                                  SQLLEN *NumericAttribute)
{
    // The three output pointers are traced as addresses, because the line is composed before the
    // worker has written anything through them. Reading their targets here would show old
    // contents, or fail on a null pointer.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLColAttribute", 0, "SQLColAttribute(%p,%u,%u,%p,%d,%p,%p)\n",
                 StatementHandle, ColumnNumber, FieldIdentifier, static_cast<const void *>(CharacterAttribute),
                 BufferLength, static_cast<const void *>(StringLength), static_cast<const void *>(NumericAttribute));
    return f.run([&] {
        return kiv_SQLColAttribute(f.stmt(), ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                   StringLength, NumericAttribute);
    });
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                      SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName,
                                      SQLSMALLINT cbTableName, SQLCHAR *szColumnName, SQLSMALLINT cbColumnName)
{
    // A second view of each name, made for the trace alone and built before the frame because the
    // frame's constructor takes it. The worker gets the application's own pointer and length
    // instead, so null pointers and SQL_NTS reach it as they were given.
    const kivc_shown_name n0 = kivc_show_name(szCatalogName, cbCatalogName);
    const kivc_shown_name n1 = kivc_show_name(szSchemaName, cbSchemaName);
    const kivc_shown_name n2 = kivc_show_name(szTableName, cbTableName);
    const kivc_shown_name n3 = kivc_show_name(szColumnName, cbColumnName);
    // Each %.*s consumes an int precision and then the text, so length has to come before text.
    // The application's own length follows as %d: a shown name of length 5 and text SALES, passed
    // in with SQL_NTS, prints as "SALES,-3". The precision also means the text need not end in a
    // zero byte.
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLColumnPrivileges", 0,
                 "SQLColumnPrivileges(%p,%.*s,%d,%.*s,%d,%.*s,%d,%.*s,%d)\n", hstmt, n0.length, n0.text, cbCatalogName,
                 n1.length, n1.text, cbSchemaName, n2.length, n2.text, cbTableName, n3.length, n3.text, cbColumnName);
    return f.run([&] {
        // The position in this array is what tells one name from another: catalog, schema, table,
        // column. All entries have the same type, so a swapped pair would still compile and would
        // query the wrong thing. The array is local to the lambda and lives until kiv_catalog_call
        // returns.
        const kivc_name names[] = {{szCatalogName, cbCatalogName},
                                   {szSchemaName, cbSchemaName},
                                   {szTableName, cbTableName},
                                   {szColumnName, cbColumnName}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::column_privileges, names);
    });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR *CatalogName, SQLSMALLINT NameLength1,
                             SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3,
                             SQLCHAR *ColumnName, SQLSMALLINT NameLength4)
{
    const kivc_shown_name n0 = kivc_show_name(CatalogName, NameLength1);
    const kivc_shown_name n1 = kivc_show_name(SchemaName, NameLength2);
    const kivc_shown_name n2 = kivc_show_name(TableName, NameLength3);
    const kivc_shown_name n3 = kivc_show_name(ColumnName, NameLength4);
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLColumns", 0, "SQLColumns(%p,%.*s,%d,%.*s,%d,%.*s,%d,%.*s,%d)\n",
                 StatementHandle, n0.length, n0.text, NameLength1, n1.length, n1.text, NameLength2, n2.length, n2.text,
                 NameLength3, n3.length, n3.text, NameLength4);
    return f.run([&] {
        // Same four positions as for column privileges; the kivc_catalog value alone tells the
        // shared worker which of the two questions is being asked.
        const kivc_name names[] = {
            {CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3}, {ColumnName, NameLength4}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::columns, names);
    });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR *ColumnName,
                                 SQLSMALLINT BufferLength, SQLSMALLINT *NameLength, SQLSMALLINT *DataType,
                                 SQLULEN *ColumnSize, SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable)
{
    // ColumnName is an output buffer here, so it is traced as an address and not as text, unlike
    // the names that go into the catalog functions.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLDescribeCol", 0, "SQLDescribeCol(%p,%u,%p,%d,%p,%p,%p,%p,%p)\n",
                 StatementHandle, ColumnNumber, static_cast<const void *>(ColumnName), BufferLength,
                 static_cast<const void *>(NameLength), static_cast<const void *>(DataType),
                 static_cast<const void *>(ColumnSize), static_cast<const void *>(DecimalDigits),
                 static_cast<const void *>(Nullable));
    return f.run([&] {
        return kiv_SQLDescribeCol(f.stmt(), ColumnNumber, ColumnName, BufferLength, NameLength, DataType, ColumnSize,
                                  DecimalDigits, Nullable);
    });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT *pfSqlType, SQLULEN *pcbParamDef,
                                   SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable)
{
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLDescribeParam", 0, "SQLDescribeParam(%p,%u,%p,%p,%p,%p)\n", hstmt, ipar,
                 static_cast<const void *>(pfSqlType), static_cast<const void *>(pcbParamDef),
                 static_cast<const void *>(pibScale), static_cast<const void *>(pfNullable));
    return f.run([&] { return kiv_SQLDescribeParam(f.stmt(), ipar, pfSqlType, pcbParamDef, pibScale, pfNullable); });
}

// Runs a text in one call: the worker checks it, sends the parameter-operation array and the bound
// inputs, executes, and then collects statuses and outputs. For an ODBC 2 application on a
// connection with DBC_OPT_MAPEXECDIRECT, it goes through sql_prepare and sql_execute instead.
// SQL_NEED_DATA sets dae_origin to DAE_EXEC_DIRECT.
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR *StatementText, SQLINTEGER TextLength)
{
    // Only the address and length of the text are traced, because neither has been checked yet.
    // The worker refuses a null text with HY009 and a negative length other than SQL_NTS with
    // HY090, and logs the text itself only after those checks.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLExecDirect", 0, "SQLExecDirect(%p,%p,%ld)\n", StatementHandle,
                 static_cast<const void *>(StatementText), static_cast<long>(TextLength));
    return f.run([&] { return kiv_SQLExecDirect(f.stmt(), StatementText, TextLength); });
}

// Runs the prepared statement. If the previous execution ended in SQL_STILL_EXECUTING, this call
// is taken as its continuation and the bound parameters are not sent again; otherwise they go out
// first. SQL_NEED_DATA is passed back to the application with dae_origin set to DAE_EXECUTE, which
// sets it apart from a direct execution.
SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLExecute", 0, "SQLExecute(%p)\n", StatementHandle);
    return f.run([&] { return kiv_SQLExecute(f.stmt()); });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLFetch", 0, "SQLFetch(%p)\n", StatementHandle);
    return f.run([&] { return kiv_SQLFetch(f.stmt()); });
}

// FetchOffset is signed because a relative or absolute position may count backwards, so the trace
// uses %ld: an offset of -2 prints as -2.
SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLFetchScroll", 0, "SQLFetchScroll(%p,%d,%ld)\n", StatementHandle,
                 FetchOrientation, static_cast<long>(FetchOffset));
    return f.run([&] { return kiv_SQLFetchScroll(f.stmt(), FetchOrientation, FetchOffset); });
}

// Takes two tables, the primary key side first and the foreign key side second. Either side may be
// the one the application leaves out, so both are passed on without a check here.
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR *szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                                 SQLCHAR *szPkSchemaName, SQLSMALLINT cbPkSchemaName, SQLCHAR *szPkTableName,
                                 SQLSMALLINT cbPkTableName, SQLCHAR *szFkCatalogName, SQLSMALLINT cbFkCatalogName,
                                 SQLCHAR *szFkSchemaName, SQLSMALLINT cbFkSchemaName, SQLCHAR *szFkTableName,
                                 SQLSMALLINT cbFkTableName)
{
    const kivc_shown_name n0 = kivc_show_name(szPkCatalogName, cbPkCatalogName);
    const kivc_shown_name n1 = kivc_show_name(szPkSchemaName, cbPkSchemaName);
    const kivc_shown_name n2 = kivc_show_name(szPkTableName, cbPkTableName);
    const kivc_shown_name n3 = kivc_show_name(szFkCatalogName, cbFkCatalogName);
    const kivc_shown_name n4 = kivc_show_name(szFkSchemaName, cbFkSchemaName);
    const kivc_shown_name n5 = kivc_show_name(szFkTableName, cbFkTableName);
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLForeignKeys", 0,
                 "SQLForeignKeys(%p,%.*s,%d,%.*s,%d,%.*s,%d,%.*s,%d,%.*s,%d,%.*s,%d)\n", hstmt, n0.length, n0.text,
                 cbPkCatalogName, n1.length, n1.text, cbPkSchemaName, n2.length, n2.text, cbPkTableName, n3.length,
                 n3.text, cbFkCatalogName, n4.length, n4.text, cbFkSchemaName, n5.length, n5.text, cbFkTableName);
    return f.run([&] {
        // Entries 0 to 2 are the primary key table's catalog, schema and name; entries 3 to 5 are
        // the same for the foreign key table. Exchanging the halves would compile and reverse the
        // direction of the lookup.
        const kivc_name names[] = {{szPkCatalogName, cbPkCatalogName}, {szPkSchemaName, cbPkSchemaName},
                                   {szPkTableName, cbPkTableName},     {szFkCatalogName, cbFkCatalogName},
                                   {szFkSchemaName, cbFkSchemaName},   {szFkTableName, cbFkTableName}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::foreign_keys, names);
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option)
{
    // Null for an option that has no name, so the result must be tested before it is given to %s,
    // where a null pointer is undefined behaviour.
    const char *option = kivc_free_stmt_option_name(Option);
    // An option without a name is traced as "?", so its number does not appear on this line.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLFreeStmt", 0, "SQLFreeStmt(%p,%s)\n", StatementHandle,
                 option ? option : "?");
    // The worker receives the raw option, named or not; the lookup above decides nothing about
    // whether the call is accepted.
    return f.run([&] { return kiv_SQLFreeStmt(f.stmt(), Option); });
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName, SQLSMALLINT BufferLength,
                                   SQLSMALLINT *NameLength)
{
    // CursorName is a buffer still to be filled, so its address is traced along with its size.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLGetCursorName", 0, "SQLGetCursorName(%p,%p,%d,%p)\n",
                 StatementHandle, static_cast<const void *>(CursorName), BufferLength,
                 static_cast<const void *>(NameLength));
    return f.run([&] { return kiv_SQLGetCursorName(f.stmt(), CursorName, BufferLength, NameLength); });
}

// Takes the same arguments as SQLBindCol but uses them at once: the value is written to
// TargetValue during this call, and the buffer is not remembered for later fetches.
SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN *StrLen_or_Ind)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLGetData", 0, "SQLGetData(%p,%u,%d,%p,%ld,%p)\n",
                 StatementHandle, ColumnNumber, TargetType, static_cast<const void *>(TargetValue),
                 static_cast<long>(BufferLength), static_cast<const void *>(StrLen_or_Ind));
    return f.run(
        [&] { return kiv_SQLGetData(f.stmt(), ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind); });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER BufferLength, SQLINTEGER *StringLength)
{
    // The one entry point here that gives the frame a flag, FRAME_FULL_NAME; the others pass 0 in
    // that place. The attribute is traced as its number with the text from log_stmt_attr in
    // brackets. That text goes straight to %s with no fallback, so log_stmt_attr has to return a
    // string for unknown attributes too.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLGetStmtAttr", FRAME_FULL_NAME,
                 "SQLGetStmtAttr(%p,%ld[%s],%p,%ld,%p)\n", StatementHandle, static_cast<long>(Attribute),
                 log_stmt_attr(Attribute, nullptr, 2), static_cast<const void *>(Value),
                 static_cast<long>(BufferLength), static_cast<const void *>(StringLength));
    return f.run([&] { return kiv_SQLGetStmtAttr(f.stmt(), Attribute, Value, BufferLength, StringLength); });
}

// Also produces a result set about the data source, but is selected by a type code and not by
// names, so it has a worker of its own and does not pass through kiv_catalog_call.
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLGetTypeInfo", 0, "SQLGetTypeInfo(%p,%d)\n", StatementHandle,
                 DataType);
    return f.run([&] { return kiv_SQLGetTypeInfo(f.stmt(), DataType); });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt)
{
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLMoreResults", 0, "SQLMoreResults(%p)\n", hstmt);
    return f.run([&] { return kiv_SQLMoreResults(f.stmt()); });
}

// The count is known only after the server has answered, so the trace line shows just the pointer.
// The worker logs the number itself under KIVLOG_EXIT, and only if the call succeeded and pcpar is
// not null.
SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT *pcpar)
{
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLNumParams", 0, "SQLNumParams(%p,%p)\n", hstmt,
                 static_cast<const void *>(pcpar));
    return f.run([&] { return kiv_SQLNumParams(f.stmt(), pcpar); });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT *ColumnCount)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLNumResultCols", 0, "SQLNumResultCols(%p,%p)\n", StatementHandle,
                 static_cast<const void *>(ColumnCount));
    return f.run([&] { return kiv_SQLNumResultCols(f.stmt(), ColumnCount); });
}

// Continues an execution that returned SQL_NEED_DATA. The application alternates this call with
// SQLPutData until no parameter is left; dae_origin, set by SQLExecute or SQLExecDirect, records
// which of them began the sequence. Value is an output that receives a pointer, hence the double
// indirection.
SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER *Value)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLParamData", 0, "SQLParamData(%p,%p)\n", StatementHandle,
                 static_cast<const void *>(Value));
    return f.run([&] { return kiv_SQLParamData(f.stmt(), Value); });
}

// Drops what an earlier execution left before it looks at the text: the column attributes, the
// parameter count flag and last_execute_result are reset first. A prepare refused with HY009 or
// HY090 therefore still ends the chance to resume an SQLExecute that was in progress.
SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR *StatementText, SQLINTEGER TextLength)
{
    // TextLength is traced as given. With SQL_NTS the worker counts the closing zero byte as well,
    // so "SELECT 1" is sent as 9 bytes, while an explicit length of 8 is sent as 8.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLPrepare", 0, "SQLPrepare(%p,%p,%ld)\n", StatementHandle,
                 static_cast<const void *>(StatementText), static_cast<long>(TextLength));
    return f.run([&] { return kiv_SQLPrepare(f.stmt(), StatementText, TextLength); });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                 SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName,
                                 SQLSMALLINT cbTableName)
{
    const kivc_shown_name n0 = kivc_show_name(szCatalogName, cbCatalogName);
    const kivc_shown_name n1 = kivc_show_name(szSchemaName, cbSchemaName);
    const kivc_shown_name n2 = kivc_show_name(szTableName, cbTableName);
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLPrimaryKeys", 0, "SQLPrimaryKeys(%p,%.*s,%d,%.*s,%d,%.*s,%d)\n", hstmt,
                 n0.length, n0.text, cbCatalogName, n1.length, n1.text, cbSchemaName, n2.length, n2.text, cbTableName);
    return f.run([&] {
        // Three names, with no column entry. The array is passed without a separate count, so its
        // entries must match what kivc_catalog::primary_keys calls for.
        const kivc_name names[] = {
            {szCatalogName, cbCatalogName}, {szSchemaName, cbSchemaName}, {szTableName, cbTableName}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::primary_keys, names);
    });
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                      SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szProcName,
                                      SQLSMALLINT cbProcName, SQLCHAR *szColumnName, SQLSMALLINT cbColumnName)
{
    const kivc_shown_name n0 = kivc_show_name(szCatalogName, cbCatalogName);
    const kivc_shown_name n1 = kivc_show_name(szSchemaName, cbSchemaName);
    const kivc_shown_name n2 = kivc_show_name(szProcName, cbProcName);
    const kivc_shown_name n3 = kivc_show_name(szColumnName, cbColumnName);
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLProcedureColumns", 0,
                 "SQLProcedureColumns(%p,%.*s,%d,%.*s,%d,%.*s,%d,%.*s,%d)\n", hstmt, n0.length, n0.text, cbCatalogName,
                 n1.length, n1.text, cbSchemaName, n2.length, n2.text, cbProcName, n3.length, n3.text, cbColumnName);
    return f.run([&] {
        // The third entry is a procedure name here, where the column functions have a table name;
        // the kivc_catalog value is what gives the position its meaning.
        const kivc_name names[] = {{szCatalogName, cbCatalogName},
                                   {szSchemaName, cbSchemaName},
                                   {szProcName, cbProcName},
                                   {szColumnName, cbColumnName}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::procedure_columns, names);
    });
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szProcName,
                                SQLSMALLINT cbProcName)
{
    const kivc_shown_name n0 = kivc_show_name(szCatalogName, cbCatalogName);
    const kivc_shown_name n1 = kivc_show_name(szSchemaName, cbSchemaName);
    const kivc_shown_name n2 = kivc_show_name(szProcName, cbProcName);
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLProcedures", 0, "SQLProcedures(%p,%.*s,%d,%.*s,%d,%.*s,%d)\n", hstmt,
                 n0.length, n0.text, cbCatalogName, n1.length, n1.text, cbSchemaName, n2.length, n2.text, cbProcName);
    return f.run([&] {
        // The same list as for the procedure's columns, without the column name at the end.
        const kivc_name names[] = {
            {szCatalogName, cbCatalogName}, {szSchemaName, cbSchemaName}, {szProcName, cbProcName}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::procedures, names);
    });
}

// StrLen_or_Ind may be an indicator and not a length. SQL_NULL_DATA is -1, so the value has to
// stay signed both in the trace and on its way to the worker; Data is not read here for that
// reason.
SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLPutData", 0, "SQLPutData(%p,%p,%ld)\n", StatementHandle,
                 static_cast<const void *>(Data), static_cast<long>(StrLen_or_Ind));
    return f.run([&] { return kiv_SQLPutData(f.stmt(), Data, StrLen_or_Ind); });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN *RowCount)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLRowCount", 0, "SQLRowCount(%p,%p)\n", StatementHandle,
                 static_cast<const void *>(RowCount));
    return f.run([&] { return kiv_SQLRowCount(f.stmt(), RowCount); });
}

// The name is an input, yet it is traced by address and length only. It is passed on unchecked,
// and NameLength may be SQL_NTS.
SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName, SQLSMALLINT NameLength)
{
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLSetCursorName", 0, "SQLSetCursorName(%p,%p,%d)\n",
                 StatementHandle, static_cast<const void *>(CursorName), NameLength);
    return f.run([&] { return kiv_SQLSetCursorName(f.stmt(), CursorName, NameLength); });
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock)
{
    // SQLSETPOSIROW differs in width between platforms, so the row is cast to match %lu; the
    // worker gets irow in its own type.
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLSetPos", 0, "SQLSetPos(%p,%lu,%u,%u)\n", hstmt,
                 static_cast<unsigned long>(irow), fOption, fLock);
    return f.run([&] { return kiv_SQLSetPos(f.stmt(), irow, fOption, fLock); });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER StringLength)
{
    // Value is either a pointer or an integer carried in the pointer, depending on the attribute.
    // It is therefore printed with %p and never dereferenced here: a row array size of 10 shows up
    // as the pointer value 10.
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLSetStmtAttr", 0, "SQLSetStmtAttr(%p,%ld,%p,%ld)\n",
                 StatementHandle, static_cast<long>(Attribute), static_cast<const void *>(Value),
                 static_cast<long>(StringLength));
    return f.run([&] { return kiv_SQLSetStmtAttr(f.stmt(), Attribute, Value, StringLength); });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLCHAR *CatalogName,
                                    SQLSMALLINT NameLength1, SQLCHAR *SchemaName, SQLSMALLINT NameLength2,
                                    SQLCHAR *TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                    SQLUSMALLINT Nullable)
{
    const kivc_shown_name n0 = kivc_show_name(CatalogName, NameLength1);
    const kivc_shown_name n1 = kivc_show_name(SchemaName, NameLength2);
    const kivc_shown_name n2 = kivc_show_name(TableName, NameLength3);
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLSpecialColumns", 0,
                 "SQLSpecialColumns(%p,%u,%.*s,%d,%.*s,%d,%.*s,%d,%u,%u)\n", StatementHandle, IdentifierType, n0.length,
                 n0.text, NameLength1, n1.length, n1.text, NameLength2, n2.length, n2.text, NameLength3, Scope,
                 Nullable);
    return f.run([&] {
        const kivc_name names[] = {{CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3}};
        // The arguments that are not names travel in the options struct. This call assigns
        // identifier_type, scope and nullable, while SQLStatistics assigns unique and reserved in
        // the same struct, so what may be read from it depends on the kivc_catalog value passed
        // beside it.
        kivc_catalog_options opts;
        opts.identifier_type = IdentifierType;
        opts.scope = Scope;
        opts.nullable = Nullable;
        return kiv_catalog_call(f.stmt(), kivc_catalog::special_columns, names, opts);
    });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR *CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName,
                                SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved)
{
    const kivc_shown_name n0 = kivc_show_name(CatalogName, NameLength1);
    const kivc_shown_name n1 = kivc_show_name(SchemaName, NameLength2);
    const kivc_shown_name n2 = kivc_show_name(TableName, NameLength3);
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLStatistics", 0,
                 "SQLStatistics(%p,%.*s,%d,%.*s,%d,%.*s,%d,%u,%u)\n", StatementHandle, n0.length, n0.text, NameLength1,
                 n1.length, n1.text, NameLength2, n2.length, n2.text, NameLength3, Unique, Reserved);
    return f.run([&] {
        const kivc_name names[] = {{CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3}};
        // Only the two fields that belong to statistics are assigned. Both values are copied
        // through as the application gave them, with no range check at this level.
        kivc_catalog_options opts;
        opts.unique = Unique;
        opts.reserved = Reserved;
        return kiv_catalog_call(f.stmt(), kivc_catalog::statistics, names, opts);
    });
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                     SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName,
                                     SQLSMALLINT cbTableName)
{
    const kivc_shown_name n0 = kivc_show_name(szCatalogName, cbCatalogName);
    const kivc_shown_name n1 = kivc_show_name(szSchemaName, cbSchemaName);
    const kivc_shown_name n2 = kivc_show_name(szTableName, cbTableName);
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLTablePrivileges", 0, "SQLTablePrivileges(%p,%.*s,%d,%.*s,%d,%.*s,%d)\n",
                 hstmt, n0.length, n0.text, cbCatalogName, n1.length, n1.text, cbSchemaName, n2.length, n2.text,
                 cbTableName);
    return f.run([&] {
        // The same three positions as for primary keys; kivc_catalog::table_privileges alone makes
        // it a different query.
        const kivc_name names[] = {
            {szCatalogName, cbCatalogName}, {szSchemaName, cbSchemaName}, {szTableName, cbTableName}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::table_privileges, names);
    });
}

SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR *CatalogName, SQLSMALLINT NameLength1,
                            SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3,
                            SQLCHAR *TableType, SQLSMALLINT NameLength4)
{
    const kivc_shown_name n0 = kivc_show_name(CatalogName, NameLength1);
    const kivc_shown_name n1 = kivc_show_name(SchemaName, NameLength2);
    const kivc_shown_name n2 = kivc_show_name(TableName, NameLength3);
    const kivc_shown_name n3 = kivc_show_name(TableType, NameLength4);
    kivc_frame f(KIVC_HANDLE_STMT, StatementHandle, "SQLTables", 0, "SQLTables(%p,%.*s,%d,%.*s,%d,%.*s,%d,%.*s,%d)\n",
                 StatementHandle, n0.length, n0.text, NameLength1, n1.length, n1.text, NameLength2, n2.length, n2.text,
                 NameLength3, n3.length, n3.text, NameLength4);
    return f.run([&] {
        // The fourth entry is the table type, not a column name as in SQLColumns. It is text with
        // a length like the others, so it fits the same name array and needs no options struct.
        const kivc_name names[] = {
            {CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3}, {TableType, NameLength4}};
        return kiv_catalog_call(f.stmt(), kivc_catalog::tables, names);
    });
}

// The ODBC 2 form of a scrolling fetch. The row count and the row status array come as arguments,
// where SQLFetchScroll has no place for them in its signature, so it has a separate worker.
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN *pcrow,
                                   SQLUSMALLINT *rgfRowStatus)
{
    // The fetch type is unsigned here and printed with %u, whereas SQLFetchScroll takes a signed
    // orientation. pcrow and rgfRowStatus are outputs, so only their addresses are traced.
    kivc_frame f(KIVC_HANDLE_STMT, hstmt, "SQLExtendedFetch", 0, "SQLExtendedFetch(%p,%u,%ld,%p,%p)\n", hstmt,
                 fFetchType, static_cast<long>(irow), static_cast<const void *>(pcrow),
                 static_cast<const void *>(rgfRowStatus));
    return f.run([&] { return kiv_SQLExtendedFetch(f.stmt(), fFetchType, irow, pcrow, rgfRowStatus); });
}

}  // extern "C"
