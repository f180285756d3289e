/*
 * Cuts list texts into tokens in two ways: safe_stretok keeps empty tokens, safe_strtok drops
 * them. split_string runs safe_stretok over a private copy, because tokenizing writes NULs into
 * its input, and hands out separately allocated tokens.
 */
#include "admin/tokenize.h"

#include <cstdlib>
#include <cstring>
#include <memory>

char *safe_stretok(char *text, const char *delimiters, char **save)
{
    if (delimiters == nullptr || save == nullptr)
        return nullptr;
    char *start = text != nullptr ? text : *save;
    if (start == nullptr)
        return nullptr;
    char *end = std::strpbrk(start, delimiters);
    if (end == nullptr) {
        *save = nullptr;
        return start;
    }
    *end = '\0';
    *save = end + 1;
    return start;
}

int split_string(const char *delimiters, int slot_count, char **slots, const char *text)
{
    if (delimiters == nullptr || slots == nullptr || text == nullptr || slot_count < 1)
        return -1;
    for (int i = 0; i < slot_count; ++i)
        slots[i] = nullptr;
    struct free_deleter {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char, free_deleter> copy(strdup(text));
    if (!copy)
        return -1;
    // Frees the slots filled so far, so a caller that gets -1 has nothing to release.
    auto fail = [&]() {
        for (int i = 0; i < slot_count; ++i) {
            std::free(slots[i]);
            slots[i] = nullptr;
        }
        return -1;
    };
    int stored = 0;
    char *save = copy.get();
    bool first = true;
    while (stored < slot_count - 1) {
        char *token = safe_stretok(first ? copy.get() : nullptr, delimiters, &save);
        first = false;
        if (token == nullptr)
            break;
        slots[stored] = strdup(token);
        if (slots[stored] == nullptr)
            return fail();
        ++stored;
        if (save == nullptr)
            break;
    }
    // With "a,b,c", "," and two slots, the loop stores "a" and leaves save at "b,c", which goes
    // here uncut.
    if (save != nullptr && stored == slot_count - 1) {
        slots[slot_count - 1] = strdup(save);
        if (slots[slot_count - 1] == nullptr)
            return fail();
    }
    return stored + 1;
}

char *safe_strtok(char *text, const char *delimiters, char **save)
{
    // strtok_r would read through a null *save when text is null too, so that pair ends here.
    if (delimiters == nullptr || save == nullptr || (text == nullptr && *save == nullptr))
        return nullptr;
    return ::strtok_r(text, delimiters, save);
}
