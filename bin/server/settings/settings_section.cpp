#include "settings/settings_section.h"

#include "qm_string.h"

#include <cerrno>
#include <memory>
#include <string_view>

namespace {

constexpr int brace_style = 0;

struct registry_closer {
    void operator()(registry *reg) const { close_registry(reg); }
};

}  // namespace

int read_brace_section(const char *file, const char *section, std::vector<ini_pair> &out)
{
    out.clear();
    if (file == nullptr || section == nullptr)
        return -1;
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
    for (const ini_pair &p : pairs)
        if (!p.value.empty() && p.key.size() == k.size() &&
            qm_strncasecmp(p.key.c_str(), key, k.size()) == 0)
            return &p.value;
    return nullptr;
}
