/*
 * Reads a file once, piece by piece, and collects the pairs of one brace-headed section for later
 * lookup by key. Two flags steer the pass: in_wanted says whether pieces currently belong to the
 * section, and entered says whether the section has had content, which lets the next closed brace
 * header end the read.
 */
#include "settings_section.h"

#include "qm_string.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr int piece_size = 256;  // as the profile object: pieces of at most 255 bytes

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The views need not end in a NUL, so equal sizes are tested first and the comparison is bounded
// by that size.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && qm_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

int read_brace_section(const char *file, const char *section, std::vector<ini_pair> &out)
{
    out.clear();
    if (file == nullptr || section == nullptr)
        return -1;
    const std::unique_ptr<std::FILE, file_closer> f(std::fopen(file, "re"));
    if (!f)
        return -1;
    char buf[piece_size];
    bool in_wanted = false;
    bool entered = false;
    // A longer line arrives in several pieces, and each is judged as a line of its own: 300
    // characters give a piece of 255 and one of 45.
    while (std::fgets(buf, sizeof buf, f.get()) != nullptr) {
        std::size_t len = std::strlen(buf);
        if (len > 0 && buf[len - 1] == '\n')
            buf[--len] = '\0';
        const std::string_view line(buf, len);
        if (line.empty()) {
            entered = entered || in_wanted;  // a blank line counts as the section's content
            continue;
        }
        if (line[0] == '#')
            continue;
        if (line[0] == '{' || line[0] == '(' || line[0] == '[') {
            // A header of another style suspends collection without ending the read, so a later
            // brace header of the wanted name can resume it.
            if (line[0] != '{') {
                in_wanted = false;
                continue;
            }
            const std::size_t close = line.find('}', 1);
            if (close == std::string_view::npos)
                continue;  // an unclosed header of the wanted style is ignored
            // Tested before in_wanted changes. A section with no content leaves entered false, so
            // the search goes on to a later section of the same name.
            if (entered)
                return 0;
            in_wanted = same_name(line.substr(1, close - 1), section);
            continue;
        }
        if (!in_wanted)
            continue;
        // Set before looking for '=', so a line without one still counts as content although it
        // yields no pair.
        entered = true;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Only the first '=' splits, so a value may contain more of them. "Port = 8888 " gives
        // "Port" and "8888"; blanks before a key are kept and become part of its name.
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && is_blank(key.back()))
            key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && is_blank(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && is_blank(value.back()))
            value.remove_suffix(1);
        out.push_back({std::string(key), std::string(value)});
    }
    return 0;
}

const std::string *find_pair(const std::vector<ini_pair> &pairs, const char *key)
{
    if (key == nullptr)
        return nullptr;
    const std::string_view k(key);
    // Skipping empty values lets a later duplicate with text answer. The returned pointer belongs
    // to pairs and dies with it or when the vector changes.
    for (const ini_pair &p : pairs)
        if (!p.value.empty() && same_name(p.key, k))
            return &p.value;
    return nullptr;
}
