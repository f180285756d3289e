/*
 * Builds the read-only page that lists the settings with the values the file holds. The handler
 * checks the logon, loads the template and opens the settings, then puts the finished table in
 * place of the template's table entity. Each row of config_flds becomes a hidden marker, a group
 * of tick and cross rows, or a key with its value. Two sets of flags decide what is hidden: those
 * the caller passes for whole rows, and the Flags value just read for its single bits.
 */
#include "admin/settings_view.h"

#include "admin/config_fields.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_process.h"
#include "admin/http_settings.h"
#include "admin/page_template.h"
#include "admin/tokenize.h"
#include "admin/uri_pages.h"
#include "registry.h"
#include "settings/ini_settings.h"
#include "settings/server_flags.h"

#include <string_view>
#include <vector>

namespace {

constexpr char tick_image[] = "<img src=\"tick_sm.gif\" alt=\"on\">";
constexpr char cross_image[] = "<img src=\"cross_sm.gif\" alt=\"off\">";
constexpr std::size_t value_size = 512;

// Only the key is escaped here; value_markup goes in as it stands, so a caller must escape text
// from the settings file first.
std::string key_value_row(std::string_view key, std::string_view value_markup)
{
    return "<tr><td>" + kivs_escape_html_chrs(key) + "</td><td>" + std::string(value_markup) + "</td></tr>\r\n";
}

// The Flags row: one row per bit name, a bit of the hide mask left out when
// the value itself has HideSensitive.
std::string bit_rows(const config_field &row, const char *value)
{
    const std::uint32_t bits = kivs_strtoul32(value, nullptr, 0);
    // The tokenizer takes a writable char pointer, so it works on a copy of the names, end byte
    // included.
    std::vector<char> names(row.bit_names, row.bit_names + std::char_traits<char>::length(row.bit_names) + 1);
    std::string out;
    char *save = nullptr;
    std::size_t position = 0;
    // position advances in the loop header, so a bit skipped by continue still uses up its mask
    // and the later names keep theirs.
    for (char *name = safe_strtok(names.data(), " ", &save); name != nullptr && position < CFG_MAX_BITS;
         name = safe_strtok(nullptr, " ", &save), ++position) {
        const std::uint32_t mask = row.masks[position];
        if ((mask & row.hide_mask) != 0 && (bits & KIVS_FLAG_HIDE_SENSITIVE) != 0)
            continue;
        out += key_value_row(name, (bits & mask) != 0 ? tick_image : cross_image);
    }
    return out;
}

std::string field_rows(const config_field &row, const char *value, std::uint32_t flags)
{
    // Tested before anything else, so a hidden row's value never reaches the page, whether it is
    // text or bits.
    if ((row.type & CFG_SENSITIVE) != 0 && (flags & KIVS_FLAG_HIDE_SENSITIVE) != 0)
        // The image tag lacks its '>' and closes a link it never opened: the
        // page has always been sent so, and browsers show the image.
        return "<tr><td>" + kivs_escape_html_chrs(row.key) +
               "</td><td><img src=\"hidden_eye.gif\" alt=\"(Hidden Field)\"</a></td></tr>\r\n";
    if (row.bit_names != nullptr)
        return bit_rows(row, value);
    // An empty value becomes a non-breaking space, so the cell still has content.
    return key_value_row(row.key, value[0] == '\0' ? std::string("&nbsp;") : kivs_escape_html_chrs(value));
}

}  // namespace

// A failed read gives nullopt and drops the rows built so far, so the caller shows either the full
// table or an error.
std::optional<std::string> settings_view_table(registry *reg, std::uint32_t flags)
{
    std::string out = "<table>\r\n<tr><th>Parameter</th><th>Value</th></tr>\r\n";
    for (const config_field *row = config_flds; row->key != nullptr; ++row) {
        char value[value_size] = {};
        const char *fallback = row->default_value != nullptr ? row->default_value : CFG_NOT_FOUND;
        if (get_profile_string(reg, KIVS_SETTINGS_STYLE, KIVS_SETTINGS_SECTION, row->key, fallback, value,
                               sizeof value) != 0)
            return std::nullopt;
        out += field_rows(*row, value, flags);
    }
    out += "</table>\r\n";
    out += "<a href=\"config_change_f.html\"><img src=\"btn_change.gif\" border=\"0\" alt=\"Change\"></a>";
    out += "<a href=\"op_config.html\"><img src=\"btn_export.gif\" border=\"0\" alt=\"Export\"></a>";
    return out;
}

int uri_configuration(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_configuration()\n");
    if (!authorised_if_auth_all(request, page, length))
        return 0;
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    const sysreg_handle reg = get_sysreg_handle(page, length);
    if (!reg)
        return 0;
    // These are the flags this process runs with; the save updates them as soon as it writes a
    // Flags value, so hiding follows without a restart.
    const std::optional<std::string> table = settings_view_table(reg.get(), ini_hflags);
    if (!table) {
        *length = 0;
        kivs_add_internal_error(HTTP_ERROR_INTERNAL, "get_profile_string", registry_error(reg.get()), page, length);
        return 0;
    }
    // The entity views the string inside table, which therefore has to outlive the fill below.
    const page_entity entities[] = {{"&kiv_table;", *table}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}
