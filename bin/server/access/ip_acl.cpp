/*
 * Turns a delimited text of addresses, networks and names into a linked list, and decides from a
 * deny and an allow list whether a client address or user gets in. kivs_create_ip_acl cuts a
 * private copy of the text and passes each item to make_entry, which stores either address and
 * mask numbers or the item's text. kivs_check_access_control splits the value into four numbers
 * once, then lets item_matches judge entry after entry. Messages share one static buffer, so a new
 * message overwrites the text an earlier caller may still point to.
 */
#include "access/ip_acl.h"

#include "reports/events.h"
#include "access/ip_syntax.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ip_acl_entry *kivs_allow_list = nullptr;
ip_acl_entry *kivs_deny_list = nullptr;

namespace {

constexpr char fn[] = "kivs_create_ip_acl";
char acl_message[512];

// "Failed to allocate N bytes <what>".
const char *no_memory(std::size_t bytes, const char *what)
{
    // The size is printed with %d, so anything above INT_MAX is shown as INT_MAX rather than
    // converted to a wrong number.
    std::snprintf(acl_message, sizeof acl_message, "%s: Failed to allocate %d bytes %s", fn,
                  bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes), what);
    return acl_message;
}

// The leading number of text as atol reads it, clamped instead of
// overflowing.
std::int32_t leading_number(const char *text)
{
    errno = 0;
    // strtol itself saturates at the limits of long; where long has 64 bits the tests below bring
    // the rest into range, so "4294967296" becomes INT32_MAX.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// An item that an administrator meant as an address: a digit first, or a
// network's "/".
bool looks_like_address(const char *item)
{
    const char *p = item + std::strspn(item, " \t");
    // The cast matters: isdigit is undefined for the negative values that bytes above 0x7F have
    // where char is signed.
    return std::isdigit(static_cast<unsigned char>(*p)) || std::strchr(item, '/') != nullptr;
}

bool parts_match(const ip_acl_entry &e, const std::int32_t value[4])
{
    for (int i = 0; i < 4; ++i) {
        if ((value[i] & e.mask[i]) != (e.address[i] & e.mask[i]))
            return false;
    }
    return true;
}

bool item_matches(const ip_acl_entry &e, const char *value, const std::int32_t parts[4], bool value_is_address,
                  int kind)
{
    // The name must be tested first. A bad address has a name but also an all-zero address and
    // mask, and parts_match would find those equal to every client.
    if (e.name != nullptr)
        return (kind & ACL_MATCH_NAMES) != 0 && std::strcmp(e.name, value) == 0;
    if ((kind & ACL_MATCH_NAMES) != 0 && !value_is_address)
        return false;
    return parts_match(e, parts);
}

bool is_address_item(const ip_acl_entry &e)
{
    // The flag is needed beside the null name because a bad address keeps its text in name.
    return e.name == nullptr || e.bad_address != 0;
}

void report_bad_item(const char *item)
{
    std::snprintf(acl_message, sizeof acl_message,
                  "%s: \"%s\" is not a valid IP/Network address - it matches no client address", fn, item);
    report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_GENERAL, acl_message, nullptr);
}

// Fills a new entry for the terminated item; false when memory runs out
// (*message set).
ip_acl_entry *make_entry(char *item, const char **message)
{
    // calloc leaves next null, which ends the list, and leaves address and mask 0 for an item that
    // turns out to be a name.
    auto *e = static_cast<ip_acl_entry *>(std::calloc(1, sizeof(ip_acl_entry)));
    if (e == nullptr) {
        *message = no_memory(sizeof(ip_acl_entry), "for ACL LL item");
        return nullptr;
    }
    if (kivs_check_netip_mask(item, 1, nullptr) == 0) {
        char *slash = std::strchr(item, '/');
        if (slash != nullptr) {
            *slash = '\0';
            convert_string_to_quadint(slash + 1, e->mask);
        } else {
            for (std::int32_t &m : e->mask)
                m = 255;
        }
        convert_string_to_quadint(item, e->address);
        return e;
    }
    // The text is duplicated because item points into the caller's working copy, which is freed
    // once the list is built.
    const std::size_t n = std::strlen(item) + 1;
    e->name = static_cast<char *>(std::malloc(n));
    if (e->name == nullptr) {
        std::free(e);
        *message = no_memory(n, "username");
        return nullptr;
    }
    std::memcpy(e->name, item, n);
    e->bad_address = looks_like_address(item) ? 1 : 0;
    return e;
}

}  // namespace

int convert_string_to_quadint(const char *text, std::int32_t parts[4])
{
    if (text == nullptr || parts == nullptr)
        return -1;
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        // Once the dots run out p stays null and the remaining parts become 0, so "10.1" gives 10,
        // 1, 0, 0.
        parts[i] = p != nullptr ? leading_number(p) : 0;
        if (p != nullptr) {
            p = std::strchr(p, '.');
            if (p != nullptr)
                ++p;
        }
    }
    return 0;
}

int kivs_free_ip_acl(ip_acl_entry **list)
{
    if (list == nullptr)
        return -1;
    ip_acl_entry *e = *list;
    while (e != nullptr) {
        ip_acl_entry *next = e->next;
        std::free(e->name);
        std::free(e);
        e = next;
    }
    *list = nullptr;
    return 0;
}

int kivs_create_ip_acl(const char *delimiters, const char *text, ip_acl_entry **list, const char **message)
{
    const char *ignored = nullptr;
    // Pointing message at a local lets the rest of the function write through it without testing
    // for null each time.
    if (message == nullptr)
        message = &ignored;
    *message = nullptr;
    if (text == nullptr) {
        std::snprintf(acl_message, sizeof acl_message, "%s: internal error - no ACL string", fn);
        *message = acl_message;
        return -1;
    }
    if (list == nullptr) {
        std::snprintf(acl_message, sizeof acl_message, "%s: now where to return ACL LL", fn);
        *message = acl_message;
        return -1;
    }
    // The old list goes only after both argument checks, so a null text leaves it in place. *list
    // must hold null or a valid list on entry, as whatever it points to is freed.
    kivs_free_ip_acl(list);
    if (delimiters == nullptr || delimiters[0] == '\0')
        delimiters = " ";
    const std::size_t length = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        *message = no_memory(length + 1, "for ACL copy");
        return -1;
    }
    std::memcpy(copy, text, length + 1);
    // tail holds the address of the link to fill next, first *list itself and then each entry's
    // next, so items are appended in text order without a special case for the first.
    ip_acl_entry **tail = list;
    const char *warning = nullptr;
    int rc = 0;
    for (char *p = copy + std::strspn(copy, delimiters); *p != '\0'; p += std::strspn(p, delimiters)) {
        char *item = p;
        p += std::strcspn(p, delimiters);
        // The step past the cut is taken only when a delimiter was there; at the end of the text
        // it would carry p beyond the terminator.
        if (*p != '\0')
            *p++ = '\0';
        ip_acl_entry *e = make_entry(item, message);
        if (e == nullptr) {
            rc = -1;
            break;
        }
        // The warning is kept apart until the end and handed out only on success, so it cannot
        // replace an out-of-memory message.
        if (e->bad_address) {
            report_bad_item(item);
            warning = acl_message;
        }
        *tail = e;
        tail = &e->next;
    }
    std::free(copy);
    if (rc == 0)
        *message = warning;
    return rc;
}

int kivs_check_access_control(const char *value, const ip_acl_entry *allow, const ip_acl_entry *deny, int kind)
{
    if (value == nullptr)
        value = "";
    std::int32_t parts[4] = {0, 0, 0, 0};
    convert_string_to_quadint(value, parts);
    const bool value_is_address = kivs_check_ip_address(value, 1, nullptr) == 0;
    for (const ip_acl_entry *e = deny; e != nullptr; e = e->next) {
        if (item_matches(*e, value, parts, value_is_address, kind))
            return 0;
    }
    if (kind & ACL_DENY_ONLY)
        return 1;
    bool any_address = false;
    for (const ip_acl_entry *e = allow; e != nullptr; e = e->next) {
        if (item_matches(*e, value, parts, value_is_address, kind))
            return 1;
        any_address = any_address || is_address_item(*e);
    }
    return any_address ? 0 : 1;
}
