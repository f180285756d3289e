// Descriptor record arrays: growth to a record number, the three release
// modes (every text and buffer freed: the sanitizer build finds a leak or a
// double free), which current descriptor of a statement a handle is, and an
// ODBC 2 option carried to every statement of a connection.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "client_records_fixture.h"
#include "connection_support.h"
#include "descriptor_records.h"

using client_test::connection;
using client_test::descriptor;

namespace {

// Gives a record something of each kind it owns, and binds it when asked.
void fill(client_desc_record *r, bool bound, int tag)
{
    // Each text gets its own strdup copy, because a release frees every field separately and a
    // shared pointer would be freed twice.
    char **texts[] = {&r->base_column_name, &r->base_table_name, &r->catalog_name,   &r->label,
                      &r->literal_prefix,   &r->literal_suffix,  &r->local_type_name, &r->name,
                      &r->schema_name,      &r->table_name,      &r->type_name};
    for (char **t : texts)
        *t = strdup("text");
    r->data_buffer = std::malloc(16);
    r->data_buffer_bytes = 16;
    r->length_buffer = std::malloc(8);
    r->length_buffer_bytes = 8;
    // The length and indicator buffers are two allocations, not one used for both, so each has to
    // be freed on its own.
    r->indicator_buffer = std::malloc(8);
    r->indicator_buffer_bytes = 8;
    r->concise_type = static_cast<std::int16_t>(tag);
    // The address is made up and only has to be non-null, which it is even for tag 0 (0x1000). A
    // null data_ptr is what leaves a record unbound.
    if (bound)
        r->data_ptr = reinterpret_cast<SQLPOINTER>(0x1000 + tag);
}

// Compares the whole struct bytewise with a zeroed record that carries only the tag, so any
// pointer, size or type left over from earlier use makes it false.
bool is_new(const client_desc_record &r)
{
    client_desc_record fresh{};
    std::memcpy(fresh.tag, DESC_RECORD_TAG, sizeof fresh.tag);
    return std::memcmp(&r, &fresh, sizeof r) == 0;
}

// A descriptor with records 0..bound.size()-1 filled, record i bound when bound[i].
void fill_all(descriptor &d, const std::vector<bool> &bound)
{
    // The highest record number is one less than the number of flags: five flags ask for record 4
    // and allocate five records. An empty vector would ask for record -1, which is refused.
    // ASSERT_NE returns from the enclosing function, so this helper has to return void.
    ASSERT_NE(kivc_expand_desc_recs(&d.desc, static_cast<int>(bound.size()) - 1), nullptr);
    for (std::size_t i = 0; i < bound.size(); ++i)
        fill(&d.desc.records[i], bound[i], static_cast<int>(i));
    // Growing leaves COUNT alone, so it is set by hand. It holds the highest record number, not
    // the number of records: 4 for five flags.
    d.desc.count = static_cast<std::int16_t>(bound.size() - 1);
}

TEST(DescriptorRecords, GrowingCreatesTaggedRecordsUpToTheNumberAndNoFurther)
{
    descriptor d;
    client_desc_record *five = kivc_expand_desc_recs(&d.desc, 5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five, &d.desc.records[5]);
    EXPECT_EQ(d.desc.allocated_records, 6);
    for (int i = 0; i <= 5; ++i)
        EXPECT_TRUE(is_new(d.desc.records[i])) << i;
    // A mark on the last record: if the next call, for the existing record 3, rebuilt or reset the
    // array, this value would be lost.
    five->concise_type = SQL_C_LONG;
    const client_desc_record *array = d.desc.records;
    EXPECT_EQ(kivc_expand_desc_recs(&d.desc, 3), &d.desc.records[3]);
    EXPECT_EQ(d.desc.records, array) << "no growth for a record that exists";
    EXPECT_EQ(d.desc.allocated_records, 6);
    EXPECT_EQ(d.desc.records[5].concise_type, SQL_C_LONG);
    EXPECT_EQ(d.desc.count, 0) << "growing does not change COUNT";
}

TEST(DescriptorRecords, GrowingRefusesWhatIsNotADescriptorOrNotARecordNumber)
{
    descriptor d;
    struct refused_case {
        const char *what;
        int n;
    };
    // 70000 does not fit in 16 bits: narrowed before the range check it would become 4464 and pass
    // as a valid number. All cases share one descriptor, so each refusal must also leave it
    // without an array.
    for (const refused_case &c : {refused_case{"negative", -1}, refused_case{"most negative", -32768},
                                  refused_case{"int16 limit", DESC_RECORDS_LIMIT},
                                  refused_case{"beyond", 70000}}) {
        EXPECT_EQ(kivc_expand_desc_recs(&d.desc, c.n), nullptr) << c.what;
        EXPECT_EQ(d.desc.allocated_records, 0) << c.what;
    }
    // The limit is a number of records, so the highest record number accepted is one below it.
    EXPECT_NE(kivc_expand_desc_recs(&d.desc, DESC_RECORDS_LIMIT - 1), nullptr);
    EXPECT_EQ(d.desc.allocated_records, DESC_RECORDS_LIMIT);

    EXPECT_EQ(kivc_expand_desc_recs(nullptr, 1), nullptr);
    connection c;
    EXPECT_EQ(kivc_expand_desc_recs(reinterpret_cast<client_desc *>(&c.dbc), 1), nullptr) << "a connection";
    descriptor freed;
    std::memset(freed.desc.tag, 0, sizeof freed.desc.tag);
    EXPECT_EQ(kivc_expand_desc_recs(&freed.desc, 1), nullptr) << "a cleared tag";
}

// One release and its expected result. bound and kept are indexed by record number, with record 0
// included, while count is a record number and so can be one less than their size.
struct release_case {
    const char *what;
    std::vector<bool> bound;  // records 0.. and whether each is bound
    int mode, n;
    int count;                 // COUNT afterwards
    std::vector<bool> kept;    // which records still hold what they had
};

TEST(DescriptorRecords, ReleasingFreesRecordsFromTheTopByMode)
{
    // In the first case records 4 and 3 are unbound and go, then bound record 2 stops the trim;
    // record 1 stays although it is unbound, since only the top is cut. A negative n acts as 0.
    // COUNT is set to n even above the array: n = 9 with two records gives 9.
    const release_case cases[] = {
        {"trim stops at the highest bound", {true, false, true, false, false}, DESC_RELEASE_TRIM, 0, 2,
         {true, true, true, false, false}},
        {"trim with only record 4 bound releases nothing", {false, false, false, false, true}, DESC_RELEASE_TRIM, 0,
         4, {true, true, true, true, true}},
        {"trim of unbound records keeps record 0", {true, false, false}, DESC_RELEASE_TRIM, 0, 0,
         {true, false, false}},
        {"above 2", {true, true, true, true, true}, DESC_RELEASE_ABOVE, 2, 2, {true, true, true, false, false}},
        {"above a negative number keeps record 0", {true, true}, DESC_RELEASE_ABOVE, -3, 0, {true, false}},
        {"above the top releases nothing", {true, true}, DESC_RELEASE_ABOVE, 9, 9, {true, true}},
    };
    for (const release_case &c : cases) {
        descriptor d;
        fill_all(d, c.bound);
        client_desc_record *array = d.desc.records;
        kivc_release_desc_recs(&d.desc, c.n, c.mode);
        EXPECT_EQ(d.desc.count, c.count) << c.what;
        EXPECT_EQ(d.desc.records, array) << c.what << ": the array keeps its allocation";
        EXPECT_EQ(d.desc.allocated_records, static_cast<int>(c.bound.size())) << c.what;
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            // A kept record is sampled by one of its texts, while a released one must match a new
            // record in every byte.
            if (c.kept[i])
                EXPECT_STREQ(d.desc.records[i].name, "text") << c.what << ", record " << i;
            else
                EXPECT_TRUE(is_new(d.desc.records[i])) << c.what << ", record " << i << " reads as new";
        }
    }
}

TEST(DescriptorRecords, ReleasingAllFreesEveryRecordAndTheArray)
{
    descriptor d;
    fill_all(d, {true, true, false, true});
    kivc_release_desc_recs(&d.desc, 0, DESC_RELEASE_ALL);
    EXPECT_EQ(d.desc.records, nullptr);
    EXPECT_EQ(d.desc.allocated_records, 0);
    EXPECT_EQ(d.desc.count, 0);
    // The first call must have cleared the pointer and the counts, or this one would free the same
    // array again.
    kivc_release_desc_recs(&d.desc, 0, DESC_RELEASE_ALL);  // nothing left to release
    // Grown again, the records are new: no binding of before survives.
    ASSERT_NE(kivc_expand_desc_recs(&d.desc, 3), nullptr);
    for (int i = 0; i <= 3; ++i)
        EXPECT_TRUE(is_new(d.desc.records[i])) << i;
}

TEST(DescriptorRecords, AStatementsCurrentDescriptorsAreToldApartFromOthers)
{
    connection c;
    client_stmt *first = allocate_statement(&c.dbc);
    client_stmt *second = allocate_statement(&c.dbc);
    ASSERT_TRUE(first && second);
    // The descriptors under test belong to the second statement, so finding them takes following
    // the connection's list past its first entry.
    first->next = second;
    c.dbc.first_statement = first;
    descriptor current[4] = {descriptor(&c.dbc), descriptor(&c.dbc), descriptor(&c.dbc), descriptor(&c.dbc)};
    descriptor user(&c.dbc);
    // The slot order fixes the expected type numbers: 0 for the APD, 1 for the ARD, 2 for the IPD,
    // 3 for the IRD.
    void **slots[] = {&second->apd, &second->ard, &second->ipd, &second->ird};
    for (int i = 0; i < 4; ++i)
        *slots[i] = &current[i].desc;
    first->ard = &c.dbc;  // another kind of record is never taken for the descriptor
    for (int i = 0; i < 4; ++i) {
        // -9 is no descriptor type, so a call that reports success without storing a type is
        // caught.
        int type = -9;
        EXPECT_EQ(get_descriptor_type(&current[i].desc, &type), 1) << i;
        EXPECT_EQ(type, i);
    }
    second->ard = &user.desc;  // a user descriptor put in place of the implicit ARD
    int type = -9;
    EXPECT_EQ(get_descriptor_type(&user.desc, &type), 1);
    EXPECT_EQ(type, 1);
    // 0 means a valid descriptor that no statement currently uses, as against -1 below for a
    // handle that cannot be looked up at all.
    EXPECT_EQ(get_descriptor_type(&current[1].desc, &type), 0) << "no longer current";

    descriptor orphan;  // no valid connection
    EXPECT_EQ(get_descriptor_type(&orphan.desc, &type), -1);
    EXPECT_EQ(get_descriptor_type(reinterpret_cast<client_desc *>(first), &type), -1);
    free_statement(second);
    free_statement(first);
}

TEST(ConnectionSupport, AnOdbc2OptionReachesEveryStatementAndNothingElse)
{
    connection c;
    client_stmt *stmts[2] = {allocate_statement(&c.dbc), allocate_statement(&c.dbc)};
    ASSERT_TRUE(stmts[0] && stmts[1]);
    stmts[0]->next = stmts[1];
    c.dbc.first_statement = stmts[0];
    descriptor ards[2] = {descriptor(&c.dbc), descriptor(&c.dbc)};
    for (int i = 0; i < 2; ++i)
        stmts[i]->ard = &ards[i].desc;

    // What the options must leave alone, as bytes.
    const auto snapshot = [&](int i) {
        // The copy is shallow: the statement's bytes, then its ARD's. Pointers are compared by
        // value, and changes behind them go unseen.
        std::vector<unsigned char> bytes(sizeof(client_stmt) + sizeof(client_desc));
        std::memcpy(bytes.data(), stmts[i], sizeof(client_stmt));
        std::memcpy(bytes.data() + sizeof(client_stmt), &ards[i].desc, sizeof(client_desc));
        return bytes;
    };
    // SQL_ROWSET_SIZE is the ODBC 2 rowset of SQLExtendedFetch and is kept apart from the array
    // size SQLFetch uses, so array_size must stay 1.
    kiv_setoption_allstmts(&c.dbc, SQL_ROWSET_SIZE, 7);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ards[i].desc.rowset_size, 7) << i;
        EXPECT_EQ(ards[i].desc.array_size, 1) << i;
    }
    // The bind type lands in each statement's ARD, while the timeout and bookmark options land in
    // the statement's own attribute cache.
    kiv_setoption_allstmts(&c.dbc, SQL_BIND_TYPE, 24);
    kiv_setoption_allstmts(&c.dbc, SQL_QUERY_TIMEOUT, 30);
    kiv_setoption_allstmts(&c.dbc, SQL_USE_BOOKMARKS, SQL_UB_ON);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ards[i].desc.bind_type, 24) << i;
        EXPECT_EQ(stmts[i]->attr_cache[kiv_attr_cache_word(SQL_ATTR_QUERY_TIMEOUT)], 30u) << i;
        EXPECT_EQ(stmts[i]->attr_cache[kiv_attr_cache_word(SQL_ATTR_USE_BOOKMARKS)], SQL_UB_ON) << i;
    }
    // Taken after the options above have been stored, so that only the three calls below could
    // make a difference.
    const std::vector<unsigned char> before[2] = {snapshot(0), snapshot(1)};
    kiv_setoption_allstmts(&c.dbc, SQL_ASYNC_ENABLE, 1);
    kiv_setoption_allstmts(&c.dbc, SQL_ACCESS_MODE, 1);  // a connection option
    // With a null connection there is no list to walk; 9 differs from the stored 7, so a value
    // that still got through would show.
    kiv_setoption_allstmts(nullptr, SQL_ROWSET_SIZE, 9);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(snapshot(i), before[i]) << i;
    free_statement(stmts[1]);
    free_statement(stmts[0]);
}

}  // namespace
