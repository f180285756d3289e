// One set of calls made two ways in a test program that has the driver's
// entry points compiled in: through the driver itself, as a harness without
// a driver manager calls it (on a bridge data source), and through unixODBC
// loaded apart (on the data source directly), so that a case can be written
// once and its two answers compared.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>

#include <string>

namespace qmtest {

// The ODBC functions the cases call.
struct odbc_api {
    decltype(&::SQLAllocHandle) AllocHandle;
    decltype(&::SQLFreeHandle) FreeHandle;
    decltype(&::SQLSetEnvAttr) SetEnvAttr;
    decltype(&::SQLDriverConnect) DriverConnect;
    decltype(&::SQLDisconnect) Disconnect;
    decltype(&::SQLExecDirect) ExecDirect;
    decltype(&::SQLPrepare) Prepare;
    decltype(&::SQLFetch) Fetch;
    decltype(&::SQLFreeStmt) FreeStmt;
    decltype(&::SQLGetDiagRec) GetDiagRec;
    decltype(&::SQLNumResultCols) NumResultCols;
    decltype(&::SQLDescribeParam) DescribeParam;
    decltype(&::SQLColAttribute) ColAttribute;
    decltype(&::SQLColAttributes) ColAttributes;
    decltype(&::SQLTables) Tables;
    decltype(&::SQLColumns) Columns;
    decltype(&::SQLColumnPrivileges) ColumnPrivileges;
    decltype(&::SQLForeignKeys) ForeignKeys;
    decltype(&::SQLPrimaryKeys) PrimaryKeys;
    decltype(&::SQLProcedureColumns) ProcedureColumns;
    decltype(&::SQLProcedures) Procedures;
    decltype(&::SQLSpecialColumns) SpecialColumns;
    decltype(&::SQLStatistics) Statistics;
    decltype(&::SQLTablePrivileges) TablePrivileges;
};

// The driver's own entry points.
inline odbc_api bridge_api()
{
    return {::SQLAllocHandle,   ::SQLFreeHandle,    ::SQLSetEnvAttr,      ::SQLDriverConnect, ::SQLDisconnect,
            ::SQLExecDirect,    ::SQLPrepare,       ::SQLFetch,           ::SQLFreeStmt,      ::SQLGetDiagRec,
            ::SQLNumResultCols, ::SQLDescribeParam, ::SQLColAttribute,    ::SQLColAttributes, ::SQLTables,
            ::SQLColumns,       ::SQLColumnPrivileges, ::SQLForeignKeys,  ::SQLPrimaryKeys,   ::SQLProcedureColumns,
            ::SQLProcedures,    ::SQLSpecialColumns, ::SQLStatistics,     ::SQLTablePrivileges};
}

template <typename F>
void load_function(void *lib, F *out, const char *name)
{
    *out = reinterpret_cast<F>(::dlsym(lib, name));
}

// unixODBC's; all null when it cannot be loaded.
inline odbc_api direct_api()
{
    odbc_api a{};
    void *lib = ::dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return a;
    load_function(lib, &a.AllocHandle, "SQLAllocHandle");
    load_function(lib, &a.FreeHandle, "SQLFreeHandle");
    load_function(lib, &a.SetEnvAttr, "SQLSetEnvAttr");
    load_function(lib, &a.DriverConnect, "SQLDriverConnect");
    load_function(lib, &a.Disconnect, "SQLDisconnect");
    load_function(lib, &a.ExecDirect, "SQLExecDirect");
    load_function(lib, &a.Prepare, "SQLPrepare");
    load_function(lib, &a.Fetch, "SQLFetch");
    load_function(lib, &a.FreeStmt, "SQLFreeStmt");
    load_function(lib, &a.GetDiagRec, "SQLGetDiagRec");
    load_function(lib, &a.NumResultCols, "SQLNumResultCols");
    load_function(lib, &a.DescribeParam, "SQLDescribeParam");
    load_function(lib, &a.ColAttribute, "SQLColAttribute");
    load_function(lib, &a.ColAttributes, "SQLColAttributes");
    load_function(lib, &a.Tables, "SQLTables");
    load_function(lib, &a.Columns, "SQLColumns");
    load_function(lib, &a.ColumnPrivileges, "SQLColumnPrivileges");
    load_function(lib, &a.ForeignKeys, "SQLForeignKeys");
    load_function(lib, &a.PrimaryKeys, "SQLPrimaryKeys");
    load_function(lib, &a.ProcedureColumns, "SQLProcedureColumns");
    load_function(lib, &a.Procedures, "SQLProcedures");
    load_function(lib, &a.SpecialColumns, "SQLSpecialColumns");
    load_function(lib, &a.Statistics, "SQLStatistics");
    load_function(lib, &a.TablePrivileges, "SQLTablePrivileges");
    return a;
}

// One connection and statement through either set of functions, in an
// environment of the ODBC version given.
struct session {
    odbc_api api;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;

    session(const odbc_api &a, const std::string &connect, SQLULEN version = SQL_OV_ODBC3) : api(a)
    {
        if (!api.AllocHandle)
            return;
        api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0);
        api.AllocHandle(SQL_HANDLE_DBC, env, &dbc);
        connected = SQL_SUCCEEDED(api.DriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0,
                                                    nullptr, SQL_DRIVER_NOPROMPT));
        if (connected)
            api.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~session()
    {
        if (stmt)
            api.FreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            api.Disconnect(dbc);
        if (dbc)
            api.FreeHandle(SQL_HANDLE_DBC, dbc);
        if (env)
            api.FreeHandle(SQL_HANDLE_ENV, env);
    }
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // Record 1 of the statement as "STATE native", "" when there is none.
    std::string state() const
    {
        SQLCHAR s[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(api.GetDiagRec(SQL_HANDLE_STMT, stmt, 1, s, &native, message, sizeof message, &length)))
            return "";
        return std::string(reinterpret_cast<char *>(s)) + " " + std::to_string(native);
    }
    // Its text.
    std::string message() const
    {
        SQLCHAR s[6] = {}, text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        api.GetDiagRec(SQL_HANDLE_STMT, stmt, 1, s, &native, text, sizeof text, &length);
        return reinterpret_cast<char *>(text);
    }
    // The rows left in the result set.
    int rows() const
    {
        int n = 0;
        while (SQL_SUCCEEDED(api.Fetch(stmt)))
            ++n;
        return n;
    }
    // sql run to its end on the statement.
    bool exec(const std::string &sql)
    {
        const SQLRETURN rc = api.ExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        api.FreeStmt(stmt, SQL_CLOSE);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
};

}  // namespace qmtest
