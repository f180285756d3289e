// Descriptors as the application sees them: fields and records read and set
// on the server's descriptor, with the client's copy of what only the client
// can hold (the application's addresses, the bind offset and type) and of
// what the transfers read, kept in step with the server's.
//
// Serves SQLGetDescField, SQLSetDescField, SQLGetDescRec, SQLSetDescRec and
// SQLCopyDesc. Every worker takes a descriptor that passed the frame's
// checks (its connection valid and linked) and posts on it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// Answered locally for a statement's current APD, ARD, IPD or IRD where the
// client holds the field; otherwise read from the server by the field's
// form. Numbers are written at the field's ODBC width, which is also the
// length returned.
SQLRETURN kiv_SQLGetDescField(client_desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                              SQLINTEGER buffer_length, SQLINTEGER *string_length);

// Sent to the server (BIND_OFFSET_PTR and BIND_TYPE excepted, which only the
// client holds); the client copy changes only after the server took it.
SQLRETURN kiv_SQLSetDescField(client_desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                              SQLINTEGER buffer_length);

// Always the server's answer.
SQLRETURN kiv_SQLGetDescRec(client_desc *desc, SQLSMALLINT record, SQLCHAR *name, SQLSMALLINT buffer_length,
                            SQLSMALLINT *string_length, SQLSMALLINT *type, SQLSMALLINT *sub_type, SQLLEN *length,
                            SQLSMALLINT *precision, SQLSMALLINT *scale, SQLSMALLINT *nullable);

// Refused for an ODBC 2 application (IM001); the pointers travel as
// presence flags.
SQLRETURN kiv_SQLSetDescRec(client_desc *desc, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT sub_type,
                            SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                            SQLLEN *string_length, SQLLEN *indicator);

// The server copies first; after its success the target's client copy
// takes the source's header and record fields. target is the application's
// handle, not yet checked: an invalid one is SQL_INVALID_HANDLE.
SQLRETURN kiv_SQLCopyDesc(client_desc *source, SQLHDESC target);

// ---- shared by the descriptor workers ---------------------------------------------

// Posts an "ISO 9075" error on the descriptor and returns SQL_ERROR.
SQLRETURN kivc_desc_fail(client_desc *desc, const char *sqlstate, long native, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// An application descriptor: one that is, or can only be, an APD or ARD (a
// user descriptor, or a statement's own implicit APD or ARD). Its record
// types are C types.
bool kivc_application_desc(const client_desc *desc);

// The presence flag of an octet-length or indicator pointer set on record r:
// 0 none, 1 set, or 2 when it is the record's other pointer of the pair and
// the descriptor can be a fetch's ARD, whose buffers the server then shares
// as the application does (the server's items per column follow it).
// other: the pair's other pointer as the record holds it after this set.
int kivc_pointer_pair_flag(const client_desc *desc, const void *pointer, const void *other);
