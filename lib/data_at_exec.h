// Data at execution: after an execute, SQLSetPos or SQLBulkOperations
// answered SQL_NEED_DATA, SQLParamData names the parameter or column the
// server's driver asks for (by the address the application bound for it)
// and finishes the execution; SQLPutData sends one piece of its value in the
// wire form of the bound C type.
//
// Serves SQLParamData and SQLPutData.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// Origins of a sequence (client_stmt::dae_origin).
inline constexpr std::int32_t DAE_EXECUTE = 1;
inline constexpr std::int32_t DAE_EXEC_DIRECT = 2;
inline constexpr std::int32_t DAE_SETPOS = 3;
inline constexpr std::int32_t DAE_BULK = 4;

// On a statement that has passed its frame.
SQLRETURN kiv_SQLParamData(client_stmt *stmt, SQLPOINTER *value);
SQLRETURN kiv_SQLPutData(client_stmt *stmt, SQLPOINTER data, SQLLEN length);
