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

