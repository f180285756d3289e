// Address lists come from the settings file and the HTTP access-list editor:
// build a list from any text with the delimiters the server uses, match
// addresses and names against it, and free it. The first input byte picks
// the delimiters and the match kind.
#include "access/ip_acl.h"

#include "reports/events.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::FILE *sink = [] {
        std::FILE *f = std::fopen("/dev/null", "w");
        test_set_event_stream(f);
        return f;
    }();
    (void)sink;
    if (size == 0)
        return 0;
    static const char *const delimiters[] = {" ", ",", "|"};
    const char *delim = delimiters[data[0] % 3];
    const int kind = (data[0] >> 2) & 0x3;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    ip_acl_entry *list = nullptr;
    const char *message = nullptr;
    if (kivs_create_ip_acl(delim, text.c_str(), &list, &message) != 0)
        std::abort();  // only memory can fail
    for (const ip_acl_entry *e = list; e != nullptr; e = e->next) {
        if (e->name == nullptr && e->bad_address)
            std::abort();
        const char *value = e->name != nullptr ? e->name : "10.1.2.3";
        kivs_check_access_control(value, list, nullptr, kind);
        kivs_check_access_control(value, nullptr, list, kind);
    }
    kivs_check_access_control(text.c_str(), list, list, kind);
    kivs_free_ip_acl(&list);
    return 0;
}
