// The descriptor entry points called directly, as a harness without a driver
// manager calls them, on a connection through the bridge to the cluster's
// PostgreSQL data source (the program started standalone in the sandbox).
// The serving process switches the client's RPC trace of calls and values
// on, so every case can tell whether a remote call was made and what it
// carried; the client's records are read where the client alone holds a
// field.
//
// The roles a descriptor can have: the current APD (a prepared INSERT's,
// two parameters bound), ARD (an executed SELECT's, two columns bound),
// IPD, IRD, and a user descriptor that no statement uses (given its kind by
// a copy of an ARD, which psqlODBC needs before it takes any field).
#include <sql.h>
#include <sqlext.h>


#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_process_util.h"

#include "client_handles.h"
#include "direct_connection.h"
#include "kiv_paths.h"
#include "rpc_trace_count.h"

namespace {

// Output buffers are filled with this byte before a call, so a byte that still holds it afterwards
// counts as not written. It is not zero, so a stray terminator or zero padding shows up as a write
// too.
constexpr unsigned char guard = 0xA5;

using qmtest::record_1;
using qmtest::rpc_calls_since;
using qmtest::rpc_trace_mark;

// The values the last call of that name since `from` pushed, in order: its
// ordinal, the server's handle, then its inputs.
std::vector<std::string> pushed(const std::string &call, std::size_t from)
{
    // The trace is read afresh on each call, because it grows with each remote call. The mark is
    // compared with positions in this text, so it has to be an offset into the same file.
    const std::string log = qmtest::read_file(kiv_paths::rpc_trace);
    // The newline belongs to the pattern: without it a name that is the beginning of a longer one
    // would match the longer call as well.
    const std::string line = "Calling function: " + call + "\n";
    const std::size_t at = log.rfind(line);
    std::vector<std::string> values;
    // The search runs from the end, so a hit before the mark means that no such call was made
    // since. The result is then empty, and callers either check the size first or use at(), which
    // throws instead of reading past the end.
    if (at == std::string::npos || at < from)
        return values;
    // The values follow directly on the call's line, one to a line, and the first line that does
    // not begin with "pushing " ends them. A last line without a newline is still read whole,
    // after which p reaches the end of the log and stops the loop.
    std::size_t p = at + line.size();
    while (p < log.size()) {
        const std::size_t end = log.find('\n', p);
        const std::string l = log.substr(p, end == std::string::npos ? std::string::npos : end - p);
        if (l.rfind("pushing ", 0) != 0)
            break;
        // The value begins two characters after the last colon, past the colon and one space: a
        // line ending in ": 3" gives "3". Values are kept as text, so the tests compare them with
        // strings.
        values.push_back(l.substr(l.rfind(':') + 2));
        p = end == std::string::npos ? log.size() : end + 1;
    }
    return values;
}

// "STATE native text" as the client posts it: the text after its component.
std::string client_record(const std::string &r)
{
    // The state takes indexes 0 to 4 and a space index 5, so the native code starts at 6 and the
    // next space ends it. In "07009 0 Invalid descriptor index" that space is at 7 and the text
    // starts at 8; with the two-digit native of "HY000 23 General error" it starts at 9. The
    // component tag is inserted there.
    const std::size_t text = r.find(' ', 6) + 1;
    return r.substr(0, text) + "[Quillmar ODBC (Client)]" + r.substr(text);
}

// Callers pass the tail of a buffer, value + width with size - width, to show that nothing was
// written beyond the value, or the whole buffer to show that nothing was written at all. A length
// of 0 gives true.
bool all_guard(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != guard)
            return false;
    return true;
}

// SQLSetDescField takes integer values in the pointer argument itself, not through an address.
// SQLLEN is as wide as a pointer here, so a negative value such as -1 arrives with its sign.
SQLPOINTER as_value(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// With no driver manager in between, the handle the client returns is the address of its own
// structure. The tests use this to read fields that no ODBC call shows, such as allocated_records,
// and to put a descriptor into a state that calls alone would not produce.
client_desc *record_of(SQLHDESC d) { return static_cast<client_desc *>(d); }

// The values index desc, role_names and the columns of both field tables, so a change of order has
// to be made in all of them. ROLES is the number of roles and serves as array size and loop bound.
enum role { APD, ARD, IPD, IRD, USER, ROLES };
constexpr const char *role_names[ROLES] = {"APD", "ARD", "IPD", "IRD", "user"};

// One statement's descriptors in every role, and a user descriptor.
struct roles {
    // Two statements supply the four implicit descriptors: the ARD and IRD come from the SELECT,
    // the APD and IPD from the INSERT. The handles start as null so that a failed allocation
    // leaves a recognisable value.
    SQLHSTMT select = SQL_NULL_HSTMT, insert = SQL_NULL_HSTMT;
    SQLHDESC user = SQL_NULL_HDESC;
    // The first four entries are borrowed from the statements and disappear with them. The last
    // repeats `user`, the one descriptor here that has to be freed by itself.
    SQLHDESC desc[ROLES] = {};
    // The bound buffers are members because the descriptors keep their addresses: they have to
    // stay in place as long as the statements live. Without a larger rowset set, a fetch fills
    // element 0 of each array.
    SQLINTEGER ids[2] = {};
    SQLLEN id_lengths[2] = {};
    char labels[2][21] = {};
    SQLLEN label_lengths[2] = {};
    SQLINTEGER param = 7;
    SQLLEN param_length = 0;
    char param_text[21] = "seven";
    // SQL_NTS tells the driver to find the end of param_text by its terminator, while param_length
    // is an ordinary length variable holding 0.
    SQLLEN param_text_length = SQL_NTS;

    // bound: the SELECT executed and the INSERT prepared with their columns
    // and parameters bound, the user descriptor given an ARD's kind by a copy.
    roles(SQLHDBC dbc, bool bound)
    {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &select);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &insert);
        SQLAllocHandle(SQL_HANDLE_DESC, dbc, &user);
        // An implicit descriptor exists as soon as its statement is allocated, so these handles
        // can be fetched before anything is bound, prepared or executed. That is what makes the
        // form with bound == false useful: empty descriptors in each role.
        SQLGetStmtAttr(insert, SQL_ATTR_APP_PARAM_DESC, &desc[APD], SQL_IS_POINTER, nullptr);
        SQLGetStmtAttr(select, SQL_ATTR_APP_ROW_DESC, &desc[ARD], SQL_IS_POINTER, nullptr);
        SQLGetStmtAttr(insert, SQL_ATTR_IMP_PARAM_DESC, &desc[IPD], SQL_IS_POINTER, nullptr);
        SQLGetStmtAttr(select, SQL_ATTR_IMP_ROW_DESC, &desc[IRD], SQL_IS_POINTER, nullptr);
        desc[USER] = user;
        if (!bound)
            return;
        // Two of the SELECT's three columns are bound and `amount` is left out. The ARD's COUNT is
        // therefore 2 although the result has three columns, and record 3 is free for tests that
        // go above the count.
        SQLBindCol(select, 1, SQL_C_LONG, ids, 0, id_lengths);
        // The length passed is that of one element, 21 bytes: the 20 characters of the VARCHAR(20)
        // column and a terminator. It is also the distance from one row's label to the next.
        SQLBindCol(select, 2, SQL_C_CHAR, labels, sizeof labels[0], label_lengths);
        SQLExecDirect(select, (SQLCHAR *)"SELECT id, label, amount FROM dc_rows ORDER BY id", SQL_NTS);
        SQLPrepare(insert, (SQLCHAR *)"INSERT INTO dc_rows (id, label) VALUES (?, ?)", SQL_NTS);
        SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, &param_length);
        SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, param_text, sizeof param_text,
                         &param_text_length);
        // The copy comes after the binds, so the user descriptor receives a filled ARD with the
        // same buffer addresses. Copied earlier, it would carry no bound columns.
        SQLCopyDesc(desc[ARD], user);
    }
    ~roles()
    {
        // The user descriptor is freed explicitly and the statements take their implicit
        // descriptors with them. Code that altered a client structure has to restore it before
        // this runs, because these calls go through the same structures.
        SQLFreeHandle(SQL_HANDLE_DESC, user);
        SQLFreeHandle(SQL_HANDLE_STMT, insert);
        SQLFreeHandle(SQL_HANDLE_STMT, select);
    }
    // A copy would free the same handles twice, and the descriptors would still point to the
    // buffers of the object they were bound in.
    roles(const roles &) = delete;
    roles &operator=(const roles &) = delete;
};

// Fixture of the descriptor tests: one listener serves the whole suite, while each test gets its
// own connection through the bridge and a newly built dc_rows. A test can therefore rely on
// exactly the rows (1, 'one', 1.25) and (2, 'two', 2.5), whatever ran before it.
class ClientDescriptors : public qmtest::DirectEntry {
protected:
    static void SetUpTestSuite() { start_listener("ca"); }

    void SetUp() override
    {
        // When set_up() returns false nothing is opened and no table is made, so dbc must not be
        // relied on after this return.
        if (!set_up())
            return;
        // A fatal assertion inside open() returns only from open(). The wrapper makes SetUp stop
        // there too, so the statements below do not run on a connection that failed.
        ASSERT_NO_FATAL_FAILURE(open("DSN=qm_bridge_pg"));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        // The order matters: the old table goes first, then the new one is created and filled.
        // Success with information is accepted as well, since dropping a table that does not exist
        // may bring a notice.
        for (const char *sql : {"DROP TABLE IF EXISTS dc_rows",
                                "CREATE TABLE dc_rows (id INTEGER, label VARCHAR(20), amount DECIMAL(10,2))",
                                "INSERT INTO dc_rows VALUES (1, 'one', 1.25)", "INSERT INTO dc_rows VALUES (2, 'two', 2.5)"})
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS))) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
};

// ---- SQLGetDescField: field x role ------------------------------------------------

// How a read is answered: locally, or by a remote call of the field's form;
// the bytes the value takes (also the length returned), 0 for a text.
enum class by { local, smallint, integer, string, not_supported };
// The expected answer to one read in one role: who answers it, and how many bytes the client may
// write.
struct way {
    by how;
    std::uint8_t width;
};
// I4 and I8 expect the same remote call and differ only in the bytes the client writes, 4 or 8. In
// the same way L2, L4 and L8 are one local path at three widths. T has width 0 because the length
// of a text is known only from the answer.
constexpr way L2{by::local, 2}, L4{by::local, 4}, L8{by::local, 8}, S{by::smallint, 2}, I4{by::integer, 4},
              I8{by::integer, 8}, T{by::string, 0}, NS{by::not_supported, 0};

// Gives the remote procedure a read is expected to use. The test asks for it only for the three
// remote forms, so the default branch never decides a comparison there.
const char *call_of(by how)
{
    switch (how) {
    case by::smallint: return "sql_get_desc_field_smallint";
    case by::integer: return "sql_get_desc_field_integer";
    case by::string: return "sql_get_desc_field_string";
    default: return "";
    }
}

// One descriptor field and its expected path in each role. COUNT, for example, is {L2, L2, S, S,
// S}: the client answers for the APD and ARD, and the server is asked for the IPD, the IRD and the
// user descriptor.
struct get_row {
    const char *name;
    SQLSMALLINT field;
    way in[ROLES];  // APD, ARD, IPD, IRD, user
};

// clang-format off
const get_row get_rows[] = {
    // header fields
    {"COUNT", SQL_DESC_COUNT, {L2, L2, S, S, S}},
    {"ALLOC_TYPE", SQL_DESC_ALLOC_TYPE, {L2, L2, S, S, S}},
    {"ARRAY_SIZE", SQL_DESC_ARRAY_SIZE, {L8, L8, I8, I8, I8}},
    {"BIND_TYPE", SQL_DESC_BIND_TYPE, {L4, L4, I4, I4, I4}},
    {"ARRAY_STATUS_PTR", SQL_DESC_ARRAY_STATUS_PTR, {L8, L8, L8, L8, NS}},
    {"ROWS_PROCESSED_PTR", SQL_DESC_ROWS_PROCESSED_PTR, {L8, L8, L8, L8, NS}},
    {"BIND_OFFSET_PTR", SQL_DESC_BIND_OFFSET_PTR, {L8, L8, L8, L8, NS}},
    // record pointers
    {"DATA_PTR", SQL_DESC_DATA_PTR, {L8, L8, L8, L8, NS}},
    {"INDICATOR_PTR", SQL_DESC_INDICATOR_PTR, {L8, L8, L8, L8, NS}},
    {"OCTET_LENGTH_PTR", SQL_DESC_OCTET_LENGTH_PTR, {L8, L8, L8, L8, NS}},
    // record fields of the 16-bit form
    {"TYPE", SQL_DESC_TYPE, {S, S, S, S, S}},
    {"CONCISE_TYPE", SQL_DESC_CONCISE_TYPE, {S, S, S, S, S}},
    {"DATETIME_INTERVAL_CODE", SQL_DESC_DATETIME_INTERVAL_CODE, {S, S, S, S, S}},
    {"PRECISION", SQL_DESC_PRECISION, {S, S, S, S, S}},
    {"SCALE", SQL_DESC_SCALE, {S, S, S, S, S}},
    {"NULLABLE", SQL_DESC_NULLABLE, {S, S, S, S, S}},
    {"UNNAMED", SQL_DESC_UNNAMED, {S, S, S, S, S}},
    {"PARAMETER_TYPE", SQL_DESC_PARAMETER_TYPE, {S, S, S, S, S}},
    {"UNSIGNED", SQL_DESC_UNSIGNED, {S, S, S, S, S}},
    {"FIXED_PREC_SCALE", SQL_DESC_FIXED_PREC_SCALE, {S, S, S, S, S}},
    {"UPDATABLE", SQL_DESC_UPDATABLE, {S, S, S, S, S}},
    {"SEARCHABLE", SQL_DESC_SEARCHABLE, {S, S, S, S, S}},
    {"ROWVER", SQL_DESC_ROWVER, {S, S, S, S, S}},
    // record fields of the 32-bit form, at their own widths
    {"LENGTH", SQL_DESC_LENGTH, {I8, I8, I8, I8, I8}},
    {"OCTET_LENGTH", SQL_DESC_OCTET_LENGTH, {I8, I8, I8, I8, I8}},
    {"DISPLAY_SIZE", SQL_DESC_DISPLAY_SIZE, {I8, I8, I8, I8, I8}},
    {"NUM_PREC_RADIX", SQL_DESC_NUM_PREC_RADIX, {I4, I4, I4, I4, I4}},
    {"AUTO_UNIQUE_VALUE", SQL_DESC_AUTO_UNIQUE_VALUE, {I4, I4, I4, I4, I4}},
    {"CASE_SENSITIVE", SQL_DESC_CASE_SENSITIVE, {I4, I4, I4, I4, I4}},
    {"DATETIME_INTERVAL_PRECISION", SQL_DESC_DATETIME_INTERVAL_PRECISION, {I4, I4, I4, I4, I4}},
    // texts
    {"NAME", SQL_DESC_NAME, {T, T, T, T, T}},
    {"TYPE_NAME", SQL_DESC_TYPE_NAME, {T, T, T, T, T}},
    {"TABLE_NAME", SQL_DESC_TABLE_NAME, {T, T, T, T, T}},
    {"SCHEMA_NAME", SQL_DESC_SCHEMA_NAME, {T, T, T, T, T}},
    {"CATALOG_NAME", SQL_DESC_CATALOG_NAME, {T, T, T, T, T}},
    {"LABEL", SQL_DESC_LABEL, {T, T, T, T, T}},
    {"BASE_COLUMN_NAME", SQL_DESC_BASE_COLUMN_NAME, {T, T, T, T, T}},
    {"BASE_TABLE_NAME", SQL_DESC_BASE_TABLE_NAME, {T, T, T, T, T}},
    {"LITERAL_PREFIX", SQL_DESC_LITERAL_PREFIX, {T, T, T, T, T}},
    {"LITERAL_SUFFIX", SQL_DESC_LITERAL_SUFFIX, {T, T, T, T, T}},
    {"LOCAL_TYPE_NAME", SQL_DESC_LOCAL_TYPE_NAME, {T, T, T, T, T}},
};
// clang-format on

TEST_F(ClientDescriptors, GetDescFieldAnswersByRoleAtTheFieldsWidth)
{
    // One set of descriptors serves the whole table, because reading a field leaves the descriptor
    // as it was. The test of SQLSetDescField has to build new ones for each case.
    roles r(dbc, true);
    // The stated capacity is smaller than the 40-byte buffer, so at least 16 guard bytes follow
    // whatever the call may write. For the fixed-size fields the capacity plays no part: the
    // field's own width is what must be written.
    constexpr SQLINTEGER capacity = 24;
    // The widths of the server's answers that were seen (psqlODBC refuses
    // many fields of some descriptors: HY091 from the driver).
    std::set<int> answered;
    for (const get_row &row : get_rows) {
        for (int k = 0; k < ROLES; ++k) {
            SCOPED_TRACE(std::string(row.name) + " of the " + role_names[k]);
            const way w = row.in[k];
            unsigned char value[40];
            std::memset(value, guard, sizeof value);
            // A value no answer would give, so that an unwritten length can be told from a
            // returned one.
            SQLINTEGER length = -99;
            // The mark has to be taken right before the call under test. Taken earlier, it would
            // count the calls of the previous round as well.
            const std::size_t mark = rpc_trace_mark();
            const SQLRETURN rc = SQLGetDescField(r.desc[k], 1, row.field, value, capacity, &length);
            switch (w.how) {
            case by::local:
                EXPECT_EQ(rc, SQL_SUCCESS);
                EXPECT_EQ(rpc_calls_since("", mark), 0);
                // For a local answer only the tail is checked here, since the value may be an
                // address, a count or null. Some of the values themselves are compared after the
                // loop.
                EXPECT_TRUE(all_guard(value + w.width, sizeof value - w.width));
                EXPECT_EQ(length, w.width);
                break;
            case by::not_supported:
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(rpc_calls_since("", mark), 0);
                EXPECT_EQ(record_1(SQL_HANDLE_DESC, r.desc[k]),
                          client_record("HY000 3 General error: Not Supported (GetDescField)"));
                EXPECT_TRUE(all_guard(value, sizeof value));
                break;
            default:
                // Exactly one call of the expected form, and one call in total, so an additional
                // request under another name fails the test. This holds for refusals too: the
                // driver may reject the field, but the server must have been asked.
                EXPECT_EQ(rpc_calls_since(call_of(w.how), mark), 1);
                EXPECT_EQ(rpc_calls_since("", mark), 1);
                if (!SQL_SUCCEEDED(rc)) {
                    EXPECT_TRUE(all_guard(value, sizeof value)) << "written though refused";
                    EXPECT_EQ(length, -99);
                } else if (w.how == by::string) {
                    answered.insert(0);
                    // The length returned is that of the whole text without its terminator.
                    // "label" has length 5 and takes 6 bytes, leaving 34 guard bytes; a text of 30
                    // would be cut to the capacity of 24, terminator included, leaving 16.
                    const auto text = static_cast<std::size_t>(length < capacity ? length + 1 : capacity);
                    EXPECT_TRUE(all_guard(value + text, sizeof value - text)) << length;
                } else {
                    answered.insert(w.width);
                    EXPECT_EQ(length, w.width);
                    EXPECT_TRUE(all_guard(value + w.width, sizeof value - w.width));
                }
            }
        }
    }
    // The loop accepts refusals, so it would pass even if the driver refused each field. This
    // demands at least one successful remote answer per width, 0 standing for a text.
    EXPECT_EQ(answered, (std::set<int>{0, 2, 4, 8})) << "a remote answer of every width";

    // What the local answers hold: the client's own addresses and counts.
    SQLPOINTER address = nullptr;
    SQLSMALLINT count = -1;
    EXPECT_EQ(SQLGetDescField(r.desc[ARD], 2, SQL_DESC_DATA_PTR, &address, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(address, static_cast<void *>(r.labels));
    // SQLBindParameter takes a single length and indicator argument and uses it for both pointers,
    // so the indicator pointer reads back as the address of param_length.
    EXPECT_EQ(SQLGetDescField(r.desc[APD], 1, SQL_DESC_INDICATOR_PTR, &address, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(address, static_cast<void *>(&r.param_length));
    // No application buffer belongs to an IRD, so its data pointer is null. The variable still
    // holds the address from the read before, so the null must have been written by this call.
    EXPECT_EQ(SQLGetDescField(r.desc[IRD], 1, SQL_DESC_DATA_PTR, &address, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(SQLGetDescField(r.desc[ARD], 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    // ... and the remote ones the driver's: the IRD's second column.
    SQLLEN size = 0;
    char name[16] = {};
    SQLINTEGER name_length = 0;
    EXPECT_EQ(SQLGetDescField(r.desc[IRD], 2, SQL_DESC_LENGTH, &size, 0, nullptr), SQL_SUCCESS);
    // The 20 comes from the column's VARCHAR(20) and the 5 below from the name "label", counted
    // without its terminator.
    EXPECT_EQ(size, 20);
    EXPECT_EQ(SQLGetDescField(r.desc[IRD], 2, SQL_DESC_NAME, name, sizeof name, &name_length), SQL_SUCCESS);
    EXPECT_STREQ(name, "label");
    EXPECT_EQ(name_length, 5);
}

TEST_F(ClientDescriptors, GetDescRecIsTheServersRecordAtItsWidths)
{
    roles r(dbc, true);
    // Each buffer is larger than its output, 4 bytes for a 2-byte SQLSMALLINT and 12 for an 8-byte
    // SQLLEN, so that a write at the wrong width would reach guard bytes.
    unsigned char name[16], type[4], sub_type[4], length[12], precision[4], scale[4], nullable[4];
    // Through the pointer the array's size is lost, so it is chosen by comparing addresses. The
    // second loop needs no such choice because its arrays all have 4 bytes.
    for (unsigned char *p : {name, length})
        std::memset(p, guard, p == name ? sizeof name : sizeof length);
    for (unsigned char *p : {type, sub_type, precision, scale, nullable})
        std::memset(p, guard, 4);
    SQLSMALLINT name_length = -1;
    const std::size_t mark = rpc_trace_mark();
    const SQLRETURN rc = SQLGetDescRec(r.desc[IRD], 2, name, 4, &name_length, reinterpret_cast<SQLSMALLINT *>(type),
                                       reinterpret_cast<SQLSMALLINT *>(sub_type), reinterpret_cast<SQLLEN *>(length),
                                       reinterpret_cast<SQLSMALLINT *>(precision),
                                       reinterpret_cast<SQLSMALLINT *>(scale),
                                       reinterpret_cast<SQLSMALLINT *>(nullable));
    EXPECT_EQ(rpc_calls_since("sql_get_desc_rec", mark), 1);
    EXPECT_EQ(rpc_calls_since("", mark), 1);
    // psqlODBC has no SQLGetDescRec: the driver manager's refusal, as it came.
    EXPECT_EQ(rc, SQL_ERROR);
    // Only the state and native code are looked for, because the rest of the record is the wording
    // of another component. The match ends in a space, so the native code has to be exactly 0.
    EXPECT_NE(record_1(SQL_HANDLE_DESC, r.desc[IRD]).find("IM001 0 "), std::string::npos)
        << record_1(SQL_HANDLE_DESC, r.desc[IRD]);
    for (unsigned char *p : {type, sub_type, precision, scale, nullable})
        EXPECT_TRUE(all_guard(p, 4));
    EXPECT_TRUE(all_guard(length, sizeof length));
    EXPECT_TRUE(all_guard(name, sizeof name));
}

// ---- SQLSetDescField: field x role ------------------------------------------------

// What a set sends: nothing (the client alone holds the field), or a remote
// call of the field's form; ARRAY_SIZE of a current ARD or APD reaches the
// server as its statement's rowset or parameter-set size.
enum class sends { nothing, smallint, integer, strbin, stmt_attr };

// Gives the remote procedure a set is expected to use. A field the client keeps to itself has no
// procedure, and the test does not ask for one.
const char *call_of(sends s)
{
    switch (s) {
    case sends::smallint: return "sql_set_desc_field_smallint";
    case sends::integer: return "sql_set_desc_field_integer";
    case sends::strbin: return "sql_set_desc_field_strbin";
    case sends::stmt_attr: return "sql_set_stmt_attr_integer";
    default: return "";
    }
}

// One call of SQLSetDescField and what it must send in each role. The length is part of the case:
// field 5000 appears three times, and only the length decides whether it goes out as an integer, a
// smallint or bytes.
struct set_row {
    const char *name;
    SQLSMALLINT field;
    SQLLEN value;  // or, with `address`, a pointer to the test's buffer
    bool address;
    SQLINTEGER length;
    sends to[ROLES];
};

constexpr sends N = sends::nothing, SM = sends::smallint, IN = sends::integer, SB = sends::strbin,
                ST = sends::stmt_attr;

// clang-format off
const set_row set_rows[] = {
    {"COUNT", SQL_DESC_COUNT, 1, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"ARRAY_SIZE", SQL_DESC_ARRAY_SIZE, 4, false, SQL_IS_UINTEGER, {ST, ST, IN, IN, IN}},
    {"BIND_TYPE", SQL_DESC_BIND_TYPE, 0, false, SQL_IS_INTEGER, {N, N, N, N, N}},
    {"BIND_OFFSET_PTR", SQL_DESC_BIND_OFFSET_PTR, 0, true, SQL_IS_POINTER, {N, N, N, N, N}},
    {"ARRAY_STATUS_PTR", SQL_DESC_ARRAY_STATUS_PTR, 0, true, SQL_IS_POINTER, {IN, IN, IN, IN, IN}},
    {"ROWS_PROCESSED_PTR", SQL_DESC_ROWS_PROCESSED_PTR, 0, true, SQL_IS_POINTER, {IN, IN, IN, IN, IN}},
    {"DATA_PTR", SQL_DESC_DATA_PTR, 0, true, SQL_IS_POINTER, {IN, IN, IN, IN, IN}},
    {"INDICATOR_PTR", SQL_DESC_INDICATOR_PTR, 0, true, SQL_IS_POINTER, {IN, IN, IN, IN, IN}},
    {"OCTET_LENGTH_PTR", SQL_DESC_OCTET_LENGTH_PTR, 0, true, SQL_IS_POINTER, {IN, IN, IN, IN, IN}},
    {"TYPE", SQL_DESC_TYPE, SQL_C_LONG, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"CONCISE_TYPE", SQL_DESC_CONCISE_TYPE, SQL_C_LONG, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"DATETIME_INTERVAL_CODE", SQL_DESC_DATETIME_INTERVAL_CODE, 0, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"PRECISION", SQL_DESC_PRECISION, 5, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"SCALE", SQL_DESC_SCALE, 0, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"PARAMETER_TYPE", SQL_DESC_PARAMETER_TYPE, SQL_PARAM_INPUT, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"UNNAMED", SQL_DESC_UNNAMED, SQL_UNNAMED, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"ROWVER", SQL_DESC_ROWVER, SQL_FALSE, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"LENGTH", SQL_DESC_LENGTH, 10, false, SQL_IS_UINTEGER, {IN, IN, IN, IN, IN}},
    {"OCTET_LENGTH", SQL_DESC_OCTET_LENGTH, 4, false, SQL_IS_INTEGER, {IN, IN, IN, IN, IN}},
    {"NUM_PREC_RADIX", SQL_DESC_NUM_PREC_RADIX, 10, false, SQL_IS_INTEGER, {IN, IN, IN, IN, IN}},
    {"DATETIME_INTERVAL_PRECISION", SQL_DESC_DATETIME_INTERVAL_PRECISION, 0, false, SQL_IS_INTEGER,
     {IN, IN, IN, IN, IN}},
    {"NAME", SQL_DESC_NAME, 0, true, SQL_NTS, {SB, SB, SB, SB, SB}},
    // A driver's own field, by its length.
    {"driver field 5000 as an integer", 5000, 3, false, SQL_IS_INTEGER, {IN, IN, IN, IN, IN}},
    {"driver field 5000 as a smallint", 5000, 3, false, SQL_IS_SMALLINT, {SM, SM, SM, SM, SM}},
    {"driver field 5000 as 4 bytes", 5000, 0, true, SQL_LEN_BINARY_ATTR(4), {SB, SB, SB, SB, SB}},
};
// clang-format on

TEST_F(ClientDescriptors, SetDescFieldSendsByFormAndKeepsTheClientOnlyFields)
{
    // One buffer serves two purposes: it is the text "name" for SQL_DESC_NAME and the four bytes
    // for the binary driver field, and for the pointer fields it is merely some valid address.
    char buffer[32] = "name";
    for (const set_row &row : set_rows) {
        for (int k = 0; k < ROLES; ++k) {
            SCOPED_TRACE(std::string(row.name) + " of the " + role_names[k]);
            // New descriptors for each pair of field and role, because a set changes the
            // descriptor. Otherwise a COUNT or TYPE set in one round could alter what the next one
            // sends.
            roles r(dbc, false);
            const SQLPOINTER value = row.address ? static_cast<SQLPOINTER>(buffer) : as_value(row.value);
            const std::size_t mark = rpc_trace_mark();
            const SQLRETURN rc = SQLSetDescField(r.desc[k], 1, row.field, value, row.length);
            // The return code is checked only where nothing is sent. A remote set may be refused
            // by the driver for that role, and the case is then still met if the right call was
            // made exactly once.
            if (row.to[k] == sends::nothing) {
                EXPECT_EQ(rc, SQL_SUCCESS);
                EXPECT_EQ(rpc_calls_since("", mark), 0);
            } else {
                EXPECT_EQ(rpc_calls_since(call_of(row.to[k]), mark), 1) << record_1(SQL_HANDLE_DESC, r.desc[k]);
                EXPECT_EQ(rpc_calls_since("", mark), 1);
            }
        }
    }
    // The client-only fields are read back as set.
    roles r(dbc, false);
    // Written in one role and read back in another: the offset address on the ARD and the row size
    // 24 on the APD. Both are set on record 0, as header fields.
    SQLLEN offset = 0;
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(r.desc[APD], 0, SQL_DESC_BIND_TYPE, as_value(24), 0), SQL_SUCCESS);
    SQLPOINTER address = nullptr;
    SQLINTEGER bind_type = 0;
    EXPECT_EQ(SQLGetDescField(r.desc[ARD], 0, SQL_DESC_BIND_OFFSET_PTR, &address, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(address, &offset);
    EXPECT_EQ(SQLGetDescField(r.desc[APD], 0, SQL_DESC_BIND_TYPE, &bind_type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(bind_type, 24);
}

TEST_F(ClientDescriptors, ReadOnlyFieldsAreRefusedWithoutARemoteCall)
{
    roles r(dbc, false);
    constexpr SQLSMALLINT read_only[] = {
        SQL_DESC_DISPLAY_SIZE,     SQL_DESC_UNSIGNED,        SQL_DESC_FIXED_PREC_SCALE, SQL_DESC_UPDATABLE,
        SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE,  SQL_DESC_SEARCHABLE,       SQL_DESC_TYPE_NAME,
        SQL_DESC_TABLE_NAME,       SQL_DESC_SCHEMA_NAME,     SQL_DESC_CATALOG_NAME,     SQL_DESC_LABEL,
        SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_BASE_TABLE_NAME, SQL_DESC_LITERAL_PREFIX,   SQL_DESC_LITERAL_SUFFIX,
        SQL_DESC_LOCAL_TYPE_NAME,  SQL_DESC_NULLABLE,        SQL_DESC_ALLOC_TYPE};
    for (SQLSMALLINT field : read_only) {
        // The loop takes in the user descriptor too, since desc holds its handle in the last
        // entry. The record number -1 would give 07009 on its own, so the HY091 shows that the
        // field identifier was checked first.
        for (SQLHDESC d : r.desc) {
            const std::size_t mark = rpc_trace_mark();
            // Refused before the record number is looked at.
            EXPECT_EQ(SQLSetDescField(d, -1, field, as_value(1), SQL_IS_SMALLINT), SQL_ERROR) << field;
            EXPECT_EQ(rpc_calls_since("", mark), 0) << field;
            EXPECT_EQ(record_1(SQL_HANDLE_DESC, d), client_record("HY091 0 Invalid descriptor field identifier"))
                << field;
        }
    }
}

TEST_F(ClientDescriptors, LocalRefusalsCarryTheirTexts)
{
    // The bound form is needed because the user descriptor gets its kind by the copy made there,
    // and the IRD needs an executed SELECT.
    roles r(dbc, true);
    SQLHDESC ard = r.desc[ARD];
    char text[16] = {};
    SQLINTEGER length = 0;
    SQLSMALLINT small = 0;
    SQLLEN len = 0;
    // Each case holds the call as a function so that the mark can be taken just before it runs,
    // and `on` names the handle whose record is read afterwards. The ARRAY_SIZE case uses 1 << 31,
    // or 2147483648, one more than a signed 32-bit integer holds. The NAME length -2 is next to
    // SQL_NTS, which is -3 and would be accepted as a set's length.
    const struct {
        const char *what;
        SQLHDESC on;
        std::function<SQLRETURN()> call;
        const char *record;
    } cases[] = {
        {"get record -1", ard, [&] { return SQLGetDescField(ard, -1, SQL_DESC_TYPE, &small, 0, nullptr); },
         "07009 0 Invalid descriptor index"},
        {"set record -1", ard, [&] { return SQLSetDescField(ard, -1, SQL_DESC_TYPE, as_value(4), 0); },
         "07009 0 Invalid descriptor index"},
        {"get rec -1", ard,
         [&] { return SQLGetDescRec(ard, -1, nullptr, 0, nullptr, &small, &small, &len, &small, &small, &small); },
         "07009 0 Invalid descriptor index"},
        {"set rec -1", ard, [&] { return SQLSetDescRec(ard, -1, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr); },
         "07009 0 Invalid descriptor index"},
        {"COUNT -1", ard, [&] { return SQLSetDescField(ard, 0, SQL_DESC_COUNT, as_value(-1), 0); },
         "07009 0 Invalid descriptor index"},
        {"ARRAY_SIZE above 32 bits", ard,
         [&] { return SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, as_value(SQLLEN{1} << 31), 0); },
         "HY024 0 Invalid attribute value"},
        {"UNNAMED as SQL_NAMED", r.desc[IPD],
         [&] { return SQLSetDescField(r.desc[IPD], 1, SQL_DESC_UNNAMED, as_value(SQL_NAMED), 0); },
         "HY092 0 Option type out of range"},
        {"NAME without a value", r.desc[IPD],
         [&] { return SQLSetDescField(r.desc[IPD], 1, SQL_DESC_NAME, nullptr, SQL_NTS); },
         "HY092 0 Option type out of range"},
        {"NAME of length -2", r.desc[IPD],
         [&] { return SQLSetDescField(r.desc[IPD], 1, SQL_DESC_NAME, text, -2); },
         "HY090 0 Invalid string or buffer length"},
        {"get NAME with SQL_NTS", r.desc[IRD],
         [&] { return SQLGetDescField(r.desc[IRD], 1, SQL_DESC_NAME, text, SQL_NTS, &length); },
         "HY090 0 Invalid string or buffer length"},
        {"driver field as a pointer", ard, [&] { return SQLSetDescField(ard, 1, 5000, text, SQL_IS_POINTER); },
         "HY000 23 General error: Driver specific SQL_POINTER valuenot supported (SetDescField)"},
        {"get DATA_PTR of a user descriptor", r.user,
         [&] { return SQLGetDescField(r.user, 1, SQL_DESC_DATA_PTR, &text, 0, nullptr); },
         "HY000 3 General error: Not Supported (GetDescField)"},
    };
    for (const auto &c : cases) {
        const std::size_t mark = rpc_trace_mark();
        EXPECT_EQ(c.call(), SQL_ERROR) << c.what;
        EXPECT_EQ(rpc_calls_since("", mark), 0) << c.what;
        // Several cases share the ARD, so finding the new text in record 1 also shows that each
        // call clears the records of the one before. The text is compared whole, including its
        // spacing.
        EXPECT_EQ(record_1(SQL_HANDLE_DESC, c.on), client_record(c.record)) << c.what;
    }
    // Lengths that name neither a form nor a byte count, for a driver's field.
    for (SQLINTEGER bad : {-1, -2, -9, -50, -99}) {
        // The lengths lie around the meaningful codes: SQL_NTS is -3, the SQL_IS_ codes run from
        // -4 to -8, and binary lengths begin at -100, as SQL_LEN_BINARY_ATTR(n) is -100 - n. So
        // -2, -9 and -99 are the nearest values that mean nothing. Set and get have to refuse them
        // alike.
        for (bool set : {true, false}) {
            const std::size_t mark = rpc_trace_mark();
            EXPECT_EQ(set ? SQLSetDescField(ard, 1, 5000, text, bad) : SQLGetDescField(ard, 1, 5000, text, bad, &length),
                      SQL_ERROR)
                << bad;
            EXPECT_EQ(rpc_calls_since("", mark), 0) << bad;
            EXPECT_EQ(record_1(SQL_HANDLE_DESC, ard), client_record("HY090 0 Invalid string or buffer length")) << bad;
        }
    }
}

TEST_F(ClientDescriptors, InconsistentDescriptorsAreRefusedWithTheirNatives)
{
    // The states below cannot be reached by ODBC calls, so the test writes them into the client's
    // structures. Each is undone before the next begins; otherwise the first inconsistency would
    // hide the later ones and disturb the freeing of the handles.
    roles r(dbc, true);
    SQLLEN len = 0;
    client_desc *ard = record_of(r.desc[ARD]);
    // An implicit descriptor whose allocation type is not automatic.
    ard->alloc_type = DESC_ALLOC_USER;
    std::size_t mark = rpc_trace_mark();
    EXPECT_EQ(SQLSetDescField(r.desc[ARD], 1, SQL_DESC_INDICATOR_PTR, &len, 0), SQL_ERROR);
    EXPECT_EQ(rpc_calls_since("", mark), 0);
    EXPECT_EQ(record_1(SQL_HANDLE_DESC, r.desc[ARD]),
              client_record("HY000 17 General error: Internal descriptor type inconsistent"));
    // Restored before the next case, so that the failure below can come only from the owner and
    // not again from the allocation type.
    ard->alloc_type = DESC_ALLOC_IMPLICIT;
    // An owner that is no longer a statement: no server name on the record.
    client_stmt *owner = ard->statement;
    client_stmt stale{};
    ard->statement = &stale;
    mark = rpc_trace_mark();
    EXPECT_EQ(SQLSetDescField(r.desc[ARD], 1, SQL_DESC_OCTET_LENGTH_PTR, &len, 0), SQL_ERROR);
    EXPECT_EQ(rpc_calls_since("", mark), 0);
    EXPECT_EQ(record_1(SQL_HANDLE_DESC, r.desc[ARD]),
              client_record("HY000 2 General error: Internal client error (SQLSetDescField)"));
    // The name is read by an ordinary diagnostic call while the owner is still the wrong one, so
    // it also shows that diagnostics work on a descriptor in this state.
    SQLCHAR server[64] = {};
    SQLSMALLINT server_length = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DESC, r.desc[ARD], 1, SQL_DIAG_SERVER_NAME, server, sizeof server,
                              &server_length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(server), "");
    ard->statement = owner;
    // No link: native 3 from the frame, for each of the five.
    client_dbc *d = static_cast<client_dbc *>(dbc);
    // The connection's link is saved, because it is set to null before each of the calls below.
    // They are held as functions so that this can be done immediately before each one.
    RpcHandle *link = d->rpc;
    SQLSMALLINT small = 0;
    const std::function<SQLRETURN()> calls[] = {
        [&] { return SQLGetDescField(r.desc[ARD], 1, SQL_DESC_TYPE, &small, 0, nullptr); },
        [&] { return SQLSetDescField(r.desc[ARD], 1, SQL_DESC_TYPE, as_value(4), 0); },
        [&] { return SQLGetDescRec(r.desc[ARD], 1, nullptr, 0, nullptr, &small, &small, &len, &small, &small, &small); },
        [&] { return SQLSetDescRec(r.desc[ARD], 1, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr); },
        [&] { return SQLCopyDesc(r.desc[ARD], r.user); },
    };
    // In the same order as the calls: entry i is the name that must appear in the text posted by
    // calls[i].
    const char *names[] = {"GetDescField", "SetDescField", "GetDescRec", "SetDescRec", "CopyDesc"};
    for (int i = 0; i < 5; ++i) {
        d->rpc = nullptr;
        EXPECT_EQ(calls[i](), SQL_ERROR) << names[i];
        d->rpc = link;  // the diagnostic calls need it too
        // The record is read from the ARD in all five rounds; for CopyDesc that is the source
        // descriptor, not the target.
        EXPECT_EQ(record_1(SQL_HANDLE_DESC, r.desc[ARD]),
                  client_record(std::string("HY000 3 General error: Internal client error (") + names[i] + ")"));
    }
}

// ---- COUNT, records and pointers ---------------------------------------------------

TEST_F(ClientDescriptors, CountGrowsAndReleasesTheRecords)
{
    roles r(dbc, true);
    client_desc *ard = record_of(r.desc[ARD]);
    // The two bound columns give the starting count. The assertion is fatal because the steps
    // below index records that exist only if both are there.
    ASSERT_EQ(ard->count, 2);
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 0, SQL_DESC_COUNT, as_value(3), 0), SQL_SUCCESS)
        << record_1(SQL_HANDLE_DESC, r.desc[ARD]);
    EXPECT_EQ(ard->count, 3);
    // Record n is stored at index n, so records 1 to 3 need at least 4 slots, index 0 included.
    // The allocation may be larger, hence the lower bound only.
    EXPECT_GE(ard->allocated_records, 4);
    EXPECT_EQ(ard->records[2].data_ptr, r.labels) << "the bound records stay";
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 0, SQL_DESC_COUNT, as_value(1), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 1);
    // Lowering the count from 2 to 1 clears record 2 but keeps the array, which is why the slot
    // can still be read here. Only a count of 0 gives up the array itself, as the checks below
    // show.
    EXPECT_EQ(ard->records[2].data_ptr, nullptr) << "released above the count";
    EXPECT_EQ(ard->records[1].data_ptr, r.ids);
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 0, SQL_DESC_COUNT, as_value(0), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 0);
    EXPECT_EQ(ard->allocated_records, 0);
    EXPECT_EQ(ard->records, nullptr);
    const std::size_t mark = rpc_trace_mark();
    EXPECT_EQ(SQLSetDescField(r.desc[ARD], 0, SQL_DESC_COUNT, as_value(-1), 0), SQL_ERROR);
    EXPECT_EQ(rpc_calls_since("", mark), 0);
    EXPECT_EQ(record_1(SQL_HANDLE_DESC, r.desc[ARD]), client_record("07009 0 Invalid descriptor index"));
}

TEST_F(ClientDescriptors, DataPtrOnRecordThreeOfAnEmptyArdSendsOneAndRaisesCount)
{
    roles r(dbc, false);
    client_desc *ard = record_of(r.desc[ARD]);
    ASSERT_EQ(ard->count, 0);
    // Setting a type makes room for record 3 without counting it. Setting the data pointer is what
    // raises COUNT, and it must then find the type given here still in place.
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 3, SQL_DESC_TYPE, as_value(SQL_C_LONG), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 0) << "a type binds nothing";
    SQLINTEGER buffer = 0;
    const std::size_t mark = rpc_trace_mark();
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 3, SQL_DESC_DATA_PTR, &buffer, 0), SQL_SUCCESS)
        << record_1(SQL_HANDLE_DESC, r.desc[ARD]);
    const std::vector<std::string> sent = pushed("sql_set_desc_field_integer", mark);
    // The size is checked first because the entries are taken with [], which does not check.
    // Entries 0 and 1 are the ordinal and the server's handle, so the record, field and value
    // follow at 2, 3 and 4.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[2], "3") << "record";
    EXPECT_EQ(sent[3], std::to_string(SQL_DESC_DATA_PTR));
    EXPECT_EQ(sent[4], "1") << "an address is sent as 1";
    // Binding record 3 of an empty ARD moves the count from 0 straight to 3, although records 1
    // and 2 were never touched.
    EXPECT_EQ(ard->count, 3);
    EXPECT_GE(ard->allocated_records, 4);
    EXPECT_EQ(ard->records[3].data_ptr, &buffer);
    EXPECT_EQ(ard->records[3].concise_type, SQL_C_LONG);
    // A null address is sent as 0.
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 3, SQL_DESC_DATA_PTR, nullptr, 0), SQL_SUCCESS);
    // The earlier mark can be used again, because pushed() reads the latest call after it, which
    // is now the one that sent the null address.
    EXPECT_EQ(pushed("sql_set_desc_field_integer", mark)[4], "0");
    EXPECT_EQ(ard->records[3].data_ptr, nullptr);
}

TEST_F(ClientDescriptors, SharedPointerPairSendsTwoOnAnArdOneOnAnApd)
{
    roles r(dbc, true);
    // Two different addresses are taken from this array: element 0 is given to both pointers,
    // element 2 then separates them again.
    SQLLEN lengths[4] = {};
    const struct {
        role on;
        const char *second;
    } cases[] = {{ARD, "2"}, {APD, "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(role_names[c.on]);
        SQLHDESC d = r.desc[c.on];
        // Both sets prepare record 1 with a character type and a length of 8 before its pointers
        // are changed. They come before the mark, so their remote calls are not mistaken for the
        // one under test.
        ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_TYPE, as_value(SQL_C_CHAR), 0), SQL_SUCCESS) << record_1(SQL_HANDLE_DESC, d);
        ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_OCTET_LENGTH, as_value(8), 0), SQL_SUCCESS);
        std::size_t mark = rpc_trace_mark();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(d, 1, SQL_DESC_INDICATOR_PTR, lengths, 0)))
            << record_1(SQL_HANDLE_DESC, d);
        // At this point the octet length pointer still holds the address from the bind, which
        // differs from `lengths`, so the indicator is sent as an ordinary address, 1. The next
        // call gives the same address to the octet length pointer and so completes a shared pair,
        // which goes out as 2 on the ARD and stays 1 on the APD.
        EXPECT_EQ(pushed("sql_set_desc_field_integer", mark).at(4), "1") << "the first of the pair";
        mark = rpc_trace_mark();
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetDescField(d, 1, SQL_DESC_OCTET_LENGTH_PTR, lengths, 0)))
            << record_1(SQL_HANDLE_DESC, d);
        EXPECT_EQ(pushed("sql_set_desc_field_integer", mark).at(4), c.second);
        // Another address is its own again.
        mark = rpc_trace_mark();
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetDescField(d, 1, SQL_DESC_OCTET_LENGTH_PTR, lengths + 2, 0)));
        EXPECT_EQ(pushed("sql_set_desc_field_integer", mark).at(4), "1");
    }
}

TEST_F(ClientDescriptors, OverrideLengthChangesOnlyTheLengthSent)
{
    SQLHDBC overriding = another_connection("DSN=qm_bridge_pg;OVERRIDELENGTH=1");
    ASSERT_NE(overriding, nullptr);
    // The same reads run on both connections, and only the length seen in the trace may differ.
    // The table made in SetUp is visible to the second connection too.
    for (SQLHDBC d : {dbc, overriding}) {
        roles r(d, true);
        const bool over = d == overriding;
        SCOPED_TRACE(over ? "OVERRIDELENGTH" : "plain");
        // The calls state a length of 100 for a buffer of 16 bytes. These fields have a fixed
        // width, so the client must go by that width and not by the length it was given.
        unsigned char value[16];
        std::memset(value, guard, sizeof value);
        SQLINTEGER length = 0;
        std::size_t mark = rpc_trace_mark();
        ASSERT_EQ(SQLGetDescField(r.desc[IRD], 2, SQL_DESC_LENGTH, value, 100, &length), SQL_SUCCESS);
        // In a get, entry 4 is the buffer length sent to the server. The plain connection passes
        // on the caller's 100; the overriding one sends 4 for the integer form and 2 for the
        // smallint form. The value 20 and the returned length 8 are the same on both.
        EXPECT_EQ(pushed("sql_get_desc_field_integer", mark).at(4), over ? "4" : "100");
        SQLLEN size = 0;
        // Copied byte by byte, because the buffer is an array of bytes and need not be aligned for
        // an SQLLEN.
        std::memcpy(&size, value, sizeof size);
        EXPECT_EQ(size, 20);
        EXPECT_EQ(length, 8);
        EXPECT_TRUE(all_guard(value + 8, 8));
        mark = rpc_trace_mark();
        ASSERT_EQ(SQLGetDescField(r.desc[IRD], 2, SQL_DESC_TYPE, value, 100, &length), SQL_SUCCESS);
        EXPECT_EQ(pushed("sql_get_desc_field_smallint", mark).at(4), over ? "2" : "100");
        EXPECT_EQ(length, 2);
    }
}

TEST_F(ClientDescriptors, HeaderFieldIgnoresItsRecordNumberRecordAboveCountHasNoData)
{
    roles r(dbc, true);
    client_desc *ard = record_of(r.desc[ARD]);
    // Remembered to show that a header field's record number causes no growth: if 30000 were taken
    // as a record, the client would have to allocate up to it.
    const std::int16_t allocated = ard->allocated_records;
    SQLUSMALLINT statuses[4] = {};
    std::size_t mark = rpc_trace_mark();
    EXPECT_EQ(SQLSetDescField(r.desc[ARD], 30000, SQL_DESC_ARRAY_STATUS_PTR, statuses, 0), SQL_SUCCESS)
        << record_1(SQL_HANDLE_DESC, r.desc[ARD]);
    EXPECT_EQ(ard->allocated_records, allocated) << "nothing grown";
    EXPECT_EQ(ard->array_status_ptr, statuses);
    EXPECT_EQ(pushed("sql_set_desc_field_integer", mark).at(2), "0") << "the server is given record 0";
    // 32767 is the largest record number an SQLSMALLINT holds, so counting one slot beyond it
    // would overflow that type. As a header field's number it is ignored and nothing is allocated.
    EXPECT_EQ(SQLSetDescField(r.desc[ARD], 32767, SQL_DESC_BIND_TYPE, as_value(0), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->allocated_records, allocated);

    // A record field above COUNT of a current ARD or APD: no data.
    for (role k : {ARD, APD}) {
        // Record 5 lies above the count of 2 that both descriptors have from their binds. The -1
        // must survive, since a read that finds no data writes nothing.
        SQLSMALLINT type = -1;
        mark = rpc_trace_mark();
        EXPECT_EQ(SQLGetDescField(r.desc[k], 5, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA) << role_names[k];
        EXPECT_EQ(rpc_calls_since("", mark), 0);
        EXPECT_EQ(type, -1);
        // Although the call returns SQL_NO_DATA and not an error, a record is still posted, and
        // the descriptor's diagnostic area keeps SQL_NO_DATA as the return code.
        EXPECT_EQ(record_1(SQL_HANDLE_DESC, r.desc[k]), client_record("07009 0 Invalid descriptor index"));
        EXPECT_EQ(record_of(r.desc[k])->diag.return_code, SQL_NO_DATA);
    }
}

// ---- the client copy -----------------------------------------------------------------

TEST_F(ClientDescriptors, RecordFieldsUnbindAnApplicationRecordAndKeepTheConciseType)
{
    roles r(dbc, true);
    client_desc *ard = record_of(r.desc[ARD]);
    // The deferred fields leave the binding; any other record field ends it.
    SQLLEN other = 0;
    // The indicator pointer is one of the deferred fields, so ids stays bound. OCTET_LENGTH below
    // is not: it clears the data pointer alone and leaves the indicator just set.
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 1, SQL_DESC_INDICATOR_PTR, &other, 0), SQL_SUCCESS);
    EXPECT_EQ(ard->records[1].data_ptr, r.ids);
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 1, SQL_DESC_OCTET_LENGTH, as_value(4), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->records[1].data_ptr, nullptr);
    EXPECT_EQ(ard->records[1].indicator_ptr, &other);
    EXPECT_EQ(ard->records[2].data_ptr, r.labels) << "another record stays bound";
    // The IPD's records have no binding to end.
    client_desc *ipd = record_of(r.desc[IPD]);
    ASSERT_EQ(SQLSetDescField(r.desc[IPD], 1, SQL_DESC_TYPE, as_value(SQL_TYPE_TIMESTAMP), 0), SQL_SUCCESS)
        << record_1(SQL_HANDLE_DESC, r.desc[IPD]);
    EXPECT_EQ(ipd->records[1].concise_type, SQL_TYPE_TIMESTAMP);

    // TYPE and its subcode make the concise type the transfers move by.
    const struct {
        // The steps run in order on the same record, and the third builds on the second.
        // SQL_DATETIME (9) with subcode SQL_CODE_TIMESTAMP (3) gives the concise type 93. In the
        // other direction, SQL_C_INTERVAL_DAY (103) is split into SQL_INTERVAL (10) and code 3,
        // and SQL_C_DOUBLE sets the code back to 0.
        SQLSMALLINT field;
        SQLLEN value;
        SQLSMALLINT type, code, concise;
    } steps[] = {
        {SQL_DESC_TYPE, SQL_C_SHORT, SQL_C_SHORT, 0, SQL_C_SHORT},
        {SQL_DESC_TYPE, SQL_DATETIME, SQL_DATETIME, 0, SQL_DATETIME},
        {SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_TIMESTAMP, SQL_DATETIME, SQL_CODE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
        {SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY, SQL_INTERVAL, SQL_CODE_DAY, SQL_C_INTERVAL_DAY},
        {SQL_DESC_CONCISE_TYPE, SQL_C_DOUBLE, SQL_C_DOUBLE, 0, SQL_C_DOUBLE},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.field) + " " + std::to_string(s.value));
        ASSERT_EQ(SQLSetDescField(r.desc[ARD], 2, s.field, as_value(s.value), 0), SQL_SUCCESS)
            << record_1(SQL_HANDLE_DESC, r.desc[ARD]);
        // Taken anew in each round, after the set, because the descriptor owns the array of
        // records and a set may change it.
        const client_desc_record &rec = ard->records[2];
        EXPECT_EQ(rec.type, s.type);
        EXPECT_EQ(rec.datetime_interval_code, s.code);
        EXPECT_EQ(rec.concise_type, s.concise);
        EXPECT_EQ(rec.data_ptr, nullptr);
    }
}

TEST_F(ClientDescriptors, FetchedRowsNeverReachAnUnboundBuffer)
{
    roles r(dbc, true);
    // The constructor left a cursor open on this statement, and it has to be closed before another
    // SELECT can be executed on the same handle.
    SQLCloseCursor(r.select);
    unsigned char spare[8];
    std::memset(spare, guard, sizeof spare);
    // Bound, then unbound by a record field: no transfer writes the buffer.
    ASSERT_EQ(SQLBindCol(r.select, 1, SQL_C_LONG, spare, 0, r.id_lengths), SQL_SUCCESS);
    // Has to come after the bind, because this set is what ends it. Column 1 is then in the result
    // but has no buffer, and the fetch must skip it without touching `spare`.
    ASSERT_EQ(SQLSetDescField(r.desc[ARD], 1, SQL_DESC_OCTET_LENGTH, as_value(4), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(r.select, (SQLCHAR *)"SELECT id, label FROM dc_rows ORDER BY id", SQL_NTS)));
    const SQLRETURN rc = SQLFetch(r.select);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << record_1(SQL_HANDLE_STMT, r.select);
    EXPECT_TRUE(all_guard(spare, sizeof spare));
    // Column 2 is still bound as the constructor left it. Its value shows that the fetch really
    // delivered a row, so the untouched guard bytes are no accident of an empty result.
    EXPECT_STREQ(r.labels[0], "one") << "the column still bound is read";
}

TEST_F(ClientDescriptors, CopyDescCopiesTheClientFieldsAfterTheServersCopy)
{
    roles r(dbc, true);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(r.select, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    SQLHDESC target = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &target), SQL_SUCCESS);
    // Kept as a pointer to the live source, so the fields of both descriptors are compared after
    // the copy and not against values noted before it.
    const client_desc *from = record_of(r.desc[ARD]);
    std::size_t mark = rpc_trace_mark();
    ASSERT_EQ(SQLCopyDesc(r.desc[ARD], target), SQL_SUCCESS) << record_1(SQL_HANDLE_DESC, target);
    EXPECT_EQ(rpc_calls_since("sql_copy_desc", mark), 1);
    const client_desc *to = record_of(target);
    EXPECT_EQ(to->count, 2);
    // The source is an implicit descriptor and the target was allocated by the program. Had the
    // allocation type been copied, the client would take the target for a statement's own
    // descriptor.
    EXPECT_EQ(to->alloc_type, DESC_ALLOC_USER) << "ALLOC_TYPE is not copied";
    EXPECT_EQ(to->array_size, from->array_size);
    // Records are numbered from 1, so index 0 is left out. The addresses must be equal, which
    // means the copy shares the source's buffers and does not duplicate them.
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(to->records[n].data_ptr, from->records[n].data_ptr);
        EXPECT_EQ(to->records[n].octet_length_ptr, from->records[n].octet_length_ptr);
        EXPECT_EQ(to->records[n].indicator_ptr, from->records[n].indicator_ptr);
        EXPECT_EQ(to->records[n].concise_type, from->records[n].concise_type);
        EXPECT_EQ(to->records[n].octet_length, from->records[n].octet_length);
    }
    // Used as another statement's ARD, it fetches into the source's buffers.
    SQLHSTMT other = SQL_NULL_HSTMT;
    // The statement is allocated on the same connection as the descriptor it is about to use,
    // which ODBC requires of an application descriptor.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, target, 0), SQL_SUCCESS);
    SQLCloseCursor(r.select);
    // Cleared so that the "two" checked below can come only from this fetch. It lands in r's
    // arrays although `other` was never bound itself.
    std::memset(r.labels, 0, sizeof r.labels);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(other, (SQLCHAR *)"SELECT id, label FROM dc_rows WHERE id = 2", SQL_NTS)));
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, other);
    EXPECT_EQ(r.ids[0], 2);
    EXPECT_STREQ(r.labels[0], "two");
    // The statement goes before `target`, which is still its ARD, so the descriptor is no longer
    // in use when it is freed at the end.
    SQLFreeHandle(SQL_HANDLE_STMT, other);

    // A copy the server refuses leaves the target's client copy as it was:
    // psqlODBC will not copy an ARD into an implicit APD.
    client_desc *apd = record_of(r.desc[APD]);
    mark = rpc_trace_mark();
    EXPECT_EQ(SQLCopyDesc(r.desc[ARD], r.desc[APD]), SQL_ERROR);
    EXPECT_EQ(rpc_calls_since("sql_copy_desc", mark), 1);
    // The client's fields are copied only after the server has agreed. In the other order the
    // refused copy would leave the APD pointing at ids, and the INSERT would send a result buffer
    // in place of `param`.
    EXPECT_EQ(apd->records[1].data_ptr, &r.param);
    EXPECT_EQ(apd->records[1].concise_type, SQL_C_LONG);
    // A descriptor of another connection: its serving process is another.
    SQLHDBC second = another_connection("DSN=qm_bridge_pg");
    ASSERT_NE(second, nullptr);
    SQLHDESC foreign = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, second, &foreign), SQL_SUCCESS);
    mark = rpc_trace_mark();
    // The client can tell by itself that the two descriptors belong to different connections, so
    // it refuses without a remote call.
    EXPECT_EQ(SQLCopyDesc(r.desc[ARD], foreign), SQL_ERROR);
    EXPECT_EQ(rpc_calls_since("", mark), 0);
    // A statement handle passed as the target is recognised as not being a descriptor. The answer
    // is SQL_INVALID_HANDLE and not SQL_ERROR.
    EXPECT_EQ(SQLCopyDesc(r.desc[ARD], static_cast<SQLHDESC>(r.select)), SQL_INVALID_HANDLE);
    SQLFreeHandle(SQL_HANDLE_DESC, foreign);
    SQLFreeHandle(SQL_HANDLE_DESC, target);
}

TEST_F(ClientDescriptors, SetDescRecOfAnOdbc2ApplicationIsIm001)
{
    SQLHDBC old = another_connection("DSN=qm_bridge_pg", true);
    ASSERT_NE(old, nullptr);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocStmt(old, &stmt), SQL_SUCCESS);
    SQLHDESC ard = SQL_NULL_HDESC;
    // The descriptor can be fetched on this connection too, so what is refused below is
    // SQLSetDescRec itself and not the handle.
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    SQLINTEGER value = 0;
    const std::size_t mark = rpc_trace_mark();
    EXPECT_EQ(SQLSetDescRec(ard, 1, SQL_C_LONG, 0, 4, 0, 0, &value, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(rpc_calls_since("", mark), 0);
    EXPECT_EQ(record_1(SQL_HANDLE_DESC, ard), client_record("IM001 0 Driver does not support this function"));
    SQLCHAR origin[32] = {};
    SQLSMALLINT length = 0;
    // The origin is read separately from the record's text, since it is a diagnostic field of its
    // own.
    SQLGetDiagField(SQL_HANDLE_DESC, ard, 1, SQL_DIAG_SUBCLASS_ORIGIN, origin, sizeof origin, &length);
    EXPECT_STREQ(reinterpret_cast<char *>(origin), "ODBC 3.0");
    // The refusal comes before any record is allocated, so the address of `value` is not kept by
    // the client.
    EXPECT_EQ(record_of(ard)->records, nullptr) << "nothing kept";
    // SQL_DROP frees the statement and its implicit ARD with it, so `ard` must not be used after
    // this.
    SQLFreeStmt(stmt, SQL_DROP);
}

}  // namespace
