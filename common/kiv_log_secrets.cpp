// The masking of passwords in logged connection strings.
#include "kiv_log_secrets.h"

#include "dm_con_str.h"
#include "logon_scramble.h"
#include "qm_string.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::string_view SECRET_KEYWORDS[] = {"PWD", "TARGETAUTH", "LOGONAUTH"};

std::string_view without_blanks(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Where one secret value lies in the original text: [from, to).
struct hidden_span {
    std::size_t from, to;
};

struct reading {
    const char *copy;  // the reader's working copy, rewritten inside braces only
    const char *text;  // the original
    std::size_t length;
    std::vector<hidden_span> spans;
};

// The end of a braced value that opens at `open`: after its closing brace
// (a doubled one stands for a brace of the value), or the end of the text
// when it is never closed.
std::size_t braced_end(const char *text, std::size_t length, std::size_t open)
{
    std::size_t at = open + 1;
    while (at < length && (text[at] != '}' || text[at + 1] == '}'))
        at += text[at] == '}' ? 2 : 1;
    return at < length ? at + 1 : length;
}

// Names lie at the same offsets in the copy and the original, since the
// reader rewrites only inside a braced value, in place; so the value starts
// right after the name's '='.
void note_pair(const qm_dm_pair &pair, void *context)
{
    auto *r = static_cast<reading *>(context);
    if (!kiv_is_secret_keyword(pair.name))
        return;
    const std::size_t from = static_cast<std::size_t>(pair.name.data() - r->copy) + pair.name.size() + 1;
    const std::size_t to = r->text[from] == '{' ? braced_end(r->text, r->length, from) : from + pair.value.size();
    r->spans.push_back({from, to});
}

struct wiped_on_exit {
    std::string &text;
    ~wiped_on_exit() { kiv_wipe(text.data(), text.size()); }
};

}  // namespace

bool kiv_is_secret_keyword(std::string_view name) noexcept
{
    name = without_blanks(name);
    for (const std::string_view secret : SECRET_KEYWORDS)
        if (name.size() == secret.size() && qm_strncasecmp(name.data(), secret.data(), name.size()) == 0)
            return true;
    return false;
}

const char *kiv_log_value(std::string_view name, const char *value) noexcept
{
    if (kiv_is_secret_keyword(name))
        return KIV_HIDDEN_VALUE;
    return value != nullptr ? value : "";
}

std::string kiv_masked_connection_string(const char *text) noexcept
{
    if (text == nullptr)
        return {};
    try {
        const std::size_t length = std::strlen(text);
        // The reader's copy holds the secrets in the clear.
        std::string copy(text, length);
        const wiped_on_exit wipe{copy};
        reading r{copy.data(), text, length, {}};
        qm_dm_read_pairs(copy.data(), note_pair, &r);
        std::string out;
        out.reserve(length);
        std::size_t at = 0;
        for (const hidden_span &span : r.spans) {
            out.append(text + at, span.from - at);
            out.append(KIV_HIDDEN_VALUE);
            at = span.to;
        }
        out.append(text + at, length - at);
        return out;
    } catch (...) {
        return {};
    }
}
