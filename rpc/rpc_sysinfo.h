// The facts about this machine that a peer receives as negotiation
// parameters. Each returns a process-wide text that the next call of the
// same function overwrites; nothing fails (a system call that fails gives
// "undetermined").
#pragma once

// The operating system name (uname), cut to 49 characters.
const char *QMRPCGetSystemType() noexcept;

// The operating system release (uname), cut to 49 characters.
const char *QMRPCGetSystemInformation() noexcept;

// The machine name (uname), cut to 49 characters.
const char *QMRPCGetProcessorType() noexcept;

// The pointer size this side announces: "4", the protocol's own width (the
// runtime converts local widths itself).
const char *QMRPCGetPtrSize() noexcept;

// The SQLLEN size this side announces: "4", as for the pointer size.
const char *QMRPCGetSqlLenSize() noexcept;

// The number of processors online (sysconf), at least 1; for the server's
// information pages.
long QMRPCGetProcessorCount() noexcept;
