// The client's copy of a descriptor after the server accepted a change,
// against a serving side over loopback TCP whose descriptor handlers are
// stand-ins (desc_stand_in_server.cpp): the drivers of the test cluster
// refuse SQLSetDescRec outright (psqlODBC and SQLite's driver have none), so
// only here does the client copy of an accepted record show. The stand-ins
// answer what they were sent as their return code (SQL_SUCCESS_WITH_INFO for
// a pointer sent as 2, SQL_ERROR for the refused record); the workers are
// called as the entry points call them.
#include <sql.h>
#include <sqlext.h>

#include <string>

#include <gtest/gtest.h>

#include <signal.h>

#include "client_records_fixture.h"
#include "desc_stand_in_server.h"
#include "descriptors.h"
#include "qmrpc.h"
#include "rpc_call.h"

namespace {

using desc_stand_in::REFUSED_RECORD;

class ClientDescRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        int port = 0;
        server = desc_stand_in::serve(&port, &listener);
        ASSERT_GT(server, 0);
        rpc = RPCAllocHandle();
        ASSERT_NE(rpc, nullptr);
        ASSERT_EQ(RPCInitialise(rpc, RPC_MODE_CLIENT, 0), 0);
        ASSERT_EQ(RPCSetTransportOpts(rpc, 1, "127.0.0.1", std::to_string(port).c_str(), nullptr, nullptr, nullptr,
                                      nullptr, "5"),
                  0);
        ASSERT_EQ(RPCConnect(rpc, "1999-1014-0000000001", 1, 0), 0);
        link.dbc.rpc = rpc;
        user.desc.remote = 1;
    }
    void TearDown() override
    {
        link.dbc.rpc = nullptr;
        if (rpc) {
            RPCDisconnect(rpc);
            RPCTerminate(rpc);
            RPCFreeHandle(rpc);
        }
        if (server > 0) {
            EXPECT_EQ(desc_stand_in::finish(server, listener), 0) << "the serving side's verdict";
        }
    }

    pid_t server = -1;
    int listener = -1;
    RpcHandle *rpc = nullptr;
    client_test::connection link;
    client_test::descriptor user{&link.dbc};
};

TEST_F(ClientDescRecords, SetDescRecKeepsTheConciseTypeTheTransfersMoveBy)
{
    SQLLEN lengths[2] = {};
    char data[16] = {};
    const struct {
        SQLSMALLINT type, sub_type;
        SQLSMALLINT concise, code;
    } cases[] = {
        {SQL_C_LONG, 0, SQL_C_LONG, 0},
        {SQL_C_CHAR, SQL_CODE_DATE, SQL_C_CHAR, 0},  // a subtype only for the verbose types
        {SQL_DATETIME, SQL_CODE_DATE, SQL_C_TYPE_DATE, SQL_CODE_DATE},
        {SQL_DATETIME, SQL_CODE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP},
        {SQL_INTERVAL, SQL_CODE_YEAR, SQL_C_INTERVAL_YEAR, SQL_CODE_YEAR},
        {SQL_INTERVAL, SQL_CODE_DAY_TO_SECOND, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_CODE_DAY_TO_SECOND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.sub_type));
        ASSERT_EQ(kiv_SQLSetDescRec(&user.desc, 2, c.type, c.sub_type, 16, 5, 2, data, &lengths[0], &lengths[1]),
                  SQL_SUCCESS);
        const client_desc_record &r = user.desc.records[2];
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.concise_type, c.concise);
        EXPECT_EQ(r.datetime_interval_code, c.code);
        EXPECT_EQ(r.octet_length, 16);
        EXPECT_EQ(r.precision, 5);
        EXPECT_EQ(r.scale, 2);
        EXPECT_EQ(r.data_ptr, data);
        EXPECT_EQ(r.octet_length_ptr, &lengths[0]);
        EXPECT_EQ(r.indicator_ptr, &lengths[1]);
        EXPECT_EQ(user.desc.count, 2);
    }
    // A record without data does not raise COUNT; a refused one is not kept.
    ASSERT_EQ(kiv_SQLSetDescRec(&user.desc, 4, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(user.desc.count, 2);
    EXPECT_EQ(user.desc.records[4].concise_type, SQL_C_LONG);
    const std::int16_t allocated = user.desc.allocated_records;
    EXPECT_EQ(kiv_SQLSetDescRec(&user.desc, REFUSED_RECORD, SQL_C_LONG, 0, 4, 0, 0, data, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(user.desc.allocated_records, allocated);
    EXPECT_EQ(user.desc.count, 2);
}

// A shared octet-length and indicator pointer is sent as 2 wherever the
// descriptor can be a fetch's ARD, so that the server shares its buffers as
// the application does; a current APD sends 1.
TEST_F(ClientDescRecords, SharedPointerPairsAsTheDescriptorCanBeUsed)
{
    SQLLEN lengths[2] = {};
    char data[8] = {};
    // No statement uses the user descriptor yet.
    EXPECT_EQ(kiv_SQLSetDescRec(&user.desc, 1, SQL_C_CHAR, 0, 8, 0, 0, data, lengths, lengths), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(kiv_SQLSetDescRec(&user.desc, 1, SQL_C_CHAR, 0, 8, 0, 0, data, lengths, lengths + 1), SQL_SUCCESS);
    EXPECT_EQ(kiv_SQLSetDescField(&user.desc, 1, SQL_DESC_OCTET_LENGTH_PTR, lengths + 1, 0), SQL_SUCCESS_WITH_INFO);

    // The same descriptor made a statement's APD.
    client_stmt *stmt = allocate_statement(&link.dbc);
    ASSERT_NE(stmt, nullptr);
    stmt->apd = &user.desc;
    link.dbc.first_statement = stmt;
    EXPECT_EQ(kiv_SQLSetDescRec(&user.desc, 1, SQL_C_CHAR, 0, 8, 0, 0, data, lengths, lengths), SQL_SUCCESS);
    EXPECT_EQ(kiv_SQLSetDescField(&user.desc, 1, SQL_DESC_INDICATOR_PTR, lengths, 0), SQL_SUCCESS);
    EXPECT_EQ(user.desc.records[1].indicator_ptr, lengths);
    stmt->ard = &user.desc;
    stmt->apd = nullptr;
    EXPECT_EQ(kiv_SQLSetDescField(&user.desc, 1, SQL_DESC_OCTET_LENGTH_PTR, lengths, 0), SQL_SUCCESS_WITH_INFO);
    link.dbc.first_statement = nullptr;
    free_statement(stmt);
}

}  // namespace
