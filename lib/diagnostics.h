// SQLGetDiagRec and SQLGetDiagField over one list per handle: the client's
// own records (those it posted and those it copied from the server) numbered
// from 1, then the records the server holds for the server's handle, read
// remotely. Diagnostic calls never clear diagnostics and post nothing.
#pragma once

#include <sql.h>

// The handle has passed its check by the caller's frame; an unknown handle
// type gives SQL_INVALID_HANDLE.
SQLRETURN kiv_SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR *sqlstate,
                            SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT buffer_length,
                            SQLSMALLINT *text_length);
SQLRETURN kiv_SQLGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                              SQLSMALLINT identifier, SQLPOINTER value, SQLSMALLINT buffer_length,
                              SQLSMALLINT *string_length);

// SQLError on the most specific handle given (already checked): the
// handle's records one per call through its ODBC 2 error cursor, each
// SQLSTATE in its ODBC 2 form, then SQL_NO_DATA_FOUND with "00000".
SQLRETURN kiv_SQLError(SQLSMALLINT handle_type, SQLHANDLE handle, SQLCHAR *sqlstate, SQLINTEGER *native,
                       SQLCHAR *message, SQLSMALLINT buffer_length, SQLSMALLINT *text_length);
