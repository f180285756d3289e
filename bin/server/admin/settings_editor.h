// The settings editor: config_change_f.html shows every row of config_flds
// with the value the settings file holds as one form, config_change_s.cgi
// checks the submitted fields one by one and writes each accepted value into
// {Settings}, op_config.html says that the configuration is the file.
//
// The form carries the change token (http_guard.h) and, before the Flags
// row's checkboxes, a hidden field "Flags" of 0: browsers send only checked
// boxes, so without it a form with every box cleared would leave Flags as it
// was under a success page. It stands there rather than first in the form
// because the save writes each field as it goes and stops at the first
// invalid one: a Flags of 0 written ahead of a refused Port would turn off
// HTTP_Server, and with it these pages, at the next start.
#pragma once

#include "admin/config_fields.h"

#include <string>
#include <string_view>

// The hidden field that starts the Flags row's bits from 0.
inline constexpr char KIVS_FLAGS_START_FIELD[] = "<input type=\"hidden\" name=\"Flags\" value=\"0\">";

// The form's text for one row and the value the file holds for it (the
// row's default, or "Not Found", when the file lacks the key); the value is
// escaped. A password row shows an empty input whatever the file holds.
std::string kivs_settings_form_row(const config_field *row, std::string_view value);

// The export note, appended to *out.
void export_config(std::string *out);
