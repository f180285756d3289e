// The guard of the rows that change the settings or the access lists: a
// page elsewhere must not be able to make a browser that holds the
// administrator's logon (or that sits on this machine while the logon is
// off) submit a change.
//
// At start the process draws a 128-bit token (getrandom); the change forms
// carry it in the field KIVS_CHANGE_TOKEN_FIELD and a change is accepted
// only when the submitted value equals it (compared in constant time) and
// the request's Origin field (or, without one, its Referer) names this
// server as its Host field does: scheme http, the same host and port. An
// Origin of "null" is refused; a request with neither field is judged by its
// token alone.
#pragma once

struct http_request;

inline constexpr char KIVS_CHANGE_TOKEN_FIELD[] = "kiv_token";

// Draws the token: 0, or -1 when no random bytes could be had (every change
// is then refused).
int kivs_init_change_token();

// The token as 32 hexadecimal characters; "" when none was drawn.
const char *kivs_change_token();

// True when a change may go ahead (token is the submitted field's value, or
// null). A refusal is noted in the debug log; the caller answers 403.
bool kivs_change_allowed(const http_request *request, const char *token);
