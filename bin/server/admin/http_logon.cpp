/*
 * Admits or refuses a request by its Basic credentials. authorised first handles the disabled
 * logon, then takes the authorization field through kivs_take_basic and kivs_parse_basic, and lets
 * validate_user check the password. A refusal leaves its status in the request and its text, if
 * any, in the page buffer, and returns 0, so the caller only has to send what is there. The
 * decoded credentials live in one local buffer that is wiped when it goes out of scope.
 */
#include "admin/http_logon.h"

#include "admin/base64.h"
#include "admin/http_admission.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_page.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "reports/events.h"
#include "settings/server_flags.h"
#include "service/session_calls.h"

#include "logon_scramble.h"

#include <cstring>

#include <strings.h>
#include <unistd.h>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The name comes from the client, so its control characters are replaced before it enters the
// event; "(XXXXXX)" stands where a password would, which is not reported.
void logon_event(const char *format_name, const char *user)
{
    std::string text = std::string(format_name) + kivs_printable_name(user) + "(XXXXXX)";
    report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_HTTP_LOGON, text.c_str(), nullptr);
}

// Empties the page as well, so it must run before the refusal text is written. The 0 it returns is
// the "not admitted" of authorised.
int refuse(http_request *request, int status, std::size_t *length)
{
    request->status = status;
    *length = 0;
    return 0;
}

// The logon is off: the pages are open to this machine only.
int disabled_logon(http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("\tAuthorisation not enabled\n");
    if (kivs_admin_peer_admitted(request->peer, find_hd_field(request, "host")))
        return 1;
    kivs_http_log("\tAdministrator page refused to %s: HTTPAdmin is disabled\n", request->peer);
    refuse(request, HTTP_FORBIDDEN, length);
    const char *text = kivs_text_of_response(HTTP_FORBIDDEN);
    kivs_page_write(page, length, kivs_error_page_body(text, text));
    return 0;
}

}  // namespace

bool kivs_take_basic(http_request *request, char *page, std::size_t *length, const char *value,
                     basic_credentials *out)
{
    std::string_view shown;
    switch (kivs_parse_basic(value, out)) {
    case basic_parse::ok:
        return true;
    case basic_parse::no_token:
        shown = value;
        break;
    case basic_parse::no_colon:
        shown = out->text.data();
        // This view points into out->text, so the credentials must outlive the writing of the page
        // below.
        break;
    }
    refuse(request, HTTP_UNPROCESSABLE, length);
    kivs_page_write(page, length, "Internal Error - could not parse '" + kivs_escape_html_chrs(shown) + "'");
    return false;
}

basic_credentials::~basic_credentials()
{
    kiv_wipe(text.data(), text.size());
}

std::string kivs_printable_name(std::string_view name)
{
    std::string out(name);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative and turn into '?'.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

// For "Basic dXNlcjpwdw==" the decoded text is "user:pw": the colon is at 4, user() reads "user"
// and password() starts at 5 with "pw".
basic_parse kivs_parse_basic(const char *value, basic_credentials *out)
{
    const char *p = value;
    while (is_blank(*p))
        ++p;
    while (*p != '\0' && !is_blank(*p))
        ++p;
    while (is_blank(*p))
        ++p;
    if (*p == '\0')
        return basic_parse::no_token;
    out->text.assign(base64decode_len(p), '\0');
    base64decode(out->text.data(), p);
    // Only the first colon separates, so "user:a:b" has the password "a:b".
    const char *colon = std::strchr(out->text.data(), ':');
    if (colon == nullptr)
        return basic_parse::no_colon;
    out->colon = static_cast<std::size_t>(colon - out->text.data());
    // The NUL over the colon ends the user name in place, so both strings share one buffer and no
    // second copy of the password needs wiping.
    out->text[out->colon] = '\0';
    return basic_parse::ok;
}

// The root test comes first and short-circuits, so without root the password check is not even
// called. Either failure is reported by the same event.
int validate_user(const char *user, const char *password)
{
    // Without root the shadow database cannot be read: no one is admitted.
    if (::geteuid() == 0 && is_authenticated(user, password, nullptr) == 0)
        return 0;
    logon_event("Attempted logon as ", user != nullptr ? user : "");
    return -1;
}

int authorised(http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("\tAuthorising\n");
    if (kivs_http_admin_disabled())
        return disabled_logon(request, page, length);
    const char *value = find_hd_field(request, "authorization");
    // A request without credentials gets a 401 with an empty page and no warning event; the
    // refusal text is kept for credentials that were wrong.
    if (value == nullptr || *value == '\0') {
        kivs_http_log("Cannot find authorization header field\n");
        return refuse(request, HTTP_UNAUTHORIZED, length);
    }
    basic_credentials credentials;
    if (!kivs_take_basic(request, page, length, value, &credentials))
        return 0;
    const char *user = credentials.user();
    kivs_http_log("\tUser name %s\n", kivs_printable_name(user).c_str());
    // A name other than the administrator's never reaches the password check. Its event is raised
    // below, while a wrong password is reported by validate_user, so a failed logon gives one
    // event.
    const bool is_admin = strcasecmp(user, ini_http_admin) == 0;
    // The configured user's password is checked, whatever the case of the
    // name that came.
    if (is_admin && validate_user(ini_http_admin, credentials.password()) == 0) {
        kivs_http_log("\tAuthorised\n");
        return 1;
    }
    if (!is_admin) {
        logon_event("Attempted logon with non-admin username ", user);
        kivs_http_log("Logon with non-admin username %s\n", kivs_printable_name(user).c_str());
    }
    refuse(request, HTTP_UNAUTHORIZED, length);
    kivs_page_write(page, length, HTTP_LOGON_REFUSED_TEXT);
    kivs_http_log("\tAuthorisation failed\n");
    return 0;
}

int authorised_if_auth_all(http_request *request, char *page, std::size_t *length)
{
    if ((ini_hflags & KIVS_FLAG_HTTP_AUTH_ALL) == 0)
        return 1;
    return authorised(request, page, length);
}
