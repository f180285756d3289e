// Doubly linked list on a memory handle: the pairs of a parsed connection
// string and other small ordered collections.
#include "qm_list.h"

// Nodes are appended at the tail and unlinked in constant time, with first, last and count updated
// together so that an empty list has both ends null and count 0. List records and nodes are blocks
// from qm_mem, so they go away with their handle or through qm_mem_free. The accessors accept
// null, which lets a caller walk with ListFirst and ListNext until null.
qm_list *ListAppend(void *data, qm_list *list, qm_mem_handle *handle)
{
    if (handle == nullptr)
        return nullptr;
    qm_list *made = nullptr;
    if (list == nullptr) {
        made = static_cast<qm_list *>(qm_mem_alloc(handle, sizeof(qm_list)));
        if (made == nullptr)
            return nullptr;
        list = made;
    }
    auto *node = static_cast<qm_list_node *>(qm_mem_alloc(handle, sizeof(qm_list_node)));
    if (node == nullptr) {
        // made is set only when this call created the list; for a list passed in it is null and
        // qm_mem_free does nothing.
        qm_mem_free(handle, made);
        return nullptr;
    }
    node->data = data;
    node->prev = list->last;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    ++list->count;
    return list;
}

qm_list_node *ListFirst(qm_list *list)
{
    return list != nullptr ? list->first : nullptr;
}

qm_list_node *ListLast(qm_list *list)
{
    return list != nullptr ? list->last : nullptr;
}

qm_list_node *ListNext(qm_list_node *node)
{
    return node != nullptr ? node->next : nullptr;
}

qm_list_node *ListPrior(qm_list_node *node)
{
    return node != nullptr ? node->prev : nullptr;
}

void *ListData(qm_list_node *node)
{
    return node != nullptr ? node->data : nullptr;
}

void ListRewrite(qm_list_node *node, void *data)
{
    if (node != nullptr)
        node->data = data;
}

int ListCount(qm_list *list)
{
    return list != nullptr ? list->count : 0;
}

qm_list_node *ListDelete(qm_list *list, qm_list_node *node, qm_mem_handle *handle)
{
    if (list == nullptr || list->count == 0 || node == nullptr)
        return nullptr;
    // Saved first, since node may be gone once it is freed, and it is also the return value that
    // lets a caller delete while walking.
    qm_list_node *next = node->next;
    if (node->prev != nullptr)
        node->prev->next = next;
    else
        list->first = next;
    if (next != nullptr)
        next->prev = node->prev;
    else
        list->last = node->prev;
    --list->count;
    qm_mem_free(handle, node);
    return next;
}

// Only links change hands: moved nodes stay on the handles they were allocated from, so those must
// outlive a. Merging counts 2 and 3 leaves a with 5 and b with 0.
qm_list *ListMerge(qm_list *a, qm_list *b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr || b == a || b->first == nullptr)
        return a;
    b->first->prev = a->last;
    if (a->last != nullptr)
        a->last->next = b->first;
    else
        a->first = b->first;
    a->last = b->last;
    a->count += b->count;
    b->first = b->last = nullptr;
    b->count = 0;
    return a;
}

void ListEnumerate(qm_list *list, qm_list_visit_fn visit, void *argument)
{
    if (list == nullptr || visit == nullptr)
        return;
    for (qm_list_node *node = list->first; node != nullptr;) {
        // visit may delete its own node but not the following one, which is already held here.
        qm_list_node *next = node->next;
        visit(node->data, argument, next == nullptr ? 1 : 0);
        node = next;
    }
}
