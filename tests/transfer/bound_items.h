// The variant-array items of the two block transfers, built the way the
// client lays them out: fetch_bound_colswv (every bound column of a rowset,
// record 0 the bookmark) and synch_bound_paramswv (every input parameter of
// a parameter set). Tests of either side build their items here, so that
// both sides are held to one layout, item by item:
//
//   column, unbound         {null, 0, block}, {null, 0, block}
//   column, bound           lengths {array or null, rows x SQLLEN or 0, SQLLEN array}
//                           indicators, only when apart from the lengths {.., SQLULEN array}
//                           data items by C type (data_kinds below)
//   parameter, input        lengths {.., SQLULEN array}, indicators {.., SQLLEN array},
//                           data items by C type; an output-only parameter has none
//
// Lengths are local bytes (rows x sizeof(SQLLEN)); the runtime halves them
// for the wire. Structured values travel as the wire arrays of
// wire_arrays.h; REAL and DOUBLE parameters as 40-byte text cells.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rpc_call.h"

namespace qmtest {

// How the application bound one column or parameter.
struct bound_spec {
    SQLSMALLINT c_type = 0;           // 0: not bound at all
    SQLLEN octet_length = 0;          // BufferLength
    bool data = true;                 // a data buffer
    bool lengths = true;              // an octet-length buffer
    bool separate_indicators = false; // an indicator buffer apart from it (else the same one)
    SQLSMALLINT io_type = SQL_PARAM_INPUT;
};

// One data item's kind and its bytes per row.
struct item_shape {
    std::int32_t kind;
    std::int32_t row_bytes;
};

// The data items of a column (fetch) or a parameter (send) of that C type
// for `rows` rows, in their order.
std::vector<item_shape> column_data_shape(SQLSMALLINT c_type, SQLLEN octet_length, SQLULEN rows);
std::vector<item_shape> parameter_data_shape(SQLSMALLINT c_type, SQLLEN octet_length, SQLULEN rows);

// The bytes of one row of the application's buffer of that C type: the
// type's fixed size, or the octet length for text and binary types.
std::size_t element_bytes(SQLSMALLINT c_type, SQLLEN octet_length);

// The values of one column or parameter as the application holds them:
// `rows` lengths and indicators (the same values when they share a
// buffer), and the data, rows x element_bytes, densely.
struct app_values {
    std::vector<SQLLEN> lengths;
    std::vector<SQLLEN> indicators;
    std::vector<unsigned char> data;
};

// Items and the buffers they point at.
class wv_items {
public:
    std::vector<RpcWvItem> items;
    // Per column or parameter: its first item and its number of items.
    struct place {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<place> places;

    RpcWvItem *data() { return items.data(); }
    std::int32_t count() const { return static_cast<std::int32_t>(items.size()); }
    // A zeroed buffer of n bytes that lives as long as the items.
    void *buffer(std::size_t n);

private:
    std::vector<std::unique_ptr<unsigned char[]>> owned_;
};

// fetch_bound_colswv: empty items for records 0 .. records.size() - 1 and
// `rows` rows, for the server to fill.
wv_items colswv_items(const std::vector<bound_spec> &records, SQLULEN rows);

// The application's view of record `record` after the call: lengths,
// indicators and data, unpacked from the wire arrays. False when an item
// does not hold what its shape needs.
bool colswv_values(const wv_items &items, const std::vector<bound_spec> &records, std::size_t record,
                   SQLULEN rows, app_values *out);

// synch_bound_paramswv: the items of parameters 1 .. params.size() for
// `rows` rows from the application's values (output-only parameters give
// none); false when a pack routine refuses the values.
bool paramswv_items(const std::vector<bound_spec> &params, const std::vector<app_values> &values, SQLULEN rows,
                    wv_items *out);

}  // namespace qmtest
