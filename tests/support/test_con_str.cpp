/*
 * Checks connection strings through their whole life: text is parsed into an ordered list of name
 * and value pairs, the pairs are looked up, edited and merged, and text is generated from them
 * again in several forms. Most tests turn the list into one printable string and compare that, so
 * order, letter case and duplicates all count. The generating tests also watch the bytes behind
 * the buffer. The last test hands a generated string to the real driver manager and reads a row
 * back through SQLite, and is skipped where that driver is not installed.
 */
#include "con_str.h"
#include "dm_con_str.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using pairs_t = std::vector<std::pair<std::string, std::string>>;

// Walks the list from its head and copies each pair, so the result keeps the list's order and any
// duplicate names, and stays as it was when cs is edited later.
pairs_t pairs_of(const con_str &cs)
{
    pairs_t out;
    for (qm_list_node *n = ListFirst(cs.pairs); n != nullptr; n = ListNext(n)) {
        const auto *p = static_cast<const con_str_pair *>(ListData(n));
        out.emplace_back(p->name, p->value);
    }
    return out;
}

// Gives one string such as "[DSN|a][UID|b]", so a failed comparison prints both lists whole. The
// comparison is exact, which is how the tests see whether a name was upper-cased.
std::string show(const pairs_t &pairs)
{
    std::string s;
    for (const auto &[n, v] : pairs)
        s += "[" + n + "|" + v + "]";
    return s;
}

// Each test's strings live on one handle; releasing it at the end lets the
// leak checker see anything that escaped the handle.
class ConStr : public ::testing::Test {
protected:
    qm_mem_handle *mh = nullptr;
    void SetUp() override { mh = qm_mem_alloc_handle(nullptr); }
    void TearDown() override { qm_mem_release_handle(mh); }

    con_str parse(const char *text, int flags = 0)
    {
        con_str cs;
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // so do not compile in a function that returns one.
        EXPECT_EQ(parse_connection_string(&cs, mh, text, con_str_nts, flags), 0) << text;
        return cs;
    }
};

struct ParseCase {
    const char *text;
    int flags;
    pairs_t pairs;
};

}  // namespace

TEST_F(ConStr, ParsesTheGrammar)
{
    // Without the flag, DSN=DEFAULT is added at the end when no DSN, DRIVER or FILEDSN was read;
    // "" and ";" are exceptions and give no pairs, but ";;" gets the default. A repeated name
    // keeps its first place and takes the last value, as "A=1;B=2;a=3" shows. A name runs up to
    // the next '=', so in "DSN=x;;UID=y" the second ';' becomes part of the name ";UID".
    const ParseCase cases[] = {
        {"DSN=sales;UID=joe;PWD=;", 0, {{"DSN", "sales"}, {"UID", "joe"}, {"PWD", ""}}},
        {"driver={My Driver;beta};server=h1", 0, {{"DRIVER", "My Driver;beta"}, {"SERVER", "h1"}}},
        {"UID=joe", 0, {{"UID", "joe"}, {"DSN", "DEFAULT"}}},
        {"UID=joe", CON_STR_NO_DEFAULT_DSN, {{"UID", "joe"}}},
        {"", 0, {}},
        {";", 0, {}},
        {"uid=a;UID=b", CON_STR_NO_DEFAULT_DSN, {{"UID", "b"}}},
        {"A=1;B=2;a=3", CON_STR_NO_DEFAULT_DSN, {{"A", "3"}, {"B", "2"}}},
        {"DSN=x;;UID=y", 0, {{"DSN", "x"}, {";UID", "y"}}},
        {"VRQTARGETDSN={a=b;c}", CON_STR_NO_DEFAULT_DSN, {{"VRQTARGETDSN", "a=b;c"}}},
        {"vrqtargetuser={u;v};DSN=l", 0, {{"VRQTARGETUSER", "u;v"}, {"DSN", "l"}}},
        {"RemoteString1={DSN=r;UID=u};DSN=l", 0, {{"REMOTESTRING1", "DSN=r;UID=u"}, {"DSN", "l"}}},
        // Braces are special only for DRIVER and the two families.
        {"SERVER={a;b}", CON_STR_NO_DEFAULT_DSN, {{"SERVER", "{a"}}},
        {"DRIVERX={a;b}=c", CON_STR_NO_DEFAULT_DSN, {{"DRIVERX", "{a"}, {"B}", "c"}}},
        {"DRIVER=plain;DSN=d", 0, {{"DRIVER", "plain"}, {"DSN", "d"}}},
        // The character after a closing brace is the separator, whatever it is.
        {"DRIVER={a}xUID=b", 0, {{"DRIVER", "a"}, {"UID", "b"}}},
        {"DRIVER={a}", 0, {{"DRIVER", "a"}}},
        {"DRIVER={}", 0, {{"DRIVER", ""}}},
        // An unclosed brace takes the rest and ends parsing.
        {"DRIVER={open;UID=x", 0, {{"DRIVER", "open;UID=x"}}},
        {"DRIVER={", 0, {{"DRIVER", ""}}},
        // Parsing ends at a name without '='.
        {"DSN=a;junk", 0, {{"DSN", "a"}}},
        {"junk", 0, {{"DSN", "DEFAULT"}}},
        // Nothing is trimmed; values may hold '='.
        {" DSN = x ", 0, {{" DSN ", " x "}, {"DSN", "DEFAULT"}}},
        {"A==b;C=", CON_STR_NO_DEFAULT_DSN, {{"A", "=b"}, {"C", ""}}},
        {"=v", CON_STR_NO_DEFAULT_DSN, {{"", "v"}}},
        // FILEDSN and DRIVER also stand in for the DSN.
        {"FILEDSN=f.dsn;UID=u", 0, {{"FILEDSN", "f.dsn"}, {"UID", "u"}}},
        {"FileDsn=f", 0, {{"FILEDSN", "f"}}},
        {";;", 0, {{"DSN", "DEFAULT"}}},
    };
    for (const auto &c : cases) {
        con_str cs;
        ASSERT_EQ(parse_connection_string(&cs, mh, c.text, con_str_nts, c.flags), 0) << c.text;
        EXPECT_EQ(show(pairs_of(cs)), show(c.pairs)) << '"' << c.text << "\" flags " << c.flags;
        // count is a field of its own beside the list, so it is checked separately from the pairs.
        EXPECT_EQ(cs.count, static_cast<int>(c.pairs.size())) << c.text;
    }
}

TEST_F(ConStr, ReadsOnlyTheGivenLength)
{
    // Heap copies without a terminator, so reading past them is an ASan error.
    const std::string text = "DSN=abc;UID=joe";
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());

    con_str cs;
    // 7 is the length of "DSN=abc"; the ';' after it is already out of bounds for the parser.
    ASSERT_EQ(parse_connection_string(&cs, mh, bytes.get(), 7, 0), 0);
    EXPECT_EQ(show(pairs_of(cs)), show({{"DSN", "abc"}}));
    ASSERT_EQ(parse_connection_string(&cs, mh, bytes.get(), static_cast<int>(text.size()), 0), 0);
    EXPECT_EQ(show(pairs_of(cs)), show({{"DSN", "abc"}, {"UID", "joe"}}));

    // A brace left open by the cut runs to the cut, not beyond.
    const std::string braced = "DRIVER={abc}";
    auto b2 = std::make_unique<char[]>(braced.size());
    std::memcpy(b2.get(), braced.data(), braced.size());
    // Ten of the twelve bytes are "DRIVER={ab", so the value is "ab" and the closing brace is
    // never seen.
    ASSERT_EQ(parse_connection_string(&cs, mh, b2.get(), 10, 0), 0);
    EXPECT_EQ(show(pairs_of(cs)), show({{"DRIVER", "ab"}}));

    // A lone ';' given by length, and an embedded NUL ending the text.
    ASSERT_EQ(parse_connection_string(&cs, mh, ";x", 1, 0), 0);
    EXPECT_EQ(cs.pairs, nullptr);
    // The length 11 covers both halves and the NUL between them, yet only the first half is
    // parsed: a NUL ends the text even inside the given length.
    ASSERT_EQ(parse_connection_string(&cs, mh, "DSN=a\0UID=b", 11, 0), 0);
    EXPECT_EQ(show(pairs_of(cs)), show({{"DSN", "a"}}));
    // Length 0 counts as an empty text, not as an error, and gets no default DSN.
    ASSERT_EQ(parse_connection_string(&cs, mh, "DSN=a", 0, 0), 0);
    EXPECT_EQ(cs.pairs, nullptr);
}

TEST_F(ConStr, InvalidInputGivesNoPairsAndIsReported)
{
    // Starts with a pair in place, so the checks below show that a refused call also empties what
    // cs held before.
    con_str cs = parse("DSN=old");
    EXPECT_EQ(parse_connection_string(&cs, mh, "DSN=a", -1, 0), -1);
    EXPECT_EQ(cs.pairs, nullptr);
    EXPECT_EQ(cs.count, 0);
    // Like -1, -4 is refused as a length; con_str_nts is the value that asks for the text up to
    // its NUL.
    EXPECT_EQ(parse_connection_string(&cs, mh, "DSN=a", -4, 0), -1);
    EXPECT_EQ(parse_connection_string(&cs, nullptr, "DSN=a", con_str_nts, 0), -1);
    EXPECT_EQ(cs.pairs, nullptr);
    EXPECT_EQ(parse_connection_string(nullptr, mh, "DSN=a", con_str_nts, 0), -1);
    // A null text is no error, unlike a null handle or a null con_str: the result is 0 with no
    // pairs.
    EXPECT_EQ(parse_connection_string(&cs, mh, nullptr, con_str_nts, 0), 0);
    EXPECT_EQ(cs.pairs, nullptr);
}

TEST_F(ConStr, ReparsingEmptiesThePreviousPairs)
{
    con_str cs = parse("DSN=a;UID=b");
    // The new text replaces the old pairs instead of being merged into them, so the count is 1 and
    // not 3.
    ASSERT_EQ(parse_connection_string(&cs, mh, "PWD=c", con_str_nts, CON_STR_NO_DEFAULT_DSN), 0);
    EXPECT_EQ(show(pairs_of(cs)), show({{"PWD", "c"}}));
    EXPECT_EQ(cs.count, 1);
}

TEST_F(ConStr, LooksUpValuesWithoutRegardToCase)
{
    con_str cs = parse("DSN=sales;UID=joe;PWD=;");
    // "PWD=;" gives a pair with an empty value. Callers can tell it from a missing name, for which
    // the lookup returns null.
    EXPECT_STREQ(get_attribute_value(&cs, "pwd"), "");
    EXPECT_STREQ(get_attribute_value(&cs, "Uid"), "joe");
    EXPECT_EQ(get_attribute_value(&cs, "SERVER"), nullptr);
    EXPECT_EQ(get_attribute_value(&cs, nullptr), nullptr);
    EXPECT_EQ(get_attribute_value(nullptr, "DSN"), nullptr);

    con_str empty;
    init_con_str(&empty);
    EXPECT_EQ(get_attribute_value(&empty, "DSN"), nullptr);
}

TEST_F(ConStr, AppendPairReplacesInPlaceOrAddsUpperCasedAtTheEnd)
{
    con_str cs = parse("DSN=a;UID=b");
    // The name is found without regard to case, and the stored "UID" keeps its spelling and its
    // place; only the value changes.
    EXPECT_EQ(append_pair(&cs, "uid", "new", mh), 0);
    EXPECT_EQ(append_pair(&cs, "Server", "h1", mh), 0);
    EXPECT_EQ(show(pairs_of(cs)), show({{"DSN", "a"}, {"UID", "new"}, {"SERVER", "h1"}}));
    EXPECT_EQ(cs.count, 3);

    // A null name or value returns 1 and leaves list and count alone.
    EXPECT_EQ(append_pair(&cs, "PWD", nullptr, mh), 1);
    EXPECT_EQ(append_pair(&cs, nullptr, "x", mh), 1);
    EXPECT_EQ(cs.count, 3);

    // The pair keeps a copy, not the caller's text.
    char value[] = "mine";
    // The caller's array is overwritten right after the call, so a pair that merely pointed at it
    // would read "Xine".
    append_pair(&cs, "COPY", value, mh);
    value[0] = 'X';
    EXPECT_STREQ(get_attribute_value(&cs, "COPY"), "mine");
}

TEST_F(ConStr, EditsPairsByName)
{
    con_str cs = parse("DSN=a;UID=b;PWD=c");

    const char *v = modify_connection_string(&cs, "uid", "z", mh);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "z");
    // Compares the pointers, not the texts: the returned value is the very one the list now holds.
    EXPECT_EQ(get_attribute_value(&cs, "UID"), v);
    // Unlike append_pair, changing a name that is absent adds nothing and returns null.
    EXPECT_EQ(modify_connection_string(&cs, "NOPE", "z", mh), nullptr);
    EXPECT_EQ(get_attribute_value(&cs, "NOPE"), nullptr);

    // replace: renamed as given, unless the new name is taken.
    replace_connection_string(&cs, "UID", "LogonUser", mh);
    // The new name is stored as given, "LogonUser", where append_pair would have upper-cased it.
    // Lookups ignore case, which is why "logonuser" below counts as taken and PWD stays.
    EXPECT_EQ(show(pairs_of(cs)), show({{"DSN", "a"}, {"LogonUser", "z"}, {"PWD", "c"}}));
    replace_connection_string(&cs, "PWD", "logonuser", mh);
    EXPECT_STREQ(get_attribute_value(&cs, "PWD"), "c");
    // An empty or null name on either side is ignored; the list is compared once after all four
    // calls.
    replace_connection_string(&cs, "PWD", "", mh);
    replace_connection_string(&cs, "", "X", mh);
    replace_connection_string(&cs, nullptr, "X", mh);
    replace_connection_string(&cs, "PWD", nullptr, mh);
    EXPECT_EQ(show(pairs_of(cs)), show({{"DSN", "a"}, {"LogonUser", "z"}, {"PWD", "c"}}));

    // change: renamed even when the new name exists.
    const char *n = change_connection_string(&cs, "pwd", "DSN", mh);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, "DSN");
    // The renamed pair stays in its place, so the list now holds two DSN pairs, a state the parser
    // does not produce because it folds repeated names together.
    EXPECT_EQ(show(pairs_of(cs)), show({{"DSN", "a"}, {"LogonUser", "z"}, {"DSN", "c"}}));
    EXPECT_EQ(change_connection_string(&cs, "ABSENT", "Y", mh), nullptr);
    EXPECT_STREQ(get_attribute_value(&cs, "dsn"), "a");  // the first of two

    // delete: the first pair of the name; the count follows.
    delete_connection_string(&cs, "dsn", mh);
    // Only DSN=a is gone; the second DSN, with the value "c", has moved up and is now the one a
    // lookup finds.
    EXPECT_EQ(show(pairs_of(cs)), show({{"LogonUser", "z"}, {"DSN", "c"}}));
    EXPECT_EQ(cs.count, 2);
    delete_connection_string(&cs, "ABSENT", mh);
    delete_connection_string(&cs, "", mh);
    delete_connection_string(&cs, nullptr, mh);
    EXPECT_EQ(cs.count, 2);
    delete_connection_string(&cs, "DSN", mh);
    delete_connection_string(&cs, "LOGONUSER", mh);
    EXPECT_EQ(cs.count, 0);
    // Deleting the last pair leaves a list that can still be counted, searched and, as the end of
    // the test shows, appended to.
    EXPECT_EQ(ListCount(cs.pairs), 0);
    EXPECT_EQ(get_attribute_value(&cs, "DSN"), nullptr);
    // Texts handed out earlier stay valid until the handle goes.
    EXPECT_STREQ(v, "z");
    EXPECT_EQ(append_pair(&cs, "NEW", "1", mh), 0);
    EXPECT_EQ(show(pairs_of(cs)), show({{"NEW", "1"}}));
}

TEST_F(ConStr, MergeGivesTheSourceValuesPrecedence)
{
    con_str target = parse("DSN=t;UID=tu;SERVER=ts");
    // Renaming is the way to get a duplicate here, since parsing "UID=tu;UID=ts" would keep a
    // single pair.
    change_connection_string(&target, "SERVER", "UID", mh);  // two UID pairs
    con_str source = parse("uid=su;PWD=sp;DSN=sd", 0);
    merge_connection_string(&target, &source, mh);
    // Names the target already has keep their place and take the source's value, in both UID
    // pairs; PWD is new and goes to the end. That makes four pairs, from three in the target and
    // one added.
    EXPECT_EQ(show(pairs_of(target)),
              show({{"DSN", "sd"}, {"UID", "su"}, {"UID", "su"}, {"PWD", "sp"}}));
    EXPECT_EQ(target.count, 4);
    // The target holds copies.
    modify_connection_string(&source, "PWD", "changed", mh);
    // The source was edited after the merge, and the target still reads "sp".
    EXPECT_STREQ(get_attribute_value(&target, "PWD"), "sp");

    con_str empty;
    init_con_str(&empty);
    merge_connection_string(&empty, &source, mh);
    // With nothing to replace, the pairs arrive in the order of the source.
    EXPECT_EQ(show(pairs_of(empty)), show({{"UID", "su"}, {"PWD", "changed"}, {"DSN", "sd"}}));
    // A null on either side does nothing; the test only requires the calls to return.
    merge_connection_string(&empty, nullptr, mh);
    merge_connection_string(nullptr, &source, mh);
}

namespace {

struct GenerateCase {
    const char *text;
    int flags;
    // The size told to the generator; the buffer really has canary_room bytes more.
    int size;
    const char *out;
};

// The buffer is bigger than the size given; the rest must stay untouched.
constexpr int canary_room = 64;

// from is the size told to the generator, so this checks the bytes just past it. The ASSERT leaves
// this helper at the first changed byte, which gives one message rather than up to 64, and the
// calling loop goes on.
void expect_canary(const char *buf, int from, const char *what)
{
    for (int i = from; i < from + canary_room; ++i)
        ASSERT_EQ(buf[i], '#') << what << ": byte " << i << " written";
}

}  // namespace

TEST_F(ConStr, GeneratesTextWithinTheBuffer)
{
    // The sizes sit on the edge of fitting. "DSN=sales;UID=joe;" is 18 characters, so 19 holds it
    // with its NUL and 18 drops UID; "DSN=sales;" needs 11. In the LONGNAME row "A=b;" would still
    // fit in 20 bytes (10 + 4 + 1) but is left out, so the text is always an unbroken run of the
    // first pairs. DRIVER and the two families get braces even when the input had none, as in
    // "DRIVER=x".
    const GenerateCase cases[] = {
        {"driver={My Driver;beta};server=h1", 0, 256, "DRIVER={My Driver;beta};SERVER=h1;"},
        {"DSN=sales;UID=joe;PWD=;", 0, 256, "DSN=sales;UID=joe;PWD=;"},
        // DRIVER goes when a DSN exists; Description always goes.
        {"DSN=d;DRIVER={x};Description=foo;UID=u", 0, 256, "DSN=d;UID=u;"},
        {"DRIVER={x};DESCRIPTION=foo", 0, 256, "DRIVER={x};"},
        {"DRIVER=x;description=foo", 0, 256, "DRIVER={x};"},
        {"VRQTARGETDSN={a=b;c};REMOTESTRINGX=q;DSN=z", 0, 256,
         "VRQTARGETDSN={a=b;c};REMOTESTRINGX={q};DSN=z;"},
        {"UID=joe", 0, 256, "UID=joe;DSN=DEFAULT;"},
        // Cut before the first pair that does not fit with the final NUL.
        {"DSN=sales;UID=joe", 0, 19, "DSN=sales;UID=joe;"},
        {"DSN=sales;UID=joe", 0, 18, "DSN=sales;"},
        {"DSN=sales;UID=joe", 0, 11, "DSN=sales;"},
        {"DSN=sales;UID=joe", 0, 10, ""},
        {"DSN=sales;UID=joe", 0, 1, ""},
        // A later short pair is not written after a cut.
        {"DSN=sales;LONGNAME=xxxxxxxxxx;A=b", 0, 20, "DSN=sales;"},
        {"DRIVER={abc}", 0, 14, "DRIVER={abc};"},
        {"DRIVER={abc}", 0, 13, ""},  // the braces count
    };
    for (const auto &c : cases) {
        con_str cs = parse(c.text, c.flags);
        std::vector<char> buf(static_cast<std::size_t>(c.size + canary_room), '#');
        const char *r = generate_connection_string(&cs, buf.data(), c.size);
        // The buffer itself is returned even when no pair fitted and the text is empty.
        EXPECT_EQ(r, buf.data()) << c.text;
        EXPECT_STREQ(r, c.out) << c.text << " size " << c.size;
        expect_canary(buf.data(), c.size, c.text);
    }
}

TEST_F(ConStr, GeneratingNoPairsLeavesTheBufferUnwritten)
{
    con_str cs = parse("");
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    const char *r = generate_connection_string(&cs, buf, sizeof buf);
    EXPECT_STREQ(r, "");
    // With no pairs the empty text comes from elsewhere and the buffer stays unwritten, so callers
    // must use the returned pointer and not read their buffer.
    EXPECT_NE(r, buf);
    EXPECT_EQ(buf[0], '#');
    EXPECT_STREQ(generate_connection_string_ex(&cs, buf, sizeof buf), "");
    EXPECT_EQ(buf[0], '#');

    con_str full = parse("DSN=a");
    // A null buffer and a size of 0 or less are treated like an empty list: an empty text and no
    // write.
    EXPECT_STREQ(generate_connection_string(&full, nullptr, 10), "");
    EXPECT_STREQ(generate_connection_string(&full, buf, 0), "");
    EXPECT_STREQ(generate_connection_string(&full, buf, -5), "");
    EXPECT_EQ(buf[0], '#');
}

TEST_F(ConStr, GeneratesTheExtendedFormWithoutTheDriverManagerPair)
{
    // Here DRIVER stays beside a DSN, Description stays too, and only ODBCDM is left out, in any
    // letter case. Values get no braces back, so "a;b" is written bare. ODBCDM does not stand in
    // for a DSN either, as the DEFAULT in the second row shows.
    const GenerateCase cases[] = {
        {"DSN=d;ODBCDM=x;DRIVER={a;b};Description=z", 0, 256, "DSN=d;DRIVER=a;b;DESCRIPTION=z;"},
        {"odbcdm=x;UID=u", 0, 256, "UID=u;DSN=DEFAULT;"},
        {"DSN=sales;UID=joe", 0, 18, "DSN=sales;"},
        {"DSN=sales;UID=joe", 0, 10, ""},
    };
    for (const auto &c : cases) {
        con_str cs = parse(c.text, c.flags);
        std::vector<char> buf(static_cast<std::size_t>(c.size + canary_room), '#');
        const char *r = generate_connection_string_ex(&cs, buf.data(), c.size);
        EXPECT_EQ(r, buf.data()) << c.text;
        EXPECT_STREQ(r, c.out) << c.text << " size " << c.size;
        expect_canary(buf.data(), c.size, c.text);
    }
}

TEST_F(ConStr, GeneratesTheConfigurationFormEndedByTwoNuls)
{
    struct ConfigCase {
        const char *text;
        int size;
        // Needs a std::string built with an explicit length, because a plain C string would end at
        // the first NUL.
        std::string out;  // every byte up to and including the final NUL
    };
    // Each pair ends in a NUL and one more closes the list: "DSN=d" and "UID=u" take 6 bytes each,
    // plus 1, so 13 fits both and 12 keeps only DSN. One pair needs 7; with 6 only the two closing
    // NULs are written.
    const ConfigCase cases[] = {
        {"DSN=d;UID=u", 100, std::string("DSN=d\0UID=u\0\0", 13)},
        {"DSN=d;UID=u", 13, std::string("DSN=d\0UID=u\0\0", 13)},
        {"DSN=d;UID=u", 12, std::string("DSN=d\0\0", 7)},
        {"DSN=d;UID=u", 7, std::string("DSN=d\0\0", 7)},
        {"DSN=d;UID=u", 6, std::string("\0\0", 2)},
        {"DSN=d;UID=u", 2, std::string("\0\0", 2)},
        {"", 2, std::string("\0\0", 2)},
        {"DRIVER={a;b};Description=x", 100, std::string("DRIVER=a;b\0DESCRIPTION=x\0\0", 26)},
    };
    for (const auto &c : cases) {
        // The flag keeps DSN=DEFAULT out, which would otherwise change the byte counts above.
        con_str cs = parse(c.text, CON_STR_NO_DEFAULT_DSN);
        std::vector<char> buf(static_cast<std::size_t>(c.size + canary_room), '#');
        const char *r = generate_connection_string_config(&cs, buf.data(), c.size);
        EXPECT_EQ(r, buf.data()) << c.text;
        EXPECT_EQ(std::string(buf.data(), c.out.size()), c.out) << c.text << " size " << c.size;
        // Stricter than expect_canary: it starts right behind the final NUL, so the unused bytes
        // inside the given size must be untouched as well.
        for (std::size_t i = c.out.size(); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], '#') << c.text << " size " << c.size << ": byte " << i;
    }
    con_str cs = parse("DSN=a");
    char buf[4];
    // One byte cannot hold the two closing NULs. This form reports that, and a null buffer, with a
    // null pointer where the other forms return an empty text.
    EXPECT_EQ(generate_connection_string_config(&cs, buf, 1), nullptr);
    EXPECT_EQ(generate_connection_string_config(&cs, nullptr, 100), nullptr);
}

TEST_F(ConStr, GeneratedBracedValuesParseBackToTheSamePairs)
{
    // The first text has no DSN, because the generator would then drop DRIVER and the pairs would
    // differ. The second holds ';' and '=' inside braces, which must come back as part of the
    // value.
    const char *texts[] = {
        "DRIVER={My Driver;beta};SERVER=h1",
        "DSN=d;VRQTARGETDSN={x=1;y=2};REMOTESTRING={DSN=r;PWD=}",
    };
    for (const char *t : texts) {
        con_str first = parse(t);
        char buf[256];
        const char *text = generate_connection_string(&first, buf, sizeof buf);
        con_str second = parse(text);
        EXPECT_EQ(show(pairs_of(second)), show(pairs_of(first))) << t << " -> " << text;
    }
}

// Values the driver manager must read back whole: a ';' or a leading '{'
// in a password would otherwise end the value or start a brace of its own,
// and a '}' inside braces must be doubled.
TEST_F(ConStr, DriverManagerFormReadsBackEveryValueWhole)
{
    struct Case {
        const char *value;
        const char *written;
    };
    // Braces appear only where the value needs them: "p}q" has neither a ';' nor a leading '{' and
    // stays bare, while "p}q;r" is wrapped and its '}' doubled. An opening brace is not doubled,
    // so "{x" becomes "{{x}".
    const Case cases[] = {
        {"plain", "PWD=plain;"},
        {"a;SERVERPORT=h:1", "PWD={a;SERVERPORT=h:1};"},
        {"{x", "PWD={{x};"},
        {"p}q;r", "PWD={p}}q;r};"},
        {"p}q", "PWD=p}q;"},
        {"", "PWD=;"},
    };
    for (const Case &c : cases) {
        con_str cs;
        init_con_str(&cs);
        // The pair is added directly, because the parser gives PWD no braces and would cut
        // "a;SERVERPORT=h:1" at the ';'.
        ASSERT_EQ(append_pair(&cs, "PWD", c.value, mh), 0);
        char buf[128];
        std::string written = generate_connection_string_dm(&cs, buf, sizeof buf);
        EXPECT_EQ(written, c.written) << c.value;
        struct seen_t {
            std::string name, value;
            int count = 0;
        } seen;
        qm_dm_read_pairs(buf, [](const qm_dm_pair &p, void *ctx) {
            auto *s = static_cast<seen_t *>(ctx);
            s->name = std::string(p.name);
            s->value = std::string(p.value);
            ++s->count;
        }, &seen);
        // Exactly one pair must be read back. Written bare, "a;SERVERPORT=h:1" would show up as a
        // second pair named SERVERPORT.
        EXPECT_EQ(seen.count, 1) << c.value;
        EXPECT_EQ(seen.name, "PWD");
        EXPECT_EQ(seen.value, c.value);
    }
    // A pair that does not fit is left out whole.
    con_str cs;
    init_con_str(&cs);
    ASSERT_EQ(append_pair(&cs, "PWD", "a;b", mh), 0);
    // "PWD={a;b};" needs 11 bytes with its NUL. Nine would just hold the same pair without braces,
    // so the size shows that the braces are counted and the value is not written bare instead.
    char small[9];
    EXPECT_STREQ(generate_connection_string_dm(&cs, small, sizeof small), "");
}

namespace {

// Frees ODBC handles in reverse order of allocation.
struct odbc_handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // Set by the test once SQLDriverConnect has succeeded; SQLDisconnect is meant only for an open
    // connection.
    bool connected = false;
    ~odbc_handles()
    {
        // ODBC fixes this order: a connection must be disconnected before its handle is freed, and
        // an environment goes after its connections. Doing it in the destructor covers the early
        // returns of a failed ASSERT.
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    // Five characters of SQLSTATE and a NUL. Only the first diagnostic record is read.
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &len)))
        return "(no diagnostics)";
    return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
}

bool exec(SQLHSTMT stmt, const char *sql)
{
    // ODBC takes the statement text as a non-const pointer, hence the cast; SQL_NTS tells it to
    // find the length itself.
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << diagnostics(SQL_HANDLE_STMT, stmt);
    return SQL_SUCCEEDED(rc);
}

}  // namespace

TEST_F(ConStr, GeneratedStringConnectsThroughTheDriverManager)
{
    const char *driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    if (access(driver, R_OK) != 0)
        GTEST_SKIP() << "SQLite ODBC driver " << driver << " is not installed (Debian libsqliteodbc)";

    // A writable array, because mkstemp puts the real name over the X's. The empty file it creates
    // is closed at once and serves SQLite as a new database.
    char db[] = "/tmp/qm_con_str_XXXXXX";
    const int fd = mkstemp(db);
    ASSERT_GE(fd, 0);
    close(fd);
    // Declared ahead of the ODBC handles and therefore destroyed after them, so the connection is
    // closed before the file is removed.
    struct unlink_at_end {
        const char *path;
        ~unlink_at_end() { unlink(path); }
    } cleanup{db};

    // Built the way the client builds it: parsed, edited, written back.
    con_str cs;
    // The flag matters: with DSN=DEFAULT in the list, the generator would leave out the DRIVER
    // appended below.
    ASSERT_EQ(parse_connection_string(&cs, mh, "Description=test only;UID=nobody", con_str_nts,
                                      CON_STR_NO_DEFAULT_DSN),
              0);
    ASSERT_EQ(append_pair(&cs, "Driver", driver, mh), 0);
    ASSERT_EQ(append_pair(&cs, "Database", db, mh), 0);
    char text[1024];
    const char *out = generate_connection_string(&cs, text, sizeof text);
    // Description is gone, the two appended names are upper-cased and only the driver's path has
    // braces.
    ASSERT_EQ(std::string(out), std::string("UID=nobody;DRIVER={") + driver + "};DATABASE=" + db + ";");

    odbc_handles h;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env)));
    // The driver manager wants the ODBC version set before a connection handle can be allocated
    // from the environment.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc)));
    SQLCHAR completed[1024];
    SQLSMALLINT completed_len = 0;
    SQLRETURN rc = SQLDriverConnect(h.dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(out)),
                                    SQL_NTS, completed, sizeof completed, &completed_len,
                                    SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << out << ": " << diagnostics(SQL_HANDLE_DBC, h.dbc);
    // From here on the destructor disconnects; any earlier return skips that step.
    h.connected = true;

    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &h.stmt)));
    ASSERT_TRUE(exec(h.stmt, "CREATE TABLE t (id INTEGER, name TEXT)"));
    ASSERT_TRUE(exec(h.stmt, "INSERT INTO t VALUES (42, 'braces;kept')"));
    ASSERT_TRUE(exec(h.stmt, "SELECT id, name FROM t"));
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    SQLINTEGER id = 0;
    SQLCHAR name[64] = {0};
    SQLLEN ind = 0;
    // The length 0 is fine for SQL_C_SLONG, a type of fixed size; the text column below needs its
    // real buffer size.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(h.stmt, 1, SQL_C_SLONG, &id, 0, &ind)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(h.stmt, 2, SQL_C_CHAR, name, sizeof name, &ind)));
    EXPECT_EQ(id, 42);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "braces;kept");
    // The table holds the one inserted row, so a second fetch must find the end of the result.
    EXPECT_EQ(SQLFetch(h.stmt), SQL_NO_DATA);
}
