// A browser's request reaches the HTTP administration process as one receive
// of up to 4095 bytes: parse any such bytes, cut the query and the body into
// form fields, take the Authorization value apart as the logon does, and
// write the answer's header with a realm made of the input. The header must
// stay one header: no carriage return, and its only empty line at its end.
#include "admin/http_admission.h"
#include "admin/http_answer.h"
#include "admin/http_forms.h"
#include "admin/http_guard.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_parse.h"
#include "admin/http_request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

void fields_of(const std::optional<std::string> &text)
{
    if (!text)
        return;
    attr_pairs pairs;
    if (split_form_fields(text->data(), text->size(), &pairs) == 0 && pairs.size() > text->size())
        std::abort();
    for (const attr_pair &p : pairs)
        if (p.value.size() > text->size())
            std::abort();
    freeup_attr_pairs(&pairs);
}

void header_stays_one(const http_request &request, int status)
{
    char header[HTTP_HEADER_SIZE];
    std::size_t length = 0;
    protocol_header(&request, header, &length, status, static_cast<std::uint32_t>(status) & 0xF);
    const std::string_view h(header, length);
    if (length >= HTTP_HEADER_SIZE || h.find('\r') != std::string_view::npos || h.find("\n\n") != length - 2)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= HTTP_REQUEST_SIZE)
        size = HTTP_REQUEST_SIZE - 1;
    const char *text = reinterpret_cast<const char *>(data);
    static const bool token_drawn = kivs_init_change_token() == 0;
    static http_request request;
    init_new_request(&request);
    if (parse_request(text, size, &request) == 0) {
        fields_of(request.query);
        fields_of(request.body);
        if (const char *value = find_hd_field(&request, "authorization")) {
            basic_credentials credentials;
            kivs_parse_basic(value, &credentials);
        }
        kivs_admin_peer_admitted("127.0.0.1", find_hd_field(&request, "host"));
        kivs_change_allowed(&request, token_drawn ? kivs_change_token() : nullptr);
        kivs_escape_html_chrs(request.uri);
        kivs_percent_encode(request.uri);
    }
    std::memcpy(request.realm, text, std::min(size, sizeof request.realm - 1));
    request.realm[std::min(size, sizeof request.realm - 1)] = '\0';
    header_stays_one(request, HTTP_UNAUTHORIZED);
    header_stays_one(request, size > 0 ? data[0] * 3 : 200);
    freeup_request(&request);

    const std::string value(text, size);
    basic_credentials credentials;
    kivs_parse_basic(value.c_str(), &credentials);
    std::string decoded = value;
    urlunencode(decoded.data());
    if (std::strlen(decoded.c_str()) > value.size())
        std::abort();
    return 0;
}
