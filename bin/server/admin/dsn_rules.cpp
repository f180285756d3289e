// The data-source rules: reading them, the rule form, and the pages that add
// and remove rules and their items.
#include "admin/dsn_rules.h"

#include "admin/acl_change.h"
#include "admin/data_source_list.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_guard.h"
#include "admin/http_page.h"
#include "admin/http_parse.h"
#include "admin/http_process.h"
#include "admin/http_request.h"
#include "admin/settings_write.h"
#include "admin/uri_pages.h"
#include "access/dsn_acl.h"
#include "settings/server_settings.h"
#include "settings/settings_section.h"

#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>

namespace {

// Serves as the key of the count and as the prefix of the rule keys: DSNACL holds how many,
// DSNACL1 and onwards hold the rules.
constexpr char count_key[] = "DSNACL";
constexpr std::size_t count_size = 40;  // DSNACL is read into this many bytes
constexpr int location_no_query = 5174;

std::string rule_key(std::uint32_t k)
{
    return count_key + std::to_string(k);
}

// The reverse of the split in read_dsnacl_list. Both commas are written even when a part is empty,
// so a rule for sales without items becomes "sales,,".
std::string rule_value(const dsnacl_list_node &rule)
{
    return rule.dsn + "," + rule.allow + "," + rule.deny;
}

// Adding, removing and the select of data sources all compare names through this, so they agree
// that Sales and SALES are one data source.
bool same_name(const std::string &a, const std::string &b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// '|'-separated items of a part, up to the first empty one.
std::uint32_t item_count(std::string_view part)
{
    // Differs from part_items on an empty item: "a|b||c" counts 2 here, because the count stops at
    // the empty one, while part_items skips it and returns three.
    std::uint32_t n = 0;
    while (!part.empty()) {
        const std::size_t bar = part.find('|');
        if (bar == 0)
            break;
        ++n;
        if (bar == std::string_view::npos)
            break;
        part.remove_prefix(bar + 1);
    }
    return n;
}

// The non-empty '|'-separated items of a part.
std::vector<std::string_view> part_items(std::string_view part)
{
    // The views point into the caller's text and must not outlive it.
    std::vector<std::string_view> items;
    while (!part.empty()) {
        const std::size_t bar = part.find('|');
        if (bar != 0)
            items.push_back(part.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        part.remove_prefix(bar + 1);
    }
    return items;
}

// A whole number as the count of DSNACL reads: 0 for anything else and for
// the overflow value.
std::uint32_t rule_count(const std::string &text)
{
    const char *end = nullptr;
    const std::uint32_t n = kivs_strtoul32(text.c_str(), &end, 0);
    // Refuses text with no number at its start and text with anything after the number, so "12x"
    // gives 0. With a count of 0, rule_of_number accepts no rule number at all.
    return end == text.c_str() || *end != '\0' || n == INI_NUMBER_OVERFLOW ? 0 : n;
}

// k of a field or link name ("allow3"): decimal digits as "%u" writes them,
// of a rule among 1..n that holds one.
const dsnacl_list_node *rule_of_number(std::string_view digits, const std::vector<dsnacl_list_node> &rules,
                                       long long n)
{
    // Ten digits are enough for any 32-bit number and keep stoull from overflowing, which would
    // throw. A leading zero is refused, so "03" is not a second spelling of rule 3.
    if (digits.empty() || digits.size() > 10 || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return nullptr;
    const unsigned long long k = std::stoull(std::string(digits));
    if (k < 1 || k > static_cast<unsigned long long>(n))
        return nullptr;
    // Searched by number and not used as an index, since a number within the count may have no
    // rule in the list.
    for (const dsnacl_list_node &rule : rules)
        if (rule.number == k)
            return &rule;
    return nullptr;
}

void invalid_field(std::string_view name, char *page, std::size_t *length)
{
    kivs_add_html_error("Internal Error: Invalid Form Field name: " + std::string(name), page, length);
}

// A rule's name or item that would break its fields, or a name the listener
// drops: the invalid-address answer. True when the value may be written.
bool rule_text_allowed(http_request *request, const attr_pair &field, std::size_t max, char *page,
                       std::size_t *length)
{
    const std::size_t bad = acl_rule_breaker(field.value);
    std::string text = "Invalid address " + field.value + " for " + field.name;
    // Two failures share this answer: a character that would break the rule, quoted from its
    // position on, or a value longer than max. Passing npos as max, as add_item does, leaves only
    // the character test.
    if (bad != std::string::npos)
        text += " - invalid chr at \"" + field.value.substr(bad) + "\"";
    else if (field.value.size() <= max)
        return true;
    form_error(request, HTTP_OK, page, length, "Invalid IP", text);
    return false;
}

// True when the rules, with key k holding value, all find room in the
// listener's joined text.
bool rules_fit(const std::vector<dsnacl_list_node> &rules, std::uint32_t k, const std::string &value)
{
    // Builds the list as it would look after the change. With rules 1, 2 and 4, k of 2 replaces
    // the second, k of 3 goes in before 4, and k of 5 is appended. This relies on the rules being
    // in ascending order of number.
    std::vector<enumerated_item> items;
    bool placed = false;
    for (const dsnacl_list_node &rule : rules) {
        if (!placed && rule.number >= k) {
            items.push_back({k, value});
            placed = true;
            if (rule.number == k)
                continue;
        }
        items.push_back({rule.number, rule_value(rule)});
    }
    if (!placed)
        items.push_back({k, value});
    // Only the number of items left out matters here; the joined text itself is dropped.
    std::size_t skipped = 0;
    join_enumerated(items, count_key, sizeof ini_dsn_acl, nullptr, &skipped);
    return skipped == 0;
}

// Checks the value, then duplicates, then the room, and writes only after all three have passed. A
// false return means nothing more is to be done for this field.
bool add_rule(registry *reg, http_request *request, const attr_pair &field, char *page, std::size_t *length)
{
    if (!rule_text_allowed(request, field, KIVS_DSN_ACL_NAME_MAX, page, length))
        return false;
    std::vector<dsnacl_list_node> rules;
    const long long n = read_dsnacl_list(&rules, page, length, nullptr);
    if (n < 0)
        return false;
    for (const dsnacl_list_node &rule : rules)
        if (same_name(rule.dsn, field.value)) {
            kivs_add_html_error("DSN \"" + field.value + "\" already specified", page, length);
            return false;
        }
    // The new number follows the stored count and not the number of rules read, so a gap is not
    // filled: a count of 3 gives DSNACL4 even if DSNACL2 is absent.
    const auto k = static_cast<std::uint32_t>(n + 1);
    const std::string value = field.value + ",,";
    // This number cannot be used as a count, because rule_count reads it back as 0 and the rules
    // would no longer be counted.
    if (k == INI_NUMBER_OVERFLOW || !rules_fit(rules, k, value)) {
        acl_list_full(field.value, page, length);
        return false;
    }
    // The rule before the count, so that the listener never counts a key
    // that is not written yet.
    const std::string key = rule_key(k);
    kivs_http_log("Setting %s to %s\n", key.c_str(), value.c_str());
    if (!acl_write_setting(reg, key.c_str(), value, field.value.c_str(), page, length))
        return false;
    // If this write fails, the rule's key exists but lies beyond the count. The next added rule
    // gets the same number and overwrites it.
    const std::string count = std::to_string(k);
    kivs_http_log("Setting %s to %s\n", count_key, count.c_str());
    return acl_write_setting(reg, count_key, count, field.value.c_str(), page, length);
}

bool add_item(registry *reg, http_request *request, const attr_pair &field, bool allow, char *page,
              std::size_t *length)
{
    std::vector<dsnacl_list_node> rules;
    const long long n = read_dsnacl_list(&rules, page, length, nullptr);
    if (n < 0)
        return false;
    // Cuts off the word, five letters for allow and four for deny, so "allow3" leaves "3".
    // change_rule has made sure that the name is longer than its word.
    const dsnacl_list_node *found = rule_of_number(std::string_view(field.name).substr(allow ? 5 : 4), rules, n);
    if (found == nullptr) {
        invalid_field(field.name, page, length);
        return false;
    }
    // The form has a text box for each part of each rule, so blank ones are normal and count as
    // taken. The name has been checked before this, so a blank field with a wrong number is still
    // refused.
    if (field.value.empty())
        return true;
    if (!rule_text_allowed(request, field, std::string::npos, page, length))
        return false;
    const std::string key = rule_key(found->number);
    kivs_http_log(allow ? "allow:\n" : "deny:\n");
    kivs_http_log("\tvalue = /%s/\n", field.value.c_str());
    // Works on a copy, so the list keeps the stored values until rules_fit puts the new value in
    // at this rule's number.
    dsnacl_list_node rule = *found;
    kivs_http_log("Retrieved %s= /%s/\n", key.c_str(), rule_value(rule).c_str());
    kivs_http_log("/%s/ /%s/ /%s/\n", rule.dsn.c_str(), rule.allow.c_str(), rule.deny.c_str());
    std::string &part = allow ? rule.allow : rule.deny;
    // The bar goes only between items: an empty part becomes "a", and "a" becomes "a|b".
    part += (part.empty() ? "" : "|") + field.value;
    const std::string value = rule_value(rule);
    // Tested before the write, so a value that does not fit leaves the stored rule as it was.
    if (!rules_fit(rules, rule.number, value)) {
        acl_list_full(field.value, page, length);
        return false;
    }
    kivs_http_log("changing %s to %s\n", key.c_str(), value.c_str());
    return acl_write_setting(reg, key.c_str(), value, field.value.c_str(), page, length);
}

// One field of the rule form: true when taken or skipped, false with the
// page set.
bool change_rule(registry *reg, http_request *request, const attr_pair &field, char *page, std::size_t *length)
{
    kivs_http_log("Doing \"%s\" = \"%s\"\n", field.name.c_str(), field.value.c_str());
    const std::string_view name = field.name;
    // The form sends two fields with this name, the select and the text box, and the one not used
    // arrives empty.
    if (name == "dsn")
        return field.value.empty() || add_rule(reg, request, field, page, length);
    // The least length leaves at least one character for the rule number after the word; the same
    // holds for deny with five.
    if (name.size() >= 6 && name.starts_with("allow"))
        return add_item(reg, request, field, true, page, length);
    if (name.size() >= 5 && name.starts_with("deny"))
        return add_item(reg, request, field, false, page, length);
    invalid_field(name, page, length);
    return false;
}

// Every rule whose name is not dsn written again as DSNACL1 ..., then the
// count.
bool remove_rule(registry *reg, const std::string &dsn, char *page, std::size_t *length)
{
    kivs_http_log("\tRemoving DSN : %s\n", dsn.c_str());
    std::vector<dsnacl_list_node> rules;
    if (read_dsnacl_list(&rules, page, length, nullptr) < 0)
        return false;
    if (rules.empty())
        return true;
    // Counts the rules kept, which also gives their new numbers. Removing b from a, b, c writes a
    // as DSNACL1, c as DSNACL2 and a count of 2; the old DSNACL3 is not deleted here but lies
    // beyond the count. All rules with the name go, and a name that matches none is no error.
    std::uint32_t written = 0;
    for (const dsnacl_list_node &rule : rules) {
        if (same_name(rule.dsn, dsn))
            continue;
        const std::string key = rule_key(++written);
        const std::string value = rule_value(rule);
        kivs_http_log("Changing: %s to %s\n", key.c_str(), value.c_str());
        // Returning at once leaves the old count in place, so the rules not yet moved are still
        // counted.
        if (!acl_write_setting(reg, key.c_str(), value, nullptr, page, length))
            return false;
    }
    return acl_write_setting(reg, count_key, std::to_string(written), nullptr, page, length);
}

bool remove_item(registry *reg, std::string_view word, std::string_view name, const std::string &item, char *page,
                 std::size_t *length)
{
    // The caller took word from the start of the same text, so name is at least as long as word. A
    // bare "allow" leaves no digits, which rule_of_number refuses.
    const std::string_view digits = name.substr(word.size());
    kivs_http_log("\tremoving DSN entry %.*s%.*s: %s\n", static_cast<int>(word.size()), word.data(),
                  static_cast<int>(digits.size()), digits.data(), item.c_str());
    std::vector<dsnacl_list_node> rules;
    const long long n = read_dsnacl_list(&rules, page, length, nullptr);
    if (n < 0)
        return false;
    const dsnacl_list_node *found = rule_of_number(digits, rules, n);
    if (found == nullptr) {
        invalid_field(name, page, length);
        return false;
    }
    dsnacl_list_node rule = *found;
    // Changes the copy only; when the item is not found, the stored rule stays untouched.
    if (remove_acl_item(word == "allow" ? &rule.allow : &rule.deny, item) != 0) {
        kivs_add_html_error("Failed to remote ACL item", page, length);
        return false;
    }
    // No test for room is needed, as the value has only become shorter.
    return acl_write_setting(reg, rule_key(rule.number).c_str(), rule_value(rule), nullptr, page, length);
}

// Both the links and the text box carry word plus rule number, such as allow3. remove_item takes
// that name apart again for a link and add_item for the box, so a change of the naming must be
// made in all three.
void rule_part_cell(std::string &form, const char *word, const dsnacl_list_node &rule, const std::string &part,
                    std::string_view token)
{
    const std::string k = std::to_string(rule.number);
    form += "<td>";
    const std::vector<std::string_view> items = part_items(part);
    if (items.empty())
        form += "&nbsp;";
    // Following a link changes the settings, so each one carries the change token that the form
    // sends as a hidden field.
    for (const std::string_view item : items)
        form += "<a href=\"/dsnaccess_remove_s.html?" + std::string(word) + k + "=" + kivs_percent_encode(item) +
                "&amp;" + KIVS_CHANGE_TOKEN_FIELD + "=" + std::string(token) + "\">" + kivs_escape_html_chrs(item) +
                "</a><br>";
    form += "<br><input type=\"text\" size=\"32\" name=\"" + std::string(word) + k +
            "\" value=\"\" align=\"bottom\"><input type=\"image\" alt=\"add\" src=\"/btn_add_sm.gif\" "
            "align=\"bottom\" border=\"0\"><br></td>";
}

// The select of the system data sources without a rule; nothing when there
// are none.
std::string data_source_select(const std::vector<dsnacl_list_node> &rules)
{
    std::string select;
    for (const system_data_source &source : kivs_system_data_sources()) {
        const std::string &dsn = source.name;
        // Opened at the first source whether or not it has a rule. When every source has one, a
        // select with just the blank option remains. That option sends an empty dsn, which
        // change_rule skips.
        if (select.empty())
            select = "<select name=\"dsn\"><option></option>";
        bool ruled = false;
        for (const dsnacl_list_node &rule : rules)
            ruled = ruled || same_name(rule.dsn, dsn);
        if (!ruled)
            select += "<option>" + kivs_escape_html_chrs(dsn) + "</option>";
    }
    if (!select.empty())
        select += "</select>";
    return select;
}

}  // namespace

// Returns the stored count, which can be larger than the list when some numbers have no rule, or
// -1 with the error page set. Callers use the count for the next free number and as the upper
// bound of a rule number. An absent count key gives 0 and an empty list.
long long read_dsnacl_list(std::vector<dsnacl_list_node> *list, char *page, std::size_t *length, ini_trace_fn trace)
{
    list->clear();
    std::vector<ini_pair> pairs;
    if (read_brace_section(settings_file_path(), KIVS_SETTINGS_SECTION, pairs) != 0) {
        kivs_add_internal_error(HTTP_ERROR_INTERNAL, "read_dsnacl_list", nullptr, page, length);
        return -1;
    }
    const std::string *count_text = find_pair(pairs, count_key);
    if (count_text == nullptr)
        return 0;
    // Cut to 39 characters, what a buffer of count_size holds besides its ending null byte.
    const std::uint32_t n = rule_count(count_text->substr(0, count_size - 1));
    for (const enumerated_item &item : enumerated_items(pairs, count_key, n)) {
        const std::string key = rule_key(item.number);
        if (trace != nullptr)
            trace("%s = %s\n", key.c_str(), item.value.c_str());
        const std::string fields = enumerated_fields(item.value, key.c_str(), trace);
        // The first two commas divide the fields. In "sales,a|b,c" they stand at 5 and 9, so the
        // name is sales, allow takes the three characters from 6, "a|b", and deny is "c". Any
        // further comma stays in deny.
        const std::size_t first = fields.find(',');
        const std::size_t second = fields.find(',', first + 1);
        dsnacl_list_node rule;
        rule.number = item.number;
        rule.dsn = fields.substr(0, first);
        rule.allow = fields.substr(first + 1, second - first - 1);
        rule.deny = fields.substr(second + 1);
        const std::string *parts[] = {&rule.dsn, &rule.allow, &rule.deny};
        for (unsigned t = 0; t < 3; ++t) {
            if (trace != nullptr)
                trace("Processing token %u = /%s/\n", t, parts[t]->c_str());
            // Token 0 is the name and is left out; the larger of the allow and deny counts wins.
            if (t > 0)
                rule.max_items = std::max(rule.max_items, item_count(*parts[t]));
        }
        if (trace != nullptr)
            trace("Max items %u\n", static_cast<unsigned>(rule.max_items));
        list->push_back(std::move(rule));
    }
    return n;
}

// Removes the first whole match and returns 0, or returns -1 with the part unchanged. An equal
// item further on stays.
int remove_acl_item(std::string *part, std::string_view item)
{
    if (part == nullptr || item.empty())
        return -1;
    std::string &p = *part;
    // Goes on one character after a match that is only a piece of a longer item. Looking for "a"
    // in "ab|a", the match at 0 is followed by b and passed over; the one at 3 is taken.
    for (std::size_t at = p.find(item); at != std::string::npos; at = p.find(item, at + 1)) {
        std::size_t end = at + item.size();
        // An item starts at the beginning or after a bar, and ends at a bar, a blank or the end of
        // the text.
        if ((at != 0 && p[at - 1] != '|') || (end != p.size() && p[end] != '|' && p[end] != ' '))
            continue;
        while (end < p.size() && p[end] == ' ')
            ++end;
        // One bar has to go with the item. Taking b from "a|b|c" erases the bar before it and
        // leaves "a|c"; taking a, which has none before it, erases the bar after it and leaves
        // "b|c".
        if (at > 0)
            p.erase(at - 1, end - at + 1);
        else
            p.erase(0, end < p.size() && p[end] == '|' ? end + 1 : end);
        return 0;
    }
    return -1;
}

// Builds one table inside one form, so a single submit sends the boxes of all rules together.
// Names and items are links to the remove page: a name removes its whole rule, an item only
// itself.
std::string dsn_rule_form(const std::vector<dsnacl_list_node> &rules, std::string_view token)
{
    std::string form =
        "<center><form action=\"dsnaccess_change_s.html\" method=post enctype=\"text/html\">"
        "<input type=\"hidden\" name=\"" + std::string(KIVS_CHANGE_TOKEN_FIELD) + "\" value=\"" +
        kivs_escape_html_chrs(token) + "\">"
        "<table border=\"1\"><tr><th align=\"center\" colspan=\"3\">DSN Access Control&nbsp;<a href=\"#dsn_acl\">"
        "<img src=\"/help2.gif\" alt=\"help\" border=\"0\"></a></th></tr>"
        "<tr><td class=\"header\" align=\"left\">DSN</td><td class=\"header\" align=\"left\">Allowed Access</td>"
        "<td class=\"header\" align=\"left\">Denied Access</td></tr>";
    for (const dsnacl_list_node &rule : rules) {
        form += "<tr><td align=\"top\"><a href=\"/dsnaccess_remove_s.html?dsn=" + kivs_percent_encode(rule.dsn) +
                "&amp;" + KIVS_CHANGE_TOKEN_FIELD + "=" + std::string(token) + "\">" +
                kivs_escape_html_chrs(rule.dsn) + "</a></td>";
        rule_part_cell(form, "allow", rule, rule.allow, token);
        rule_part_cell(form, "deny", rule, rule.deny, token);
        form += "</tr>\r\n";
    }
    form += "<tr><td>" + data_source_select(rules);
    form += "&nbsp;</td><td>&nbsp;</td><td><input type=\"image\" alt=\"add\" src=\"/btn_submit.gif\" "
            "align=\"bottom\" border=\"0\"></td></tr>"
            "<tr><td><input type=\"text\" size=\"15\" name=\"dsn\" value=\"\"><input type=\"image\" alt=\"add\" "
            "src=\"/btn_add_sm.gif\" align=\"bottom\" border=\"0\"></td><td>&nbsp</td><td>&nbsp;</td></tr>"
            "</table></form></center>";
    return form;
}

int uri_dsnaccess_change_s(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_dsnaccess_change_s()\n");
    // change_rule is handed over as the handler for a single field; everything specific to
    // data-source rules happens there.
    return acl_change_each_field(row, request, page, length, change_rule);
}

int uri_dsnaccess_remove_s(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_dsnaccess_remove_s()\n");
    std::vector<char> tmpl;
    std::optional<std::string> query;
    // Only a result of 1 lets the request go on; any other value is passed to the caller
    // unchanged.
    if (const int go = acl_change_frame(row, request, page, length, &tmpl, nullptr, &query); go != 1)
        return go;
    if (!query || query->empty()) {
        char text[128];
        std::snprintf(text, sizeof text, "Expected some get data - none found (location %d)", location_no_query);
        kivs_add_html_error(text, page, length);
        return 0;
    }
    std::string_view word;
    // No word is the start of another, so at most one matches and their order does not matter.
    for (const std::string_view w : {"dsn", "allow", "deny"})
        if (query->starts_with(w))
            word = w;
    if (word.empty()) {
        kivs_add_html_error(
            "Invalid request - expected get data with \"dsn\",\"allow\" or \"deny\" and received " + *query, page,
            length);
        return 0;
    }
    // The first equals sign divides name and value, so later ones belong to the value.
    const std::size_t eq = query->find('=');
    if (eq == std::string::npos) {
        kivs_add_html_error("Missing get data value in \"" + *query + "\"", page, length);
        return 0;
    }
    // This view points into the query, so the decoding below works on a separate copy.
    const std::string_view name = std::string_view(*query).substr(0, eq);
    // The link carries the value percent-encoded.
    std::string value = query->substr(eq + 1);
    // Decodes in place, which can shorten the text. The string keeps its old size until the resize
    // cuts it at the first null byte.
    urlunencode(value.data());
    value.resize(std::strlen(value.c_str()));
    // Opened only after the request has passed its checks, so a malformed query never gets as far
    // as the settings.
    const sysreg_handle reg = get_sysreg_handle(page, length);
    if (!reg)
        return 0;
    bool done = false;
    if (word == "dsn") {
        // A rule is removed by its name in the value, so the field must be exactly dsn; a name
        // such as dsn1 is refused.
        if (name.size() != word.size())
            invalid_field(name, page, length);
        else
            done = remove_rule(reg.get(), value, page, length);
    } else {
        done = remove_item(reg.get(), word, name, value, page, length);
    }
    // The success page is written only after a change that went through; otherwise the page keeps
    // the error set by the step that failed. Both cases return 0, as the page is ready to send.
    if (done)
        acl_success_page(tmpl, page, length);
    return 0;
}
