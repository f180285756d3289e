// What the odbc.ini file adds to a connection string: the {Settings}
// section's transport and bookmark numbers, and the keywords missing from the
// string that the data source's own section holds. The file is the one that
// defines the data source (choose_ini_source); without one, the data
// source's keys come from the driver manager's installer library.
//
// Serves SQLDriverConnect, SQLConnect and SQLBrowseConnect (through the
// connect code).
#pragma once

#include <cstdint>

#include "client_handles.h"
#include "con_str.h"

// Default parameter size and connect attempts taken from a data-source
// section are bounded; a value out of bounds gives the bound.
inline constexpr std::int32_t DSN_DEFAULT_PARAM_SIZE_MAX = 1024;
inline constexpr std::int32_t DSN_CONNECT_ATTEMPTS_MAX = 100;

// Reads MaxBookMarkSize, NetRCVLOWAT, NetRCVBUF, NetSNDBUF and
// NetConnectRetryCount from {Settings} of the file chosen for the
// connection's data source (any readable file when it has none). A value is
// taken only when it is non-empty, converts completely and stays within 32
// bits; otherwise the field keeps its value. No file: nothing is read.
void retrieve_kiv_flags(qm_mem_handle *mh, client_dbc *dbc, con_str *cs);

// Merges, from the section of the string's DSN, what the string lacks:
// USEKIVDBAUTH (which, when "1" there, replaces the string's TARGETUSER and
// TARGETAUTH by the section's), TARGETAUTH, LOGONAUTH, and the rows of the
// merge table; each value appended to cs sets its found bit and, for the
// option, number and list keywords, its field of the connection.
// Returns 0, or -1 when the string has no DSN or no source can be chosen.
int get_connect_attrs_from_dsn(client_dbc *dbc, std::uint32_t *found, con_str *cs, qm_mem_handle *mh);
