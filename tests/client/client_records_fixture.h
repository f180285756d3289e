// Client records as the driver makes them, for tests of the client core that
// make their records by hand: a connection with its initial values, a parsed
// connection string on its own memory handle, a descriptor. The records are
// registered for their life, so the driver's own handle check takes them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "client_handles.h"
#include "con_str.h"
#include "descriptor_records.h"
#include "diag.h"
#include "handle_registry.h"
#include "qm_mem.h"

namespace client_test {

// A zero-filled connection with the initial values of a new one.
struct connection {
    client_dbc dbc{};
    connection()
    {
        std::memcpy(dbc.tag, DBC_TAG, sizeof dbc.tag);
        dbc.autocommit = 1;
        dbc.login_timeout = 15;
        dbc.odbc_cursors = 2;
        dbc.ansi_app = 1;
        dbc.param_count_support = -1;
        dbc.default_param_size = 255;
        dbc.option_flags = DBC_OPT_METADATABLOCKFETCH;
        dbc.max_bookmark_size = 32;
        dbc.net_rcvlowat = dbc.net_rcvbuf = dbc.net_sndbuf = dbc.connect_attempts = -1;
        dbc.diag.handle_type = 2;
        dbc.diag.error_remaining = -1;
        add_handle_to_list(KIVC_HANDLE_DBC, &dbc);
    }
    ~connection()
    {
        remove_handle_from_list(KIVC_HANDLE_DBC, &dbc);
        clear_error_list(&dbc.diag);
        std::free(dbc.current_catalog);
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // The message of diagnostic record n, "" when there is none.
    std::string message(int n = 1) const
    {
        const diag_record *r = diag_get_record(&dbc.diag, n);
        return r && r->message ? r->message : "";
    }
    std::string sqlstate(int n = 1) const
    {
        const diag_record *r = diag_get_record(&dbc.diag, n);
        return r && r->sqlstate ? r->sqlstate : "";
    }
};

// A connection string parsed as the connect code parses it (no DSN=DEFAULT).
struct parsed {
    qm_mem_handle *mh = qm_mem_alloc_handle(nullptr);
    con_str cs{};
    explicit parsed(const char *text) { parse_connection_string(&cs, mh, text, con_str_nts, CON_STR_NO_DEFAULT_DSN); }
    ~parsed() { qm_mem_release_handle(mh); }
    parsed(const parsed &) = delete;
    parsed &operator=(const parsed &) = delete;

    const char *value(const char *name) const { return get_attribute_value(&cs, name); }
    std::string text() const
    {
        char out[1024];
        return generate_connection_string(&cs, out, sizeof out);
    }
};

// A user descriptor of a connection, with no records.
struct descriptor {
    client_desc desc{};
    explicit descriptor(client_dbc *dbc = nullptr)
    {
        std::memcpy(desc.tag, DESC_TAG, sizeof desc.tag);
        desc.connection = dbc;
        desc.alloc_type = DESC_ALLOC_USER;
        desc.array_size = 1;
        desc.rowset_size = 1;
        desc.diag.handle_type = 4;
        add_handle_to_list(KIVC_HANDLE_DESC, &desc);
    }
    ~descriptor()
    {
        kivc_release_desc_recs(&desc, 0, DESC_RELEASE_ALL);
        remove_handle_from_list(KIVC_HANDLE_DESC, &desc);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
};

}  // namespace client_test
