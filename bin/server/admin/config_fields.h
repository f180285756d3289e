// The settings the HTTP pages know: one table that the settings view, the
// settings form and its save walk. A row's key is the ini key of {Settings}
// and the form field's name; the Flags row names its bits.
#pragma once

#include <array>
#include <cstdint>

// Kinds of a row (bits of type).
inline constexpr std::uint32_t CFG_PASSWORD = 0x1;     // the form shows an empty password input
inline constexpr std::uint32_t CFG_READ_ONLY = 0x2;    // shown, never taken from a form
inline constexpr std::uint32_t CFG_UNSIGNED = 0x4;     // min..max, max 0: no limit
inline constexpr std::uint32_t CFG_DIRECTORY = 0x8;
inline constexpr std::uint32_t CFG_BIT_MASK = 0x10;    // named bits
inline constexpr std::uint32_t CFG_STRING = 0x20;      // length min..max
inline constexpr std::uint32_t CFG_SENSITIVE = 0x40;   // hidden in the view under HideSensitive
inline constexpr std::uint32_t CFG_SIGNED = 0x80;
inline constexpr std::uint32_t CFG_ADDRESS = 0x100;    // address with optional mask; min 1: strict
inline constexpr std::uint32_t CFG_ZERO_ALL = 0x800;   // 0 stands for all bits

inline constexpr std::size_t CFG_MAX_BITS = 32;

struct config_field {
    const char *key;
    std::uint32_t type;
    std::int32_t min;
    std::int32_t max;
    const char *bit_names;                                // blank-separated, or null
    std::array<std::uint32_t, CFG_MAX_BITS> masks;        // of the bit name at the same position
    std::uint32_t read_only_mask;                         // bits shown, not editable
    std::uint32_t hide_mask;                              // left out of the view when the value has HideSensitive
    std::uint32_t warn_mask;                              // a warning image in the form when set
    const char *default_value;                            // null: "Not Found"
};

// The 17 rows and an all-zero end row.
extern const config_field config_flds[];

inline constexpr char CFG_NOT_FOUND[] = "Not Found";

// The first row whose key equals name exactly, or whose bit names include
// it; null otherwise.
const config_field *find_ff_item_from_name(const config_field *table, const char *name);

// The mask at the name's position among the row's bit names; 0 when the
// name is not there.
std::uint32_t mask_value_from_name(const char *name, const config_field *row);
