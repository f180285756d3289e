// The entry-point frame.
#include "entry_frame.h"

#include <cstdarg>
#include <cstdio>

#include "handle_registry.h"
#include "kivlog.h"
#include "qmrpc.h"

int kivc_client_type(SQLSMALLINT odbc_handle_type)
{
    switch (odbc_handle_type) {
    case SQL_HANDLE_ENV: return KIVC_HANDLE_ENV;
    case SQL_HANDLE_DBC: return KIVC_HANDLE_DBC;
    case SQL_HANDLE_STMT: return KIVC_HANDLE_STMT;
    case SQL_HANDLE_DESC: return KIVC_HANDLE_DESC;
    default: return 0;
    }
}

kivc_frame::kivc_frame(int type, void *handle, const char *name, unsigned options, const char *entry_format, ...)
    : name_(name), type_(type), handle_(handle), full_name_((options & FRAME_FULL_NAME) != 0),
      keep_diags_((options & FRAME_KEEP_DIAGS) != 0)
{
    if (kivlog_on(KIVLOG_ENTRY)) {
        char line[1024];
        va_list ap;
        va_start(ap, entry_format);
        std::vsnprintf(line, sizeof line, entry_format, ap);
        va_end(ap);
        log_msg("%s", line);
    }
    passed_ = check(type, options);
}

bool kivc_frame::check(int type, unsigned options)
{
    if (type == 0)
        return true;
    if (kivc_chk_handle(type, handle_) != 0) {
        result_ = SQL_INVALID_HANDLE;
        reason_ = "invalid handle";
        return false;
    }
    switch (type) {
    case KIVC_HANDLE_ENV: diag_ = &env()->diag; break;
    case KIVC_HANDLE_DBC:
        dbc_ = static_cast<client_dbc *>(handle_);
        diag_ = &dbc_->diag;
        break;
    case KIVC_HANDLE_STMT:
        dbc_ = static_cast<client_dbc *>(stmt()->connection);
        diag_ = &stmt()->diag;
        break;
    default:
        dbc_ = desc()->connection;
        diag_ = &desc()->diag;
        break;
    }
    if (!(options & FRAME_KEEP_DIAGS)) {
        clear_error_list(diag_);
        cleared_ = true;
        if (dbc_ && kivc_chk_handle(KIVC_HANDLE_DBC, dbc_) == 0)
            calls_at_entry_ = RPCCallCount(dbc_->rpc);
    }

    if (type == KIVC_HANDLE_STMT || type == KIVC_HANDLE_DESC) {
        if (kivc_chk_handle(KIVC_HANDLE_DBC, dbc_) != 0) {
            dbc_ = nullptr;
            result_ = internal_error(KIVC_NATIVE_NO_DBC);
            reason_ = "invalid dbc";
            return false;
        }
        if (!dbc_->rpc) {
            result_ = internal_error(KIVC_NATIVE_NO_LINK);
            reason_ = "no RPC handle";
            return false;
        }
    } else if (type == KIVC_HANDLE_DBC && !dbc_->rpc && (options & (FRAME_LINK_08003 | FRAME_LINK_HY010))) {
        result_ = (options & FRAME_LINK_HY010) ? fail("HY010", 0, "Function sequence error")
                                               : fail("08003", 0, "Connection does not exist");
        reason_ = "not connected";
        return false;
    }
    return true;
}

// The runtime reports a failed link once, to the error callback, which posts
// 08S01 on the connection and its statements; every later remote call on the
// link fails at once and silently, and the callback's records are gone with
// the diagnostics each entry point clears. Such a call would otherwise fail
// with nothing to read, its server's records out of reach.
void kivc_frame::say_link_failed()
{
    if (result_ != SQL_ERROR || keep_diags_ || !dbc_ || !diag_ || diag_->record_count != 0)
        return;
    // The worker may have freed what it was given.
    if (kivc_chk_handle(type_, handle_) != 0 || kivc_chk_handle(KIVC_HANDLE_DBC, dbc_) != 0 || !dbc_->link_dead)
        return;
    kivc_fail(diag_, server_name(), "08S01", KIVC_NATIVE_LINK_FAILURE, "Communication link failure");
}

// A call that made no remote call has no server records of its own: those
// the server still holds are an earlier call's.
void kivc_frame::mark_peer_records()
{
    if (!cleared_ || !dbc_ || !diag_)
        return;
    if (kivc_chk_handle(type_, handle_) != 0 || kivc_chk_handle(KIVC_HANDLE_DBC, dbc_) != 0 || !dbc_->rpc)
        return;
    if (RPCCallCount(dbc_->rpc) == calls_at_entry_)
        diag_->flags |= DIAG_PEER_STALE;
}

const char *kivc_frame::server_name() const
{
    return dbc_ ? kivc_server_name(dbc_) : nullptr;
}

SQLRETURN kivc_frame::fail(const char *sqlstate, long native, const char *format, ...)
{
    char text[DIAG_MESSAGE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (!diag_)
        return SQL_ERROR;
    return kivc_fail(diag_, server_name(), sqlstate, native, "%s", text);
}

SQLRETURN kivc_frame::internal_error(long native)
{
    // The name without its "SQL" prefix.
    return fail("HY000", native, "General error: Internal client error (%s)", full_name_ ? name_ : name_ + 3);
}

void kivc_frame::exit_line() const
{
    if (!kivlog_on(KIVLOG_EXIT))
        return;
    if (result_ == SQL_INVALID_HANDLE)
        log_msg("-%s()=SQL_INVALID_HANDLE\n", name_);
    else if (reason_)
        log_msg("-%s()=%d (%s)\n", name_, result_, reason_);
    else
        log_msg("-%s()=%d\n", name_, result_);
}
