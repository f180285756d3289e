// SQLNumResultCols, SQLRowCount, SQLDescribeCol, SQLColAttribute,
// SQLMoreResults and SQLGetTypeInfo (results.h).
//
// The description lives on the server; the client forwards each request and
// adds its own: DISGUISEWIDE reports wide character columns as narrow ones,
// and the class of a column attribute (text or number) decides which of the
// application's outputs travel, so that the server never writes an output
// the application did not mean for that attribute.
#include "results.h"

#include "block_cache.h"
#include "client_diag.h"
#include "column_attributes.h"
#include "kiv_names.h"
#include "kivlog.h"
#include "param_descriptions.h"
#include "rpc_client_calls.h"
#include "transfer_params.h"
#include "transfer_support.h"

namespace {

enum class attribute_class { text, number, refused };

attribute_class class_of(SQLUSMALLINT field)
{
    switch (field) {
    case SQL_COLUMN_NAME:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME: return attribute_class::text;
    case SQL_DESC_CONCISE_TYPE:
    case SQL_COLUMN_LENGTH:
    case SQL_COLUMN_PRECISION:
    case SQL_COLUMN_SCALE:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_SEARCHABLE:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_COUNT:
    case SQL_DESC_TYPE:
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_NULLABLE:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_OCTET_LENGTH: return attribute_class::number;
    default: return attribute_class::refused;
    }
}

SQLSMALLINT narrow_type(SQLSMALLINT t)
{
    switch (t) {
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WCHAR: return SQL_CHAR;
    default: return t;
    }
}

}  // namespace

SQLRETURN kiv_SQLNumResultCols(client_stmt *stmt, SQLSMALLINT *count)
{
    const SQLRETURN rc = sql_num_result_cols(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote, count);
    if (kivc_ok(rc) && count && kivlog_on(KIVLOG_VALUES))
        log_msg("\t(value=%d)\n", *count);
    return rc;
}

SQLRETURN kiv_SQLRowCount(client_stmt *stmt, SQLLEN *count)
{
    const SQLRETURN rc = sql_row_count(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote, count);
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("\tRowCount=%ld\n", count && kivc_ok(rc) ? static_cast<long>(*count) : 0L);
    return rc;
}

SQLRETURN kiv_SQLDescribeCol(client_stmt *stmt, SQLUSMALLINT column, SQLCHAR *name, SQLSMALLINT buffer_length,
                             SQLSMALLINT *name_length, SQLSMALLINT *data_type, SQLULEN *column_size,
                             SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (buffer_length < 0)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    std::int32_t capacity = name ? buffer_length : 0;
    const SQLRETURN rc = sql_describe_col(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(column), &capacity,
                                          reinterpret_cast<char *>(name), buffer_length, name_length, data_type,
                                          column_size, decimal_digits, nullable);
    if (kivc_ok(rc) && kivlog_on(KIVLOG_DETAIL))
        log_msg("\tColumn:%u Name:%s Type:%d Size:%lu DD:%d N:%d\n", column,
                name && buffer_length > 0 ? reinterpret_cast<const char *>(name) : "NULL", data_type ? *data_type : 0,
                column_size ? static_cast<unsigned long>(*column_size) : 0UL, decimal_digits ? *decimal_digits : 0,
                nullable ? *nullable : 0);
    if ((dbc->option_flags & DBC_OPT_DISGUISEWIDE) && data_type) {
        if (kivlog_on(KIVLOG_VALUES))
            log_msg("\tDisguising Wide\n");
        const SQLSMALLINT narrow = narrow_type(*data_type);
        if (narrow != *data_type && kivlog_on(KIVLOG_VALUES))
            log_msg("\t%d disguised as %d\n", *data_type, narrow);
        *data_type = narrow;
    }
    return rc;
}

SQLRETURN kiv_SQLColAttribute(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                              SQLSMALLINT buffer_length, SQLSMALLINT *text_length, SQLLEN *number)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    const attribute_class c = class_of(field);
    if (c == attribute_class::refused)
        return kivc_stmt_fail(stmt, "HY091", 0, "Invalid descriptor field identifier");
    std::int32_t capacity = 0;
    SQLRETURN rc;
    if (c == attribute_class::text) {
        // SQL_NTS included: a text buffer has a length, and a negative one
        // would answer nothing as if it had worked.
        if (buffer_length < 0)
            return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    }
    if (kivc_column_attribute_kept(stmt, column, field, text, buffer_length, text_length, number))
        return SQL_SUCCESS;
    if (c == attribute_class::text) {
        capacity = text ? buffer_length : 0;
        SQLSMALLINT length = 0;
        rc = sql_col_attribute(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(column),
                               static_cast<SQLSMALLINT>(field), &capacity, static_cast<char *>(text), buffer_length,
                               &length, nullptr);
        if (text_length && kivc_ok(rc))
            *text_length = length;
        // Only a text that arrived whole can answer the next request.
        if (rc == SQL_SUCCESS && text && length >= 0 && length < buffer_length)
            kivc_keep_column_attribute(stmt, column, field, static_cast<const char *>(text), length, 0);
    } else {
        SQLLEN value = 0;
        rc = sql_col_attribute(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(column),
                               static_cast<SQLSMALLINT>(field), &capacity, nullptr, 0, nullptr, &value);
        if (number && kivc_ok(rc))
            *number = value;
        if (rc == SQL_SUCCESS)
            kivc_keep_column_attribute(stmt, column, field, nullptr, 0, value);
    }
    if (kivc_ok(rc) && kivlog_on(KIVLOG_VALUES))
        log_col_attribute(column, field,
                          c == attribute_class::text && text && buffer_length > 0 ? static_cast<const char *>(text)
                                                                                  : nullptr,
                          c == attribute_class::number ? number : nullptr);
    return rc;
}

// The ODBC 2 identifiers whose ODBC 3 numbers differ; the rest pass as they are.
SQLUSMALLINT odbc3_field(SQLUSMALLINT field)
{
    switch (field) {
    case SQL_COLUMN_COUNT: return SQL_DESC_COUNT;
    case SQL_COLUMN_NAME: return SQL_DESC_NAME;
    case SQL_COLUMN_NULLABLE: return SQL_DESC_NULLABLE;
    default: return field;
    }
}

// An ODBC 3 date, time or timestamp type code as ODBC 2 names it.
SQLLEN odbc2_type(SQLLEN type)
{
    switch (type) {
    case SQL_TYPE_DATE: return SQL_DATE;
    case SQL_TYPE_TIME: return SQL_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
    default: return type;
    }
}

SQLRETURN kiv_SQLColAttributes(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                               SQLSMALLINT buffer_length, SQLSMALLINT *text_length, SQLLEN *number)
{
    // The count of the result set, whatever the column: a driver need not
    // take SQL_DESC_COUNT as a column attribute (psqlODBC refuses it).
    if (field == SQL_COLUMN_COUNT) {
        SQLSMALLINT count = 0;
        const SQLRETURN rc = kiv_SQLNumResultCols(stmt, &count);
        if (kivc_ok(rc) && number)
            *number = count;
        return rc;
    }
    const SQLRETURN rc =
        kiv_SQLColAttribute(stmt, column, odbc3_field(field), text, buffer_length, text_length, number);
    // An ODBC 3 application is answered in ODBC 3 codes, as the driver
    // manager answers it directly.
    if (kivc_ok(rc) && field == SQL_COLUMN_TYPE && number && kivc_odbc2_application(kivc_stmt_dbc(stmt)))
        *number = odbc2_type(*number);
    return rc;
}

SQLRETURN kiv_SQLDescribeParam(client_stmt *stmt, SQLUSMALLINT number, SQLSMALLINT *data_type, SQLULEN *size,
                               SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable)
{
    if (number == 0)
        return kivc_stmt_fail(stmt, "07009", 0, "Invalid descriptor index");
    // Parameter types are never disguised: the application binds what the
    // driver expects.
    if (stmt->param_descriptions &&
        retrieve_param_description(stmt, number, data_type, size, decimal_digits, nullable) == 0)
        return SQL_SUCCESS;
    // The answer lands here first: a refusal leaves the application's
    // outputs as the driver leaves them, unwritten.
    SQLSMALLINT type = 0, digits = 0, nulls = 0;
    SQLULEN column_size = 0;
    const SQLRETURN rc = sql_describe_param(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote,
                                            static_cast<SQLSMALLINT>(number), &type, &column_size, &digits, &nulls);
    if (!kivc_ok(rc)) {
        if (kivlog_on(KIVLOG_PASSED_ON))
            log_msg("\tServer/Driver's SQLDescribeParam failed\n");
        return rc;
    }
    if (data_type)
        *data_type = type;
    if (size)
        *size = column_size;
    if (decimal_digits)
        *decimal_digits = digits;
    if (nullable)
        *nullable = nulls;
    if (kivlog_on(KIVLOG_DETAIL)) {
        if (data_type)
            log_msg("\tData Type: %d\n", type);
        if (size)
            log_msg("\tSize: %lu\n", static_cast<unsigned long>(column_size));
        if (decimal_digits)
            log_msg("\tDecimal Digits: %d\n", digits);
        if (nullable)
            log_msg("\tNullable: %d\n", nulls);
    }
    return rc;
}

SQLRETURN kiv_SQLMoreResults(client_stmt *stmt)
{
    kivc_forget_column_attributes(stmt);
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    SQLRETURN rc = sql_more_results(dbc->rpc, stmt->peer.remote);
    if (rc == SQL_NO_DATA && !(stmt->flags & STMT_NO_OUTPUT_BOUND_PARAMETERS)) {
        // Output parameters of a procedure are there only after its last result.
        const SQLRETURN outputs = fetch_bound_parameters(stmt, dbc);
        if (!kivc_ok(outputs))
            rc = outputs;
    }
    if (kivc_ok(rc))
        kivc_new_result_set(stmt, 0, rc);
    return rc;
}

SQLRETURN kiv_SQLGetTypeInfo(client_stmt *stmt, SQLSMALLINT data_type)
{
    kivc_forget_column_attributes(stmt);
    const SQLRETURN rc = sql_get_type_info(kivc_stmt_dbc(stmt)->rpc, stmt->peer.remote, data_type);
    if (kivc_ok(rc))
        kivc_new_result_set(stmt, 1, rc);
    return rc;
}
