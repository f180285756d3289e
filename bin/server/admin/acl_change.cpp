/*
 * Carries a settings change from the request to the stored value and the answer page.
 * acl_change_frame must return 1 before a handler touches a setting; it checks the logon, loads
 * the template, reads the fields and has the change token verified. Form pages run through
 * acl_change_each_field, which calls a handler for one field after another, while a link page
 * calls the frame itself and then reads and writes the setting. The helpers put their own error
 * into page, so a caller that gets false just returns.
 */
#include "admin/acl_change.h"

#include "admin/http_answer.h"
#include "admin/http_guard.h"
#include "admin/http_logon.h"
#include "admin/http_parse.h"
#include "admin/http_process.h"
#include "admin/http_request.h"
#include "admin/page_template.h"
#include "admin/settings_write.h"
#include "admin/uri_table.h"

#include <cstdio>

namespace {

constexpr std::string_view token_name = KIVS_CHANGE_TOKEN_FIELD;

std::string decoded(std::string_view text)
{
    // Works on its own copy, since decoding overwrites the text in place, and cuts the copy at the
    // terminator that decoding leaves.
    std::string value(text);
    urlunencode(value.data());
    value.resize(std::char_traits<char>::length(value.c_str()));
    return value;
}

}  // namespace

std::optional<std::string> take_change_token(attr_pairs *pairs)
{
    std::optional<std::string> token;
    // The loop header has no increment because erase already returns the next field; advancing
    // again would skip one.
    for (auto it = pairs->begin(); it != pairs->end();) {
        if (it->name != token_name) {
            ++it;
            continue;
        }
        // The optional is tested, not the text, so a first token with an empty value still counts
        // and a later one cannot take its place.
        if (!token)
            token = it->value;
        it = pairs->erase(it);
    }
    return token;
}

std::string take_query_token(std::string_view query, std::optional<std::string> *token)
{
    std::string rest;
    while (true) {
        const std::size_t amp = query.find('&');
        // Without another "&" amp is npos and substr takes all that is left, which makes the last
        // segment need no special case.
        const std::string_view segment = query.substr(0, amp);
        const std::size_t eq = segment.find('=');
        if (eq != std::string_view::npos && segment.substr(0, eq) == token_name) {
            if (!*token)
                *token = decoded(segment.substr(eq + 1));
        } else if (!segment.empty()) {
            if (!rest.empty())
                rest += '&';
            rest += segment;
        }
        if (amp == std::string_view::npos)
            return rest;
        query.remove_prefix(amp + 1);
    }
}

int acl_change_frame(const uri_entry *row, http_request *request, char *page, std::size_t *length,
                     std::vector<char> *tmpl, attr_pairs *pairs, std::optional<std::string> *query)
{
    if (!authorised(request, page, length))
        return 0;
    tmpl->assign(HTTP_TEMPLATE_SIZE, '\0');
    if (load_template(row->template_name, tmpl->data(), tmpl->size(), request) != 0)
        return -1;
    std::optional<std::string> token;
    // A non-null pairs means a form body; otherwise query must be given, as it is written through
    // when the request has one.
    if (pairs != nullptr) {
        char buffer[HTTP_POST_SIZE];
        const char *body = nullptr;
        std::size_t body_length = 0;
        if (read_post_data(request, buffer, sizeof buffer, &body, &body_length) != 0)
            return -1;
        if (split_form_fields(body, body_length, pairs) != 0) {
            kivs_add_internal_error(HTTP_ERROR_INTERNAL, "split_form_fields", nullptr, page, length);
            return 0;
        }
        token = take_change_token(pairs);
    } else if (request->query) {
        *query = take_query_token(*request->query, &token);
    }
    // The guard runs last because the token is known only after the fields are read. A missing
    // token goes in as null, and the guard decides on that too.
    if (!kivs_change_allowed(request, token ? token->c_str() : nullptr)) {
        // Callers return at once on any result but 1, so the fields are released here.
        if (pairs != nullptr)
            freeup_attr_pairs(pairs);
        request->status = HTTP_FORBIDDEN;
        return -1;
    }
    return 1;
}

bool acl_read_setting(registry *reg, const char *key, std::size_t size, std::string *value, char *page,
                      std::size_t *length)
{
    std::vector<char> buffer(size, '\0');
    // The size limits what is read, and the empty default makes a key that was never set look like
    // an empty list.
    if (get_profile_string(reg, KIVS_SETTINGS_STYLE, KIVS_SETTINGS_SECTION, key, "", buffer.data(),
                           static_cast<int>(buffer.size())) != 0) {
        kivs_add_internal_error(HTTP_ERROR_INTERNAL, "get_profile_string", nullptr, page, length);
        return false;
    }
    value->assign(buffer.data());
    return true;
}

void acl_list_full(std::string_view item, char *page, std::size_t *length)
{
    kivs_add_html_error("Failed to add item " + std::string(item) + " to list - list full", page, length);
}

bool acl_write_setting(registry *reg, const char *key, const std::string &value, const char *added_item,
                       char *page, std::size_t *length)
{
    switch (kivs_write_setting(reg, key, value.c_str())) {
    case setting_write::ok:
        return true;
    case setting_write::too_long:
        if (added_item != nullptr) {
            acl_list_full(added_item, page, length);
        } else {
            char text[128];
            std::snprintf(text, sizeof text, "the line of %s would pass %zu characters", key, KIVS_SETTING_LINE_MAX);
            kivs_add_internal_error(HTTP_ERROR_SET_KEY, text, nullptr, page, length);
        }
        return false;
    case setting_write::failed:
        // Leaves the switch for the shared error below, which shows the registry's own error text.
        break;
    }
    kivs_add_internal_error(HTTP_ERROR_SET_KEY, registry_error(reg), nullptr, page, length);
    return false;
}

void acl_success_page(const std::vector<char> &tmpl, char *page, std::size_t *length)
{
    const page_entity entities[] = {{"&kiv_text;", ACL_UPDATE_OK}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    // Reached only after the writes have succeeded, so the change is announced once per request
    // and not once per field.
    notify_changed_config();
}

std::size_t acl_rule_breaker(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes above 0x7F would be negative and pass for control
        // characters; as unsigned they are let through, so UTF-8 text is accepted.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ',' || c == '|' || c < 0x20 || c == 0x7F)
            return i;
    }
    return std::string_view::npos;
}

int acl_change_each_field(const uri_entry *row, http_request *request, char *page, std::size_t *length,
                          acl_field_change change)
{
    std::vector<char> tmpl;
    attr_pairs fields;
    if (const int go = acl_change_frame(row, request, page, length, &tmpl, &fields, nullptr); go != 1)
        return go;
    const sysreg_handle reg = get_sysreg_handle(page, length);
    // Starts as false without a registry handle, so no field is acted on and the page set by
    // get_sysreg_handle stays. With a handle and no fields at all, the success page is shown.
    bool done = static_cast<bool>(reg);
    for (const attr_pair &field : fields) {
        if (!done || !change(reg.get(), request, field, page, length)) {
            done = false;
            break;
        }
    }
    // Both outcomes of the loop come through here, so the fields are released whether or not a
    // change failed.
    freeup_attr_pairs(&fields);
    if (done)
        acl_success_page(tmpl, page, length);
    return 0;
}
