// The replay of cached connection attributes against the real program, in
// the sandbox: the server started standalone with its log on, this side
// opening the link, logging on and allocating the remote environment and
// connection through the generated client stubs, as the connect code does
// before the server's driver connects. The server's entry lines tell what
// arrived, in which order; an attribute the driver manager refuses gives
// IM006 and does not stop the rest.
#include "standalone_server_fixture.h"

#include "connect_attrs_replay.h"

namespace {

constexpr std::uint32_t EVERY_CACHED_BIT =
    DBC_CACHED_ACCESS_MODE | DBC_CACHED_ASYNC_ENABLE | DBC_CACHED_AUTOCOMMIT | DBC_CACHED_CONNECTION_TIMEOUT |
    DBC_CACHED_CURRENT_CATALOG | DBC_CACHED_LOGIN_TIMEOUT | DBC_CACHED_METADATA_ID | DBC_CACHED_ODBC_CURSORS |
    DBC_CACHED_PACKET_SIZE | DBC_CACHED_QUIET_MODE | DBC_CACHED_TRANSLATE_LIB | DBC_CACHED_TRANSLATE_OPTION |
    DBC_CACHED_TXN_ISOLATION | DBC_CACHED_ANSI_APP | DBC_CACHED_ATTR_1224;

// One connection-attribute set the serving process logged.
struct arrived {
    std::string call;  // long, ptr or strbin
    long attribute;
    long value;  // of long and ptr
    bool operator==(const arrived &) const = default;
};

std::ostream &operator<<(std::ostream &o, const arrived &a)
{
    return o << a.call << "(" << a.attribute << "," << a.value << ")";
}

// Every "sql_set_connect_attr_*(handle,attribute,value..." entry line of the
// serving processes' logs, in order.
std::vector<arrived> arrivals()
{
    std::vector<arrived> found;
    for (const std::string &file : client_test::server_log_files()) {
        std::istringstream in(qmtest::read_file(file));
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t at = line.find("sql_set_connect_attr_");
            if (at == std::string::npos)
                continue;
            char call[16] = {};
            unsigned handle = 0;
            long attribute = 0, value = 0;
            if (std::sscanf(line.c_str() + at, "sql_set_connect_attr_%15[a-z](%u,%ld,%ld", call, &handle, &attribute,
                            &value) >= 3)
                found.push_back({call, attribute, std::string(call) == "strbin" ? 0 : value});
        }
    }
    return found;
}

class ConnectAttrsReplay : public client_test::StandaloneServer {
protected:
    ConnectAttrsReplay() : StandaloneServer(9431) {}

    // Every attribute cached with a value the driver manager takes.
    void cache_everything()
    {
        c.dbc.cached_mask = EVERY_CACHED_BIT;
        c.dbc.access_mode = SQL_MODE_READ_ONLY;
        c.dbc.async_enable = SQL_ASYNC_ENABLE_OFF;
        c.dbc.autocommit = SQL_AUTOCOMMIT_OFF;
        c.dbc.connection_timeout = 5;
        c.dbc.current_catalog = strdup("main");
        c.dbc.login_timeout = 9;
        c.dbc.ansi_app = SQL_AA_TRUE;
        c.dbc.metadata_id = SQL_FALSE;
        c.dbc.odbc_cursors = SQL_CUR_USE_DRIVER;
        c.dbc.packet_size = 4096;
        c.dbc.quiet_mode = 0x1234;  // the application's window, on its side
        c.dbc.translate_lib = strdup("/tmp/qm-translate.so");
        c.dbc.translate_option = 3;
        c.dbc.txn_isolation = SQL_TXN_READ_COMMITTED;
        c.dbc.attr_1224 = 0;
    }

};

// What the server should log for the cached attributes, in the replay's
// order, all or only those named.
std::vector<arrived> expected(const client_dbc &dbc, std::initializer_list<SQLINTEGER> only = {})
{
    const std::vector<arrived> all = {
        {"long", SQL_ATTR_ACCESS_MODE, dbc.access_mode},
        {"long", SQL_ATTR_ASYNC_ENABLE, dbc.async_enable},
        {"long", SQL_ATTR_AUTOCOMMIT, dbc.autocommit},
        {"long", SQL_ATTR_CONNECTION_TIMEOUT, dbc.connection_timeout},
        {"strbin", SQL_ATTR_CURRENT_CATALOG, 0},
        {"long", SQL_ATTR_LOGIN_TIMEOUT, dbc.login_timeout},
        {"long", SQL_ATTR_ANSI_APP, dbc.ansi_app},
        {"long", SQL_ATTR_METADATA_ID, dbc.metadata_id},
        {"long", SQL_ATTR_ODBC_CURSORS, dbc.odbc_cursors},
        {"long", SQL_ATTR_PACKET_SIZE, dbc.packet_size},
        {"ptr", SQL_ATTR_QUIET_MODE, 0},  // never the application's address
        {"long", SQL_ATTR_TXN_ISOLATION, dbc.txn_isolation},
        {"long", 1224, dbc.attr_1224},
    };
    std::vector<arrived> want;
    for (const arrived &a : all) {
        bool chosen = only.size() == 0;
        for (const SQLINTEGER attribute : only)
            chosen = chosen || attribute == a.attribute;
        if (chosen)
            want.push_back(a);
    }
    return want;
}

}  // namespace

TEST_F(ConnectAttrsReplay, EveryCachedAttributeArrivesInOrderAndTheTranslateOnesNever)
{
    cache_everything();
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 0);
    EXPECT_EQ(c.dbc.diag.record_count, 0) << c.message();
    EXPECT_EQ(arrivals(), expected(c.dbc));
}

TEST_F(ConnectAttrsReplay, OnlyTheAttributesTheApplicationSetAreSent)
{
    cache_everything();
    c.dbc.cached_mask = DBC_CACHED_TXN_ISOLATION | DBC_CACHED_CURRENT_CATALOG | DBC_CACHED_TRANSLATE_LIB;
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 0);
    EXPECT_EQ(arrivals(), expected(c.dbc, {SQL_ATTR_CURRENT_CATALOG, SQL_ATTR_TXN_ISOLATION}));
    c.dbc.cached_mask = 0;
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 0);
    EXPECT_EQ(arrivals().size(), 2u) << "nothing more";
}

TEST_F(ConnectAttrsReplay, ARefusedAttributeGivesIm006AndTheRestAreStillSent)
{
    cache_everything();
    c.dbc.autocommit = 7;  // neither on nor off: the driver manager refuses it
    EXPECT_EQ(send_cached_connect_attrs(&c.dbc), 1);
    EXPECT_EQ(arrivals(), expected(c.dbc)) << "every attribute after AUTOCOMMIT went too";
    ASSERT_EQ(c.dbc.diag.record_count, 1);
    const diag_record *r = diag_get_record(&c.dbc.diag, 1);
    EXPECT_EQ(c.sqlstate(), "IM006");
    EXPECT_EQ(c.message(), "[Quillmar ODBC (Client)]Driver's SQLSetConnectAttr failed");
    EXPECT_STREQ(r->class_origin, "ODBC 3.0");
    EXPECT_EQ(r->native, 0);
}
