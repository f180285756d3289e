// Passwords in logged connection strings: the values of PWD, TARGETAUTH and
// LOGONAUTH read "xxxx" however they are written, and nothing else changes.
#include <gtest/gtest.h>

#include "kiv_log_secrets.h"

namespace {

TEST(LogSecrets, SecretValuesAreHiddenWholeAndTheRestIsKept)
{
    struct mask_case {
        const char *text;
        const char *logged;
    };
    const mask_case cases[] = {
        {"DSN=a;PWD=secret;UID=u", "DSN=a;PWD=xxxx;UID=u"},
        {"pwd=s;targetauth=t;LogonAuth=l;", "pwd=xxxx;targetauth=xxxx;LogonAuth=xxxx;"},
        {"TARGETAUTH=;LOGONUSER=joe", "TARGETAUTH=xxxx;LOGONUSER=joe"},
        // Braced values, with ';', '=' and a doubled brace inside, go whole.
        {"PWD={a;b=c}};d};DSN=x", "PWD=xxxx;DSN=x"},
        {"DSN=x;PWD={never closed;UID=u", "DSN=x;PWD=xxxx"},
        // Blanks around the name, as the driver manager reads it.
        {" ; pwd =s p;DSN=x", " ; pwd =xxxx;DSN=x"},
        {"DRIVER={My Driver};PWDX=visible;XPWD=visible", "DRIVER={My Driver};PWDX=visible;XPWD=visible"},
        {"no pairs at all", "no pairs at all"},
        {"", ""},
    };
    for (const mask_case &c : cases)
        EXPECT_EQ(kiv_masked_connection_string(c.text), c.logged) << c.text;
    EXPECT_EQ(kiv_masked_connection_string(nullptr), "");
}

TEST(LogSecrets, OnePairsValueIsHiddenByItsName)
{
    EXPECT_STREQ(kiv_log_value("TargetAuth", "t0p"), "xxxx");
    EXPECT_STREQ(kiv_log_value("LOGONAUTH", ""), "xxxx");
    EXPECT_STREQ(kiv_log_value("PORT", "8888"), "8888");
    EXPECT_STREQ(kiv_log_value("PORT", nullptr), "");
}

}  // namespace
