// The settings editor in the sandbox (its own /usr/local, so the real
// settings file path is ours): the form's rows, the save of each kind of
// row with its messages and written lines, the Flags checkboxes, the file's
// integrity, what the process takes over at once, and the change guard. The
// templates are small ones laid in a temporary Path.
#include "admin/config_fields.h"
#include "admin/http_admission.h"
#include "admin/http_guard.h"
#include "admin/http_parse.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/settings_editor.h"
#include "admin/uri_pages.h"
#include "settings/server_flags.h"

#include "kiv_paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// A group other than 0, so that the mode and owner case can tell a file that kept its group from
// one created anew with the group of a root process.
constexpr gid_t qmtest_gid = 61000;

// write_text truncates whatever is at this path, so nothing may write here before SetUp has passed
// the sandbox check.
const std::string settings_path = kiv_paths::server_settings;

// The settings file every case starts from.
const std::string base_settings =
    "{Settings}\n"
    "Flags = 0x8047\n"
    "Port = 8888\n"
    "HTTPPort = 8890\n"
    "LogDir = /tmp\n"
    "HTTPAdmin = disabled\n"
    "\n"
    "[Other]\n"
    "Port = 1\n";

std::string read_text(const std::string &path)
{
    // A file that can't be opened reads as an empty text, the same as an empty file; no error is
    // raised.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string &path, const std::string &text)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // next one already sees the whole text. A failed open stays silent and would only show up in a
    // later comparison.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The {Settings} line of key as the file holds it, or "-" when there is none.
std::string settings_line(const std::string &key)
{
    std::istringstream in(read_text(settings_path));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // A heading line switches inside on for exactly "{Settings}" and off for every other one,
        // so the "Port = 1" of [Other] is never returned. The key must start the line and be
        // followed by " =": asking for Port skips "HTTPPort = 8890".
        if (!line.empty() && (line[0] == '{' || line[0] == '[' || line[0] == '('))
            inside = line == "{Settings}";
        else if (inside && line.rfind(key + " =", 0) == 0)
            return line;
    }
    return "-";
}

// The table ends at the row whose uri is null. An unknown uri gives null, and ask uses the result
// unchecked, so ask must be given a uri that the table holds.
const uri_entry *row_of(const char *uri)
{
    for (const uri_entry *row = uri_table; row->uri != nullptr; ++row)
        if (std::strcmp(row->uri, uri) == 0)
            return row;
    return nullptr;
}

// result is what the handler returned and status is the HTTP code it left in the request. They
// tell different things: a refused token gives -1 with 403, while a refused value gives 0 with 200
// and the reason only in the page.
struct answer {
    int result = 0;
    int status = 0;
    std::string page;
};

// One request to a page handler, from this machine with the logon off
// unless the fields say otherwise.
answer ask(const char *uri, const std::string &method, const std::string &body, const std::string &fields = "")
{
    // The Host given here is what the Origin and Referer of the guard cases are measured against.
    // Text in fields lands between the headers and the blank line, so each header in it must bring
    // its own CRLF.
    std::string raw = method + " " + uri + " HTTP/1.1\r\nHost: 127.0.0.1:8890\r\n" + fields;
    if (method == "POST")
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    http_request request;
    init_new_request(&request);
    EXPECT_EQ(parse_request(raw.data(), raw.size(), &request), 0);
    // No socket is involved, so the peer address is put in by hand after the parse.
    std::snprintf(request.peer, sizeof request.peer, "127.0.0.1");
    std::vector<char> page(HTTP_PAGE_SIZE);
    // length goes in as the capacity of the buffer and comes back as the number of bytes the
    // handler wrote, which is what cuts the page out of the buffer below.
    std::size_t length = page.size();
    request.status = HTTP_OK;
    const uri_entry *row = row_of(uri);
    answer a;
    // The handler is called straight from its table row, without the server's dispatch. The 401
    // and 403 answers seen in the cases below therefore come from checks made inside the handler.
    a.result = row->handler(row, &request, page.data(), &length);
    a.status = request.status;
    a.page.assign(page.data(), length);
    freeup_request(&request);
    return a;
}

// Needs kivs_init_change_token to have run, which SetUpTestSuite does once; the same token then
// serves all cases of the process.
std::string token_field()
{
    return std::string(KIVS_CHANGE_TOKEN_FIELD) + "=" + kivs_change_token();
}

// A save with the right token before the given fields.
answer save(const std::string &fields)
{
    return ask("/config_change_s.cgi", "POST", token_field() + (fields.empty() ? "" : "&" + fields));
}

// The text of an error page ("<p>...<p>"), or the page when it is none.
std::string message_of(const std::string &page)
{
    // The text lies between the first "<p>" and a following "<p>" with CRLF. The page of a
    // successful save has no second "<p>", so it comes back whole with its tags, which is why
    // saved_page contains them.
    const std::size_t start = page.find("<p>");
    const std::size_t end = start == std::string::npos ? start : page.find("<p>\r\n", start + 3);
    return end == std::string::npos ? page : page.substr(start + 3, end - start - 3);
}

// This is the config_change_s.cgi template with its placeholder filled in; the CRLF belongs to the
// message. The newline that ends the template is not part of the page, so a change to the template
// text needs the same change here.
constexpr char saved_page[] = "<p>Configurable Parameters changed OK\r\n</p>";

class SettingsEditor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The settings file's path is the host's own outside the sandbox.
        struct statfs fs {};
        // A tmpfs mounted at /usr/local is taken as the sign of the sandbox. On any other file
        // system the suite stops here without writing anything, and SetUp then skips each case.
        sandboxed_ = ::statfs("/usr/local", &fs) == 0 && fs.f_type == TMPFS_MAGIC;
        if (!sandboxed_)
            return;
        ASSERT_EQ(kivs_init_change_token(), 0);
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/qm_editor_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        path_ = dir;
        ::mkdir((path_ + "/templates").c_str(), 0755);
        // The markup around the placeholders is deliberately tiny and is repeated in the expected
        // texts below: "<p>" in saved_page, "<b>" at the head of the form page and "<div>" in the
        // export note.
        write_text(path_ + "/templates/config_change_s.cgi", "<p>&kiv_text;</p>\n");
        write_text(path_ + "/templates/config_change_f.html", "<b>&kiv_version;</b>&kiv_table;\n");
        write_text(path_ + "/templates/op_config.html", "<div>&kiv_text;</div>\n");
        // The page handlers look for their templates below this directory, so it must be set
        // before the first request.
        std::snprintf(ini_install_path, sizeof ini_install_path, "%s", path_.c_str());
        // The sandbox's /usr/local may start empty, and write_text does not report a missing
        // directory, so the directory is made here, ahead of the first SetUp.
        ASSERT_EQ(std::system("mkdir -p /usr/local/quillmar/kiv/server"), 0);
    }

    void SetUp() override
    {
        if (!sandboxed_)
            GTEST_SKIP() << "/usr/local is not the sandbox's own";
        write_text(settings_path, base_settings);
        // A successful save changes these globals as well as the file, so restoring the file alone
        // is not enough. An administrator name left over from an earlier case, for instance, would
        // turn the next save into a 401.
        std::snprintf(ini_http_admin, sizeof ini_http_admin, "disabled");
        ini_http_acl[0] = '\0';
        kivs_free_ip_acl(&ip_acl);
        // 6 is HTTP_Server (0x2) with MultiProcess (0x4). It differs on purpose from the file's
        // 0x8047, which nothing loads here, so a later value of ini_hflags must come from a save.
        ini_hflags = 6;
    }

    void TearDown() override { kivs_free_ip_acl(&ip_acl); }

    static std::string path_;
    static bool sandboxed_;
};

std::string SettingsEditor::path_;
bool SettingsEditor::sandboxed_ = false;

TEST_F(SettingsEditor, FormRowsOfEachKind)
{
    // A row built by hand for the password kind. Its value "hunter2" must not reach the page: the
    // input is sent with an empty value, and its size of 10 does not give away the length either.
    const config_field password_row = {"Secret", CFG_PASSWORD | CFG_STRING, 1, 0, nullptr, {}, 0, 0, 0, nullptr};
    const std::string help_port =
        "&nbsp;<a href=\"#Port\"><img border=\"0\" align=\"top\"src=\"help.gif\" alt=\"help\"></a></td>";
    const std::string help_flags =
        "&nbsp;<a href=\"#Flags\"><img border=\"0\" align=\"top\"src=\"help.gif\" alt=\"help\"></a></td>";
    // Path is shown as plain text without an input, and the save table below has it refused as a
    // field name. Its value is still escaped.
    EXPECT_EQ(kivs_settings_form_row(find_ff_item_from_name(config_flds, "Path"), "/opt/<x>"),
              "<td>Path&nbsp;:</td><td>/opt/&lt;x&gt;&nbsp;<a href=\"#Path\"><img border=\"0\" align=\"top\"src=\"help.gif\" "
              "alt=\"help\"></a></td></tr>\r\n");
    // The quote in the value is escaped too, otherwise it would close the attribute and the rest
    // would become markup. The size is the length of the raw value plus 10: these 10 characters
    // give 20, though the escaped text is longer.
    EXPECT_EQ(kivs_settings_form_row(find_ff_item_from_name(config_flds, "Port"), "\"><script>"),
              "<td>Port&nbsp;:</td> <td><input type=\"text\" name=\"Port\" value=\"&quot;&gt;&lt;script&gt;\" "
              "size=\"20\">" + help_port + "</tr>\r\n");
    EXPECT_EQ(kivs_settings_form_row(&password_row, "hunter2"),
              "<td>Secret&nbsp;:</td> <td><input type=\"password\" name=\"Secret\" value=\"\" size=\"10\">"
              "&nbsp;<a href=\"#Secret\"><img border=\"0\" align=\"top\"src=\"help.gif\" alt=\"help\"></a></td>"
              "</tr>\r\n");

    // Flags 0x8047: the warned bit set, MultiProcess read-only, a cleared bit.
    const std::string bits = kivs_settings_form_row(find_ff_item_from_name(config_flds, "Flags"), "0x8047");
    // The rows come in bit order, 0x1, 0x2, 0x4 and 0x8, after the start field. 0x8047 has the
    // first three set, so the HideSensitive box at 0x8 is the first one without "checked".
    const std::string expected_start =
        std::string(KIVS_FLAGS_START_FIELD) +
        "<td>Authentication_Disabled&nbsp;:</td><td><input type=\"checkbox\" name=\"Authentication_Disabled\" "
        "value=\"1\" checked>&nbsp;<img src=\"/ani_alert.gif\" alt=\"warning flash\">" + help_flags + "</tr>"
        "<td>HTTP_Server&nbsp;:</td><td><input type=\"checkbox\" name=\"HTTP_Server\" value=\"1\" checked>&nbsp;" +
        help_flags + "</tr>"
        "<td>MultiProcess&nbsp;:</td> <td>set (read-only)" + help_flags + "</tr>"
        "<td>HideSensitive&nbsp;:</td><td><input type=\"checkbox\" name=\"HideSensitive\" value=\"1\" >&nbsp;" +
        help_flags + "</tr>";
    EXPECT_EQ(bits.substr(0, expected_start.size()), expected_start);
    EXPECT_NE(bits.find("name=\"AllowDSNBrowse\" value=\"1\" checked>"), std::string::npos);
    // Twelve characters: the "</tr>" of the last bit, the "</tr>" that closes the whole Flags row,
    // and CRLF.
    EXPECT_EQ(bits.substr(bits.size() - 12), "</tr></tr>\r\n");
    std::size_t boxes = 0;
    for (std::size_t at = 0; (at = bits.find("type=\"checkbox\"", at)) != std::string::npos; ++at)
        ++boxes;
    EXPECT_EQ(boxes, 15u);  // 16 bits, MultiProcess shown as text
    // 0x6 contains the 0x4 of MultiProcess and a plain 2 does not, so the read-only text has to
    // follow the value, whether it is written in hex or in decimal.
    EXPECT_NE(kivs_settings_form_row(find_ff_item_from_name(config_flds, "Flags"), "0x6")
                  .find("<td>MultiProcess&nbsp;:</td> <td>set (read-only)"),
              std::string::npos);
    EXPECT_NE(kivs_settings_form_row(find_ff_item_from_name(config_flds, "Flags"), "2")
                  .find("<td>MultiProcess&nbsp;:</td> <td>clear (read-only)"),
              std::string::npos);
}

TEST_F(SettingsEditor, FormPageShowsTheFileTheTokenAndTheDefaults)
{
    // Replaces the file from SetUp with one that lacks most keys, so the page has to show how a
    // missing key is filled in, next to a value full of markup characters.
    write_text(settings_path, "{Settings}\nFlags = 0x8046\nIPAddress = \"><script>\n");
    const answer a = ask("/config_change_f.html", "GET", "");
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.status, 200);
    // Port is the first row after the hidden token. It is absent from this file and shows as "Not
    // Found", whose 9 characters plus 10 give the size 19.
    const std::string head = "<b>2.3.00</b><form action=\"config_change_s.cgi\" method=post enctype=\"text/html\">\r\n"
                             "<input type=\"hidden\" name=\"kiv_token\" value=\"" +
                             std::string(kivs_change_token()) + "\">\r\n<table><tr>\r\n"
                             "<td>Port&nbsp;:</td> <td><input type=\"text\" name=\"Port\" value=\"Not Found\" size=\"19\">";
    EXPECT_EQ(a.page.substr(0, head.size()), head);
    EXPECT_NE(a.page.find("name=\"IPAddress\" value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos);
    EXPECT_EQ(a.page.find("\"><script>"), std::string::npos);
    // Some missing keys show a default in place of "Not Found": ListenBacklog gives "20", with
    // size 2 + 10 = 12, and HTTPAdmin gives "disabled".
    EXPECT_NE(a.page.find("name=\"ListenBacklog\" value=\"20\" size=\"12\""), std::string::npos);
    EXPECT_NE(a.page.find("name=\"HTTPAdmin\" value=\"disabled\""), std::string::npos);
    const std::string tail = "<tr><td><input type=\"image\" alt=\"Submit\" src=\"/btn_submit.gif\" border=\"0\"></td></tr>"
                             "\r\n</table>\r\n</form>\r\n";
    EXPECT_EQ(a.page.substr(a.page.size() - tail.size()), tail);  // the template's final line end not sent
}

TEST_F(SettingsEditor, ExportNoteIsSentWhole)
{
    const answer a = ask("/op_config.html", "GET", "");
    EXPECT_EQ(a.result, 0);
    // Here the template's final newline is part of the page, unlike on the form page.
    EXPECT_EQ(a.page, "<div><p>Export configuration not required on this platform.\r\n<p>The configuration is file "
                      "based.\r\n<p>See the file <i>/usr/local/quillmar/kiv/server/qmkivserver.ini</i>.\r\n</div>\n");
}

// The members are bare pointers, so a text put together at run time must live in a named string
// that outlasts the loop; the long_ and file_ strings below are there for that.
struct save_case {
    const char *fields;
    const char *message;  // the error page's text; null: saved
    const char *key;      // whose line is then checked
    const char *line;     // "-": no line
};

TEST_F(SettingsEditor, SaveChecksEachKindAndWritesWhatPasses)
{
    // 240 zeros and 7777 make 244 characters for a small number, so only the check of the length
    // can refuse it.
    const std::string long_number = std::string(240, '0') + "7777";
    const std::string long_name(100, 'a');
    // An existing regular file: LogDir wants a directory and answers with the same "does not
    // exist" as for a path that is missing.
    const std::string plain_file = path_ + "/templates/op_config.html";
    const std::string long_number_field = "MaxBookMarkSize=" + long_number;
    const std::string long_number_message = long_number + " for MaxBookMarkSize is invalid as it is too long";
    const std::string long_name_field = "HTTPAdmin=" + long_name;
    const std::string long_name_message = long_name + " for HTTPAdmin is invalid as it is too long";
    const std::string file_field = "LogDir=" + plain_file;
    const std::string file_message = plain_file + " for LogDir does not exist";
    // Values are decoded before the check and escaped again in the message: "%3Cb%3E" is read as
    // "<b>" and shown as "&lt;b&gt;". "Not+Found" decodes to the form's mark for a missing key, so
    // it passes and the line stays as it was. 0x100000001 is 2^32 + 1 and would pass as 1 if it
    // were cut to 32 bits. For NetRCVBUF the message says max=0, yet 2147483646 is accepted, so a
    // max of 0 sets no upper bound there.
    const save_case cases[] = {
        {"Port=8889", nullptr, "Port", "Port = 8889"},
        {"Port=0x1F90", nullptr, "Port", "Port = 0x1F90"},
        {"Port=0", "Value: 0 for Port is out of range.<br>min=1 max=65535", "Port", "Port = 8888"},
        {"Port=65536", "Value: 65536 for Port is out of range.<br>min=1 max=65535", "Port", "Port = 8888"},
        {"Port=65535", nullptr, "Port", "Port = 65535"},
        {"Port=80x", "Value: 80x for Port is invalid", "Port", "Port = 8888"},
        {"Port=", "Value:  for Port is invalid", "Port", "Port = 8888"},
        {"Port=%3Cb%3E", "Value: &lt;b&gt; for Port is invalid", "Port", "Port = 8888"},
        {"Port=Not+Found", nullptr, "Port", "Port = 8888"},
        {"Timeout=-1", "Value: -1 for Timeout is invalid", "Timeout", "-"},
        {"Timeout=-5", nullptr, "Timeout", "Timeout = -5"},
        {"Timeout=0x100000001", "Value: 0x100000001 for Timeout is invalid", "Timeout", "-"},
        // The listener reads Timeout as a text of at most 9 characters.
        {"Timeout=4294967294", "4294967294 for Timeout is invalid as it is too long", "Timeout", "-"},
        {"ListenBacklog=101", "Value: 101 for ListenBacklog is out of range.<br>min=1 max=100", "ListenBacklog", "-"},
        {"ListenBacklog=0", "Value: 0 for ListenBacklog is out of range.<br>min=1 max=100", "ListenBacklog", "-"},
        {"ListenBacklog=100", nullptr, "ListenBacklog", "ListenBacklog = 100"},
        {"NetRCVBUF=-1", nullptr, "NetRCVBUF", "NetRCVBUF = -1"},
        {"NetRCVBUF=-2", "Value: -2 for NetRCVBUF is out of range.<br>min=-1 max=0", "NetRCVBUF", "-"},
        {"NetRCVBUF=2147483646", nullptr, "NetRCVBUF", "NetRCVBUF = 2147483646"},
        {"NetRCVBUF=2147483647", "Value: 2147483647 for NetRCVBUF is invalid", "NetRCVBUF", "-"},
        {"NetSNDBUF=-2147483648", "Value: -2147483648 for NetSNDBUF is invalid", "NetSNDBUF", "-"},
        {"NetSNDBUF=4294967295", "Value: 4294967295 for NetSNDBUF is invalid", "NetSNDBUF", "-"},
        {"NetSNDBUF=0x10", nullptr, "NetSNDBUF", "NetSNDBUF = 0x10"},
        {"LogDir=/usr/local", nullptr, "LogDir", "LogDir = /usr/local"},
        {file_field.c_str(), file_message.c_str(), "LogDir", "LogDir = /tmp"},
        {"LogDir=/no/such/dir", "/no/such/dir for LogDir does not exist", "LogDir", "LogDir = /tmp"},
        {"HTTPAdmin=", " for HTTPAdmin is invalid as it is too short a string value", "HTTPAdmin",
         "HTTPAdmin = disabled"},
        {long_name_field.c_str(), long_name_message.c_str(), "HTTPAdmin", "HTTPAdmin = disabled"},
        {"HTTPNetworkAccess=1.2.3.4%2C5.6.7.8",
         "1.2.3.4,5.6.7.8 for HTTPNetworkAccess is not a valid IP/Network address - invalid character in \",5.6.7.8\"",
         "HTTPNetworkAccess", "-"},
        {"HTTPNetworkAccess=10.0.0", "10.0.0 for HTTPNetworkAccess is not a valid IP/Network address",
         "HTTPNetworkAccess", "-"},
        {"HTTPNetworkAccess=", nullptr, "HTTPNetworkAccess", "HTTPNetworkAccess = "},
        {"IPAddress=10.0.0.0%2F255.0.0.0", nullptr, "IPAddress", "IPAddress = 10.0.0.0/255.0.0.0"},
        {"Path=%2Fopt", "Internal Error: Invalid Form Field name Path", "Path", "-"},
        {"Bogus=1", "Internal Error: Invalid Form Field name Bogus", "Bogus", "-"},
        {"MultiProcess=1", "Internal Error: Invalid Form Field name MultiProcess", "Flags", "Flags = 0x8047"},
        {"Flags=0&HTTP_Server=1&AllowDSNBrowse=1", nullptr, "Flags", "Flags = 0x8002"},
        {"HTTP_Server=1&AllowDSNBrowse=1&ReverseLookup=0", nullptr, "Flags", "Flags = 0x8002"},
        {"Flags=0", nullptr, "Flags", "Flags = 0x0"},
        {"Flags=0&AllowDBBrowse=2", "Value: 2 for AllowDBBrowse is invalid", "Flags", "Flags = 0x0"},
        {"Flags=0&HTTP_Server=1&AllowDBBrowse=x", "Value: x for AllowDBBrowse is invalid", "Flags", "Flags = 0x2"},
        // The fields before a refused one stay written; those after it are not looked at.
        {"Port=9000&Timeout=-1&Logging=1", "Value: -1 for Timeout is invalid", "Port", "Port = 9000"},
        {"Port=9000&Timeout=-1&Logging=1", "Value: -1 for Timeout is invalid", "Logging", "-"},
        {long_number_field.c_str(), long_number_message.c_str(), "MaxBookMarkSize", "-"},
    };
    for (const save_case &c : cases) {
        SCOPED_TRACE(c.fields);
        // Only the file is restored between rounds, not the globals a save changes. A case that
        // succeeded in setting HTTPAdmin to a name would make every later round answer 401, so
        // such a case belongs in a test of its own.
        write_text(settings_path, base_settings);
        const answer a = save(c.fields);
        EXPECT_EQ(a.result, 0);
        // A refused value is still a 200 page with result 0; only the text tells it from success.
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(message_of(a.page), c.message != nullptr ? c.message : saved_page);
        // For Flags the bits are collected from 0 and not from the file's 0x8047: HTTP_Server
        // (0x2) and AllowDSNBrowse (0x8000) give 0x8002, with or without a leading "Flags=0". Each
        // accepted box is written before the next is checked, so a refused AllowDBBrowse after
        // HTTP_Server leaves 0x2 in the file.
        EXPECT_EQ(settings_line(c.key), c.line);
        // [Other] has a Port of its own, which a write to the wrong section would change.
        EXPECT_NE(read_text(settings_path).find("[Other]\nPort = 1\n"), std::string::npos);
    }
}

// The quoted value of attribute in the tag text, "" when it has none.
std::string attribute(const std::string &tag, const std::string &name)
{
    // The leading space keeps the name from matching the tail of a longer attribute name. It
    // accounts, with the equals sign and the opening quote, for the 3 added below.
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + name.size() + 3;
    // The value ends at the next quote, which holds because the form escapes quotes inside values.
    // Entities are not turned back, so a value the form had to escape would not be sent as the
    // file holds it.
    return tag.substr(start, tag.find('"', start) - start);
}

std::string form_encoded(const std::string &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        // std::isalnum is undefined for negative values other than EOF, and a negative char would
        // also index hex out of range, so bytes above 0x7F go through unsigned char. A space
        // becomes %20 here, while the save table sends one as "+", so both spellings are covered.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || ch == '.' || ch == '-')
            out += ch;
        else
            out += {'%', hex[c >> 4], hex[c & 0xF]};
    }
    return out;
}

// The form as a browser submits it: every text and hidden input with its
// value, the checked boxes, in document order, and the image button's
// coordinates; the input named name gets value instead of its own.
std::string submitted(const std::string &form, const std::string &name = "", const std::string &value = "")
{
    std::string body;
    for (std::size_t at = 0; (at = form.find("<input ", at)) != std::string::npos; ++at) {
        // Cutting at the first '>' is enough because the form writes that character as "&gt;"
        // inside values.
        const std::string tag = form.substr(at, form.find('>', at) - at);
        const std::string type = attribute(tag, "type");
        // Browsers leave out boxes that are not checked, so the server sees a cleared bit only as
        // a missing field.
        if (type == "image" || (type == "checkbox" && tag.find(" checked") == std::string::npos))
            continue;
        const std::string field = attribute(tag, "name");
        body += (body.empty() ? "" : "&") + field + "=" + form_encoded(field == name ? value : attribute(tag, "value"));
    }
    // An image button submits its click position as x and y. The save has to pass over these two,
    // although it refuses other unknown names such as Bogus.
    return body + "&x=3&y=4";
}

std::string unchecked(std::string form)
{
    // Nine characters give way to the form the server prints for a cleared bit. The replacement no
    // longer contains the searched text, so the loop ends.
    for (std::size_t at; (at = form.find(" checked>")) != std::string::npos;)
        form.replace(at, 9, " >");
    return form;
}

TEST_F(SettingsEditor, TheFormSavedAsABrowserSendsIt)
{
    // Fetched once and submitted several times: the token stays the same in the process, and the
    // file is set back to the values this form shows before each further save.
    const std::string form = ask("/config_change_f.html", "GET", "").page;
    // Unchanged: the checked bits less the read-only MultiProcess, and the other values as they were.
    answer a = ask("/config_change_s.cgi", "POST", submitted(form));
    EXPECT_EQ(message_of(a.page), saved_page);
    EXPECT_EQ(settings_line("Flags"), "Flags = 0x8043");
    EXPECT_EQ(settings_line("Port"), "Port = 8888");
    EXPECT_EQ(settings_line("Timeout"), "-");  // "Not Found" is not written

    write_text(settings_path, base_settings);
    a = ask("/config_change_s.cgi", "POST", submitted(form, "HTTPPort", "8891"));
    EXPECT_EQ(message_of(a.page), saved_page);
    EXPECT_EQ(settings_line("HTTPPort"), "HTTPPort = 8891");

    // Every box cleared: Flags is written as 0, not left as it was.
    write_text(settings_path, base_settings);
    a = ask("/config_change_s.cgi", "POST", submitted(unchecked(form)));
    EXPECT_EQ(message_of(a.page), saved_page);
    EXPECT_EQ(settings_line("Flags"), "Flags = 0x0");

    // A refused value ahead of the boxes leaves Flags (HTTP_Server with it) alone.
    write_text(settings_path, base_settings);
    // Port comes first in the form, so its refusal ends the save before any later field is looked
    // at.
    a = ask("/config_change_s.cgi", "POST", submitted(unchecked(form), "Port", "0"));
    EXPECT_EQ(message_of(a.page), "Value: 0 for Port is out of range.<br>min=1 max=65535");
    EXPECT_EQ(settings_line("Flags"), "Flags = 0x8047");
}

TEST_F(SettingsEditor, TheFileKeepsItsModeAndOwnerUnderUmaskZero)
{
    ASSERT_EQ(::chmod(settings_path.c_str(), 0640), 0);
    ASSERT_EQ(::chown(settings_path.c_str(), 0, qmtest_gid), 0);
    // With a umask of 0 a newly created file gets every permission bit its creator asks for, so
    // 0640 can only remain if the save takes care of the mode. The old mask is put back before the
    // checks, so that a failing one cannot leave it changed.
    const mode_t old_mask = ::umask(0);
    const answer a = save("Port=9001&Flags=0&HTTP_Server=1");
    ::umask(old_mask);
    EXPECT_EQ(message_of(a.page), saved_page);
    struct stat st {};
    ASSERT_EQ(::stat(settings_path.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, qmtest_gid);
    EXPECT_EQ(settings_line("Port"), "Port = 9001");
}

TEST_F(SettingsEditor, AFileWithoutSettingsSectionIsAnInternalError)
{
    write_text(settings_path, "[Other]\nPort = 1\n");
    const answer a = save("Port=9000");
    // The save reads the key back after writing it. The section is not created when it is missing,
    // so the key is not found and the file stays byte for byte the same.
    EXPECT_EQ(message_of(a.page), "Failed to set key - Port is not in {Settings} after writing it");
    EXPECT_EQ(read_text(settings_path), "[Other]\nPort = 1\n");
}

TEST_F(SettingsEditor, FlagsAdminAndNetworkAccessTakeEffectAtOnce)
{
    answer a = save("Flags=0&HTTPAuthAll=1&AllowDSNBrowse=1");
    EXPECT_EQ(message_of(a.page), saved_page);
    // Exactly the two submitted bits: the 6 set in SetUp is replaced and not added to.
    EXPECT_EQ(ini_hflags, KIVS_FLAG_HTTP_AUTH_ALL | KIVS_FLAG_ALLOW_DSN_BROWSE);

    a = save("HTTPNetworkAccess=10.1.2.0%2F255.255.255.0");
    EXPECT_EQ(message_of(a.page), saved_page);
    EXPECT_STREQ(ini_http_acl, "10.1.2.0/255.255.255.0");
    EXPECT_TRUE(kivs_http_client_allowed("10.1.2.3"));
    EXPECT_FALSE(kivs_http_client_allowed("127.0.0.1"));
    // Emptied: the list in force stays until the process starts again.
    a = save("HTTPNetworkAccess=");
    EXPECT_EQ(message_of(a.page), saved_page);
    // The text and the parsed list are separate: the text is empty now, while the list built from
    // the earlier value still refuses 127.0.0.1.
    EXPECT_STREQ(ini_http_acl, "");
    EXPECT_FALSE(kivs_http_client_allowed("127.0.0.1"));

    // This has to be the last change of the case, because ask sends no logon and each save after
    // it is refused.
    a = save("HTTPAdmin=qmtest1");
    EXPECT_EQ(message_of(a.page), saved_page);
    EXPECT_STREQ(ini_http_admin, "qmtest1");
    // The next save needs the administrator's logon.
    a = save("Port=9002");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(settings_line("Port"), "Port = 8888");
}

// body and fields are strings and not pointers, since most of them are put together with the token
// of this process.
struct guard_case {
    const char *what;
    std::string body;
    std::string fields;
    int status;
};

TEST_F(SettingsEditor, ChangesNeedTheTokenAndThisServerAsTheirSource)
{
    const std::string token = kivs_change_token();
    // Three cases send the token after Port, so it must be found anywhere in the body before the
    // first field is written. A right token does not help when Origin or Referer names another
    // host; the accepted Origin equals the Host that ask sends.
    const guard_case cases[] = {
        {"no token", "Port=9000", "", 403},
        {"a wrong token", "kiv_token=0123456789abcdef0123456789abcdef&Port=9000", "", 403},
        {"an empty token", "kiv_token=&Port=9000", "", 403},
        {"the token from a foreign Origin", "kiv_token=" + token + "&Port=9000", "Origin: http://evil.example\r\n",
         403},
        {"the token from Origin null", "kiv_token=" + token + "&Port=9000", "Origin: null\r\n", 403},
        {"the token from a foreign Referer", "Port=9000&kiv_token=" + token,
         "Referer: http://evil.example/config_change_f.html\r\n", 403},
        {"the token and this server's Origin", "Port=9000&kiv_token=" + token, "Origin: http://127.0.0.1:8890\r\n",
         200},
    };
    for (const guard_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(settings_path, base_settings);
        const answer a = ask("/config_change_s.cgi", "POST", c.body, c.fields);
        EXPECT_EQ(a.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(a.result, -1);
            // The whole file is compared, so a refusal may not have written even one of the fields
            // ahead of the token.
            EXPECT_EQ(read_text(settings_path), base_settings);
        } else {
            EXPECT_EQ(message_of(a.page), saved_page);
            EXPECT_EQ(settings_line("Port"), "Port = 9000");
        }
    }
}

}  // namespace
