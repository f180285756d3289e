/*
 * Drives a doubly linked list of data pointers through its C functions and reads most results in
 * both directions, so that a broken link either way shows up. ListAppend makes the list when given
 * null and otherwise returns the one it was given, which lets calls be chained. Nodes come from
 * the fixture's memory handle, while the data stays the caller's: here it is string literals,
 * which no list call may free.
 */
#include "qm_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every list of a test lives on one handle, released at the end, so the leak
// checker sees any node that escaped it.
class List : public ::testing::Test {
protected:
    qm_mem_handle *mh = nullptr;
    void SetUp() override { mh = qm_mem_alloc_handle(nullptr); }
    void TearDown() override { qm_mem_release_handle(mh); }

    // Feeds each result of ListAppend into the next call: the first makes the list, the later ones
    // extend it. No items gives null, not an empty list. The const_cast only satisfies the
    // parameter type; the literals are not written to.
    qm_list *make(std::vector<const char *> items)
    {
        qm_list *l = nullptr;
        for (const char *s : items)
            l = ListAppend(const_cast<char *>(s), l, mh);
        return l;
    }
};

// Walks forwards and backwards and checks both ways agree with the count.
std::string forwards(qm_list *l)
{
    std::string s;
    for (qm_list_node *n = ListFirst(l); n != nullptr; n = ListNext(n))
        s += static_cast<const char *>(ListData(n));
    return s;
}

// Inserts each piece at the front, so the walk c, b, a builds "c", "bc", "abc" and can be compared
// with the same expected text as forwards.
std::string backwards(qm_list *l)
{
    std::string s;
    for (qm_list_node *n = ListLast(l); n != nullptr; n = ListPrior(n))
        s.insert(0, static_cast<const char *>(ListData(n)));
    return s;
}

}  // namespace

TEST_F(List, AppendMakesTheListAndKeepsOrder)
{
    qm_list *l = ListAppend(const_cast<char *>("a"), nullptr, mh);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(ListCount(l), 1);
    EXPECT_EQ(ListFirst(l), ListLast(l));
    EXPECT_EQ(ListAppend(const_cast<char *>("b"), l, mh), l);
    ListAppend(const_cast<char *>("c"), l, mh);
    EXPECT_EQ(ListCount(l), 3);
    EXPECT_EQ(forwards(l), "abc");
    EXPECT_EQ(backwards(l), "abc");
    // A refused append returns null but leaves the list as it was, so a caller that overwrites its
    // list pointer with the result would lose the list.
    EXPECT_EQ(ListAppend(nullptr, l, nullptr), nullptr);
    EXPECT_EQ(ListCount(l), 3);
}

TEST_F(List, NoneListAndNodeAreAnsweredSafely)
{
    EXPECT_EQ(ListFirst(nullptr), nullptr);
    EXPECT_EQ(ListLast(nullptr), nullptr);
    EXPECT_EQ(ListCount(nullptr), 0);
    EXPECT_EQ(ListNext(nullptr), nullptr);
    EXPECT_EQ(ListPrior(nullptr), nullptr);
    EXPECT_EQ(ListData(nullptr), nullptr);
    ListRewrite(nullptr, nullptr);
    EXPECT_EQ(ListDelete(nullptr, nullptr, mh), nullptr);
}

TEST_F(List, RewriteReplacesANodesData)
{
    qm_list *l = make({"a", "b"});
    ListRewrite(ListLast(l), const_cast<char *>("z"));
    EXPECT_EQ(forwards(l), "az");
}

// One row per place in a, b, c: deleting an end moves the list's first or last node, deleting the
// middle joins two neighbours.
struct DeleteCase {
    const char *name;
    int position;  // node to delete, counted from the first
    const char *left;
    const char *next;  // data of the returned node, none for none
};

TEST_F(List, DeleteUnlinksTheNodeAndReturnsTheNextOne)
{
    const DeleteCase cases[] = {
        {"first", 0, "bc", "b"},
        {"middle", 1, "ac", "c"},
        {"last", 2, "ab", nullptr},
    };
    for (const auto &c : cases) {
        qm_list *l = make({"a", "b", "c"});
        qm_list_node *n = ListFirst(l);
        for (int i = 0; i < c.position; ++i)
            n = ListNext(n);
        qm_list_node *next = ListDelete(l, n, mh);
        EXPECT_EQ(ListCount(l), 2) << c.name;
        EXPECT_EQ(forwards(l), c.left) << c.name;
        EXPECT_EQ(backwards(l), c.left) << c.name;
        // ListData answers null for a null node too, so the node itself is checked here, not its
        // data.
        if (c.next == nullptr)
            EXPECT_EQ(next, nullptr) << c.name;
        else
            EXPECT_STREQ(static_cast<const char *>(ListData(next)), c.next) << c.name;
    }
}

TEST_F(List, DeletingTheOnlyNodeLeavesAnEmptyList)
{
    qm_list *l = make({"only"});
    EXPECT_EQ(ListDelete(l, ListFirst(l), mh), nullptr);
    EXPECT_EQ(ListFirst(l), nullptr);
    EXPECT_EQ(ListLast(l), nullptr);
    EXPECT_EQ(ListCount(l), 0);
    // An empty list deletes nothing and can be appended to again.
    EXPECT_EQ(ListDelete(l, nullptr, mh), nullptr);
    ListAppend(const_cast<char *>("x"), l, mh);
    EXPECT_EQ(forwards(l), "x");
    EXPECT_EQ(backwards(l), "x");
}

TEST_F(List, MergeAppendsBsNodesAndSumsTheCounts)
{
    qm_list *a = make({"a", "b"});
    qm_list *b = make({"c", "d", "e"});
    EXPECT_EQ(ListMerge(a, b), a);
    EXPECT_EQ(ListCount(a), 5);
    EXPECT_EQ(forwards(a), "abcde");
    EXPECT_EQ(backwards(a), "abcde");
    // b no longer shares the moved nodes, so editing it cannot break a.
    EXPECT_EQ(ListCount(b), 0);
    EXPECT_EQ(ListFirst(b), nullptr);
    ListAppend(const_cast<char *>("f"), b, mh);
    // Had b kept its old last node, "f" would have been linked behind "e" and would appear in a.
    EXPECT_EQ(forwards(a), "abcde");
}

TEST_F(List, MergeEdgeCases)
{
    qm_list *b = make({"x", "y"});
    // With no first list the second is returned untouched, so b still holds both nodes for the
    // last merge below.
    EXPECT_EQ(ListMerge(nullptr, b), b);
    EXPECT_EQ(forwards(b), "xy");

    qm_list *a = make({"a"});
    EXPECT_EQ(ListMerge(a, nullptr), a);
    EXPECT_EQ(ListMerge(a, a), a);  // no cycle
    EXPECT_EQ(forwards(a), "a");
    EXPECT_EQ(ListCount(a), 1);

    // Into an emptied list.
    ListDelete(a, ListFirst(a), mh);
    EXPECT_EQ(ListMerge(a, b), a);
    EXPECT_EQ(forwards(a), "xy");
    EXPECT_EQ(backwards(a), "xy");
}

namespace {
struct Visit {
    std::string data;
    std::vector<int> last;
};
// Runs once per node; arg is the pointer handed to ListEnumerate and must therefore point to a
// Visit.
void record(void *data, void *arg, int last)
{
    auto *v = static_cast<Visit *>(arg);
    v->data += static_cast<const char *>(data);
    v->last.push_back(last);
}
}  // namespace

TEST_F(List, EnumerateVisitsInOrderAndFlagsOnlyTheLastNode)
{
    Visit v;
    ListEnumerate(make({"a", "b", "c"}), record, &v);
    EXPECT_EQ(v.data, "abc");
    EXPECT_EQ(v.last, (std::vector<int>{0, 0, 1}));

    // A single node is first and last at once, so its one call carries the flag.
    Visit one;
    ListEnumerate(make({"z"}), record, &one);
    EXPECT_EQ(one.last, (std::vector<int>{1}));

    Visit none;
    ListEnumerate(nullptr, record, &none);
    EXPECT_TRUE(none.last.empty());
}
