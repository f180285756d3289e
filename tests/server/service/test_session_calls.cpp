// The session calls, called through their handlers: the information answers
// and how they are cut, the scrambling attribute, and the logon against the
// sandbox's throwaway users (qmtest1/secret1, qmtest2/secret2), each logon in
// a child process since a successful one switches the whole process.
#include "settings/listener_settings.h"
#include "service/logon_gate.h"
#include "logon_scramble.h"
#include "service/net_connection.h"
#include "rpc_server_calls.h"
#include "settings/server_flags.h"
#include "server_process_util.h"
#include "service/server_session.h"
#include "service/session_calls.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These ids must equal those of the sandbox's own passwd and group entries, because the logon
// tests compare them with what getuid and getgid report in the child.
constexpr uid_t qmtest1_uid = 61001;
constexpr uid_t qmtest2_uid = 61002;
constexpr gid_t qmtest_gid = 61000;

// One request and its answer: capacity is both the size of the block and the length passed in,
// while length is what the handler must leave behind, terminator included.
struct info_case {
    SQLINTEGER id;
    std::int32_t capacity;
    std::int32_t result;
    std::int32_t length;
    const char *text;
};

TEST(ServerGetInfo, AnswersFitOrAreCutWithinTheBlock)
{
    // Answer 1 is six characters, so seven bytes hold it whole and the result is 0. Six bytes give
    // "2.3.0" with its terminator, length 6 and result 1. One byte leaves room for the terminator
    // alone, and an unknown id gives -1 and length 0.
    const info_case cases[] = {
        {1, 64, 0, 7, "2.3.00"}, {2, 64, 0, 4, "KIV"}, {3, 64, 0, 2, "1"},
        {1, 7, 0, 7, "2.3.00"},  // exactly the answer and its terminator
        {1, 6, 1, 6, "2.3.0"},   {1, 4, 1, 4, "2.3"}, {1, 1, 1, 1, ""},
        {1, 0, 1, 0, ""},        {0, 64, -1, 0, ""},  {5, 64, -1, 0, ""},  // no answer, no bytes
    };
    for (const info_case &c : cases) {
        // The block, then a fence the handler must not touch.
        std::vector<char> block(static_cast<std::size_t>(c.capacity), '\0');
        // The fence also keeps the index c.capacity valid for the zero-capacity case, whose block
        // would otherwise be empty.
        block.resize(block.size() + 8, '#');
        std::int32_t length = c.capacity;
        const std::int32_t result = s_server_get_info(c.id, &length, c.capacity > 0 ? block.data() : nullptr);
        EXPECT_EQ(result, c.result) << "id " << c.id << " capacity " << c.capacity;
        EXPECT_EQ(length, c.length) << "id " << c.id << " capacity " << c.capacity;
        // With no capacity the block starts with the fence and has no terminator, so reading it as
        // a string would run past its end.
        if (c.capacity > 0) {
            EXPECT_STREQ(block.data(), c.text) << "id " << c.id << " capacity " << c.capacity;
        }
        // The first fence byte is where a terminator written one place too far would land.
        EXPECT_EQ(block[static_cast<std::size_t>(c.capacity)], '#') << "wrote past the block";
    }
}

// Points the ODBC driver manager at a private directory holding two data sources. The variable and
// the files outlive a test, but each SetUp writes them afresh, so the tests do not depend on one
// another.
class DsnList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the first assertion: TearDown runs even when SetUp fails, and it would
        // otherwise put 0 into the process-wide flags.
        saved_flags_ = ini_flags;
        ::mkdir("/tmp/qmtest-odbcsys", 0755);
        std::FILE *f = std::fopen("/tmp/qmtest-odbcsys/odbc.ini", "w");
        ASSERT_NE(f, nullptr);
        // The section names are the data source names the list must show, and the order here is
        // the order expected in the answer.
        std::fputs("[alpha]\nDriver=none\n\n[bravo_dsn]\nDriver=none\n", f);
        std::fclose(f);
        // An empty driver file, since ODBCSYSINI names the directory for odbcinst.ini as well as
        // for odbc.ini.
        f = std::fopen("/tmp/qmtest-odbcsys/odbcinst.ini", "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ::setenv("ODBCSYSINI", "/tmp/qmtest-odbcsys", 1);
    }
    void TearDown() override { ini_flags = saved_flags_; }
    std::uint32_t saved_flags_ = 0;

    // Makes request 4 with the given capacity and hands back the result, the text and the length
    // the handler left.
    std::int32_t ask(std::int32_t capacity, std::string *text, std::int32_t *length)
    {
        // The spare zero byte ends the text even if the handler fills the whole capacity without a
        // terminator, and it gives data() something to point at when the capacity is 0.
        std::vector<char> block(static_cast<std::size_t>(capacity) + 1, '\0');
        *length = capacity;
        const std::int32_t r = s_server_get_info(4, length, capacity > 0 ? block.data() : nullptr);
        *text = block.data();
        return r;
    }
};

TEST_F(DsnList, WithoutAllowDsnBrowseTheRefusalIsAnsweredOrTheAnswerIsEmpty)
{
    ini_flags = KIVS_FLAG_MULTIPROCESS;
    std::string text;
    std::int32_t length = 0;
    // A refusal has result 1 even when its text fits whole, so the result alone does not mean that
    // the text was cut.
    EXPECT_EQ(ask(256, &text, &length), 1);
    EXPECT_EQ(text, SERVER_DSN_LIST_REFUSED);
    EXPECT_EQ(length, static_cast<std::int32_t>(std::strlen(SERVER_DSN_LIST_REFUSED) + 1));
    // Twenty bytes are too few for the refusal text. It is not cut as the answers to ids 1 to 3
    // are, but dropped, with length 0 and not even a terminator counted.
    EXPECT_EQ(ask(20, &text, &length), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text, "");
}

TEST_F(DsnList, WithAllowDsnBrowseListsTheSystemDataSourcesThatFit)
{
    ini_flags = KIVS_FLAG_MULTIPROCESS | KIVS_FLAG_ALLOW_DSN_BROWSE;
    std::string text;
    std::int32_t length = 0;
    EXPECT_EQ(ask(256, &text, &length), 0);
    EXPECT_EQ(text, "alpha,bravo_dsn");
    // Five characters, a comma, nine characters and the terminator make 16.
    EXPECT_EQ(length, 16);
    // The second name does not fit: the list ends before it.
    EXPECT_EQ(ask(12, &text, &length), 0);
    EXPECT_EQ(text, "alpha");
    // Five characters and the terminator. The result stays 0, so a shortened list looks like a
    // complete one to the caller.
    EXPECT_EQ(length, 6);
    // Not even the first name fits: an empty list.
    EXPECT_EQ(ask(4, &text, &length), 0);
    EXPECT_EQ(text, "");
    // The terminator is counted here, which tells an empty list from the dropped refusal text with
    // its length of 0.
    EXPECT_EQ(length, 1);
}

TEST(ServerSetAttribute, OnlyAttributeTwoSwitchesToTheSecondVariant)
{
    RpcHandle *rpc = RPCAllocHandle();
    ASSERT_NE(rpc, nullptr);
    net_connection_info_t conn{};
    // The handler reaches the record through the handle, so conn has to live until the handle is
    // freed at the end of the test.
    RPCRegisterPrivatePtr(rpc, &conn, 0);
    // Attribute 1 is accepted and changes nothing, whereas 3 and 0 are rejected. The flags are
    // compared after each group to show that neither touches the record.
    EXPECT_EQ(s_server_set_attribute(rpc, 1, 2, "1"), 0);
    EXPECT_EQ(conn.flags, 0u);
    EXPECT_EQ(s_server_set_attribute(rpc, 3, 2, "1"), -1);
    EXPECT_EQ(s_server_set_attribute(rpc, 0, 0, nullptr), -1);
    EXPECT_EQ(conn.flags, 0u);
    EXPECT_EQ(s_server_set_attribute(rpc, 2, 0, nullptr), 0);
    // Compared for equality and not with a mask, so any other bit set by the call would fail the
    // test too.
    EXPECT_EQ(conn.flags, NET_FLAG_SCRAMBLE_2);
    // Without a per-connection record the call still answers.
    EXPECT_EQ(s_server_set_attribute(nullptr, 2, 0, nullptr), 0);
    RPCFreeHandle(rpc);
}

// What a logon did in the child that made it.
struct logon_outcome {
    // The value -99 means that no child was made because the pipe failed. Likewise -98 means the
    // child could not drop its privileges and -97 that it sent no full outcome, so none of them
    // can pass for a handler's 0 or -1.
    std::int32_t result = -99;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0, egid = 0;
    bool in_group = false;
    std::uint32_t flags = 0;
    // A fixed array and not a std::string, because the outcome crosses the pipe as raw bytes and a
    // pointer from the child would mean nothing in the parent.
    char user[NET_USER_SIZE] = {};
    bool wiped = false;
    int status = 0;
    bool logged_on = false;
};

// The two variant fields are separate so that a case can make client and server disagree, which
// has to end in a refusal even with the right password.
struct logon_case {
    const char *what;
    std::string user;
    const char *password;
    bool client_second;  // the client scrambles with the second variant
    bool server_second;  // the server was told so (attribute 2)
};

// The logon as the stub would make it: the password scrambled in a block of
// its own, as the runtime holds it, with its terminator. drop_to, when not
// 0, first makes the child that user (a server without privileges).
logon_outcome logon_in_child(const logon_case &c, uid_t drop_to = 0)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // The child ends through _exit, so it neither runs the remaining tests nor flushes output
    // buffers it inherited from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        logon_outcome o;
        bool dropped = true;
        if (drop_to != 0) {
            const gid_t g = qmtest_gid;
            // Groups first, then the gid, then the uid: once setuid has given up root, the process
            // may no longer change its groups.
            dropped = ::setgroups(1, &g) == 0 && ::setgid(qmtest_gid) == 0 && ::setuid(drop_to) == 0;
        }
        RpcHandle *rpc = RPCAllocHandle();
        net_connection_info_t conn{};
        // The flag is set directly in the record, which is the same effect attribute 2 has through
        // s_server_set_attribute.
        if (c.server_second)
            conn.flags |= NET_FLAG_SCRAMBLE_2;
        RPCRegisterPrivatePtr(rpc, &conn, 0);
        // Twice the password's length plus one, which is 15 bytes for secret1. faze works in place
        // and is given no size, so the room must be there beforehand.
        std::vector<char> block(2 * std::strlen(c.password) + 1, '\0');
        std::memcpy(block.data(), c.password, std::strlen(c.password));
        faze(block.data(), c.client_second ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
        // The length counts the terminator, so qmtest1 is passed as 8 and an empty user as 1.
        const auto ulen = static_cast<std::int32_t>(c.user.size() + 1);
        o.result = dropped ? s_authenticate(rpc, ulen, c.user.c_str(), static_cast<std::int32_t>(block.size()),
                                            block.data())
                           : -98;
        o.uid = ::getuid();
        o.euid = ::geteuid();
        o.gid = ::getgid();
        o.egid = ::getegid();
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        // A failed getgroups returns -1, and max turns that into an empty range instead of an end
        // before the start.
        o.in_group = std::find(groups, groups + std::max(n, 0), qmtest_gid) != groups + std::max(n, 0);
        o.flags = conn.flags;
        std::memcpy(o.user, conn.user, sizeof o.user);
        // Tested here because the handler wiped the child's copy of the block, which the parent
        // cannot see.
        o.wiped = std::all_of(block.begin(), block.end(), [](char ch) { return ch == '\0'; });
        o.status = kiv_child_status;
        // This state belongs to the process. The child starts with the parent's copy, so the
        // parent must not count as logged on when it forks.
        o.logged_on = server_logon_done(rpc);
        (void)!::write(fds[1], &o, sizeof o);
        ::_exit(0);
    }
    ::close(fds[1]);
    logon_outcome o;
    // The parent has closed its own write end, so a child that dies without writing makes this
    // read return 0 instead of blocking for ever.
    const ssize_t got = ::read(fds[0], &o, sizeof o);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (got != static_cast<ssize_t>(sizeof o))
        o.result = -97;
    return o;
}

// Root is needed because a logon changes the process to another user. The settings file is written
// before each test, so a test that replaces it does not affect the next.
class Logon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs the sandbox's root";
        qmtest::write_settings("Flags=6\nLogDir=/tmp\n");
    }
};

TEST_F(Logon, ARightPasswordSwitchesTheProcessToTheUser)
{
    // Both users share one group, so the uid is what shows that the right user was taken.
    const struct {
        logon_case c;
        uid_t uid;
    } cases[] = {
        {{"first variant", "qmtest1", "secret1", false, false}, qmtest1_uid},
        {{"second variant", "qmtest2", "secret2", true, true}, qmtest2_uid},
    };
    for (const auto &k : cases) {
        const logon_outcome o = logon_in_child(k.c);
        EXPECT_EQ(o.result, 0) << k.c.what;
        EXPECT_EQ(o.uid, k.uid) << k.c.what;
        EXPECT_EQ(o.euid, k.uid) << k.c.what;
        EXPECT_EQ(o.gid, qmtest_gid) << k.c.what;
        EXPECT_EQ(o.egid, qmtest_gid) << k.c.what;
        EXPECT_TRUE(o.in_group) << k.c.what << ": supplementary groups not the user's";
        EXPECT_STREQ(o.user, k.c.user.c_str()) << k.c.what;
        // A logon is recorded twice, as a flag in the connection's record and as state of the
        // process, and both must agree.
        EXPECT_TRUE(o.flags & NET_FLAG_LOGGED_ON) << k.c.what;
        EXPECT_TRUE(o.logged_on) << k.c.what;
        EXPECT_EQ(o.status, 0) << k.c.what;
        EXPECT_TRUE(o.wiped) << k.c.what << ": the password block was not wiped";
    }
}

TEST_F(Logon, ARefusedLogonKeepsTheIdentityAndSetsStatus201)
{
    // Each case fails for a different reason, yet all must give the same result and status, so the
    // caller cannot tell an unknown user from a wrong password.
    const logon_case cases[] = {
        {"wrong password", "qmtest1", "secret2", false, false},
        {"another user's password", "qmtest2", "secret1", true, true},
        {"scrambled with the other variant", "qmtest1", "secret1", true, false},
        {"unknown user", "nosuchuser", "secret1", false, false},
        {"empty password", "qmtest1", "", false, false},
        {"empty user", "", "secret1", false, false},
        {"user name longer than the record holds", std::string(200, 'q'), "secret1", false, false},
    };
    for (const logon_case &c : cases) {
        const logon_outcome o = logon_in_child(c);
        EXPECT_EQ(o.result, -1) << c.what;
        // The child was forked from root, so 0 here means that nothing was switched.
        EXPECT_EQ(o.uid, 0u) << c.what;
        EXPECT_EQ(o.gid, 0u) << c.what;
        EXPECT_STREQ(o.user, "") << c.what << ": a refused user was recorded";
        EXPECT_FALSE(o.flags & NET_FLAG_LOGGED_ON) << c.what;
        EXPECT_FALSE(o.logged_on) << c.what;
        EXPECT_EQ(o.status, KIVS_STATUS_LOGON_REFUSED) << c.what;
        EXPECT_TRUE(o.wiped) << c.what << ": the password block was not wiped";
    }
}

TEST_F(Logon, AServerWithoutPrivilegesRefusesEveryLogon)
{
    // The password is right, so the refusal comes from the child having become qmtest2 first. A
    // result of -1 and not -98 also proves that the drop itself worked.
    const logon_outcome o = logon_in_child({"right password", "qmtest1", "secret1", false, false}, qmtest2_uid);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.uid, qmtest2_uid);
    EXPECT_EQ(o.status, KIVS_STATUS_LOGON_REFUSED);
}

TEST_F(Logon, WithAuthenticationDisabledAnyPasswordPassesAndTheIdentityStays)
{
    // Replaces the fixture's Flags=6 before the fork, so the child finds the new value in the
    // file.
    qmtest::write_settings("Flags=5\nLogDir=/tmp\n");
    const logon_outcome o = logon_in_child({"any password", "qmtest1", "not-the-password", false, false});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.uid, 0u);
    EXPECT_EQ(o.gid, 0u);
    // The logon counts as done and the user is recorded although the process stays root, so the
    // recorded name does not tell whose rights it runs with.
    EXPECT_TRUE(o.flags & NET_FLAG_LOGGED_ON);
    EXPECT_TRUE(o.logged_on);
    EXPECT_STREQ(o.user, "qmtest1");
    EXPECT_EQ(o.status, 0);
}

TEST(IsAuthenticated, ChecksAHashHeldInThePasswordEntryItself)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs the sandbox's root";
    // A user whose hash is in passwd, not behind "x" in shadow.
    const char *hash = crypt("secret3", "$6$qmtestsalt$");
    // crypt returns a static buffer that its next call overwrites, so the hash must be written out
    // before anything else hashes a password.
    ASSERT_NE(hash, nullptr);
    std::FILE *f = std::fopen("/etc/passwd", "a");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "qmtest3:%s:61003:61000:test user 3:/tmp:/bin/sh\n", hash);
    // Closing flushes the line; until then a lookup would not find qmtest3.
    std::fclose(f);
    passwd *entry = nullptr;
    EXPECT_EQ(is_authenticated("qmtest3", "secret3", &entry), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pw_uid, 61003u);
    EXPECT_EQ(is_authenticated("qmtest3", "secret4", &entry), -1);
    EXPECT_EQ(is_authenticated("qmtest1", "secret1", &entry), 0) << "the shadow entry behind \"x\"";
    EXPECT_EQ(is_authenticated("nosuchuser", "secret1", &entry), -1);
    // The call before it left an entry here, so null shows that a failed lookup clears the
    // pointer.
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(is_authenticated(nullptr, "secret1", &entry), -1);
    EXPECT_EQ(is_authenticated("qmtest1", nullptr, &entry), -1);
}

// The gate in front of the ODBC service: the runtime's admission routine.
TEST(LogonGate, BeforeTheLogonOnlyTheSessionCallsAreServedAndEveryBlockIsBounded)
{
    // The gate's state belongs to the process, so the test sets its own starting point.
    server_logon_reset();
    int count = 0;
    for (; __rpc_func_defs[count].name != nullptr; ++count) {
        const RpcFuncDef &d = __rpc_func_defs[count];
        const RpcAdmission a = logon_gate_admit(nullptr, &d, nullptr);
        EXPECT_EQ(a.max_input, KIVS_BEFORE_LOGON_BLOCK_LIMIT) << d.name;
        EXPECT_EQ(a.max_output, KIVS_BEFORE_LOGON_BLOCK_LIMIT) << d.name;
        // This shows only that the gate and call_open_before_logon agree. The named calls checked
        // after the loop pin down what that function itself answers.
        if (call_open_before_logon(d.name)) {
            EXPECT_EQ(a.refuse, nullptr) << d.name << " must be served before a logon";
        } else {
            EXPECT_NE(a.refuse, nullptr) << d.name << " must be behind the gate";
        }
    }
    // Catches a table cut short by an early null name, which would let the loop pass after
    // checking too few calls.
    EXPECT_EQ(count, RPC_CALL_COUNT);
    EXPECT_TRUE(call_open_before_logon("authenticate"));
    EXPECT_TRUE(call_open_before_logon("server_get_info"));
    EXPECT_TRUE(call_open_before_logon("server_set_attribute"));
    EXPECT_FALSE(call_open_before_logon("sql_alloc_handle"));
    EXPECT_FALSE(call_open_before_logon(nullptr));

    server_logon_accepted(nullptr);
    for (const RpcFuncDef *d = __rpc_func_defs; d->name != nullptr; ++d) {
        const RpcAdmission a = logon_gate_admit(nullptr, d, nullptr);
        EXPECT_EQ(a.refuse, nullptr) << d->name;
        EXPECT_EQ(a.max_input, 0) << d->name << ": after the logon a call is taken as asked";
        EXPECT_EQ(a.max_output, 0) << d->name;
    }
    // Left logged on, the process would open the gate for later tests and for children forked from
    // it.
    server_logon_reset();
}

TEST(LogonGate, ARefusalSetsOnlyTheResultToMinusOne)
{
    server_logon_reset();
    for (const char *name : {"sql_alloc_handle", "sql_driver_connect", "sql_get_diag_rec"}) {
        const RpcFuncDef *call = nullptr;
        for (const RpcFuncDef *d = __rpc_func_defs; d->name != nullptr; ++d)
            if (std::strcmp(d->name, name) == 0)
                call = d;
        ASSERT_NE(call, nullptr) << name;
        const RpcAdmission a = logon_gate_admit(nullptr, call, nullptr);
        ASSERT_NE(a.refuse, nullptr) << name;
        // The refusal writes into its arguments, so it gets a copy and the shared call table keeps
        // its own.
        RpcArgDesc args[RPC_MAX_ARGS] = {};
        std::memcpy(args, call->args, sizeof args);
        // Finds the result, which sits in the last used slot. With flags set in slots 0 to 3 and
        // zero in slot 4, last ends at 3; the bound stops the walk when every slot is used.
        int last = 0;
        while (last + 1 < RPC_MAX_ARGS && args[last + 1].flags != 0)
            ++last;
        a.refuse(args);
        // The result is a 16-bit value in a wider slot. Narrowing first makes 0xFFFF read as -1
        // whatever the upper bits hold.
        const auto result = static_cast<std::int64_t>(static_cast<std::int16_t>(args[last].value));
        EXPECT_EQ(result, -1) << name;
        // The other arguments must stay at zero value and size, so that no output is sent back
        // with a refused call.
        for (int i = 0; i < last; ++i) {
            EXPECT_EQ(args[i].value, 0u) << name << " argument " << i << " was filled";
            EXPECT_EQ(args[i].size, 0) << name << " argument " << i << " was given a length";
        }
    }
}

}  // namespace
