// The kept column attributes (column_attributes.h).
#include "column_attributes.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps column attribute answers on the statement so that a repeated request need not go to the
// server. The list hangs off the statement's column_attributes pointer, is made when the first
// answer is kept and is searched by column and field. Catalog calls drop it before sending, since
// its answers describe the previous result set.
struct kept_attribute {
    SQLUSMALLINT column;
    SQLUSMALLINT field;
    bool is_text;
    SQLLEN number;
    std::string text;
};

struct kept_attributes {
    std::vector<kept_attribute> entries;
};

// Enough for every attribute an application asks of a wide result; beyond
// it answers are no longer kept.
constexpr std::size_t MOST_KEPT = 4096;

kept_attributes *kept(const client_stmt *stmt)
{
    return static_cast<kept_attributes *>(stmt->column_attributes);
}

}  // namespace

bool kivc_column_attribute_kept(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                SQLSMALLINT buffer_length, SQLSMALLINT *text_length, SQLLEN *number)
{
    const kept_attributes *k = kept(stmt);
    if (!k)
        return false;
    // Keeping does not check for duplicates, so the earliest entry for a column and field wins.
    for (const kept_attribute &e : k->entries) {
        if (e.column != column || e.field != field)
            continue;
        if (!e.is_text) {
            if (number)
                *number = e.number;
            return true;
        }
        // The NUL needs room too: a 5-byte text fits a buffer_length of 6, while 5 reports a miss
        // with nothing written.
        if (text && static_cast<std::size_t>(buffer_length) <= e.text.size())
            return false;
        if (text)
            std::memcpy(text, e.text.c_str(), e.text.size() + 1);
        // Set even when text is null, so the length alone can be asked for.
        if (text_length)
            *text_length = static_cast<SQLSMALLINT>(e.text.size());
        return true;
    }
    return false;
}

void kivc_keep_column_attribute(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, const char *text,
                                SQLSMALLINT text_length, SQLLEN number)
{
    // Column 0 describes the bookmark, which follows SQL_ATTR_USE_BOOKMARKS.
    if (column == 0)
        return;
    try {
        kept_attributes *k = kept(stmt);
        if (!k) {
            k = new kept_attributes;
            // Attached before the entry is added: if that throws, the statement still owns the
            // list.
            stmt->column_attributes = k;
        }
        if (k->entries.size() >= MOST_KEPT)
            return;
        kept_attribute e{column, field, text != nullptr, number, {}};
        if (text)
            e.text.assign(text, static_cast<std::size_t>(text_length));
        k->entries.push_back(std::move(e));
    } catch (...) {
        // Not kept: the next request asks the server again.
    }
}

void kivc_forget_column_attributes(client_stmt *stmt)
{
    delete kept(stmt);
    // Cleared so that a second forget deletes null and the next keep starts a new list.
    stmt->column_attributes = nullptr;
}
