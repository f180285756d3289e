#include "admin/uri_table.h"

#include "admin/http_answer.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_request.h"

#include <cstring>

const uri_entry uri_table[] = {
    {"/internal.html", uri_internal, nullptr, URI_NO_CACHE},
    {nullptr, nullptr, nullptr, 0},
};

int fn_index_from_uri(const uri_entry *table, const http_request *request)
{
    for (int i = 0; table[i].uri != nullptr; ++i)
        if (request->uri == table[i].uri)
            return i;
    return -1;
}

int uri_internal(const uri_entry * /*row*/, http_request *request, char *page, std::size_t *length)
{
    if (!authorised(request, page, length))
        return 0;
    *length = 0;
    kivs_page_write(page, length, "<p>Not supported on this platform</p>\r\n");
    *length = kivs_page_less_one(*length);
    return 0;
}
