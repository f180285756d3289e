// What the browsing pages hand to a driver: the connection string made of
// the browser's credentials, the table name written as an identifier, the
// first row's number. (The pages themselves run against real data sources
// in http_browse/browse.rows.)
#include "admin/odbc_browse.h"
#include "admin/odbc_logon.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A ';' would end the value and start a new attribute, so it is refused, as are braces and control
// characters such as "\n" and 0x7f. A '=' or a blank inside a user name or password is accepted
// and passed on unchanged.
TEST(BrowseConnection, ValuesThatWouldOpenAnotherAttributeAreRefusedNotBraced)
{
    struct row {
        const char *user;
        const char *password;
        const char *want;   // null: refused
    };
    const std::string long_password(240, 'p');
    // The fixed text "DSN=d;UID=u;PWD=" takes 16 characters, so this password has 239 and fills
    // the string to 255. long_password, one longer, gives 256 and is refused.
    const std::string fitting_password(255 - std::string("DSN=d;UID=u;PWD=").size(), 'p');
    const row rows[] = {
        {"qmtest", "secret", "DSN=d;UID=qmtest;PWD=secret"},
        {"", "", "DSN=d;UID=;PWD="},
        {"a=b c", "p=q", "DSN=d;UID=a=b c;PWD=p=q"},
        {"x;Database=/tmp/made", "p", nullptr},
        {"u", "p;Database=/tmp/made", nullptr},
        {"{x}", "p", nullptr},
        {"u", "{p", nullptr},
        {"u", "p}", nullptr},
        {"u\n", "p", nullptr},
        {"u", "p\x7f", nullptr},
        {"u", long_password.c_str(), nullptr},
        {"u", fitting_password.c_str(), nullptr},   // checked below: exactly 255 fits
    };
    for (const row &r : rows) {
        char out[KIVS_CONNECTION_SIZE];
        const bool ok = kivs_browse_connection("d", r.user, r.password, out);
        // Compares addresses, not text: the row holds the pointer taken from this very string.
        // That works as long as fitting_password is not modified after the table is built. The
        // null in the row's want is not evaluated.
        if (r.password == fitting_password.c_str()) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(std::string(out).size(), 255u);
            continue;
        }
        SCOPED_TRACE(std::string(r.user) + " / " + r.password);
        EXPECT_EQ(ok, r.want != nullptr);
        // A refusal must also leave an empty string in out, with no partly built connection
        // string.
        EXPECT_STREQ(out, r.want != nullptr ? r.want : "");
    }
    char out[KIVS_CONNECTION_SIZE];
    EXPECT_FALSE(kivs_browse_connection("d", "u", fitting_password + "p", out)) << "256 characters are never cut";
}

// Stricter than for credentials: a '=' is refused here too, and so is an empty name.
TEST(BrowseConnection, DataSourceNamesThatCannotBeOneValueAreNotBrowsable)
{
    for (const char *name : {"", "a;b", "a{b", "a}b", "a=b", "a\tb", "DSN=x;UID"})
        EXPECT_FALSE(kivs_browsable_dsn(name)) << name;
}

// With a one-character quote, embedded quotes are doubled, so a`b becomes `a``b` and stays one
// identifier. A blank or empty quote means no quoting: plain_Name1 passes as it is, while a name
// with a blank or ';' is refused. A quote of two characters and an empty name are refused as well.
TEST(QuoteIdentifier, QuotedWithTheDriversCharacterEmbeddedOnesDoubled)
{
    struct row {
        const char *name;
        const char *quote;
        const char *want;   // null: no statement
    };
    const row rows[] = {
        {"people", "\"", "\"people\""},
        {"MixedCase", "\"", "\"MixedCase\""},
        {"with blank", "\"", "\"with blank\""},
        {"p\"; DELETE FROM people; --", "\"", "\"p\"\"; DELETE FROM people; --\""},
        {"a`b", "`", "`a``b`"},
        {"plain_Name1", " ", "plain_Name1"},
        {"plain_Name1", "", "plain_Name1"},
        {"people;drop", " ", nullptr},
        {"with blank", " ", nullptr},
        {"x", "[]", nullptr},
        {"", "\"", nullptr},
    };
    for (const row &r : rows) {
        // Fresh for each row, so a refused name can be checked to have left nothing in it.
        std::string out;
        const bool ok = kivs_quote_identifier(r.name, r.quote, &out);
        SCOPED_TRACE(std::string(r.name) + " with '" + r.quote + "'");
        EXPECT_EQ(ok, r.want != nullptr);
        EXPECT_EQ(out, r.want != nullptr ? r.want : "");
    }
}

// Accepts digits alone: a sign, a leading blank or a trailing letter gives 1, as do zero and a
// missing value. The largest number taken is 2000000000; anything above falls back to 1 and is not
// clamped, even when it would overflow a long.
TEST(FirstRow, DecimalFromOneElseOne)
{
    const std::pair<const char *, long> rows[] = {
        {"1", 1},   {"11", 11}, {"21", 21},   {"0", 1},    {"-5", 1},          {"", 1},
        {"x", 1},   {"7x", 1},  {" 7", 1},    {"+7", 1},   {"2000000000", 2000000000},
        {"2000000001", 1},      {"99999999999999999999", 1}, {nullptr, 1},
    };
    // The null row needs its own label, because a null char pointer must not be streamed into the
    // message.
    for (const auto &[text, want] : rows)
        EXPECT_EQ(kivs_first_row(text), want) << (text != nullptr ? text : "(none)");
}

}  // namespace
