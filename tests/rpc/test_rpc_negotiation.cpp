// Negotiation and the catalogue exchange, byte by byte in both directions,
// the flags each side derives from the peer's parameters, and every way a
// peer that is wrong or stops half-way makes the connect fail.
#include <sys/utsname.h>

#include "rpc_call_test_util.h"
#include "rpc_sysinfo.h"

using namespace rpctest;

namespace {

// Builds the parameter text this side must send in either role, so the server transcript and the
// client's answer are checked against the same string. Numbers 01 to 03 come from uname, 04 is the
// pointer size, 05 the tracing text, 06 the byte order mark and 10 the SQLLEN size. Each value is
// closed by a caret.
std::string own_params()
{
    utsname u{};
    uname(&u);
    return std::string("01:") + u.sysname + "^02:" + u.release + "^03:" + u.machine + "^04:4^05:^06:" +
           native_mark() + "^07:1^10:4^";
}

TEST(NegotiationTranscript, ServerSendsMagicVersionParamsAndCatalogueInOrder)
{
    InProcServer s(PeerParams{}.text());
    ASSERT_EQ(s.connect_rc, 0);
    // The texts end in a NUL, but the "A" and "C" that frame the catalogue are single bytes
    // without one. After the ordinal and name, each argument takes three fields, the first being
    // its flags: 1024 and 2048 are the direction bits, so inout's 3073 is 1024 + 2048 + 1.
    const std::vector<std::string> expected = {
        with_nul("87FA9694"),
        with_nul("1:0:1999-1014-0000000001"),
        with_nul(own_params()),
        "A",
        with_nul("B0!inout!3073!0!n!"),
        with_nul("B1!seen_int16!1025!0!n!2050!0!n!"),
        with_nul("B2!sink_block!1028!0!n!2050!0!n!2050!0!n!"),
        with_nul("B3!give_text!2052!0!n!"),
        with_nul("B4!give_block!1026!0!n!2052!0!n!"),
        with_nul("B5!echo_wv!1280!0!n!2304!0!n!"),
        with_nul("B6!echo_arrays!1032!0!n!1040!0!n!17408!0!n!132096!0!n!263168!0!n!2056!0!n!2064!0!n!"
                 "18432!0!n!133120!0!n!264192!0!n!"),
        with_nul("B7!echo_block!1028!0!n!2052!0!n!"),
        with_nul("B8!echo_scalars!1025!0!n!1026!0!n!1056!0!n!33792!0!n!66560!0!n!1088!0!n!2049!0!n!2050!0!n!"
                 "2080!0!n!34816!0!n!67584!0!n!2112!0!n!"),
        // The RPC handle argument is never listed.
        with_nul("B9!authenticate!1028!0!n!1028!0!n!2050!0!n!"),
        "C",
    };
    // Comparing whole vectors also fixes the number of messages: one extra or missing message
    // fails, not just a changed one.
    EXPECT_EQ(s.negotiation, expected);
    // The number after B is the ordinal. It runs against the table order, so authenticate, the
    // first table entry, gets the highest of the ten, 9, and inout, the last, gets 0.
    EXPECT_EQ(s.ordinal_of("authenticate"), 9);
    EXPECT_EQ(s.ordinal_of("inout"), 0);
}

TEST(NegotiationTranscript, ClientAnswersWithItsParametersAndImportsTheCatalogueByName)
{
    InProcClient c(server_negotiation());
    ASSERT_EQ(c.connect_rc, 0) << c.code();
    std::vector<std::string> sent = c.sent();
    // The client's only message is its parameter text; the magic, the version and the catalogue
    // travel from the server alone.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], with_nul(own_params()));
    EXPECT_EQ(RPCFuncExists(c.h, "authenticate"), 1);
    EXPECT_EQ(RPCFuncExists(c.h, "echo_wv"), 1);
    // A name that the server's catalogue does not list must not be found.
    EXPECT_EQ(RPCFuncExists(c.h, "spare"), 0);
    // Ordinals must match the numbers in the B messages, because the two sides' lists need not
    // agree on position.
    EXPECT_EQ(c.h->name_table.at("authenticate")->ordinal, 9);
    EXPECT_EQ(c.h->name_table.at("inout")->ordinal, 0);
    // The client's list runs in the reverse order of the messages.
    EXPECT_EQ(c.h->call_list.front()->name, "authenticate");
    char info[4];
    EXPECT_EQ(RPCGetInfo(c.h, 1, info, sizeof info), 0);
    EXPECT_STREQ(info, "N");
}

TEST(NegotiationTranscript, TracingTextIsSentCutTo49Characters)
{
    std::string sixty(60, 'y');
    InProcServer s(PeerParams{}.text(), sixty.c_str());
    ASSERT_EQ(s.connect_rc, 0);
    // Message 2 is the parameter text. Searching with the markers on both sides pins the length:
    // 48 or 50 characters would not match, since ^06: has to follow the 49th directly.
    EXPECT_NE(s.negotiation[2].find("^05:" + std::string(49, 'y') + "^06:"), std::string::npos);
}

// One peer description and the complete flag word expected from it, so a stray extra bit fails
// too.
struct FlagCase {
    const char *what;
    PeerParams params;
    std::uint32_t flags;
};

// Starts from the default parameters and applies one edit, so each case differs from the plain
// peer only where it says. The lambdas passed in must capture nothing, or they would not convert
// to a function pointer.
PeerParams with(void (*edit)(PeerParams &))
{
    PeerParams p;
    edit(p);
    return p;
}

TEST(NegotiatedFlags, FollowThePeersParameters)
{
    // This side's sizes are 4, so a peer pointer of 2 sets "differs" (0x2) and "narrower" (0x1),
    // giving 0x33, while 8 sets only 0x2. SQLLEN follows the same pattern with 0x200 and 0x400.
    // Tracing letters count anywhere in the text, as "xca" shows, and y stands for c and a
    // together. A mark of one byte leaves the swap bit 0x40 clear.
    const FlagCase cases[] = {
        {"same widths, compression offered", {}, 0x30},
        {"no compression from the peer", with([](PeerParams &p) { p.compress = "0"; }), 0},
        {"narrower pointer", with([](PeerParams &p) { p.ptr = "2"; }), 0x30 | 0x1 | 0x2},
        {"wider pointer", with([](PeerParams &p) { p.ptr = "8"; }), 0x30 | 0x2},
        {"tracing c", with([](PeerParams &p) { p.tracing = "c"; }), 0x30 | 0x4},
        {"tracing a", with([](PeerParams &p) { p.tracing = "a"; }), 0x30 | 0x8},
        {"tracing y", with([](PeerParams &p) { p.tracing = "y"; }), 0x30 | 0xC},
        {"tracing ca", with([](PeerParams &p) { p.tracing = "xca"; }), 0x30 | 0xC},
        {"opposite byte order", with([](PeerParams &p) { p.mark = reversed_mark(); }), 0x30 | 0x40},
        {"one-byte mark", with([](PeerParams &p) { p.mark = "x"; }), 0x30},
        {"wider SQLLEN", with([](PeerParams &p) { p.sqllen = "8"; }), 0x30 | 0x200},
        {"narrower SQLLEN", with([](PeerParams &p) { p.sqllen = "2"; }), 0x30 | 0x200 | 0x400},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh handle, so no flag can survive from the case before.
        InProcServer s(c.params.text());
        ASSERT_EQ(s.connect_rc, 0) << c.what;
        EXPECT_EQ(s.h->negotiated_flags, c.flags) << c.what;
    }
    // Parameter 08 is appended to the default text and adds 0x80 to the usual 0x30, giving 0xB0.
    InProcServer challenge(PeerParams{}.text() + "08:1^");
    EXPECT_EQ(challenge.h->negotiated_flags, 0x30u | 0x80u);
}

TEST(NegotiatedFlags, OppositeByteOrderIsReportedBySwapInfo)
{
    PeerParams p;
    // Here the client is the side that derives the swap; its flag is read through item 1 of
    // RPCGetInfo, which gives N for a peer of equal byte order.
    p.mark = reversed_mark();
    InProcClient c(server_negotiation(p));
    ASSERT_EQ(c.connect_rc, 0);
    char info[4];
    RPCGetInfo(c.h, 1, info, sizeof info);
    EXPECT_STREQ(info, "Y");
}

TEST(NegotiatedFlags, VmsClientGetsSmallServerFrames)
{
    PeerParams p;
    // The peer's type alone switches the server's frame from 4096 to 1024 bytes.
    p.type = "OpenVMS";
    InProcServer s(p.text());
    ASSERT_EQ(s.connect_rc, 0);
    EXPECT_EQ(s.h->frame_size, 1024);
    InProcServer plain(PeerParams{}.text());
    EXPECT_EQ(plain.h->frame_size, 4096);
}

// A full script of what the server says, and the error code the client must then report.
struct ClientFailure {
    const char *what;
    std::vector<std::string> server_messages;
    int code;
};

// Takes the script by value, so the good one stays intact for the next case. The index must exist,
// since nothing checks it.
std::vector<std::string> replace(std::vector<std::string> m, std::size_t i, const std::string &by)
{
    m[i] = by;
    return m;
}

// Keeps the first n messages; the client then runs out of input where the next one is due.
std::vector<std::string> cut(std::vector<std::string> m, std::size_t n)
{
    m.resize(n);
    return m;
}

TEST(NegotiationFailure, ClientRefusesAWrongServerWithItsCode)
{
    // Positions in the good script: 0 magic, 1 version, 2 parameters, 3 the "A", 4 the first
    // definition. The replacements below rely on this order.
    const auto good = server_negotiation();
    PeerParams no_len;
    std::string text = no_len.text();
    // Drops the text from parameter 10 on. What stays is still well formed, so the missing SQLLEN
    // size is the reason for the refusal.
    text = text.substr(0, text.find("10:"));
    auto dup = test_catalogue_texts();
    // The ordinal 10 is unused and only the name repeats, so this proves that names are checked
    // for duplicates.
    dup.push_back("B10!inout!3073!0!n!");
    auto many_args = test_catalogue_texts();
    std::string b = "B10!big!";
    // One argument more than the limit of 20. Each triple is one that give_block uses legally, so
    // the count is what fails.
    for (int i = 0; i < 21; ++i)
        b += "1026!0!n!";
    many_args.push_back(b);
    // The two length cases are exactly 256 bytes with their NUL: 255 + 1 for the version, 3 + 251
    // + 2 for the parameters. The caret and NUL need an explicit length, or the string would end
    // before the NUL. Cutting to 6 messages leaves two definitions and no closing "C".
    const ClientFailure cases[] = {
        {"magic off by one", replace(good, 0, with_nul("87FA9695")), RPC_BADMGK},
        {"magic without NUL", replace(good, 0, "87FA9694"), RPC_BADMGK},
        {"other major", replace(good, 1, with_nul("2:0:1999-1014-0000000001")), RPC_BADVER},
        {"other minor", replace(good, 1, with_nul("1:1:1999-1014-0000000001")), RPC_BADVER},
        {"bare version", replace(good, 1, with_nul("1")), RPC_BADVER},
        {"other interface", replace(good, 1, with_nul("1:0:1999-1014-0000000002")), RPC_BADUID},
        {"version of 256 bytes", replace(good, 1, std::string(255, '1') + '\0'), RPC_VERSION_TOO_BIG},
        {"parameters of 256 bytes", replace(good, 2, "01:" + std::string(251, 'x') + std::string("^\0", 2)), RPC_PARAMS_TOO_BIG},
        {"last parameter unclosed", replace(good, 2, with_nul("01:x^04:4")), RPC_INVPARAM},
        {"no parameter at all", replace(good, 2, with_nul("garbage")), RPC_BADNEG},
        {"empty parameter text", replace(good, 2, std::string(1, '\0')), RPC_BADNEG},
        {"SQLLEN size missing", replace(good, 2, with_nul(text)), RPC_MISSPARAM},
        {"pointer size not a number", replace(good, 2, with_nul("04:four^10:4^")), RPC_INVPARAM},
        {"pointer size 0", replace(good, 2, with_nul("04:0^10:4^")), RPC_INVPARAM},
        {"catalogue without start", replace(good, 3, "X"), RPC_TRANSPORT},
        {"definition of another kind", replace(good, 4, with_nul("Z1!x!")), RPC_FUNCFAIL},
        {"definition without name", replace(good, 4, with_nul("B1!!")), RPC_FUNCFAIL},
        {"ordinal not a number", replace(good, 4, with_nul("Bx!inout!3073!0!n!")), RPC_FUNCFAIL},
        {"incomplete triple", replace(good, 4, with_nul("B0!inout!3073!0!")), RPC_FUNCFAIL},
        {"flags the runtime cannot carry", replace(good, 4, with_nul("B0!inout!1536!0!n!")), RPC_FUNCFAIL},
        {"block both in and out", replace(good, 4, with_nul("B0!inout!3076!0!n!")), RPC_FUNCFAIL},
        {"more than 20 arguments", server_negotiation({}, many_args), RPC_FUNCFAIL},
        {"duplicate name", server_negotiation({}, dup), RPC_DUPEXPFN},
        {"server stops after the magic", cut(good, 1), RPC_TRANSPORT},
        {"server stops inside the catalogue", cut(good, 6), RPC_TRANSPORT},
    };
    for (const auto &c : cases) {
        InProcClient client(c.server_messages);
        // The connect itself reports only 1; the reason has to be fetched from the handle
        // afterwards.
        EXPECT_EQ(client.connect_rc, 1) << c.what;
        EXPECT_EQ(client.code(), c.code) << c.what;
        // A refused connect must leave the handle in the state that follows setting the options,
        // not half connected.
        EXPECT_EQ(client.h->life_state, RPC_STATE_OPTIONS_SET) << c.what;
        EXPECT_EQ(RPCIsConnected(client.h), 0) << c.what;
    }
}

TEST(NegotiationFailure, ServerRefusesGarbageAndAClientThatLeaves)
{
    // The first text holds no parameter at all, while the second has a sound 04 and then a value
    // without its closing caret, so the codes differ.
    struct Case {
        const char *what;
        std::string params;
        int code;
    } cases[] = {
        {"garbage", "\x16\x03\x01 hello", RPC_BADNEG},
        {"unclosed value", "04:4^10:4", RPC_INVPARAM},
    };
    for (const auto &c : cases) {
        InProcServer s(c.params);
        EXPECT_EQ(s.connect_rc, 1) << c.what;
        EXPECT_EQ(RPCReportError(s.h, nullptr), c.code) << c.what;
        char info[4];
        RPCGetInfo(s.h, 2, info, sizeof info);
        // Item 2 of RPCGetInfo tells the two refusals apart: Y after RPC_BADNEG, N after
        // RPC_INVPARAM.
        EXPECT_STREQ(info, c.code == RPC_BADNEG ? "Y" : "N") << c.what;
    }

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);  // the client is gone before it says anything
    RpcHandle *h = RPCAllocHandle();
    RPCInitialise(h, RPC_MODE_SERVER, fds[0]);
    // The catalogue is exported and the options are set before the connect, so the vanished client
    // is the only thing left to fail.
    RPCExport(h, test_table().data());
    RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(RPCConnect(h, iface, 1, 0), 1);
    EXPECT_EQ(RPCReportError(h, nullptr), RPC_TRANSPORT);
    RPCTerminate(h);
    RPCFreeHandle(h);
    close(fds[0]);
}

TEST(Export, ListRunsInReverseTableOrderWithItsOwnCopies)
{
    RpcHandle *h = RPCAllocHandle();
    ASSERT_EQ(RPCExport(h, test_table().data()), 0);
    // The table ends with an empty entry that marks its end and is not a function, hence one less.
    ASSERT_EQ(h->call_list.size(), test_table().size() - 1);
    EXPECT_EQ(h->call_list.front()->name, "inout");
    EXPECT_EQ(h->call_list.back()->name, "authenticate");
    // Compares addresses, not text: the last list entry is the first table entry, and its name
    // must be stored elsewhere.
    EXPECT_NE(h->call_list.back()->def.name, test_table()[0].name);
    EXPECT_EQ(h->ordinal_table.size(), h->call_list.size());
    // Exporting again replaces the catalogue.
    ASSERT_EQ(RPCExport(h, test_table().data()), 0);
    EXPECT_EQ(h->call_list.size(), test_table().size() - 1);

    // The same argument flags that the client refuses with RPC_FUNCFAIL when they arrive as 3076
    // are refused here at export with RPC_BADARG. The empty second entry ends the table.
    RpcFuncDef bad[2] = {def("bad", nullptr, {RPC_ARG_BLOCK | IN | OUT}), RpcFuncDef{}};
    EXPECT_EQ(RPCExport(h, bad), 1);
    EXPECT_EQ(RPCReportError(h, nullptr), RPC_BADARG);
    RPCFreeHandle(h);
}

TEST(SystemInformation, ComesFromUname)
{
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    // The getters return at most 49 characters, so the expected text is cut in the same way.
    EXPECT_EQ(std::string(QMRPCGetSystemType()), std::string(u.sysname).substr(0, 49));
    EXPECT_EQ(std::string(QMRPCGetSystemInformation()), std::string(u.release).substr(0, 49));
    EXPECT_EQ(std::string(QMRPCGetProcessorType()), std::string(u.machine).substr(0, 49));
    EXPECT_STREQ(QMRPCGetPtrSize(), "4");
    EXPECT_STREQ(QMRPCGetSqlLenSize(), "4");
    EXPECT_GE(QMRPCGetProcessorCount(), 1);
}

}  // namespace
