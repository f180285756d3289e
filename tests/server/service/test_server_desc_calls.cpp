// Result-set description and the descriptor calls against PostgreSQL (the
// SQLite driver has no explicit descriptors): the IRD described once, the
// serving process's own buffers for every pointer field, buffers that grow
// and never shrink, a copied descriptor that owns copies, and forged handles.
#include <sql.h>
#include <sqlext.h>

#include "service/server_desc_calls.h"
#include "settings/server_flags.h"
#include "server_odbc_fixture.h"
#include "stub_frame.h"


namespace {

// Drives the service's descriptor handlers against a PostgreSQL connection and compares three
// views of the result: the return code and diagnostic, the server_desc record, and the pointer the
// driver itself reports. The fixture connects, then allocates one statement and one explicit
// descriptor, and keeps them as numeric ids that are looked up when needed. Tests bind columns
// through the handlers, then resize, copy or free them and check that the record and the driver
// still name the same buffer. Out-of-bounds writes and leaks are left for ASan to catch, so some
// steps have no expectation of their own.
class DescCalls : public qmtest::ServerOdbc {
protected:
    void SetUp() override
    {
        // A skip raised in the base SetUp only returns from that function, so it has to be tested
        // here before anything uses a connection.
        qmtest::ServerOdbc::SetUp();
        if (IsSkipped())
            return;
        dbc_ = connected(qmtest::PG);
        stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
        desc_ = alloc(SQL_HANDLE_DESC, dbc_);
    }
    // Looks the id up on each call instead of caching a pointer, so a test sees the current
    // object. Once stmt_ has been freed, this and the descriptor helpers built on it must not be
    // used.
    server_stmt *stmt() { return lookup_stmt(stmt_); }
    server_desc *desc() { return lookup_desc(desc_); }
    // The statement's implicit descriptors have ids of their own, so the handlers can address them
    // just like the explicitly allocated one.
    std::uint32_t ird_id() { return static_cast<server_desc *>(stmt()->ird)->id; }
    std::uint32_t ard_id() { return static_cast<server_desc *>(stmt()->ard)->id; }
    std::uint32_t ipd_id() { return static_cast<server_desc *>(stmt()->ipd)->id; }
    server_desc *ard() { return static_cast<server_desc *>(stmt()->ard); }
    // A bound character column 1 on the statement's ARD through the handlers.
    void bind_char(std::uint32_t desc, SQLSMALLINT rec, SQLLEN octets)
    {
        // Type and length come before the data pointer because in ODBC setting a non-deferred
        // field of an application descriptor record can unbind it. A failed ASSERT here leaves
        // only this helper; the calling test carries on.
        ASSERT_EQ(s_sql_set_desc_field_smallint(desc, rec, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, 0), SQL_SUCCESS);
        ASSERT_EQ(s_sql_set_desc_field_integer(desc, rec, SQL_DESC_OCTET_LENGTH, octets, 0), SQL_SUCCESS);
        // The 1 is a marker, not an address: it asks for a buffer, which the server allocates and
        // hands to the driver.
        ASSERT_EQ(s_sql_set_desc_field_integer(desc, rec, SQL_DESC_DATA_PTR, 1, 0), SQL_SUCCESS);
        ASSERT_EQ(s_sql_set_desc_field_integer(desc, rec, SQL_DESC_OCTET_LENGTH_PTR, 1, 0), SQL_SUCCESS);
        // For the indicator, 2 asks for the octet-length array to be shared, so after this call
        // indicator_array equals octet_length_array.
        ASSERT_EQ(s_sql_set_desc_field_integer(desc, rec, SQL_DESC_INDICATOR_PTR, 2, 0), SQL_SUCCESS);
    }
    void *driver_ptr(server_desc *d, SQLSMALLINT rec, SQLSMALLINT field)
    {
        // Starting from null makes a field the driver refuses to return read as unbound, since the
        // return code is not looked at.
        SQLPOINTER p = nullptr;
        SQLGetDescField(d->driver, rec, field, &p, SQL_IS_POINTER, nullptr);
        return p;
    }
    void exec(const char *sql)
    {
        // Runs on the driver's handle directly, past the service, so describing the result set is
        // left to the test's own kivs_new_result_set call.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt()->peer.driver, (SQLCHAR *)sql, SQL_NTS))) << sql;
    }
    std::uint32_t dbc_ = 0, stmt_ = 0, desc_ = 0;
};

}  // namespace

TEST_F(DescCalls, NewResultSetIsDescribedOnceIntoTheIrd)
{
    exec("SELECT 1::integer AS abcde, 'x'::varchar(30) AS t");
    ASSERT_EQ(kivs_new_result_set(stmt(), SQL_SUCCESS), SQL_SUCCESS);
    auto *ird = static_cast<server_desc *>(stmt()->ird);
    EXPECT_EQ(stmt()->result_columns, 2);
    // Columns are numbered from 1 and slot 0 is kept apart, so two columns need at least three
    // records.
    ASSERT_GE(ird->records_allocated, 3);
    EXPECT_STREQ(ird->records[1].name, "abcde");
    EXPECT_EQ(ird->records[1].type, SQL_INTEGER);
    EXPECT_EQ(ird->records[1].c_type, SQL_C_LONG);
    EXPECT_EQ(ird->records[2].octet_length, 30);
    EXPECT_EQ(ird->records[2].c_type, SQL_C_CHAR);
    EXPECT_TRUE(stmt()->flags & STMT_SERVER_DESCRIBED);
    // A second call for the same result set does not ask the driver again.
    std::strcpy(ird->records[1].name, "kept");
    // Describing again would write "abcde" back over the marker; that "kept" survives shows the
    // STMT_SERVER_DESCRIBED flag stopped the second pass.
    EXPECT_EQ(kivs_new_result_set(stmt(), SQL_SUCCESS), SQL_SUCCESS);
    EXPECT_STREQ(ird->records[1].name, "kept");

    // The name of 5 characters travels as 6 bytes in a 100-byte block.
    char name[100];
    // Goes in as the size of the block and comes back as the number of bytes to send, so it has to
    // be set again before each further call.
    std::int32_t out = sizeof name;
    SQLINTEGER length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_get_desc_field_string(ird_id(), 1, SQL_DESC_NAME, &out, name, sizeof name, &length)));
    EXPECT_EQ(length, 5);
    EXPECT_EQ(out, 6);
    EXPECT_STREQ(name, "abcde");
    // The driver has no SQLGetDescRec: its failure travels with an empty name.
    SQLSMALLINT name_length = 0, type = 0, sub = 0, precision = 0, scale = 0, nullable = 0;
    SQLLEN octets = 0;
    out = sizeof name;
    EXPECT_EQ(s_sql_get_desc_rec(ird_id(), 1, &out, name, sizeof name, &name_length, &type, &sub, &octets, &precision,
                                 &scale, &nullable),
              SQL_ERROR);
    EXPECT_EQ(out, 0);
    out = sizeof name;
    EXPECT_EQ(s_sql_get_desc_rec(ird_id(), -1, &out, name, sizeof name, &name_length, &type, &sub, &octets,
                                 &precision, &scale, &nullable),
              SQL_ERROR);
    EXPECT_EQ(out, 0);
    // The "(Server)" prefix shows that the service turned down record -1 itself, unlike the
    // failure just before, which came from the driver.
    EXPECT_EQ(first_diag(SQL_HANDLE_DESC, ird_id()), "07009 0 [Quillmar ODBC (Server)]Invalid descriptor index");
}

TEST_F(DescCalls, ResultSetWithoutColumnsTouchesNoIrdRecord)
{
    exec("SET search_path TO public");
    ASSERT_EQ(kivs_new_result_set(stmt(), SQL_SUCCESS), SQL_SUCCESS);
    // The flag is set even with zero columns, so "described" must not be read as "has columns".
    EXPECT_TRUE(stmt()->flags & STMT_SERVER_DESCRIBED);
    EXPECT_EQ(static_cast<server_desc *>(stmt()->ird)->records_allocated, 0);
    EXPECT_EQ(stmt()->result_columns, 0);
}

TEST_F(DescCalls, SetDescRecRefusedByTheDriverLeavesTheRecordAndTheDriversPointersAsTheyWere)
{
    bind_char(ard_id(), 1, 10);
    server_desc_record *r = &ard()->records[1];
    // Remembered so that the refused call below can be shown to have kept this very buffer, not
    // merely one of equal size.
    void *data = r->data_buffer;
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(driver_ptr(ard(), 1, SQL_DESC_DATA_PTR), data);
    // The PostgreSQL driver has no SQLSetDescRec: the new buffers are freed
    // (ASan checks), the old ones stay the driver's.
    EXPECT_EQ(s_sql_set_desc_rec(ard_id(), 1, SQL_C_CHAR, 0, 20, 0, 0, 1, 1, 2), SQL_ERROR);
    // Fetched again so the checks do not depend on the records array having stayed in place during
    // the call.
    r = &ard()->records[1];
    EXPECT_EQ(r->data_buffer, data);
    // Still the 10 from bind_char, not the 20 just requested: the record may only change once the
    // driver has accepted the call.
    EXPECT_EQ(r->octet_length, 10);
    EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_DATA_PTR), data);
    EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_OCTET_LENGTH_PTR), r->octet_length_array);

    // Refused record numbers before the driver: the IRD, negative, 0 on an IPD.
    EXPECT_EQ(s_sql_set_desc_rec(ird_id(), 1, SQL_C_CHAR, 0, 20, 0, 0, 1, 0, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_DESC, ird_id()), "07009 0 [Quillmar ODBC (Server)]Invalid descriptor index");
    EXPECT_EQ(s_sql_set_desc_rec(ard_id(), -1, SQL_C_CHAR, 0, 20, 0, 0, 1, 0, 0), SQL_ERROR);
    EXPECT_EQ(s_sql_set_desc_rec(ipd_id(), 0, SQL_C_CHAR, 0, 20, 0, 0, 1, 0, 0), SQL_ERROR);
    // A type without a length, and one too large for any buffer.
    EXPECT_EQ(s_sql_set_desc_rec(ard_id(), 3, SQL_C_CHAR, 0, 0, 0, 0, 1, 0, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_DESC, ard_id()),
              "HY000 5 [Quillmar ODBC (Server)]General error: Cannot determine length of datatype 1, OctetLength=0 "
              "(sql_set_desc_rec)");
    // Asks for 2147483647 octets. Only the SQLSTATE is compared, HY001 being ODBC's memory
    // allocation error.
    EXPECT_EQ(s_sql_set_desc_rec(ard_id(), 3, SQL_C_BINARY, 0, 0x7FFFFFFF, 0, 0, 1, 0, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_DESC, ard_id()).substr(0, 5), "HY001");
}

TEST_F(DescCalls, SetDescFieldIntegerPointerFieldsUseServerBuffers)
{
    // Array size and bind type are ignored here (statement attributes carry them).
    EXPECT_EQ(s_sql_set_desc_field_integer(ard_id(), 0, SQL_DESC_ARRAY_SIZE, 50, 0), SQL_SUCCESS);
    // Starts at 0 so that the 1 read back must have come from the driver, where 1 is the default
    // array size.
    SQLULEN size = 0;
    SQLGetDescField(ard()->driver, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(ard()->array_size, 1u);

    bind_char(ard_id(), 1, 10);
    server_desc_record *r = &ard()->records[1];
    ASSERT_NE(r->data_buffer, nullptr);
    // Ten octets plus the terminator of a character column.
    EXPECT_GE(r->bytes_allocated, 11u);
    EXPECT_EQ(ard()->count, 1);
    EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_DATA_PTR), r->data_buffer);
    EXPECT_EQ(r->indicator_array, r->octet_length_array);
    EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_INDICATOR_PTR), r->octet_length_array);

    // A wider octet length: the driver either unbinds the record (then the
    // buffer goes) or keeps a buffer that holds the new width.
    ASSERT_EQ(s_sql_set_desc_field_integer(ard_id(), 1, SQL_DESC_OCTET_LENGTH, 1000, 0), SQL_SUCCESS);
    r = &ard()->records[1];
    // Holds in both outcomes: either both pointers are null or both name the same buffer. A driver
    // left with an address the record no longer has would write into freed memory on the next
    // fetch.
    EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_DATA_PTR), r->data_buffer);
    if (r->data_buffer) {
        // 1000 octets plus the terminator; a buffer kept from the 10-octet binding would be too
        // small.
        EXPECT_GE(r->bytes_allocated, 1001u);
    }

    // Status array and rows-processed pointer are header fields, hence record 0. Here too the 1
    // only asks for a server buffer.
    ASSERT_EQ(s_sql_set_desc_field_integer(ard_id(), 0, SQL_DESC_ARRAY_STATUS_PTR, 1, 0), SQL_SUCCESS);
    EXPECT_NE(ard()->status_array, nullptr);
    EXPECT_EQ(driver_ptr(ard(), 0, SQL_DESC_ARRAY_STATUS_PTR), ard()->status_array);
    auto *ird = static_cast<server_desc *>(stmt()->ird);
    ASSERT_EQ(s_sql_set_desc_field_integer(ird_id(), 0, SQL_DESC_ROWS_PROCESSED_PTR, 1, 0), SQL_SUCCESS);
    EXPECT_NE(ird->rows_processed, nullptr);

    // A name is text, so this call must refuse it rather than pass the number on to the driver,
    // which would take it for an address.
    EXPECT_EQ(s_sql_set_desc_field_integer(ard_id(), 1, SQL_DESC_NAME, 0x41414141, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_DESC, ard_id()),
              "HY000 6 [Quillmar ODBC (Server)]General error: Unexpectedly hit default on FieldIdentifier");
}

TEST_F(DescCalls, LoweringTheCountFreesTheBuffersAboveItAndZeroFreesAll)
{
    bind_char(ard_id(), 1, 4);
    bind_char(ard_id(), 3, 8);
    // The count is the highest bound record, not the number of bindings: records 1 and 3 give 3,
    // although 2 was skipped.
    ASSERT_EQ(ard()->count, 3);
    ASSERT_EQ(s_sql_set_desc_field_smallint(ard_id(), 0, SQL_DESC_COUNT, 1, 0), SQL_SUCCESS);
    EXPECT_EQ(ard()->count, 1);
    // Reading slot 3 relies on a lower count freeing the buffers but keeping the record slots
    // allocated.
    EXPECT_EQ(ard()->records[3].data_buffer, nullptr);
    EXPECT_NE(ard()->records[1].data_buffer, nullptr);
    ASSERT_EQ(s_sql_set_desc_field_smallint(ard_id(), 0, SQL_DESC_COUNT, 0, 0), SQL_SUCCESS);
    EXPECT_EQ(ard()->count, 0);
    // Walks the allocated slots, not the count, which is 0 by now and would make the loop check
    // nothing.
    for (int k = 0; k < ard()->records_allocated; ++k)
        EXPECT_EQ(ard()->records[k].data_buffer, nullptr);
    EXPECT_EQ(s_sql_set_desc_field_smallint(ard_id(), 0, SQL_DESC_COUNT, -1, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(SQL_HANDLE_DESC, ard_id()), "07009 0 [Quillmar ODBC (Server)]Invalid descriptor index");
    EXPECT_EQ(s_sql_set_desc_field_smallint(ard_id(), 0, SQL_DESC_NAME, 1, 0), SQL_ERROR);
}

TEST_F(DescCalls, BuffersGrowForMoreRowsAndNeverShrink)
{
    // resize_buffers accepts a null statement, so both ways are run against the same expectations.
    for (const bool with_statement : {false, true}) {
        bind_char(ard_id(), 1, 4);
        server_stmt *s = with_statement ? stmt() : nullptr;
        ASSERT_EQ(resize_buffers(s, ard(), 20), SQL_SUCCESS);
        server_desc_record *r = &ard()->records[1];
        EXPECT_EQ(r->rows_sized_for, 20u);
        // Each row takes 4 octets plus a terminator, so 20 rows need at least 100 bytes, and index
        // 99 is the last one written below.
        EXPECT_GE(r->bytes_allocated, 20u * 5u);
        EXPECT_EQ(r->indicator_array, r->octet_length_array);
        EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_DATA_PTR), r->data_buffer);
        EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_OCTET_LENGTH_PTR), r->octet_length_array);
        // The last row of every array is writable (ASan checks).
        static_cast<char *>(r->data_buffer)[20 * 5 - 1] = 'z';
        static_cast<SQLLEN *>(r->octet_length_array)[19] = SQL_NULL_DATA;
        void *before = r->data_buffer;
        // Five rows fit in the space sized for 20, so the buffer, its address and rows_sized_for
        // all stay as they were.
        EXPECT_EQ(resize_buffers(s, ard(), 5), SQL_SUCCESS);
        EXPECT_EQ(ard()->records[1].data_buffer, before);
        EXPECT_EQ(ard()->records[1].rows_sized_for, 20u);
        EXPECT_EQ(resize_buffers(s, ard(), 0), SQL_ERROR);
        // Frees the buffers, so the second pass starts from an unbound record instead of
        // inheriting the first one's 20 rows.
        ASSERT_EQ(s_sql_set_desc_field_smallint(ard_id(), 0, SQL_DESC_COUNT, 0, 0), SQL_SUCCESS);
    }
}

TEST_F(DescCalls, StatusArrayKeptWhenNoStatusArrayResizeAndItIsLargeEnough)
{
    // A global that the resize calls consult, so it stays in force until it is set back to 0
    // further down.
    ini_flags = KIVS_FLAG_NO_STATUS_ARRAY_RESIZE;
    ASSERT_EQ(s_sql_set_desc_field_integer(ard_id(), 0, SQL_DESC_ARRAY_STATUS_PTR, 1, 0), SQL_SUCCESS);
    ASSERT_EQ(resize_status_array(10, nullptr, 0, ard()), SQL_SUCCESS);
    ASSERT_EQ(resize_status_array(100, nullptr, 0, ard()), SQL_SUCCESS);
    EXPECT_EQ(ard()->status_rows, 100u);
    void *array = ard()->status_array;
    static_cast<SQLUSMALLINT *>(array)[99] = 1;
    // 50 rows fit in the 100 already held, so with the flag set neither the array nor status_rows
    // changes. Row 99 written above is the last of those 100.
    ASSERT_EQ(resize_status_array(50, nullptr, 0, ard()), SQL_SUCCESS);
    EXPECT_EQ(ard()->status_array, array);
    EXPECT_EQ(ard()->status_rows, 100u);
    EXPECT_EQ(driver_ptr(ard(), 0, SQL_DESC_ARRAY_STATUS_PTR), array);
    // Through the statement: the row-operation array on the ARD.
    ini_flags = 0;
    ASSERT_EQ(resize_row_status_array(200, stmt(), ard(), static_cast<server_desc *>(stmt()->ird)), SQL_SUCCESS);
    EXPECT_EQ(ard()->status_rows, 200u);
    SQLPOINTER held = nullptr;
    // In ODBC the row-operation pointer of a statement is the array status pointer of its ARD, so
    // the address set through one must show up in the other.
    SQLGetStmtAttr(stmt()->peer.driver, SQL_ATTR_ROW_OPERATION_PTR, &held, 0, nullptr);
    EXPECT_EQ(held, ard()->status_array);
}

TEST_F(DescCalls, CopiedDescriptorNeverSharesTheSourcesBuffers)
{
    bind_char(ard_id(), 1, 16);
    std::strcpy(static_cast<char *>(ard()->records[1].data_buffer), "payload");
    void *source_data = ard()->records[1].data_buffer;
    const std::uint32_t other_stmt = alloc(SQL_HANDLE_STMT, dbc_);
    // One explicit descriptor and the implicit ARD of a second statement, since a driver may treat
    // the two differently when given a buffer address.
    const std::uint32_t targets[] = {desc_, static_cast<server_desc *>(lookup_stmt(other_stmt)->ard)->id};
    for (const std::uint32_t target : targets) {
        ASSERT_TRUE(SQL_SUCCEEDED(s_sql_copy_desc(ard_id(), target)));
        server_desc *t = lookup_desc(target);
        // Slot 1 is read below, so the copy must have grown the target to at least slots 0 and 1.
        ASSERT_GE(t->records_allocated, 2);
        // The target holds its own copy or, when its driver refuses the
        // address, nothing; never the source's buffer.
        EXPECT_NE(t->records[1].data_buffer, source_data);
        EXPECT_NE(driver_ptr(t, 1, SQL_DESC_DATA_PTR), source_data);
        EXPECT_EQ(driver_ptr(t, 1, SQL_DESC_DATA_PTR), t->records[1].data_buffer);
        // The source keeps its binding.
        EXPECT_EQ(driver_ptr(ard(), 1, SQL_DESC_DATA_PTR), source_data);
    }
    // A bound ARD of a statement takes the address: a real copy.
    server_desc *t = lookup_desc(targets[1]);
    ASSERT_NE(t->records[1].data_buffer, nullptr);
    EXPECT_STREQ(static_cast<char *>(t->records[1].data_buffer), "payload");
    // The sharing is rebuilt inside the copy: its indicator points to its own octet-length array,
    // not to the source's.
    EXPECT_EQ(t->records[1].indicator_array, t->records[1].octet_length_array);
    // Freeing the source's statement leaves the copy whole.
    ASSERT_EQ(s_sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
    EXPECT_STREQ(static_cast<char *>(t->records[1].data_buffer), "payload");
    EXPECT_EQ(driver_ptr(t, 1, SQL_DESC_DATA_PTR), t->records[1].data_buffer);
    EXPECT_EQ(s_sql_copy_desc(0x7777, targets[1]), SQL_INVALID_HANDLE);
}

TEST_F(DescCalls, TextFieldsOnlyTakeBytesAndGetCallsStayInsideTheirOutputs)
{
    const char name[3] = {'a', 'b', 'c'};  // no terminator, a length past it
    // Three bytes arrive but the length claims 4000. The byte count has to win, or the driver
    // would read past the array.
    EXPECT_EQ(s_sql_set_desc_field_strbin(ipd_id(), 1, SQL_DESC_NAME, 3, name, 4000), SQL_SUCCESS)
        << first_diag(SQL_HANDLE_DESC, ipd_id());
    SQLINTEGER length = 0;
    // Taking bytes for a pointer field would let a caller choose an address, so it is refused.
    EXPECT_EQ(s_sql_set_desc_field_strbin(ard_id(), 1, SQL_DESC_DATA_PTR, 3, name, 3), SQL_ERROR);

    // Client-chosen fields into the typed calls: a text field into an
    // integer, a pointer field into a one-byte block.
    SQLLEN wide = 0;
    SQLSMALLINT narrow = 0;
    std::uint32_t handle = 0;
    // The results of these three calls are not checked. What matters is that nothing is written
    // beyond the 8, 2 and 4 bytes of the outputs, whatever the claimed 30000.
    s_sql_get_desc_field_integer(ipd_id(), 1, SQL_DESC_NAME, &wide, 30000);
    s_sql_get_desc_field_smallint(ipd_id(), 1, SQL_DESC_NAME, &narrow, 30000);
    s_sql_get_desc_field(ipd_id(), 1, SQL_DESC_NAME, &handle, 30000, &length);
    // The blocks through their stubs, as the client's go: allocated the
    // runtime's way, their BufferLength bounded by the stub.
    struct one_byte_block {
        const char *call;  // handle, record, field, ^block, BufferLength, ^length
        SQLSMALLINT field;
        std::int64_t buffer_length;
    };
    for (const one_byte_block &b : {one_byte_block{"sql_get_desc_field_binary", SQL_DESC_ARRAY_SIZE, 1},
                                    one_byte_block{"sql_get_desc_field_string", SQL_DESC_ARRAY_STATUS_PTR, 30000}}) {
        stubtest::frame f(b.call);
        f.scalar(0, ard_id());
        f.scalar(2, b.field);
        // The block is a single byte, while the fields asked for are wider: an SQLULEN and a
        // pointer.
        f.output(3, 1);
        f.scalar(4, b.buffer_length);
        f.run();
        // The size sent back may not exceed the one byte supplied, even where BufferLength says
        // 30000.
        EXPECT_LE(f.size(3), 1) << b.call;
    }
    SQLLEN array_size = 0;
    // The same array size read through the call meant for it still works, so the limits above do
    // not get in the way of ordinary use.
    EXPECT_EQ(s_sql_get_desc_field_integer(ard_id(), 0, SQL_DESC_ARRAY_SIZE, &array_size, 0), SQL_SUCCESS);
    EXPECT_EQ(array_size, 1);
}

TEST_F(DescCalls, ForgedDescriptorHandlesAreInvalidOnEveryCall)
{
    char block[16];
    std::int32_t bl = sizeof block;
    SQLSMALLINT s16 = 0;
    SQLINTEGER s32 = 0;
    SQLLEN sl = 0;
    std::uint32_t h = 0;
    // An id assumed to be unassigned, zero, and two live ids of the wrong kind: a lookup that
    // found the statement or connection but ignored its type would treat it as a descriptor.
    for (const std::uint32_t bad : {0x7777u, 0u, stmt_, dbc_}) {
        EXPECT_EQ(s_sql_set_desc_rec(bad, 1, SQL_C_CHAR, 0, 10, 0, 0, 1, 1, 1), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_set_desc_field_integer(bad, 1, SQL_DESC_DATA_PTR, 1, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_set_desc_field_smallint(bad, 0, SQL_DESC_COUNT, 1, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_set_desc_field_strbin(bad, 1, SQL_DESC_NAME, 1, "a", 1), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_desc_field(bad, 1, SQL_DESC_TYPE, &h, 0, &s32), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_desc_field_integer(bad, 1, SQL_DESC_TYPE, &sl, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_desc_field_smallint(bad, 1, SQL_DESC_TYPE, &s16, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_desc_field_string(bad, 1, SQL_DESC_NAME, &bl, block, 16, &s32), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_desc_field_binary(bad, 1, SQL_DESC_NAME, &bl, block, 16, &s32), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_desc_rec(bad, 1, &bl, block, 16, &s16, &s16, &s16, &sl, &s16, &s16, &s16),
                  SQL_INVALID_HANDLE);
        // The copy takes two handles, so each side is tried with the other one valid.
        EXPECT_EQ(s_sql_copy_desc(bad, desc_), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_copy_desc(desc_, bad), SQL_INVALID_HANDLE);
    }
    // Growth to a negative record number, or to 32767, the largest an SQLSMALLINT holds, yields
    // null, so callers must test the result before indexing.
    EXPECT_EQ(kivs_expand_desc_recs(desc(), -1), nullptr);
    EXPECT_EQ(kivs_expand_desc_recs(desc(), 32767), nullptr);
}
