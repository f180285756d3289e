// The page handlers of the URI table (uri_table.h gives their contract),
// each in the file of its concern.
#pragma once

#include "admin/uri_table.h"

#include <cstddef>

#define KIVS_URI_HANDLER(name) int name(const uri_entry *row, http_request *request, char *page, std::size_t *length)

KIVS_URI_HANDLER(uri_file);              // the images, styles.css, favicon.ico
KIVS_URI_HANDLER(uri_main);              // index.html and "/": the statistics overview
KIVS_URI_HANDLER(uri_configuration);     // the settings as the file holds them
KIVS_URI_HANDLER(uri_data_sources);      // the system data sources
KIVS_URI_HANDLER(uri_hosts);             // the client hosts
KIVS_URI_HANDLER(uri_config_change_f);   // the settings form
KIVS_URI_HANDLER(uri_information);       // product information
KIVS_URI_HANDLER(uri_config_change_s);   // saving the settings form (POST)
KIVS_URI_HANDLER(uri_access_change_s);   // adding to AllowList or DenyList (POST)
KIVS_URI_HANDLER(uri_access_control);    // the access lists and data-source rules
KIVS_URI_HANDLER(uri_access_remove_s);   // removing from AllowList or DenyList
KIVS_URI_HANDLER(uri_dsn);               // browsing one data source
KIVS_URI_HANDLER(uri_dsnaccess_change_s);  // adding data-source rules and items (POST)
KIVS_URI_HANDLER(uri_dsnaccess_remove_s);  // removing data-source rules and items
KIVS_URI_HANDLER(uri_internal);          // "Not supported on this platform"
KIVS_URI_HANDLER(uri_audit);             // the audit file pages
KIVS_URI_HANDLER(uri_graph);             // the audit graph image
KIVS_URI_HANDLER(uri_op_config);         // the configuration export note

#undef KIVS_URI_HANDLER
