// What the test programs that print everything an application sees share:
// return codes by name, a message's text behind the chain of bracketed
// prefixes that names the path it took, bytes as hex, and the application's
// rowset buffers with their cells and row statuses printed. Programs run
// against a data source directly and through its bridge DSN compare their
// outputs line by line, so both runs must print alike.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace odbc_program {

inline const char *rc_name(SQLRETURN rc)
{
    switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
    default: return "?";
    }
}

inline std::string_view message_text(std::string_view text)
{
    while (text.size() > 1 && text.front() == '[') {
        const std::size_t end = text.find(']');
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return text;
}

inline std::string hex(std::string_view bytes)
{
    std::string text;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

inline std::string hex(const unsigned char *bytes, SQLLEN n)
{
    return hex(std::string_view(reinterpret_cast<const char *>(bytes), n > 0 ? static_cast<std::size_t>(n) : 0));
}

// ---- the application's rowset buffers -------------------------------------------

inline constexpr unsigned char fill = 0x5A;  // what every output buffer holds before a call
inline constexpr SQLLEN fill_word = 0x5A5A5A5A5A5A5A5A;
inline constexpr SQLUSMALLINT fill_status = 0x5A5A;
// Around the counts and status arrays a driver writes: what no call may touch.
inline constexpr SQLULEN guard_word = 0x6A6A6A6A6A6A6A6A;
inline constexpr SQLUSMALLINT guard_status = 0x6A6A;

// One bound column: its number, C type and element size.
struct column {
    SQLUSMALLINT number;
    SQLSMALLINT type;
    SQLLEN size;
    const char *name;
};

inline constexpr SQLLEN aligned(SQLLEN n)
{
    return (n + 7) / 8 * 8;
}

// A rowset and one slot past it (the guard slot, which no call may write),
// column-wise (an array per column) or row-wise (a record per row: each
// column's indicator, then its value), filled at the start.
struct rowset_buffers {
    std::vector<column> columns;
    SQLULEN rows;
    bool row_wise;
    SQLLEN row_size = 0;
    std::vector<SQLLEN> offsets;                     // row-wise: of each column's indicator
    std::vector<std::vector<unsigned char>> values;  // column-wise
    std::vector<std::vector<SQLLEN>> indicators;     // column-wise
    std::vector<unsigned char> records;              // row-wise

    rowset_buffers(std::vector<column> cs, SQLULEN n, bool by_row) : columns(std::move(cs)), rows(n), row_wise(by_row)
    {
        for (const column &c : columns) {
            offsets.push_back(row_size);
            row_size += sizeof(SQLLEN) + aligned(c.size);
            values.emplace_back(c.size * (rows + 1));
            indicators.emplace_back(rows + 1);
        }
        records.resize(row_size * (rows + 1));
        refill();
    }

    unsigned char *value(std::size_t c, SQLULEN row)
    {
        if (row_wise)
            return records.data() + row * row_size + offsets[c] + sizeof(SQLLEN);
        return values[c].data() + row * columns[c].size;
    }
    SQLLEN *indicator(std::size_t c, SQLULEN row)
    {
        if (row_wise)
            return reinterpret_cast<SQLLEN *>(records.data() + row * row_size + offsets[c]);
        return indicators[c].data() + row;
    }

    void refill()
    {
        std::memset(records.data(), fill, records.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            std::memset(values[c].data(), fill, values[c].size());
            for (SQLLEN &i : indicators[c])
                i = fill_word;
        }
    }
    bool untouched(SQLULEN row)
    {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (*indicator(c, row) != fill_word)
                return false;
            for (SQLLEN i = 0; i < columns[c].size; ++i)
                if (value(c, row)[i] != fill)
                    return false;
        }
        return true;
    }
};

inline std::string cell_text(const column &c, const unsigned char *value, SQLLEN indicator)
{
    if (indicator == SQL_NULL_DATA)
        return "NULL";
    std::string text = indicator == fill_word ? "(length unset) " : "(length " + std::to_string(indicator) + ") ";
    char buffer[64];
    switch (c.type) {
    case SQL_C_SLONG: {
        SQLINTEGER n;
        std::memcpy(&n, value, sizeof n);
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(n));
        return text + buffer;
    }
    case SQL_C_DOUBLE: {
        double d;
        std::memcpy(&d, value, sizeof d);
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        return text + buffer;
    }
    case SQL_C_CHAR: {
        if (std::memchr(value, 0, static_cast<std::size_t>(c.size)) == nullptr)
            return text + "unterminated " + hex(value, c.size);
        return text + "'" + reinterpret_cast<const char *>(value) + "'";
    }
    case SQL_C_TYPE_DATE: {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, value, sizeof d);
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", d.year, d.month, d.day);
        return text + buffer;
    }
    case SQL_C_BOOKMARK:
        // All 8 bytes, which an application reads as one number (the
        // drivers here write 4 of them, and a column-wise array in 4-byte
        // steps).
        return text + hex(value, c.size);
    default:
        // What an application may read of a binary value: its length's bytes.
        return text + hex(value, indicator >= 0 && indicator < c.size ? indicator : c.size);
    }
}

inline const char *status_name(SQLUSMALLINT s)
{
    switch (s) {
    case SQL_ROW_SUCCESS: return "SUCCESS";
    case SQL_ROW_SUCCESS_WITH_INFO: return "SUCCESS_WITH_INFO";
    case SQL_ROW_ERROR: return "ERROR";
    case SQL_ROW_NOROW: return "NOROW";
    case SQL_ROW_DELETED: return "DELETED";
    case SQL_ROW_UPDATED: return "UPDATED";
    case SQL_ROW_ADDED: return "ADDED";
    case fill_status: return "unset";
    default: return "?";
    }
}

// Every slot of the rowset and the guard slot: its cells, or that no call
// wrote it.
inline void print_rows(rowset_buffers &b)
{
    for (SQLULEN row = 0; row <= b.rows; ++row) {
        if (b.untouched(row)) {
            std::printf("  [%lu] untouched\n", static_cast<unsigned long>(row));
            continue;
        }
        std::printf("  [%lu]%s", static_cast<unsigned long>(row), row == b.rows ? " GUARD SLOT WRITTEN" : "");
        for (std::size_t c = 0; c < b.columns.size(); ++c)
            std::printf(" %s=%s", b.columns[c].name,
                        cell_text(b.columns[c], b.value(c, row), *b.indicator(c, row)).c_str());
        std::printf("\n");
    }
}

}  // namespace odbc_program
