// The exported entry points on descriptor handles. Each opens the frame and
// calls one worker (descriptors.h).
#include <sql.h>
#include <sqlext.h>

#include "descriptors.h"
#include "entry_frame.h"
#include "kiv_names.h"

extern "C" {

// Copies one descriptor to another with the source as the frame's handle: its diagnostics are
// cleared, and the errors the frame posts go to it.
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle)
{
    kivc_frame f(KIVC_HANDLE_DESC, SourceDescHandle, "SQLCopyDesc", 0, "%s(%p,%p)\n", "SQLCopyDesc",
                 SourceDescHandle, TargetDescHandle);
    // The frame has checked the source, its owning connection and that connection's link. The
    // target has had no check yet and goes on as a raw handle.
    return f.run([&] { return kiv_SQLCopyDesc(f.desc(), TargetDescHandle); });
}

// Reads one field. Before the worker runs, check() also requires a valid owning connection with an
// RPC link; otherwise the call returns SQL_ERROR with an HY000 record on the descriptor, its text
// ending in "(GetDescField)".
SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER *StringLength)
{
    // The arguments are evaluated before the constructor tests the log bit, so
    // log_descriptor_field runs on each call, even with logging off. Keep it cheap and free of
    // side effects.
    kivc_frame f(KIVC_HANDLE_DESC, DescriptorHandle, "SQLGetDescField", 0, "SQLGetDescField(%p,%d,%d[%s],%p,%ld,%p)\n",
                 DescriptorHandle, RecNumber, FieldIdentifier, log_descriptor_field(FieldIdentifier, nullptr, 2),
                 static_cast<const void *>(Value), static_cast<long>(BufferLength),
                 static_cast<const void *>(StringLength));
    return f.run([&] {
        return kiv_SQLGetDescField(f.desc(), RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
    });
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR *Name,
                                SQLSMALLINT BufferLength, SQLSMALLINT *StringLength, SQLSMALLINT *Type,
                                SQLSMALLINT *SubType, SQLLEN *Length, SQLSMALLINT *Precision, SQLSMALLINT *Scale,
                                SQLSMALLINT *Nullable)
{
    kivc_frame f(KIVC_HANDLE_DESC, DescriptorHandle, "SQLGetDescRec", 0,
                 "SQLGetDescRec(%p,%d,%p,%d,%p,%p,%p,%p,%p,%p,%p)\n", DescriptorHandle, RecNumber,
                 static_cast<const void *>(Name), BufferLength, static_cast<const void *>(StringLength),
                 static_cast<const void *>(Type), static_cast<const void *>(SubType), static_cast<const void *>(Length),
                 static_cast<const void *>(Precision), static_cast<const void *>(Scale),
                 static_cast<const void *>(Nullable));
    return f.run([&] {
        // Hands the output pointers on as the caller gave them, without testing for null; which of
        // them may be omitted is the worker's decision.
        return kiv_SQLGetDescRec(f.desc(), RecNumber, Name, BufferLength, StringLength, Type, SubType, Length,
                                 Precision, Scale, Nullable);
    });
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength)
{
    // Value can be an integer carried in the pointer or a real address, depending on the field. It
    // is printed with %p and never followed here.
    kivc_frame f(KIVC_HANDLE_DESC, DescriptorHandle, "SQLSetDescField", 0, "SQLSetDescField(%p,%d,%d[%s],%p,%ld)\n",
                 DescriptorHandle, RecNumber, FieldIdentifier, log_descriptor_field(FieldIdentifier, nullptr, 2),
                 static_cast<const void *>(Value), static_cast<long>(BufferLength));
    // Which reading of Value applies is settled by FieldIdentifier in the worker, so both travel
    // together with the length unchanged.
    return f.run([&] { return kiv_SQLSetDescField(f.desc(), RecNumber, FieldIdentifier, Value, BufferLength); });
}

SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType,
                                SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data,
                                SQLLEN *StringLength, SQLLEN *Indicator)
{
    // Length is cast to long to match %ld, since the width of SQLLEN depends on the platform's
    // ODBC headers.
    kivc_frame f(KIVC_HANDLE_DESC, DescriptorHandle, "SQLSetDescRec", 0,
                 "SQLSetDescRec(%p,%d,%d,%d,%ld,%d,%d,%p,%p,%p)\n", DescriptorHandle, RecNumber, Type, SubType,
                 static_cast<long>(Length), Precision, Scale, static_cast<const void *>(Data),
                 static_cast<const void *>(StringLength), static_cast<const void *>(Indicator));
    return f.run([&] {
        // Data, StringLength and Indicator are addresses of the application's buffers that ODBC
        // uses later, at execute or fetch time. They are passed on as addresses and not read here.
        return kiv_SQLSetDescRec(f.desc(), RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength,
                                 Indicator);
    });
}

}  // extern "C"
