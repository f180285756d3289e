// Environment attributes and the process-wide trace and pooling values.
// Serves SQLSetEnvAttr and SQLGetEnvAttr.
#include "attrs.h"

#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client_diag.h"
#include "kivlog.h"
#include "odbc_ini.h"

// Stores and reads environment attributes and switches the process's trace log. Environment values
// sit in client_env, each with a bit in set_flags that tells a value the application set from one
// it did not. The pooling and trace values are globals shared by all handles. Switching the trace
// on looks for a log file only while none is known, then sets the log mask.
std::uint32_t qmkiv_connection_pooling = 0;
std::uint32_t gbl_AttrTrace = 0;
char *gbl_AttrTraceFile = nullptr;

namespace {

constexpr int TRACE_FILE_BYTES = 1024;
constexpr SQLINTEGER ATTR_1065 = 1065;  // answered 1, as the driver always has

SQLRETURN invalid_value(client_env *env)
{
    return kivc_fail(&env->diag, nullptr, "HY024", 0, "Invalid attribute value");
}

// Stores a 0/1 (or 2/3) value and its set-flag; anything else is HY024.
SQLRETURN set_choice(client_env *env, std::uintptr_t value, std::uintptr_t low, std::uintptr_t high,
                     std::uint32_t *field, std::uint32_t flag)
{
    // Both bounds are inclusive. A refused value leaves the field and its flag untouched.
    if (value < low || value > high)
        return invalid_value(env);
    *field = static_cast<std::uint32_t>(value);
    env->set_flags |= flag;
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN kiv_SQLSetEnvAttr(client_env *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    const auto v = reinterpret_cast<std::uintptr_t>(value);
    // Pooling comes before any use of env, which may be null for this attribute. For the same
    // reason a bad value returns SQL_ERROR without a record.
    if (attribute == SQL_ATTR_CONNECTION_POOLING) {
        if (v > SQL_CP_ONE_PER_HENV)
            return SQL_ERROR;
        qmkiv_connection_pooling = static_cast<std::uint32_t>(v);
        return SQL_SUCCESS;
    }
    // The remaining attributes are frozen as soon as the environment has a connection.
    if (env->first_connection)
        return kivc_fail(&env->diag, nullptr, "HY011", 0, "Attribute cannot be set now");
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        return set_choice(env, v, SQL_OV_ODBC2, SQL_OV_ODBC3, &env->odbc_version, ENV_SET_ODBC_VERSION);
    case SQL_ATTR_CP_MATCH:
        return set_choice(env, v, SQL_CP_STRICT_MATCH, SQL_CP_RELAXED_MATCH, &env->cp_match, ENV_SET_CP_MATCH);
    case SQL_ATTR_OUTPUT_NTS:
        return set_choice(env, v, SQL_FALSE, SQL_TRUE, &env->output_nts, ENV_SET_OUTPUT_NTS);
    default:
        return kivc_fail(&env->diag, nullptr, "HY092", 0, "Option type out of range");
    }
}

SQLRETURN kiv_SQLGetEnvAttr(client_env *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER *)
{
    std::uint32_t answer = 0;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
        // The version has no default: until it is set the read fails, and no record is posted. The
        // other attributes fall back to a fixed answer.
        if (!(env->set_flags & ENV_SET_ODBC_VERSION))
            return SQL_ERROR;
        answer = env->odbc_version;
        break;
    case SQL_ATTR_CONNECTION_POOLING: answer = qmkiv_connection_pooling; break;
    case SQL_ATTR_CP_MATCH: answer = (env->set_flags & ENV_SET_CP_MATCH) ? env->cp_match : 0; break;
    case SQL_ATTR_OUTPUT_NTS: answer = (env->set_flags & ENV_SET_OUTPUT_NTS) ? env->output_nts : SQL_TRUE; break;
    case ATTR_1065: answer = 1; break;
    default: return kivc_fail(&env->diag, nullptr, "HY092", 0, "Option type out of range");
    }
    // Exactly four bytes are written, and copying them byte-wise asks no alignment of the caller's
    // buffer.
    if (value)
        std::memcpy(value, &answer, sizeof answer);
    return SQL_SUCCESS;
}

SQLRETURN trace_on(client_dbc *dbc)
{
    // A file already known, from SQL_ATTR_TRACEFILE or an earlier call, takes precedence over the
    // odbc.ini.
    if (!gbl_AttrTraceFile) {
        registry *reg = open_registry();
        char path[TRACE_FILE_BYTES] = {};
        const odbc_profile_fn profile = dbc ? dbc->profile_string : nullptr;
        if (!reg || choose_ini_source(reg, profile, path, sizeof path, nullptr, 0, "odbc") != 0) {
            close_registry(reg);
            return SQL_SUCCESS;
        }
        set_config(reg, path);
        char file[TRACE_FILE_BYTES] = {};
        get_profile_string(reg, 2, "odbc", "TraceFile", "", file, sizeof file);
        close_registry(reg);
        if (file[0] != '\0') {
            // The global owns this heap copy; setting SQL_ATTR_TRACEFILE later frees it.
            gbl_AttrTraceFile = strdup(file);
            if (!gbl_AttrTraceFile)
                return dbc ? kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error")
                           : SQL_ERROR;
            log_set_file(gbl_AttrTraceFile);
        }
    }
    kivlog = 0xFFFFFFFFu;
    return SQL_SUCCESS;
}

SQLRETURN kivc_set_trace(client_dbc *dbc, SQLULEN value)
{
    // Recorded before the switch is attempted, so SQLGetConnectAttr reports the requested value
    // even when trace_on fails.
    gbl_AttrTrace = static_cast<std::uint32_t>(value);
    if (value == SQL_OPT_TRACE_OFF) {
        kivlog = 0;
        log_close();
        return SQL_SUCCESS;
    }
    return trace_on(dbc);
}
