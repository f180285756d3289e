// The connection keywords: what counts as found, what each option, number
// and list keyword sets from a connection string and from a data source's
// section, the {Settings} numbers, the UID and PWD renames, the minimum
// check and its message, the pairing of server and port lists, and the
// refused port.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "client_records_fixture.h"
#include "connect_keywords.h"
#include "connection_support.h"
#include "dsn_attributes.h"
#include "kivlog.h"

using client_test::connection;
using client_test::parsed;

namespace {

// Renders a mask as hex text. The tests compare two such strings, so a failed check prints both
// masks in hex, where a wrong bit is easy to spot.
std::string hex(std::uint32_t v)
{
    // Sixteen bytes are enough for 32 bits: "0x", at most eight digits and the terminator take 11.
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The mask is built from the keywords alone. Their case does not matter (driver and TargetDsn both
// match), a value in braces may hold a semicolon, and an unknown keyword adds no bit. SERVER= sets
// KW_SERVER just as PORT=1 sets KW_PORT.
TEST(ConnectKeywords, TheFoundMaskCountsPresentKeywordsEvenEmptyButNotUidPwdOrDefaultParamSize)
{
    struct mask_case {
        const char *text;
        std::uint32_t mask;
    };
    const mask_case cases[] = {
        {"DSN=a;SERVER=;PORT=1", KW_DSN | KW_SERVER | KW_PORT},
        {"driver={x;y};filedsn=f;savefile=s;transport=t", KW_DRIVER | KW_FILEDSN | KW_SAVEFILE | KW_TRANSPORT},
        {"TargetDsn=d;TARGETUSER=u;TARGETAUTH=p;LOGONUSER=l;LOGONAUTH=q",
         KW_TARGETDSN | KW_TARGETUSER | KW_TARGETAUTH | KW_LOGONUSER | KW_LOGONAUTH},
        {"UID=u;PWD=p;DEFAULTPARAMSIZE=10", 0},
        {"METADATA_ID_IDENTIFIERS=1", KW_METADATA_ID_IDENTIFIERS},
        {"UNQUOTE_CATALOG_FNS=0;SERVERPORT=h:1;IGNORESTMTATTRS=", KW_UNQUOTE_CATALOG_FNS | KW_SERVERPORT |
                                                                      KW_IGNORESTMTATTRS},
        {"BLOCKFETCHSIZE=1;METADATABLOCKFETCH=1;DISGUISEWIDE=1;USEKIVDBAUTH=1;GETINFOPASSTHRU=1;MAPEXECDIRECT=1;"
         "CONNECTATTEMPTS=1;OVERRIDELENGTH=1",
         KW_BLOCKFETCHSIZE | KW_METADATABLOCKFETCH | KW_DISGUISEWIDE | KW_USEKIVDBAUTH | KW_GETINFOPASSTHRU |
             KW_MAPEXECDIRECT | KW_CONNECTATTEMPTS | KW_OVERRIDELENGTH},
        {"UNKNOWN=1", 0},
    };
    for (const mask_case &c : cases) {
        parsed p(c.text);
        EXPECT_EQ(hex(get_attributes_as_bitmask(&p.cs)), hex(c.mask)) << c.text;
    }
}

// What the interpretation of a connection string leaves in the connection.
struct interpreted {
    std::uint32_t options;
    // Stays 0 when no usable value was given.
    std::int32_t block_fetch_size;
    // 255 when no usable value was given.
    std::int32_t default_param_size;
    // -1 when no usable value was given.
    std::int32_t connect_attempts;
    // Only the used part of the connection's array, as long as its count says.
    std::vector<std::int32_t> ignored;
    // The bits that get_attrs_from_constr adds by itself, starting from zero. They differ from
    // get_attributes_as_bitmask: an empty value adds no bit here, and DEFAULTPARAMSIZE does have
    // one.
    std::uint32_t found;
    // Compares every field, so each case also checks that its string left the other settings
    // alone.
    bool operator==(const interpreted &) const = default;
};

// Lets the test framework print a failed comparison field by field. It has to stay in the
// namespace of interpreted to be found by argument lookup.
std::ostream &operator<<(std::ostream &o, const interpreted &i)
{
    o << "options=" << hex(i.options) << " block=" << i.block_fetch_size << " param=" << i.default_param_size
      << " attempts=" << i.connect_attempts << " found=" << hex(i.found) << " ignored=";
    for (const std::int32_t a : i.ignored)
        o << a << ",";
    return o;
}

// Parses the text, applies it to the caller's connection and returns a snapshot. The connection
// comes from outside so that a second call can show what survives from the first. The result check
// is not fatal, so a snapshot comes back even when it fails.
interpreted interpret(const char *text, connection &c)
{
    parsed p(text);
    std::uint32_t found = 0;
    EXPECT_EQ(get_attrs_from_constr(&c.dbc, &found, &p.cs, p.mh), 0);
    // The inner braces with two pointers select the vector's range constructor, because a pointer
    // does not convert to an element. The list is therefore a copy, and later changes to the
    // connection do not reach it.
    return {c.dbc.option_flags,
            c.dbc.block_fetch_size,
            c.dbc.default_param_size,
            c.dbc.connect_attempts,
            {c.dbc.ignored_stmt_attrs, c.dbc.ignored_stmt_attrs + c.dbc.ignored_stmt_attr_count},
            found};
}

// The options an empty connection string leaves set; each expected value below adds to these or
// drops one of them.
constexpr std::uint32_t DEFAULT_OPTIONS = DBC_OPT_METADATABLOCKFETCH | DBC_OPT_MAPEXECDIRECT;

TEST(ConnectKeywords, ConnectionStringValuesSetOptionsNumbersAndListsWithinTheirRules)
{
    struct value_case {
        const char *text;
        interpreted want;
    };
    // A keyword with a non-empty value gets its found bit even if the value is then rejected:
    // BLOCKFETCHSIZE=-5 leaves the size at 0 but still reports KW_BLOCKFETCHSIZE. Out-of-range
    // numbers are not all treated alike: 250 is lowered to 100, while 2147483647 is ignored. In
    // the attribute list 4294967297 is dropped, not wrapped round to 1.
    const value_case cases[] = {
        {"", {DEFAULT_OPTIONS, 0, 255, -1, {}, 0}},
        // Only a non-empty value is interpreted.
        {"MAPEXECDIRECT=;BLOCKFETCHSIZE=", {DEFAULT_OPTIONS, 0, 255, -1, {}, 0}},
        {"METADATA_ID_IDENTIFIERS=1",
         {DEFAULT_OPTIONS | DBC_OPT_METADATA_ID_IDENTIFIERS, 0, 255, -1, {}, KW_METADATA_ID_IDENTIFIERS}},
        {"UNQUOTE_CATALOG_FNS=1;DISGUISEWIDE=yes;GETINFOPASSTHRU=1;OVERRIDELENGTH=1;USEKIVDBAUTH=1",
         {DEFAULT_OPTIONS | DBC_OPT_UNQUOTE_CATALOG_FNS | DBC_OPT_GETINFOPASSTHRU | DBC_OPT_OVERRIDELENGTH |
              DBC_OPT_USEKIVDBAUTH,
          0, 255, -1, {},
          KW_UNQUOTE_CATALOG_FNS | KW_DISGUISEWIDE | KW_GETINFOPASSTHRU | KW_OVERRIDELENGTH | KW_USEKIVDBAUTH}},
        // Flags: "1" on, anything else off; MAPEXECDIRECT off only for "0".
        {"METADATABLOCKFETCH=yes;MAPEXECDIRECT=no",
         {DBC_OPT_MAPEXECDIRECT, 0, 255, -1, {}, KW_METADATABLOCKFETCH | KW_MAPEXECDIRECT}},
        {"MAPEXECDIRECT=0", {DBC_OPT_METADATABLOCKFETCH, 0, 255, -1, {}, KW_MAPEXECDIRECT}},
        // Block fetch size: 0 to 100, above gives 100, negative, partial and
        // 32-bit-limit values are ignored.
        {"BLOCKFETCHSIZE=0x10", {DEFAULT_OPTIONS, 16, 255, -1, {}, KW_BLOCKFETCHSIZE}},
        {"BLOCKFETCHSIZE=250", {DEFAULT_OPTIONS, 100, 255, -1, {}, KW_BLOCKFETCHSIZE}},
        {"BLOCKFETCHSIZE=-5", {DEFAULT_OPTIONS, 0, 255, -1, {}, KW_BLOCKFETCHSIZE}},
        {"BLOCKFETCHSIZE=12x", {DEFAULT_OPTIONS, 0, 255, -1, {}, KW_BLOCKFETCHSIZE}},
        {"BLOCKFETCHSIZE=2147483647", {DEFAULT_OPTIONS, 0, 255, -1, {}, KW_BLOCKFETCHSIZE}},
        // Default parameter size: base 10, no bounds, unusable gives 255.
        {"DEFAULTPARAMSIZE=4000", {DEFAULT_OPTIONS, 0, 4000, -1, {}, KW_DEFAULTPARAMSIZE}},
        {"DEFAULTPARAMSIZE=abc", {DEFAULT_OPTIONS, 0, 255, -1, {}, KW_DEFAULTPARAMSIZE}},
        {"DEFAULTPARAMSIZE=0x10", {DEFAULT_OPTIONS, 0, 255, -1, {}, KW_DEFAULTPARAMSIZE}},
        {"DEFAULTPARAMSIZE=-2147483648", {DEFAULT_OPTIONS, 0, 255, -1, {}, KW_DEFAULTPARAMSIZE}},
        // Connect attempts: base 0, whole text, no bounds.
        {"CONNECTATTEMPTS=0x20", {DEFAULT_OPTIONS, 0, 255, 32, {}, KW_CONNECTATTEMPTS}},
        {"CONNECTATTEMPTS=3 ", {DEFAULT_OPTIONS, 0, 255, -1, {}, KW_CONNECTATTEMPTS}},
        // Ignored statement attributes: pieces that convert, at most ten.
        {"IGNORESTMTATTRS=1, x, 3", {DEFAULT_OPTIONS, 0, 255, -1, {1, 3}, KW_IGNORESTMTATTRS}},
        {"IGNORESTMTATTRS=0x10,4294967297,-7,,5", {DEFAULT_OPTIONS, 0, 255, -1, {16, -7, 5}, KW_IGNORESTMTATTRS}},
        {"IGNORESTMTATTRS=1,2,3,4,5,6,7,8,9,10,11,12",
         {DEFAULT_OPTIONS, 0, 255, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, KW_IGNORESTMTATTRS}},
    };
    for (const value_case &c : cases) {
        // A new connection for each case, since some options outlive a call and would leak into
        // the next case.
        connection conn;
        EXPECT_EQ(interpret(c.text, conn), c.want) << c.text;
    }
}

// The first call turns MAPEXECDIRECT off, GETINFOPASSTHRU and DISGUISEWIDE on, and sets the
// parameter size to 9. The second, with an empty string, puts MAPEXECDIRECT back on, clears
// GETINFOPASSTHRU and restores 255, but DISGUISEWIDE stays on.
TEST(ConnectKeywords, DefaultsAreSetAgainAtEachConnectButOtherOptionsStay)
{
    connection c;
    interpret("MAPEXECDIRECT=0;GETINFOPASSTHRU=1;DISGUISEWIDE=1;DEFAULTPARAMSIZE=9", c);
    const interpreted again = interpret("", c);
    EXPECT_EQ(again.options, DEFAULT_OPTIONS | DBC_OPT_DISGUISEWIDE);
    EXPECT_EQ(again.default_param_size, 255);
}

struct rename_case {
    const char *text;
    // Set straight on the connection, as the case texts hold no USEKIVDBAUTH keyword.
    bool use_kiv_db_auth;
    // The whole string after the renames, in its final order and with a semicolon after every
    // pair.
    const char *after;
    // The found mask after the call, which has to follow the renames: UID and PWD have no bits of
    // their own, but gain those of TARGETUSER and TARGETAUTH once renamed.
    std::uint32_t found;
    // What the call returns: the bits that must still be found before connecting, or 0 when the
    // target logon is optional.
    std::uint32_t required;
};

// Without the option, UID=u becomes TARGETUSER=u, unless TARGETUSER is already there; then UID
// stays under its old name. With the option, UID and PWD are removed and not renamed, and both
// target logon keywords become required, even when the string already has them.
TEST(ConnectKeywords, UidAndPwdBecomeTheTargetLogonOrGoUnderUseKivDbAuth)
{
    const rename_case cases[] = {
        {"DSN=a;UID=u;PWD=p", false, "DSN=a;TARGETUSER=u;TARGETAUTH=p;", KW_DSN | KW_REQUIRED_TARGET_LOGIN, 0},
        // A rename does nothing when the new name is there.
        {"UID=u;TARGETUSER=t", false, "UID=u;TARGETUSER=t;", KW_TARGETUSER, 0},
        {"DSN=a;UID=u;PWD=p", true, "DSN=a;", KW_DSN, KW_REQUIRED_TARGET_LOGIN},
        {"UID=u;PWD=p;TARGETUSER=t;TARGETAUTH=s;DSN=a", true, "TARGETUSER=t;TARGETAUTH=s;DSN=a;",
         KW_DSN | KW_REQUIRED_TARGET_LOGIN, KW_REQUIRED_TARGET_LOGIN},
    };
    for (const rename_case &c : cases) {
        connection conn;
        if (c.use_kiv_db_auth)
            conn.dbc.option_flags |= DBC_OPT_USEKIVDBAUTH;
        parsed p(c.text);
        std::uint32_t found = get_attributes_as_bitmask(&p.cs);
        // This call changes both the string and the mask, so the two checks after it depend on it
        // having run first.
        EXPECT_EQ(hex(kivc_rename_target_login(&conn.dbc, &p.cs, &found, p.mh)), hex(c.required)) << c.text;
        EXPECT_EQ(p.text(), c.after) << c.text;
        EXPECT_EQ(hex(found), hex(c.found)) << c.text;
    }
}

// An address is either SERVERPORT alone or SERVER together with PORT. Every bit of the required
// mask must be found as well: with KW_REQUIRED_TARGET_LOGIN, a TARGETUSER without TARGETAUTH gives
// 0.
TEST(ConnectKeywords, EnoughToConnectNeedsTheDataSourceTheLogonUserAndAnAddress)
{
    constexpr std::uint32_t base = KW_TARGETDSN | KW_LOGONUSER;
    struct enough_case {
        std::uint32_t found, required;
        int enough;
    };
    const enough_case cases[] = {
        {base | KW_SERVER | KW_PORT, 0, 1},
        {base | KW_SERVERPORT, 0, 1},
        {base | KW_SERVER, 0, 0},
        {KW_SERVERPORT | KW_LOGONUSER, 0, 0},
        {base | KW_SERVERPORT, KW_REQUIRED_TARGET_LOGIN, 0},
        {base | KW_SERVERPORT | KW_TARGETUSER, KW_REQUIRED_TARGET_LOGIN, 0},
        {base | KW_SERVER | KW_PORT | KW_REQUIRED_TARGET_LOGIN, KW_REQUIRED_TARGET_LOGIN, 1},
    };
    for (const enough_case &c : cases)
        EXPECT_EQ(kiv_enough_to_connect(c.found, c.required), c.enough) << hex(c.found) << " " << hex(c.required);
}

// The address is reported by the SERVERPORT bit alone, so a mask with SERVER and PORT still lists
// SERVERPORT. The call does not decide whether anything is missing: with all three bits found it
// still adds a record, with an empty list.
TEST(ConnectKeywords, TheMissingAttributeReportNamesWhatIsMissingInOrder)
{
    struct report_case {
        std::uint32_t found;
        const char *list;
    };
    const report_case cases[] = {
        {0, "TARGETDSN,LOGONUSER,SERVERPORT"},
        {KW_SERVER | KW_PORT | KW_TARGETDSN, "LOGONUSER,SERVERPORT"},
        {KW_LOGONUSER | KW_SERVERPORT, "TARGETDSN"},
        {KW_TARGETDSN | KW_LOGONUSER | KW_SERVERPORT, ""},
    };
    for (const report_case &c : cases) {
        connection conn;
        // The record's server name is taken from here.
        std::strcpy(conn.dbc.dsn_name, "sales");
        report_missing_attrs(&conn.dbc, c.found);
        const diag_record *r = diag_get_record(&conn.dbc.diag, 1);
        // Fatal, because the checks below read through the pointer.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(conn.message(), std::string("[Quillmar ODBC (Client)]general error: Missing attribute(s): ") + c.list);
        EXPECT_EQ(conn.sqlstate(), "HY000");
        EXPECT_EQ(r->native, 0);
        EXPECT_STREQ(r->class_origin, "ISO 9075");
        EXPECT_STREQ(r->server_name, "sales");
    }
}

// Pairs are joined in order until the shorter list ends or an empty element is met, so "1,,3"
// gives one pair. Blanks before an element are dropped, but those inside or after it are kept,
// which is why "8888 " keeps its space in the output.
TEST(ConnectKeywords, ServerAndPortListsPairUpToTheShorterWithinTheOutput)
{
    struct join_case {
        const char *ports, *servers;
        int size;
        // The number of pairs written, 0 when a later pair did not fit after earlier ones did, or
        // -1 when not even one pair could be made.
        int result;
        // Null where the output is not compared in the loop.
        const char *out;
    };
    // Declared before the table, which keeps a pointer into it.
    const std::string long_name(300, 'h');
    const join_case cases[] = {
        {"1", "a, b", 64, 1, "a:1"},
        {"1,2", "a,b", 64, 2, "a:1,b:2"},
        {" 8888 ,  9999", " h1,\th2 x", 64, 2, "h1:8888 ,h2 x:9999"},
        {"1,2,3", "a,b", 64, 2, "a:1,b:2"},
        {"1,,3", "a,b,c", 64, 1, "a:1"},
        {"1,2", "a,b", 8, 2, "a:1,b:2"},  // exactly the pairs and the terminator
        {"1,2", "a,b", 7, 0, "a:1"},      // the second pair does not fit
        {"1", "a", 4, 1, "a:1"},
        {"12", "a", 4, -1, ""},           // nothing fits
        {"1", "a", 3, -1, nullptr},       // too small an output is not written
        {"", "a", 64, -1, nullptr},
        {"1", "", 64, -1, nullptr},
        {",1", "a", 64, -1, ""},
        {"1", long_name.c_str(), 1024, 1, nullptr},
    };
    for (const join_case &c : cases) {
        char out[1024];
        // Fills the buffer with non-zero bytes, so a missing terminator cannot pass unnoticed.
        // Where "" is expected, it shows that the call itself ended the string at its first byte.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(join_server_port(out, c.size, c.ports, c.servers), c.result) << c.ports << " / " << c.servers;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.ports << " / " << c.servers;
        }
    }
    // The long name is checked apart from the table: of its 300 characters 255 remain, followed by
    // the colon and the port.
    char out[1024];
    ASSERT_EQ(join_server_port(out, sizeof out, "1", long_name.c_str()), 1);
    EXPECT_EQ(std::string(out), std::string(255, 'h') + ":1") << "an element is cut at 255 characters";
}

TEST(ConnectKeywords, Port1433IsRefusedWithItsOwnMessage)
{
    connection c;
    EXPECT_EQ(restricted_port(&c.dbc, 8888), 0);
    // Checked between the two calls, so the record read below can only come from port 1433.
    EXPECT_EQ(c.dbc.diag.record_count, 0);
    EXPECT_EQ(restricted_port(&c.dbc, 1433), -1);
    const diag_record *r = diag_get_record(&c.dbc.diag, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(c.sqlstate(), "HY000");
    EXPECT_EQ(r->native, 41);
    EXPECT_EQ(c.message(), "[Quillmar ODBC (Client)]general error: Port 1433 is SQLServer. The KIV client should be "
                           "given the port the KIV Server is listening on (normally 8888).");
}

// ---- what the odbc.ini file adds ------------------------------------------

// An odbc.ini of the test's own, found through ODBCINI, and the client's
// log of the case in a file beside it.
class DsnAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char pattern[] = "/tmp/qm_dsn_attrs_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ini = dir + "/odbc.ini";
        const char *old = std::getenv("ODBCINI");
        // Copied before ODBCINI is set, since the pointer from getenv may not stay valid after
        // that.
        saved_odbcini = old ? old : "";
        // Kept apart from the value so that TearDown can tell a variable that was unset from one
        // that was empty.
        had_odbcini = old != nullptr;
        ::setenv("ODBCINI", ini.c_str(), 1);
        log_path = dir + "/client.log";
        log_reset();
        log_set_file(log_path.c_str());
        kivlog = KIVLOG_CONNECT | KIVLOG_EXIT;
    }
    void TearDown() override
    {
        log_reset();
        if (had_odbcini)
            ::setenv("ODBCINI", saved_odbcini.c_str(), 1);
        else
            ::unsetenv("ODBCINI");
        // Both files go before the directory, as rmdir removes only an empty one. Removing a file
        // that a test did not create merely fails, and the result is ignored.
        std::remove(ini.c_str());
        std::remove(log_path.c_str());
        ::rmdir(dir.c_str());
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call reads it. Opening truncates the file, so a second write replaces the
    // first.
    void write_ini(const std::string &text) { std::ofstream(ini) << text; }
    std::string log_text()
    {
        // Closed before the file is opened for reading, so that the text read is complete.
        log_close();
        std::ifstream f(log_path);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Merges the section of the string's DSN into the string.
    int merge(connection &c, parsed &p, std::uint32_t *found)
    {
        *found = get_attributes_as_bitmask(&p.cs);
        // The string is interpreted before the section is merged, because the found bits decide
        // what the section may still supply. This step also adds the DEFAULTPARAMSIZE bit, which
        // the mask above leaves out.
        get_attrs_from_constr(&c.dbc, found, &p.cs, p.mh);
        return get_connect_attrs_from_dsn(&c.dbc, found, &p.cs, p.mh);
    }

    std::string dir, ini, log_path, saved_odbcini;
    bool had_odbcini = false;
};

TEST_F(DsnAttributes, TheSectionFillsWhatTheStringLacksWithItsOwnBounds)
{
    // The [other] section comes first with a SERVER of its own, so a lookup that ignored section
    // names would be noticed. Several values break the rules on purpose, because a section treats
    // them differently from a connection string: there -5 and 7x are ignored and 4000 is kept.
    write_ini("[other]\nSERVER = wrong\n\n[sales]\nSERVER = dsnhost\nPORT = 8888\nTARGETDSN = pg\n"
              "LOGONUSER = joe\nLOGONAUTH = s3cret\nTARGETAUTH = t0p\nBLOCKFETCHSIZE = -5\n"
              "DEFAULTPARAMSIZE = 4000\nMAPEXECDIRECT = no\nUNQUOTE_CATALOG_FNS = 1\nCONNECTATTEMPTS = 7x\n"
              "IGNORESTMTATTRS = 4, 9\n");
    connection c;
    parsed p("DSN=sales;SERVER=;METADATA_ID_IDENTIFIERS=1");
    std::uint32_t found = 0;
    ASSERT_EQ(merge(c, p, &found), 0);
    // An empty SERVER counts as found: the section's is not taken.
    EXPECT_STREQ(p.value("SERVER"), "");
    EXPECT_STREQ(p.value("PORT"), "8888");
    EXPECT_STREQ(p.value("TARGETDSN"), "pg");
    EXPECT_STREQ(p.value("LOGONAUTH"), "s3cret");
    EXPECT_STREQ(p.value("TARGETAUTH"), "t0p");
    EXPECT_EQ(c.dbc.block_fetch_size, 100) << "below 0 in a section gives the maximum";
    EXPECT_EQ(c.dbc.default_param_size, 1024) << "above the maximum gives the maximum";
    EXPECT_EQ(c.dbc.connect_attempts, 7) << "a section's number is its leading number";
    EXPECT_EQ(c.dbc.option_flags & DBC_OPT_MAPEXECDIRECT, 0u) << "only 1 is on in a section";
    EXPECT_NE(c.dbc.option_flags & DBC_OPT_UNQUOTE_CATALOG_FNS, 0u);
    EXPECT_NE(c.dbc.option_flags & DBC_OPT_METADATA_ID_IDENTIFIERS, 0u);
    EXPECT_EQ(std::vector<std::int32_t>(c.dbc.ignored_stmt_attrs, c.dbc.ignored_stmt_attrs + c.dbc.ignored_stmt_attr_count),
              (std::vector<std::int32_t>{4, 9}));
    // MAPEXECDIRECT is counted although its value only turned the option off, and SERVER keeps the
    // bit it got from the empty value in the string.
    EXPECT_EQ(hex(found), hex(KW_DSN | KW_SERVER | KW_PORT | KW_TARGETDSN | KW_LOGONUSER | KW_LOGONAUTH |
                              KW_TARGETAUTH | KW_BLOCKFETCHSIZE | KW_DEFAULTPARAMSIZE | KW_MAPEXECDIRECT |
                              KW_UNQUOTE_CATALOG_FNS | KW_METADATA_ID_IDENTIFIERS | KW_CONNECTATTEMPTS |
                              KW_IGNORESTMTATTRS));
    const std::string log = log_text();
    EXPECT_NE(log.find("\t\tAppending LOGONAUTH = xxxx\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tAppending TARGETAUTH = xxxx\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tAppending PORT = 8888\n"), std::string::npos) << log;
    // Looks for the passwords anywhere in the log, not just in the lines that append them.
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("t0p"), std::string::npos) << log;
}

TEST_F(DsnAttributes, SectionValuesAtTheLimitsOrEmptyLeaveTheFieldsAsTheyWere)
{
    // The two limit values count as failed conversions and are not brought into range: the
    // parameter size stays at 255, not at a bound. The empty CONNECTATTEMPTS adds no found bit,
    // unlike an empty keyword in the string.
    write_ini("[sales]\nBLOCKFETCHSIZE = 2147483647\nDEFAULTPARAMSIZE = -2147483648\nCONNECTATTEMPTS =\n"
              "SERVERPORT = h:1\n");
    connection c;
    parsed p("DSN=sales;BLOCKFETCHSIZE=7");
    std::uint32_t found = 0;
    ASSERT_EQ(merge(c, p, &found), 0);
    EXPECT_EQ(c.dbc.block_fetch_size, 7) << "the string's value is not merged over";
    EXPECT_EQ(c.dbc.default_param_size, 255);
    EXPECT_EQ(c.dbc.connect_attempts, -1);
    EXPECT_EQ(found & KW_CONNECTATTEMPTS, 0u);
    EXPECT_STREQ(p.value("SERVERPORT"), "h:1");
}

// The string does not ask for USEKIVDBAUTH, so the rename first turns the application's UID and
// PWD into the target logon. Only the section turns the option on, and its own logon must then
// replace those values even though their found bits are already set.
TEST_F(DsnAttributes, UseKivDbAuthInTheSectionReplacesTheStringsTargetLogon)
{
    write_ini("[sales]\nUSEKIVDBAUTH = 1\nTARGETUSER = dsnuser\nTARGETAUTH = dsnpass\n");
    connection c;
    parsed p("DSN=sales;UID=appuser;PWD=apppass");
    std::uint32_t found = get_attributes_as_bitmask(&p.cs);
    get_attrs_from_constr(&c.dbc, &found, &p.cs, p.mh);
    // Nothing is required yet, as the option is still off at this point.
    ASSERT_EQ(kivc_rename_target_login(&c.dbc, &p.cs, &found, p.mh), 0u);
    ASSERT_EQ(get_connect_attrs_from_dsn(&c.dbc, &found, &p.cs, p.mh), 0);
    EXPECT_NE(c.dbc.option_flags & DBC_OPT_USEKIVDBAUTH, 0u);
    EXPECT_STREQ(p.value("TARGETUSER"), "dsnuser");
    EXPECT_STREQ(p.value("TARGETAUTH"), "dsnpass");
    // "app" begins both the user and the password of the application, so one search covers the
    // two.
    EXPECT_EQ(p.text().find("app"), std::string::npos) << p.text();
    EXPECT_NE(found & KW_USEKIVDBAUTH, 0u);
}

TEST_F(DsnAttributes, UseKivDbAuthInTheStringKeepsTheApplicationsUidAndPwdFromTheServer)
{
    write_ini("[sales]\nTARGETUSER = dsnuser\n");
    connection c;
    parsed p("DSN=sales;USEKIVDBAUTH=1;UID=appuser;PWD=apppass");
    std::uint32_t found = get_attributes_as_bitmask(&p.cs);
    // Has to run before the rename, which reads the option from the connection and not from the
    // string.
    get_attrs_from_constr(&c.dbc, &found, &p.cs, p.mh);
    // UID and PWD are dropped here, and both target logon bits come back as required. The section
    // then supplies only TARGETUSER.
    const std::uint32_t required = kivc_rename_target_login(&c.dbc, &p.cs, &found, p.mh);
    ASSERT_EQ(get_connect_attrs_from_dsn(&c.dbc, &found, &p.cs, p.mh), 0);
    EXPECT_EQ(p.text().find("app"), std::string::npos) << p.text();
    EXPECT_STREQ(p.value("TARGETUSER"), "dsnuser");
    // The other bits needed to connect are added by hand, so the missing TARGETAUTH is the only
    // possible cause of the refusal.
    EXPECT_EQ(kiv_enough_to_connect(found | KW_TARGETDSN | KW_LOGONUSER | KW_SERVERPORT, required), 0)
        << "TARGETAUTH is required and missing";
}

// A string without DSN, an empty DSN and a name with no section all give -1. The semicolon added
// in the comparison comes from how the string is written out again, not from the merge.
TEST_F(DsnAttributes, NoDsnOrNoSourceLeavesTheStringAsItWas)
{
    write_ini("[sales]\nSERVER = h\n");
    for (const char *text : {"SERVER=x", "DSN=", "DSN=unknown"}) {
        connection c;
        parsed p(text);
        std::uint32_t found = 0;
        EXPECT_EQ(merge(c, p, &found), -1) << text;
        EXPECT_EQ(p.text(), std::string(text) + ";") << text;
    }
}

TEST_F(DsnAttributes, SettingsAreTakenOnlyWhenTheyConvertWithin32Bits)
{
    // The buffer sizes accept hex, so 0x1000 gives 4096. The 32-bit limit and the partial number
    // 12x are rejected and leave -1. NetConnectRetryCount sets the same field as the
    // CONNECTATTEMPTS keyword.
    write_ini("{Settings}\nMaxBookMarkSize = 64\nNetRCVBUF = 0x1000\nNetSNDBUF = 2147483647\n"
              "NetRCVLOWAT = 12x\nNetConnectRetryCount = 3\n[sales]\nSERVER = h\n");
    connection c;
    // Whether the log says with or without a DSN follows this field: the second call below passes
    // the same string, DSN=sales, but a connection without the name.
    std::strcpy(c.dbc.dsn_name, "sales");
    parsed p("DSN=sales");
    retrieve_kiv_flags(p.mh, &c.dbc, &p.cs);
    EXPECT_EQ(c.dbc.max_bookmark_size, 64);
    EXPECT_EQ(c.dbc.net_rcvbuf, 0x1000);
    EXPECT_EQ(c.dbc.net_sndbuf, -1);
    EXPECT_EQ(c.dbc.net_rcvlowat, -1);
    EXPECT_EQ(c.dbc.connect_attempts, 3);

    write_ini("{Settings}\nMaxBookMarkSize = 0x40\n");
    // A new connection, so that the 64 taken above cannot hide what happens to 0x40, which is also
    // 64 in hex. The value is rejected and the size stays at 32.
    connection plain;
    retrieve_kiv_flags(p.mh, &plain.dbc, &p.cs);
    EXPECT_EQ(plain.dbc.max_bookmark_size, 32) << "base 10 only";
    // Read once, after both calls, so it holds the lines of each.
    const std::string log = log_text();
    EXPECT_NE(log.find("\t\tWith DSN \"sales\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tWithout DSN\n"), std::string::npos) << log;
}

}  // namespace
