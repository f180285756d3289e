/* libqmextra: exact conversions between SQL_NUMERIC_STRUCT values and text,
   integers and doubles; intervals as text and as one signed count; today's
   date; a truncating string copy. The client's conversion of cached values
   calls it; nothing here keeps state except the date of the last
   current_year call, and nothing depends on the application's locale.

   Numerics: the magnitude is the 16 value bytes little-endian, sign 1 is
   positive and 0 negative, and the value is magnitude x 10^-scale. The
   routines that make or read one return QMX_OK or a mask of QMX_FRACTION
   (digits were dropped: the caller posts 01S07) and QMX_OVERFLOW (the value
   does not fit: 22003, and the output is left alone). */
#ifndef QMEXTRA_H
#define QMEXTRA_H

#include <sqltypes.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QMX_OK = 0, QMX_FRACTION = 1, QMX_OVERFLOW = 2 };

/* The numeric as text: "-" only for a non-zero negative value, a point with
   a digit before it for a positive scale ("0.05", "5.00"), zeros appended for
   a negative one ("1200"). Copied into target as copy_str_bufferl copies;
   *full_length (when given) receives the text's length. Returns 1 when the
   text was cut, 0 when it fitted, -1 for a null numeric (nothing written). */
int numeric_to_string(const SQL_NUMERIC_STRUCT *numeric, char *target, SQLLEN buffer_length, SQLLEN *full_length);

/* The numeric truncated toward zero, with its sign. QMX_FRACTION when
   non-zero digits after the point were dropped. */
int numeric_to_int(const SQL_NUMERIC_STRUCT *numeric, SQLINTEGER *out);
int numeric_to_bigint(const SQL_NUMERIC_STRUCT *numeric, SQLBIGINT *out);
/* The double nearest to the numeric's exact value; QMX_OK. */
int numeric_to_double(const SQL_NUMERIC_STRUCT *numeric, double *out);

/* value x 10^scale into *out, rounded half away from zero when the scale is
   negative (QMX_FRACTION when that dropped digits). A double is taken at its
   shortest decimal form that reads back as the same double (0.1 is 0.1, not
   0.1000000000000000055...). QMX_OVERFLOW for NaN, infinities, a magnitude
   of 2^128 or more and a scale outside -128..127. The precision is recorded
   as given when it is 1 to 38, else as 38; it is not enforced. A rounded
   zero is positive. */
int int_to_numeric(SQLINTEGER value, SQL_NUMERIC_STRUCT *out, SQLSMALLINT precision, SQLSMALLINT scale);
int bigint_to_numeric(SQLBIGINT value, SQL_NUMERIC_STRUCT *out, SQLSMALLINT precision, SQLSMALLINT scale);
int double_to_numeric(double value, SQL_NUMERIC_STRUCT *out, SQLSMALLINT precision, SQLSMALLINT scale);

/* The interval as text, in the form of its type (fields as decimal numbers,
   an optional leading "-"; f is the fraction as up to 9 digits without
   trailing zeros, absent when 0):
     YEAR y, MONTH m, DAY d, HOUR h, MINUTE m, SECOND s[.f],
     YEAR_TO_MONTH y-m, DAY_TO_HOUR d h, DAY_TO_MINUTE d h:mm,
     DAY_TO_SECOND d h:mm:ss[.f], HOUR_TO_MINUTE h:mm,
     HOUR_TO_SECOND h:mm:ss[.f], MINUTE_TO_SECOND m:ss[.f].
   Written into buffer as copy_str_bufferl writes (at most size - 1 bytes and
   a terminator). Returns the text's full length, or -1 (nothing written) for
   a null interval, a type outside 1 to 13 or a fraction of 10^9 or more. */
int interval_as_text(const SQL_INTERVAL_STRUCT *interval, char *buffer, SQLLEN size);

/* The interval as one signed count: months for the year-month types,
   seconds for the day-time ones (64 bits: a day count of 2^32 - 1 fits).
   *fraction (when given) receives the fraction's magnitude in nanoseconds;
   its sign is the interval's. 0 for a null interval or an unknown type. */
SQLBIGINT get_base_value(const SQL_INTERVAL_STRUCT *interval, SQLUINTEGER *fraction);

/* Today's local date. current_year reads the clock (one localtime_r);
   current_month and current_day give the month and day of that same reading,
   so a conversion that asks for year, then month, then day cannot be split
   by midnight. Without an earlier current_year they read the clock
   themselves. */
int current_year(void);
int current_month(void);
int current_day(void);

/* Copies text into target: at most size - 1 bytes and a terminator; nothing
   for a size below 1 or a null target. *full_length (when given) receives
   strlen(text) (a null text is ""). Returns 1 when not all of the text was
   copied, else 0. */
int copy_str_bufferl(char *target, SQLLEN size, SQLLEN *full_length, const char *text);

#ifdef __cplusplus
}
#endif

#endif
