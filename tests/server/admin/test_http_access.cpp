// The access-list page and its editors over a real settings file, in the
// sandbox (the settings file's fixed path is private there): the page's
// lists and rule form, the address-list and rule edits with their messages,
// the change guard, and the listener reading what the pages wrote.
#include "admin/access_lists.h"
#include "admin/dsn_rules.h"
#include "admin/http_guard.h"
#include "admin/http_parse.h"
#include "admin/http_request.h"
#include "admin/uri_table.h"
#include "access/dsn_acl.h"
#include "settings/ini_settings.h"
#include "settings/listener_settings.h"
#include "settings/server_settings.h"

#include "kiv_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both sides use this one path: the tests write the file and the handlers and the listener's
// reader open it. Each lay_settings call replaces it whole, so no test inherits keys from the one
// before.
const std::string settings_file = kiv_paths::server_settings;
const std::string templates = std::string(kiv_paths::install_path) + "templates";
// SetUpTestSuite fills this directory with an odbc.ini and points ODBCSYSINI at it, so the data
// sources that the rule form offers come from the test and not from the machine.
constexpr char odbc_sys_dir[] = "/tmp/qmtest-acl-odbcsys";

// Reads in binary, so two results compare byte for byte. A file that cannot be opened gives an
// empty string, with no test failure of its own.
std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// any code under test opens it.
void lay(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A {Settings} value as the listener's direct reader gives it.
std::string setting(const char *key)
{
    // Zeroed first, so a read that stores nothing gives an empty string rather than stale bytes.
    char value[4096] = {};
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one. The status has to be 0 for an absent key too: the table case without rules expects
    // DSNACL to read as empty.
    EXPECT_EQ(get_string_from_registry(value, sizeof value, key), 0);
    return value;
}

// The settings file: {Settings} with Flags and the lines.
void lay_settings(const std::string &lines)
{
    // The section header comes first, so the lines passed in belong to {Settings}. Each must carry
    // its own line end.
    lay(settings_file, "{Settings}\nFlags = 0x8046\n" + lines);
}

// The outcome of one handler call: its return value, the status it left in the request, and the
// page cut to the length it reported.
struct answer {
    int result = 0;
    int status = 0;
    std::string page;
};

// One request through its row's handler. "@" in the target or body stands
// for the change token.
answer ask(std::string target, std::string body = {}, const std::string &fields = "Host: 127.0.0.1:8890\r\n")
{
    // Both strings are copies, so a case table keeps its "@". The search restarts at the beginning
    // after each replacement, which ends only because the token itself holds no "@".
    for (std::string *text : {&target, &body})
        for (std::size_t at; (at = text->find('@')) != std::string::npos;)
            text->replace(at, 1, kivs_change_token());
    // The body alone picks the method: an empty one makes a GET, so a POST without a form cannot
    // be expressed here.
    const bool post = !body.empty();
    std::string raw = std::string(post ? "POST " : "GET ") + target + " HTTP/1.1\r\n" + fields;
    // Counted after the token has replaced "@"; a length taken earlier would cut the form short.
    if (post)
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // This blank line ends the header, so each line in the fields argument must end in CR LF.
    raw += "\r\n" + body;
    http_request request;
    init_new_request(&request);
    EXPECT_EQ(parse_request(raw.data(), raw.size(), &request), 0) << raw;
    // No socket is involved, so the peer is filled in by hand. With the logon disabled in
    // SetUpTestSuite, a loopback peer is what gets the request admitted.
    std::snprintf(request.peer, sizeof request.peer, "127.0.0.1");
    const int row = fn_index_from_uri(uri_table, &request);
    EXPECT_GE(row, 0) << target;
    // The length goes in as the room in the buffer and comes back as the length of the page.
    std::vector<char> page(HTTP_PAGE_SIZE);
    std::size_t length = page.size();
    // Set beforehand, so a handler that does not touch the status is seen as having answered
    // normally.
    request.status = HTTP_OK;
    answer a;
    a.result = uri_table[row].handler(&uri_table[row], &request, page.data(), &length);
    a.status = request.status;
    // The cap keeps the copy inside the buffer should a handler report more than it was given.
    a.page.assign(page.data(), std::min(length, page.size()));
    // Released last, once the status and the page have been copied out.
    freeup_request(&request);
    return a;
}

// The token, the templates and the data sources are laid once for the suite and stay constant. The
// settings file is not part of that: each test lays its own before it asks for a page.
class AccessPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Comes before any request, since ask puts this token in place of "@" and the pages print
        // it.
        ASSERT_EQ(kivs_init_change_token(), 0);
        std::snprintf(ini_http_admin, sizeof ini_http_admin, "disabled");  // this machine, no logon
        std::snprintf(ini_install_path, sizeof ini_install_path, "%s", kiv_paths::install_path);
        fs::create_directories(templates);
        // Cut down to the placeholders, so the expected fragments show just what the handler puts
        // in: the allow list, the deny list, the rule form and the token.
        lay(templates + "/access_control.html",
            "<p>allow:&kiv_entry1;</p>\n<p>deny:&kiv_entry2;</p>\n&kiv_entry3;\n"
            "<form><input type=\"hidden\" name=\"kiv_token\" value=\"&kiv_token;\"></form>\n");
        // The four editors answer with a message alone. Wrapped in this paragraph it gives the
        // exact text that the edit tables look for.
        for (const char *name : {"access_change_s.cgi", "access_remove_s.cgi", "dsnaccess_change_s.html",
                                 "dsnaccess_remove_s.html"})
            lay(templates + "/" + name, "<p>&kiv_text;</p>\n");
        // One source gets a rule in the tests and must vanish from the form's choice, one has a
        // name that needs escaping, and one is plain.
        fs::create_directories(odbc_sys_dir);
        lay(std::string(odbc_sys_dir) + "/odbc.ini",
            "[sales]\nDriver=none\n\n[Other&<dsn>]\nDriver=none\n\n[spare]\nDriver=none\n");
        lay(std::string(odbc_sys_dir) + "/odbcinst.ini", "");
        ::setenv("ODBCSYSINI", odbc_sys_dir, 1);
    }

    static void settings(const std::string &lines) { lay_settings(lines); }
};

TEST_F(AccessPages, TheListsAndTheRuleFormAreEscapedAndCarryTheToken)
{
    // The double blank in AllowList must not produce an empty item. DSNACL2 is absent though the
    // count is 3, so the second rule shown must keep its key number 3 in its field names. Within a
    // rule the commas part name, allow items and deny items, and a bar parts the items.
    settings("AllowList = 10.0.0.1  a&b\"<c>\n"
             "DSNACL = 3\n"
             "DSNACL1 = <script>alert(1)</script>,1.2.3.4|fr ed,\n"
             "DSNACL3 = sales,,10.0.0.0/255.0.0.0\n");
    const answer a = ask("/access_control.html");
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.status, HTTP_OK);
    const std::string t = kivs_change_token();
    // Each value appears in two encodings: percent-encoded inside a link, where a blank becomes
    // "+" and a slash stays, and HTML-escaped as visible text. The "&" between two query fields is
    // itself written as an entity. The fragments are searched for one by one, so their order on
    // the page is not checked.
    const std::string want[] = {
        "<p>allow:<a href=\"/access_remove_s.cgi?allow=10.0.0.1&amp;kiv_token=" + t + "\">10.0.0.1</a><br>"
        "<a href=\"/access_remove_s.cgi?allow=a%26b%22%3Cc%3E&amp;kiv_token=" + t + "\">a&amp;b&quot;&lt;c&gt;</a><br></p>",
        "<p>deny:&nbsp;</p>",
        "<form action=\"dsnaccess_change_s.html\" method=post enctype=\"text/html\"><input type=\"hidden\" "
        "name=\"kiv_token\" value=\"" + t + "\">",
        // The rule's name as text, its key's number in the links and fields.
        "<tr><td align=\"top\"><a href=\"/dsnaccess_remove_s.html?dsn=%3Cscript%3Ealert%281%29%3C/script%3E&amp;"
            "kiv_token=" + t + "\">&lt;script&gt;alert(1)&lt;/script&gt;</a></td><td>"
            "<a href=\"/dsnaccess_remove_s.html?allow1=1.2.3.4&amp;kiv_token=" + t + "\">1.2.3.4</a><br>"
            "<a href=\"/dsnaccess_remove_s.html?allow1=fr+ed&amp;kiv_token=" + t + "\">fr ed</a><br>"
            "<br><input type=\"text\" size=\"32\" name=\"allow1\" value=\"\" align=\"bottom\">",
        "<td>&nbsp;<br><input type=\"text\" size=\"32\" name=\"deny1\"",
        "<a href=\"/dsnaccess_remove_s.html?deny3=10.0.0.0/255.0.0.0&amp;kiv_token=" + t + "\">",
        "name=\"allow3\"",
        // Only data sources without a rule, by any case.
        "<tr><td><select name=\"dsn\"><option></option><option>Other&amp;&lt;dsn&gt;</option><option>spare</option>"
        "</select>&nbsp;</td>",
        "<input type=\"hidden\" name=\"kiv_token\" value=\"" + t + "\"></form>",
    };
    for (const std::string &w : want)
        EXPECT_NE(a.page.find(w), std::string::npos) << w << "\n--- page:\n" << a.page;
    // The rule named like a script element must appear in its escaped form only.
    EXPECT_EQ(a.page.find("<script>"), std::string::npos);
    // A placeholder left in the page would mean that the template was not filled in completely.
    EXPECT_EQ(a.page.find("&kiv_"), std::string::npos);
    // The template ends in a line feed after the closing form tag. The page must end at that tag's
    // ">", so exactly this line feed is dropped.
    EXPECT_EQ(a.page.back(), '>') << "sent less its last character";
}

// One edit: the file before, the request, what the page says, the values
// after ("=" in a value: the file must be unchanged).
struct edit_case {
    const char *what;
    std::string before;   // lines of {Settings}
    std::string target;   // path and query ("@": the token)
    std::string body;     // a POST's form ("" for a GET)
    std::string says;     // a text of the page
    std::vector<std::pair<const char *, std::string>> after;  // key, value; empty: the file unchanged
};

// Runs each case on a freshly laid file, so the cases do not depend on their order.
void run_edits(const std::vector<edit_case> &cases)
{
    for (const edit_case &c : cases) {
        SCOPED_TRACE(c.what);
        lay_settings(c.before);
        // Taken after the file is laid and before the request, as the baseline for the edits that
        // must be refused.
        const std::string was = file_text(settings_file);
        const answer a = ask(c.target, c.body);
        // A refused edit also returns 0 with the normal status. The message on the page is the
        // only sign of failure, so the text and the file have to be checked as well.
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.status, HTTP_OK);
        EXPECT_NE(a.page.find(c.says), std::string::npos) << a.page;
        // Compares the whole file, so a refused edit may not even rewrite blanks or move a line.
        if (c.after.empty()) {
            EXPECT_EQ(file_text(settings_file), was);
        }
        // Looks at the named keys only; a change to another key would pass unnoticed, so a case
        // must list each key it cares about.
        for (const auto &[key, value] : c.after)
            EXPECT_EQ(setting(key), value) << key;
    }
}

TEST_F(AccessPages, AddingAndRemovingAddresses)
{
    const std::string ok = "<p>Access Update Successful\r\n</p>";
    // "AllowList = " and a 243-character list make a line of 255.
    const std::string pad = "1.1.1.1 " + std::string(226, '9');               // 234 characters
    // The limit is on the whole line. The padding of 234, a blank and an item of 8 characters make
    // 243, and 12 more for the key and " = " make 255, which is accepted; an item of 9 makes 256
    // and is refused. The padding is laid straight into the file, so the form's check never sees
    // it. An "invalid chr" message quotes the input from the first bad character onwards. Removing
    // an item that is not in the list still reports success.
    const std::vector<edit_case> cases = {
        {"into an empty list, after a blank", "", "/access_change_s.cgi", "kiv_token=@&allow=10.0.0.1", ok,
         {{"AllowList", "10.0.0.1"}}},
        {"the mask form, and deny then allow in one form", "AllowList = 1.2.3.4\n", "/access_change_s.cgi",
         "deny=10.0.0.0/255.0.0.0&allow=5.6.7.8&kiv_token=@", ok,
         {{"AllowList", "1.2.3.4 5.6.7.8"}, {"DenyList", "10.0.0.0/255.0.0.0"}}},
        {"an empty value is skipped", "", "/access_change_s.cgi", "kiv_token=@&allow=&deny=", ok,
         {{"AllowList", ""}}},
        {"a duplicate", "DenyList = 10.0.0.1\n", "/access_change_s.cgi", "kiv_token=@&deny=10.0.0.1",
         "Item 10.0.0.1 not added to list - already exists", {}},
        {"a host name", "", "/access_change_s.cgi", "kiv_token=@&allow=myhost",
         "Invalid address myhost for allow - invalid chr at &quot;myhost&quot;", {}},
        {"an unknown field", "", "/access_change_s.cgi", "kiv_token=@&allowx=1.2.3.4",
         "Internal Error: Invalid Form Field name: allowx (location 4564)", {}},
        {"the add that makes a line of 255 characters", "AllowList = " + pad + "\n", "/access_change_s.cgi",
         "kiv_token=@&allow=10.0.0.1", ok, {{"AllowList", pad + " 10.0.0.1"}}},
        {"one more character is refused", "AllowList = " + pad + "\n", "/access_change_s.cgi",
         "kiv_token=@&allow=10.0.0.12", "Failed to add item 10.0.0.12 to list - list full", {}},
        {"a whole item out, not the end of another", "DenyList = 11.2.3.4 1.2.3.4\n",
         "/access_remove_s.cgi?deny=1.2.3.4&kiv_token=@", "", ok, {{"DenyList", "11.2.3.4"}}},
        {"the first item, percent-encoded in the link", "AllowList = 10.0.0.0/255.0.0.0 5.6.7.8\n",
         "/access_remove_s.cgi?kiv_token=@&allow=10.0.0.0%2F255.0.0.0", "", ok, {{"AllowList", "5.6.7.8"}}},
        {"a missing item leaves the list", "AllowList = 5.6.7.8\n", "/access_remove_s.cgi?allow=9.9.9.9&kiv_token=@",
         "", ok, {{"AllowList", "5.6.7.8"}}},
        {"only the token", "", "/access_remove_s.cgi?kiv_token=@", "",
         "Expected some get data - none found (location 4729)", {}},
        {"neither list", "", "/access_remove_s.cgi?foo=1&kiv_token=@", "",
         "Invalid request - expected get data with &quot;allow&quot; or &quot;deny&quot; and received foo=1", {}},
        {"no value", "", "/access_remove_s.cgi?allow&kiv_token=@", "", "Missing get data value in &quot;allow&quot;",
         {}},
    };
    run_edits(cases);
    // The leading blank the add leaves stays in the file.
    settings("");
    ask("/access_change_s.cgi", "kiv_token=@&allow=10.0.0.1");
    // Looks at the raw text because the reader drops the blank: setting gives the same value with
    // or without it. One blank belongs to " = " and the second comes from the add.
    EXPECT_NE(file_text(settings_file).find("AllowList =  10.0.0.1\n"), std::string::npos);
}

TEST_F(AccessPages, AddingAndRemovingRules)
{
    const std::string ok = "<p>Access Update Successful\r\n</p>";
    // The names only serve to fill space. They are laid directly into the file, so the form's
    // check on names does not apply to them.
    const std::string r240 = std::string(238, 'r');  // with ",," a rule of 240 characters
    // Sixteen rules of 240 characters joined: 3855; the listener's target
    // holds 4095 and a terminator.
    std::string sixteen = "DSNACL = 17\n";
    // The count already says 17 while the loop writes 16 keys; each case appends its own DSNACL17
    // and so picks the final length.
    for (int k = 1; k <= 16; ++k)
        sixteen += "DSNACL" + std::to_string(k) + " = " + r240 + ",,\n";
    // Refused by the form because the listener would ignore such a rule, which would leave an
    // entry on the page that has no effect.
    const std::string name34(34, 'n');
    // Rules are addressed by key number, not by position, so a gap is kept: with only DSNACL2
    // present, the new rule becomes DSNACL3. Removing a rule moves the later ones down and lowers
    // the count, but the last key stays in the file: after rule 2 of 3 goes, DSNACL2 and DSNACL3
    // hold the same text and the count is 2. Keys past the count are therefore dead, and an edit
    // that names one is refused. Unlike in the address lists, removing an item that a rule does
    // not have is an error.
    const std::vector<edit_case> cases = {
        {"a first rule", "", "/dsnaccess_change_s.html", "kiv_token=@&dsn=sales&dsn=", ok,
         {{"DSNACL", "1"}, {"DSNACL1", "sales,,"}}},
        {"items into both parts", "DSNACL = 1\nDSNACL1 = sales,,\n", "/dsnaccess_change_s.html",
         "allow1=10.0.0.1&deny1=fred&allow1=10.0.0.2&deny1=&kiv_token=@", ok,
         {{"DSNACL1", "sales,10.0.0.1|10.0.0.2,fred"}}},
        {"a new rule after a gap takes the next key", "DSNACL = 2\nDSNACL2 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&dsn=spare&allow2=1.1.1.1", ok,
         {{"DSNACL", "3"}, {"DSNACL3", "spare,,"}, {"DSNACL2", "sales,1.1.1.1,"}}},
        {"a rule the file has in another case", "DSNACL = 1\nDSNACL1 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&dsn=Sales", "DSN &quot;Sales&quot; already specified", {}},
        {"a comma in an item", "DSNACL = 1\nDSNACL1 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&allow1=a%2Cb", "Invalid address a,b for allow1 - invalid chr at &quot;,b&quot;", {}},
        {"a bar in a name", "", "/dsnaccess_change_s.html", "kiv_token=@&dsn=x%7Cy",
         "Invalid address x|y for dsn - invalid chr at &quot;|y&quot;", {}},
        {"a control character in a name", "", "/dsnaccess_change_s.html", "kiv_token=@&dsn=a%01b",
         "Invalid address a\x01" "b for dsn - invalid chr at", {}},
        {"a name the listener would drop", "", "/dsnaccess_change_s.html", "kiv_token=@&dsn=" + name34,
         "Invalid address " + name34 + " for dsn", {}},
        {"a field of no number", "DSNACL = 1\nDSNACL1 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&allowfoo=1.1.1.1", "Internal Error: Invalid Form Field name: allowfoo", {}},
        {"a number past the rules", "DSNACL = 1\nDSNACL1 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&allow9=1.1.1.1", "Internal Error: Invalid Form Field name: allow9", {}},
        {"a number of another spelling", "DSNACL = 1\nDSNACL1 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&deny01=1.1.1.1", "Internal Error: Invalid Form Field name: deny01", {}},
        {"a number within the count without a rule", "DSNACL = 2\nDSNACL2 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&allow1=1.1.1.1", "Internal Error: Invalid Form Field name: allow1", {}},
        {"an empty item of a bad name is still refused", "", "/dsnaccess_change_s.html", "kiv_token=@&denyx=",
         "Internal Error: Invalid Form Field name: denyx", {}},
        {"a rule line of 256 characters", "DSNACL = 1\nDSNACL1 = sales,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&allow1=" + std::string(239, 'a'), "list full", {}},
        {"the join of the rules just fits the listener's 4096 bytes", sixteen + "DSNACL17 = x,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&allow17=" + std::string(236, 'a'), ok, {{"DSNACL17", "x," + std::string(236, 'a') + ","}}},
        {"one more byte and the listener would skip a rule", sixteen + "DSNACL17 = x,,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&allow17=" + std::string(237, 'a'), "list full", {}},
        {"so would a new rule", sixteen + "DSNACL17 = " + std::string(234, 'x') + ",,\n", "/dsnaccess_change_s.html",
         "kiv_token=@&dsn=y", "Failed to add item y to list - list full", {}},
        {"a count whose next is the overflow value", "DSNACL = 4294967294\nDSNACL1 = sales,,\n",
         "/dsnaccess_change_s.html", "kiv_token=@&dsn=spare", "Failed to add item spare to list - list full", {}},
        {"a rule out by another case", "DSNACL = 3\nDSNACL1 = a,,\nDSNACL2 = sales,1.1.1.1,\nDSNACL3 = c,,x\n",
         "/dsnaccess_remove_s.html?dsn=SALES&kiv_token=@", "", ok,
         {{"DSNACL", "2"}, {"DSNACL1", "a,,"}, {"DSNACL2", "c,,x"}, {"DSNACL3", "c,,x"}}},
        {"a rule of a name that has none", "DSNACL = 1\nDSNACL1 = a,,\n", "/dsnaccess_remove_s.html?dsn=b&kiv_token=@",
         "", ok, {{"DSNACL", "1"}, {"DSNACL1", "a,,"}}},
        {"the last rule", "DSNACL = 1\nDSNACL1 = my+dsn,,\n", "/dsnaccess_remove_s.html?dsn=my%2Bdsn&kiv_token=@",
         "", ok, {{"DSNACL", "0"}}},
        {"no rules at all", "", "/dsnaccess_remove_s.html?dsn=a&kiv_token=@", "", ok, {{"DSNACL", ""}}},
        {"an item, not the item it ends", "DSNACL = 1\nDSNACL1 = s,ab|a,\n",
         "/dsnaccess_remove_s.html?allow1=a&kiv_token=@", "", ok, {{"DSNACL1", "s,ab,"}}},
        {"the first item", "DSNACL = 1\nDSNACL1 = s,,a|b\n", "/dsnaccess_remove_s.html?deny1=a&kiv_token=@", "", ok,
         {{"DSNACL1", "s,,b"}}},
        {"a missing item", "DSNACL = 1\nDSNACL1 = s,a,\n", "/dsnaccess_remove_s.html?deny1=a&kiv_token=@", "",
         "Failed to remote ACL item", {}},
        {"an item of a rule past the count", "DSNACL = 1\nDSNACL1 = s,a,\nDSNACL2 = t,a,\n",
         "/dsnaccess_remove_s.html?allow2=a&kiv_token=@", "", "Internal Error: Invalid Form Field name: allow2", {}},
        {"neither word", "", "/dsnaccess_remove_s.html?x=1&kiv_token=@", "",
         "Invalid request - expected get data with &quot;dsn&quot;,&quot;allow&quot; or &quot;deny&quot; and "
         "received x=1",
         {}},
        {"only the token", "", "/dsnaccess_remove_s.html?kiv_token=@", "",
         "Expected some get data - none found (location 5174)", {}},
    };
    // Two limits are at work. A rule's line: 10 for "DSNACL1 = ", 6 for "sales,", 239 and a comma
    // make 256, one too many. The join: 3855, a separator and a rule of 239 make 4095, which fits;
    // an item longer by one makes 4096. For the new rule, 3855 + 1 + 236 is 4092, and a separator
    // with "y,," again makes 4096. The expected text for the control character is split in two
    // because the "b" would otherwise be read as part of the hex escape.
    run_edits(cases);
}

TEST_F(AccessPages, ACountOfRulesNearTheOverflowCostsOneRead)
{
    // The count is the highest usable one, with rules at its two ends. Code that tried each number
    // in turn would need over four billion lookups, so the time limit below catches a loop over
    // the count.
    settings("DSNACL = 4294967294\nDSNACL1 = sales,,\nDSNACL4294967294 = last,,\n");
    const auto start = std::chrono::steady_clock::now();
    const answer a = ask("/access_control.html");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    EXPECT_NE(a.page.find("name=\"allow1\""), std::string::npos);
    EXPECT_NE(a.page.find("name=\"deny4294967294\""), std::string::npos);
    std::vector<dsnacl_list_node> rules;
    // Returns the count the file states, not the number of rules found: here over four billion
    // against two nodes. The LL keeps the comparison in 64 bits.
    EXPECT_EQ(read_dsnacl_list(&rules, nullptr, nullptr, nullptr), 4294967294LL);
    // ASSERT, since the next line indexes the second element.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].number, 4294967294u);
    // The largest 32-bit value is read as no rules at all. The vector still holds the two nodes of
    // the previous read, so the check for an empty one also proves that the function clears it.
    settings("DSNACL = 4294967295\nDSNACL1 = sales,,\n");
    EXPECT_EQ(read_dsnacl_list(&rules, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(rules.empty());
}

TEST_F(AccessPages, AWriteTheFileDoesNotTakeIsInternalError3)
{
    // No {Settings}: the write leaves the file as it was, yet succeeds.
    lay(settings_file, "{Other}\nX = 1\n");
    answer a = ask("/access_change_s.cgi", "kiv_token=@&allow=10.0.0.1");
    EXPECT_NE(a.page.find("Failed to set key - AllowList is not in {Settings} after writing it"), std::string::npos)
        << a.page;
    // The failure must replace the success message, not appear beside it.
    EXPECT_EQ(a.page.find("Successful"), std::string::npos);
    // A file that cannot be moved aside: removing a rule reports it.
    settings("DSNACL = 2\nDSNACL1 = a,,\nDSNACL2 = b,,\n");
    // Taken before the rename is blocked, to show afterwards that a failed removal left each rule
    // in place.
    const std::string was = file_text(settings_file);
    // An earlier write may have left a plain file of this name, and create_directories fails where
    // a file is in the way.
    fs::remove(settings_file + "~");
    // A file cannot be renamed onto a directory, and the entry inside keeps the directory from
    // being removed as an empty one.
    fs::create_directories(settings_file + "~/held");
    a = ask("/dsnaccess_remove_s.html?dsn=a&kiv_token=@");
    // Cleared right after the request, since the directory would make the writes of later tests
    // fail too.
    fs::remove_all(settings_file + "~");
    EXPECT_NE(a.page.find("Failed to set key - Failed to rename"), std::string::npos) << a.page;
    EXPECT_EQ(file_text(settings_file), was);
}

TEST_F(AccessPages, TheGuardRefusesBeforeAnythingIsWritten)
{
    // Unlike an edit case, this one carries its own header fields and an expected result, because
    // a refusal here shows in the return value and the status and not only on the page.
    struct guard_case {
        const char *what;
        std::string target;
        std::string body;
        std::string fields;
        int result;
        int status;
    };
    const std::string host = "Host: 127.0.0.1:8890\r\n";
    // The token and the origin are checked separately: a right token does not excuse a foreign
    // Origin or Referer, and "null" counts as foreign. When the token is given twice the first one
    // decides, so appending a right one does not help. The last case sends the same kind of form
    // with everything in order, which shows that the refusals come from the guard and not from the
    // request's shape.
    const guard_case cases[] = {
        {"no token", "/access_change_s.cgi", "allow=10.0.0.1", host, -1, HTTP_FORBIDDEN},
        {"a wrong token", "/access_change_s.cgi", "allow=10.0.0.1&kiv_token=00", host, -1, HTTP_FORBIDDEN},
        {"a foreign Origin", "/dsnaccess_change_s.html", "dsn=x&kiv_token=@", host + "Origin: http://evil.example\r\n",
         -1, HTTP_FORBIDDEN},
        {"Origin null", "/access_change_s.cgi", "allow=10.0.0.1&kiv_token=@", host + "Origin: null\r\n", -1,
         HTTP_FORBIDDEN},
        {"a remover without token", "/access_remove_s.cgi?allow=1.2.3.4", "", host, -1, HTTP_FORBIDDEN},
        {"a remover with the token from a foreign page", "/dsnaccess_remove_s.html?dsn=a&kiv_token=@", "",
         host + "Referer: http://evil.example/x.html\r\n", -1, HTTP_FORBIDDEN},
        {"the token given twice, the first wrong", "/access_remove_s.cgi?kiv_token=0&allow=1.2.3.4&kiv_token=@", "",
         host, -1, HTTP_FORBIDDEN},
        {"the token and this server's Origin", "/access_change_s.cgi", "allow=10.0.0.1&kiv_token=@",
         host + "Origin: http://127.0.0.1:8890\r\n", 0, HTTP_OK},
    };
    for (const guard_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Holds the very address and rule that the removers name. Had one got past the guard, the
        // file would differ; on an empty file the comparison would prove nothing.
        settings("AllowList = 1.2.3.4\nDSNACL = 1\nDSNACL1 = a,,\n");
        const std::string was = file_text(settings_file);
        const answer a = ask(c.target, c.body, c.fields);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.status, c.status);
        if (c.status == HTTP_FORBIDDEN) {
            EXPECT_EQ(file_text(settings_file), was);
        } else {
            EXPECT_EQ(setting("AllowList"), "1.2.3.4 10.0.0.1");
        }
    }
}

TEST_F(AccessPages, TheListenerReadsWhatThePagesWrote)
{
    settings("");
    // ASSERT, because the reads further down rest on each of these writes.
    ASSERT_NE(ask("/access_change_s.cgi", "kiv_token=@&allow=192.168.1.0/255.255.255.0&deny=192.168.1.66").page.find(
                  "Successful"),
              std::string::npos);
    // The rule has to be written before the next request: deny1 is accepted only once a rule with
    // key 1 exists.
    ASSERT_NE(ask("/dsnaccess_change_s.html", "kiv_token=@&dsn=Sales").page.find("Successful"), std::string::npos);
    ASSERT_NE(ask("/dsnaccess_change_s.html", "kiv_token=@&deny1=10.0.0.0/255.0.0.0&deny1=fred").page.find(
                  "Successful"),
              std::string::npos);
    // Installed ahead of the first read, whose joined rule text is checked below.
    kivs_install_dsn_acl_builder();
    const char *message = nullptr;
    ASSERT_EQ(read_listener_settings(true, &message), 0) << message;
    EXPECT_STREQ(ini_allow_list, "192.168.1.0/255.255.255.0");
    EXPECT_STREQ(ini_deny_list, "192.168.1.66");
    // The name keeps the case it was entered in, the allow part is empty, and the two deny1 fields
    // of one form are joined by a bar in the order sent.
    EXPECT_STREQ(ini_dsn_acl, "Sales,,10.0.0.0/255.0.0.0|fred");
    // The source is asked for in lower case although the rule says "Sales". The first user comes
    // from the denied network and gets -1, the second is denied by name from another network and
    // gets -2, and a client that matches neither gets 0.
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "10.0.0.9"), -1);
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "fred", "192.168.1.5"), -2);
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "192.168.1.5"), 0);
    // Removed again, the rule is gone for the listener too.
    ask("/dsnaccess_remove_s.html?dsn=sales&kiv_token=@");
    // Read again, so that the checks below run on the file as the removal left it.
    ASSERT_EQ(read_listener_settings(true, &message), 0) << message;
    EXPECT_STREQ(ini_dsn_acl, "");
    // The same client was refused above; without a rule for the source it is let in.
    EXPECT_EQ(check_dsn_access(nullptr, "sales", "joe", "10.0.0.9"), 0);
}

TEST(AccessListSurgery, ItemsOfListsAndRuleParts)
{
    // Extra blanks around items are skipped and case is ignored, but only a whole item counts: an
    // address that merely starts with the one sought gives 0. A null list has its own code, -2.
    EXPECT_EQ(ip_exists_in_list(" 10.0.0.1  ab", "AB"), 1);
    EXPECT_EQ(ip_exists_in_list("10.0.0.11", "10.0.0.1"), 0);
    EXPECT_EQ(ip_exists_in_list(nullptr, "a"), -2);
    // Leading blanks and those after the removed item go with it. When the last item is removed,
    // the blank before it stays, as the next line shows.
    EXPECT_EQ(remove_list_item("  a b", "a"), "b");
    EXPECT_EQ(remove_list_item("ab a", "a"), "ab ");
    struct part_case {
        const char *part;
        const char *item;
        int result;
        const char *after;
    };
    // An item ends at a bar or at a blank, so "a" is found in "a b|c" but not in "ba|ab". Blanks
    // after the item go with it, and so does one bar, which leaves neither a doubled nor a
    // dangling bar. One call takes out one occurrence: "x|a|a" keeps an "a". If nothing matches,
    // the result is -1 and the part stays as it was.
    const part_case cases[] = {
        {"ab|a", "a", 0, "ab"},       {"a|b", "a", 0, "b"},     {"b|a  |c", "a", 0, "b|c"},
        {"a", "a", 0, ""},            {"ba|ab", "a", -1, "ba|ab"}, {"", "a", -1, ""},
        {"a b|c", "a", 0, "b|c"},     {"x|a|a", "a", 0, "x|a"},
    };
    for (const part_case &c : cases) {
        // The function edits its argument in place, so each case works on a copy.
        std::string part = c.part;
        EXPECT_EQ(remove_acl_item(&part, c.item), c.result) << c.part;
        EXPECT_EQ(part, c.after) << c.part;
    }
}

}  // namespace
