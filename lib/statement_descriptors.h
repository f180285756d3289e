// Which statement slots a descriptor fills: a statement's current APD, ARD,
// IPD and IRD are its implicit descriptors or user descriptors of the same
// connection.
#pragma once

#include "client_handles.h"

// Which of a statement's current descriptors desc is: 1 with *type 0 APD,
// 1 ARD, 2 IPD, 3 IRD (the first statement of the connection that holds it);
// 0 when no statement holds it; -1 for an invalid descriptor or connection.
int get_descriptor_type(client_desc *desc, int *type);

// Every statement of desc's connection that uses desc as its APD or ARD goes
// back to its implicit one; for a user descriptor that is going away.
void kivc_restore_implicit_descs(client_desc *desc);
