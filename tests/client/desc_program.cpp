// An ODBC application that works through descriptors, run by
// test_client_desc_apps against a data source directly and through its
// bridge DSN: the two outputs must be equal. It prints what the application
// sees: return codes, SQLSTATEs and the text of each refusal (without the
// bracketed prefixes, which name the path a message took), rows, and
// descriptor fields. Lengths of numeric fields are not printed: drivers
// differ in the width they report, and the bridge reports the field's own.
//
// usage: desc_program DSN
// Tables (made by the test's fixture): dd_rows (id, label, amount) with 25
// rows, labels 3, 7 and 11 NULL; dd_copy (id, label), empty.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Rows per fetch and per parameter set: it sizes the arrays of rowset and is also the array size
// given to the driver, so the two must stay one value. A driver told a larger size would write
// past the arrays.
constexpr int ROWSET = 10;
// Room for 20 characters and the terminator. It is also the distance between two labels in the
// bound array, so the buffer length given to the driver must be this same value.
constexpr int LABEL_BYTES = 21;

// "rc" and, for a failure, "STATE text" of the handle's first record.
void report(const char *what, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    std::printf("%s: rc=%d", what, rc);
    // SQL_SUCCESS_WITH_INFO also gets its record printed. SQL_NO_DATA is the normal end of a
    // result, and a null handle has no record to ask for, so both print the return code alone.
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA && handle) {
        SQLCHAR state[6] = {}, message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
            // Cuts at the last bracket: "[A][B]no such table" prints as "no such table". A message
            // without brackets is printed whole.
            const char *text = std::strrchr(reinterpret_cast<char *>(message), ']');
            std::printf(" %s %s", state, text ? text + 1 : reinterpret_cast<char *>(message));
        }
    }
    std::printf("\n");
}

// One rowset's buffers, bound column-wise: the id as SQL_C_LONG and the label as text.
struct rowset {
    SQLINTEGER id[ROWSET];
    SQLLEN id_length[ROWSET];
    char label[ROWSET][LABEL_BYTES];
    SQLLEN label_length[ROWSET];
    SQLULEN fetched;

    // The fill covers padding as well as members, so bytes() is comparable from one fetch to
    // another, and a byte the driver leaves alone stays 0xEE and can be told from one it wrote.
    void clear() { std::memset(this, 0xEE, sizeof *this); }
    // The bytes of the buffers as the fetch left them.
    std::string bytes() const { return std::string(reinterpret_cast<const char *>(this), sizeof *this); }
    void print(const char *prefix) const
    {
        // The second bound matters when the driver never stored a count: after clear() fetched is
        // a huge number, and the loop must still stop at the arrays' end.
        for (SQLULEN r = 0; r < fetched && r < ROWSET; ++r)
            std::printf("%s %d %s\n", prefix, static_cast<int>(id[r]),
                        label_length[r] == SQL_NULL_DATA ? "NULL" : label[r]);
    }
};

// One environment and one connection, released together. The ODBC version belongs to the
// environment, so an ODBC 2 run needs an app of its own.
struct app {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connect(const char *dsn, bool odbc2 = false)
    {
        // The ODBC 2 allocation calls declare the application's version by themselves, so this
        // path sets no SQL_ATTR_ODBC_VERSION.
        if (odbc2) {
            SQLAllocEnv(&env);
            SQLAllocConnect(env, &dbc);
        } else {
            SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
            // Must come before the connection is allocated: the driver manager refuses
            // SQL_HANDLE_DBC on an environment whose version is not set.
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        }
        const std::string text = std::string("DSN=") + dsn;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc))
            report("connect", rc, SQL_HANDLE_DBC, dbc);
        return SQL_SUCCEEDED(rc);
    }
    // The caller frees the statement. It is SQL_NULL_HSTMT when the allocation failed, and the
    // calls made on it then fail in turn.
    SQLHSTMT statement()
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        return s;
    }
    ~app()
    {
        // A connection handle cannot be freed while connected, nor an environment while it still
        // has a connection, hence this order. After a failed connect SQLDisconnect merely returns
        // an error, which is ignored.
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// Gives the descriptor the statement uses at the moment of the call: the implicit one unless a
// user descriptor was set in its place. An implicit descriptor belongs to its statement and must
// not be freed by the caller. Null when the attribute cannot be read.
SQLHDESC descriptor_of(SQLHSTMT stmt, SQLINTEGER attribute)
{
    SQLHDESC d = SQL_NULL_HDESC;
    SQLGetStmtAttr(stmt, attribute, &d, SQL_IS_POINTER, nullptr);
    return d;
}

// The order is fixed because rowsets are compared byte by byte and the program's output is
// compared between two runs.
constexpr char select_rows[] = "SELECT id, label FROM dd_rows ORDER BY id";

// Every rowset of the query into r: the bytes of each after its fetch.
std::string read_rowsets(SQLHSTMT stmt, rowset &r, bool print)
{
    std::string all;
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)select_rows, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        report("select", rc, SQL_HANDLE_STMT, stmt);
        return all;
    }
    // The 25 rows arrive as rowsets of 10, 10 and 5, and the fourth fetch returns SQL_NO_DATA. The
    // limit of ten only stops a driver that never reports the end.
    for (int n = 0; n < 10; ++n) {
        // Without this the third rowset, which has 5 rows, would still hold rows 6 to 10 of the
        // second one in its unused places.
        r.clear();
        rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            report("fetch", rc, SQL_HANDLE_STMT, stmt);
            break;
        }
        all += r.bytes();
        if (print) {
            std::printf("rowset %d: %lu rows\n", n + 1, static_cast<unsigned long>(r.fetched));
            r.print(" ");
        }
    }
    SQLCloseCursor(stmt);
    return all;
}

// The same rowsets through SQLBindCol and through a user ARD bound field by
// field: the same bytes.
void user_ard(app &a)
{
    std::printf("-- SQLBindCol and a user ARD\n");
    SQLHSTMT by_col = a.statement();
    // Both statements fetch into this one buffer. The first result survives the second reading
    // because read_rowsets returns copies of the bytes.
    rowset r;
    SQLSetStmtAttr(by_col, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(ROWSET), 0);
    SQLSetStmtAttr(by_col, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched, 0);
    SQLBindCol(by_col, 1, SQL_C_LONG, r.id, 0, r.id_length);
    SQLBindCol(by_col, 2, SQL_C_CHAR, r.label, LABEL_BYTES, r.label_length);
    const std::string want = read_rowsets(by_col, r, true);
    SQLFreeHandle(SQL_HANDLE_STMT, by_col);

    // This statement never calls SQLBindCol, so its rows can reach the buffer only through the
    // user descriptor.
    SQLHSTMT stmt = a.statement();
    SQLHDESC ard = SQL_NULL_HDESC;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DESC, a.dbc, &ard);
    std::printf("user descriptor: rc=%d\n", rc);
    if (!SQL_SUCCEEDED(rc)) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return;
    }
    // A descriptor takes its kind from a copy in some drivers (psqlODBC's
    // user descriptors take no field before).
    report("copy the implicit ARD", SQLCopyDesc(descriptor_of(stmt, SQL_ATTR_APP_ROW_DESC), ard), SQL_HANDLE_DESC, ard);
    report("SQL_ATTR_APP_ROW_DESC", SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_HANDLE_STMT, stmt);
    struct column {
        SQLSMALLINT type;
        SQLLEN octets;
        void *data;
        SQLLEN *lengths;
    } columns[] = {{SQL_C_LONG, sizeof(SQLINTEGER), r.id, r.id_length},
                   {SQL_C_CHAR, LABEL_BYTES, r.label, r.label_length}};
    // Setting a field of a record beyond COUNT extends the descriptor, so COUNT should read 2
    // after both columns.
    for (SQLSMALLINT c = 1; c <= 2; ++c) {
        const column &k = columns[c - 1];
        const std::string at = "column " + std::to_string(c);
        // The value travels in the pointer argument itself, widened to SQLLEN first so that the
        // sign of the 16-bit type code is kept.
        report((at + " TYPE").c_str(),
               SQLSetDescField(ard, c, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(k.type)), 0),
               SQL_HANDLE_DESC, ard);
        report((at + " OCTET_LENGTH").c_str(),
               SQLSetDescField(ard, c, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(k.octets), 0),
               SQL_HANDLE_DESC, ard);
        // Has to follow TYPE and OCTET_LENGTH: in ODBC, setting a field of an application
        // descriptor record other than the deferred pointers resets DATA_PTR to null, which
        // unbinds the column.
        report((at + " DATA_PTR").c_str(), SQLSetDescField(ard, c, SQL_DESC_DATA_PTR, k.data, 0), SQL_HANDLE_DESC, ard);
        // Indicator and octet length share one array, as SQLBindCol sets them, so that a NULL
        // label leaves the same bytes in both readings.
        report((at + " INDICATOR_PTR").c_str(), SQLSetDescField(ard, c, SQL_DESC_INDICATOR_PTR, k.lengths, 0),
               SQL_HANDLE_DESC, ard);
        report((at + " OCTET_LENGTH_PTR").c_str(), SQLSetDescField(ard, c, SQL_DESC_OCTET_LENGTH_PTR, k.lengths, 0),
               SQL_HANDLE_DESC, ard);
    }
    // The rowset size is a header field of the ARD (record 0). The descriptor copied from the
    // fresh statement carries the default of 1, so it is raised here.
    report("ARRAY_SIZE", SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(ROWSET), 0),
           SQL_HANDLE_DESC, ard);
    // The fetched-rows pointer is kept in the IRD, not in the ARD, so it is set on the statement
    // and the user descriptor does not carry it.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched, 0);
    SQLPOINTER data = nullptr;
    SQLSMALLINT count = -1;
    report("read DATA_PTR", SQLGetDescField(ard, 2, SQL_DESC_DATA_PTR, &data, SQL_IS_POINTER, nullptr),
           SQL_HANDLE_DESC, ard);
    report("read COUNT", SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, SQL_IS_SMALLINT, nullptr), SQL_HANDLE_DESC,
           ard);
    // Only whether the address came back is printed; the address itself would differ between the
    // two runs whose outputs are compared.
    std::printf("data pointer %s, COUNT %d\n", data == r.label ? "as set" : "other", count);
    const std::string got = read_rowsets(stmt, r, false);
    std::printf("user ARD rowsets %s SQLBindCol's\n", got == want ? "byte for byte as" : "differ from");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_DESC, ard);
}

// A bound column's C type changed by SQLSetDescRec: the rows arrive as text.
void set_desc_rec(app &a)
{
    std::printf("-- SQLSetDescRec\n");
    SQLHSTMT stmt = a.statement();
    SQLINTEGER id = 0;
    SQLLEN id_length = 0;
    // Exactly enough for the longest 32-bit integer as text: "-2147483648" is 11 characters, plus
    // the terminator.
    char id_text[12] = {};
    SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &id_length);
    const SQLHDESC ard = descriptor_of(stmt, SQL_ATTR_APP_ROW_DESC);
    const SQLRETURN rc =
        SQLSetDescRec(ard, 1, SQL_C_CHAR, 0, sizeof id_text, 0, 0, id_text, &id_length, &id_length);
    report("column 1 as SQL_C_CHAR", rc, SQL_HANDLE_DESC, ard);
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)select_rows, SQL_NTS))) {
        for (int n = 0; n < 3 && SQL_SUCCEEDED(SQLFetch(stmt)); ++n) {
            // If the descriptor call was refused, the SQLBindCol binding is expected to stand, so
            // the value is read from id instead of id_text.
            if (SQL_SUCCEEDED(rc))
                std::printf(" text \"%s\" length %ld\n", id_text, static_cast<long>(id_length));
            else
                std::printf(" long %d\n", static_cast<int>(id));
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Reads the table back with SQLGetData on a statement of its own, so what it shows does not depend
// on the bindings or descriptors under test. Columns are read in ascending order, which many
// drivers require.
void print_copies(app &a)
{
    SQLHSTMT stmt = a.statement();
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, label FROM dd_copy ORDER BY id", SQL_NTS)))
        return;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLINTEGER id = 0;
        char label[40] = {};
        SQLLEN length = 0;
        SQLGetData(stmt, 1, SQL_C_LONG, &id, 0, nullptr);
        SQLGetData(stmt, 2, SQL_C_CHAR, label, sizeof label, &length);
        std::printf(" copied %d %s\n", static_cast<int>(id), length == SQL_NULL_DATA ? "NULL" : label);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A fetched ARD copied into the APD of an INSERT on another statement: the
// rowset inserted as it stands, one value changed after the fetch.
void copy_ard_to_apd(app &a)
{
    std::printf("-- SQLCopyDesc of a fetched ARD into an APD\n");
    SQLHSTMT select = a.statement();
    rowset r;
    r.clear();
    SQLSetStmtAttr(select, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(ROWSET), 0);
    SQLSetStmtAttr(select, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched, 0);
    SQLBindCol(select, 1, SQL_C_LONG, r.id, 0, r.id_length);
    SQLBindCol(select, 2, SQL_C_CHAR, r.label, LABEL_BYTES, r.label_length);
    SQLExecDirect(select, (SQLCHAR *)select_rows, SQL_NTS);
    report("fetch", SQLFetch(select), SQL_HANDLE_STMT, select);
    // Closing the cursor ends the result but leaves the columns bound, so the ARD can still be
    // copied afterwards.
    SQLCloseCursor(select);
    const SQLHDESC ard = descriptor_of(select, SQL_ATTR_APP_ROW_DESC);

    SQLHSTMT insert = a.statement();
    const SQLHDESC implicit_apd = descriptor_of(insert, SQL_ATTR_APP_PARAM_DESC);
    report("into the implicit APD", SQLCopyDesc(ard, implicit_apd), SQL_HANDLE_DESC, implicit_apd);
    // A user descriptor made the INSERT's APD takes a copy where a driver
    // refuses to copy an ARD into an implicit APD.
    SQLHDESC apd = SQL_NULL_HDESC;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DESC, a.dbc, &apd))) {
        report("into a user descriptor", SQLCopyDesc(ard, apd), SQL_HANDLE_DESC, apd);
        // The copy brought ARRAY_SIZE 10 along with the bindings, so as an APD it makes one
        // SQLExecute send ten parameter sets.
        report("SQL_ATTR_APP_PARAM_DESC", SQLSetStmtAttr(insert, SQL_ATTR_APP_PARAM_DESC, apd, 0), SQL_HANDLE_STMT,
               insert);
    }
    // The descriptor copies hold pointers to r, not its values, and the driver reads the buffers
    // at execute. These changes to the second and third rows therefore reach the INSERT although
    // they come after SQLCopyDesc.
    std::strcpy(r.label[1], "changed");
    // The fetch left the old label's length here; SQL_NTS makes the driver measure the new text.
    // Rows whose length is SQL_NULL_DATA are inserted as NULL.
    r.label_length[1] = SQL_NTS;
    r.id[2] = 1003;
    report("prepare", SQLPrepare(insert, (SQLCHAR *)"INSERT INTO dd_copy (id, label) VALUES (?, ?)", SQL_NTS),
           SQL_HANDLE_STMT, insert);
    // SQLBindParameter is never called, and it would have given the SQL types as well as the
    // buffers. The APD supplies only the C side, so the types are set here by hand.
    const SQLHDESC ipd = descriptor_of(insert, SQL_ATTR_IMP_PARAM_DESC);
    report("IPD 1 TYPE", SQLSetDescField(ipd, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER), 0),
           SQL_HANDLE_DESC, ipd);
    report("IPD 2 TYPE", SQLSetDescField(ipd, 2, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_VARCHAR), 0),
           SQL_HANDLE_DESC, ipd);
    report("execute", SQLExecute(insert), SQL_HANDLE_STMT, insert);
    print_copies(a);
    SQLFreeHandle(SQL_HANDLE_STMT, insert);
    SQLFreeHandle(SQL_HANDLE_STMT, select);
    if (apd)
        SQLFreeHandle(SQL_HANDLE_DESC, apd);
}

// The fields an application asks of an implementation descriptor.
// The SQLSTATE of a failed call on d, for a compact line.
std::string state_of(SQLHDESC d)
{
    // Stays an empty string when there is no record. The call must directly follow the failed one,
    // since the next call on the same descriptor replaces its diagnostics. No message buffer is
    // passed, as only the state is wanted.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_DESC, d, 1, state, &native, nullptr, 0, &length);
    return reinterpret_cast<char *>(state);
}

void print_fields(const char *what, SQLHDESC d, SQLSMALLINT records)
{
    struct number {
        const char *name;
        SQLSMALLINT field;
        // Bytes the driver is expected to store for the field; 2 marks a SQLSMALLINT.
        int width;
    };
    constexpr number numbers[] = {
        {"TYPE", SQL_DESC_TYPE, 2},       {"CONCISE_TYPE", SQL_DESC_CONCISE_TYPE, 2},
        {"LENGTH", SQL_DESC_LENGTH, 8},   {"OCTET_LENGTH", SQL_DESC_OCTET_LENGTH, 8},
        {"PRECISION", SQL_DESC_PRECISION, 2}, {"SCALE", SQL_DESC_SCALE, 2},
        {"NULLABLE", SQL_DESC_NULLABLE, 2},   {"UNNAMED", SQL_DESC_UNNAMED, 2},
    };
    for (SQLSMALLINT n = 1; n <= records; ++n) {
        std::printf("%s record %d:", what, n);
        for (SQLSMALLINT field : {SQL_DESC_NAME, SQL_DESC_TYPE_NAME}) {
            char text[64] = {};
            SQLINTEGER length = -1;
            const SQLRETURN rc = SQLGetDescField(d, n, field, text, sizeof text, &length);
            if (SQL_SUCCEEDED(rc))
                std::printf(" %s=\"%s\"(%d)", field == SQL_DESC_NAME ? "NAME" : "TYPE_NAME", text,
                            static_cast<int>(length));
            else
                std::printf(" %s:rc=%d/%s", field == SQL_DESC_NAME ? "NAME" : "TYPE_NAME", rc, state_of(d).c_str());
        }
        for (const number &k : numbers) {
            SQLLEN value = 0;
            const SQLRETURN rc = SQLGetDescField(d, n, k.field, &value, 0, nullptr);
            // A driver that stores only two bytes leaves the rest of the zeroed value alone: a -1
            // would read as 65535 on a little-endian machine, and the cast turns it back into -1.
            const long shown = k.width == 2 ? static_cast<SQLSMALLINT>(value) : static_cast<long>(value);
            if (SQL_SUCCEEDED(rc))
                std::printf(" %s=%ld", k.name, shown);
            else
                std::printf(" %s:rc=%d/%s", k.name, rc, state_of(d).c_str());
        }
        std::printf("\n");
        SQLCHAR name[64] = {};
        // Starting at -1 shows in the output when a driver reports success but leaves a value
        // unset.
        SQLSMALLINT name_length = -1, type = -1, sub_type = -1, precision = -1, scale = -1, nullable = -1;
        SQLLEN length = -1;
        // Asks for the same record through the other interface, so a disagreement between
        // SQLGetDescField and SQLGetDescRec shows within one output.
        const SQLRETURN rc = SQLGetDescRec(d, n, name, sizeof name, &name_length, &type, &sub_type, &length,
                                           &precision, &scale, &nullable);
        if (SQL_SUCCEEDED(rc))
            std::printf("%s record %d by SQLGetDescRec: \"%s\"(%d) type %d subtype %d length %ld precision %d "
                        "scale %d nullable %d\n",
                        what, n, name, name_length, type, sub_type, static_cast<long>(length), precision, scale,
                        nullable);
        else
            report((std::string(what) + " SQLGetDescRec").c_str(), rc, SQL_HANDLE_DESC, d);
    }
}

void implementation_fields(app &a)
{
    std::printf("-- IRD and IPD fields\n");
    SQLHSTMT select = a.statement();
    // Executed, not just prepared, so that the IRD describes the three result columns when it is
    // read.
    report("typed select",
           SQLExecDirect(select, (SQLCHAR *)"SELECT id, label, amount FROM dd_rows WHERE id < 3", SQL_NTS),
           SQL_HANDLE_STMT, select);
    print_fields("IRD", descriptor_of(select, SQL_ATTR_IMP_ROW_DESC), 3);
    SQLHSTMT insert = a.statement();
    // Only prepared and never executed: this step adds nothing to dd_copy.
    report("prepared insert",
           SQLPrepare(insert, (SQLCHAR *)"INSERT INTO dd_copy (id, label) VALUES (?, ?)", SQL_NTS), SQL_HANDLE_STMT,
           insert);
    // Described first: a driver may fill its IPD only then.
    for (SQLUSMALLINT p = 1; p <= 2; ++p) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        const SQLRETURN rc = SQLDescribeParam(insert, p, &type, &size, &digits, &nullable);
        if (!SQL_SUCCEEDED(rc))
            report("SQLDescribeParam", rc, SQL_HANDLE_STMT, insert);
    }
    print_fields("IPD", descriptor_of(insert, SQL_ATTR_IMP_PARAM_DESC), 2);
    SQLFreeHandle(SQL_HANDLE_STMT, insert);
    SQLFreeHandle(SQL_HANDLE_STMT, select);
}

// An ODBC 2 application has no SQLSetDescRec.
void odbc2_set_desc_rec(const char *dsn)
{
    std::printf("-- SQLSetDescRec for an ODBC 2 application\n");
    app a;
    if (!a.connect(dsn, true))
        return;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocStmt(a.dbc, &stmt);
    // Null if the attribute is refused to an ODBC 2 application; report() then prints the return
    // code without a state.
    const SQLHDESC ard = descriptor_of(stmt, SQL_ATTR_APP_ROW_DESC);
    SQLINTEGER id = 0;
    report("SQLSetDescRec", SQLSetDescRec(ard, 1, SQL_C_LONG, 0, 4, 0, 0, &id, nullptr, nullptr), SQL_HANDLE_DESC,
           ard);
    SQLFreeStmt(stmt, SQL_DROP);
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the first connection fails, and otherwise 0. Refusals in
// the steps do not change the status; they appear in the printed text, which is what gets
// compared.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: desc_program DSN\n");
        return 2;
    }
    {
        // The inner block ends this connection before the ODBC 2 one is opened.
        app a;
        if (!a.connect(argv[1]))
            return 1;
        user_ard(a);
        set_desc_rec(a);
        copy_ard_to_apd(a);
        implementation_fields(a);
    }
    odbc2_set_desc_rec(argv[1]);
    return 0;
}
