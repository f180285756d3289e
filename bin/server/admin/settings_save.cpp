// Saving the settings form (config_change_s.cgi, a POST): each field is
// checked by the kind of its row in config_flds and written into {Settings}
// as it comes; the first refused field ends the save with its message (the
// fields before it stay written, no change notice). A save whose every field
// was written tells the listener to read its settings again.
//
// Numbers are read as the settings readers read them: unsigned ones with
// 32-bit strtoul rules (so "-1" is 4294967295, the overflow value, and
// refused, while "-5" passes as 4294967291 where the row has no maximum and
// is written as "-5"), signed ones wide and then held to 32 bits, whose two
// ends stand for overflow. A value is also refused when a reader of the
// server would not take it whole (the buffer of a string setting, the
// 255-character line of the file), and a write the file did not take is an
// internal error, never a success page.
#include "access/ip_syntax.h"
#include "admin/config_fields.h"
#include "admin/http_admission.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_forms.h"
#include "admin/http_guard.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_process.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/page_template.h"
#include "admin/settings_write.h"
#include "admin/uri_pages.h"
#include "settings/ini_settings.h"
#include "settings/listener_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr char saved_text[] = "Configurable Parameters changed OK\r\n";

// One field on its way: its row, its name and value, and the bits of the
// row's checkboxes collected so far in this request.
struct field_check {
    const config_field *row;
    const std::string &name;
    const std::string &value;
    std::optional<std::uint32_t> &bits;
};

// A checked field: the value to write, or the message (markup, its values
// escaped) that ends the save.
struct checked {
    std::string value;
    std::string message;
};

std::string esc(const std::string &text)
{
    return kivs_escape_html_chrs(text);
}

checked refused(std::string message)
{
    return {{}, std::move(message)};
}

checked invalid_number(const field_check &f)
{
    return refused("Value: " + esc(f.value) + " for " + esc(f.name) + " is invalid");
}

checked out_of_range(const field_check &f)
{
    return refused("Value: " + esc(f.value) + " for " + esc(f.name) + " is out of range.<br>min=" +
                   std::to_string(f.row->min) + " max=" + std::to_string(f.row->max));
}

checked too_long(const std::string &value, const char *key)
{
    return refused(esc(value) + " for " + esc(key) + " is invalid as it is too long");
}

checked check_unsigned(const field_check &f)
{
    const char *end = nullptr;
    const std::uint32_t v = kivs_strtoul32(f.value.c_str(), &end, 0);
    if (end == f.value.c_str() || *end != '\0' || v == INI_NUMBER_OVERFLOW)
        return invalid_number(f);
    if (v < static_cast<std::uint32_t>(f.row->min) ||
        (f.row->max != 0 && v > static_cast<std::uint32_t>(f.row->max)))
        return out_of_range(f);
    return {f.value, {}};
}

checked check_signed(const field_check &f)
{
    const char *text = f.value.c_str();
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE || v >= INT32_MAX || v <= INT32_MIN)
        return invalid_number(f);
    if (v < f.row->min || (f.row->max != 0 && v > f.row->max))
        return out_of_range(f);
    return {f.value, {}};
}

checked check_directory(const field_check &f)
{
    struct stat st {};
    if (::stat(f.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refused(esc(f.value) + " for " + esc(f.row->key) + " does not exist");
    return {f.value, {}};
}

checked check_string(const field_check &f)
{
    if (f.value.size() < static_cast<std::size_t>(f.row->min))
        return refused(esc(f.value) + " for " + esc(f.row->key) + " is invalid as it is too short a string value");
    if (f.row->max > 0 && f.value.size() > static_cast<std::size_t>(f.row->max))
        return too_long(f.value, f.row->key);
    return {f.value, {}};
}

checked check_address(const field_check &f)
{
    if (f.value.empty())
        return {f.value, {}};
    const char *bad = nullptr;
    if (kivs_check_netip_mask(f.value.c_str(), f.row->min, &bad) == 0)
        return {f.value, {}};
    std::string message = esc(f.value) + " for " + esc(f.row->key) + " is not a valid IP/Network address";
    if (bad != nullptr)
        message += " - invalid character in \"" + esc(bad) + "\"";
    return refused(message);
}

// One checkbox: 0 or 1; the row's bits start from 0 at its first field of
// the request and the value written is all of them so far.
checked check_bit(const field_check &f)
{
    const char *end = nullptr;
    const std::uint32_t v = kivs_strtoul32(f.value.c_str(), &end, 0);
    if (end == f.value.c_str() || *end != '\0' || v > 1)
        return invalid_number(f);
    std::uint32_t bits = f.bits.value_or(0);
    if (v == 1)
        bits |= mask_value_from_name(f.name.c_str(), f.row);
    f.bits = bits;
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(bits));
    return {text, {}};
}

checked check_any(const field_check &f)
{
    return {f.value, {}};
}

// The check of each kind, the first kind of the row's type that is listed
// deciding.
struct kind_check {
    std::uint32_t kind;
    checked (*check)(const field_check &);
};

constexpr kind_check kind_checks[] = {
    {CFG_UNSIGNED, check_unsigned}, {CFG_SIGNED, check_signed}, {CFG_DIRECTORY, check_directory},
    {CFG_STRING, check_string},     {CFG_ADDRESS, check_address}, {CFG_BIT_MASK, check_bit},
};

checked check_field(const field_check &f)
{
    for (const kind_check &k : kind_checks)
        if ((f.row->type & k.kind) != 0)
            return k.check(f);
    return check_any(f);
}

// The most characters a text setting of the server may hold: the smallest
// buffer among the string entries of the listener's and this process's
// tables for the key (a longer value would fail those reads, and with them
// the next start); SIZE_MAX for a key they read as no text.
std::size_t reader_room(const char *key)
{
    std::size_t room = SIZE_MAX;
    for (const ini_setting *table : {kiv_ini_settings, kivs_http_ini_settings})
        for (const ini_setting *e = table; e->key != nullptr; ++e)
            if (e->type == INI_STRING && e->target_size > 0 && std::strcmp(e->key, key) == 0)
                room = std::min<std::size_t>(room, e->target_size - 1);
    return room;
}

// What a written value changes in this process at once.
void take_over(const config_field *row, const std::string &value, std::uint32_t bits)
{
    if (std::strcmp(row->key, "Flags") == 0) {
        ini_hflags = bits;
    } else if (std::strcmp(row->key, "HTTPAdmin") == 0) {
        std::snprintf(ini_http_admin, sizeof ini_http_admin, "%s", value.c_str());
    } else if (std::strcmp(row->key, "HTTPNetworkAccess") == 0) {
        std::snprintf(ini_http_acl, sizeof ini_http_acl, "%s", value.c_str());
        kivs_http_build_acl();  // an empty value leaves the list in force until a restart
    }
}

// The form's token, taken out of the fields: the guard's, not the save's.
std::optional<std::string> take_token(attr_pairs *fields)
{
    std::optional<std::string> token;
    for (auto it = fields->begin(); it != fields->end();) {
        if (it->name == KIVS_CHANGE_TOKEN_FIELD) {
            if (!token)
                token = it->value;
            it = fields->erase(it);
        } else {
            ++it;
        }
    }
    return token;
}

struct fields_guard {
    attr_pairs fields;
    ~fields_guard() { freeup_attr_pairs(&fields); }
};

// Checks and writes one field: true when it was written (or skipped), false
// after the page of its refusal or failure.
bool save_field(registry *reg, const attr_pair &field, std::optional<std::uint32_t> &bits, char *page,
                std::size_t *length)
{
    const config_field *row = find_ff_item_from_name(config_flds, field.name.c_str());
    const bool secret = row != nullptr && (row->type & CFG_PASSWORD) != 0;
    kivs_http_log("Doing \"%s\" = \"%s\"\n", field.name.c_str(), secret ? "xxxx" : field.value.c_str());
    const bool read_only_bit = row != nullptr && (row->type & CFG_BIT_MASK) != 0 &&
                               (mask_value_from_name(field.name.c_str(), row) & row->read_only_mask) != 0;
    if (row == nullptr || (row->type & CFG_READ_ONLY) != 0 || read_only_bit) {
        kivs_add_html_error("Internal Error: Invalid Form Field name " + field.name, page, length);
        return false;
    }
    if (field.value == CFG_NOT_FOUND)
        return true;
    checked c = check_field({row, field.name, field.value, bits});
    if (c.message.empty() && c.value.size() > reader_room(row->key))
        c = too_long(c.value, row->key);
    if (!c.message.empty()) {
        kivs_add_html_error_markup(c.message, page, length);
        return false;
    }
    switch (kivs_write_setting(reg, row->key, c.value.c_str())) {
    case setting_write::ok:
        take_over(row, c.value, bits.value_or(0));
        return true;
    case setting_write::too_long:
        kivs_add_html_error_markup(too_long(c.value, row->key).message, page, length);
        return false;
    case setting_write::failed:
        break;
    }
    kivs_add_internal_error(HTTP_ERROR_SET_KEY, registry_error(reg), nullptr, page, length);
    return false;
}

}  // namespace

int uri_config_change_s(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_config_change_s()\n");
    if (!authorised(request, page, length))
        return 0;
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    char buffer[HTTP_POST_SIZE];
    const char *body = nullptr;
    std::size_t body_length = 0;
    if (read_post_data(request, buffer, sizeof buffer, &body, &body_length) != 0)
        return -1;
    const sysreg_handle reg = get_sysreg_handle(page, length);
    if (!reg)
        return 0;
    fields_guard form;
    if (split_form_fields(body, body_length, &form.fields) != 0) {
        kivs_add_internal_error(HTTP_ERROR_INTERNAL, "split_form_fields", nullptr, page, length);
        return 0;
    }
    const std::optional<std::string> token = take_token(&form.fields);
    if (!kivs_change_allowed(request, token ? token->c_str() : nullptr)) {
        request->status = HTTP_FORBIDDEN;
        return -1;
    }
    std::optional<std::uint32_t> bits;  // the Flags row's, once its first field came
    for (const attr_pair &field : form.fields)
        if (!save_field(reg.get(), field, bits, page, length))
            return 0;
    notify_changed_config();
    const page_entity entities[] = {{"&kiv_text;", saved_text}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}
