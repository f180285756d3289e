// The client's handle records against a real serving process: the server
// program started standalone in the sandbox, the link opened, logged on as
// the sandbox's user and a remote environment and connection made through
// the generated stubs, as the connect code will. On that connection: the
// handle check, statements with their implicit descriptors, allocation and
// freeing on both sides, the server's diagnostics copied after a failed
// connect, and a serving process that dies under the client.
#include <sql.h>
#include <sqlext.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_process_util.h"

#include "client_diag.h"
#include "client_handles.h"
#include "descriptor_records.h"
#include "handle_registry.h"
#include "handles.h"
#include "kiv_paths.h"
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_client_calls.h"
#include "server_diags.h"
#include "statement_descriptors.h"

namespace {

// The same text goes into the server's settings file, its command line and the client's transport
// options, so the three cannot drift apart.
constexpr char port[] = "8888";
constexpr char interface_uuid[] = "1999-1014-0000000001";
constexpr int bound_seconds = 30;

// Builds the scrambled connection string that remote_connect sends. The buffer leaves room for the
// text to double in length: "DSN=qm_pg" has 9 characters, so it gets 2 + 18 + 1 = 21 bytes. Only
// the part after the two filler bytes is scrambled, in place, and the zero fill keeps it
// terminated. The result stops at the first zero byte, and its size includes the filler.
std::string remote_text(const std::string &plain, bool second)
{
    std::vector<char> b(2 + 2 * plain.size() + 1, '\0');
    b[0] = b[1] = 'x';  // two bytes the server skips
    std::memcpy(b.data() + 2, plain.data(), plain.size());
    faze(b.data() + 2, second ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
    return std::string(b.data());
}

struct diag_line {
    std::string state;
    long native;
    std::string message;
};

// Copies the list in its stored order, so tests can compare by index and keep the values when the
// list later changes. Null text becomes an empty string, because a std::string must not be built
// from a null pointer.
std::vector<diag_line> records(const diag_header &h)
{
    std::vector<diag_line> out;
    for (const diag_record *r = h.records; r; r = r->next)
        out.push_back({r->sqlstate ? r->sqlstate : "", r->native, r->message ? r->message : ""});
    return out;
}

// Each test gets its own server process, link, and local and remote environment and connection.
// SetUp stops short of connecting to a data source; a test does that through remote_connect, which
// also tells TearDown whether there is something to disconnect. TearDown runs even when SetUp
// skips or fails halfway, so the fields start out as null or -1 and each cleanup step tests its
// own field first.
class ClientHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("ODBCINI"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ::mkdir("/tmp/qmlogs", 0700);
        ::mkdir("/usr/local/quillmar", 0755);
        ::mkdir("/usr/local/quillmar/kiv", 0755);
        ::mkdir(kiv_paths::install_dir, 0755);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server is started and can read it.
        std::ofstream(kiv_paths::server_settings) << "{Settings}\nFlags=0x8004\nPort=" << port
                                                  << "\nLogDir=/tmp/qmlogs\n";
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", port};
        s.env = {"ASAN_OPTIONS=detect_leaks=0"};
        listener_ = qmtest::spawn(s);
        ASSERT_GT(listener_, 0);
        // open_link returns nothing and reports failure only by leaving rpc_ null, hence the check
        // that follows.
        open_link();
        ASSERT_NE(rpc_, nullptr) << "no link to the listener";

        ASSERT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_ENV, nullptr, reinterpret_cast<SQLHANDLE *>(&env_)), SQL_SUCCESS);
        ASSERT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_DBC, env_, reinterpret_cast<SQLHANDLE *>(&dbc_)), SQL_SUCCESS);
        std::strcpy(dbc_->dsn_name, "qm_bridge_pg");
        dbc_->rpc = rpc_;
        // The callback is registered with the address of dbc_, so that record has to outlive the
        // link. TearDown keeps to this by freeing rpc_ before dbc_.
        RPCSetError(rpc_, rpc_error_callback, reinterpret_cast<std::uintptr_t>(dbc_));
        ASSERT_EQ(sql_alloc_handle(rpc_, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &dbc_->remote_environment), SQL_SUCCESS);
        // ODBC wants the version set on an environment before a connection is allocated on it, so
        // this call has to stand between the two allocations.
        ASSERT_EQ(sql_set_env_attr(rpc_, dbc_->remote_environment, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
        ASSERT_EQ(sql_alloc_handle(rpc_, SQL_OV_ODBC3, SQL_HANDLE_DBC, dbc_->remote_environment,
                                   &dbc_->remote_connection),
                  SQL_SUCCESS);
    }

    void TearDown() override
    {
        if (dbc_) {
            if (dbc_->link_dead)
                dbc_->rpc = nullptr;  // nothing left to free on the server
            // Runs while dbc_->rpc is still set, unless the link is dead, so the statements and
            // descriptors go on both sides before their connection does. After that the order is
            // the one ODBC demands: disconnect, free the connection, free the environment. A test
            // may already have called disconnect_dbc itself, so a second call with nothing left
            // must succeed too.
            EXPECT_EQ(disconnect_dbc(dbc_), SQL_SUCCESS);
            if (dbc_->rpc) {
                if (connected_)
                    sql_disconnect(rpc_, dbc_->remote_connection);
                sql_free_handle(rpc_, SQL_HANDLE_DBC, dbc_->remote_connection);
                sql_free_handle(rpc_, SQL_HANDLE_ENV, dbc_->remote_environment);
            }
            // The link is freed just below, so the record must not keep a pointer to it when the
            // record itself is freed later.
            dbc_->rpc = nullptr;
        }
        // Uses the fixture's own pointer, since dbc_->rpc is null by now; the client end is
        // therefore released for a dead link as well.
        if (rpc_) {
            RPCDisconnect(rpc_);
            RPCTerminate(rpc_);
            RPCFreeHandle(rpc_);
        }
        if (dbc_) {
            EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
        }
        if (env_) {
            EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
        }
        // Checked after the environment, the last record to go, so any handle a test leaves
        // registered fails that test here.
        EXPECT_EQ(handle_listp, nullptr) << "registry entries left";
        if (listener_ > 0) {
            ::kill(listener_, SIGTERM);
            // Fails the test if the listener ends in another way or does not end in time, even
            // when the test body passed.
            EXPECT_EQ(qmtest::wait_exit(listener_, bound_seconds), 5);
        }
        ::unlink(kiv_paths::server_settings);
    }

    // The link, negotiated and logged on as the sandbox's first user, with
    // the second scrambling variant when the server offers it.
    void open_link()
    {
        // The listener has only just been spawned and may not accept connections yet. Up to 100
        // tries with a pause of 100 ms allow about ten seconds, plus the time the calls take. Each
        // failed try frees its handle and starts with a new one; the successful one leaves the
        // loop before that cleanup and hands its handle to rpc_.
        for (int attempt = 0; attempt < 100 && !rpc_; ++attempt) {
            RpcHandle *h = RPCAllocHandle();
            int tcp = -1;
            RPCInitialise(h, RPC_MODE_CLIENT, -1);
            // Transports are found by name because the options call takes an index. If the name is
            // missing, tcp stays -1, the condition below stops at its first test and the try
            // counts as failed.
            for (int i = 0;; ++i) {
                const char *name = nullptr, *description = nullptr;
                if (RPCEnumerateTransports(h, i, &name, &description) != 0)
                    break;
                if (name && std::strcmp(name, "*BSD Driver") == 0)
                    tcp = i;
            }
            if (tcp >= 0 && RPCSetTransportOpts(h, tcp, "127.0.0.1", port, nullptr, nullptr, nullptr, nullptr, "5") == 0 &&
                RPCConnect(h, interface_uuid, 1, 0) == 0) {
                rpc_ = h;
                break;
            }
            RPCTerminate(h);
            RPCFreeHandle(h);
            ::usleep(100 * 1000);
        }
        if (!rpc_)
            return;
        // Has to be settled before the logon: the outcome selects the scrambling for the password
        // here and for each connection string later in remote_connect.
        second_ = server_set_attribute(rpc_, 2, 2, "1") == 0;
        // Room for the seven-character password to double, plus the terminator: 15 bytes. Unlike
        // the connection string, it carries no filler bytes in front.
        std::vector<char> secret(2 * 7 + 1, '\0');
        std::strcpy(secret.data(), "secret1");
        faze(secret.data(), second_ ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
        EXPECT_EQ(authenticate(rpc_, "qmtest1", secret.data()), 0) << "logon refused";
    }

    SQLRETURN remote_connect(const std::string &connection_string)
    {
        const std::string block = remote_text(connection_string, second_);
        char completed[512];
        std::int32_t completed_length = sizeof completed;
        const SQLRETURN rc = sql_driver_connect(rpc_, dbc_->remote_connection, static_cast<std::int32_t>(block.size()),
                                                block.c_str(), &completed_length, completed, sizeof completed,
                                                SQL_DRIVER_NOPROMPT);
        // SQL_SUCCEEDED also accepts success with information, so a connection made with warnings
        // is still disconnected in TearDown.
        connected_ = SQL_SUCCEEDED(rc);
        return rc;
    }

    // A failed expectation does not stop the test, so tests that go on to use the pointer assert
    // on it first.
    client_stmt *new_statement()
    {
        SQLHANDLE s = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS) << records(dbc_->diag).size();
        return static_cast<client_stmt *>(s);
    }

    client_desc *new_user_descriptor()
    {
        SQLHANDLE d = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &d), SQL_SUCCESS);
        return static_cast<client_desc *>(d);
    }

    // Takes the listener's first child, which is enough because the fixture opens a single link.
    // The caller must check for -1 before using the result with kill, where -1 means every process
    // the user may signal.
    pid_t serving_process() const
    {
        const std::vector<pid_t> children = qmtest::children_of(listener_);
        return children.empty() ? -1 : children.front();
    }

    pid_t listener_ = -1;
    // Owned by the fixture and freed in TearDown; dbc_->rpc is a second pointer to the same link
    // and can be cleared on its own.
    RpcHandle *rpc_ = nullptr;
    bool second_ = false;
    bool connected_ = false;
    client_env *env_ = nullptr;
    client_dbc *dbc_ = nullptr;
};

TEST_F(ClientHandles, HandleCheckTakesOnlyLiveRecordsUnderTheirOwnType)
{
    ASSERT_EQ(remote_connect("DSN=qm_pg"), SQL_SUCCESS);
    client_stmt *stmt = new_statement();
    client_desc *desc = new_user_descriptor();
    ASSERT_TRUE(stmt && desc);
    struct check_case {
        const char *what;
        int type;
        const void *handle;
        int valid;
    };
    // Handles are tried under their own type and under wrong ones. The last row points at a string
    // literal, readable memory that was never registered, which must be refused as well.
    const check_case cases[] = {
        {"null environment", KIVC_HANDLE_ENV, nullptr, 0},
        {"null statement", KIVC_HANDLE_STMT, nullptr, 0},
        {"environment", KIVC_HANDLE_ENV, env_, 1},
        {"connection", KIVC_HANDLE_DBC, dbc_, 1},
        {"statement", KIVC_HANDLE_STMT, stmt, 1},
        {"user descriptor", KIVC_HANDLE_DESC, desc, 1},
        {"implicit descriptor", KIVC_HANDLE_DESC, stmt->implicit_ard, 1},
        {"descriptor record", KIVC_HANDLE_DESC_RECORD, kivc_expand_desc_recs(desc, 2), 1},
        {"statement as a descriptor", KIVC_HANDLE_DESC, stmt, 0},
        {"descriptor as a statement", KIVC_HANDLE_STMT, desc, 0},
        {"connection as an environment", KIVC_HANDLE_ENV, dbc_, 0},
        {"environment under type 4", 4, env_, 0},
        {"unregistered stack bytes", KIVC_HANDLE_STMT, "STMT", 0},
    };
    for (const check_case &c : cases)
        EXPECT_EQ(kivc_chk_handle(c.type, c.handle) == 0, c.valid == 1) << c.what;

    // A freed statement fails, and so does its address once a descriptor
    // record lives there: registered under another type.
    void *freed = stmt;
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_NE(kivc_chk_handle(KIVC_HANDLE_STMT, freed), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, freed), SQL_INVALID_HANDLE);
    std::vector<client_desc *> made;
    // Tries to get the allocator to hand out the freed statement's address again. Every descriptor
    // stays allocated meanwhile, so each round has to return a different block. If the address
    // does not come up within 64 rounds, the reuse checks are skipped.
    for (int i = 0; i < 64 && std::find(made.begin(), made.end(), freed) == made.end(); ++i)
        made.push_back(kivc_alloc_desc(dbc_, nullptr));
    if (std::find(made.begin(), made.end(), freed) != made.end()) {
        add_handle_to_list(KIVC_HANDLE_DESC, freed);
        EXPECT_NE(kivc_chk_handle(KIVC_HANDLE_STMT, freed), 0) << "reused address taken as the old statement";
        // Removal under the wrong type must leave the entry in place, which the successful removal
        // on the next line confirms. That one also has to come before the memory is freed, or the
        // registry would keep a dangling address.
        EXPECT_EQ(remove_handle_from_list(KIVC_HANDLE_STMT, freed), -2);
        EXPECT_EQ(remove_handle_from_list(KIVC_HANDLE_DESC, freed), 0);
    }
    for (client_desc *d : made)
        std::free(d);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
}

TEST_F(ClientHandles, StatementHasFourImplicitDescriptorsWithTheServersIdentities)
{
    ASSERT_EQ(remote_connect("DSN=qm_pg"), SQL_SUCCESS);
    // Set before the statement is made, because the new statement takes its block size from the
    // connection: 10 here must show up as 10 there, with the flag set.
    dbc_->block_fetch_size = 10;
    client_stmt *stmt = new_statement();
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->block_size, 10);
    EXPECT_TRUE(stmt->flags & STMT_BLOCK_SIZE_SET);
    EXPECT_NE(stmt->peer.remote, 0u);

    const SQLINTEGER attrs[4] = {SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_APP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC,
                                 SQL_ATTR_IMP_ROW_DESC};
    // These two arrays follow the order of attrs: application parameter, application row,
    // implementation parameter, implementation row. The loop compares them by index, so a change
    // of order in one needs the same change in the others.
    void *const implicit[4] = {stmt->implicit_apd, stmt->implicit_ard, stmt->implicit_ipd, stmt->implicit_ird};
    void *const current[4] = {stmt->apd, stmt->ard, stmt->ipd, stmt->ird};
    for (int i = 0; i < 4; ++i) {
        auto *d = static_cast<client_desc *>(implicit[i]);
        ASSERT_EQ(kivc_chk_handle(KIVC_HANDLE_DESC, d), 0) << i;
        EXPECT_EQ(current[i], d) << i;
        EXPECT_EQ(d->statement, stmt);
        EXPECT_EQ(d->alloc_type, DESC_ALLOC_IMPLICIT);
        std::uint32_t server = 0;
        // Asks the server directly for its own handle in this slot, so a client that stored the
        // four identities in the wrong order would fail here.
        ASSERT_EQ(sql_get_stmt_attr_handle(rpc_, stmt->peer.remote, attrs[i], &server), SQL_SUCCESS);
        EXPECT_NE(server, 0u);
        EXPECT_EQ(d->remote, server) << "slot " << i;
    }
    // An implicit descriptor is not the application's to free.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, stmt->implicit_apd), SQL_ERROR);
    // The refusal is recorded on the descriptor that was passed in. HY017 is the ODBC state for
    // misuse of an automatically allocated descriptor.
    const diag_record *refused = static_cast<client_desc *>(stmt->implicit_apd)->diag.records;
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused->sqlstate, "HY017");

    // Freed through the handle call: the server's statement goes with it, so
    // asking the server about it fails.
    const std::uint32_t remote = stmt->peer.remote;
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    std::uint32_t ignored = 0;
    EXPECT_EQ(sql_get_stmt_attr_handle(rpc_, remote, SQL_ATTR_APP_ROW_DESC, &ignored), SQL_INVALID_HANDLE);
    EXPECT_EQ(dbc_->first_descriptor, nullptr);
}

TEST_F(ClientHandles, AllocationAndFreeLoopsLeaveNothingOnEitherSide)
{
    ASSERT_EQ(remote_connect("DSN=qm_pg"), SQL_SUCCESS);
    for (int round = 0; round < 50; ++round) {
        client_stmt *stmt = new_statement();
        client_desc *desc = new_user_descriptor();
        ASSERT_TRUE(stmt && desc) << "round " << round;
        ASSERT_NE(kivc_expand_desc_recs(desc, 3), nullptr);
        // The name is allocated with strdup and never freed by the test, so freeing the descriptor
        // has to release it.
        desc->records[2].name = strdup("named");
        ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
    // Left for disconnect_dbc: it frees the statements and descriptors on
    // both sides.
    for (int i = 0; i < 5; ++i) {
        new_statement();
        new_user_descriptor();
    }
    // TearDown calls this again on the emptied connection and expects success there too.
    EXPECT_EQ(disconnect_dbc(dbc_), SQL_SUCCESS);
    EXPECT_EQ(dbc_->first_statement, nullptr);
    EXPECT_EQ(dbc_->first_descriptor, nullptr);
}

TEST_F(ClientHandles, FreeingAUserDescriptorPutsItsStatementsBackOnTheirImplicitOnes)
{
    ASSERT_EQ(remote_connect("DSN=qm_pg"), SQL_SUCCESS);
    client_stmt *first = new_statement();
    client_stmt *second = new_statement();
    client_desc *user = new_user_descriptor();
    ASSERT_TRUE(first && second && user);
    ASSERT_NE(kivc_expand_desc_recs(user, 4), nullptr);
    user->records[4].label = strdup("label");
    // The fields are set directly, without a call to the server, so this covers the client's side
    // of the binding. One descriptor serves two statements in different roles, and freeing it has
    // to find both.
    first->ard = user;
    second->apd = user;
    int slot = -1;
    EXPECT_EQ(get_descriptor_type(user, &slot), 1);

    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
    EXPECT_EQ(first->ard, first->implicit_ard);
    EXPECT_EQ(second->apd, second->implicit_apd);
    // This slot never held the user descriptor and must come through unchanged.
    EXPECT_EQ(second->ard, second->implicit_ard);
    // The statements still work on their implicit descriptors.
    auto *ard = static_cast<client_desc *>(first->ard);
    ASSERT_NE(kivc_expand_desc_recs(ard, 1), nullptr);
    // The request names the highest record number and record 0 takes a place as well, so asking
    // for 1 gives 2. It is also why records[4] could be used above after asking for 4.
    EXPECT_EQ(ard->allocated_records, 2);
}

TEST_F(ClientHandles, ServerRecordsOfAFailedConnectFollowTheClientsOwnAsTheServerWroteThem)
{
    ASSERT_EQ(remote_connect("DSN=qm_no_such_source"), SQL_ERROR);
    // What the server holds, read directly.
    std::vector<diag_line> server;
    // Record numbers start at 1, and the first call that does not succeed ends the list. Reading
    // diagnostics does not use them up, so retrieve_server_diags can fetch the same records again
    // below.
    for (SQLSMALLINT n = 1;; ++n) {
        char state[6] = {};
        char message[1024] = {};
        std::int32_t length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        if (!SQL_SUCCEEDED(sql_get_diag_rec(rpc_, SQL_HANDLE_DBC, dbc_->remote_connection, n, state, &native, &length,
                                            message, sizeof message, &text_length)))
            break;
        server.push_back({state, native, message});
    }
    ASSERT_FALSE(server.empty());
    EXPECT_EQ(server[0].state, "IM002");
    EXPECT_EQ(server[0].message.rfind("[unixODBC][Driver Manager]", 0), 0u) << server[0].message;

    // Posted before the server's records are fetched, so it must stay first: server record i is
    // expected at i + 1, and the total is one more than the server's count.
    kivc_post(&dbc_->diag, dbc_->dsn_name, DIAG_ISO_9075, "01000", 0, "client first");
    retrieve_server_diags(dbc_, SQL_HANDLE_DBC, dbc_, SQL_HANDLE_DBC, dbc_->remote_connection);
    const std::vector<diag_line> got = records(dbc_->diag);
    ASSERT_EQ(got.size(), server.size() + 1);
    EXPECT_EQ(got[0].message, "[Quillmar ODBC (Client)]client first");
    for (std::size_t i = 0; i < server.size(); ++i) {
        EXPECT_EQ(got[i + 1].state, server[i].state);
        EXPECT_EQ(got[i + 1].native, server[i].native);
        EXPECT_EQ(got[i + 1].message, server[i].message) << "the driver's text, byte for byte";
    }
    const diag_record *copied = dbc_->diag.records->next;
    // The empty component goes with the text being unchanged: no client prefix is put in front of
    // the server's message. The server name is the client's own data source name from SetUp, not
    // the one that failed to connect.
    EXPECT_STREQ(copied->component, "");
    EXPECT_STREQ(copied->server_name, "qm_bridge_pg");
}

TEST_F(ClientHandles, AServingProcessThatDiesLeavesLinkFailureOnTheConnectionAndItsStatements)
{
    ASSERT_EQ(remote_connect("DSN=qm_pg"), SQL_SUCCESS);
    client_stmt *stmt = new_statement();
    ASSERT_NE(stmt, nullptr);
    const pid_t serving = serving_process();
    ASSERT_GT(serving, 0);
    // SIGKILL cannot be caught, so the process gets no chance to close the link in an orderly way.
    ASSERT_EQ(::kill(serving, SIGKILL), 0);
    // Dead (a zombie until the listener reaps it, or gone).
    for (int i = 0; i < 250; ++i) {
        const std::string stat = qmtest::read_file("/proc/" + std::to_string(serving) + "/stat");
        // The state letter follows the program name, which stands in parentheses and may contain
        // some itself, so the search is for the last one. A missing parenthesis means there was
        // nothing to read. The wait is limited to 250 rounds of 20 ms, about five seconds.
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0)
            break;
        ::usleep(20 * 1000);
    }

    SQLHANDLE another = nullptr;
    // The first call over the link since the kill, and so the one that discovers the loss. It must
    // leave the output handle null and mark the link dead, which TearDown relies on to skip its
    // calls to the server.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &another), SQL_ERROR);
    EXPECT_EQ(another, nullptr);
    EXPECT_EQ(dbc_->link_dead, 1);
    const std::vector<diag_line> on_dbc = records(dbc_->diag);
    // The connection gets two records, the general link failure and then the transport's own text.
    // The statement that already existed gets only the general one, checked below.
    ASSERT_EQ(on_dbc.size(), 2u);
    EXPECT_EQ(on_dbc[0].state, "08S01");
    EXPECT_EQ(on_dbc[0].native, 45);
    EXPECT_EQ(on_dbc[0].message, "[Quillmar ODBC (Client)]Communication link failure");
    EXPECT_EQ(on_dbc[1].state, "08S01");
    EXPECT_EQ(on_dbc[1].native, 4);
    const char *transport = nullptr;
    // The expected text is taken from the link itself, so the test does not depend on how the
    // transport words the error.
    RPCReportError(rpc_, &transport);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(on_dbc[1].message, std::string("[Quillmar ODBC (Client)]") + transport);
    const std::vector<diag_line> on_stmt = records(stmt->diag);
    ASSERT_EQ(on_stmt.size(), 1u);
    EXPECT_EQ(on_stmt[0].state, "08S01");
    EXPECT_EQ(on_stmt[0].native, 45);
    connected_ = false;
}

}  // namespace
