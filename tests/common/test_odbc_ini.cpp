// Which odbc.ini the client reads. The search looks at $ODBCINI, the current
// directory, $HOME, the password-file home and /etc/odbc.ini, so the search
// tests run inside tests/tools/sandbox.sh: there the test mounts a tmpfs over
// the password-file home and binds a private file over /etc/odbc.ini in the
// sandbox's own mount namespace, and the host's files are never touched.
// file_defines_dsn needs none of that and runs anywhere.
#include "odbc_ini.h"

#include "registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string make_temp_dir()
{
    char dir[] = "/tmp/qm_odbcini_XXXXXX";
    return mkdtemp(dir) != nullptr ? dir : "";
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

int defines(const std::string &text, const char *dsn = "sales")
{
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/odbc.ini";
    write_file(path, text);
    const int rc = file_defines_dsn(dsn, path.c_str());
    std::remove(path.c_str());
    rmdir(dir.c_str());
    return rc;
}

bool in_sandbox()
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::stringstream all;
    all << mounts.rdbuf();
    return geteuid() == 0 && all.str().find(" qm-sandbox-tmp ") != std::string::npos;
}

}  // namespace

TEST(FileDefinesDsn, OnlyCompleteBracketHeadersNameADataSource)
{
    struct header_case {
        const char *text;
        int result;
    };
    const header_case cases[] = {
        {"[sales]\n", 1},
        {"[SaLeS]\nDriver=x\n", 1},  // letter case does not matter
        {"[ sales]\n", 0},           // a blank after "[" is part of the name
        {"  \t[sales]  \n", 1},      // trimmed first
        {"[sales]Driver=x\n", 1},    // text after "]" does not matter
        {"[sales\n", 0},             // no closing bracket
        {"#[sales]\n", 0},
        {"Description=[sales]\n", 0},
        {"[other]\n[sales]", 0},  // last line without a line feed
        {"[salesman]\n[sale]\n", 0},
        {"[other]\n\n[sales]\n", 1},
        {"", 0},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(defines(c.text), c.result);
    }
}

TEST(FileDefinesDsn, TheTailOfAnOverlongLineIsNotTakenForAHeader)
{
    const std::string overlong = std::string(1100, 'x') + "[sales]\n";
    EXPECT_EQ(defines(overlong), 0);
    EXPECT_EQ(defines(overlong + "[sales]\n"), 1);
    EXPECT_EQ(file_defines_dsn("sales", "/nonexistent/qm/odbc.ini"), 0);
}

// The search order, in the sandbox. Every candidate location is a fresh
// place: $ODBCINI's file, a working directory, a $HOME directory, a tmpfs
// over the password-file home and a private file over /etc/odbc.ini.
class IniSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!in_sandbox())
            GTEST_SKIP() << "needs tests/tools/sandbox.sh (private mounts)";
        base_ = make_temp_dir();
        ASSERT_FALSE(base_.empty());
        cwd_ = base_ + "/cwd";
        home_ = base_ + "/home";
        ASSERT_EQ(mkdir(cwd_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
        ASSERT_EQ(chdir(cwd_.c_str()), 0);

        const passwd *pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        pw_home_ = pw->pw_dir;
        ASSERT_EQ(mount("qm-test-home", pw_home_.c_str(), "tmpfs", 0, "mode=0755"), 0) << pw_home_;
        pw_mounted_ = true;

        if (access(system_odbc_ini, F_OK) != 0)
            GTEST_SKIP() << system_odbc_ini << " does not exist to be covered";
        etc_file_ = base_ + "/etc-odbc.ini";
        write_file(etc_file_, "");
        ASSERT_EQ(mount(etc_file_.c_str(), system_odbc_ini, nullptr, MS_BIND, nullptr), 0);
        etc_mounted_ = true;

        unsetenv("ODBCINI");
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override
    {
        if (etc_mounted_)
            umount2(system_odbc_ini, MNT_DETACH);
        if (pw_mounted_)
            umount2(pw_home_.c_str(), MNT_DETACH);
        if (!base_.empty()) {
            chdir("/");
            std::system(("rm -rf '" + base_ + "'").c_str());
        }
    }
    // The file that the search picks for dsn, or "" when it fails.
    std::string chosen(const char *dsn = "sales", unsigned long flags = 0)
    {
        char path[1024] = "untouched";
        std::size_t length = 12345;
        if (choose_ini_source(nullptr, nullptr, path, sizeof path, &length, flags, dsn) != 0)
            return "";
        EXPECT_EQ(length, std::string(path).size());
        return path;
    }
    std::string base_, cwd_, home_, pw_home_, etc_file_;
    bool pw_mounted_ = false;
    bool etc_mounted_ = false;
};

TEST_F(IniSearch, EachCandidateIsFoundWhenItAloneDefinesTheDataSource)
{
    struct location_case {
        const char *what;
        std::string file;  // where [sales] is written
        bool unset_home;
        std::string expected;  // the path the search answers
    };
    const std::string odbcini = base_ + "/by-variable.ini";
    const location_case cases[] = {
        {"ODBCINI", odbcini, false, odbcini},
        {"./odbc.ini", cwd_ + "/odbc.ini", false, "./odbc.ini"},
        {"./.odbc.ini", cwd_ + "/.odbc.ini", false, "./.odbc.ini"},
        {"$HOME/odbc.ini", home_ + "/odbc.ini", false, home_ + "/odbc.ini"},
        {"$HOME/.odbc.ini", home_ + "/.odbc.ini", false, home_ + "/.odbc.ini"},
        {"password home odbc.ini", pw_home_ + "/odbc.ini", true, pw_home_ + "/odbc.ini"},
        {"password home .odbc.ini", pw_home_ + "/.odbc.ini", true, pw_home_ + "/.odbc.ini"},
        {"/etc/odbc.ini", system_odbc_ini, false, system_odbc_ini},
    };
    for (const location_case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("ODBCINI", odbcini.c_str(), 1);
        write_file(odbcini, "[other]\n");  // readable, but without the data source
        if (c.unset_home)
            unsetenv("HOME");
        else
            setenv("HOME", home_.c_str(), 1);
        write_file(c.file, "[sales]\nDriver=x\n");
        EXPECT_EQ(chosen(), c.expected);
        write_file(c.file, "");
    }
}

TEST_F(IniSearch, EarlierCandidatesWinAndFilesWithoutTheDataSourceArePassedOver)
{
    const std::string odbcini = base_ + "/by-variable.ini";
    write_file(odbcini, "[sales]\n");
    write_file(cwd_ + "/odbc.ini", "[sales]\n");
    write_file(system_odbc_ini, "[sales]\n");
    setenv("ODBCINI", odbcini.c_str(), 1);
    EXPECT_EQ(chosen(), odbcini);

    write_file(odbcini, "[inventory]\n");
    EXPECT_EQ(chosen(), "./odbc.ini");
    EXPECT_EQ(chosen("inventory"), odbcini);
    EXPECT_EQ(chosen("nowhere"), "");

    // Without a data source name the first readable file will do.
    EXPECT_EQ(chosen(nullptr), odbcini);
}

TEST_F(IniSearch, PasswordHomeIsNeverTriedWhileHomeIsSet)
{
    write_file(pw_home_ + "/odbc.ini", "[sales]\n");
    write_file(pw_home_ + "/.odbc.ini", "[sales]\n");
    EXPECT_EQ(chosen(), "");  // $HOME has no odbc.ini at all
    write_file(system_odbc_ini, "[sales]\n");
    EXPECT_EQ(chosen(), system_odbc_ini);
    unsetenv("HOME");
    EXPECT_EQ(chosen(), pw_home_ + "/odbc.ini");
}

TEST_F(IniSearch, SystemOnlyLooksAtTheSystemFileAlone)
{
    const std::string odbcini = base_ + "/by-variable.ini";
    write_file(odbcini, "[sales]\n");
    setenv("ODBCINI", odbcini.c_str(), 1);
    write_file(cwd_ + "/odbc.ini", "[sales]\n");
    EXPECT_EQ(chosen("sales", INI_SOURCE_SYSTEM_ONLY), "");
    write_file(system_odbc_ini, "[sales]\n");
    EXPECT_EQ(chosen("sales", INI_SOURCE_SYSTEM_ONLY), system_odbc_ini);
}

TEST_F(IniSearch, OverlongCandidatesAreSkipped)
{
    const std::string deep = base_ + "/" + std::string(1100, 'd');
    setenv("ODBCINI", deep.c_str(), 1);
    setenv("HOME", deep.c_str(), 1);
    write_file(system_odbc_ini, "[sales]\n");
    EXPECT_EQ(chosen(), system_odbc_ini);
}

namespace {

int fake_profile(const char *, const char *, const char *, char *out, int size, const char *)
{
    if (size > 0)
        out[0] = '\0';
    return 0;
}

}  // namespace

TEST_F(IniSearch, WithoutAnyFileTheProfileReadsThroughTheDriverManager)
{
    registry *reg = open_registry();
    ASSERT_NE(reg, nullptr);
    char path[64] = "untouched";
    EXPECT_EQ(choose_ini_source(reg, fake_profile, path, sizeof path, nullptr, 0, "sales"), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(reg->ini_function, &fake_profile);

    // Without a profile object or function there is nothing to fall back to.
    EXPECT_EQ(choose_ini_source(nullptr, fake_profile, path, sizeof path, nullptr, 0, "sales"), -1);
    EXPECT_EQ(choose_ini_source(reg, nullptr, path, sizeof path, nullptr, 0, "sales"), -1);
    close_registry(reg);
}

TEST_F(IniSearch, ChosenPathMustFitTheCallersBuffer)
{
    write_file(system_odbc_ini, "[sales]\n");
    char path[sizeof "/etc/odbc.ini"];
    EXPECT_EQ(choose_ini_source(nullptr, nullptr, path, sizeof path, nullptr, 0, "sales"), 0);
    EXPECT_STREQ(path, system_odbc_ini);
    EXPECT_EQ(choose_ini_source(nullptr, nullptr, path, sizeof path - 1, nullptr, 0, "sales"), -1);
    EXPECT_EQ(choose_ini_source(nullptr, nullptr, nullptr, 10, nullptr, 0, "sales"), -1);
}
