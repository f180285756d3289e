// The RPC trace and the negotiation dump in /tmp (run inside the sandbox,
// which gives the test a private /tmp): the peer's tracing letters switch
// this side's call and value lines on, the blocks of the logon never appear,
// and both files refuse a planted symbolic link.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../../common/kiv_paths.h"
#include "rpc_call_test_util.h"

using namespace rpctest;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so a test can ask
// for "no trace" without a separate existence check.
std::string slurp(const char *path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One client session against a server started with the tracing letters.
std::string traced_session(const char *letters)
{
    // The trace is removed first, so the text returned at the end comes from this session and not
    // from an earlier test.
    unlink(kiv_paths::rpc_trace);
    {
        // The inner block destroys the peer before the trace is read, so the session is over by
        // the time slurp opens the file.
        Loopback peer(ServerOptions{letters, false, true});
        EXPECT_NE(peer.client, nullptr);
        if (peer.client == nullptr)
            return {};
        // The conversions in the name would change the output or write to memory if some layer
        // passed the value on as a printf format.
        char user[] = "alice%s%n";
        char pw[] = "s3cret-pw";
        RpcArgDesc u{0, nullptr, -3, reinterpret_cast<std::uintptr_t>(user), 0};
        RpcArgDesc p{0, nullptr, -3, reinterpret_cast<std::uintptr_t>(pw), 0};
        std::int32_t ok = 0;
        RpcWord words[] = {w(&u), w(&p), w(&ok)};
        EXPECT_EQ(RPCExec(peer.client, "authenticate", 3, words), 0);
        EXPECT_EQ(ok, 1);
        char visible[] = "visible-text";
        char back[32];
        RpcArgDesc in{0, nullptr, -3, reinterpret_cast<std::uintptr_t>(visible), 0};
        RpcArgDesc out{0, nullptr, sizeof back, reinterpret_cast<std::uintptr_t>(back), 0};
        RpcWord ew[] = {w(&in), w(&out)};
        EXPECT_EQ(RPCExec(peer.client, "echo_block", 2, ew), 0);
    }
    return slurp(kiv_paths::rpc_trace);
}

TEST(Trace, LetterYWritesCallAndValueLinesAndHidesTheLogonBlocks)
{
    std::string t = traced_session("y");
    EXPECT_NE(t.find("\nCalling function: authenticate\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\nCalling function: echo_block\n"), std::string::npos);
    // Both logon strings have nine characters, so 10 is the length with the terminating NUL. The
    // length of a hidden block is still traced; its content is not.
    EXPECT_NE(t.find("pushing descriptor n: len=10"), std::string::npos);
    EXPECT_NE(t.find("mem: <hidden>\n"), std::string::npos);
    EXPECT_NE(t.find("mem: visible-text."), std::string::npos);
    // This is the reply value of authenticate, the same 1 that traced_session finds in ok.
    EXPECT_NE(t.find("popped int32 n 1\n"), std::string::npos);
    EXPECT_EQ(t.find("s3cret"), std::string::npos);
    EXPECT_EQ(t.find("alice"), std::string::npos);
    struct stat st{};
    // The permission bits must be exactly 0600: the trace can hold call data such as visible-text,
    // so group and others get no access.
    ASSERT_EQ(stat(kiv_paths::rpc_trace, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Trace, LetterCWritesCallsOnlyAndLetterAValuesOnly)
{
    std::string calls = traced_session("c");
    EXPECT_NE(calls.find("Calling function: echo_block"), std::string::npos);
    EXPECT_EQ(calls.find("pushing"), std::string::npos);
    std::string values = traced_session("a");
    EXPECT_EQ(values.find("Calling function"), std::string::npos);
    EXPECT_NE(values.find("pushing descriptor"), std::string::npos);
    // With no letters the result is empty whether no file was made or nothing was written to it,
    // because traced_session removed the old file.
    std::string none = traced_session(nullptr);
    EXPECT_TRUE(none.empty()) << none;
}

TEST(Trace, APlantedSymbolicLinkIsNeverFollowed)
{
    unlink(kiv_paths::rpc_trace);
    // The target starts with known content, so an open that followed the link would show up either
    // as a truncated file or as appended lines.
    const char *target = "/tmp/trace-target";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target, kiv_paths::rpc_trace), 0);

    {
        Loopback peer(ServerOptions{"y", false, true});
        ASSERT_NE(peer.client, nullptr);
        std::int32_t seen;
        RpcWord words[] = {rpc_word(3), w(&seen)};
        EXPECT_EQ(RPCExec(peer.client, "seen_int16", 2, words), 0);  // tracing never fails a call
    }
    EXPECT_EQ(slurp(target), "keep");
    unlink(kiv_paths::rpc_trace);
}

TEST(NegotiationDump, AMissingWidthParameterLeavesTheDump)
{
    unlink(kiv_paths::rpc_negotiation_dump);
    PeerParams p;
    std::string text = p.text();
    // Cutting at the first "10:" drops that parameter and whatever follows it, so the connect
    // returns 1 and the handle keeps RPC_MISSPARAM.
    text = text.substr(0, text.find("10:"));
    InProcServer s(text);
    EXPECT_EQ(s.connect_rc, 1);
    EXPECT_EQ(RPCReportError(s.h, nullptr), RPC_MISSPARAM);
    std::string dump = slurp(kiv_paths::rpc_negotiation_dump);
    // The value is dumped both as text and as hex bytes: the character 1 is 0x31.
    EXPECT_NE(dump.find("Parameter Number: 7\nParameter Value: 1\n\t0x31,\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Parameter Number: 1\nParameter Value: Linux\n"), std::string::npos);
    EXPECT_NE(dump.find("param buffer:\n0 1 : L i n u x ^ "), std::string::npos);
    EXPECT_NE(dump.find("version buffer:\n0x0 0x0 "), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(kiv_paths::rpc_negotiation_dump, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A planted link is refused; the code stays.
    unlink(kiv_paths::rpc_negotiation_dump);
    const char *target = "/tmp/dump-target";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target, kiv_paths::rpc_negotiation_dump), 0);
    InProcServer again(text);
    EXPECT_EQ(RPCReportError(again.h, nullptr), RPC_MISSPARAM);
    EXPECT_EQ(slurp(target), "keep");
}

}  // namespace
