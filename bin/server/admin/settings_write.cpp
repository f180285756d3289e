/*
 * Stores one key in the settings section and counts it as saved only once the section, read again,
 * shows it. An overlong line is refused before the file is touched; then come the write, the
 * rereading and the search for the key. A value that differs or a key that is absent puts its own
 * reason in reg->error_text.
 */
#include "admin/settings_write.h"

#include "admin/http_process.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string_view>
#include <vector>

namespace {

// The value as the reader gives it back: without leading and trailing blanks.
std::string_view as_read(std::string_view value)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    return value;
}

}  // namespace

bool kivs_setting_fits(const char *key, const char *value)
{
    return std::strlen(key) + std::strlen(" = ") + std::strlen(value) <= KIVS_SETTING_LINE_MAX;
}

setting_write kivs_write_setting(registry *reg, const char *key, const char *value)
{
    if (!kivs_setting_fits(key, value))
        return setting_write::too_long;
    if (set_profile_string(reg, KIVS_SETTINGS_STYLE, KIVS_SETTINGS_SECTION, key, value) != 0)
        return setting_write::failed;
    std::vector<registry_pair> lines;
    if (get_profile_section(reg, KIVS_SETTINGS_STYLE, KIVS_SETTINGS_SECTION, lines) != 0)
        return setting_write::failed;
    // Keys match without regard to case, and the first match decides: a later duplicate is not
    // looked at.
    for (const registry_pair &line : lines)
        if (::strcasecmp(line.key.c_str(), key) == 0) {
            // Writing " 10 " reads back as "10", so the trimmed value is compared.
            if (line.value == as_read(value))
                return setting_write::ok;
            std::snprintf(reg->error_text, sizeof reg->error_text, "%s did not read back as written", key);
            return setting_write::failed;
        }
    std::snprintf(reg->error_text, sizeof reg->error_text, "%s is not in {%s} after writing it", key,
                  KIVS_SETTINGS_SECTION);
    return setting_write::failed;
}
