// The settings form (config_change_f.html) and the export note
// (op_config.html), both behind the administrator logon.
#include "admin/settings_editor.h"

#include "admin/http_guard.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_process.h"
#include "admin/page_template.h"
#include "admin/uri_pages.h"
#include "settings/ini_settings.h"

#include "kiv_paths.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// A value is read into this many bytes, end byte included.
constexpr int form_value_size = 512;

constexpr char warn_image[] = "<img src=\"/ani_alert.gif\" alt=\"warning flash\">";

// What ends every cell of a row: the link to the row's help.
std::string help_link(const config_field *row)
{
    return std::string("&nbsp;<a href=\"#") + row->key +
           "\"><img border=\"0\" align=\"top\"src=\"help.gif\" alt=\"help\"></a></td>";
}

// The row has no input element, so the browser sends nothing for it; the save refuses a field that
// names a read-only row.
std::string read_only_row(const config_field *row, std::string_view value)
{
    return std::string("<td>") + row->key + "&nbsp;:</td><td>" + kivs_escape_html_chrs(value) + help_link(row) +
           "</tr>\r\n";
}

// One cell pair per bit name: a read-only bit as text, every other bit as a
// checkbox, preceded by the field that starts the bits from 0.
std::string bit_row(const config_field *row, std::string_view value)
{
    // The number parser needs an end byte, which a string_view does not promise.
    const std::string text(value);
    // Base 0 takes decimal as well as the "0x..." text that the save writes for these bits.
    const std::uint32_t bits = kivs_strtoul32(text.c_str(), nullptr, 0);
    std::string out = KIVS_FLAGS_START_FIELD;
    const std::string_view names = row->bit_names != nullptr ? row->bit_names : "";
    std::size_t at = 0;
    for (std::size_t position = 0; position < CFG_MAX_BITS; ++position) {
        // Skipping a whole run of blanks keeps position equal to the number of names passed, which
        // is what pairs a name with its entry in masks.
        at = names.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            break;
        // The last name has no blank after it, so find gives npos and min turns that into the end
        // of the text. For "A BC" the names are cut at 0 to 1 and then at 2 to 4.
        const std::size_t end = std::min(names.find(' ', at), names.size());
        const std::string name(names.substr(at, end - at));
        at = end;
        const std::uint32_t mask = row->masks[position];
        const bool set = (bits & mask) != 0;
        if ((row->read_only_mask & mask) != 0) {
            out += "<td>" + name + "&nbsp;:</td> <td>" + (set ? "set" : "clear") + " (read-only)" + help_link(row) +
                   "</tr>";
            continue;
        }
        // The box carries the bit's name, from which the save finds both the row and the mask. As
        // each field is written in turn, the hidden 0 followed by checked boxes of masks 0x1 and
        // 0x4 stores 0x0, 0x1 and then 0x5. The warning image appears only for a bit that is set
        // now.
        out += "<td>" + name + "&nbsp;:</td><td><input type=\"checkbox\" name=\"" + name + "\" value=\"1\" " +
               (set ? "checked" : "") + ">&nbsp;" + (set && (row->warn_mask & mask) != 0 ? warn_image : "") +
               help_link(row) + "</tr>";
    }
    return out + "</tr>\r\n";
}

std::string input_row(const config_field *row, std::string_view value)
{
    const bool password = (row->type & CFG_PASSWORD) != 0;
    // A password's length is not shown either: its input is as wide as an empty one.
    const std::string_view shown = password ? std::string_view() : value;
    // The width is counted before escaping, on the characters the user sees: a value of 4
    // characters gives size 14, an empty one 10.
    return std::string("<td>") + row->key + "&nbsp;:</td> <td><input type=\"" + (password ? "password" : "text") +
           "\" name=\"" + row->key + "\" value=\"" + kivs_escape_html_chrs(shown) + "\" size=\"" +
           std::to_string(shown.size() + 10) + "\">" + help_link(row) + "</tr>\r\n";
}

std::string settings_form(registry *reg)
{
    std::string form = "<form action=\"config_change_s.cgi\" method=post enctype=\"text/html\">\r\n";
    // The save takes this field out before it looks up any setting, and answers with the forbidden
    // status when the token is not accepted.
    form += std::string("<input type=\"hidden\" name=\"") + KIVS_CHANGE_TOKEN_FIELD + "\" value=\"" +
            kivs_escape_html_chrs(kivs_change_token()) + "\">\r\n";
    form += "<table><tr>\r\n";
    std::vector<char> value(form_value_size);
    for (const config_field *row = config_flds; row->key != nullptr; ++row) {
        // A key with neither a value nor a default shows CFG_NOT_FOUND in its input. The save
        // skips a field that comes back with exactly that text, so submitting the form untouched
        // does not write the marker into the file.
        const char *fallback = row->default_value != nullptr ? row->default_value : CFG_NOT_FOUND;
        get_profile_string(reg, KIVS_SETTINGS_STYLE, KIVS_SETTINGS_SECTION, row->key, fallback, value.data(),
                           form_value_size);
        form += kivs_settings_form_row(row, value.data());
    }
    form += "<tr><td><input type=\"image\" alt=\"Submit\" src=\"/btn_submit.gif\" border=\"0\"></td></tr>\r\n";
    form += "</table>\r\n</form>\r\n";
    return form;
}

// Packs the page buffer and its running length into the single sink pointer that
// kivs_expand_template hands to its writer.
struct page_cursor {
    char *page;
    std::size_t *length;
};

void to_page(void *sink, std::string_view text)
{
    auto *c = static_cast<page_cursor *>(sink);
    kivs_page_write(c->page, c->length, text);
}

}  // namespace

// The read-only test comes first, so a read-only row of bits is shown as plain text without
// checkboxes. The bit test precedes the input row, which serves all remaining kinds.
std::string kivs_settings_form_row(const config_field *row, std::string_view value)
{
    if ((row->type & CFG_READ_ONLY) != 0)
        return read_only_row(row, value);
    if ((row->type & CFG_BIT_MASK) != 0)
        return bit_row(row, value);
    return input_row(row, value);
}

void export_config(std::string *out)
{
    *out += "<p>Export configuration not required on this platform.\r\n<p>The configuration is file based.\r\n"
            "<p>See the file <i>";
    *out += kivs_escape_html_chrs(kiv_paths::server_settings);
    *out += "</i>.\r\n";
}

// Returns 0 when page is to be sent, also after a refused logon or a failed open of the settings,
// and -1 when load_template has already answered or set the request's status.
int uri_config_change_f(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    if (!authorised(request, page, length))
        return 0;
    // The template buffer is 64000 bytes, so it is kept on the heap and not on the handler's
    // stack.
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    const sysreg_handle reg = get_sysreg_handle(page, length);
    if (!reg)
        return 0;
    // The entity below only views this string, so it must stay alive until the page is filled; a
    // temporary in its place would leave the view dangling.
    const std::string table = settings_form(reg.get());
    const page_entity entities[] = {{"&kiv_table;", table}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}

// This page goes out whole, its last character included.
int uri_op_config(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    if (!authorised(request, page, length))
        return 0;
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    std::string note;
    export_config(&note);
    const page_entity entities[] = {{"&kiv_text;", note}};
    *length = 0;
    page_cursor cursor{page, length};
    // Called directly because kivs_fill_page would drop the page's last character.
    kivs_expand_template(tmpl.data(), entities, to_page, &cursor);
    return 0;
}
