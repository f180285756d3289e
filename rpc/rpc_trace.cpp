// The RPC trace log; see rpc_trace.h.
#include "rpc_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "rpc_private_file.h"

namespace {

// Writes trace lines through one process-wide file handle. rpc_trace and rpc_trace_mem build each
// line in a stack buffer and pass it to write_text, which opens the file when needed and flushes
// it. rpc_trace_mem takes its hidden flag from the caller and does not ask rpc_call_hides_blocks
// itself.
std::FILE *trace_file = nullptr;

constexpr std::size_t line_size = 512;
constexpr std::size_t mem_shown = 128;

// Calls whose every block is written as hidden.
constexpr std::string_view hidden_calls[] = {"authenticate", "sql_connect", "sql_driver_connect",
                                             "sql_browse_connect"};

void write_text(const char *text)
{
    // A failed open leaves the handle null, so the next line tries again.
    if (trace_file == nullptr)
        trace_file = rpc_open_private(kiv_paths::rpc_trace, true, false);
    if (trace_file == nullptr)
        return;
    std::fputs(text, trace_file);
    std::fflush(trace_file);
}

}  // namespace

void rpc_trace(const char *format, ...) noexcept
{
    char line[line_size];
    va_list ap;
    va_start(ap, format);
    if (std::vsnprintf(line, sizeof line, format, ap) < 0)
        line[0] = '\0';
    va_end(ap);
    write_text(line);
}

void rpc_trace_close() noexcept
{
    if (trace_file != nullptr)
        std::fclose(trace_file);
    // Null makes the next line reopen the file and a second close do nothing.
    trace_file = nullptr;
}

void rpc_trace_mem(const void *data, std::int64_t len, bool hidden) noexcept
{
    // Tested before the pointer, so a hidden block does not even show whether its data was null.
    if (hidden) {
        write_text("mem: <hidden>\n");
        return;
    }
    if (data == nullptr) {
        write_text("mem: <null pointer>\n");
        return;
    }
    // Holds 135 bytes: with 128 bytes shown, the newline lands at index 133 and the terminator at
    // 134.
    char line[sizeof "mem: \n" + mem_shown];
    std::size_t n = len <= 0 ? 0 : static_cast<std::size_t>(len < 128 ? len : 128);
    const auto *p = static_cast<const unsigned char *>(data);
    std::memcpy(line, "mem: ", 5);
    for (std::size_t i = 0; i < n; ++i)
        line[5 + i] = p[i] >= 0x20 && p[i] < 0x7f ? static_cast<char>(p[i]) : '.';
    line[5 + n] = '\n';
    line[6 + n] = '\0';
    write_text(line);
}

bool rpc_call_hides_blocks(const char *call_name) noexcept
{
    if (call_name == nullptr)
        return false;
    for (std::string_view c : hidden_calls)
        if (c == call_name)
            return true;
    return false;
}
