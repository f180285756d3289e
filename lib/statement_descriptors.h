// Which statement slots a descriptor fills: a statement's current APD, ARD,
// IPD and IRD are its implicit descriptors or user descriptors of the same
// connection.
#pragma once

#include "client_handles.h"

// Every statement of desc's connection that uses desc as its APD or ARD goes
// back to its implicit one; for a user descriptor that is going away.
void kivc_restore_implicit_descs(client_desc *desc);
