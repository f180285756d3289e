// The server's own handlers behind their generated stubs, every call driven
// the way the RPC runtime drives it: empty inputs, no output capacity and
// forged handles. The program links these objects (the written handlers and
// the failing defaults of the others), so this is what a client that sends
// nonsense meets.
#include <cstdint>

#include <gtest/gtest.h>

#include "rpc_server_calls.h"
#include "service/server_handles.h"
#include "stub_frame.h"

using stubtest::frame;

namespace {

TEST(HandlersBehindStubs, EveryCallAnswersWithoutTouchingMoreThanItWasGiven)
{
    // Each stores a result and never reads or writes outside what it was
    // given (the sanitizer build checks the memory).
    for (const RpcFuncDef *d = __rpc_func_defs; d->name; ++d) {
        frame f(d);
        for (int k = 0; k < f.count - 1; ++k)
            if (f.kind(k) == RPC_ARG_HANDLE && !f.is_output(k))
                f.scalar(k, 0x5EED0000 + k);
        f.scalar(f.count - 1, 0x7777);
        f.run();
        EXPECT_NE(f.value(f.count - 1), 0x7777) << d->name << " stored no result";
    }
    EXPECT_EQ(handle_live_count(), 0u);
}

TEST(HandlersBehindStubs, HandleCallsAnswerInvalidHandleForForgedIdentities)
{
    frame f("sql_free_handle");  // x s h -> result
    f.scalar(1, SQL_HANDLE_STMT);
    f.scalar(2, 0xDEADBEEF);
    f.run();
    EXPECT_EQ(f.result16(), SQL_INVALID_HANDLE);

    frame g("sql_alloc_handle");  // x i s h ^h -> result
    g.scalar(1, SQL_OV_ODBC3);
    g.scalar(2, SQL_HANDLE_DBC);
    g.scalar(3, 0x1234);
    g.run();
    EXPECT_EQ(g.result16(), SQL_INVALID_HANDLE);
    EXPECT_EQ(g.value(4), 0);
}

}  // namespace
