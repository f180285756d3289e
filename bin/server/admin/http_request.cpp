/*
 * Keeps the record of one request: resets it, releases its texts and looks up header fields by
 * name. init_new_request must run before a lookup, because it fills in the names that the find
 * functions compare. Credential values are overwritten before their memory is released.
 */
#include "admin/http_request.h"

#include "logon_scramble.h"

#include <cstring>

#include <strings.h>

namespace {

bool is_credential(const char *name)
{
    return strcasecmp(name, "authorization") == 0 || strcasecmp(name, "proxy-authorization") == 0;
}

void wipe(std::optional<std::string> &text)
{
    if (text && !text->empty())
        kiv_wipe(text->data(), text->size());
    text.reset();
}

}  // namespace

// freeup_request goes first, while the old names still tell which values are credentials; the
// assignment then clears them.
void init_new_request(http_request *request)
{
    freeup_request(request);
    *request = http_request{};
    for (std::size_t i = 0; i < http_header_names.size(); ++i)
        request->headers[i].name = http_header_names[i];
}

void freeup_request(http_request *request)
{
    for (http_header &h : request->headers) {
        if (h.name != nullptr && is_credential(h.name))
            wipe(h.value);
        h.value.reset();
    }
    request->last_modified.reset();
    request->uri.clear();
    request->query.reset();
    request->protocol.reset();
    request->body.reset();
}

// Compares the lengths first, since name need not end with a null byte and a mere prefix must not
// match.
http_header *find_hd_pair(http_request *request, std::string_view name)
{
    for (http_header &h : request->headers)
        if (h.name != nullptr && std::strlen(h.name) == name.size() &&
            strncasecmp(h.name, name.data(), name.size()) == 0)
            return &h;
    return nullptr;
}

// The pointer goes into the record and is valid until the field changes or the request is freed.
const char *find_hd_field(const http_request *request, const char *name)
{
    for (const http_header &h : request->headers)
        if (h.name != nullptr && h.value && strcasecmp(h.name, name) == 0)
            return h.value->c_str();
    return nullptr;
}
