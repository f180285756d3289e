// Every RPC error code and the text that RPCReportError gives for it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rpc_errors.h"
#include "rpc_handle.h"

namespace {

struct CodeText {
    int code;
    const char *text;  // nullptr: the handle's own message is shown
};

// The table of error texts as users see them, in its order.
const std::vector<CodeText> expected_table = {
    {0, "RPC-NOERROR No error currently active"},
    {1, "RPC-INVMODE Mode argument invalid"},
    {2, "RPC-BADSTATE Function called out of sequence"},
    {3, "RPC-NOMEM Memory allocation failed"},
    {4, "RPC-NOTSP No transport found"},
    {5, "RPC-BADARG Invalid argument"},
    {6, "RPC-BADTRAN Invalid transport"},
    {7, nullptr},
    {8, nullptr},
    {9, nullptr},
    {10, "RPC-BADNEG Negotiation fails"},
    {11, "RPC-BADMGK Bad magic number"},
    {12, "RPC-FUNCFAIL Function fails"},
    {13, "RPC-NONAME Function name not in dispatch table"},
    {14, "RPC-BADFUNC Function is invalid"},
    {15, "RPC-EPKT Empty packet received"},
    {16, "RPC-BADSTR Bad start packet received"},
    {17, "RPC-SRTPKT Short packet received"},
    {18, "RPC-TRUNC Data would be lost"},
    {19, "RPC-BADUID, Bad uid - incompatible client and server versions"},
    {20, "RPC-BADVER, Bad Version"},
    {21, "RPC-INTERR, Internal Error"},
    {22, "RPC-INVPARAM, Invalid Parameter"},
    {23, "RPC-MISSPARAM, Missing Parameter"},
    {24, "RPC-TBLFULL, Pointer lookup table full"},
    {25, "RPC-DECOMP, Decompression error"},
    {26, "RPC-HMARSHAL, Handle marshalling error"},
    {27, "RPC-NETLOAD, Failed to load network drivers"},
    {28, "RPC-NOTRNAME, No transport anme located"},
    {29, "RPC-NETINITFAIL, Failed to initialise network layer"},
    {30, "RPC-DUPEXPFN, Duplicate function exported"},
    {999, nullptr},
    {31, "RPC_BADWINSOCK, Failed to initialise Winsock 2"},
    {32, "RPC_BADWINSOCKVER, Unsuitable Winsock version"},
    {33, "RPC_BAD_CHALLENGELEN, Bad challenge length"},
    {34, "RPC_BAD_CHALLENGE, Incorrect challenge response"},
    {35, "RPC_VERSION_TOO_BIG, RPC version string too long"},
    {36, "RPC_PARAMS_TOO_BIG, RPC parameter string too long"},
};

class ReportedError : public ::testing::Test {
protected:
    void SetUp() override { h = RPCAllocHandle(); ASSERT_NE(h, nullptr); }
    void TearDown() override { RPCFreeHandle(h); }
    RpcHandle *h = nullptr;
};

TEST_F(ReportedError, EveryCodeHasItsTextAndIsReturnedItself)
{
    for (const CodeText &row : expected_table) {
        SCOPED_TRACE(row.code);
        rpc_set_error_text(h, row.code, "the transport's own message");
        const char *text = nullptr;
        EXPECT_EQ(RPCReportError(h, &text), row.code);
        EXPECT_STREQ(text, row.text ? row.text : "the transport's own message");
    }
}

TEST_F(ReportedError, TableKeepsTheRequiredOrder)
{
    auto rows = rpc_errmap_rows();
    ASSERT_EQ(rows.size(), expected_table.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].code, expected_table[i].code) << "row " << i;
        EXPECT_STREQ(rows[i].text, expected_table[i].text ? expected_table[i].text : "");
    }
}

TEST_F(ReportedError, CodeMissingFromTheTableHasTheNoMessageText)
{
    for (int code : {37, 100, 998, 1000, -1, -7}) {
        SCOPED_TRACE(code);
        rpc_set_error(h, code);
        const char *text = nullptr;
        EXPECT_EQ(RPCReportError(h, &text), code);
        EXPECT_STREQ(text, "RPC-NOMSG, No message available");
    }
}

TEST_F(ReportedError, EmptyTextCodeWithoutAnyMessageSaysUnknownError)
{
    for (int code : {7, 8, 9, 999}) {
        SCOPED_TRACE(code);
        rpc_set_error(h, code);
        const char *text = nullptr;
        EXPECT_EQ(RPCReportError(h, &text), code);
        EXPECT_STREQ(text, "unknown error");
    }
}

}  // namespace
