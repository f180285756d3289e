// The administrator logon of the HTTP pages: HTTP Basic, one system user
// (HTTPAdmin), checked against the system password database.
//
// No logon state survives a request; a wrong password is answered 401 each
// time, at once (no delay, which would hold every other client of the one
// thread, and no lockout). While HTTPAdmin is "disabled" the pages are open
// without a logon, to this machine only (http_admission.h). Only a process
// running as root can read the shadow database, so one that is not admits
// no administrator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct http_request;

// The refusal page of a 401 (234 characters, no markup).
inline constexpr char HTTP_LOGON_REFUSED_TEXT[] =
    "This server could not verify that you are authorized to access the document requested. Either you supplied "
    "the wrong credentials (e.g., bad username/password), or your browser doesn't understand how to supply the "
    "credentials required.";
static_assert(sizeof HTTP_LOGON_REFUSED_TEXT - 1 == 234);

// 1 admitted; 0 not admitted, with the request's status (401, 422, or 403
// for a peer the disabled logon does not admit) and the page (possibly
// empty) set.
int authorised(http_request *request, char *page, std::size_t *length);

// The logon of the overview pages: authorised() when Flags (this process's
// copy) has HTTPAuthAll, else 1.
int authorised_if_auth_all(http_request *request, char *page, std::size_t *length);

// 0 when the system password database accepts the pair (the process must be
// root), -1 otherwise, after the warning event "Attempted logon as
// <user>(XXXXXX)".
int validate_user(const char *user, const char *password);

// The decoded credentials of a Basic value, wiped when they go.
struct basic_credentials {
    std::vector<char> text;           // decoded, NUL-ended
    std::size_t colon = std::string::npos;

    basic_credentials() = default;
    basic_credentials(const basic_credentials &) = delete;
    basic_credentials &operator=(const basic_credentials &) = delete;
    ~basic_credentials();

    const char *user() { return text.data(); }             // valid after a cut at the colon
    const char *password() { return text.data() + colon + 1; }
};

enum class basic_parse { ok, no_token, no_colon };

// Skips blanks, the scheme word (not checked) and blanks, decodes the rest
// (Base64, to the first character outside the alphabet) and cuts it at its
// first ':' into user and password.
basic_parse kivs_parse_basic(const char *value, basic_credentials *out);

// The credentials of value (a request's non-empty authorization field) by
// kivs_parse_basic: true; false with the 422 answer set when they cannot be
// parsed: the page "Internal Error - could not parse '<shown>'" (escaped),
// shown being the field's value, or the decoded text that holds no ':'.
bool kivs_take_basic(http_request *request, char *page, std::size_t *length, const char *value,
                     basic_credentials *out);

// A name as it may be logged: every control character as '?'.
std::string kivs_printable_name(std::string_view name);
