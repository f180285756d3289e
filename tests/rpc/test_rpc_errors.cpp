// The text that RPCReportError gives for an RPC error code: the texts users
// and logs match (spelling included), the codes whose text is the
// transport's own message, and the fallbacks for a code the table lacks.
#include <string>

#include <gtest/gtest.h>

#include "qmrpc.h"
#include "rpc_errors.h"
#include "rpc_handle.h"

namespace {

class ReportedError : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = RPCAllocHandle();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { RPCFreeHandle(h); }

    // The code RPCReportError returns and its text, after the handle was
    // given code and (when not null) a message of its own.
    std::string report(int code, const char *own_message)
    {
        if (own_message != nullptr)
            rpc_set_error_text(h, code, own_message);
        else
            rpc_set_error(h, code);
        const char *text = nullptr;
        EXPECT_EQ(RPCReportError(h, &text), code);
        return text != nullptr ? text : "(null)";
    }

    RpcHandle *h = nullptr;
};

// Golden rows: what a user reads after a failed negotiation, logon or
// version check, and the rows whose odd spelling logs are matched against.
TEST_F(ReportedError, UserVisibleTextsAreKeptExactly)
{
    const struct {
        int code;
        const char *text;
    } rows[] = {
        {RPC_NOERROR, "RPC-NOERROR No error currently active"},
        {RPC_BADNEG, "RPC-BADNEG Negotiation fails"},
        {RPC_BADUID, "RPC-BADUID, Bad uid - incompatible client and server versions"},
        {RPC_NOTRNAME, "RPC-NOTRNAME, No transport anme located"},
        {RPC_BAD_CHALLENGE, "RPC_BAD_CHALLENGE, Incorrect challenge response"},
        {RPC_PARAMS_TOO_BIG, "RPC_PARAMS_TOO_BIG, RPC parameter string too long"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        // A row with a text of its own shows it, whatever the handle holds.
        EXPECT_EQ(report(row.code, "the transport's own message"), row.text);
        EXPECT_EQ(report(row.code, nullptr), row.text);
    }
}

TEST_F(ReportedError, TransportCodesShowTheHandlesOwnMessageElseUnknownError)
{
    for (int code : {RPC_TRANSPORT, RPC_UNUSED8, RPC_CONNECT, RPC_TRANSPORT_TEXT}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(report(code, "Connection refused"), "Connection refused");
        EXPECT_EQ(report(code, nullptr), "unknown error");
    }
}

TEST_F(ReportedError, CodeMissingFromTheTableHasTheNoMessageText)
{
    for (int code : {37, 100, 998, 1000, -1, -7}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(report(code, nullptr), RPC_NOMSG_TEXT);
        EXPECT_EQ(report(code, "the transport's own message"), "RPC-NOMSG, No message available");
    }
}

TEST(ReportedErrorWithoutHandle, IsABadArgument)
{
    const char *text = nullptr;
    EXPECT_EQ(RPCReportError(nullptr, &text), RPC_BADARG);
    EXPECT_STREQ(text, "RPC-BADARG Invalid argument");
}

}  // namespace
