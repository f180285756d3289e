// The error texts that RPCReportError shows. The texts are the system's own
// and are kept exactly, spelling included, because users and logs match them.
#include "rpc_errors.h"

#include <array>

namespace {

// Row order is not code order: 999 stands between 30 and 31, so from there on a row's index
// differs from its code (code 31 is at index 32). The table must therefore be searched, never
// indexed by code. The size counts 31 rows for 0 to 30, the 999 row, six rows for 31 to 36 and the
// marker; a new row needs it raised.
constexpr std::array<RpcErrorRow, 39> rpc_errmap{{
    {0, "RPC-NOERROR No error currently active"},
    {1, "RPC-INVMODE Mode argument invalid"},
    {2, "RPC-BADSTATE Function called out of sequence"},
    {3, "RPC-NOMEM Memory allocation failed"},
    {4, "RPC-NOTSP No transport found"},
    {5, "RPC-BADARG Invalid argument"},
    {6, "RPC-BADTRAN Invalid transport"},
    {7, ""},
    {8, ""},
    {9, ""},
    {10, "RPC-BADNEG Negotiation fails"},
    {11, "RPC-BADMGK Bad magic number"},
    {12, "RPC-FUNCFAIL Function fails"},
    {13, "RPC-NONAME Function name not in dispatch table"},
    {14, "RPC-BADFUNC Function is invalid"},
    {15, "RPC-EPKT Empty packet received"},
    {16, "RPC-BADSTR Bad start packet received"},
    {17, "RPC-SRTPKT Short packet received"},
    {18, "RPC-TRUNC Data would be lost"},
    {19, "RPC-BADUID, Bad uid - incompatible client and server versions"},
    {20, "RPC-BADVER, Bad Version"},
    {21, "RPC-INTERR, Internal Error"},
    {22, "RPC-INVPARAM, Invalid Parameter"},
    {23, "RPC-MISSPARAM, Missing Parameter"},
    {24, "RPC-TBLFULL, Pointer lookup table full"},
    {25, "RPC-DECOMP, Decompression error"},
    {26, "RPC-HMARSHAL, Handle marshalling error"},
    {27, "RPC-NETLOAD, Failed to load network drivers"},
    {28, "RPC-NOTRNAME, No transport anme located"},
    {29, "RPC-NETINITFAIL, Failed to initialise network layer"},
    {30, "RPC-DUPEXPFN, Duplicate function exported"},
    {999, ""},
    {31, "RPC_BADWINSOCK, Failed to initialise Winsock 2"},
    {32, "RPC_BADWINSOCKVER, Unsuitable Winsock version"},
    {33, "RPC_BAD_CHALLENGELEN, Bad challenge length"},
    {34, "RPC_BAD_CHALLENGE, Incorrect challenge response"},
    {35, "RPC_VERSION_TOO_BIG, RPC version string too long"},
    {36, "RPC_PARAMS_TOO_BIG, RPC parameter string too long"},
    {-1, nullptr},  // end marker
}};
// A size raised without adding a row would leave zero-filled rows at the end, with code 0 and null
// text; this stops the build instead.
static_assert(rpc_errmap.back().code == -1, "the table ends with its marker row");

}  // namespace

std::span<const RpcErrorRow> rpc_errmap_rows() noexcept
{
    // Drops exactly the last row, leaving 38, so the marker has to stay last.
    return {rpc_errmap.data(), rpc_errmap.size() - 1};
}

const RpcErrorRow *rpc_find_error(std::int32_t code) noexcept
{
    // The marker is outside the span, so looking up -1 finds nothing and no row with null text is
    // handed out.
    for (const RpcErrorRow &row : rpc_errmap_rows())
        if (row.code == code)
            return &row;
    // Null differs from a row with empty text: code 7 yields a row, code 37 yields null.
    return nullptr;
}
