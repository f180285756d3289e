// The one frame every exported entry point of the driver opens.
//
// In this order: the entry line (log bit 0x1); the handle check (an invalid
// handle returns SQL_INVALID_HANDLE with no diagnostic, there being no record
// to hold one); the clearing of the handle's diagnostics (not for the
// diagnostic calls); for a statement or a descriptor, the owning connection's
// check and its RPC link (HY000 natives 2 and 3 with the internal-error
// text); for a connection call that needs the link, the link in that call's
// own words. Then the worker runs inside run(), which catches whatever the
// worker throws (no exception leaves the library), gives a failure with
// nothing to say on a connection whose link has failed its 08S01, and writes
// the exit line (log bit 0x2). Entry points add nothing of their own to
// these steps.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <new>
#include <utility>

#include "client_diag.h"
#include "client_handles.h"

// Frame options.
inline constexpr unsigned FRAME_KEEP_DIAGS = 0x1;   // the diagnostic calls read, never clear
inline constexpr unsigned FRAME_LINK_08003 = 0x2;   // connection calls: no link is 08003
inline constexpr unsigned FRAME_LINK_HY010 = 0x4;   // connection calls: no link is HY010
inline constexpr unsigned FRAME_FULL_NAME = 0x8;    // the internal-error text keeps the SQL prefix

// The client handle type (KIVC_HANDLE_*) of an ODBC handle type, 0 for none.
int kivc_client_type(SQLSMALLINT odbc_handle_type);

class kivc_frame {
public:
    // type: KIVC_HANDLE_ENV, _DBC, _STMT, _DESC, or 0 for a call that checks
    // no handle (its worker decides). name: the exported function's name.
    kivc_frame(int type, void *handle, const char *name, unsigned options, const char *entry_format, ...)
        __attribute__((format(printf, 6, 7)));
    kivc_frame(const kivc_frame &) = delete;
    kivc_frame &operator=(const kivc_frame &) = delete;

    // Runs the worker when the frame's checks passed, then writes the exit
    // line; the result is the worker's, or the frame's own.
    template <typename Worker>
    SQLRETURN run(Worker &&worker)
    {
        if (passed_) {
            try {
                result_ = std::forward<Worker>(worker)();
            } catch (const std::bad_alloc &) {
                result_ = fail("HY001", 0, "Memory allocation error");
            } catch (...) {
                result_ = internal_error(KIVC_NATIVE_INTERNAL);
            }
            say_link_failed();
            mark_peer_records();
        }
        exit_line();
        return result_;
    }

    client_env *env() const { return static_cast<client_env *>(handle_); }
    client_dbc *dbc() const { return dbc_; }  // the connection itself, or the owner
    client_stmt *stmt() const { return static_cast<client_stmt *>(handle_); }
    client_desc *desc() const { return static_cast<client_desc *>(handle_); }
    diag_header *diag() const { return diag_; }
    const char *name() const { return name_; }
    const char *server_name() const;

    // Posts an "ISO 9075" error on the frame's handle and returns SQL_ERROR.
    SQLRETURN fail(const char *sqlstate, long native, const char *format, ...) __attribute__((format(printf, 4, 5)));
    // HY000 "General error: Internal client error (<name without SQL>)"
    // (with it under FRAME_FULL_NAME).
    SQLRETURN internal_error(long native);
    // The parenthesised reason of the exit line; a literal.
    void reason(const char *text) { reason_ = text; }

private:
    bool check(int type, unsigned options);
    void say_link_failed();
    void mark_peer_records();
    void exit_line() const;

    const char *name_;
    int type_;
    void *handle_;
    diag_header *diag_ = nullptr;
    client_dbc *dbc_ = nullptr;
    const char *reason_ = nullptr;
    SQLRETURN result_ = SQL_SUCCESS;
    bool passed_ = false;
    bool full_name_ = false;
    bool keep_diags_ = false;
    bool cleared_ = false;
    std::uint64_t calls_at_entry_ = 0;
};
