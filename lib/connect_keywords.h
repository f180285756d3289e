// The connection-string keywords of the driver: which are present (the found
// mask), what the option, number and list keywords set in the connection,
// the renaming of UID and PWD, whether enough is known to connect, and the
// pairing of server and port lists.
//
// Serves SQLDriverConnect, SQLConnect and SQLBrowseConnect (through the
// connect code) and the fail-over of the RPC connect (join_server_port).
#pragma once

#include <cstdint>
#include <string_view>

#include "client_handles.h"
#include "con_str.h"

// Found bits: one per keyword.
inline constexpr std::uint32_t KW_DRIVER = 0x1;
inline constexpr std::uint32_t KW_FILEDSN = 0x2;
inline constexpr std::uint32_t KW_SAVEFILE = 0x4;
inline constexpr std::uint32_t KW_DSN = 0x8;
inline constexpr std::uint32_t KW_SERVER = 0x10;
inline constexpr std::uint32_t KW_TRANSPORT = 0x20;
inline constexpr std::uint32_t KW_PORT = 0x40;
inline constexpr std::uint32_t KW_TARGETDSN = 0x80;
inline constexpr std::uint32_t KW_TARGETUSER = 0x100;
inline constexpr std::uint32_t KW_TARGETAUTH = 0x200;
inline constexpr std::uint32_t KW_LOGONUSER = 0x400;
inline constexpr std::uint32_t KW_LOGONAUTH = 0x800;
inline constexpr std::uint32_t KW_BLOCKFETCHSIZE = 0x1000;
inline constexpr std::uint32_t KW_METADATABLOCKFETCH = 0x2000;
inline constexpr std::uint32_t KW_DISGUISEWIDE = 0x4000;
inline constexpr std::uint32_t KW_USEKIVDBAUTH = 0x8000;
inline constexpr std::uint32_t KW_GETINFOPASSTHRU = 0x10000;
inline constexpr std::uint32_t KW_MAPEXECDIRECT = 0x20000;
inline constexpr std::uint32_t KW_CONNECTATTEMPTS = 0x40000;
inline constexpr std::uint32_t KW_SERVERPORT = 0x80000;
inline constexpr std::uint32_t KW_UNQUOTE_CATALOG_FNS = 0x100000;
inline constexpr std::uint32_t KW_METADATA_ID_IDENTIFIERS = 0x200000;
inline constexpr std::uint32_t KW_DEFAULTPARAMSIZE = 0x400000;
inline constexpr std::uint32_t KW_OVERRIDELENGTH = 0x800000;
inline constexpr std::uint32_t KW_IGNORESTMTATTRS = 0x1000000;

// What a connect needs besides: TARGETUSER and TARGETAUTH under USEKIVDBAUTH.
inline constexpr std::uint32_t KW_REQUIRED_TARGET_LOGIN = KW_TARGETUSER | KW_TARGETAUTH;
// Enough to connect: a server and a port, or a list of pairs, with the
// server's data source and the logon user.
inline constexpr std::uint32_t KW_ENOUGH_SERVER_AND_PORT = KW_SERVER | KW_PORT | KW_TARGETDSN | KW_LOGONUSER;
inline constexpr std::uint32_t KW_ENOUGH_SERVERPORT = KW_SERVERPORT | KW_TARGETDSN | KW_LOGONUSER;

// Defaults and limits of the number keywords.
inline constexpr std::int32_t BLOCK_FETCH_SIZE_MAX = 100;

// How a keyword's value is used.
enum class keyword_kind : unsigned char {
    presence,  // counted only
    local,     // the local data source
    server,    // locates the server
    target,    // goes to the server's data source
    logon,     // authenticates on the server machine
    flag,      // sets an option flag of the connection
    number,    // sets a number of the connection
    list,      // sets a list of the connection
};

struct connect_keyword {
    const char *name;
    std::uint32_t found;   // KW_*
    keyword_kind kind;
    std::uint32_t option;  // DBC_OPT_* of a flag keyword
    bool counted;          // counted by presence in get_attributes_as_bitmask
};

// Every keyword the driver knows, UID and PWD (the old names of TARGETUSER
// and TARGETAUTH, never counted themselves) included.
extern const connect_keyword connect_keywords[];
extern const std::size_t connect_keyword_count;

// The found mask of the keywords present in cs, even with an empty value.
std::uint32_t get_attributes_as_bitmask(const con_str *cs);

// Sets the defaults (METADATABLOCKFETCH and MAPEXECDIRECT on, GETINFOPASSTHRU
// and OVERRIDELENGTH off, default parameter size 255), then interprets the
// flag, number and list keywords of cs that have a non-empty value, each
// adding its found bit. Returns 0.
int get_attrs_from_constr(client_dbc *dbc, std::uint32_t *found, con_str *cs, qm_mem_handle *mh);

// Fills the ignored statement attributes from a comma-separated list: the
// count starts at 0, pieces that do not convert completely (base 0, within 32
// bits) are skipped, at most DBC_IGNORED_STMT_ATTRS are kept.
void process_ignored_stmt_attrs(client_dbc *dbc, const char *text);

// Before the minimum check: under USEKIVDBAUTH (option flag on after the
// string was read) UID and PWD are deleted and TARGETUSER and TARGETAUTH
// become required; then a UID left is renamed TARGETUSER and a PWD
// TARGETAUTH, unless the new name is there already. Updates *found and
// returns the required mask (0 or KW_REQUIRED_TARGET_LOGIN).
std::uint32_t kivc_rename_target_login(client_dbc *dbc, con_str *cs, std::uint32_t *found, qm_mem_handle *mh);

// 1 when found holds required and either of the two sufficient sets, else 0.
int kiv_enough_to_connect(std::uint32_t found, std::uint32_t required);

// Posts HY000 "general error: Missing attribute(s): ..." on the connection,
// naming TARGETDSN, LOGONUSER and SERVERPORT as they are missing from found
// (SERVERPORT even when SERVER and PORT are there).
void report_missing_attrs(client_dbc *dbc, std::uint32_t found);

// Pairs the comma-separated lists into "server:port,server:port..." in out
// (out_size bytes with the terminator, more than 3 needed), up to the
// shorter list. Blanks before an element are skipped; an element is at most
// 255 characters (longer ones are cut there); an empty element ends the
// pairing, and so does a pair that would not fit. Returns the number of pairs,
// 0 when the output filled after at least one pair, -1 when none was written.
int join_server_port(char *out, int out_size, const char *ports, const char *servers);
