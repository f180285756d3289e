// The texts of one connect call; see connect_text.h.
#include "connect_text.h"

#include <cstring>

#include "dm_con_str.h"
#include "kiv_log_secrets.h"
#include "kivlog.h"

namespace {

// Feeds the driver manager's parse of a connection string, pair by pair, into a con_str through a
// callback, and logs such a string masked, wiping the value copies and text buffers used on the
// way.
constexpr int LOGGED_STRING_BYTES = 4096;

struct pair_sink {
    con_str *cs;
    qm_mem_handle *mh;
    bool failed;
};

void take_pair(const qm_dm_pair &pair, void *context)
{
    auto *sink = static_cast<pair_sink *>(context);
    // Dropped and nameless pairs leave before any copy is made, so there is nothing to wipe for
    // them.
    if (pair.dropped || pair.name.empty()) return;
    std::string name(pair.name), value(pair.value);
    // The flag is only ever set, so one failed append makes the whole read return -1 even if later
    // pairs succeed.
    if (append_pair(sink->cs, name.c_str(), value.c_str(), sink->mh) != 0) sink->failed = true;
    kiv_wipe(value.data(), value.size());
}

}  // namespace

kivc_connect_strings::~kivc_connect_strings()
{
    // The values must be overwritten before the handle is released, since the walk reads the list
    // and its pairs.
    for (qm_list_node *node = ListFirst(cs.pairs); node != nullptr; node = ListNext(node)) {
        auto *pair = static_cast<con_str_pair *>(ListData(node));
        if (pair != nullptr && pair->value != nullptr) kiv_wipe(pair->value, std::strlen(pair->value));
    }
    qm_mem_release_handle(mh);
}

int kivc_read_connection_text(kivc_connect_strings &s, const char *text, int length)
{
    // A null text with SQL_NTS counts as empty, which yields a copy holding just the terminator.
    std::size_t n = length == SQL_NTS ? (text ? std::strlen(text) : 0) : static_cast<std::size_t>(length);
    kivc_secret_text copy(n + 1);
    if (n != 0) std::memcpy(copy.data(), text, n);
    copy.data()[n] = '\0';
    pair_sink sink{&s.cs, s.mh, false};
    qm_dm_read_pairs(copy.data(), take_pair, &sink);
    return sink.failed ? -1 : 0;
}

void kivc_log_connection_string(const char *label, const con_str *cs)
{
    if (!kivlog_on(KIVLOG_CONNECT)) return;
    kivc_secret_text text(LOGGED_STRING_BYTES);
    generate_connection_string_dm(cs, text.data(), text.size());
    log_msg("%s%s\n", label, kiv_masked_connection_string(text.data()).c_str());
}
