// Pages not built yet: each answers 404 until its file lands (and its lines
// here go).
#include "admin/uri_pages.h"

#include "admin/http_request.h"

namespace {

int not_built(http_request *request)
{
    request->status = HTTP_NOT_FOUND;
    return -1;
}

}  // namespace

int uri_access_change_s(const uri_entry *, http_request *request, char *, std::size_t *) { return not_built(request); }

int uri_access_control(const uri_entry *, http_request *request, char *, std::size_t *) { return not_built(request); }

int uri_access_remove_s(const uri_entry *, http_request *request, char *, std::size_t *) { return not_built(request); }

int uri_dsnaccess_change_s(const uri_entry *, http_request *request, char *, std::size_t *) { return not_built(request); }

int uri_dsnaccess_remove_s(const uri_entry *, http_request *request, char *, std::size_t *) { return not_built(request); }
