// ODBC connection strings as lists of name/value pairs on a memory handle.
#include "con_str.h"

#include "qm_string.h"

#include <cstring>
#include <string_view>

namespace {

// Turns connection string text into a list of name/value pairs, edits that list, and writes it
// back as text in several forms. Parsing cuts a private copy of the text in place and hands the
// pieces to append_pair, which stores its own copies. Look-ups ignore case and take the first
// match. Edits point a pair at a new copy and leave the old text on the memory handle. A con_str
// must have been through init_con_str or parse_connection_string before other calls read it. The
// writers add whole pairs through text_writer and stop at the first that does not fit.
char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The view need not be NUL-terminated, as the terminator is added here. Upper-casing covers only a
// to z, so other bytes, such as those of UTF-8 text, pass unchanged. Returns null when memory runs
// out.
char *copy_text(qm_mem_handle *mh, std::string_view text, bool upper_case)
{
    auto *copy = static_cast<char *>(qm_mem_alloc(mh, text.size() + 1));
    if (copy == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < text.size(); ++i)
        copy[i] = upper_case ? upper(text[i]) : text[i];
    copy[text.size()] = '\0';
    return copy;
}

con_str_pair *pair_of(qm_list_node *node)
{
    return static_cast<con_str_pair *>(ListData(node));
}

// Walks the list from the front, so when renames have produced two pairs of one name, the earlier
// one is found. A null cs or name counts as not found.
qm_list_node *find_node(const con_str *cs, const char *name)
{
    if (cs == nullptr || name == nullptr)
        return nullptr;
    for (qm_list_node *node = ListFirst(cs->pairs); node != nullptr; node = ListNext(node))
        if (qm_strcasecmp(pair_of(node)->name, name) == 0)
            return node;
    return nullptr;
}

con_str_pair *find_pair(const con_str *cs, const char *name)
{
    // Callers test the result for null, so an absent name relies on ListData giving null for a
    // null node.
    return pair_of(find_node(cs, name));
}

bool is_named(const char *name, const char *wanted)
{
    return qm_strcasecmp(name, wanted) == 0;
}

// Names whose values may be wrapped in braces, because they may hold ';'.
bool takes_braces(const char *name)
{
    // DRIVER must match whole, while 9 and 12 are the lengths of the two prefixes, so VRQTARGET2
    // also qualifies but DRIVERS does not.
    return is_named(name, "DRIVER") || qm_strncasecmp(name, "VRQTARGET", 9) == 0 ||
           qm_strncasecmp(name, "REMOTESTRING", 12) == 0;
}

// Parses the writable NUL-terminated text into cs, cutting it in place into
// names and values. Notes whether a DSN and whether a DRIVER or FILEDSN pair
// was seen. Returns 0, or -1 when memory ran out.
int parse_pairs(con_str *cs, qm_mem_handle *mh, char *text, bool &saw_dsn, bool &saw_driver)
{
    char *p = text;
    while (*p != '\0') {
        // The search for '=' does not stop at ';', so "A;B=1" gives one pair named "A;B". Text
        // left over without a '=' is dropped.
        char *eq = std::strchr(p, '=');
        if (eq == nullptr)
            break;
        *eq = '\0';
        const char *name = p;
        char *value = eq + 1;
        bool last = false;
        // The brace counts only as the value's first character. "DRIVER={a;b};UID=c" gives the
        // value "a;b" and continues at "UID".
        if (*value == '{' && takes_braces(name)) {
            ++value;
            char *close = std::strchr(value, '}');
            if (close == nullptr) {
                // p is not moved on this path, so the flag is what ends the loop once the pair has
                // been added.
                last = true;
            } else {
                *close = '\0';
                p = close + 1;
                if (*p != '\0')
                    ++p;  // the separator after the brace, whatever it is
            }
        } else {
            char *semi = std::strchr(value, ';');
            if (semi == nullptr) {
                // Leaves p on the final NUL, which ends the loop.
                p = value + std::strlen(value);
            } else {
                *semi = '\0';
                p = semi + 1;
            }
        }
        if (is_named(name, "DSN"))
            saw_dsn = true;
        if (is_named(name, "DRIVER") || is_named(name, "FILEDSN"))
            saw_driver = true;
        // append_pair copies both texts, which is why the caller can free the cut-up buffer
        // afterwards.
        if (append_pair(cs, name, value, mh) != 0)
            return -1;
        if (last)
            break;
    }
    return 0;
}

// Fills out from the front, always keeping room for the final NUL.
struct text_writer {
    char *out;
    std::size_t size;
    // Stays below size, so the subtraction in fits cannot wrap and one byte remains for the NUL
    // that the writer's caller adds.
    std::size_t used;

    bool fits(std::size_t length) const
    {
        // With size 10 and 4 bytes used, a piece of 5 fits and one of 6 does not.
        return length < size - used;  // room for the piece and the final NUL
    }

    void put(std::string_view piece)
    {
        // Unchecked: the caller must have passed the total length of its pieces to fits first.
        std::memcpy(out + used, piece.data(), piece.size());
        used += piece.size();
    }

    // "name=value;" (braced "name={value};", or NUL-ended instead of
    // ';') as one piece; false, writing nothing, when it does not fit.
    // A braced value as the driver manager reads one: '}' doubled inside.
    bool put_dm_pair(const con_str_pair *pair)
    {
        const std::string_view name(pair->name), value(pair->value);
        // A ';' would end an unbraced value early and a leading '{' would be taken for an opening
        // brace, so both force braces, as do the names that regularly use them.
        const bool braced = value.find(';') != std::string_view::npos || value.starts_with('{') ||
                            takes_braces(pair->name);
        if (!braced)
            return put_pair(pair, false, false);
        std::size_t closers = 0;
        for (char c : value)
            closers += c == '}';
        // Counts the name, "={", the value, one extra byte per '}', and "};". For DRIVER with the
        // value "a}b" that is 6 + 2 + 3 + 1 + 2 = 14, the length of "DRIVER={a}}b};".
        if (!fits(name.size() + 1 + 1 + value.size() + closers + 1 + 1))
            return false;
        put(name);
        put("={");
        for (std::size_t i = 0; i < value.size(); ++i) {
            put(value.substr(i, 1));
            if (value[i] == '}')
                put("}");
        }
        put("};");
        return true;
    }

    bool put_pair(const con_str_pair *pair, bool braced, bool terminator_nul)
    {
        const std::string_view name(pair->name), value(pair->value);
        // The last 1 is the ';' or NUL terminator: DSN with the value "x" needs 3 + 1 + 1 + 1 = 6
        // bytes, or 8 with braces. Unlike put_dm_pair, a '}' inside the value is written once.
        const std::size_t length = name.size() + 1 + value.size() + (braced ? 2 : 0) + 1;
        if (!fits(length))
            return false;
        put(name);
        put("=");
        if (braced)
            put("{");
        put(value);
        if (braced)
            put("}");
        if (terminator_nul) {
            out[used++] = '\0';
        } else {
            put(";");
        }
        return true;
    }
};

}  // namespace

// Only forgets the pairs; their memory remains on the handle they were allocated from.
void init_con_str(con_str *cs)
{
    if (cs == nullptr)
        return;
    cs->count = 0;
    cs->pairs = nullptr;
}

int parse_connection_string(con_str *cs, qm_mem_handle *mh, const char *text, int length, int flags)
{
    if (cs == nullptr)
        return -1;
    // Done before the other arguments are checked, so a failed call also leaves cs empty.
    init_con_str(cs);
    if (mh == nullptr || (length < 0 && length != con_str_nts))
        return -1;
    // Returns before the default DSN step, so a null text gives no pairs at all.
    if (text == nullptr)
        return 0;

    // A private copy: the caller's text is only read, and only within length.
    std::size_t n = 0;
    if (length == con_str_nts) {
        n = std::strlen(text);
    } else {
        // The search stays within length bytes: "AB", a NUL and "C" with length 4 gives n = 2, and
        // text without a NUL is taken whole.
        const auto *nul = static_cast<const char *>(std::memchr(text, '\0', static_cast<std::size_t>(length)));
        n = nul != nullptr ? static_cast<std::size_t>(nul - text) : static_cast<std::size_t>(length);
    }
    char *copy = copy_text(mh, std::string_view(text, n), false);
    if (copy == nullptr)
        return -1;

    int rc = 0;
    if (copy[0] != '\0' && std::strcmp(copy, ";") != 0) {
        bool saw_dsn = false, saw_driver = false;
        rc = parse_pairs(cs, mh, copy, saw_dsn, saw_driver);
        // "UID=me" becomes UID=me followed by DSN=DEFAULT. Text with no '=' at all, such as "abc",
        // also gets the default.
        if (rc == 0 && !saw_dsn && !saw_driver && (flags & CON_STR_NO_DEFAULT_DSN) == 0)
            rc = append_pair(cs, "DSN", "DEFAULT", mh) == 0 ? 0 : -1;
        if (rc != 0)
            init_con_str(cs);  // the pairs made so far go with the handle
    }
    qm_mem_free(mh, copy);
    return rc;
}

// Returns the pair's own text, not a copy. After a later edit the pointer still shows the value
// from before it.
const char *get_attribute_value(const con_str *cs, const char *name)
{
    const con_str_pair *pair = find_pair(cs, name);
    return pair != nullptr ? pair->value : nullptr;
}

int append_pair(con_str *cs, const char *name, const char *value, qm_mem_handle *mh)
{
    if (value == nullptr || name == nullptr || cs == nullptr)
        return 1;
    // An existing pair keeps its position, its name's spelling and the count; only the value
    // pointer changes, and only once the copy exists.
    if (con_str_pair *pair = find_pair(cs, name)) {
        char *copy = copy_text(mh, value, false);
        if (copy == nullptr)
            return -1;
        pair->value = copy;
        return 0;
    }
    auto *pair = static_cast<con_str_pair *>(qm_mem_alloc(mh, sizeof(con_str_pair)));
    char *name_copy = copy_text(mh, name, true);
    char *value_copy = copy_text(mh, value, false);
    qm_list *pairs = nullptr;
    // The list is touched only when all three allocations succeeded, so a failure leaves cs as it
    // was and needs one clean-up path.
    if (pair != nullptr && name_copy != nullptr && value_copy != nullptr)
        pairs = ListAppend(pair, cs->pairs, mh);
    if (pairs == nullptr) {
        qm_mem_free(mh, pair);
        qm_mem_free(mh, name_copy);
        qm_mem_free(mh, value_copy);
        return -1;
    }
    // The list already holds the record's address, so filling it in after the append is enough.
    pair->name = name_copy;
    pair->value = value_copy;
    // The first append starts from a null list, so the returned pointer has to be stored.
    cs->pairs = pairs;
    ++cs->count;
    return 0;
}

const char *modify_connection_string(con_str *cs, const char *name, const char *value, qm_mem_handle *mh)
{
    con_str_pair *pair = find_pair(cs, name);
    if (pair == nullptr || value == nullptr)
        return nullptr;
    char *copy = copy_text(mh, value, false);
    // When memory runs out the pair keeps its former value.
    if (copy != nullptr)
        pair->value = copy;
    return copy;
}

void replace_connection_string(con_str *cs, const char *old_name, const char *new_name, qm_mem_handle *mh)
{
    if (old_name == nullptr || new_name == nullptr || old_name[0] == '\0' || new_name[0] == '\0')
        return;
    con_str_pair *pair = find_pair(cs, old_name);
    // The check ignores case, so renaming "dsn" to "DSN" finds the pair itself and does nothing.
    if (pair == nullptr || find_pair(cs, new_name) != nullptr)
        return;
    if (char *copy = copy_text(mh, new_name, false))
        pair->name = copy;
}

// Makes no check for an existing new_name, so two pairs may end up with one name; look-ups then
// see only the earlier.
const char *change_connection_string(con_str *cs, const char *old_name, const char *new_name, qm_mem_handle *mh)
{
    con_str_pair *pair = find_pair(cs, old_name);
    if (pair == nullptr || new_name == nullptr)
        return nullptr;
    char *copy = copy_text(mh, new_name, false);
    if (copy != nullptr)
        pair->name = copy;
    return copy;
}

void delete_connection_string(con_str *cs, const char *name, qm_mem_handle *mh)
{
    if (name == nullptr || name[0] == '\0')
        return;
    qm_list_node *node = find_node(cs, name);
    if (node == nullptr)
        return;
    // The name and value texts stay on the handle: callers may still hold them.
    qm_mem_free(mh, pair_of(node));
    // The node is removed last because the pair record is reached through it.
    ListDelete(cs->pairs, node, mh);
    --cs->count;
}

void merge_connection_string(con_str *target, const con_str *source, qm_mem_handle *mh)
{
    if (target == nullptr || source == nullptr)
        return;
    for (qm_list_node *s = ListFirst(source->pairs); s != nullptr; s = ListNext(s)) {
        const con_str_pair *from = pair_of(s);
        bool found = false;
        // The loop does not stop at the first match, since renames can leave several target pairs
        // of one name and all of them take the source's value.
        for (qm_list_node *t = ListFirst(target->pairs); t != nullptr; t = ListNext(t)) {
            con_str_pair *to = pair_of(t);
            if (qm_strcasecmp(to->name, from->name) != 0)
                continue;
            found = true;
            if (char *copy = copy_text(mh, from->value, false))
                to->value = copy;
        }
        // Merging UID=b and PWD=c into UID=a gives UID=b, then PWD=c at the end.
        if (!found)
            append_pair(target, from->name, from->value, mh);
    }
}

const char *generate_connection_string(const con_str *cs, char *out, int size)
{
    // The empty result is a constant and out keeps its old contents, so callers must use the
    // returned pointer.
    if (cs == nullptr || ListCount(cs->pairs) == 0 || out == nullptr || size < 1)
        return "";
    const bool has_dsn = find_pair(cs, "DSN") != nullptr;
    text_writer w{out, static_cast<std::size_t>(size), 0};
    for (qm_list_node *node = ListFirst(cs->pairs); node != nullptr; node = ListNext(node)) {
        const con_str_pair *pair = pair_of(node);
        // has_dsn is worked out before the loop, so DRIVER is left out even when it comes before
        // DSN in the list.
        if ((has_dsn && is_named(pair->name, "DRIVER")) || is_named(pair->name, "Description"))
            continue;
        // Stops instead of trying later, shorter pairs, so the output holds no pair that follows
        // an omitted oversized one.
        if (!w.put_pair(pair, takes_braces(pair->name), false))
            break;
    }
    out[w.used] = '\0';
    return out;
}

const char *generate_connection_string_dm(const con_str *cs, char *out, int size)
{
    if (cs == nullptr || ListCount(cs->pairs) == 0 || out == nullptr || size < 1)
        return "";
    const bool has_dsn = find_pair(cs, "DSN") != nullptr;
    text_writer w{out, static_cast<std::size_t>(size), 0};
    for (qm_list_node *node = ListFirst(cs->pairs); node != nullptr; node = ListNext(node)) {
        const con_str_pair *pair = pair_of(node);
        if ((has_dsn && is_named(pair->name, "DRIVER")) || is_named(pair->name, "Description"))
            continue;
        // A pair that does not fit is not written in part, so the text ends after the last
        // complete pair.
        if (!w.put_dm_pair(pair))
            break;
    }
    out[w.used] = '\0';
    return out;
}

const char *generate_connection_string_ex(const con_str *cs, char *out, int size)
{
    if (cs == nullptr || ListCount(cs->pairs) == 0 || out == nullptr || size < 1)
        return "";
    text_writer w{out, static_cast<std::size_t>(size), 0};
    for (qm_list_node *node = ListFirst(cs->pairs); node != nullptr; node = ListNext(node)) {
        const con_str_pair *pair = pair_of(node);
        if (is_named(pair->name, "ODBCDM"))
            continue;
        // Braces are never added, so a driver parsed from "DRIVER={x}" is written as "DRIVER=x;",
        // and DRIVER stays even beside a DSN.
        if (!w.put_pair(pair, false, false))
            break;
    }
    out[w.used] = '\0';
    return out;
}

const char *generate_connection_string_config(const con_str *cs, char *out, int size)
{
    // Two bytes are the least that can hold the empty form.
    if (out == nullptr || size < 2)
        return nullptr;
    text_writer w{out, static_cast<std::size_t>(size), 0};
    for (qm_list_node *node = ListFirst(cs != nullptr ? cs->pairs : nullptr); node != nullptr;
         node = ListNext(node))
        if (!w.put_pair(pair_of(node), false, true))
            break;
    // Also reached when the first pair did not fit. As size is at least 2, both NULs have room.
    if (w.used == 0)
        out[w.used++] = '\0';  // an empty list is two NULs
    // After the pair's own NUL this adds the closing one: DSN with the value "a" is written as
    // "DSN=a" and two NULs.
    out[w.used] = '\0';
    return out;
}
