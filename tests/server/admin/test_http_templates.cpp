// Templates and static files of the HTTP process: the entity loop, include
// directives, load_template's failures and the static-file rows, over a
// temporary installation directory (Path) with small files of the test's
// own. Whole requests go through handle_request on a socket pair.
#include "admin/http_process.h"
#include "admin/http_request.h"
#include "admin/page_template.h"
#include "settings/server_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A file's modification time and its RFC 1123 text.
constexpr time_t file_time = 1700000000;
// Has to stay the text of file_time: the If-Modified-Since rows send it and expect 304, and the
// file rows look for it in Last-Modified.
constexpr char file_date[] = "Tue, 14 Nov 2023 22:13:20 GMT";

// Path set to a fresh directory (its name holds '<', '&' and '>', which every
// echo of a path must escape) with an empty templates directory.
class temp_path {
public:
    // Saves the process-wide ini_install_path before changing it, so that the destructor can put
    // it back for the tests that follow. The templates directory exists before the path points at
    // its parent.
    temp_path()
    {
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/qm<&>tmplXXXXXX";
        root_ = ::mkdtemp(name);
        fs::create_directory(templates());
        std::memcpy(saved_, ini_install_path, sizeof saved_);
        set_path(root_.string());
    }
    // Restores the path first and then removes the tree. The error_code overload is used because
    // an exception leaving a destructor would end the test program.
    ~temp_path()
    {
        std::memcpy(ini_install_path, saved_, sizeof saved_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would restore the saved path and remove the same directory a second time, so copying
    // is ruled out.
    temp_path(const temp_path &) = delete;
    temp_path &operator=(const temp_path &) = delete;

    // Static, so a test can point the server at another path while its temp_path object still
    // holds the old value and restores it at the end of the scope.
    static void set_path(const std::string &path)
    {
        // The strict comparison keeps one byte for the terminating zero. On failure ASSERT_LT
        // returns from set_path alone, so the previous path stays in place and the calling test
        // runs on, marked as failed.
        ASSERT_LT(path.size(), sizeof ini_install_path);
        // Clearing the whole array supplies the terminating zero and removes the tail of a longer
        // earlier path.
        std::memset(ini_install_path, 0, sizeof ini_install_path);
        std::memcpy(ini_install_path, path.data(), path.size());
    }
    fs::path templates() const { return root_ / "templates"; }
    const fs::path &root() const { return root_; }

    // A file of the templates directory (or of a directory below it).
    void put(const std::string &name, const std::string &bytes) const
    {
        // The name may contain a directory, as in "sub/inc.html", hence the creation of the parent
        // below. An existing file is truncated, which lets a test reuse one name for several
        // contents.
        const fs::path file = templates() / name;
        fs::create_directories(file.parent_path());
        // The stream is a temporary, closed at the end of this statement. The bytes are therefore
        // written before the times are set; a later flush would replace the fixed modification
        // time with the current one.
        std::ofstream(file, std::ios::binary) << bytes;
        const timespec times[2] = {{file_time, 0}, {file_time, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }

private:
    fs::path root_;
    char saved_[sizeof ini_install_path];
};

// Builds the escaped form the pages are expected to show, independently of the server's own code.
// Each input character is looked at once, so the '&' of a produced entity is not escaped again:
// "m<&>t" gives "m&lt;&amp;&gt;t".
std::string escaped(std::string text)
{
    std::string out;
    for (const char c : text)
        out += c == '<' ? "&lt;"s : c == '>' ? "&gt;"s : c == '&' ? "&amp;"s : c == '"' ? "&quot;"s : std::string(1, c);
    return out;
}

// Everything that came out of the socket pair's other end.
std::string read_all(int fd)
{
    // Reads until the peer's end is closed or read fails. A caller must have that end closed
    // beforehand, or the loop would wait for more bytes.
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

// One whole request through handle_request: the answer as the client reads it.
std::string answer_to(const std::string &request)
{
    // ends[0] plays the server's connection, ends[1] the client's.
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The request is written completely before the server code runs, since both sides share this
    // one thread. The shutdown after it lets the server see the end of input instead of waiting
    // for more.
    EXPECT_EQ(::write(ends[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ::shutdown(ends[1], SHUT_WR);
    // Nothing reads ends[1] while this call runs, so the answer has to fit into the socket's
    // buffer. It is collected afterwards.
    handle_request(ends[0]);  // closes its end
    std::string got = read_all(ends[1]);
    ::close(ends[1]);
    return got;
}

// Each entry in fields must bring its own "\r\n"; the last "\r\n" added here is the blank line
// that ends the header.
std::string get(const std::string &path, const std::string &fields = "")
{
    return answer_to("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
}

// All three parts stay empty when the answer could not be split, so a status comparison in the
// test then fails.
struct answer_parts {
    std::string status;  // "304 Not Modified"
    std::string header;  // the header lines, each ended by "\n"
    std::string body;
};

// Expects answer lines to end in a plain "\n". For "HTTP/1.1 200 OK\nA: b\n\nhi", line is 15 and
// end is 20: the status is "200 OK", the header the 5 characters "A: b\n", and the body starts at
// 22 with "hi".
answer_parts split(const std::string &answer)
{
    answer_parts parts;
    const std::size_t line = answer.find('\n');
    const std::size_t end = answer.find("\n\n");
    if (line == std::string::npos || end == std::string::npos)
        return parts;
    parts.status = answer.substr(0, line).substr(std::strlen("HTTP/1.1 "));
    // The count takes in the "\n" at end, so that the last header line is terminated like the
    // others and has_line can find it.
    parts.header = answer.substr(line + 1, end + 1 - line - 1);
    parts.body = answer.substr(end + 2);
    return parts;
}

// Matches a complete line, case included. The "\n" put in front lets the first header line match
// in the same way as later ones, and keeps the text from matching in the middle of a line.
bool has_line(const answer_parts &a, const std::string &line)
{
    return ("\n" + a.header).find("\n" + line + "\n") != std::string::npos;
}

// Looks for the field name at the start of a line, followed by ": ", whatever the value is. The
// tests use it to show that a field is absent.
bool has_field(const answer_parts &a, const std::string &name)
{
    return ("\n" + a.header).find("\n" + name + ": ") != std::string::npos;
}

// load_template on a request whose socket is one end of a socket pair, so
// that an internal-error page can be read.
struct loaded {
    int result = 0;
    int status = 0;        // the request's status afterwards
    std::string output;    // the expanded template (result 0)
    std::string sent;      // what went out (result -1)
};

// Calls load_template directly, without handle_request, so that its result, the status it leaves
// and anything it sent can be checked separately. A small size lets a test reach the output limit.
loaded load(const char *name, std::size_t size = HTTP_TEMPLATE_SIZE)
{
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    http_request request;
    init_new_request(&request);
    // A known starting value: a later 0 or 507 in l.status must come from load_template.
    request.status = HTTP_OK;
    request.socket = ends[0];
    // One byte more than load_template is told about. That extra '#' is the guard checked after a
    // successful call.
    std::vector<char> out(size + 1, '#');
    loaded l;
    l.result = load_template(name, out.data(), size, &request);
    l.status = request.status;
    // The buffer is read as a C string on success alone; after a failure it may still be all '#',
    // without a terminating zero.
    if (l.result == 0) {
        l.output = out.data();
        EXPECT_EQ(out[size], '#');  // never past the output
    }
    ::close(ends[0]);
    // Works because ends[0] was closed just before: read_all gets what was sent and then the end
    // of the stream. With nothing sent the result is an empty string.
    l.sent = read_all(ends[1]);
    ::close(ends[1]);
    freeup_request(&request);
    return l;
}

// ---------------------------------------------------------------------------

struct entity_case {
    // Shown by SCOPED_TRACE when a row fails, since the rows share one set of assertions.
    const char *what;
    std::string tmpl;
    std::string page;
};

// After a version has been replaced, a page entity standing directly behind it is still replaced,
// but another version there is not. So "&kiv_version;&kiv_version;" gives "2.3.00&kiv_version;",
// while a blank between the two lets both be replaced.
TEST(HttpTemplates, EntityLoopReplacesOnePageEntityAfterTheVersion)
{
    const page_entity entities[] = {{"&kiv_table;", "<T>"}, {"&kiv_list1;", ""}, {"&kiv_text;", "x"}};
    // Most templates here end in "\n" because kivs_fill_page drops the last character of the
    // result. Without it a visible character is lost, as in the row where "2.3.00" arrives as
    // "2.3.0".
    const entity_case cases[] = {
        {"a second version right after a first stays", "&kiv_version;&kiv_version;\n", "2.3.00&kiv_version;"},
        {"versions apart are both replaced", "&kiv_version; &kiv_version;\n", "2.3.00 2.3.00"},
        {"a page entity right after the version is replaced", "&kiv_version;&kiv_table;\n", "2.3.00<T>"},
        {"page entities side by side", "&kiv_table;&kiv_text;&kiv_table;\n", "<T>x<T>"},
        {"an empty replacement", "a&kiv_list1;b\n", "ab"},
        {"capitals are kept", "&KIV_VERSION;&kiv_Table;&Kiv_text;\n", "&KIV_VERSION;&kiv_Table;&Kiv_text;"},
        {"entities the page does not handle are kept", "&kiv_entry1;&kiv_text1;&kiv_version\n",
         "&kiv_entry1;&kiv_text1;&kiv_version"},
        {"an entity cut short, then a whole one", "&kiv_table&kiv_table;\n", "&kiv_table<T>"},
        {"the text goes on right after a replaced entity", "&kiv_table;;&kiv_version;;\n", "<T>;2.3.00;"},
        {"the last character is never sent", "&kiv_version;", "2.3.0"},
        {"an empty template", "", ""},
    };
    for (const entity_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> page(HTTP_PAGE_SIZE);
        std::size_t length = 0;
        kivs_fill_page(c.tmpl, entities, page.data(), &length);
        // Compares exactly length bytes and does not rely on a terminating zero in the page.
        EXPECT_EQ(std::string(page.data(), length), c.page);
    }
}

TEST(HttpTemplates, WritersAndTheResultPageReplacement)
{
    // A streamed table comes from its writer at the entity's place.
    std::string out;
    // The sink and the writer append to the same string, so the order of the text in out shows
    // that the writer ran exactly when its entity was reached.
    const auto to_string = [](void *sink, std::string_view text) { static_cast<std::string *>(sink)->append(text); };
    const auto writer = [](void *context) { static_cast<std::string *>(context)->append("<rows>"); };
    // The replacement text is empty; the writer and its context supply the content instead.
    const page_entity streamed[] = {{"&kiv_table;", {}, writer, &out}};
    // The final "\n" is expected here, unlike with kivs_fill_page, where the last character is
    // dropped.
    kivs_expand_template("<t>&kiv_version;&kiv_table;</t>\n", streamed, to_string, &out);
    EXPECT_EQ(out, "<t>2.3.00<rows></t>\n");

    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    char *cursor = buffer;
    // Replaces &kiv_text; and the version and leaves other entities alone. The function is given
    // no buffer size, so the caller must provide enough room. Here 29 characters are written and
    // the cursor ends at buffer + 29, where the '#' filling must still be intact.
    template_text_replace("saved", "<p>&kiv_text;&kiv_version;&kiv_table;</p>", &cursor);
    EXPECT_EQ(std::string(buffer, cursor), "<p>saved2.3.00&kiv_table;</p>");
    EXPECT_EQ(*cursor, '#');  // the caller writes the end byte
}

struct include_case {
    const char *what;
    std::string tmpl;
    std::string output;  // "@" stands for the templates directory, escaped
};

// A directive that is not accepted stays in the page as ordinary text; an accepted one is replaced
// by the file's bytes. Entities are not touched at this stage, which is why the &kiv_version; of
// inc.html is expected unchanged.
TEST(HttpTemplates, IncludeDirectives)
{
    temp_path path;
    path.put("inc.html", "<b>&kiv_version;<!--#include file=\"inner.html\"--></b>");
    path.put("inner.html", "INNER");
    // Both this file and "in" exist, so a name with a dash is seen to be refused as such: neither
    // DASHED nor the text of a name cut at the '-' may appear. In the same way sub/inc.html exists
    // although its '/' is refused.
    path.put("in-c.html", "DASHED");
    path.put("in", "CUT AT THE DASH");
    path.put("sub/inc.html", "BELOW");
    // The names differ by one character to hit the length limit: the directive for "i.h" is 26
    // characters long, the one for "ih" is 25. The shorter one counts as a directive only if at
    // least one more character, such as a line end, follows it.
    path.put("i.h", "I");
    path.put("ih", "I");
    const std::string inc = "<b>&kiv_version;<!--#include file=\"inner.html\"--></b>";
    const include_case cases[] = {
        {"a directive, its file not scanned again (no nesting)", "[<!--#include file=\"inc.html\"-->]\n",
         "[" + inc + "]\n"},
        {"blanks and tabs between the words", "<!--  #include \t file  =  \"inner.html\"   -->!\n", "INNER!\n"},
        {"a blank in the name", "<!--#include file=\"inc .html\"--> and more text\n",
         "<!--#include file=\"inc .html\"--> and more text\n"},
        {"a '-' in the name", "<!--#include file=\"in-c.html\"--> and more text\n",
         "<!--#include file=\"in-c.html\"--> and more text\n"},
        {"a '/' in the name", "<!--#include file=\"sub/inc.html\"--> and more\n",
         "<!--#include file=\"sub/inc.html\"--> and more\n"},
        {"a way up and out", "<!--#include file=\"../../etc/passwd\"-->.......\n",
         "<!--#include file=\"../../etc/passwd\"-->.......\n"},
        {"an empty name", "<!--#include file=\"\"--> with more text after\n",
         "<!--#include file=\"\"--> with more text after\n"},
        {"another word than file", "<!--#include virtual=\"inner.html\"-->\n",
         "<!--#include virtual=\"inner.html\"-->\n"},
        {"no end of comment", "<!--#include file=\"inner.html\" >   and more\n",
         "<!--#include file=\"inner.html\" >   and more\n"},
        {"a missing file leaves a note and the page goes on", "(<!--#include file=\"none.html\"-->)\n",
         "(<p>Include file @/none.html not found/readable)\n"},
        {"25 characters left: no directive", "<!--#include file=\"ih\"-->", "<!--#include file=\"ih\"-->"},
        {"26 characters left: a directive", "<!--#include file=\"i.h\"-->", "I"},
        {"25 characters and a line end", "<!--#include file=\"ih\"-->\n", "I\n"},
        {"two directives", "<!--#include file=\"i.h\"--><!--#include file=\"inner.html\"-->\n", "IINNER\n"},
    };
    // The note about a missing include shows the file's path, and the temporary directory's name
    // contains characters that have to be escaped there.
    const std::string dir = escaped(path.templates().string());
    for (const include_case &c : cases) {
        SCOPED_TRACE(c.what);
        path.put("page.html", c.tmpl);
        // Every row is expected to succeed with nothing sent, the missing include among them: its
        // note becomes part of the page.
        const loaded l = load("page.html");
        ASSERT_EQ(l.result, 0) << l.sent;
        std::string want = c.output;
        if (const std::size_t at = want.find('@'); at != std::string::npos)
            want.replace(at, 1, dir);
        EXPECT_EQ(l.output, want);
        EXPECT_EQ(l.sent, "");
    }
}

// The two kinds of excess end differently: an include is shortened and loading succeeds, while
// template text that does not fit makes loading fail. In both cases one byte of the size is kept
// for the terminating zero, so 40 leaves 39 characters and 50 leaves 49.
TEST(HttpTemplates, OutputBounds)
{
    temp_path path;
    path.put("big.inc", std::string(100, 'b'));
    // An include is cut to the room the output has (less its end byte).
    path.put("page.html", "<!--#include file=\"big.inc\"-->");
    loaded l = load("page.html", 40);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.output, std::string(39, 'b'));

    // Text past the output's size: the internal-error page.
    path.put("page.html", std::string(100, 'a'));
    l = load("page.html", 50);
    EXPECT_EQ(l.result, -1);
    EXPECT_NE(l.sent.find("<p>Internal buffer (tbuf2[50]) too small for template [49]\n<p>"), std::string::npos)
        << l.sent;
    // Exactly what fits with the end byte.
    path.put("page.html", std::string(49, 'a'));
    l = load("page.html", 50);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.output, std::string(49, 'a'));
}

struct failure_case {
    const char *what;
    const char *name;
    std::string file;
    bool lay;           // false: no such file
    int status;         // the request's status afterwards (0: the page went out)
    std::string status_line;
    std::string text;   // in the internal-error page; "@" the template's path, escaped
};

// Just the missing file gives a 404 status line. The empty and the oversized template send their
// error text under "200 OK", so a client cannot tell them from a page by the status. Error 2 is
// ENOENT.
TEST(HttpTemplates, LoadTemplateFailures)
{
    temp_path path;
    const failure_case cases[] = {
        {"a missing template", "missing.html", "", false, 0, "HTTP/1.1 404 Not Found\n",
         "<p>Failed to open or read template @ (error 2)\n<p>"},
        {"an empty template", "empty.html", "", true, 0, "HTTP/1.1 200 OK\n", "<p>Failed to read @ - 0\n<p>"},
        {"a template of 64000 bytes", "big.html", std::string(64000, 'x'), true, 0, "HTTP/1.1 200 OK\n",
         "<p>Internal buffer (tbuf1) too small for template\n<p>"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lay)
            path.put(c.name, c.file);
        const loaded l = load(c.name);
        EXPECT_EQ(l.result, -1);
        EXPECT_EQ(l.status, c.status);
        // rfind with position 0 can match at the very start and nowhere else, so this tests for a
        // prefix without searching the whole page.
        EXPECT_EQ(l.sent.rfind(c.status_line, 0), 0u) << l.sent.substr(0, 200);
        std::string want = c.text;
        // The row for the oversized template has no "@", as its message does not name the file.
        if (const std::size_t at = want.find('@'); at != std::string::npos)
            want.replace(at, 1, escaped((path.templates() / c.name).string()));
        EXPECT_NE(l.sent.find(want), std::string::npos) << l.sent;
    }
    // 63,999 bytes are loaded.
    path.put("most.html", std::string(63999, 'y'));
    // One byte below the refused 64000, with the default output size: the limit is exact and the
    // text arrives uncut.
    const loaded most = load("most.html");
    EXPECT_EQ(most.result, 0);
    EXPECT_EQ(most.output.size(), 63999u);
}

TEST(HttpTemplates, PathsTooLongGive507)
{
    // Its destructor restores the path after both set_path calls below and removes the deep
    // directory too, which lies under its root.
    temp_path path;
    // A Path of 1020 characters leaves no room for a template's path: the
    // whole request is answered 507, and a static file is not found.
    temp_path::set_path("/" + std::string(1019, 'p'));
    answer_parts a = split(get("/information.html"));
    EXPECT_EQ(a.status, "507 Insufficient Storage");
    a = split(get("/btn_add.gif"));
    EXPECT_EQ(a.status, "404 Not Found");

    // A real directory whose template's path just fits (1023 characters)
    // while its include's does not.
    fs::path deep = path.root();
    // 12 characters are set aside for "/templates/t" and one for the terminating zero. With a
    // template path of 1023 characters the directory has 1011, and "/templates/inc.html", being 19
    // long, would bring the include's path to 1030.
    const std::size_t want = HTTP_PATH_SIZE - 1 - std::strlen("/templates/t");
    while (deep.string().size() < want) {
        // Names stay at 201 characters or fewer, below the usual limit of 255 for one name. A
        // remainder of 202 is used up by a name of 201 and its '/'. From 203 on, a name of 200
        // leaves at least 2, enough for another '/' and one character, so the length is met
        // exactly.
        const std::size_t left = want - deep.string().size();  // a name and its '/'
        deep /= std::string(left > 202 ? 200 : left - 1, 'd');
    }
    ASSERT_EQ(deep.string().size(), want);
    fs::create_directories(deep / "templates");
    std::ofstream(deep / "templates" / "t") << "<!--#include file=\"inc.html\"-->\n";
    temp_path::set_path(deep.string());
    // The include's path fails after the template itself was opened. Unlike the failures that send
    // a page and leave status 0, this one sends nothing and leaves 507 in the request.
    const loaded l = load("t");
    EXPECT_EQ(l.result, -1);
    EXPECT_EQ(l.status, HTTP_INSUFFICIENT_STORAGE);
    EXPECT_EQ(l.sent, "");
}

// Runs the whole way from request to page: &kiv_text1; becomes the opening link tag whose closing
// tag is in the template, &kiv_list1; becomes nothing, and the final "\n" is the dropped last
// character.
TEST(HttpTemplates, InformationPage)
{
    temp_path path;
    path.put("information.html", "<p>&kiv_version; &kiv_text1;changes</a>&kiv_list1;</p>\n");
    const answer_parts a = split(get("/information.html"));
    EXPECT_EQ(a.status, "200 OK");
    EXPECT_TRUE(has_line(a, "Content-Type: text/html"));
    EXPECT_TRUE(has_line(a, "Cache-Control: no-cache"));
    EXPECT_EQ(a.body, "<p>2.3.00 <a href=\"" QM_CHANGE_LOG_URL "\" target=\"_blank\">changes</a></p>");

    // Without its template: 404 and the text that names it.
    fs::remove(path.templates() / "information.html");
    // The same request now fails, which shows that the template is read again for each request and
    // not kept from the first one.
    const answer_parts missing = split(get("/information.html"));
    EXPECT_EQ(missing.status, "404 Not Found");
    EXPECT_NE(missing.body.find("Failed to open or read template " +
                                escaped((path.templates() / "information.html").string()) + " (error 2)"),
              std::string::npos)
        << missing.body;
}

struct file_case {
    const char *what;
    std::string path;
    std::string fields;   // header fields sent with the GET
    std::string status;
    std::string body;     // "=" the file itself
    std::string type;     // the Content-Type; empty: none
};

// Static files are served by fixed rows: a path must match a row exactly, case included, so a file
// that merely lies in the directory gives 404. If-Modified-Since is compared as text, not as a
// time, which is why a date one second later still gets the full file.
TEST(HttpStaticFiles, RowsIfModifiedSinceAndSizes)
{
    temp_path path;
    // A GIF holds NULs: every byte goes out.
    const std::string gif = "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,;"s;
    path.put("btn_pause.gif", gif);
    path.put("styles.css", "body { color: black }\n");
    // This size and the next lie on either side of the limit: 63,999 bytes go out whole, 64,000
    // give an error text under "200 OK".
    path.put("btn_add.gif", std::string(64000, 'G'));
    path.put("btn_change.gif", std::string(63999, 'g'));
    path.put("btn_end.gif", "");
    path.put("index.html", "<p>a template, no file</p>\n");
    // Placed in the templates directory itself, so the 404 for it comes from the absent row and
    // not from an absent file.
    path.put("qmkivserver.ini", "{Settings}\n");
    const std::string ims = "If-Modified-Since: ";
    const std::string date = file_date;
    const std::string dir = escaped(path.templates().string());
    const std::string gif_type = "image/gif", html = "text/html";
    const file_case cases[] = {
        {"a GIF, byte for byte", "/btn_pause.gif", "", "200 OK", "=", gif_type},
        {"its exact date", "/btn_pause.gif", ims + date + "\r\n", "304 Not Modified", "", ""},
        {"the date with blanks before it", "/btn_pause.gif", "If-Modified-Since:    " + date + "\r\n",
         "304 Not Modified", "", ""},
        {"the date and a length", "/btn_pause.gif", ims + date + "; length=1\r\n", "304 Not Modified", "", ""},
        {"the date, blanks and a length", "/btn_pause.gif", ims + date + "  ; length=1\r\n", "304 Not Modified", "",
         ""},
        {"an empty value", "/btn_pause.gif", "If-Modified-Since:\r\n", "200 OK", "=", gif_type},
        {"a blank value", "/btn_pause.gif", ims + "\r\n", "200 OK", "=", gif_type},
        {"a second later", "/btn_pause.gif", ims + "Tue, 14 Nov 2023 22:13:21 GMT\r\n", "200 OK", "=", gif_type},
        {"the date in other case", "/btn_pause.gif", ims + "TUE, 14 NOV 2023 22:13:20 GMT\r\n", "200 OK", "=",
         gif_type},
        {"the date with a tail", "/btn_pause.gif", ims + date + "x\r\n", "200 OK", "=", gif_type},
        {"a query does not change the file", "/btn_pause.gif?x=1", "", "200 OK", "=", gif_type},
        {"styles.css goes out as text/html", "/styles.css", "", "200 OK", "=", html},
        {"63,999 bytes", "/btn_change.gif", "", "200 OK", "=", gif_type},
        {"64,000 bytes", "/btn_add.gif", "", "200 OK", "@/btn_add.gif too big", html},
        {"an empty file", "/btn_end.gif", "", "200 OK", "Failed to read data from @/btn_end.gif", html},
        {"a row whose file is missing", "/btn_next.gif", "", "404 Not Found", "404 Not Found", html},
        {"a path in other case", "/BTN_PAUSE.GIF", "", "404 Not Found", "404 Not Found", html},
        {"a file of the directory that no row names", "/qmkivserver.ini", "", "404 Not Found", "404 Not Found", html},
        {"a way up", "/../qmkivserver.ini", "", "404 Not Found", "404 Not Found", html},
        {"the directory's name", "/templates/btn_pause.gif", "", "404 Not Found", "404 Not Found", html},
        {"a way back from a file", "/styles.css/../btn_pause.gif", "", "404 Not Found", "404 Not Found", html},
        {"encoded dots", "/%2e%2e/templates/styles.css", "", "404 Not Found", "404 Not Found", html},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        const answer_parts a = split(get(c.path, c.fields));
        EXPECT_EQ(a.status, c.status);
        // An empty type marks the 304 rows, whose answer must carry no Content-Type at all.
        if (c.type.empty())
            EXPECT_FALSE(has_field(a, "Content-Type")) << a.header;
        else
            EXPECT_TRUE(has_line(a, "Content-Type: " + c.type)) << a.header;
        if (c.body == "=") {
            // The query is cut off to find the file: "/btn_pause.gif?x=1" has its '?' at 14,
            // leaving "/btn_pause.gif". Without a '?' find returns npos and substr keeps the whole
            // path.
            const std::string file = path.templates().string() + c.path.substr(0, c.path.find('?'));
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(a.body, std::string(std::istreambuf_iterator<char>(in), {}));
            EXPECT_TRUE(has_line(a, "Last-Modified: " + date)) << a.header;
        } else if (c.body.empty()) {
            EXPECT_EQ(a.body, "");
            EXPECT_FALSE(has_field(a, "Last-Modified")) << a.header;
        } else {
            // The remaining rows expect an error page, so the text is searched for inside the body
            // instead of being compared with all of it.
            std::string want = c.body;
            if (const std::size_t at = want.find('@'); at != std::string::npos)
                want.replace(at, 1, dir);
            EXPECT_NE(a.body.find(want), std::string::npos) << a.body.substr(0, 400);
        }
    }
}

}  // namespace
