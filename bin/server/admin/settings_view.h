// The settings view (configuration.html): every row of config_flds with its
// value as the settings file holds it, the Flags value as one row per bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct registry;

// The view's "&kiv_table;" for the settings file of reg under the process's
// Flags (HideSensitive hides the sensitive rows' values); none when the file
// cannot be read. Every value from the file is escaped.
std::optional<std::string> settings_view_table(registry *reg, std::uint32_t flags);
