// Bounds on the serving process's connection before it has logged on: a
// fixed deadline from the client's arrival to an accepted logon, and a limit
// of refused logons. Neither is a setting: they bound what a peer that has
// not proved who it is may cost, whatever the server's settings are.
//
// Both end the connection the same way, by shutting its socket down, so the
// RPC runtime's wait on it (in the negotiation or the call loop) sees the end
// of the connection and the session ends in its normal order: teardown,
// audit lines, exit status.
//
// The exit status: a deadline leaves it as it was (0, or 201 after a refused
// logon), so a client that is only slow is never taken for one that does not
// speak the protocol (202, which can put its address on the deny list); a
// peer whose bytes break the negotiation is judged by the runtime before the
// deadline, as before. A refused logon sets 201; an accepted one clears it.
#pragma once

struct server_stats;

inline constexpr unsigned LOGON_DEADLINE_SECONDS = 30;
inline constexpr unsigned LOGON_REFUSAL_LIMIT = 3;

// Starts the bounds for the connection on socket (the refusal count at 0):
// once the deadline passes before logon_accepted, a timer signal shuts the
// socket down both ways. The signal is SIGALRM, unblocked, with its previous
// action kept for logon_bounds_end. A negative socket arms nothing and makes
// the refusals count without ending anything (the handlers' tests).
void logon_bounds_start(int socket);

// A logon was refused (or not even checked, past the limit): status 201 and
// the event of a refused logon with the client address (the stats block's
// last event too, when there is one). The refusal at the limit shuts the
// socket's read side, so the session ends once this refusal's reply has
// gone; one past it (a request sent without waiting for the reply) shuts
// both sides, so it gets no reply at all.
void logon_refused(server_stats *stats, const char *client_ip);

// True once LOGON_REFUSAL_LIMIT logons were refused on the connection: a
// further logon is refused without looking at its password.
bool logon_refusals_exhausted();

// A logon was accepted: the deadline is cancelled and a refusal's status
// cleared (the session ends 0 unless something else sets it).
void logon_accepted();

// True when the deadline ended the connection.
bool logon_deadline_passed();

// The end of the session's bounds: the deadline cancelled and SIGALRM's
// previous action back; when the deadline ended the connection, its event
// (the client refused access, naming its address).
void logon_bounds_end(server_stats *stats, const char *client_ip);
