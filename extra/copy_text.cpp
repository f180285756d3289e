// The truncating string copy that every text of the conversions goes through.
#include <cstring>

#include "qmextra.h"

extern "C" int copy_str_bufferl(char *target, SQLLEN size, SQLLEN *full_length, const char *text)
{
    const std::size_t length = text ? std::strlen(text) : 0;
    if (full_length)
        *full_length = static_cast<SQLLEN>(length);
    if (!target || size < 1)
        return length > 0 ? 1 : 0;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t copied = length < room ? length : room;
    if (copied > 0)
        std::memcpy(target, text, copied);
    target[copied] = '\0';
    return copied < length ? 1 : 0;
}
