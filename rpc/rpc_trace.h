// The RPC trace log: one process-wide file, opened lazily for appending,
// flushed after every line and closed by every RPCTerminate. Which lines a
// handle writes is decided by the peer during negotiation (the call and value
// tracing flags, rpc_handle.h); the runtime's own internal error lines are
// written always. The log knows nothing of handles.
#pragma once

#include <cstddef>
#include <cstdint>

// Formats one line (cut to 511 characters) and writes it as it is. A log
// that cannot be opened loses the line; tracing never fails a call.
void rpc_trace(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Closes the log; the next line opens it again.
void rpc_trace_close() noexcept;

// The "mem:" line after a block line: the first 128 bytes with every byte
// that is not printable shown as '.'; "<null pointer>" without data, and
// "<hidden>" for a block of a call whose blocks carry secrets.
void rpc_trace_mem(const void *data, std::int64_t len, bool hidden) noexcept;

// Whether the blocks of the named call are never written to the trace: the
// logon and the connect calls carry passwords and connection strings.
bool rpc_call_hides_blocks(const char *call_name) noexcept;

// A value's name as the trace shows it (a missing name is shown as "-").
inline const char *rpc_trace_name(const char *name) { return name ? name : "-"; }
