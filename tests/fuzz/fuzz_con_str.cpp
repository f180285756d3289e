// Connection strings come from applications and, scrambled, from clients:
// parse any bytes, edit, merge, and write back all three forms into buffers
// that are too small as often as not; and read them as the driver manager
// does.
#include "con_str.h"
#include "dm_con_str.h"
#include "qm_mem.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    qm_mem_handle *mh = qm_mem_alloc_handle(nullptr);
    if (mh == nullptr)
        return 0;
    const int flags = size ? (data[0] & 1) : 0;
    con_str cs, other;
    init_con_str(&cs);
    init_con_str(&other);
    parse_connection_string(&cs, mh, reinterpret_cast<const char *>(data),
                            static_cast<int>(size), flags);
    parse_connection_string(&other, mh, "DSN=x;UID=u;DRIVER={a;b}", -3, 0);
    get_attribute_value(&cs, "DSN");
    merge_connection_string(&other, &cs, mh);
    modify_connection_string(&cs, "UID", "someone", mh);
    change_connection_string(&cs, "PWD", "PASSWORD", mh);
    replace_connection_string(&cs, "SERVER", "HOST", mh);
    delete_connection_string(&cs, "DRIVER", mh);

    const int sizes[] = {0, 1, 2, 7, 64, 8192};
    for (int n : sizes) {
        std::vector<char> out(static_cast<size_t>(n) + 1);
        generate_connection_string(&cs, out.data(), n);
        generate_connection_string_ex(&other, out.data(), n);
        generate_connection_string_config(&cs, out.data(), n);
    }
    qm_mem_release_handle(mh);

    // The reader spends its text: a copy, ended where the bytes end.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    // Every byte of every view is read, so a view past the text shows.
    unsigned sum = 0;
    qm_dm_read_pairs(
        text.data(),
        [](const qm_dm_pair &pair, void *context) {
            for (const std::string_view part : {pair.name, pair.value})
                for (const char c : part)
                    *static_cast<unsigned *>(context) += static_cast<unsigned char>(c);
        },
        &sum);
    return 0;
}
