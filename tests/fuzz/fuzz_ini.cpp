// Ini files are outside input: read any bytes as a file in each header style,
// then rewrite a key into it and read the result back.
#include "registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

bool write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384)
        return 0;
    const std::string path = "/tmp/fuzz_ini." + std::to_string(getpid()) + ".ini";
    if (!write_file(path, data, size))
        return 0;
    registry *reg = open_registry();
    set_config(reg, path.c_str());
    char out[64];
    for (int style = 0; style < 3; ++style) {
        get_profile_string(reg, style, "Settings", "Port", "d", out, sizeof out);
        get_profile_string(reg, style, "odbc", "trace", "", out, 1);
    }
    set_profile_string(reg, 0, "Settings", "Port", "9999");
    set_profile_string(reg, 2, "odbc", "Trace", "Yes");
    get_profile_string(reg, 2, "odbc", "Trace", "", out, sizeof out);
    close_registry(reg);
    unlink(path.c_str());
    unlink((path + "~").c_str());
    return 0;
}
