// The fixed paths of the system, named once. Every module that touches one of
// these files takes its name from here, so a path is never spelt twice.
#pragma once

namespace kiv_paths {

// The product's installation root, with its trailing '/'.
inline constexpr const char product_dir[] = "/usr/local/quillmar/kiv/";

// The system-level odbc.ini, last in the search order.
inline constexpr const char system_odbc_ini[] = "/etc/odbc.ini";

// Installation directory of the server and the settings file inside it.
inline constexpr const char install_dir[] = "/usr/local/quillmar/kiv/server";
// The same as the default of the server's Path setting, with its trailing '/'.
inline constexpr const char install_path[] = "/usr/local/quillmar/kiv/server/";
inline constexpr const char server_settings[] = "/usr/local/quillmar/kiv/server/qmkivserver.ini";

// File whose identity keys the statistics block in shared memory.
inline constexpr const char shm_key_file[] = "/tmp/.qmkivserver_shm";

// Its presence turns logging on from a process's first call.
inline constexpr const char log_marker[] = "/tmp/qmkivlogstart";

// Diagnostic dumps of the server and of the client.
inline constexpr const char server_diag_dump[] = "/tmp/odbc_kivgates_diags.txt";
inline constexpr const char client_diag_dump[] = "/tmp/odbc_kivgatec_diags.txt";

// RPC call trace and the dump of a failed negotiation.
inline constexpr const char rpc_trace[] = "/tmp/qmrpc.log";
inline constexpr const char rpc_negotiation_dump[] = "/tmp/quillrpc_error.log";

// Error output of the outside graph program.
inline constexpr const char plot_error[] = "/tmp/kiv_plot.err";

}  // namespace kiv_paths
