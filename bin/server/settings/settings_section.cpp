/*
 * Turns one section of a settings file into key and value pairs, then derives single settings or a
 * numbered list from those pairs without reading the file again. For a numbered list,
 * enumerated_items picks and orders the items, and join_enumerated normalises each through
 * enumerated_fields before adding it to one string. The functions share no state: the pairs and
 * items passed between them carry everything.
 */
#include "settings/settings_section.h"

#include "qm_string.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr int brace_style = 0;
constexpr std::size_t item_size = 1024;  // an enumerated item is read into this many bytes
constexpr int item_fields = INI_ENUM_FIELDS;

// <key>k for k = 1 ...: the number k when the key is base followed by the
// decimal form of k as "%u" writes it, else 0.
std::uint32_t item_number(const std::string &key, const char *base)
{
    const std::size_t b = std::strlen(base);
    // At most ten digits may follow the base, the longest a 32-bit number needs. So v stays below
    // 10,000,000,000 and cannot overflow its 64 bits before the range test at the end.
    if (key.size() <= b || key.size() > b + 10 || qm_strncasecmp(key.c_str(), base, b) != 0)
        return 0;
    // Refusing a leading zero leaves one spelling per number and also rules out 0, which callers
    // read as "no item".
    if (key[b] == '0')
        return 0;
    std::uint64_t v = 0;
    for (std::size_t i = b; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return 0;
        v = v * 10 + static_cast<unsigned>(key[i] - '0');
    }
    return v <= INI_NUMBER_OVERFLOW ? static_cast<std::uint32_t>(v) : 0;
}

struct registry_closer {
    void operator()(registry *reg) const { close_registry(reg); }
};

}  // namespace

std::string enumerated_fields(const std::string &item, const char *key, ini_trace_fn trace)
{
    const auto commas = static_cast<int>(std::count(item.begin(), item.end(), ','));
    if (commas == item_fields - 1)
        return item;
    // One comma fewer than fields is the exact fit. An empty item has no comma, so it becomes a
    // string of commas only.
    if (commas < item_fields - 1) {
        if (trace != nullptr)
            trace("\t\t%s has %d fields, padded to %d\n", key, commas + 1, item_fields);
        return item + std::string(static_cast<std::size_t>(item_fields - 1 - commas), ',');
    }
    // Finds the comma that ends the last wanted field. There are at least item_fields commas here,
    // so find never fails. If item_fields were 3, "a,b,c,d" would stop at offset 5 and give
    // "a,b,c".
    std::size_t cut = 0;
    for (int i = 0; i < item_fields; ++i)
        cut = item.find(',', i == 0 ? 0 : cut + 1);
    if (trace != nullptr)
        trace("\t\t%s has %d fields, cut to %d\n", key, commas + 1, item_fields);
    return item.substr(0, cut);
}

int read_brace_section(const char *file, const char *section, std::vector<ini_pair> &out)
{
    out.clear();
    if (file == nullptr || section == nullptr)
        return -1;
    // The holder closes the registry on every return below, including the one that passes on the
    // reader's result.
    const std::unique_ptr<registry, registry_closer> reg(open_registry());
    if (!reg) {
        errno = ENOMEM;
        return -1;
    }
    set_config(reg.get(), file);
    return get_profile_section(reg.get(), brace_style, section, out);
}

const std::string *find_pair(const std::vector<ini_pair> &pairs, const char *key)
{
    if (key == nullptr)
        return nullptr;
    const std::string_view k(key);
    // The sizes must match because the comparison covers only the length of key: without that test
    // "Port" would also match "Port64". The result points into pairs and is valid only while that
    // vector is unchanged.
    for (const ini_pair &p : pairs)
        if (!p.value.empty() && p.key.size() == k.size() &&
            qm_strncasecmp(p.key.c_str(), key, k.size()) == 0)
            return &p.value;
    return nullptr;
}

std::vector<enumerated_item> enumerated_items(const std::vector<ini_pair> &pairs, const char *key,
                                              std::uint32_t count)
{
    std::vector<enumerated_item> items;
    if (key == nullptr)
        return items;
    for (const ini_pair &p : pairs) {
        const std::uint32_t k = item_number(p.key, key);
        // Empty values are dropped before the duplicate test, so an empty first entry does not
        // block a later filled one with the same number.
        if (k == 0 || k > count || p.value.empty())
            continue;
        const bool seen = std::any_of(items.begin(), items.end(), [k](const auto &i) { return i.number == k; });
        if (!seen)
            items.push_back({k, p.value.substr(0, item_size - 1)});
    }
    // Sorting is by number, not by text or file order, so item 2 comes before item 10. Numbers are
    // unique by now, so there are no ties.
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.number < b.number; });
    return items;
}

std::string join_enumerated(const std::vector<enumerated_item> &items, const char *key, std::size_t target_size,
                            ini_trace_fn trace, std::size_t *skipped)
{
    std::string joined;
    if (skipped != nullptr)
        *skipped = 0;
    for (const enumerated_item &i : items) {
        char item_key[64];
        std::snprintf(item_key, sizeof item_key, "%s%u", key, static_cast<unsigned>(i.number));
        const std::string item = enumerated_fields(i.value, item_key, trace);
        // Counts the separator, if one is needed, and the terminator. With a target of 10, "a,b"
        // plus "c,d" needs 3+1+3+1 = 8 and fits; another three characters would need 7+1+3+1 = 12
        // and are skipped.
        const std::size_t need = joined.size() + (joined.empty() ? 0 : 1) + item.size() + 1;
        if (need > target_size) {
            if (skipped != nullptr)
                ++*skipped;
            continue;  // does not fit: skipped, a smaller later item may still fit
        }
        if (trace != nullptr)
            trace("\t\tappending: %s\n", item.c_str());
        if (!joined.empty())
            joined += ',';
        joined += item;
    }
    return joined;
}
