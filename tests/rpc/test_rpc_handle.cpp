// The life cycle of an RPC handle: states and the calls each allows, the
// options it keeps, its callbacks and the caller's private pointer.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rpc_handle.h"

namespace {

// Each test drives one handle through allocate, initialise, set options, connect, disconnect,
// terminate and free, and checks the return value, the error code and the state after each step.
// The fixture allocates a fresh handle and afterwards unwinds it from whatever state the test left
// it in. A refused call returns 1 and puts its reason in the handle, where code() reads it; a
// wrong state is reported as 2. Some tests write handle fields directly to reach a state without a
// peer. The HandleDrivers tests manage their own handles because they exercise the driver list
// that handles share.
class Handle : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = RPCAllocHandle();
        ASSERT_NE(h, nullptr);
    }
    // Unwinds in the order the handle demands: a connected handle refuses RPCTerminate, and one
    // that is not back in the allocated state refuses RPCFreeHandle. Tests may therefore return in
    // any state.
    void TearDown() override
    {
        // googletest runs TearDown even when the assertion in SetUp failed, so h can still be null
        // here.
        if (h == nullptr)
            return;
        if (h->life_state >= RPC_STATE_OPTIONS_SET)
            RPCDisconnect(h);
        if (h->life_state != RPC_STATE_ALLOCATED)
            RPCTerminate(h);
        EXPECT_EQ(RPCFreeHandle(h), 0);
    }
    int code() { return RPCReportError(h, nullptr); }
    // Brings h to the options-set state with transport 1, the BSD sockets driver. A failed ASSERT
    // in here leaves this helper but not the calling test.
    void options_set()
    {
        ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
        ASSERT_EQ(RPCSetTransportOpts(h, 1, "host", "8888", "u", "p", nullptr, nullptr, nullptr), 0);
    }
    RpcHandle *h = nullptr;
};

TEST_F(Handle, StartsUnconnectedInModeMinusOneWithFrames4096)
{
    EXPECT_EQ(h->mode, -1);
    EXPECT_EQ(h->life_state, RPC_STATE_ALLOCATED);
    EXPECT_EQ(h->frame_size, 4096);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(RPCIsConnected(h), 0);
    EXPECT_EQ(RPCLastRPC(h, nullptr), -1);
}

TEST_F(Handle, InitialiseRefusesAModeOtherThanServerOrClient)
{
    const char *text = nullptr;
    EXPECT_EQ(RPCInitialise(h, 2, 0), 1);
    EXPECT_EQ(RPCReportError(h, &text), 1);
    EXPECT_STREQ(text, "RPC-INVMODE Mode argument invalid");
    EXPECT_EQ(h->life_state, RPC_STATE_ALLOCATED);
    EXPECT_EQ(RPCInitialise(h, RPC_MODE_SERVER, 7), 0);
    EXPECT_EQ(h->mode, 0);
    EXPECT_EQ(h->descriptor, 7);
    // A second initialise is refused by state, with code 2, although its arguments are valid; a
    // bad mode gave code 1.
    EXPECT_EQ(RPCInitialise(h, RPC_MODE_SERVER, 7), 1);
    EXPECT_EQ(code(), 2);
}

TEST_F(Handle, ListsTheTwoDriversInTableOrder)
{
    const char *name = nullptr, *desc = nullptr;
    // Before RPCInitialise the call is refused for its state (2); afterwards an index outside 0 to
    // 1 is a bad argument (5), on either side of the range.
    EXPECT_EQ(RPCEnumerateTransports(h, 0, &name, &desc), 1);
    EXPECT_EQ(code(), 2);
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    ASSERT_EQ(RPCEnumerateTransports(h, 0, &name, &desc), 0);
    EXPECT_STREQ(name, "*TTY Driver");
    EXPECT_STREQ(desc, "SYSV TTY interface");
    ASSERT_EQ(RPCEnumerateTransports(h, 1, &name, &desc), 0);
    EXPECT_STREQ(name, "*BSD Driver");
    EXPECT_STREQ(desc, "BSD Sockets Interface");
    EXPECT_EQ(RPCEnumerateTransports(h, 2, &name, &desc), 1);
    EXPECT_EQ(code(), 5);
    EXPECT_EQ(RPCEnumerateTransports(h, -1, &name, &desc), 1);
    EXPECT_EQ(code(), 5);
}

TEST_F(Handle, TransportOptionsNeedAKnownTransport)
{
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    // Index 2 is one past the two drivers. The refusal must leave the state alone, so that the
    // caller can try again with a valid index.
    EXPECT_EQ(RPCSetTransportOpts(h, 2, "h", "1", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(code(), 6);
    EXPECT_EQ(h->life_state, RPC_STATE_INITIALISED);
}

TEST_F(Handle, SecondSetTransportOptsReplacesEveryOptionAndDropsLowLevelOnes)
{
    options_set();
    const RpcLowLOpt pairs[] = {{RPC_LOWL_RCVBUF, "65536"}, {RPC_LOWL_SNDTIMEO, "9"}};
    ASSERT_EQ(RPCSetLowLTransportOpts(h, 2, pairs), 0);
    // The null arguments matter here: host, user and password were set by options_set() and must
    // become empty, not keep their old values.
    ASSERT_EQ(RPCSetTransportOpts(h, 0, nullptr, "9999", nullptr, nullptr, nullptr, "7200", "3"), 0);
    EXPECT_FALSE(h->transport_opts[RPC_TOPT_HOST]);
    EXPECT_EQ(*h->transport_opts[RPC_TOPT_PORT], "9999");
    EXPECT_FALSE(h->transport_opts[RPC_TOPT_USER]);
    EXPECT_FALSE(h->transport_opts[RPC_TOPT_PASSWORD]);
    EXPECT_EQ(*h->transport_opts[RPC_TOPT_IDLE_TIMEOUT], "7200");
    EXPECT_EQ(*h->transport_opts[RPC_TOPT_CONNECT_TIMEOUT], "3");
    for (const auto &o : h->lowl_opts)
        EXPECT_FALSE(o);
    EXPECT_EQ(h->transport_index, 0);
}

TEST_F(Handle, SetTransportOptsKeepsItsOwnCopies)
{
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    char host[] = "server1";
    ASSERT_EQ(RPCSetTransportOpts(h, 1, host, "8888", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // "changed" has seven letters like "server1", so it fits the eight-byte array exactly. A
    // handle that kept the caller's pointer would now show the new text.
    std::strcpy(host, "changed");
    EXPECT_EQ(*h->transport_opts[RPC_TOPT_HOST], "server1");
}

TEST_F(Handle, LowLevelOptionsSkipUnknownIdsAndNeedOptionsSet)
{
    // Ids run from 1 to 6 and are stored at id - 1, so 9 and 0 have no slot. They are passed over
    // without failing the call, and the valid pair between them is still stored.
    const RpcLowLOpt pairs[] = {{9, "x"}, {RPC_LOWL_ATTEMPTS, "3"}, {0, "y"}};
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    EXPECT_EQ(RPCSetLowLTransportOpts(h, 3, pairs), 1);
    EXPECT_EQ(code(), 2);
    ASSERT_EQ(RPCSetTransportOpts(h, 1, "h", "1", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(RPCSetLowLTransportOpts(h, 3, pairs), 0);
    for (int id = 1; id <= 6; ++id) {
        SCOPED_TRACE(id);
        if (id == RPC_LOWL_ATTEMPTS)
            EXPECT_EQ(*h->lowl_opts[id - 1], "3");
        else
            EXPECT_FALSE(h->lowl_opts[id - 1]);
    }
    // A count of 1 with no array is a bad argument, not an empty list.
    EXPECT_EQ(RPCSetLowLTransportOpts(h, 1, nullptr), 1);
    EXPECT_EQ(code(), 5);
}

TEST_F(Handle, LowLevelOptionsDoNotClearAnEarlierError)
{
    options_set();
    // Code 7 is planted first; the successful call below must leave it readable.
    rpc_set_error(h, RPC_TRANSPORT);
    const RpcLowLOpt pairs[] = {{RPC_LOWL_RCVLOWAT, "1"}};
    EXPECT_EQ(RPCSetLowLTransportOpts(h, 1, pairs), 0);
    EXPECT_EQ(code(), 7);
}

TEST_F(Handle, FreeingALiveHandleIsRefusedAndKeepsIt)
{
    options_set();
    EXPECT_EQ(RPCFreeHandle(h), 1);
    EXPECT_EQ(code(), 2);
    EXPECT_EQ(h->life_state, RPC_STATE_OPTIONS_SET);
    EXPECT_EQ(*h->transport_opts[RPC_TOPT_PORT], "8888");
}

TEST_F(Handle, DisconnectNeedsOptionsSet)
{
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    EXPECT_EQ(RPCDisconnect(h), 1);
    EXPECT_EQ(code(), 2);
}

// The callback is a plain function pointer and cannot capture, so it records its calls in globals,
// which the test resets before use.
int terminate_calls = 0;
void *terminate_seen = nullptr;
void count_terminate(void *arg)
{
    ++terminate_calls;
    terminate_seen = arg;
}

TEST_F(Handle, TerminateRunsTheCallbackOnceAndRefusesASecondTime)
{
    terminate_calls = 0;
    int marker = 0;
    EXPECT_EQ(RPCRegisterTerminateFn(h, count_terminate, &marker), 0);
    options_set();
    EXPECT_EQ(RPCTerminate(h), 0);
    EXPECT_EQ(h->life_state, RPC_STATE_ALLOCATED);
    EXPECT_FALSE(h->transport_opts[RPC_TOPT_HOST]);
    // The refused call must not reach the callback, so the count stays at 1. As the handle is
    // already back in the allocated state, TearDown does not terminate it again and the callback
    // cannot run once marker is gone.
    EXPECT_EQ(RPCTerminate(h), 1);
    EXPECT_EQ(code(), 2);
    EXPECT_EQ(terminate_calls, 1);
    EXPECT_EQ(terminate_seen, &marker);
}

TEST_F(Handle, HandleCanBeInitialisedAgainAfterTerminate)
{
    options_set();
    ASSERT_EQ(RPCTerminate(h), 0);
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_SERVER, 3), 0);
    const char *name = nullptr;
    EXPECT_EQ(RPCEnumerateTransports(h, 1, &name, nullptr), 0);
    EXPECT_STREQ(name, "*BSD Driver");
}

TEST(HandleDrivers, DriversStayLoadedWhileAnyHandleIsInitialised)
{
    RpcHandle *a = RPCAllocHandle();
    RpcHandle *b = RPCAllocHandle();
    ASSERT_EQ(RPCInitialise(a, RPC_MODE_CLIENT, 0), 0);
    ASSERT_EQ(RPCInitialise(b, RPC_MODE_CLIENT, 0), 0);
    ASSERT_EQ(RPCTerminate(a), 0);
    // b still connects through its driver: the driver list was not unloaded.
    ASSERT_EQ(RPCSetTransportOpts(b, 1, "127.0.0.1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
              0);
    // Opening fails for want of a port, and that is the point: code 9 with the text about the port
    // shows that the driver was found and ran.
    EXPECT_EQ(rpc_transport_open(b), 1);
    const char *text = nullptr;
    EXPECT_EQ(RPCReportError(b, &text), 9);
    EXPECT_STREQ(text, "Missing Port\n");
    ASSERT_EQ(RPCTerminate(b), 0);
    // With no handle initialised the drivers are gone; a stale index is refused.
    EXPECT_NE(NETTransportName(0, nullptr, nullptr), 0);
    EXPECT_EQ(RPCFreeHandle(a), 0);
    EXPECT_EQ(RPCFreeHandle(b), 0);
}

TEST(HandleDrivers, UnloadedTransportIsReportedWithTheInstancesText)
{
    RpcHandle *h = RPCAllocHandle();
    ASSERT_EQ(RPCInitialise(h, RPC_MODE_CLIENT, 0), 0);
    ASSERT_EQ(RPCSetTransportOpts(h, 1, "127.0.0.1", "1", nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    NETUnload();  // as if the process-wide list had lost the driver
    EXPECT_EQ(rpc_transport_open(h), 1);
    const char *text = nullptr;
    EXPECT_EQ(RPCReportError(h, &text), 999);
    EXPECT_STREQ(text, "Invalid Transport - 1\n");
    // Loads the list again before RPCTerminate, so that the handle is torn down with the drivers
    // present, as RPCInitialise had left them.
    ASSERT_EQ(NETLoad(), 0);
    RPCTerminate(h);
    RPCFreeHandle(h);
}

TEST_F(Handle, GetInfoAnswersOnlyItsTwoItemsIntoARoomyEnoughBuffer)
{
    char buf[8];
    // Two bytes are just enough for one letter and its terminator; the size of 1 tried further
    // down is refused with -1.
    EXPECT_EQ(RPCGetInfo(h, 1, buf, 2), 0);
    EXPECT_STREQ(buf, "N");
    EXPECT_EQ(RPCGetInfo(h, 2, buf, 2), 0);
    EXPECT_STREQ(buf, "N");
    for (int failed : {RPC_BADNEG, RPC_TRANSPORT}) {
        rpc_set_error(h, failed);
        EXPECT_EQ(RPCGetInfo(h, 2, buf, 2), 0);
        EXPECT_STREQ(buf, "Y");
    }
    h->negotiated_flags = RPC_NEG_BYTE_SWAP;
    EXPECT_EQ(RPCGetInfo(h, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Y");
    EXPECT_EQ(RPCGetInfo(h, 2, buf, 1), -1);
    EXPECT_EQ(RPCGetInfo(h, 3, buf, sizeof buf), -1);
    EXPECT_EQ(RPCGetInfo(h, 1, nullptr, 8), -1);
    EXPECT_EQ(RPCGetInfo(nullptr, 1, buf, sizeof buf), -1);
}

TEST_F(Handle, PrivatePointerIsFreedWithTheHandleOnlyWhenAsked)
{
    void *owned = std::malloc(32);
    // With this flag the handle takes ownership, so the test must not free the block itself;
    // TearDown does it through RPCFreeHandle.
    EXPECT_EQ(RPCRegisterPrivatePtr(h, owned, RPC_PRIVATE_FREE), 0);
    EXPECT_EQ(RPCGetPrivatePtr(h), owned);
    // The leak checker of the sanitizer build sees it if the handle forgets.
    RpcHandle *other = RPCAllocHandle();
    int kept = 5;
    EXPECT_EQ(RPCRegisterPrivatePtr(other, &kept, 0), 0);
    EXPECT_EQ(RPCFreeHandle(other), 0);  // would crash freeing a stack address
    EXPECT_EQ(RPCRegisterPrivatePtr(nullptr, owned, 0), 1);
    EXPECT_EQ(RPCGetPrivatePtr(nullptr), nullptr);
}

std::uintptr_t seen_user_data = 0;
int seen_code = -1;
void remember_error(int c, std::uintptr_t user)
{
    seen_code = c;
    seen_user_data = user;
}

TEST_F(Handle, CallbacksAndQueriesOnANullHandleFailQuietly)
{
    EXPECT_EQ(RPCSetError(h, remember_error, 42), 0);
    EXPECT_EQ(h->error_callback, remember_error);
    EXPECT_EQ(h->error_user_data, 42u);
    // On a null handle, calls that act return 1, yes-or-no queries return 0 and RPCLastRPC returns
    // -1.
    EXPECT_EQ(RPCRegisterTerminateFn(nullptr, count_terminate, nullptr), 1);
    EXPECT_EQ(RPCIsConnected(nullptr), 0);
    EXPECT_EQ(RPCFuncExists(nullptr, "x"), 0);
    EXPECT_EQ(RPCLastRPC(nullptr, nullptr), -1);
    EXPECT_EQ(RPCFreeHandle(nullptr), 1);
    EXPECT_EQ(RPCInitialise(nullptr, 1, 0), 1);
}

TEST_F(Handle, CatalogueQueriesSeeTheCallList)
{
    auto entry = std::make_unique<RpcCallEntry>();
    entry->name = "sql_exec_direct";
    // Points into the entry's own string. This stays valid after the push_back because moving the
    // unique_ptr does not move the entry.
    entry->def.name = entry->name.c_str();
    entry->def.ordinal = 61;
    h->call_list.push_back(std::move(entry));
    EXPECT_EQ(RPCFuncExists(h, "sql_exec_direct"), 1);
    // Names match whole and by case: neither a prefix nor the upper-case form is found.
    EXPECT_EQ(RPCFuncExists(h, "sql_exec"), 0);
    EXPECT_EQ(RPCFuncExists(h, "SQL_EXEC_DIRECT"), 0);
    h->served_call = &h->call_list.front()->def;
    const char *name = nullptr;
    EXPECT_EQ(RPCLastRPC(h, &name), 61);
    EXPECT_STREQ(name, "sql_exec_direct");
}

TEST_F(Handle, RunningStateIsConnectedOnlyInStateFour)
{
    options_set();
    EXPECT_EQ(RPCIsConnected(h), 0);
    // Set by hand, with no transport opened, to test the state rules alone.
    h->life_state = RPC_STATE_CONNECTED;
    EXPECT_EQ(RPCIsConnected(h), 1);
    EXPECT_EQ(RPCTerminate(h), 1);  // a connected handle is disconnected first
    EXPECT_EQ(code(), 2);
    // Disconnecting goes back one step and not to the start, so the handle still has to be
    // terminated before it can be freed.
    EXPECT_EQ(RPCDisconnect(h), 0);
    EXPECT_EQ(h->life_state, RPC_STATE_OPTIONS_SET);
}

}  // namespace
