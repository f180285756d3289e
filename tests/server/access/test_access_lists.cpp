// Address lists and per-data-source rules: the item syntax, matching with
// deny before allow, bad address items, the DSNACL rules with their user and
// address parts, the data sources a connection string may open, and the
// refusal's message, event, audit line and statistics count. Runs in the
// sandbox, since a refusal writes the audit trail.
#include "reports/audit.h"
#include "access/connect_rules.h"
#include "access/dsn_acl.h"
#include "reports/events.h"
#include "access/ip_acl.h"
#include "access/ip_syntax.h"
#include "settings/listener_settings.h"
#include "qm_hash.h"
#include "reports/server_stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Builds a list and frees it at the end of the scope.
struct acl_list {
    // Must start null: kivs_create_ip_acl frees whatever list the pointer already holds before it
    // builds the new one.
    ip_acl_entry *head = nullptr;
    // Stays null while every item is good. The destructor frees only the entries, not this text.
    const char *message = nullptr;
    int rc = 0;
    // Keeps the return code instead of asserting on it, because a fatal gtest assertion cannot be
    // used in a constructor. Each test checks rc itself before it relies on head.
    acl_list(const char *delimiters, const char *text) { rc = kivs_create_ip_acl(delimiters, text, &head, &message); }
    ~acl_list() { kivs_free_ip_acl(&head); }
};

// Returns everything written to the stream so far. Reading stops at the end of the file, so later
// event lines are appended and a second call returns the old lines together with the new ones.
std::string read_stream(std::FILE *f)
{
    // C requires a flush or a reposition between writing and reading the same stream. The rewind
    // then starts at the first line, not at the write position.
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buffer[512];
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again.
    while (std::fgets(buffer, sizeof buffer, f) != nullptr)
        out += buffer;
    return out;
}

// Event lines go to a private stream for the checks.
class WithEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        events_ = std::tmpfile();
        ASSERT_NE(events_, nullptr);
        // From here the server writes its event lines to the temporary file, which the C library
        // removes when it is closed.
        test_set_event_stream(events_);
        reset_event_state();
    }
    void TearDown() override
    {
        reset_event_state();
        // The server must let go of the stream before it is closed, or a later event would be
        // written through a dead FILE pointer.
        test_set_event_stream(nullptr);
        // gtest runs TearDown even after a fatal failure in SetUp, so the stream may be null here.
        if (events_ != nullptr)
            std::fclose(events_);
    }
    std::string events() { return read_stream(events_); }
    std::FILE *events_ = nullptr;
};

}  // namespace

TEST(AddressSyntax, StrictNetworkNeedsFourPartsOnBothSidesOfTheSlash)
{
    struct syntax_case {
        const char *text;
        // 0 for an accepted network, -1 for a refused one.
        int result;
    };
    const syntax_case cases[] = {
        {"10.0.0.0/255.0.0.0", 0},
        {"10/255.0.0.0", -1},
        {"10.0/255.255.0.0", -1},
        {"/0.0.0.0", -1},
        {"10.0.0.0/24", -1},
        {"10.0.0.0/", -1},
        {"10.0.0.0/255.0.0.0/8", -1},
    };
    for (const syntax_case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *bad = "unset";
        EXPECT_EQ(kivs_check_netip_mask(c.text, 1, &bad), c.result);
    }
    // Without strict the short forms still pass, as the settings checks use them.
    EXPECT_EQ(kivs_check_netip_mask("10/255.0.0.0", 0, nullptr), 0);
}

TEST(AddressList, ItemsAreAddressesNetworksNamesOrBadAddressesInTextOrder)
{
    // The doubled, leading and trailing blanks are deliberate: runs of delimiters must not produce
    // empty items, so this text holds six items and no more.
    acl_list l(" ", "  10.1.2.3   192.168.0.0/255.255.0.0 fred 10.0.0.300 10.0.0.0/24 host.example ");
    ASSERT_EQ(l.rc, 0);
    // The vector only borrows the entries for access by index; they still belong to l.
    std::vector<const ip_acl_entry *> items;
    for (const ip_acl_entry *e = l.head; e != nullptr; e = e->next)
        items.push_back(e);
    // Fatal, since the checks below index up to items[5].
    ASSERT_EQ(items.size(), 6u);

    // A null name marks an address or network item. Names and bad addresses carry their text there
    // instead.
    EXPECT_EQ(items[0]->name, nullptr);
    EXPECT_EQ(std::vector<int>(items[0]->address, items[0]->address + 4), (std::vector<int>{10, 1, 2, 3}));
    // A single address gets the all-ones mask, so it can be compared in the same way as a network
    // and matches only itself.
    EXPECT_EQ(std::vector<int>(items[0]->mask, items[0]->mask + 4), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(std::vector<int>(items[1]->address, items[1]->address + 4), (std::vector<int>{192, 168, 0, 0}));
    EXPECT_EQ(std::vector<int>(items[1]->mask, items[1]->mask + 4), (std::vector<int>{255, 255, 0, 0}));

    const struct {
        const char *name;
        // 1 for an item that looks like an address but cannot be read as one: 300 is above 255,
        // and "/24" is not a four-part mask. A dot alone does not make an address, so
        // "host.example" stays an ordinary name.
        int bad;
    } named[] = {{"fred", 0}, {"10.0.0.300", 1}, {"10.0.0.0/24", 1}, {"host.example", 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(named[i].name);
        ASSERT_NE(items[2 + i]->name, nullptr);
        EXPECT_STREQ(items[2 + i]->name, named[i].name);
        EXPECT_EQ(items[2 + i]->bad_address, named[i].bad);
    }
}

TEST(AddressList, EmptyTextGivesEmptyListAndMissingArgumentsFail)
{
    // Text made of delimiters alone is no error; it gives rc 0 and a null head.
    acl_list empty(" ", "   ");
    EXPECT_EQ(empty.rc, 0);
    EXPECT_EQ(empty.head, nullptr);

    ip_acl_entry *list = nullptr;
    const char *message = nullptr;
    EXPECT_EQ(kivs_create_ip_acl(" ", nullptr, &list, &message), -1);
    // The whole text is compared, so a change of wording in the server has to be made here as
    // well.
    EXPECT_STREQ(message, "kivs_create_ip_acl: internal error - no ACL string");
    EXPECT_EQ(kivs_create_ip_acl(" ", "1.2.3.4", nullptr, &message), -1);
    EXPECT_STREQ(message, "kivs_create_ip_acl: now where to return ACL LL");
    EXPECT_EQ(kivs_free_ip_acl(nullptr), -1);

    // A rebuild frees the old list first.
    ASSERT_EQ(kivs_create_ip_acl(" ", "1.2.3.4 fred", &list, &message), 0);
    // The list still holds two entries at this point. The checks below see 5 as the first number
    // and no next entry, so the new list has replaced the old one and was not appended to it.
    ASSERT_EQ(kivs_create_ip_acl(" ", "5.6.7.8", &list, &message), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->address[0], 5);
    EXPECT_EQ(list->next, nullptr);
    kivs_free_ip_acl(&list);
    // Freeing also clears the caller's pointer, which would otherwise point at released entries.
    EXPECT_EQ(list, nullptr);
}

TEST(AddressList, QuadReadingTakesLeadingNumbersAndZeroFillsMissingParts)
{
    struct quad_case {
        const char *text;
        std::vector<int> parts;
    };
    // Each part is read up to its first non-digit, so "42abc" gives 42, and a number too large for
    // 32 bits is held at 2147483647 while the parts after it are still read. Nothing is checked
    // against 255 and "fred" also returns 0, so the result does not tell a name from an address.
    const quad_case cases[] = {
        {"10.1.2.3", {10, 1, 2, 3}},
        {"10.1", {10, 1, 0, 0}},
        {"fred", {0, 0, 0, 0}},
        {"42abc", {42, 0, 0, 0}},
        {"99999999999999.1.2.3", {2147483647, 1, 2, 3}},
    };
    for (const quad_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Filled with -1 so that a part the function leaves unwritten shows up; the zeros expected
        // for missing parts must really be stored.
        std::int32_t parts[4] = {-1, -1, -1, -1};
        ASSERT_EQ(convert_string_to_quadint(c.text, parts), 0);
        EXPECT_EQ(std::vector<int>(parts, parts + 4), c.parts);
    }
    EXPECT_EQ(convert_string_to_quadint(nullptr, nullptr), -1);
}

// Needs the event fixture because the rows with bad address items write event lines while their
// lists are built.
TEST_F(WithEvents, MatchingAppliesDenyBeforeAllowWithMasksAndNames)
{
    struct match_case {
        const char *allow;
        const char *deny;
        const char *value;
        // Selects which items count: addresses are compared with the address items of both lists,
        // users with the names of the deny list.
        int kind;
        int allowed;
    };
    const match_case cases[] = {
        // Empty lists allow everyone.
        {"", "", "1.2.3.4", ACL_KIND_ADDRESS, 1},
        // Deny a network; others allowed.
        {"", "10.0.0.0/255.0.0.0", "10.1.2.3", ACL_KIND_ADDRESS, 0},
        {"", "10.0.0.0/255.0.0.0", "192.168.1.5", ACL_KIND_ADDRESS, 1},
        // Allow a network; others refused.
        {"192.168.1.0/255.255.255.0", "", "192.168.1.77", ACL_KIND_ADDRESS, 1},
        {"192.168.1.0/255.255.255.0", "", "192.168.2.1", ACL_KIND_ADDRESS, 0},
        // Exact addresses.
        {"192.168.1.7", "", "192.168.1.7", ACL_KIND_ADDRESS, 1},
        {"192.168.1.7", "", "192.168.1.70", ACL_KIND_ADDRESS, 0},
        // Deny is read first, even when the allow list names the address.
        {"10.1.2.3", "10.0.0.0/255.0.0.0", "10.1.2.3", ACL_KIND_ADDRESS, 0},
        {"10.0.0.0/255.0.0.0", "10.9.9.9", "10.1.2.3", ACL_KIND_ADDRESS, 1},
        // Names take no part for addresses: an allow list of names allows all.
        {"fred", "", "1.2.3.4", ACL_KIND_ADDRESS, 1},
        {"", "fred", "fred", ACL_KIND_ADDRESS, 1},
        // A bad address matches nothing and still makes the allow list closed.
        {"192.168.1.0/24", "", "192.168.1.5", ACL_KIND_ADDRESS, 0},
        {"10.0.0.300", "", "10.0.0.30", ACL_KIND_ADDRESS, 0},
        {"10.0.0.300 fred", "", "1.2.3.4", ACL_KIND_ADDRESS, 0},
        {"", "10.0.0.0/8", "10.1.2.3", ACL_KIND_ADDRESS, 1},
        // Users: only the deny list, equal names, case-sensitive.
        {"", "fred", "fred", ACL_KIND_USER, 0},
        {"", "fred", "Fred", ACL_KIND_USER, 1},
        {"", "fred", "freddy", ACL_KIND_USER, 1},
        {"10.0.0.0/255.0.0.0", "", "joe", ACL_KIND_USER, 1},
        // An address item never refuses a user name.
        {"", "0.0.0.0/255.0.0.0", "joe", ACL_KIND_USER, 1},
        {"", "10.0.0.0/255.0.0.0", "10", ACL_KIND_USER, 1},
        // An empty address reads as 0.0.0.0.
        {"0.0.0.0/0.0.0.0", "", "", ACL_KIND_ADDRESS, 1},
        {"10.0.0.0/255.0.0.0", "", "", ACL_KIND_ADDRESS, 0},
    };
    for (const match_case &c : cases) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(std::string("allow '") + c.allow + "' deny '" + c.deny + "' value '" + c.value + "'");
        // Both lists are built anew for each row and freed at the end of the pass, so no row sees
        // items of another.
        acl_list allow(" ", c.allow);
        acl_list deny(" ", c.deny);
        // Holds for the rows with bad items too, because a bad item does not make the build fail.
        ASSERT_EQ(allow.rc, 0);
        ASSERT_EQ(deny.rc, 0);
        EXPECT_EQ(kivs_check_access_control(c.value, allow.head, deny.head, c.kind), c.allowed);
    }
}

TEST_F(WithEvents, BadAddressItemsAreReportedWhenTheListIsBuilt)
{
    acl_list good(" ", "10.0.0.0/255.0.0.0 fred");
    EXPECT_EQ(good.rc, 0);
    EXPECT_EQ(good.message, nullptr);
    // Checked before the bad list is built, so the event found further down can come only from
    // that list.
    EXPECT_EQ(events(), "");

    // Uses a comma to show that the delimiter is the caller's choice. The bad first item does not
    // stop the build: rc stays 0, and the fault is reported through message and the event line.
    acl_list bad(",", "10.0.0.0/24,192.168.1.0/255.255.255.0");
    EXPECT_EQ(bad.rc, 0);
    ASSERT_NE(bad.message, nullptr);
    EXPECT_NE(std::string(bad.message).find("\"10.0.0.0/24\" is not a valid IP/Network address"),
              std::string::npos);
    EXPECT_NE(events().find("10.0.0.0/24"), std::string::npos);
}

namespace {

// The DSNACL rules from a joined text, freed after each test; the audit
// trail goes to a private directory.
class DsnRules : public WithEvents {
protected:
    void SetUp() override
    {
        WithEvents::SetUp();
        // A writable array, because mkdtemp replaces the X characters in place; a string literal
        // could not be passed.
        char dir[] = "/tmp/qm_dsnacl_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir);
        // A file left open by an earlier test would go on receiving lines. Closing it after the
        // directory is set makes the next refusal open its file in the new directory.
        close_audit_file();
    }
    void TearDown() override
    {
        // The rules are a global list, so rules left behind would apply in the next test.
        kivs_free_dsn_acls();
        // Closed before its directory is removed, so that later lines do not go to a deleted file.
        close_audit_file();
        std::system(("rm -rf '" + dir_ + "'").c_str());
        WithEvents::TearDown();
    }
    // The fatal assertion leaves only this helper, not the calling test, so a failed build is
    // recorded while the test carries on.
    void build(const char *joined) { ASSERT_EQ(kivs_build_dsn_acls(joined, nullptr), 0); }
    // Opens the file afresh on each call and returns an empty string if it does not exist. The
    // server may still hold it open, so only lines it has already flushed are seen.
    std::string audit()
    {
        std::ifstream f(dir_ + "/qmkiv_access.log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir_;
};

}  // namespace

TEST_F(DsnRules, AddressAndUserPartsOfARule)
{
    // The commas split the text into groups of three: data source, allow list, deny list. Within a
    // list the items are separated by "|". Here sales has an empty allow list and denies network
    // 10 and the user fred, while stock allows only 192.168.1.x and denies nobody.
    build("sales,,10.0.0.0/255.0.0.0|fred,stock,192.168.1.0/255.255.255.0,");
    struct access_case {
        const char *dsn;
        const char *user;
        const char *address;
        // -1 when the address is refused, -2 when the user is refused, 0 when access is granted.
        int result;
    };
    const access_case cases[] = {
        {"sales", "joe", "10.0.0.9", -1},
        {"SaLeS", "joe", "10.0.0.9", -1},   // any letter case of the name
        {"sales", "fred", "172.16.0.1", -2},
        {"sales", "joe", "172.16.0.1", 0},
        {"sales", nullptr, "172.16.0.1", 0},
        {"sales", "fred", "10.0.0.9", -1},  // the address is named first
        {"stock", "joe", "192.168.1.200", 0},
        {"stock", "joe", "192.168.2.1", -1},
        {"other", "fred", "10.0.0.9", 0},   // data sources without a rule are open
        {"", "fred", "10.0.0.9", 0},
        {nullptr, "fred", "10.0.0.9", 0},
    };
    for (const access_case &c : cases) {
        SCOPED_TRACE(std::string(c.dsn ? c.dsn : "(none)") + " " + (c.user ? c.user : "(none)") + " " +
                     c.address);
        reset_event_state();  // each refusal writes its own event line
        EXPECT_EQ(check_dsn_access(nullptr, c.dsn, c.user, c.address), c.result);
    }
    // Resetting the event state does not empty the stream, so one read covers the whole table. The
    // brackets hold whichever part caused the refusal: the address for -1, the user for -2.
    const std::string lines = events();
    EXPECT_NE(lines.find("Client (10.0.0.9) denied access to DSN 'sales' due to access control rule"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Client (fred) denied access to DSN 'sales'"), std::string::npos) << lines;
}

TEST_F(DsnRules, OverlongNamesAreDroppedAndTheFirstOfTwoRulesApplies)
{
    // One character too long: the name of 33 characters further down is kept, this one of 34 is
    // not.
    const std::string long_name(34, 'n');
    // Four groups of three. The overlong first one must be skipped with both its lists, or the
    // groups behind it would be read out of step.
    const std::string text = long_name + ",,10.0.0.0/255.0.0.0," + "sales,,1.1.1.1," + "sales,,2.2.2.2," +
                             std::string(33, 'm') + ",,3.3.3.3";
    build(text.c_str());
    // The dropped rule would have refused this address; without it the data source counts as one
    // that has no rule.
    EXPECT_EQ(check_dsn_access(nullptr, long_name.c_str(), "joe", "10.0.0.1"), 0);
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "1.1.1.1"), -1);
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "2.2.2.2"), 0);
    // A name of the full length still matches in any letter case.
    EXPECT_EQ(check_dsn_access(nullptr, std::string(33, 'M').c_str(), "joe", "3.3.3.3"), -1);

    int rules = 0;
    for (const dsn_acl_entry *r = dsn_acl_ll; r != nullptr; r = r->next)
        ++rules;
    // Only the first sales rule and the one of 33 characters are in the list, so the duplicate is
    // left out when the list is built and not merely passed over in the search.
    EXPECT_EQ(rules, 2);
}

TEST_F(DsnRules, RebuildReplacesEveryRule)
{
    build("sales,,10.0.0.0/255.0.0.0");
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "10.0.0.1"), -1);
    build("stock,,10.0.0.0/255.0.0.0");
    // Open again, because building the stock rule discarded the sales rule without a separate call
    // to free it.
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "10.0.0.1"), 0);
    EXPECT_EQ(check_dsn_access(nullptr, "stock", "joe", "10.0.0.1"), -1);
    build("");
    // An empty text is a valid rule set: it clears the list and opens every data source.
    EXPECT_EQ(dsn_acl_ll, nullptr);
    EXPECT_EQ(check_dsn_access(nullptr, "stock", "joe", "10.0.0.1"), 0);
}

TEST_F(DsnRules, BadAddressInAnAllowPartClosesTheDataSource)
{
    // The allow part holds one bad item and the deny part is empty. The bad item matches no
    // address but still counts as an entry, so addresses inside and outside the network it seems
    // to mean are both refused.
    build("sales,10.0.0.0/8,");
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "10.1.1.1"), -1);
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "192.168.1.1"), -1);
}

TEST_F(DsnRules, RefusalGivesMessageAndAuditLineWhateverTheAuditSetting)
{
    build("sales,,10.0.0.0/255.0.0.0|fred");
    char message[512];
    EXPECT_EQ(register_dsn(nullptr, "sales", "joe", "10.0.0.9", message, sizeof message), -1);
    EXPECT_STREQ(message, "Client (10.0.0.9,joe) denied access to DSN sales due to access control rule\n");
    // A null user is no error: the rule still decides by address, and the message says "unknown
    // user".
    EXPECT_EQ(register_dsn(nullptr, "sales", nullptr, "10.0.0.9", message, sizeof message), -1);
    EXPECT_STREQ(message, "Client (10.0.0.9,unknown user) denied access to DSN sales due to access control rule\n");
    // A refusal by user name gives -1 here, although check_dsn_access tells it apart as -2.
    EXPECT_EQ(register_dsn(nullptr, "sales", "fred", "172.16.0.1", message, sizeof message), -1);

    // Room for 15 characters and the terminator: "Client (" takes 8 and "172.16." the other 7. A
    // short buffer cuts the message and does not change the result.
    char small[16];
    EXPECT_EQ(register_dsn(nullptr, "sales", "fred", "172.16.0.1", small, sizeof small), -1);
    EXPECT_STREQ(small, "Client (172.16.");

    // The audit line has the same two forms as the event: the address in brackets for an address
    // refusal, the user for a user refusal.
    const std::string lines = audit();
    EXPECT_NE(lines.find(" REFUSED_BY_DSN_RULE sales(10.0.0.9)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" REFUSED_BY_DSN_RULE sales(fred)\n"), std::string::npos) << lines;
}

TEST_F(DsnRules, GrantedConnectionsAreCountedPerDataSourceInTheStatisticsBlock)
{
    // With no rules every call is granted, so only the counting is under test.
    build("");
    // The entries must start zeroed, which is how a free one looks.
    server_stats stats{};
    char message[64];
    const std::string forty(40, 'q');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(register_dsn(&stats, forty.c_str(), "joe", "1.2.3.4", message, sizeof message), 0);
    EXPECT_EQ(std::string(stats.dsns[0].name), std::string(31, 'q'));
    // The stored name is cut to 31 characters, yet all three calls land in the same entry.
    // Comparing the full 40 characters with the cut name would have opened a new entry each time.
    EXPECT_EQ(stats.dsns[0].connections, 3u);

    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(register_dsn(&stats, ("dsn" + std::to_string(i)).c_str(), "joe", "1.2.3.4", message,
                               sizeof message),
                  0);
    // Nine free entries took dsn1 to dsn9; the tenth new name is granted, not counted.
    EXPECT_STREQ(stats.dsns[9].name, "dsn9");
    // Looks at every entry, since a full table must not give up one of its names to the newcomer.
    for (const stats_dsn_entry &e : stats.dsns)
        EXPECT_STRNE(e.name, "dsn10");
    // A full table still counts the names it already holds. Entry 0 is the long name, so dsn3 sits
    // in entry 3 and goes from 1 to 2.
    EXPECT_EQ(register_dsn(&stats, "dsn3", "joe", "1.2.3.4", message, sizeof message), 0);
    EXPECT_EQ(stats.dsns[3].connections, 2u);
}

TEST(ConnectReading, SessionAndNamedDataSourceAreTheDriverManagers)
{
    struct reading_case {
        const char *text;
        // The lower-case name of the source the driver manager would open, or "default" if the
        // string names none.
        const char *session;
        // The name as the client wrote it, without its braces; empty if there is none.
        const char *named;
    };
    // Pairs are split at semicolons outside braces and the key must be the whole word. In
    // "DSN=sales;PWD={x;DSN=open}" the second DSN is part of the password, so sales stays; in
    // "DSN=open;DSN=sales" both are real pairs and the later one wins.
    const reading_case cases[] = {
        {"DSN=Sales;UID=fred;PWD=x", "sales", "Sales"},
        {"XDSN=open;DSN=sales", "sales", "sales"},     // not the first "dsn=" substring
        {"DSN={Sales}", "sales", "Sales"},             // braces are not part of the name
        {"dsn={Sales};PWD={a;b}", "sales", "Sales"},
        {"DSN=open;DSN=sales", "sales", "sales"},      // a later pair overrides
        {"DSN=sales;PWD={x;DSN=open}", "sales", "sales"},
        {"UID=fred;XDSN=open", "default", ""},         // the driver manager's default source
        {"DSN=", "default", ""},
        {"DRIVER={SQLite3};DATABASE=/tmp/x.db", "default", ""},
        {"DRIVER=SQLite3;DSN=sales", "default", ""},   // a DSN after DRIVER is dropped
    };
    for (const reading_case &c : cases) {
        SCOPED_TRACE(c.text);
        kivs_connect_reading r;
        ASSERT_EQ(kivs_read_connection_string(c.text, &r), 0);
        EXPECT_STREQ(r.session_dsn, c.session);
        EXPECT_STREQ(r.named_dsn, c.named);
    }
    kivs_connect_reading r;
    ASSERT_EQ(kivs_read_connection_string(("DSN=" + std::string(300, 'L')).c_str(), &r), 0);
    // Both fields are cut to their own length, and an overlong name is not an error of the
    // reading.
    EXPECT_EQ(std::string(r.session_dsn), std::string(KIVS_SESSION_DSN_MAX, 'l'));
    EXPECT_EQ(std::string(r.named_dsn), std::string(255, 'L'));
}

TEST_F(DsnRules, EveryNameThatAReaderCouldTakeFromTheStringIsChecked)
{
    build("sales,,10.0.0.0/255.0.0.0");
    struct check_case {
        const char *text;
        int rc;
    };
    // Drivers do not all read a string as the driver manager does, so each possible name is
    // checked and one refusal is enough. In "PWD={;DSN=sales;};DSN=open" the driver manager sees
    // open, but a reader that ignores braces finds sales. XDSN is a different key and
    // "PWD={sales}" only a value, so neither counts.
    const check_case cases[] = {
        {"DSN=sales", -1},
        {"DSN=SALES", -1},
        {"DSN={sales}", -1},
        {"DSN=open;DSN=sales", -1},
        {"DSN=sales;DSN=open", -1},                  // the SQLite driver opens the first
        {"DSN=sales;PWD={x;DSN=open}", -1},
        {"XDSN=open;DSN=sales", -1},
        {"PWD={;DSN=sales;};DSN=open", -1},          // a driver that knows no braces
        {"PWD={;DSN={sales};};DSN=open", -1},
        {"DSN = sales ;UID=x", -1},
        {"DSN=open", 0},
        {"DSN=open;XDSN=sales;PWD={sales}", 0},
        {"UID=x", 0},                                // "default" has no rule
    };
    // Shared by all rows, so the counts checked after the loop are sums over the table.
    server_stats stats{};
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.text);
        kivs_connect_reading r;
        // Emptied for each row, so text from an earlier refusal cannot satisfy the check.
        char message[512] = "";
        EXPECT_EQ(kivs_check_connection_string(c.text, &stats, "joe", "10.0.0.9", &r, message, sizeof message), c.rc);
        if (c.rc != 0) {
            // The name appears in lower case even for the row that writes "DSN=SALES".
            EXPECT_STREQ(message, "Client (10.0.0.9,joe) denied access to DSN sales due to access control rule\n");
        }
    }
    // Only the granted ones are counted, each under its session's name.
    EXPECT_STREQ(stats.dsns[0].name, "open");
    // From "DSN=open" and the row with XDSN behind it; "UID=x" gives the single count of default.
    EXPECT_EQ(stats.dsns[0].connections, 2u);
    EXPECT_STREQ(stats.dsns[1].name, "default");
    EXPECT_EQ(stats.dsns[1].connections, 1u);
    EXPECT_EQ(stats.dsns[2].connections, 0u);
    const std::string lines = audit();
    EXPECT_NE(lines.find(" REFUSED_BY_DSN_RULE sales(10.0.0.9)\n"), std::string::npos) << lines;

    // A rule for "default" governs every string that names no data source.
    build("default,,10.0.0.0/255.0.0.0");
    // The first three leave the name out or empty. In the last, the blank before "=" keeps the
    // driver manager from seeing the key DSN; open has no rule, so the refusal shows that default
    // is checked as well.
    for (const char *text : {"UID=x", "DSN=", "DSN={}", " ;DSN =open"}) {
        SCOPED_TRACE(text);
        kivs_connect_reading r;
        char message[512] = "";
        EXPECT_EQ(kivs_check_connection_string(text, nullptr, "joe", "10.0.0.9", &r, message, sizeof message), -1);
    }
}

TEST_F(DsnRules, DataSourceFilesAreNeitherReadNorWrittenForAClient)
{
    // No rules at all, so every refusal below is caused by the keyword alone.
    build("");
    struct keyword_case {
        const char *text;
        // Reported in capitals, whatever letter case the client used.
        const char *keyword;
    };
    const keyword_case cases[] = {
        {"FILEDSN=/tmp/x;DSN=open", "FILEDSN"},
        {"DSN=open;SAVEFILE=/tmp/y", "SAVEFILE"},
        {"DSN=open;filedsn=/tmp/x", "FILEDSN"},       // even where the driver manager would drop it
        {" ;SaveFile={/tmp/y}", "SAVEFILE"},
    };
    for (const keyword_case &c : cases) {
        SCOPED_TRACE(c.text);
        kivs_connect_reading r;
        char message[512] = "";
        EXPECT_EQ(kivs_check_connection_string(c.text, nullptr, "joe", "10.0.0.9", &r, message, sizeof message), -1);
        // rfind with position 0 can match only at the start, so this compares the beginning of the
        // message and leaves its end open.
        EXPECT_EQ(std::string(message).rfind(std::string("Client (10.0.0.9,joe) denied the keyword ") + c.keyword +
                                                 ": the server ",
                                             0),
                  0u)
            << message;
    }
    const std::string lines = audit();
    // The keyword takes the place of the data source name in the audit line.
    EXPECT_NE(lines.find(" REFUSED_BY_DSN_RULE FILEDSN(10.0.0.9)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" REFUSED_BY_DSN_RULE SAVEFILE(10.0.0.9)\n"), std::string::npos) << lines;
    // Inside a value the words are text.
    kivs_connect_reading r;
    char message[512] = "";
    // Braces turn the keyword into part of the password, so the string is granted.
    EXPECT_EQ(kivs_check_connection_string("DSN=open;PWD={;FILEDSN=/tmp/x}", nullptr, "joe", "10.0.0.9", &r,
                                           message, sizeof message),
              0);
}

TEST(DsnRuleBuilder, IsInstalledAsTheSettingsHooksBuilder)
{
    kivs_install_dsn_acl_builder();
    // The setting's own buffer must hold the rule text first, because the entry below points at it
    // and the builder gets its text through that entry.
    std::snprintf(ini_dsn_acl, sizeof ini_dsn_acl, "%s", "sales,,10.0.0.0/255.0.0.0");
    ini_setting entry{INI_ENUMERATED, "DSNACL", 0, 0, nullptr, 0, 0, 0, ini_dsn_acl, sizeof ini_dsn_acl, 0};
    EXPECT_EQ(moderate_ini_setting(&entry, nullptr), 0);
    // The refusal is the proof that handling the DSNACL setting called the builder, since this
    // test builds no rules itself.
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "10.0.0.9"), -1);
    // The hook and the rules are global and this test has no fixture to clear them, so it removes
    // both for the tests that follow.
    set_dsn_acl_builder(nullptr);
    kivs_free_dsn_acls();
}
