// Doubly linked list of caller pointers, kept on a memory handle.
//
// The list record is made on the handle given to the first ListAppend, each
// node on the handle given to its ListAppend; releasing the handle releases
// them. The list never owns the data.
#pragma once

#include "qm_mem.h"

#include <cstdint>

struct qm_list_node {
    void *data;
    qm_list_node *next;
    qm_list_node *prev;
};

struct qm_list {
    qm_list_node *first;
    qm_list_node *last;
    std::int32_t count;
};

// Called by ListEnumerate for each node: last is 1 for the last node, else 0.
typedef void (*qm_list_visit_fn)(void *data, void *argument, int last);

// Appends a node holding data. A none list is first made on the handle.
// Returns the list; none when memory runs out (the list is then unchanged)
// or for a none handle.
qm_list *ListAppend(void *data, qm_list *list, qm_mem_handle *handle);

qm_list_node *ListFirst(qm_list *list);  // none for a none list
qm_list_node *ListLast(qm_list *list);   // none for a none list
qm_list_node *ListNext(qm_list_node *node);   // none for a none node
qm_list_node *ListPrior(qm_list_node *node);  // none for a none node
void *ListData(qm_list_node *node);           // none for a none node
void ListRewrite(qm_list_node *node, void *data);
int ListCount(qm_list *list);  // 0 for a none list

// Unlinks and frees node, lowers the count, and returns the node after it.
// None for a none list, an empty list or a none node.
qm_list_node *ListDelete(qm_list *list, qm_list_node *node, qm_mem_handle *handle);

// Moves b's nodes to the end of a (counts summed) and leaves b empty, so no
// node is reachable from two lists. Returns a, or b when a is none. A list
// merged with itself is returned unchanged.
qm_list *ListMerge(qm_list *a, qm_list *b);

// Calls visit(data, argument, last) for each node in order. The next node is
// read before the call, so visit may delete the node it is given.
void ListEnumerate(qm_list *list, qm_list_visit_fn visit, void *argument);
