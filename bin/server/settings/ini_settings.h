// Typed settings tables and the readers of the server's settings file (the
// {Settings} section of the fixed settings file, read through the support
// library's profile object).
#pragma once

#include <cstddef>
#include <cstdint>

// Entry types.
inline constexpr std::uint32_t INI_NUMBER = 1;
inline constexpr std::uint32_t INI_STRING = 2;
inline constexpr std::uint32_t INI_ENUMERATED = 3;  // a count n and the keys <key>1 .. <key>n
inline constexpr std::uint32_t INI_IPV4 = 4;

// Entry flags.
inline constexpr std::uint32_t INI_HAS_DEFAULT = 0x1;
inline constexpr std::uint32_t INI_REQUIRED = 0x2;
inline constexpr std::uint32_t INI_LISTENER_ONLY = 0x4;

// read_ini_settings flags.
inline constexpr unsigned INI_READ_LISTENER = 0x1;  // admit the listener-only entries
inline constexpr unsigned INI_READ_AGAIN = 0x2;     // a re-read: an unreadable file changes nothing

// The overflow value of a settings number.
inline constexpr std::uint32_t INI_NUMBER_OVERFLOW = 0xFFFFFFFFu;

// Fields an enumerated item is made of; an item with fewer is padded with
// empty fields, one with more is cut.
inline constexpr int INI_ENUM_FIELDS = 3;

using ini_trace_fn = void (*)(const char *format, ...);

struct ini_setting;
using ini_hook_fn = int (*)(ini_setting *entry, ini_trace_fn trace);

// One entry of a settings table; a table ends with an entry whose key is null.
struct ini_setting {
    std::uint32_t type;            // INI_NUMBER ...
    const char *key;               // key in {Settings}
    std::uint32_t flags;           // INI_HAS_DEFAULT | INI_REQUIRED | INI_LISTENER_ONLY
    std::uint32_t default_number;  // numbers, with INI_HAS_DEFAULT
    const char *default_text;      // strings and addresses, with INI_HAS_DEFAULT
    std::uint32_t minimum;         // carried for editors, not enforced
    std::uint32_t maximum;         // carried for editors, not enforced
    std::uint32_t spare;           // always 0
    void *target;                  // uint32_t for numbers and addresses (network order), char[] for text
    std::uint32_t target_size;     // size of a text target, terminator included
    std::uint32_t previous;        // numbers: the target before the last read that found a value
};

// 32-bit strtoul: the value of text in base (0: with 0x/0 prefixes), the end
// of the digits in *end; a value past 32 bits gives 4294967295, whatever the
// width of unsigned long. A leading "-" negates modulo 2^32, as strtoul does.
std::uint32_t kivs_strtoul32(const char *text, const char **end, int base);

// Reads every entry of table from the settings file. Returns 0; -1 with
// *message set (the entries read before the failing one keep their new
// values); -2 when message is null. *message points to a process-wide
// 512-byte buffer that the next call reuses. trace (printf-style) may be
// null; hook is called after each entry that was read. Bit INI_READ_LISTENER
// of flags admits the listener-only entries; with INI_READ_AGAIN a settings
// file that cannot be opened fails the read before anything changes.
//
// Failures: "Invalid/NULL ini_settings structure array", "internal error
// processing ini setting %s - no destination", "ini setting %s cannot be
// found", "invalid ini setting %s = %s", "Ini setting %s = %s, out of range",
// "ini setting %s - missing default", "ini setting %s is too long (at most %u
// characters)" (a string that does not fit its buffer with its terminator),
// "Invalid ini setting type %u", "Cannot read settings file %s - %s".
int read_ini_settings(ini_setting *table, const char **message, ini_trace_fn trace, ini_hook_fn hook,
                      unsigned flags);

// Reads Flags by itself (default "6") and always adds MultiProcess. 0 on
// success; -1 for an empty value (*flags = 0x4), a value that is not a whole
// number ("Invalid flags \"%s\"\n" on standard error, *flags the partial
// value with MultiProcess) or the overflow value ("Flags \"%s\" out of
// range\n", *flags = 0x4). Callers treat -1 as Flags 0.
int get_flags_from_registry(std::uint32_t *flags);

// The Logging value (default "0"); a text that is no number gives its
// leading number or 0.
std::uint32_t get_logging_from_registry();

// Any key of {Settings} (default "") into buffer: 0, or -1 without copying
// when the value does not fit in size bytes with its terminator (or buffer is
// null or size 0).
int get_string_from_registry(char *buffer, std::size_t size, const char *key);

// 1 when key is present in {Settings} with a value, 0 when absent or null.
int check_for_registry_entry(const char *key);

// The settings file that every reader opens (the fixed path).
const char *settings_file_path();
