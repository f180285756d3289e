// The product information page: open to everyone (no logon), it names the
// version and links to the maker's change log, whose address is a build
// setting (QM_CHANGE_LOG_URL).
#include "admin/uri_pages.h"

#include "admin/http_page.h"
#include "admin/page_template.h"

#include <string>
#include <vector>

#ifndef QM_CHANGE_LOG_URL
#error "QM_CHANGE_LOG_URL (the change log's address) comes from the build"
#endif

int uri_information(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    std::vector<char> tmpl(HTTP_TEMPLATE_SIZE);
    if (load_template(row->template_name, tmpl.data(), tmpl.size(), request) != 0)
        return -1;
    const std::string link = "<a href=\"" + kivs_escape_html_chrs(QM_CHANGE_LOG_URL) + "\" target=\"_blank\">";
    const page_entity entities[] = {{"&kiv_text1;", link}, {"&kiv_list1;", ""}};
    *length = 0;
    kivs_fill_page(tmpl.data(), entities, page, length);
    return 0;
}
