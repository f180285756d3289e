/*
 * Holds the table of known settings and resolves names against it. The settings row that carries
 * named bits is put together from a text of names and an array of masks, and a compile-time check
 * ties both to kivs_flag_names. A caller first finds the row for a name with
 * find_ff_item_from_name, then passes that row to mask_value_from_name for the bit's mask. Both go
 * through bit_position, so a bit name resolves to the same place in each.
 */
#include "admin/config_fields.h"

#include "settings/server_flags.h"

#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Adjacent literals join into one text, so each piece before the last must end in a blank or two
// names would fuse into one.
constexpr char flag_bit_names[] =
    "Authentication_Disabled HTTP_Server MultiProcess HideSensitive ReverseLookup AuditODBCAccess "
    "FreeStmtsOnDisconnect ShowProcessTime HTTPAuthAll ConnectionPooling LogFailingSQL AllowDBBrowse "
    "AutoDenyNonKIVClients AllowDSNBrowse NoStatusArrayResize WriteStatsOnExit";

constexpr std::array<std::uint32_t, CFG_MAX_BITS> flag_masks()
{
    std::array<std::uint32_t, CFG_MAX_BITS> masks{};
    std::size_t i = 0;
    for (const kivs_flag_name &flag : kivs_flag_names)
        masks[i++] = flag.bit;
    return masks;
}

// The names text and the flag table must list the same bits in one order.
constexpr bool names_match_flags()
{
    // Each round cuts one name off the front. A flag too many meets an empty view and fails the
    // comparison; a name too many is left over and fails the final test.
    std::string_view names = flag_bit_names;
    for (const kivs_flag_name &flag : kivs_flag_names) {
        const std::size_t end = names.find(' ');
        if (names.substr(0, end) != flag.name)
            return false;
        names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    }
    return names.empty();
}
static_assert(names_match_flags());

constexpr std::array<std::uint32_t, CFG_MAX_BITS> no_masks{};

// The next blank-separated name of text from *at (moved past it); empty at the end.
std::string_view next_name(std::string_view text, std::size_t *at)
{
    while (*at < text.size() && text[*at] == ' ')
        ++*at;
    const std::size_t start = *at;
    while (*at < text.size() && text[*at] != ' ')
        ++*at;
    return text.substr(start, *at - start);
}

// The position of name among the row's bit names, or -1.
int bit_position(const char *name, const config_field *row)
{
    // A string_view must not be built from a null pointer, so rows without bit names leave here.
    if (row->bit_names == nullptr)
        return -1;
    const std::string_view names = row->bit_names;
    std::size_t at = 0;
    for (int i = 0;; ++i) {
        // An empty result means the text is used up, so an empty name never matches. HTTP_Server
        // is the second name and gives 1.
        const std::string_view one = next_name(names, &at);
        if (one.empty())
            return -1;
        if (one == name)
            return i;
    }
}

}  // namespace

// Lookups walk from the top and stop at the null key, so that row must stay last.
const config_field config_flds[] = {
    {"Port", CFG_UNSIGNED, 1, 65535, nullptr, no_masks, 0, 0, 0, nullptr},
    {"IPAddress", CFG_ADDRESS, 1, 0, nullptr, no_masks, 0, 0, 0, ""},
    {"HTTPPort", CFG_UNSIGNED, 1, 65535, nullptr, no_masks, 0, 0, 0, nullptr},
    {"Timeout", CFG_UNSIGNED, 0, 0, nullptr, no_masks, 0, 0, 0, nullptr},
    {"HTTPAdmin", CFG_STRING | CFG_SENSITIVE, 1, 0, nullptr, no_masks, 0, 0, 0, "disabled"},
    {"HTTPNetworkAccess", CFG_ADDRESS, 1, 0, nullptr, no_masks, 0, 0, 0, ""},
    {"MaxBookMarkSize", CFG_UNSIGNED, 4, 0, nullptr, no_masks, 0, 0, 0, nullptr},
    {"Path", CFG_READ_ONLY, 0, 0, nullptr, no_masks, 0, 0, 0, nullptr},
    {"Logging", CFG_UNSIGNED, 0, 0, nullptr, no_masks, 0, 0, 0, nullptr},
    {"LogDir", CFG_DIRECTORY, 0, 0, nullptr, no_masks, 0, 0, 0, nullptr},
    {"MaxThreadCount", CFG_UNSIGNED, 0, 0, nullptr, no_masks, 0, 0, 0, nullptr},
    {"MaxClientConnect", CFG_UNSIGNED, 0, 0, nullptr, no_masks, 0, 0, 0, nullptr},
    {"NetRCVLOWAT", CFG_SIGNED, -1, 0, nullptr, no_masks, 0, 0, 0, "-1"},
    {"NetRCVBUF", CFG_SIGNED, -1, 0, nullptr, no_masks, 0, 0, 0, "-1"},
    {"NetSNDBUF", CFG_SIGNED, -1, 0, nullptr, no_masks, 0, 0, 0, "-1"},
    {"ListenBacklog", CFG_SIGNED, 1, 100, nullptr, no_masks, 0, 0, 0, "20"},
    {"Flags", CFG_BIT_MASK, 0, 0, flag_bit_names, flag_masks(), KIVS_FLAG_MULTIPROCESS,
     KIVS_FLAG_AUTHENTICATION_DISABLED, KIVS_FLAG_AUTHENTICATION_DISABLED, nullptr},
    {nullptr, 0, 0, 0, nullptr, no_masks, 0, 0, 0, nullptr},
};
static_assert(std::size(config_flds) == 18);

const config_field *find_ff_item_from_name(const config_field *table, const char *name)
{
    // The comparison is case-sensitive. Port is found by its key, while MultiProcess leads to the
    // Flags row through its bit names.
    for (const config_field *row = table; row->key != nullptr; ++row)
        if (std::strcmp(row->key, name) == 0 || bit_position(name, row) >= 0)
            return row;
    return nullptr;
}

std::uint32_t mask_value_from_name(const char *name, const config_field *row)
{
    const int position = bit_position(name, row);
    // The sign is tested before the cast, as -1 turned into a size_t would index far outside the
    // array.
    return position < 0 ? 0 : row->masks[static_cast<std::size_t>(position)];
}
