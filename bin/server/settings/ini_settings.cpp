// Reading typed settings tables from the {Settings} section.
#include "settings/ini_settings.h"

#include "kiv_paths.h"
#include "registry.h"
#include "settings/settings_section.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr const char settings_section[] = "Settings";
constexpr int brace_style = 0;
constexpr std::size_t number_size = 100;    // a number's text is read into this many bytes
constexpr std::size_t message_size = 512;
constexpr std::size_t direct_area = 4096;   // get_string_from_registry reads into this

// Every failure text is written here by fail(). read_ini_settings hands out this address before it
// reads the first entry, so the code below it only has to call fail() and return -1.
char message_buffer[message_size];

// Lets the early returns in the readers close the profile object without a call of their own.
struct registry_closer {
    void operator()(registry *r) const { close_registry(r); }
};
using registry_ptr = std::unique_ptr<registry, registry_closer>;

// Gives an empty pointer when the profile object cannot be created, so callers must test it before
// use. The file path is set here, before a reader can ask for a key.
registry_ptr open_settings()
{
    registry_ptr reg(open_registry());
    if (reg)
        set_config(reg.get(), settings_file_path());
    return reg;
}

// The result is -1 in every case, so a reader can end with "return fail(...)". Text past 511
// characters is cut. The arguments must not point into message_buffer, which is being written.
[[gnu::format(printf, 1, 2)]] int fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_buffer, sizeof message_buffer, format, args);
    va_end(args);
    return -1;
}

// One read context: the profile object and whether an unreadable file fails.
struct reader {
    registry *reg;
    bool strict_file;

    // 0, or -1 with the message when the file could not be read and that
    // must fail the read.
    int get(const char *key, const char *default_text, char *out, std::size_t size)
    {
        // Without strict_file a failed read is ignored and the caller goes on with what out holds,
        // which is why the callers zero their buffers first.
        const int rc = get_profile_string(reg, brace_style, settings_section, key, default_text, out,
                                          static_cast<int>(size));
        if (rc != 0 && strict_file)
            return fail("Cannot read settings file %s - %s", settings_file_path(), registry_error(reg));
        return 0;
    }
};

// A whole number: digits (after the prefix of the base) up to the end.
bool whole_number(const char *text, std::uint32_t *value)
{
    const char *end = nullptr;
    *value = kivs_strtoul32(text, &end, 0);
    // Both tests are needed: "abc" has no digits, so end stays at text, and "12x" stops at the
    // "x". Trailing blanks are refused too, while "0x10" passes as 16.
    return end != text && *end == '\0';
}

int read_number(reader &r, ini_setting *e, ini_hook_fn hook, ini_trace_fn trace)
{
    auto *target = static_cast<std::uint32_t *>(e->target);
    // The default is turned into decimal text so that it takes the same path as a value from the
    // file; 0x8006 becomes "32774" and is parsed back.
    char def[32] = {};
    if (e->flags & INI_HAS_DEFAULT)
        std::snprintf(def, sizeof def, "%lu", static_cast<unsigned long>(e->default_number));
    char text[number_size] = {};
    if (r.get(e->key, def, text, sizeof text) != 0)
        return -1;
    // The 0 is stored before the INI_REQUIRED test, so a required entry that fails here still
    // leaves its target at 0. The previous field is not touched.
    if (text[0] == '\0') {
        *target = 0;
        if (e->flags & INI_REQUIRED)
            return fail("ini setting %s cannot be found", e->key);
    } else {
        const char *end = nullptr;
        const std::uint32_t v = kivs_strtoul32(text, &end, 0);
        if (end == text || *end != '\0')
            return fail("invalid ini setting %s = %s", e->key, text);
        // The overflow mark cannot be told from a real 4294967295, so that number is refused as
        // well, and so is "-1", which negates to it. "-2" passes as 4294967294.
        if (v == INI_NUMBER_OVERFLOW)
            return fail("Ini setting %s = %s, out of range", e->key, text);
        // Saved before the overwrite, so that the hook can compare the old value with the new one.
        e->previous = *target;
        *target = v;
    }
    // The hook runs after the store and may change the target; the trace comes later and so shows
    // the final value. The hook's result is not used.
    if (hook != nullptr)
        hook(e, trace);
    if (trace != nullptr)
        trace("\tvalue = %lu (0x%lx)\n", static_cast<unsigned long>(*target),
              static_cast<unsigned long>(*target));
    return 0;
}

// The default text of a string or address entry into def (empty without one).
int text_default(const ini_setting *e, const char **def)
{
    *def = "";
    // A default flag without a text is an error in the table itself, and it is reported before the
    // file is asked for the key.
    if (e->flags & INI_HAS_DEFAULT) {
        if (e->default_text == nullptr)
            return fail("ini setting %s - missing default", e->key);
        *def = e->default_text;
    }
    return 0;
}

int read_string(reader &r, ini_setting *e, ini_hook_fn hook, ini_trace_fn trace)
{
    const char *def = nullptr;
    if (text_default(e, &def) != 0)
        return -1;
    auto *target = static_cast<char *>(e->target);
    // One byte more than the target, so a value that fills the whole buffer
    // (no room for its terminator) is seen and refused.
    std::vector<char> text(static_cast<std::size_t>(e->target_size) + 1, '\0');
    if (r.get(e->key, def, text.data(), text.size()) != 0)
        return -1;
    const std::size_t n = std::strlen(text.data());
    // With a target of 16 bytes the read has 17, so 15 characters are accepted and 16 are seen and
    // refused. The copy comes after this test, so a refused value leaves the old text in place.
    if (n >= e->target_size)
        return fail("ini setting %s is too long (at most %u characters)", e->key,
                    static_cast<unsigned>(e->target_size - 1));
    std::memcpy(target, text.data(), n + 1);
    if (hook != nullptr)
        hook(e, trace);
    if (trace != nullptr)
        trace("\tvalue = %s\n", target);
    return 0;
}

// Works in two steps: the key itself gives the count, then one read of the section supplies the
// numbered items, which are joined into a single text in the target.
int read_enumerated(reader &r, ini_setting *e, ini_hook_fn hook, ini_trace_fn trace)
{
    auto *target = static_cast<char *>(e->target);
    char count_text[number_size] = {};
    if (r.get(e->key, "", count_text, sizeof count_text) != 0)
        return -1;
    // Without a count the target becomes an empty text and the entry succeeds, but the hook is not
    // called.
    if (count_text[0] == '\0') {
        if (trace != nullptr)
            trace("%s not found\n", e->key);
        target[0] = '\0';
        return 0;
    }
    if (trace != nullptr)
        trace("\tEnumerated, %s\n", count_text);
    std::uint32_t count = 0;
    if (!whole_number(count_text, &count) || count == INI_NUMBER_OVERFLOW)
        return 0;  // the previous text stays, and no hook

    // Every item in one read of the section; only the keys that exist cost
    // anything, whatever the count says.
    std::vector<ini_pair> pairs;
    // A failure here ends the read even when strict_file is off, unlike a failure in reader::get.
    if (read_brace_section(settings_file_path(), settings_section, pairs) != 0)
        return fail("Cannot read settings file %s - %s", settings_file_path(), std::strerror(errno));
    // The copy below has no length test of its own. It needs joined to be shorter than
    // target_size, which is why that size is passed to join_enumerated.
    const std::string joined = join_enumerated(enumerated_items(pairs, e->key, count), e->key, e->target_size, trace);
    std::memcpy(target, joined.c_str(), joined.size() + 1);
    if (trace != nullptr)
        trace("\t%s = %s\n", e->key, target);
    if (hook != nullptr)
        hook(e, trace);
    return 0;
}

int read_address(reader &r, ini_setting *e, ini_hook_fn hook, ini_trace_fn trace)
{
    const char *def = nullptr;
    if (text_default(e, &def) != 0)
        return -1;
    auto *target = static_cast<std::uint32_t *>(e->target);
    char text[number_size] = {};
    if (r.get(e->key, def, text, sizeof text) != 0)
        return -1;
    if (text[0] == '\0') {
        // Tested before the store, so a missing required address leaves the old one in the target,
        // unlike read_number.
        if (e->flags & INI_REQUIRED)
            return fail("ini setting %s cannot be found", e->key);
        *target = 0;
    } else {
        const in_addr_t a = ::inet_addr(text);
        if (a == INADDR_NONE)
            return fail("invalid ini setting %s = %s", e->key, text);
        *target = a;
    }
    if (hook != nullptr)
        hook(e, trace);
    if (trace != nullptr) {
        char dotted[INET_ADDRSTRLEN] = {};
        in_addr in {};
        in.s_addr = *target;
        ::inet_ntop(AF_INET, &in, dotted, sizeof dotted);
        trace("\tvalue = %s\n", dotted);
    }
    return 0;
}

int read_entry(reader &r, ini_setting *e, ini_hook_fn hook, ini_trace_fn trace)
{
    // A text target of size 0 has no room even for a terminator, and the size minus 1 in
    // read_string's message would wrap round.
    if (e->target == nullptr ||
        ((e->type == INI_STRING || e->type == INI_ENUMERATED) && e->target_size == 0))
        return fail("internal error processing ini setting %s - no destination", e->key);
    switch (e->type) {
    case INI_NUMBER:
        return read_number(r, e, hook, trace);
    case INI_STRING:
        return read_string(r, e, hook, trace);
    case INI_ENUMERATED:
        return read_enumerated(r, e, hook, trace);
    case INI_IPV4:
        return read_address(r, e, hook, trace);
    default:
        return fail("Invalid ini setting type %u", static_cast<unsigned>(e->type));
    }
}

}  // namespace

const char *settings_file_path()
{
    return kiv_paths::server_settings;
}

// Blanks and the sign are handled here and only the digits go to strtoull, so the range test sees
// the plain magnitude. In base 0, " 0x1F" gives 31, "010" gives 8 and "-2" gives 4294967294.
std::uint32_t kivs_strtoul32(const char *text, const char **end, int base)
{
    // Set first, so that each return without a number leaves *end at text, which callers take as
    // "no digits".
    if (end != nullptr)
        *end = text;
    if (text == nullptr)
        return 0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // A second sign or a blank after the sign is no number.
    if (*p == '+' || *p == '-' || *p == ' ' || (*p >= '\t' && *p <= '\r'))
        return 0;
    char *stop = nullptr;
    // strtoull sets errno only on an error, so an old ERANGE would otherwise look like an
    // overflow.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, &stop, base);
    if (stop == p)
        return 0;
    if (end != nullptr)
        *end = stop;
    // ERANGE covers values past 64 bits, the comparison those past 32. *end already points behind
    // the digits, so a caller can tell "out of range" from "not a number". The sign plays no part:
    // "-4294967296" gives the overflow value too.
    if (errno == ERANGE || magnitude > INI_NUMBER_OVERFLOW)
        return INI_NUMBER_OVERFLOW;
    const auto v = static_cast<std::uint32_t>(magnitude);
    return negative ? static_cast<std::uint32_t>(0u - v) : v;
}

int read_ini_settings(ini_setting *table, const char **message, ini_trace_fn trace, ini_hook_fn hook,
                      unsigned flags)
{
    if (trace != nullptr)
        trace("read_ini_settings\n");
    if (table == nullptr) {
        if (message != nullptr) {
            std::snprintf(message_buffer, sizeof message_buffer, "Invalid/NULL ini_settings structure array");
            *message = message_buffer;
        }
        if (trace != nullptr)
            trace("-read_ini_settings()=-1 (!settings)\n");
        return -1;
    }
    // The table is tested first, so a call with both pointers null returns -1, not -2.
    if (message == nullptr) {
        if (trace != nullptr)
            trace("-read_ini_settings()=-1 (!error_message)\n");
        return -2;
    }
    message_buffer[0] = '\0';
    *message = message_buffer;

    const registry_ptr reg = open_settings();
    if (!reg)
        return fail("Cannot read settings file %s - %s", settings_file_path(), std::strerror(ENOMEM));
    if (flags & INI_READ_AGAIN) {
        // Check before the first entry, so that a file that is gone (or being
        // replaced) changes no value at all.
        std::FILE *f = std::fopen(settings_file_path(), "re");
        if (f == nullptr)
            return fail("Cannot read settings file %s - %s", settings_file_path(), std::strerror(errno));
        std::fclose(f);
    }
    // Strict on a re-read only: if the file becomes unreadable after the check above, the read
    // fails instead of carrying on with defaults.
    reader r{reg.get(), (flags & INI_READ_AGAIN) != 0};
    for (ini_setting *e = table; e->key != nullptr; ++e) {
        if (trace != nullptr)
            trace("Processing ini option %s\n", e->key);
        // A skipped entry keeps its target as it was and its hook is not called.
        if ((e->flags & INI_LISTENER_ONLY) && !(flags & INI_READ_LISTENER))
            continue;
        if (read_entry(r, e, hook, trace) != 0)
            return -1;
    }
    return 0;
}

int get_flags_from_registry(std::uint32_t *flags)
{
    // The same bit as KIVS_FLAG_MULTIPROCESS in server_flags.h; the two must stay equal.
    constexpr std::uint32_t multiprocess = 0x4;
    std::uint32_t dummy = 0;
    if (flags == nullptr)
        flags = &dummy;
    char text[number_size] = {};
    const registry_ptr reg = open_settings();
    if (reg)
        get_profile_string(reg.get(), brace_style, settings_section, "Flags", "6", text, sizeof text);
    else
        std::snprintf(text, sizeof text, "6");
    if (text[0] == '\0') {
        *flags = multiprocess;
        return -1;
    }
    const char *end = nullptr;
    const std::uint32_t v = kivs_strtoul32(text, &end, 0);
    // "3x" stores 3 | 4 = 7 and returns -1, while a plain "3" stores the same 7 and returns 0, so
    // the result must be looked at as well as the flags.
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "Invalid flags \"%s\"\n", text);
        *flags = v | multiprocess;
        return -1;
    }
    if (v == INI_NUMBER_OVERFLOW) {
        std::fprintf(stderr, "Flags \"%s\" out of range\n", text);
        *flags = multiprocess;
        return -1;
    }
    *flags = v | multiprocess;
    return 0;
}

std::uint32_t get_logging_from_registry()
{
    char text[number_size] = {};
    const registry_ptr reg = open_settings();
    if (!reg)
        return 0;
    get_profile_string(reg.get(), brace_style, settings_section, "Logging", "0", text, sizeof text);
    // No end pointer is passed, so trailing text is not noticed: "2abc" gives 2. A number too
    // large gives 4294967295.
    return kivs_strtoul32(text, nullptr, 0);
}

int get_string_from_registry(char *buffer, std::size_t size, const char *key)
{
    if (buffer == nullptr || size == 0 || key == nullptr)
        return -1;
    std::vector<char> area(direct_area, '\0');
    const registry_ptr reg = open_settings();
    // When the profile object cannot be created, area stays empty and the caller gets an empty
    // text with result 0.
    if (reg)
        get_profile_string(reg.get(), brace_style, settings_section, key, "", area.data(),
                           static_cast<int>(area.size()));
    const std::size_t n = std::strlen(area.data());
    if (n >= size)
        return -1;
    std::memcpy(buffer, area.data(), n + 1);
    return 0;
}

int check_for_registry_entry(const char *key)
{
    // Passed as the default, so getting it back means the key was not found. A key whose value is
    // this very text also counts as absent.
    static constexpr char absent[] = "--does not exist--";
    if (key == nullptr)
        return 0;
    char text[direct_area] = {};
    const registry_ptr reg = open_settings();
    if (!reg)
        return 0;
    get_profile_string(reg.get(), brace_style, settings_section, key, absent, text, sizeof text);
    return std::strcmp(text, absent) != 0 ? 1 : 0;
}
