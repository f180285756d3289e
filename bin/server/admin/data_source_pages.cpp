// The two data-source pages: data_sources.html lists the machine's system
// data sources (under AllowDSNBrowse), dsn.html browses one of them after
// the data-source logon (under AllowDBBrowse): its tables, a table's columns,
// or ten rows of a table at a time.
#include "admin/data_source_list.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_forms.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/odbc_browse.h"
#include "admin/odbc_logon.h"
#include "admin/page_template.h"
#include "admin/uri_pages.h"
#include "settings/server_flags.h"

#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char DSN_LISTING_DISABLED[] =
    "<p>DSN listing is currently disabled\r\n<p>To enable DSN listing go to the Configuration page and check the "
    "AllowDSNBrowse checkbox.\r\n";
constexpr char DB_BROWSING_DISABLED[] =
    "<p>DB Browsing is currently disabled\r\n<p>To enable database browsing go to the Configuration page and check "
    "the AllowDBBrowse checkbox.\r\n";
constexpr char LIST_DB_BROWSING_OFF[] =
    "<p>DB Browsing currently disabled.<p>To view DSN details such as tables, columns and data check the "
    "AllowDBBrowse checkbox on the configuration page.<p>\r\n";
constexpr char LIST_DB_BROWSING_ON[] =
    "<p>You will not be able to browse SQL Server DSNs using trusted connections.<p>\r\n";
constexpr int NO_QUERY_LOCATION = 5615;

// Reads ini_hflags at each call, so the answer follows the flags as they are at that moment.
bool has_flag(std::uint32_t flag)
{
    return (ini_hflags & flag) != 0;
}

// A page filled in one go: the template with one entity replaced.
int one_go_page(const uri_entry *row, http_request *request, char *page, std::size_t *length,
                std::string_view entity, std::string_view text)
{
    // The template goes into a buffer of its own, and the page length is reset only after it has
    // loaded. A failed load returns -1.
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    const page_entity entities[] = {{entity, text}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}

// Passed as a void pointer through the template expansion, so that the callbacks know which
// request and page they write to.
struct stream {
    http_request *request;
    char *page;
    std::size_t *length;
};

void to_stream(void *sink, std::string_view text)
{
    auto *s = static_cast<stream *>(sink);
    // The text is passed as an argument and not as the format, so a percent sign in it is plain
    // text. The precision gives its length, since a view need not end in a null byte.
    hsprintf(s->request, s->page, s->length, "%.*s", static_cast<int>(text.size()), text.data());
}

// The table of system data sources, streamed.
void write_data_sources(void *context)
{
    auto *s = static_cast<stream *>(context);
    // Read once, so that the notice above the table and the links inside it agree for the whole
    // page.
    const bool browsing = has_flag(KIVS_FLAG_ALLOW_DB_BROWSE);
    to_stream(s, "<p>Only SYSTEM data sources are shown.</p>");
    to_stream(s, browsing ? LIST_DB_BROWSING_ON : LIST_DB_BROWSING_OFF);
    to_stream(s, "<table><tr><th>Data Source Name</th><th>Driver Description</th></tr>\r\n");
    for (const system_data_source &source : kivs_system_data_sources()) {
        const std::string shown = kivs_escape_html_chrs(source.name);
        // The name is encoded twice for different places: percent-encoded as the value in the
        // link, HTML-escaped as the visible text. Without browsing the cell holds the visible text
        // alone, as the link would lead to a page that is turned off.
        const std::string cell = browsing ? "<a href=\"/dsn.html?dsn=" + kivs_percent_encode(source.name) + "\">" +
                                                shown + "</a>"
                                          : shown;
        hsprintf(s->request, s->page, s->length, "<tr><td>%s</td><td>%s</td></tr>\r\n", cell.c_str(),
                 kivs_escape_html_chrs(source.description).c_str());
    }
    to_stream(s, "</table>\r\n");
}

enum class browse_kind { none, tables, columns, rows };

// The kind of page the fields ask for. The fields come by position (the
// data source, the table, the first row), as the pages' links write them;
// fields out of that order or missing the one a kind needs ask for none.
browse_kind kind_of(const attr_pairs &fields)
{
    static constexpr const char *names[] = {"dsn", "table", "display"};
    static constexpr browse_kind kinds[] = {browse_kind::tables, browse_kind::columns, browse_kind::rows};
    // The bounds guard both arrays: more than three fields would read past names, and none at all
    // would make the index below wrap around.
    if (fields.empty() || fields.size() > std::size(names))
        return browse_kind::none;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name != names[i])
            return browse_kind::none;
    // The number of fields selects the kind: dsn alone gives index 0, tables; dsn and table give
    // 1, columns; all three give 2, rows. A request with dsn and display has already failed at the
    // second name.
    return kinds[fields.size() - 1];
}

// Indexes fields without checking, so kind must come from kind_of on the same fields: columns
// needs two of them and rows needs three. The connection comes from the logon, and room is handed
// on to the output functions as their size limit.
std::string browse_text(browse_kind kind, const attr_pairs &fields, const char *connection, std::size_t room)
{
    const char *dsn = fields[0].value.c_str();
    const std::string shown_dsn = kivs_escape_html_chrs(dsn);
    std::string text;
    switch (kind) {
    case browse_kind::tables:
        text = "DSN=" + shown_dsn + "\r\n";
        kivs_odbc_output_tables(&text, connection, dsn, room);
        break;
    case browse_kind::columns: {
        // The browse call gets the table name as received, while the heading gets it escaped and
        // the link gets it percent-encoded.
        const char *table = fields[1].value.c_str();
        text = "DSN=" + shown_dsn + " Table=" + kivs_escape_html_chrs(table) + " <a href=\"/dsn.html?dsn=" +
               kivs_percent_encode(dsn) + "&table=" + kivs_percent_encode(table) +
               "&display=1\">(View rows from this table)</a>\r\n";
        kivs_odbc_output_columns(&text, connection, table, room);
        break;
    }
    case browse_kind::rows:
        // Unlike the other kinds, no heading is put in front here; the text starts empty.
        kivs_odbc_output_rows(&text, connection, dsn, fields[1].value.c_str(), fields[2].value.c_str(), room);
        break;
    case browse_kind::none:
        break;
    }
    return text;
}

}  // namespace

int uri_data_sources(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_data_sources()\n");
    // When this check says no, the request ends here with 0 and the page is left as the check made
    // it.
    if (!authorised_if_auth_all(request, page, length))
        return 0;
    if (!has_flag(KIVS_FLAG_ALLOW_DSN_BROWSE))
        return one_go_page(row, request, page, length, "&kiv_table;", DSN_LISTING_DISABLED);
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    // The same stream serves as the sink for the template's own text and as the context of
    // write_data_sources, so both append to one page in template order.
    stream s{request, page, length};
    const page_entity entities[] = {{"&kiv_table;", {}, write_data_sources, &s}};
    *length = 0;
    kivs_expand_template(tmpl.data(), entities, to_stream, &s);
    return 0;
}

int uri_dsn(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_dsn()\n");
    if (!has_flag(KIVS_FLAG_ALLOW_DB_BROWSE))
        return one_go_page(row, request, page, length, "&kiv_text;", DB_BROWSING_DISABLED);
    *length = 0;
    if (!request->query) {
        const std::string text =
            "Expected some get data - none found (location " + std::to_string(NO_QUERY_LOCATION) + ")";
        kivs_add_html_error(text, page, length);
        return 0;
    }
    attr_pairs fields;
    if (split_form_fields(request->query->data(), request->query->size(), &fields) != 0) {
        kivs_add_internal_error(HTTP_ERROR_INTERNAL, "split_form_fields", nullptr, page, length);
        return 0;
    }
    // Must come before the logon, which reads the first field: any kind but none guarantees that
    // there is one.
    const browse_kind kind = kind_of(fields);
    if (kind == browse_kind::none) {
        kivs_add_html_error(
            "Invalid request - expected get data with \"dsn\" or \"table\" and received " + *request->query, page,
            length);
        return 0;
    }
    browse_logon logon;
    // A false result ends the request with 0, and nothing is browsed. The connection used further
    // down is set up by this call.
    if (!odbc_login(request, page, length, fields[0].value.c_str(), &logon))
        return 0;
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    // What the template leaves of the page is the space for the browse text. The min keeps the
    // unsigned subtraction from wrapping: a template as long as the page or longer gives 0. The
    // entity's own name is counted as template text, so room comes out slightly low.
    const std::size_t room = HTTP_PAGE_SIZE - std::min(HTTP_PAGE_SIZE, std::strlen(tmpl.data()));
    const std::string text = browse_text(kind, fields, logon.connection, room);
    const page_entity entities[] = {{"&kiv_text;", text}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}
