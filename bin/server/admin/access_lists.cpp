// The access-list page and the address-list editors.
#include "admin/access_lists.h"

#include "admin/acl_change.h"
#include "admin/dsn_rules.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_guard.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_parse.h"
#include "admin/http_process.h"
#include "admin/http_request.h"
#include "admin/page_template.h"
#include "admin/settings_write.h"
#include "admin/tokenize.h"
#include "admin/uri_pages.h"
#include "access/ip_syntax.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr std::size_t list_size = 4096;  // AllowList and DenyList are read into this many bytes
constexpr int location_no_query = 4729;
constexpr int location_bad_field = 4564;

// The blank-separated items of a list.
std::vector<std::string> list_items(const std::string &list)
{
    std::vector<std::string> items;
    // The tokenizer takes a writable, terminated string, so it works on a copy and the caller's
    // list stays as it was.
    std::vector<char> copy(list.begin(), list.end());
    copy.push_back('\0');
    char *save = nullptr;
    for (char *item = safe_strtok(copy.data(), " ", &save); item != nullptr; item = safe_strtok(nullptr, " ", &save))
        items.emplace_back(item);
    return items;
}

// The removal links of a list ("&nbsp;" for an empty one).
std::string removal_links(const std::string &list, const char *field)
{
    const std::vector<std::string> items = list_items(list);
    if (items.empty())
        return "&nbsp;";
    // Removal is a plain link, so the change token that acl_change_frame looks for has to travel
    // in each link's query. The item is percent-encoded for the query and HTML-escaped for
    // display.
    const std::string token = kivs_change_token();
    std::string links;
    for (const std::string &item : items)
        links += "<a href=\"/access_remove_s.cgi?" + std::string(field) + "=" + kivs_percent_encode(item) +
                 "&amp;" + KIVS_CHANGE_TOKEN_FIELD + "=" + token + "\">" + kivs_escape_html_chrs(item) + "</a><br>";
    return links;
}

const char *list_key(std::string_view field)
{
    return field.starts_with("allow") ? "AllowList" : "DenyList";
}

// One field of the add form: true when it was taken (or skipped), false
// with the page set.
bool add_address(registry *reg, http_request *request, const attr_pair &field, char *page, std::size_t *length)
{
    kivs_http_log("Doing \"%s\" = \"%s\"\n", field.name.c_str(), field.value.c_str());
    if (field.name != "allow" && field.name != "deny") {
        char text[512];
        std::snprintf(text, sizeof text, "Internal Error: Invalid Form Field name: %.400s (location %d)",
                      field.name.c_str(), location_bad_field);
        kivs_add_html_error(text, page, length);
        return false;
    }
    // A blank field is no error, so the form can be sent with only one of its two lists filled in.
    if (field.value.empty())
        return true;
    const std::string &value = field.value;
    const char *bad = nullptr;
    if (kivs_check_netip_mask(value.c_str(), 1, &bad) != 0) {
        std::string text = "Invalid address " + value + " for " + field.name;
        // bad stays null when each character is fine but the address is incomplete, as with
        // "10.0.0"; the message then names no position.
        if (bad != nullptr)
            text += " - invalid chr at \"" + std::string(bad) + "\"";
        form_error(request, HTTP_OK, page, length, "Invalid IP", text);
        return false;
    }
    const char *key = list_key(field.name);
    std::string list;
    // The list is read again for each field, so a second field for the same list starts from the
    // stored setting and not from an earlier copy.
    if (!acl_read_setting(reg, key, list_size, &list, page, length))
        return false;
    const std::string changed = list + " " + value;
    // One byte of list_size is kept for the terminator, so a list may have at most 4095 characters
    // and still be read back whole. This test comes before the duplicate test, so a full list is
    // reported as full even for an item it already holds.
    if (changed.size() > list_size - 1 || !kivs_setting_fits(key, changed.c_str())) {
        acl_list_full(value, page, length);
        return false;
    }
    if (ip_exists_in_list(list.c_str(), value.c_str()) == 1) {
        form_error(request, HTTP_OK, page, length, "ACL Modification Error",
                   "Item " + value + " not added to list - already exists");
        return false;
    }
    kivs_http_log("Changing %s to %s\n", key, changed.c_str());
    // Passing the value as the added item makes a line that is too long end in the list-full page
    // instead of an internal error.
    return acl_write_setting(reg, key, changed, value.c_str(), page, length);
}

}  // namespace

int ip_exists_in_list(const char *list, const char *item)
{
    if (list == nullptr || item == nullptr)
        return -2;
    for (const std::string &i : list_items(list))
        if (::strcasecmp(i.c_str(), item) == 0)
            return 1;
    return 0;
}

std::string remove_list_item(std::string_view list, std::string_view item)
{
    std::string out(list);
    if (!item.empty()) {
        for (std::size_t at = out.find(item); at != std::string::npos; at = out.find(item, at + 1)) {
            const std::size_t end = at + item.size();
            if ((at == 0 || out[at - 1] == ' ') && (end == out.size() || out[end] == ' ')) {
                out.erase(at, item.size());
                break;
            }
        }
    }
    // find_first_not_of gives npos for an empty or all-blank text; min turns that into the size,
    // so everything is erased and the list becomes empty. Removing the first of two items leaves a
    // blank in front, which goes here.
    out.erase(0, std::min(out.find_first_not_of(' '), out.size()));
    return out;
}

int uri_access_control(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_access_control()\n");
    if (!authorised(request, page, length))
        return 0;
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    const sysreg_handle reg = get_sysreg_handle(page, length);
    if (!reg)
        return 0;
    std::string allow;
    std::string deny;
    // Both settings are read before any page text is built; when one fails, the page already holds
    // the error and must not be filled from the template.
    if (!acl_read_setting(reg.get(), "AllowList", list_size, &allow, page, length) ||
        !acl_read_setting(reg.get(), "DenyList", list_size, &deny, page, length))
        return 0;
    std::vector<dsnacl_list_node> rules;
    if (read_dsnacl_list(&rules, page, length, nullptr) < 0)
        return 0;
    const std::string entry1 = removal_links(allow, "allow");
    const std::string entry2 = removal_links(deny, "deny");
    // The rule form gets the change token as well, since its requests are changes just like the
    // removal links.
    const std::string entry3 = dsn_rule_form(rules, kivs_change_token());
    const page_entity entities[] = {
        {"&kiv_entry1;", entry1},
        {"&kiv_entry2;", entry2},
        {"&kiv_entry3;", entry3},
        {"&kiv_token;", kivs_change_token()},
    };
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}

int uri_access_change_s(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_access_change_s()\n");
    // add_address sees just the form's own fields: the token has been taken out by then, and it
    // would otherwise be refused as an invalid field name.
    return acl_change_each_field(row, request, page, length, add_address);
}

int uri_access_remove_s(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_access_remove_s()\n");
    std::vector<char> tmpl;
    std::optional<std::string> query;
    // The null pairs argument selects the link form of the frame, which reads the query and
    // returns it without the token.
    if (const int go = acl_change_frame(row, request, page, length, &tmpl, nullptr, &query); go != 1)
        return go;
    char text[512];
    // The query is absent when the request had none, and empty when the token was all it carried.
    if (!query || query->empty()) {
        std::snprintf(text, sizeof text, "Expected some get data - none found (location %d)", location_no_query);
        kivs_add_html_error(text, page, length);
        return 0;
    }
    // This has to come before list_key, which would take any other name for the deny list.
    if (!query->starts_with("allow") && !query->starts_with("deny")) {
        kivs_add_html_error("Invalid request - expected get data with \"allow\" or \"deny\" and received " + *query,
                            page, length);
        return 0;
    }
    // The first "=" ends the name; everything after it belongs to the item.
    const std::size_t eq = query->find('=');
    if (eq == std::string::npos) {
        kivs_add_html_error("Missing get data value in \"" + *query + "\"", page, length);
        return 0;
    }
    // The link carries the item percent-encoded.
    std::string item = query->substr(eq + 1);
    urlunencode(item.data());
    // Decoding happens in place and can only be seen by its new terminator, so the string is cut
    // to that length; otherwise the leftover tail would keep the item from matching.
    item.resize(std::strlen(item.c_str()));
    const sysreg_handle reg = get_sysreg_handle(page, length);
    if (!reg)
        return 0;
    const char *key = list_key(*query);
    std::string list;
    if (!acl_read_setting(reg.get(), key, list_size, &list, page, length))
        return 0;
    // An item that is not in the list is no error: the list is written back, less any leading
    // blanks, and the success page follows.
    const std::string changed = remove_list_item(list, item);
    kivs_http_log("Changing %s to %s\n", key, changed.c_str());
    // No added item is passed, because a list-full message would make no sense for a removal.
    if (acl_write_setting(reg.get(), key, changed, nullptr, page, length))
        acl_success_page(tmpl, page, length);
    return 0;
}
