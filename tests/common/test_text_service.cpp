// The odbc.ini module's text helpers, the service-port lookup and the
// run-time loading of the driver manager's libraries.
#include "kiv_service.h"
#include "kiv_text.h"
#include "odbc_dm_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <dlfcn.h>
#include <netdb.h>

TEST(TextHelpers, TrimRemovesLineFeedLeadingBlanksAndOneTrailingBlank)
{
    struct trim_case {
        const char *text;
        const char *result;
    };
    // The line feed goes first and one trailing blank after it, so "[sales] \n" loses both
    // characters, while "  abc \t" loses the tab and keeps the space before it.
    const trim_case cases[] = {
        {"", ""},
        {"  abc \t", "abc "},  // one trailing character only
        {"\t [sales]\n", "[sales]"},
        {"[sales] \n", "[sales]"},
        {"a ", "a"},
        {" ", ""},  // nothing left after the leading blanks
        {"x", "x"},
        {"  \n", ""},
    };
    for (const trim_case &c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[64];
        // Trimming happens in place, so the row's string literal has to be copied to writable
        // memory first.
        std::strcpy(buffer, c.text);
        remove_leadtrail_whitespace(buffer);
        EXPECT_STREQ(buffer, c.result);
    }
    // No result to compare: the check is that a null pointer is accepted and the call returns.
    remove_leadtrail_whitespace(nullptr);
}

TEST(TextHelpers, HexEncodingIsUpperCaseHighHalfFirstAndRoundTrips)
{
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x80, 'A'};
    // Two digits for each byte plus the terminator, 13 characters for these six bytes. The
    // returned length leaves the terminator out.
    char hex[2 * sizeof bytes + 1];
    EXPECT_EQ(string_asc_to_hex(bytes, sizeof bytes, hex), 2 * sizeof bytes);
    EXPECT_STREQ(hex, "000FA5FF8041");

    // The decoder adds a terminator behind the data, hence one byte more than it reports. The
    // comparison has to be memcmp because the first decoded byte is already zero.
    unsigned char back[sizeof bytes + 1];
    EXPECT_EQ(string_hex_to_asc(hex, back), sizeof bytes);
    EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
    EXPECT_EQ(back[sizeof bytes], '\0');

    char empty[1] = {'x'};
    EXPECT_EQ(string_asc_to_hex(bytes, 0, empty), 0u);
    EXPECT_STREQ(empty, "");
}

TEST(TextHelpers, HexDecodingStopsAtTheFirstPairThatIsNotUpperCaseHex)
{
    struct hex_case {
        const char *text;
        std::size_t decoded;
    };
    // Decoding ends at the first bad pair and does not resume: "41a2" yields 0x41 and stops at the
    // lower-case a, "414" has half a pair left over, and "zz41" never reaches its valid pair.
    const hex_case cases[] = {
        {"4142", 2}, {"41a2", 1}, {"41G2", 1}, {"414", 1}, {"", 0}, {"zz41", 0},
    };
    for (const hex_case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[8];
        EXPECT_EQ(string_hex_to_asc(c.text, out), c.decoded);
        EXPECT_EQ(out[c.decoded], '\0');
    }
}

TEST(TextHelpers, InstallPathIsTheFixedDirectory)
{
    char path[kiv_install_path_size];
    kiv_get_install_path(path);
    EXPECT_STREQ(path, "/usr/local/quillmar/kiv/");
}

TEST(ServiceLookup, NumbersAreCheckedForRangeTrailingCharactersAndRoom)
{
    struct service_case {
        const char *service;
        long size;
        long port;
        const char *text;  // expected port text when the call succeeds
    };
    // The size counts the terminator, so "8888" needs 5. Every failure gives -1, which cannot be
    // mistaken for a port because 0 is a valid answer.
    const service_case cases[] = {
        {"8888", 5, 8888, "8888"},
        {"8888", 4, -1, nullptr},  // the terminator does not fit
        {"0", 2, 0, "0"},
        {"65535", 6, 65535, "65535"},
        {"65536", 16, -1, nullptr},  // refused, never wrapped to 0
        {"70000", 16, -1, nullptr},
        {"-1", 16, -1, nullptr},
        {"12x", 16, -1, nullptr},
        {"2147483647", 16, -1, nullptr},
        {"99999999999999999999", 16, -1, nullptr},
        {"", 16, -1, nullptr},
        {"no-such-service-here", 16, -1, nullptr},
    };
    for (const service_case &c : cases) {
        SCOPED_TRACE(c.service);
        char text[16] = "unchanged";
        EXPECT_EQ(kiv_lookup_service(c.service, text, c.size), c.port);
        // For a refused row the test leaves open what the buffer holds; the return value alone is
        // checked.
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text);
        }
    }
    EXPECT_EQ(kiv_lookup_service(nullptr, nullptr, 0), -1);
    // Without a buffer the lack of room is no error and the port is still returned, unlike the
    // "8888" row with size 4.
    EXPECT_EQ(kiv_lookup_service("8888", nullptr, 0), 8888);
}

TEST(ServiceLookup, ServiceNameGivesItsPortFromTheServicesDatabase)
{
    const servent *s = getservbyname("ssh", "tcp");
    if (s == nullptr)
        GTEST_SKIP() << "no ssh entry in the services database";
    // The entry lives in static storage that a later lookup may overwrite, so the port is copied
    // out before the function under test runs. s_port is in network byte order.
    const long expected = ntohs(static_cast<std::uint16_t>(s->s_port));
    endservent();
    char text[8];
    EXPECT_EQ(kiv_lookup_service("ssh", text, sizeof text), expected);
    EXPECT_EQ(std::to_string(expected), text);
}

namespace {

std::string library_of(void *symbol)
{
    // dladdr finds the shared object that contains an address. Any failure becomes an empty
    // string, so the caller's name check fails instead of reading a null name.
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The length test must come first, since the unsigned subtraction would wrap for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(DriverManagerLoading, InstallerLibraryIsLoadedByItsVersionedName)
{
    odbc_profile_fn profile = nullptr;
    void *handle = init_unixodbc_functions(&profile, nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(ends_with(library_of(reinterpret_cast<void *>(profile)), "libodbcinst.so.2"))
        << library_of(reinterpret_cast<void *>(profile));

    // A read of a section that no file has answers the default.
    char out[32] = "";
    profile("qm-no-such-section", "qm-no-such-key", "dflt", out, sizeof out, "odbc.ini");
    EXPECT_STREQ(out, "dflt");
    // Comes after the last call through profile, which points into the loaded library.
    term_unixodbc_functions();
}

TEST(DriverManagerLoading, DriverManagerIsLoadedForDataSourcesWhenNoProfileIsAsked)
{
    odbc_data_sources_fn data_sources = nullptr;
    // A null first argument selects the driver manager instead of the installer library. The
    // suffix check tells them apart, as "libodbcinst.so.2" does not end in "libodbc.so.2".
    void *handle = init_unixodbc_functions(nullptr, &data_sources);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(data_sources, nullptr);
    EXPECT_TRUE(ends_with(library_of(reinterpret_cast<void *>(data_sources)), "libodbc.so.2"))
        << library_of(reinterpret_cast<void *>(data_sources));
}
