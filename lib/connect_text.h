// The texts of one connect call: the parsed connection string on its own
// memory, and buffers for texts that may hold a password. Both wipe what
// they held when they go, so no secret outlives the call in freed memory.
#pragma once

#include <sql.h>

#include <string>

#include "con_str.h"
#include "logon_scramble.h"
#include "qm_mem.h"

struct kivc_connect_strings {
    qm_mem_handle *mh = qm_mem_alloc_handle(nullptr);
    con_str cs{};
    kivc_connect_strings() { init_con_str(&cs); }
    ~kivc_connect_strings();
    kivc_connect_strings(const kivc_connect_strings &) = delete;
    kivc_connect_strings &operator=(const kivc_connect_strings &) = delete;
};

struct kivc_secret_text {
    std::string text;
    explicit kivc_secret_text(std::size_t n) : text(n, '\0') {}
    ~kivc_secret_text() { kiv_wipe(text.data(), text.size()); }
    char *data() { return text.data(); }
    int size() const { return static_cast<int>(text.size()); }
};

// Reads the application's string (length or SQL_NTS) as the driver manager
// read it before it called the driver: braces on any keyword, "}}" for '}',
// the later of two values; pairs the driver manager dropped are left out.
// 0, or -1 when memory ran out.
int kivc_read_connection_text(kivc_connect_strings &s, const char *text, int length);

// One log line "<label><string>" with the passwords masked, under the
// connection-detail bit.
void kivc_log_connection_string(const char *label, const con_str *cs);
