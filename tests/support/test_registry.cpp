// The profile object: the ini grammar as read, the ini function hand-off, and
// safe rewriting (contents, backup, mode and owner, refusal of line breaks).
#include "registry.h"

#include <gtest/gtest.h>

#include <odbcinst.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets unique_ptr release the object through close_registry; unique_ptr skips its deleter when it
// holds null, so a failed open_registry leads to no call.
struct registry_closer {
    void operator()(registry *r) const { close_registry(r); }
};
using registry_ptr = std::unique_ptr<registry, registry_closer>;

// A private directory holding the ini file under test, removed afterwards.
class IniDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm_registry_XXXXXX";
        // mkdtemp writes the final name over the six X's in place, so templ has to be writable and
        // dir can be taken from it only after the call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr) << std::strerror(errno);
        dir = templ;
        file = dir + "/test.ini";
        reg.reset(open_registry());
        ASSERT_NE(reg, nullptr);
        // Only the name is set here. The file itself does not exist until a test writes it, which
        // the missing-file tests rely on.
        set_config(reg.get(), file.c_str());
    }
    void TearDown() override
    {
        // reg is still open at this point: as a member it is closed when the fixture is destroyed,
        // after the directory has gone.
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // Binary mode keeps every byte as given, and the stream is closed on return, so the code under
    // test sees the complete text.
    static void write_file(const std::string &path, const std::string &text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // A file that cannot be opened reads as "", the same as an empty one; exists() tells the two
    // apart.
    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string &path)
    {
        struct stat st {};
        // lstat does not follow links, so a dangling symbolic link would count as existing too.
        return lstat(path.c_str(), &st) == 0;
    }
    std::set<std::string> entries() const
    {
        // A set makes the comparison independent of the order in which readdir returns names. A
        // directory that cannot be opened gives an empty set.
        std::set<std::string> names;
        DIR *d = opendir(dir.c_str());
        if (d == nullptr)
            return names;
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
        return names;
    }
    std::string get(int style, const char *section, const char *key, const char *def = "DEF",
                    int size = 256)
    {
        // Filled with a byte that is neither NUL nor text, so a call that leaves the buffer alone
        // cannot pass for one that returned an empty string.
        std::string buf(static_cast<std::size_t>(size), '\x7f');
        // Expects success, so tests of failing reads call get_profile_string themselves.
        EXPECT_EQ(get_profile_string(reg.get(), style, section, key, def, buf.data(), size), 0)
            << registry_error(reg.get());
        // Going through c_str() ends the result at the first NUL; buf itself always has the length
        // size.
        return std::string(buf.c_str());
    }

    std::string dir;
    std::string file;
    registry_ptr reg;
};

// A test name from a case's description: its words joined, each capitalised.
std::string case_name(const char *what)
{
    // GoogleTest accepts only letters, digits and underscores here and wants names unique within a
    // suite, so two descriptions must differ in more than punctuation. "blanks and tabs before '='
    // belong to no key" becomes BlanksAndTabsBeforeBelongToNoKey.
    std::string name;
    bool start = true;
    for (const char *p = what; *p != '\0'; ++p) {
        // isalnum and toupper are undefined for negative values other than EOF, which a plain char
        // may hold.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) {
            name += start ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            start = false;
        } else {
            start = true;
        }
    }
    return name;
}

// ---- Reading -------------------------------------------------------------

struct read_case {
    const char *what;
    const char *contents;
    // 0 looks for {name} headers, 1 for (name), and other numbers such as 2 or 7 for [name].
    int style;
    const char *section;
    const char *key;
    const char *expected;  // the default is "DEF"
};

// Several rows work as pairs that fix one rule from both sides. With "[A]\nx = 1\n[B]\n[A]\nk = 2"
// the first [A] has a line, so it counts as entered and the second is not read: DEF. Without "x =
// 1" the first [A] is passed over and k is found in the second.
const read_case read_cases[] = {
    {"square brackets, trailing blanks of the value dropped", "[ODBC]\nTrace = Yes  \n", 2, "odbc",
     "trace", "Yes"},
    {"braces", "{Settings}\nPort = 8888\n", 0, "Settings", "Port", "8888"},
    {"parentheses", "(Paren)\nKey = p\n", 1, "Paren", "Key", "p"},
    {"any other style number means square brackets", "[S]\nk = sq\n{S}\nk = br\n", 7, "S", "k", "sq"},
    {"names and keys compare without case, the value keeps it", "[oDbC]\nTRACE = MiXed\n", 2, "ODBC",
     "trace", "MiXed"},
    {"blanks and tabs before '=' belong to no key", "[A]\nPort \t  = 1\n", 2, "A", "Port", "1"},
    {"leading blanks are part of the key", "[A]\n  Port = 8888\n", 2, "A", "Port", "DEF"},
    {"a key with leading blanks matches only with them", "[A]\n  Port = 8888\n", 2, "A", "  Port", "8888"},
    {"an empty value gives the default", "[A]\nPort =\n", 2, "A", "Port", "DEF"},
    {"a value of blanks gives the default", "[A]\nPort =   \t\n", 2, "A", "Port", "DEF"},
    {"an empty value does not hide a later one", "[A]\nk =\nk = 2\n", 2, "A", "k", "2"},
    {"the first non-empty value wins", "[A]\nk = 1\nk = 2\n", 2, "A", "k", "1"},
    {"the value runs past further '='", "[A]\nk = a=b\n", 2, "A", "k", "a=b"},
    {"inner blanks of the value stay", "[A]\nk = a  b \t\n", 2, "A", "k", "a  b"},
    {"a commented key is not seen", "[A]\n# k = hidden\n", 2, "A", "k", "DEF"},
    {"a comment does not end the section", "[A]\n#[B]\nk = v\n", 2, "A", "k", "v"},
    {"a line without '=' is skipped", "[A]\nno sign here\nk = v\n", 2, "A", "k", "v"},
    {"keys before any header belong to no section", "k = 1\n[A]\n", 2, "A", "k", "DEF"},
    {"the key of another section is not seen", "[B]\nk = 1\n[A]\nj = 2\n", 2, "A", "k", "DEF"},
    {"the next header ends the section", "[A]\nx = 1\n[B]\nk = 2\n", 2, "A", "k", "DEF"},
    {"text after the closing character is ignored", "[A] trailing text\nk = v\n", 2, "A", "k", "v"},
    {"a header missing its closing character is ignored", "[A]\nx = 1\n[B\nk = 2\n", 2, "A", "k", "2"},
    {"a header missing its closing character opens nothing", "[A\nk = 1\n", 2, "A", "k", "DEF"},
    {"an entered section is not read again", "[A]\nx = 1\n[B]\n[A]\nk = 2\n", 2, "A", "k", "DEF"},
    {"an empty section may come again", "[A]\n[B]\n[A]\nk = 2\n", 2, "A", "k", "2"},
    {"the last line needs no line feed", "[A]\nk = v", 2, "A", "k", "v"},
    {"a brace section is not a square-bracket one", "{ODBC}\nTrace = Yes\n", 2, "ODBC", "Trace", "DEF"},
    {"and the same file read in braces", "{ODBC}\nTrace = Yes\n", 0, "ODBC", "Trace", "Yes"},
    {"a brace header ends a square-bracket section", "[ODBC]\nA = 1\n{Settings}\nTrace = Yes\n[Other]\n",
     2, "ODBC", "Trace", "DEF"},
    {"a square-bracket header ends a brace section", "{Settings}\nA = 1\n[Settings]\nB = 2\n", 0,
     "Settings", "B", "DEF"},
    {"a missing section gives the default", "[A]\nk = v\n", 2, "Z", "k", "DEF"},
};

// TEST_P needs both bases: IniDir gives each row a fresh directory and registry object,
// WithParamInterface gives GetParam().
class ReadGrammar : public IniDir, public ::testing::WithParamInterface<read_case> {};

TEST_P(ReadGrammar, FindsTheExpectedValue)
{
    const read_case &c = GetParam();
    write_file(file, c.contents);
    EXPECT_EQ(get(c.style, c.section, c.key), c.expected) << c.what;
}

// ValuesIn copies the rows, and the naming function puts the description into the test's name, so
// a failing row can be picked out with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, ReadGrammar, ::testing::ValuesIn(read_cases),
                         [](const auto &info) { return case_name(info.param.what); });

TEST_F(IniDir, ReadCutsTheValueToTheBufferThenDropsTrailingBlanks)
{
    write_file(file, "[A]\nlong = abcdef\nspaced = ab cd\n");
    // A size of 4 leaves room for three characters and the terminator.
    EXPECT_EQ(get(2, "A", "long", "DEF", 4), "abc");
    // Shows the order of the two steps: "ab cd" is first cut to "ab ", then loses the blank that
    // the cut left at its end. Trimming before cutting would return "ab ".
    EXPECT_EQ(get(2, "A", "spaced", "DEF", 4), "ab");
    // The default is cut by the same limit as a value.
    EXPECT_EQ(get(2, "A", "missing", "default text", 4), "def");
}

TEST_F(IniDir, ReadTakesEachPieceOfALongLineAsALine)
{
    // 255 bytes make one piece; what follows on the same line is read as a line of its own.
    const std::string first_piece = "#" + std::string(254, 'x');
    write_file(file, "[A]\n" + first_piece + "Port = 7\n");
    EXPECT_EQ(get(2, "A", "Port"), "7");

    // One byte fewer and the continuation is no longer a line of its own.
    write_file(file, "[A]\n#" + std::string(253, 'x') + "Port = 7\n");
    // The first piece now takes the 'P' as its 255th byte, so the next one starts with "ort = 7"
    // and holds a different key.
    EXPECT_EQ(get(2, "A", "Port"), "DEF");
}

TEST_F(IniDir, ReadOfALongValueGivesItsFirstPiece)
{
    const std::string value(300, 'v');
    write_file(file, "[A]\nk = " + value + "\n");
    // "k = " uses 4 of the piece's 255 bytes, leaving 251 for the value. The other 49 form a piece
    // without '=' and are skipped. The buffer of 1024 is large enough that the cut cannot come
    // from it.
    EXPECT_EQ(get(2, "A", "k", "DEF", 1024), std::string(255 - 4, 'v'));
}

TEST_F(IniDir, ReadOfAMissingFileFailsAndLeavesTheDefault)
{
    // Starts with other text, to show that the default is written even though the call returns -1.
    char buf[32] = "junk";
    EXPECT_EQ(get_profile_string(reg.get(), 0, "Settings", "Port", "8888", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "8888");
    EXPECT_EQ(std::string(registry_error(reg.get())),
              "Failed to open " + file + " for input, No such file or directory");
}

TEST_F(IniDir, SectionReadGivesEveryKeyLineOfTheFirstEnteredSectionInOrder)
{
    // The section ends at [odbc], and the later {Settings} is not joined to it. Of its lines the
    // comment and the one without '=' give no pair, which leaves three.
    write_file(file,
               "{Settings}\n"
               "# comment\n"
               "DSNACL1 = a;b;c  \n"
               "  Lead = kept blanks\n"
               "Empty =\n"
               "no equals sign\n"
               "[odbc]\n"
               "Trace = Yes\n"
               "{Settings}\n"
               "DSNACL2 = second section, not read\n");
    std::vector<registry_pair> pairs;
    ASSERT_EQ(get_profile_section(reg.get(), 0, "settings", pairs), 0);
    // Must stop the test on a mismatch, since the lines below index the vector.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].key, "DSNACL1");
    EXPECT_EQ(pairs[0].value, "a;b;c");
    EXPECT_EQ(pairs[1].key, "  Lead");
    EXPECT_EQ(pairs[1].value, "kept blanks");
    // Unlike the single-key read, which gives the default for an empty value, the section read
    // reports the key with "".
    EXPECT_EQ(pairs[2].key, "Empty");
    EXPECT_EQ(pairs[2].value, "");

    // pairs still holds the three entries of the previous call; a size of 1 shows that the call
    // replaces them instead of appending.
    ASSERT_EQ(get_profile_section(reg.get(), 2, "ODBC", pairs), 0);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].value, "Yes");

    std::remove(file.c_str());
    EXPECT_EQ(get_profile_section(reg.get(), 0, "Settings", pairs), -1);
    // The pair from the read before is gone as well, so a failed call leaves no stale entries
    // behind.
    EXPECT_TRUE(pairs.empty());
}

TEST_F(IniDir, SuccessfulCallLeavesUnknownError)
{
    write_file(file, "[A]\nk = v\n");
    get(2, "A", "k");
    // The text is not empty after success, so callers have to go by the return value and not by
    // the message.
    EXPECT_STREQ(registry_error(reg.get()), "Unknown error");
}

TEST(RegistryObject, StartsOnOdbcIniWithNoDataSourceAndCutsNames)
{
    // Uses no IniDir, because that fixture calls set_config and would hide the initial file name.
    registry_ptr reg(open_registry());
    ASSERT_NE(reg, nullptr);
    EXPECT_STREQ(reg->file_name, "odbc.ini");
    EXPECT_STREQ(reg->dsn, "");
    EXPECT_EQ(reg->ini_function, nullptr);

    const std::string long_name(400, 'n');
    set_config(reg.get(), long_name.c_str());
    set_dsn(reg.get(), long_name.c_str());
    // Both names keep 255 of the 400 characters; the longer input is cut without an error being
    // returned.
    EXPECT_EQ(std::string(reg->file_name), std::string(255, 'n'));
    EXPECT_EQ(std::string(reg->dsn), std::string(255, 'n'));
}

TEST_F(IniDir, DefaultComesFromTheDataSourceSectionOrFromBraceDefault)
{
    // Without a data source the lookup goes to {default} in braces, with one to the section in
    // square brackets. The same key in both shows which was read.
    write_file(file, "{default}\nServer = from-default\n[mydsn]\nServer = from-dsn\n");
    char buf[64];
    EXPECT_STREQ(get_default(reg.get(), "Server", buf, sizeof buf), "from-default");
    // The file is readable but has no such key: the result is an empty string, not null.
    EXPECT_STREQ(get_default(reg.get(), "Nothing", buf, sizeof buf), "");
    set_dsn(reg.get(), "MYDSN");
    // The return value is the caller's own buffer, so it lives only as long as that buffer.
    EXPECT_EQ(get_default(reg.get(), "Server", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "from-dsn");
}

// ---- The ini function ------------------------------------------------------

struct ini_call {
    int calls = 0;
    std::string section, key, def, file;
    int size = 0;
};
// Global because the ini function's signature has no argument for caller data. Each test that uses
// it resets it first, or the call count would carry over.
ini_call last_ini_call;

int fake_ini_function(const char *section, const char *key, const char *def, char *out, int size,
                      const char *file_name)
{
    ++last_ini_call.calls;
    last_ini_call.section = section;
    last_ini_call.key = key;
    last_ini_call.def = def;
    last_ini_call.size = size;
    last_ini_call.file = file_name;
    std::snprintf(out, static_cast<std::size_t>(size), "from-function");
    // The length of "from-function". get_profile_string still returns 0 in the test below, so this
    // count is not passed on.
    return 13;
}

TEST_F(IniDir, SquareBracketReadAsksTheIniFunctionWithoutAFile)
{
    last_ini_call = {};
    set_ini_function(reg.get(), fake_ini_function);
    char buf[40];
    // With no file present a plain read would return -1, so the value below can only have come
    // from the function.
    ASSERT_FALSE(exists(file));
    EXPECT_EQ(get_profile_string(reg.get(), 2, "MyDsn", "Server", "dflt", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "from-function");
    EXPECT_EQ(last_ini_call.calls, 1);
    EXPECT_EQ(last_ini_call.section, "MyDsn");
    EXPECT_EQ(last_ini_call.key, "Server");
    EXPECT_EQ(last_ini_call.def, "dflt");
    EXPECT_EQ(last_ini_call.size, 40);
    // The function gets this fixed name and not the path given to set_config.
    EXPECT_EQ(last_ini_call.file, "ODBC.INI");
}

TEST_F(IniDir, BraceReadAndEveryWriteIgnoreTheIniFunction)
{
    last_ini_call = {};
    set_ini_function(reg.get(), fake_ini_function);
    write_file(file, "{Settings}\nPort = 1\n[DSN]\nServer = s\n");
    EXPECT_EQ(get(0, "Settings", "Port"), "1");
    // Style 2 is the one whose reads go to the function, yet the write changes the file and makes
    // no call, as the count below shows.
    EXPECT_EQ(set_profile_string(reg.get(), 2, "DSN", "Server", "t"), 0);
    EXPECT_EQ(last_ini_call.calls, 0);
    EXPECT_EQ(read_file(file), "{Settings}\nPort = 1\n[DSN]\nServer = t\n");

    // Null removes the function, and square-bracket reads go back to the file.
    set_ini_function(reg.get(), nullptr);
    EXPECT_EQ(get(2, "DSN", "Server"), "t");
}

// ---- Rewriting -------------------------------------------------------------

struct write_case {
    const char *what;
    // before and after are whole file texts, compared byte for byte; before is also what the
    // backup must hold.
    const char *before;
    int style;
    const char *section;
    const char *key;
    const char *value;
    const char *after;
};

// Inside the wanted section, key lines are written as "key = value" until the new value has been
// placed; from there on bytes are copied unchanged. In the second row "A=1" becomes "A = 1" while
// "B=2" after the change stays. A new key placed before a header is followed by an empty line, one
// placed at the end of the file is not.
const write_case write_cases[] = {
    {"a changed key keeps every other line",
     "# settings\n{Settings}\nPort = 8888\nLogDir = /tmp/\n[ODBC]\nTrace = Yes  \nno sign\n", 0,
     "Settings", "Port", "9999",
     "# settings\n{Settings}\nPort = 9999\nLogDir = /tmp/\n[ODBC]\nTrace = Yes  \nno sign\n"},
    {"key lines of the section before the change take the written form",
     "{S}\nA=1\n  Lead   =  x  \nPort=8888\nB=2\n", 0, "S", "port", "9999",
     "{S}\nA = 1\n  Lead = x  \nPort = 9999\nB=2\n"},
    {"a new key goes before the next header with an empty line", "[A]\nx = 1\n[B]\ny = 2\n", 2, "A", "z",
     "3", "[A]\nx = 1\nz = 3\n\n[B]\ny = 2\n"},
    {"a header of another style also ends the section", "[ODBC]\nA = 1\n{Settings}\nB = 2\n", 2, "ODBC",
     "C", "3", "[ODBC]\nA = 1\nC = 3\n\n{Settings}\nB = 2\n"},
    {"a new key in the last section is appended", "[A]\nx = 1\n[B]\ny = 2\n", 2, "B", "z", "3",
     "[A]\nx = 1\n[B]\ny = 2\nz = 3\n"},
    {"a last line without line feed gets one", "[A]\nx = 1", 2, "A", "z", "3", "[A]\nx = 1\nz = 3\n"},
    {"a missing section gets nothing", "[A]\nx = 1\n", 2, "C", "z", "3", "[A]\nx = 1\n"},
    {"a section without lines gets nothing", "[A]\n[B]\nx = 1\n", 2, "A", "z", "3", "[A]\n[B]\nx = 1\n"},
    {"a comment is a line of the section", "[A]\n# only this\n[B]\n", 2, "A", "k", "v",
     "[A]\n# only this\nk = v\n\n[B]\n"},
    {"a same-named section of another style is left alone", "{ODBC}\nTrace = Yes\n[ODBC]\nTrace = No\n", 2,
     "ODBC", "Trace", "On", "{ODBC}\nTrace = Yes\n[ODBC]\nTrace = On\n"},
    {"the key keeps the file's spelling", "[A]\nTRACE = no\n", 2, "a", "trace", "yes", "[A]\nTRACE = yes\n"},
    {"wanted-style headers are written again without trailing text", "[A] note\nx = 1\n", 2, "A", "x", "2",
     "[A]\nx = 2\n"},
    {"a header missing its closing character is kept as it is", "[A]\n[B\nx = 1\n", 2, "A", "x", "2",
     "[A]\n[B\nx = 2\n"},
    {"lines after the write are copied byte for byte", "[A]\nx = 1\n[B] tail\ny=2   \n#c", 2, "A", "x", "2",
     "[A]\nx = 2\n[B] tail\ny=2   \n#c"},
    {"an empty value is written", "[A]\nx = 1\n", 2, "A", "x", "", "[A]\nx = \n"},
};

class WriteGrammar : public IniDir, public ::testing::WithParamInterface<write_case> {};

TEST_P(WriteGrammar, RewritesToTheExpectedText)
{
    const write_case &c = GetParam();
    write_file(file, c.before);
    // Also 0 for the rows where the section is missing or has no lines: nothing is inserted, and
    // that is no error.
    EXPECT_EQ(set_profile_string(reg.get(), c.style, c.section, c.key, c.value), 0)
        << c.what << ": " << registry_error(reg.get());
    EXPECT_EQ(read_file(file), c.after) << c.what;
    // A backup is expected from every row, even when the rewritten text equals the old one.
    EXPECT_EQ(read_file(file + "~"), c.before) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteGrammar, ::testing::ValuesIn(write_cases),
                         [](const auto &info) { return case_name(info.param.what); });

TEST_F(IniDir, WriteThenReadGivesTheNewValue)
{
    write_file(file, "{Settings}\nPort = 8888\n");
    ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "9999"), 0);
    EXPECT_EQ(get(0, "Settings", "Port"), "9999");
    // LogDir is not in the file yet, so this write takes the insert path, while the one above
    // replaced a value.
    ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "LogDir", "/var/log/"), 0);
    EXPECT_EQ(get(0, "Settings", "LogDir"), "/var/log/");
    EXPECT_EQ(get(0, "Settings", "Port"), "9999");
}

TEST_F(IniDir, BackupHoldsThePreviousVersionAndNoTemporaryFileStays)
{
    // An older backup must give way. Two writes in a row then show that just one earlier version
    // is kept: after 1, 2 and 3 the backup holds 2.
    write_file(file + "~", "an old backup\n");
    write_file(file, "[A]\nx = 1\n");
    ASSERT_EQ(set_profile_string(reg.get(), 2, "A", "x", "2"), 0);
    EXPECT_EQ(read_file(file + "~"), "[A]\nx = 1\n");
    ASSERT_EQ(set_profile_string(reg.get(), 2, "A", "x", "3"), 0);
    EXPECT_EQ(read_file(file + "~"), "[A]\nx = 2\n");
    EXPECT_EQ(read_file(file), "[A]\nx = 3\n");
    // Comparing the full listing would reveal a leftover temporary file under whatever name it
    // had.
    EXPECT_EQ(entries(), (std::set<std::string>{"test.ini", "test.ini~"}));
}

// Sets a umask for the life of a test and puts the old one back.
struct umask_guard {
    mode_t old;
    // umask sets the new mask and returns the previous one, so this single call both saves and
    // changes it.
    explicit umask_guard(mode_t m) : old(umask(m)) {}
    // Runs on the early return of a failed ASSERT too; the mask belongs to the whole process and
    // would otherwise affect later tests.
    ~umask_guard() { umask(old); }
};

TEST_F(IniDir, RewriteKeepsTheModeWhateverTheUmask)
{
    for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0604}}) {
        write_file(file, "{Settings}\nPort = 1\n");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        // With no bits masked, a newly created file keeps every permission its creator asks for. A
        // mode such as 0600 on the result therefore has to come from the old file and not from the
        // umask.
        umask_guard no_mask(0);
        ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "2"), 0) << registry_error(reg.get());
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // 07777 removes the file type bits from st_mode and leaves the permissions with set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        ASSERT_EQ(stat((file + "~").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
}

TEST_F(IniDir, RewriteKeepsTheOwner)
{
    // Giving a file to another user takes privileges, so an ordinary run reports this test as
    // skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner";
    write_file(file, "{Settings}\nPort = 1\n");
    // Two different numbers, so that user and group exchanged by mistake would be noticed. chown
    // takes plain numbers, and no such accounts need exist.
    ASSERT_EQ(chown(file.c_str(), 61001, 61002), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "2"), 0) << registry_error(reg.get());
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 61001u);
    EXPECT_EQ(st.st_gid, 61002u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IniDir, RewriteCopiesLongLinesWhole)
{
    // All three lines are longer than the 255-byte piece in which reads take a line, and they
    // stand before, inside and after the section that changes. A rewrite working on pieces as
    // lines could break or reformat them.
    const std::string comment = "# " + std::string(1000, 'c');
    const std::string other = "Other = " + std::string(700, 'o');
    const std::string mine = "Mine = " + std::string(600, 'm');
    write_file(file, comment + "\n[B]\n" + other + "\n[A]\n" + mine + "\n[C]\n" + other + "\n");
    ASSERT_EQ(set_profile_string(reg.get(), 2, "A", "New", "n"), 0) << registry_error(reg.get());
    EXPECT_EQ(read_file(file),
              comment + "\n[B]\n" + other + "\n[A]\n" + mine + "\nNew = n\n\n[C]\n" + other + "\n");
}

TEST_F(IniDir, RewriteRefusesLineBreaksInKeyOrValue)
{
    const std::string before = "[A]\nx = 1\n";
    write_file(file, before);
    // Written as given, the first value would add a line that reads as a header and so open a new
    // section. A carriage return is refused like a line feed, in the key as well as in the value.
    const struct {
        const char *key;
        const char *value;
    } cases[] = {
        {"x", "1\n[Injected]"}, {"x", "1\rmore"}, {"x\nEvil", "1"}, {"x\r", "1"}, {"x", "\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set_profile_string(reg.get(), 2, "A", c.key, c.value), -1);
        // "Unknown error" is the text after a successful call, so any other text means the refusal
        // was given a reason.
        EXPECT_NE(std::string(registry_error(reg.get())), "Unknown error");
        EXPECT_EQ(read_file(file), before);
        // The refusal comes before the backup is made.
        EXPECT_FALSE(exists(file + "~"));
    }
}

TEST_F(IniDir, RewriteOfAMissingFileFailsAndCreatesNothing)
{
    EXPECT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "1"), -1);
    EXPECT_EQ(std::string(registry_error(reg.get())),
              "Failed to open " + file + " for input, No such file or directory");
    // Neither the ini file nor a backup or temporary file may appear: a write changes an existing
    // file and does not start a new one.
    EXPECT_TRUE(entries().empty());
}

TEST_F(IniDir, FailureToKeepTheBackupLeavesTheFileUntouched)
{
    const std::string before = "[A]\nx = 1\n";
    write_file(file, before);
    // A directory in the backup's place cannot be replaced by the backup.
    ASSERT_EQ(mkdir((file + "~").c_str(), 0700), 0);
    // The content keeps the directory from being removed with rmdir as well, so the backup step
    // has to fail.
    write_file(file + "~/keep", "x");
    EXPECT_EQ(set_profile_string(reg.get(), 2, "A", "x", "2"), -1);
    // rfind with position 0 tests for a prefix. The system's own reason after the comma is left
    // open.
    EXPECT_EQ(std::string(registry_error(reg.get())).rfind("Failed to rename " + file + " to " + file + "~, ", 0),
              0u)
        << registry_error(reg.get());
    EXPECT_EQ(read_file(file), before);
    // "test.ini~" is the directory made above; the temporary file must be gone after the failure
    // too.
    EXPECT_EQ(entries(), (std::set<std::string>{"test.ini", "test.ini~"}));
}

// ---- Agreement with the driver manager's own reader ----------------------

// Points unixODBC's SQLGetPrivateProfileString at our file for "odbc.ini"
// (ODBCINI names the user file, ODBCSYSINI an empty system directory) and
// puts the environment back afterwards.
class AgreesWithUnixOdbc : public IniDir {
protected:
    void SetUp() override
    {
        // Has to come first, since the paths below are built from dir and file.
        IniDir::SetUp();
        sysdir = dir + "/sys";
        ASSERT_EQ(mkdir(sysdir.c_str(), 0700), 0);
        // All three variables are saved before the first is changed, so that TearDown can restore
        // what the process had.
        save("ODBCINI");
        save("ODBCSYSINI");
        save("ODBCSEARCH");
        setenv("ODBCINI", file.c_str(), 1);
        setenv("ODBCSYSINI", sysdir.c_str(), 1);
        // An inherited value could make unixODBC search only the user or only the system files.
        unsetenv("ODBCSEARCH");
    }
    void TearDown() override
    {
        for (const auto &[name, value] : saved)
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        // Comes last: the environment should no longer point into the directory when it is
        // removed.
        IniDir::TearDown();
    }
    void save(const char *name)
    {
        const char *v = std::getenv(name);
        // The text is copied, because a later setenv may invalidate the pointer from getenv. The
        // flag keeps a variable that was unset apart from one set to "".
        saved.push_back({name, {v != nullptr, v ? v : ""}});
    }

    std::string sysdir;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

TEST_F(AgreesWithUnixOdbc, OnTheSameSquareBracketFile)
{
    write_file(file,
               "[ODBC]\n"
               "Trace = Yes  \n"
               "# Hidden = yes\n"
               "Dup = first\n"
               "Dup = second\n"
               "Eq = a=b\n"
               "Inner = a  b\n"
               "Tabs\t= t\t\n"
               "UPPER = v\n"
               "[Other]\n"
               "OnlyOther = o\n"
               "[Third]\n"
               "Server = host\n");
    // Some lookups are meant to miss: the commented key, a key of another section, an absent key
    // and an absent section. Both readers are given "DEF", so they must agree on those as well.
    const struct {
        const char *section;
        const char *key;
    } keys[] = {
        {"ODBC", "Trace"},     {"odbc", "TRACE"}, {"ODBC", "Hidden"}, {"ODBC", "Dup"},
        {"ODBC", "Eq"},        {"ODBC", "Inner"}, {"ODBC", "Tabs"},   {"ODBC", "upper"},
        {"ODBC", "Missing"},   {"ODBC", "OnlyOther"}, {"Other", "onlyother"}, {"THIRD", "server"},
        {"Nosuch", "Server"},
    };
    for (const auto &k : keys) {
        char theirs[256] = "";
        SQLGetPrivateProfileString(k.section, k.key, "DEF", theirs, sizeof theirs, "odbc.ini");
        // No ini function is set on reg, so this side is read by the registry code itself and not
        // by unixODBC, which would make the comparison empty.
        EXPECT_EQ(get(2, k.section, k.key), std::string(theirs)) << k.section << "/" << k.key;
    }
}

}  // namespace
