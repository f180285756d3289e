// SQLDataSources and SQLDrivers called directly, as a program that uses the
// driver without a driver manager calls them, on odbc.ini files made here.
//
// The test runs in the sandbox (its own mount namespace, root): the system
// file /etc/odbc.ini is a fixture bind-mounted over the machine's, the user
// file is named by ODBCINI, and HOME and the working directory are an empty
// directory of the sandbox's /tmp, so no other odbc.ini is ever read. The
// driver manager's own listing of the same file (unixODBC's SQLDataSources,
// loaded at run time beside the driver's) tells which names an application
// expects.
#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client_handles.h"
#include "server_process_util.h"

namespace {

constexpr char system_ini[] = "/etc/odbc.ini";
constexpr unsigned char guard = 0xA5;
constexpr uid_t qmtest1_uid = 61001;  // the sandbox's throwaway user (tests/tools/test-users.sh)
constexpr gid_t qmtest_gid = 61000;

// The sandbox's scratch directory: HOME, the working directory and the files.
const std::string &scratch()
{
    static const std::string dir = [] {
        char name[] = "/tmp/qm-datasources-XXXXXX";
        const char *made = ::mkdtemp(name);
        ::chmod(made, 0755);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::string write_ini(const std::string &name, const std::string &text, mode_t mode = 0644)
{
    const std::string path = scratch() + "/" + name;
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

// The file of the Part's example, with a comment and a blank line that holds
// only blanks, a section without Description, and one with it.
constexpr char user_file[] = "# data sources of this user [not a section]\n"
                             "[ODBC Data Sources]\n"
                             "sales = Quillmar ODBC\n"
                             "test = Quillmar ODBC\n"
                             "  \t \n"
                             "[sales]\n"
                             "Driver = Quillmar ODBC\n"
                             "  description\t=  Sales figures \n"
                             "\n"
                             "[test]\n"
                             "Driver = Quillmar ODBC\n";

constexpr char system_file[] = "[sysonly]\nDescription = The machine's own\nDriver = Quillmar ODBC\n";

struct entry {
    std::string name;
    std::string description;
    bool operator==(const entry &) const = default;
};

std::ostream &operator<<(std::ostream &o, const entry &e)
{
    return o << "[" << e.name << "|" << e.description << "]";
}

using data_sources_fn = SQLRETURN (*)(SQLHENV, SQLUSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLCHAR *,
                                      SQLSMALLINT, SQLSMALLINT *);

// Every entry from a first call in `first` to SQL_NO_DATA; ends the list.
std::vector<entry> listing(data_sources_fn call, SQLHENV env, SQLUSMALLINT first)
{
    std::vector<entry> got;
    SQLUSMALLINT direction = first;
    for (int i = 0; i < 100; ++i) {
        SQLCHAR name[256] = {}, description[256] = {};
        SQLSMALLINT name_length = -1, description_length = -1;
        const SQLRETURN rc = call(env, direction, name, sizeof name, &name_length, description, sizeof description,
                                  &description_length);
        if (rc == SQL_NO_DATA)
            break;
        EXPECT_EQ(rc, SQL_SUCCESS) << "entry " << i;
        EXPECT_EQ(name_length, static_cast<SQLSMALLINT>(std::strlen(reinterpret_cast<char *>(name))));
        EXPECT_EQ(description_length, static_cast<SQLSMALLINT>(std::strlen(reinterpret_cast<char *>(description))));
        got.push_back({reinterpret_cast<char *>(name), reinterpret_cast<char *>(description)});
        direction = SQL_FETCH_NEXT;
    }
    return got;
}

std::vector<std::string> names(const std::vector<entry> &entries)
{
    std::vector<std::string> n;
    for (const entry &e : entries)
        n.push_back(e.name);
    return n;
}

// The driver manager's own listing of the user file, by unixODBC's
// SQLDataSources, loaded beside the driver's so that neither is interposed.
std::vector<std::string> driver_manager_names()
{
    void *dm = ::dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!dm)
        dm = ::dlopen("libodbc.so", RTLD_NOW | RTLD_LOCAL);
    if (!dm)
        return {"(libodbc not loadable)"};
    using alloc_fn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
    using set_env_fn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using free_fn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
    auto alloc = reinterpret_cast<alloc_fn>(::dlsym(dm, "SQLAllocHandle"));
    auto set_env = reinterpret_cast<set_env_fn>(::dlsym(dm, "SQLSetEnvAttr"));
    auto sources = reinterpret_cast<data_sources_fn>(::dlsym(dm, "SQLDataSources"));
    auto release = reinterpret_cast<free_fn>(::dlsym(dm, "SQLFreeHandle"));
    SQLHENV env = SQL_NULL_HENV;
    if (!alloc || !set_env || !sources || !release || alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS)
        return {"(libodbc unusable)"};
    set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    std::vector<std::string> got = names(listing(sources, env, SQL_FETCH_FIRST_USER));
    release(SQL_HANDLE_ENV, env);
    return got;  // the library stays loaded, as the driver manager expects
}

// Standard error written while f runs.
template <typename F>
std::string stderr_of(F f)
{
    const std::string path = scratch() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    f();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return qmtest::read_file(path);
}

// Record 1 of the environment as "STATE|class origin|message".
std::string env_record(SQLHENV env)
{
    SQLCHAR state[6] = {}, origin[32] = {}, message[256] = {};
    SQLINTEGER native = -1;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(SQL_HANDLE_ENV, env, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
        return "(none)";
    SQLGetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, &length);
    SQLINTEGER records = 0;
    SQLGetDiagField(SQL_HANDLE_ENV, env, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
    return std::string(reinterpret_cast<char *>(state)) + "|" + reinterpret_cast<char *>(origin) + "|" +
           reinterpret_cast<char *>(message) + (records == 1 ? "" : "|records=" + std::to_string(records));
}

bool all_guard(const SQLCHAR *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != guard)
            return false;
    return true;
}

class DataSources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The machine's file is kept out of sight for the whole run.
        mounted_ = ::access(system_ini, F_OK) == 0 &&
                   ::mount(write_ini("system.ini", system_file).c_str(), system_ini, nullptr, MS_BIND, nullptr) == 0;
    }
    static void TearDownTestSuite()
    {
        if (mounted_)
            ::umount(system_ini);
    }

    void SetUp() override
    {
        if (!mounted_)
            GTEST_SKIP() << "needs the sandbox (a private mount of " << system_ini << ")";
        ASSERT_EQ(::chdir(scratch().c_str()), 0);
        ::setenv("HOME", scratch().c_str(), 1);
        ::setenv("ODBCINI", write_ini("user.ini", user_file).c_str(), 1);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    }
    void TearDown() override
    {
        if (env) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        }
    }

    SQLHENV env = SQL_NULL_HENV;
    static bool mounted_;
};

bool DataSources::mounted_ = false;

TEST_F(DataSources, EverySectionInTheFilesOrderWithItsDescription)
{
    const std::vector<entry> want = {{"ODBC Data Sources", ""}, {"sales", "Sales figures"}, {"test", ""}};
    EXPECT_EQ(listing(SQLDataSources, env, SQL_FETCH_FIRST), want);
    EXPECT_EQ(listing(SQLDataSources, env, SQL_FETCH_FIRST_USER), want);
    // The listing ended: a NEXT starts again with the first entry.
    EXPECT_EQ(static_cast<client_env *>(env)->data_sources, nullptr);
    EXPECT_EQ(listing(SQLDataSources, env, SQL_FETCH_NEXT), want);

    // The driver manager reads the same names from the same file; the index
    // section of data sources it leaves out, this driver lists as a section.
    std::vector<std::string> ours = names(want);
    ours.erase(ours.begin());
    EXPECT_EQ(driver_manager_names(), ours);
}

TEST_F(DataSources, FetchFirstSystemReadsOnlyTheSystemFile)
{
    const std::vector<entry> machine = {{"sysonly", "The machine's own"}};
    EXPECT_EQ(listing(SQLDataSources, env, SQL_FETCH_FIRST_SYSTEM), machine);
    // Without ODBCINI the user's files are looked for and, absent, the
    // system file is the one.
    ::unsetenv("ODBCINI");
    EXPECT_EQ(listing(SQLDataSources, env, SQL_FETCH_FIRST), machine);
    write_ini(".odbc.ini", "[home]\n");
    EXPECT_EQ(names(listing(SQLDataSources, env, SQL_FETCH_FIRST)), std::vector<std::string>{"home"});
    EXPECT_EQ(listing(SQLDataSources, env, SQL_FETCH_FIRST_SYSTEM), machine);
    ::unlink((scratch() + "/.odbc.ini").c_str());
}

TEST_F(DataSources, ANameLongerThanTheBufferIsCutWithOne01004)
{
    ::setenv("ODBCINI", write_ini("long.ini", "[abcdefghijklmnopqrst]\nDescription = short\n").c_str(), 1);
    const struct {
        SQLSMALLINT name_buffer;
        SQLSMALLINT description_buffer;
        const char *name;         // what the name buffer holds afterwards; null: untouched
        const char *description;  // likewise
        SQLRETURN rc;
    } cases[] = {
        {10, 64, "abcdefghi", "short", SQL_SUCCESS_WITH_INFO},
        {21, 64, "abcdefghijklmnopqrst", "short", SQL_SUCCESS},
        {20, 64, "abcdefghijklmnopqrs", "short", SQL_SUCCESS_WITH_INFO},
        {0, 64, nullptr, "short", SQL_SUCCESS_WITH_INFO},
        {1, 3, "", "sh", SQL_SUCCESS_WITH_INFO},  // both cut: still one record
        {64, 0, "abcdefghijklmnopqrst", nullptr, SQL_SUCCESS_WITH_INFO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("buffers " + std::to_string(c.name_buffer) + "/" + std::to_string(c.description_buffer));
        SQLCHAR area[40], description[32];
        std::memset(area, guard, sizeof area);
        SQLCHAR *const name = area + 8;  // guard bytes in front too
        std::memset(description, guard, sizeof description);
        SQLSMALLINT name_length = -1, description_length = -1;
        EXPECT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, name, c.name_buffer, &name_length, description,
                                 c.description_buffer, &description_length),
                  c.rc);
        EXPECT_EQ(name_length, 20);
        EXPECT_EQ(description_length, 5);
        const std::size_t written = c.name ? std::strlen(c.name) + 1 : 0;
        if (c.name) {
            EXPECT_STREQ(reinterpret_cast<char *>(name), c.name);
        }
        EXPECT_TRUE(all_guard(name + written, 32 - written));
        EXPECT_TRUE(all_guard(area, 8));
        if (c.description) {
            EXPECT_STREQ(reinterpret_cast<char *>(description), c.description);
        } else {
            EXPECT_TRUE(all_guard(description, sizeof description));
        }
        EXPECT_EQ(env_record(env), c.rc == SQL_SUCCESS ? "(none)"
                                                       : "01004|ISO 9075|[Quillmar ODBC (Client)]String data, right truncated");
    }
}

TEST_F(DataSources, RefusalsOfDirectionAndLength)
{
    SQLCHAR name[32] = {}, description[32] = {};
    SQLSMALLINT length = 0;
    // Each record read right after its call: the next call clears it.
    EXPECT_EQ(SQLDataSources(env, 99, name, sizeof name, &length, description, sizeof description, &length), SQL_ERROR);
    EXPECT_EQ(env_record(env), "HY103|ODBC 3.0|[Quillmar ODBC (Client)]Invalid retrieval code");
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_NEXT, name, -1, &length, description, sizeof description, &length),
              SQL_ERROR);
    EXPECT_EQ(env_record(env), "HY090|ISO 9075|[Quillmar ODBC (Client)]Invalid string or buffer length");
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof name, &length, description, -1, &length), SQL_ERROR);
    EXPECT_EQ(env_record(env), "HY090|ISO 9075|[Quillmar ODBC (Client)]Invalid string or buffer length");
    EXPECT_EQ(SQLDrivers(env, SQL_FETCH_FIRST_USER, name, sizeof name, &length, description, sizeof description,
                         &length),
              SQL_ERROR);
    EXPECT_EQ(env_record(env), "HY103|ODBC 3.0|[Quillmar ODBC (Client)]Invalid retrieval code");
    EXPECT_EQ(SQLDataSources(SQL_NULL_HENV, SQL_FETCH_FIRST, name, sizeof name, &length, description,
                             sizeof description, &length),
              SQL_INVALID_HANDLE);
}

TEST_F(DataSources, AnOverLongLineIsToldOnStandardErrorAndSkippedWhole)
{
    // Line 3 is longer than the 1023 characters a line may have, and what
    // follows its first 1023 reads like a section: it must not become one.
    const std::string file = "[first]\nDescription = one\nDescription = " + std::string(1009, 'x') +
                             "[phantom]\n[second]\nDescription = two\n";
    ::setenv("ODBCINI", write_ini("overlong.ini", file).c_str(), 1);
    std::vector<entry> got;
    const std::string told = stderr_of([&] { got = listing(SQLDataSources, env, SQL_FETCH_FIRST); });
    EXPECT_EQ(told, "Line 3 too long to handle\n");
    const std::vector<entry> want = {{"first", "one"}, {"second", "two"}};
    EXPECT_EQ(got, want);
    // A last line without its line feed is not a line either.
    ::setenv("ODBCINI", write_ini("unended.ini", "[first]\n[cut]").c_str(), 1);
    const std::string cut = stderr_of([&] { got = listing(SQLDataSources, env, SQL_FETCH_FIRST); });
    EXPECT_EQ(cut, "Line 2 too long to handle\n");
    EXPECT_EQ(names(got), std::vector<std::string>{"first"});
}

TEST_F(DataSources, DriversAlternateWithNoData)
{
    const struct {
        SQLUSMALLINT direction;
        SQLSMALLINT description_buffer;
        SQLSMALLINT attributes_buffer;
        SQLRETURN rc;
        const char *description;  // null: the buffer is untouched
    } steps[] = {
        {SQL_FETCH_FIRST, 64, 64, SQL_SUCCESS, "Quillmar KIV ODBC Gateway"},
        {SQL_FETCH_FIRST, 64, 64, SQL_NO_DATA, nullptr},
        {SQL_FETCH_NEXT, 64, 64, SQL_SUCCESS, "Quillmar KIV ODBC Gateway"},
        {SQL_FETCH_NEXT, 64, 64, SQL_NO_DATA, nullptr},
        {SQL_FETCH_FIRST, 64, 0, SQL_ERROR, nullptr},  // no room for an empty attribute list
        {SQL_FETCH_FIRST, 64, 1, SQL_ERROR, nullptr},
        {SQL_FETCH_FIRST, 0, 2, SQL_SUCCESS_WITH_INFO, nullptr},  // writes nothing, still cut
        {SQL_FETCH_FIRST, 64, 2, SQL_NO_DATA, nullptr},
        {SQL_FETCH_FIRST, 10, 2, SQL_SUCCESS_WITH_INFO, "Quillmar "},
        {SQL_FETCH_FIRST, 64, 2, SQL_NO_DATA, nullptr},
        {SQL_FETCH_FIRST, 26, 2, SQL_SUCCESS, "Quillmar KIV ODBC Gateway"},
    };
    int n = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        // Guard bytes before the buffers too: a cut to 0 bytes must not
        // write a terminator in front of the buffer.
        SQLCHAR area[48], attributes[40];
        std::memset(area, guard, sizeof area);
        std::memset(attributes, guard, sizeof attributes);
        SQLCHAR *const description = area + 8;
        SQLSMALLINT description_length = -1, attributes_length = -1;
        EXPECT_EQ(SQLDrivers(env, s.direction, description, s.description_buffer, &description_length, attributes,
                             s.attributes_buffer, &attributes_length),
                  s.rc);
        if (s.description) {
            EXPECT_STREQ(reinterpret_cast<char *>(description), s.description);
            EXPECT_TRUE(all_guard(description + std::strlen(s.description) + 1, 40 - std::strlen(s.description) - 1));
        } else {
            EXPECT_TRUE(all_guard(description, 40));
        }
        EXPECT_TRUE(all_guard(area, 8));
        if (SQL_SUCCEEDED(s.rc)) {
            EXPECT_EQ(description_length, 25);
            EXPECT_EQ(attributes[0], '\0');
            EXPECT_TRUE(all_guard(attributes + 1, sizeof attributes - 1));
            EXPECT_EQ(attributes_length, 0);
        }
        const char *record = s.rc == SQL_SUCCESS_WITH_INFO ? "01004|ISO 9075|[Quillmar ODBC (Client)]String data, right truncated"
                             : s.rc == SQL_ERROR ? "HY090|ISO 9075|[Quillmar ODBC (Client)]Invalid string or buffer length"
                                                 : "(none)";
        EXPECT_EQ(env_record(env), record);
    }
}

TEST_F(DataSources, NoReadableFileGivesTheStandardLineAndNoData)
{
    // As an ordinary user (root reads every file) with no user file, and a
    // system file only root may read mounted over the fixture.
    const std::string locked = write_ini("locked.ini", system_file, 0600);
    ASSERT_EQ(::mount(locked.c_str(), system_ini, nullptr, MS_BIND, nullptr), 0);
    const std::string out = scratch() + "/unreadable.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(err, 2);
        ::unsetenv("ODBCINI");
        if (::setgid(qmtest_gid) != 0 || ::setuid(qmtest1_uid) != 0)
            ::_exit(90);
        SQLHENV e = SQL_NULL_HENV;
        if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e) != SQL_SUCCESS)
            ::_exit(91);
        SQLCHAR name[64] = {};
        SQLSMALLINT length = -1;
        const SQLRETURN first = SQLDataSources(e, SQL_FETCH_FIRST, name, sizeof name, &length, nullptr, 0, nullptr);
        const SQLRETURN system = SQLDataSources(e, SQL_FETCH_FIRST_SYSTEM, name, sizeof name, &length, nullptr, 0, nullptr);
        std::fflush(stderr);
        ::_exit(first == SQL_NO_DATA && system == SQL_NO_DATA && length == -1 ? 0 : 92);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ::umount(system_ini);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(qmtest::read_file(out), "choose_ini_dsn() could not locate a readable ini file\n"
                                      "choose_ini_dsn() could not locate a readable ini file\n");
}

TEST_F(DataSources, AListLeftOpenGoesWithItsEnvironment)
{
    // One entry taken of three; the environment freed with the list open.
    // Under LeakSanitizer a list not freed is a leak at exit.
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof name, &length, nullptr, 0, nullptr), SQL_SUCCESS);
    ASSERT_NE(static_cast<client_env *>(env)->data_sources, nullptr);
    // A new FIRST frees the old list before reading the file again.
    ASSERT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof name, &length, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "ODBC Data Sources");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    env = SQL_NULL_HENV;
}

}  // namespace
