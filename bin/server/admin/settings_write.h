// Writing one key of the settings file's {Settings} section for the
// editors, checked: the listener reads the file in lines of at most 255
// characters, so a longer "key = value" line would read back cut (a cut
// DenyList stops denying); and a write the file did not take (a missing
// {Settings} section takes nothing, yet the write succeeds) must not be
// reported as saved.
#pragma once

#include "registry.h"

#include <cstddef>

inline constexpr std::size_t KIVS_SETTING_LINE_MAX = 255;  // "key = value" as written

enum class setting_write {
    ok,        // written and read back equal
    too_long,  // refused before writing: the line would pass 255 characters
    failed,    // the write failed or did not read back; the reason in registry_error(reg)
};

// True when "key = value" fits in one line the reader takes whole.
bool kivs_setting_fits(const char *key, const char *value);

// Writes key = value into {Settings} (a new file renamed into place, mode
// and owner kept, the "~" backup left) and reads it back.
setting_write kivs_write_setting(registry *reg, const char *key, const char *value);
