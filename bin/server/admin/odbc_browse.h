// Browsing a data source through the driver manager the server links: the
// connection of the data-source logon and of each browsing page, the
// diagnostics written into a page, and the three lists of dsn.html (tables,
// a table's columns, ten rows of a table at a time).
//
// What a driver gives is data: every name, catalog value, row value and
// message is escaped into the page and every link value percent-encoded.
// The pages run only catalog calls and one statement, the SELECT of the row
// list, whose table must be one that SQLTables lists and goes into the
// statement as a quoted identifier (kivs_quote_identifier), never as text.
//
// Each output appends to a page text and returns 0, or -1 after it wrote the
// failing step's diagnostics there. Every page makes its own connection and
// frees it before it returns.
#pragma once

#include <sql.h>

#include <cstddef>
#include <string>
#include <string_view>

// kivs_odbc_connect flags.
inline constexpr unsigned KIVS_ODBC_TEST_ONLY = 0x1;   // disconnect and free at once
// kivs_odbc_connect's result when the driver rejected the logon (SQLSTATE
// 28000).
inline constexpr int KIVS_ODBC_LOGON_REJECTED = 100;
// The lists stop this many bytes before the room they are given, with
// KIVS_LIST_TRUNCATED.
inline constexpr std::size_t KIVS_LIST_MARGIN = 3000;
inline constexpr char KIVS_LIST_TRUNCATED[] = "<p>List truncated</p>";
// The rows one page of the row list shows.
inline constexpr long KIVS_BROWSE_ROWS = 10;

// The handles of one browsing connection, freed (disconnected first) when
// they go.
struct browse_handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;

    browse_handles() = default;
    browse_handles(const browse_handles &) = delete;
    browse_handles &operator=(const browse_handles &) = delete;
    ~browse_handles() { close(); }
    void close();
};

// Connects without prompting (SQLDriverConnect, SQL_DRIVER_NOPROMPT) on a new
// ODBC 3 environment: 0 connected (with KIVS_ODBC_TEST_ONLY already closed
// again); KIVS_ODBC_LOGON_REJECTED when a diagnostic record of the failed
// connect has SQLSTATE 28000; otherwise the failing call's result, after its diagnostics were
// written under the step's title. The debug log gets the string with its
// password as "xxxx".
int kivs_odbc_connect(browse_handles *handles, const char *connection, unsigned flags, std::string *page);

// "<p>title\r\n", then "<p>state:record:native:message\r\n" for each
// diagnostic record of the handle (escaped); the same text to the debug log.
// 0.
int odbc_errors(SQLSMALLINT handle_type, SQLHANDLE handle, const char *title, std::string *page);

// The statement's diagnostics (the connection's when there is no statement)
// under the title, then every handle freed. 0.
int odbc_error_close(browse_handles *handles, const char *title, std::string *page);

// The table list (type "TABLE") of the data source, each name a link to its
// column list; the rows stop KIVS_LIST_MARGIN bytes before room.
int kivs_odbc_output_tables(std::string *page, const char *connection, const char *dsn, std::size_t room);

// The column list of the table (only the rows of that table: SQLColumns
// takes a pattern); stops as the table list does.
int kivs_odbc_output_columns(std::string *page, const char *connection, const char *table, std::size_t room);

// Up to KIVS_BROWSE_ROWS rows of the table from the first row (its decimal
// text; 1 when out of range), values cut to 49 characters, with the next
// and previous links when the driver has an absolute-fetch cursor.
int kivs_odbc_output_rows(std::string *page, const char *connection, const char *dsn, const char *table,
                          const char *first_row, std::size_t room);

// The name as an identifier of the driver whose SQL_IDENTIFIER_QUOTE_CHAR is
// quote: enclosed in it, each quote character in the name doubled. A blank
// or empty quote (the driver quotes nothing) admits only names of letters,
// digits and '_', written as they are; false for any other name and for a
// quote of more than one character.
bool kivs_quote_identifier(std::string_view name, std::string_view quote, std::string *out);

// The first row's number from its text: 1 for a text that is not a decimal
// number from 1 to KIVS_MAX_FIRST_ROW.
inline constexpr long KIVS_MAX_FIRST_ROW = 2000000000;
long kivs_first_row(const char *text);
