/*
 * Maps request paths to page handlers through one constant table, and holds the handler for the
 * unsupported page. A lookup walks the rows from the top and yields an index, through which the
 * row's handler, template name and flags are reached. The handler is then given its own row, which
 * is how many paths can share uri_file and how "/" and "/index.html" both lead to uri_main with
 * the same template. The table is read-only, so lookups keep no state between requests.
 */
#include "admin/uri_table.h"

#include "admin/http_answer.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_request.h"
#include "admin/uri_pages.h"

#include <cstring>
#include <iterator>

// The static files first (served from the templates directory by their
// path), then the pages. "/graph.png" names a template that is never
// loaded: the handler draws the image.
const uri_entry uri_table[] = {
    {"/btn_pause.gif",             uri_file, nullptr, URI_GIF},
    {"/btn_continue.gif",          uri_file, nullptr, URI_GIF},
    {"/styles.css",                uri_file, nullptr, 0},
    {"/favicon.ico",               uri_file, nullptr, 0},
    {"/btn_add.gif",               uri_file, nullptr, URI_GIF},
    {"/btn_add_sm.gif",            uri_file, nullptr, URI_GIF},
    {"/btn_change.gif",            uri_file, nullptr, URI_GIF},
    {"/btn_configuration.gif",     uri_file, nullptr, URI_GIF},
    {"/btn_configuration_sel.gif", uri_file, nullptr, URI_GIF},
    {"/btn_datasources.gif",       uri_file, nullptr, URI_GIF},
    {"/btn_datasources_sel.gif",   uri_file, nullptr, URI_GIF},
    {"/btn_end.gif",               uri_file, nullptr, URI_GIF},
    {"/btn_export.gif",            uri_file, nullptr, URI_GIF},
    {"/btn_information.gif",       uri_file, nullptr, URI_GIF},
    {"/btn_information_sel.gif",   uri_file, nullptr, URI_GIF},
    {"/btn_next.gif",              uri_file, nullptr, URI_GIF},
    {"/btn_previous.gif",          uri_file, nullptr, URI_GIF},
    {"/view_running.gif",          uri_file, nullptr, URI_GIF},
    {"/view_paused.gif",           uri_file, nullptr, URI_GIF},
    {"/btn_security.gif",          uri_file, nullptr, URI_GIF},
    {"/btn_security_sel.gif",      uri_file, nullptr, URI_GIF},
    {"/btn_start.gif",             uri_file, nullptr, URI_GIF},
    {"/btn_statistics.gif",        uri_file, nullptr, URI_GIF},
    {"/btn_statistics_sel.gif",    uri_file, nullptr, URI_GIF},
    {"/btn_submit.gif",            uri_file, nullptr, URI_GIF},
    {"/hidden_eye.gif",            uri_file, nullptr, URI_GIF},
    {"/quillmar_link.gif",         uri_file, nullptr, URI_GIF},
    {"/side_nav.gif",              uri_file, nullptr, URI_GIF},
    {"/tl_background.gif",         uri_file, nullptr, URI_GIF},
    {"/tl_header.gif",             uri_file, nullptr, URI_GIF},
    {"/tick_sm.gif",               uri_file, nullptr, URI_GIF},
    {"/cross_sm.gif",              uri_file, nullptr, URI_GIF},
    {"/help.gif",                  uri_file, nullptr, URI_GIF},
    {"/help2.gif",                 uri_file, nullptr, URI_GIF},
    {"/ani_alert.gif",             uri_file, nullptr, URI_GIF},
    {"/note.gif",                  uri_file, nullptr, URI_GIF},
    {"/splitter.gif",              uri_file, nullptr, URI_GIF},
    {"/graph_cm.gif",              uri_file, nullptr, URI_GIF},
    {"/graph_ch.gif",              uri_file, nullptr, URI_GIF},
    {"/index.html",                uri_main, "index.html", URI_NO_CACHE},
    {"/",                          uri_main, "index.html", URI_NO_CACHE},
    {"/configuration.html",        uri_configuration, "configuration.html", URI_NO_CACHE},
    {"/data_sources.html",         uri_data_sources, "data_sources.html", URI_NO_CACHE},
    {"/hosts.html",                uri_hosts, "hosts.html", URI_NO_CACHE},
    {"/config_change_f.html",      uri_config_change_f, "config_change_f.html", URI_NO_CACHE},
    {"/information.html",          uri_information, "information.html", URI_NO_CACHE},
    {"/config_change_s.cgi",       uri_config_change_s, "config_change_s.cgi", URI_NO_CACHE},
    {"/access_change_s.cgi",       uri_access_change_s, "access_change_s.cgi", URI_NO_CACHE},
    {"/access_control.html",       uri_access_control, "access_control.html", URI_NO_CACHE},
    {"/access_remove_s.cgi",       uri_access_remove_s, "access_remove_s.cgi", URI_NO_CACHE},
    {"/dsn.html",                  uri_dsn, "dsn.html", URI_NO_CACHE},
    {"/dsnaccess_change_s.html",   uri_dsnaccess_change_s, "dsnaccess_change_s.html", URI_NO_CACHE},
    {"/dsnaccess_remove_s.html",   uri_dsnaccess_remove_s, "dsnaccess_remove_s.html", URI_NO_CACHE},
    {"/internal.html",             uri_internal, nullptr, URI_NO_CACHE},
    {"/audit.html",                uri_audit, "audit.html", URI_NO_CACHE},
    {"/graph.png",                 uri_graph, "graph.png", URI_PNG | URI_NO_CACHE},
    {"/op_config.html",            uri_op_config, "op_config.html", URI_NO_CACHE},
    {nullptr, nullptr, nullptr, 0},
};
// 57 routes plus the closing empty row. Adding or removing a route means changing this number too.
// It checks only the count: the last row must still have a null uri, since the lookup has no other
// bound.
static_assert(std::size(uri_table) == 58);

// Returns a position, not a success flag: "/btn_pause.gif" gives 0, "/index.html" 39 and "/" 40,
// so a caller has to test for a negative result rather than for zero. The closing row is never
// returned. Were a path listed twice, the upper row would win and the lower one could not be
// reached.
int fn_index_from_uri(const uri_entry *table, const http_request *request)
{
    for (int i = 0; table[i].uri != nullptr; ++i)
        if (request->uri == table[i].uri)
            return i;
    return -1;
}

// Needs neither its row nor a template, which is why the table gives it a null template name; the
// whole page is the fixed text below.
int uri_internal(const uri_entry * /*row*/, http_request *request, char *page, std::size_t *length)
{
    // Returning 0 here tells the dispatcher that an answer exists, so no error page follows. The
    // status, page and length are left just as authorised set them.
    if (!authorised(request, page, length))
        return 0;
    *length = 0;
    // The length arrives as 64000 and must leave as the number of page bytes, hence the reset to 0
    // before writing. The adjustment by kivs_page_less_one has to come last, as it works on the
    // length of the finished page.
    kivs_page_write(page, length, "<p>Not supported on this platform</p>\r\n");
    *length = kivs_page_less_one(*length);
    return 0;
}
