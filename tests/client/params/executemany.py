# pyodbc's executemany over 1000 rows of integers, non-ASCII text, decimals
# of varying scale, timestamps, bytes and None, read back whole; then a
# 200,000-character text and a 1 MB bytes value, which pyodbc sends at
# execution (SQL_C_WCHAR and SQL_C_BINARY through SQLPutData), read back by
# length and hash. Prints what the application sees, for the comparison of
# a direct run with a bridged one.
#
# usage: executemany.py DSN fast|plain
# Tables pa_rows (id, name, amount, at, raw) and pa_long (id, txt, raw) of
# the test that runs this.
import datetime
import decimal
import hashlib
import sys

import pyodbc

dsn, mode = sys.argv[1], sys.argv[2]
connection = pyodbc.connect("DSN=" + dsn, autocommit=False)
cursor = connection.cursor()
cursor.fast_executemany = mode == "fast"
# psqlODBC describes bytea parameters without a size, which an array
# binding cannot take: the size is given here as an application does.
cursor.setinputsizes([None, None, None, None, (pyodbc.SQL_VARBINARY, 20, 0)])

# The first row has the largest scale: pyodbc sizes the decimal column of
# its array from the first row.
scales = ["1.2345", "-12.5", "3.14", "700", "0.0001", "-99999999.9999"]
rows = []
for i in range(1, 1001):
    rows.append((
        i,
        "Grüße %d € 😀" % i if i % 7 else None,
        decimal.Decimal(scales[(i - 1) % 6]) if i % 5 else None,
        datetime.datetime(2023, 1, 1 + i % 28, i % 24, i % 60, (i * 7) % 60) if i % 6 else None,
        bytes([i % 256, (i * 7) % 256]) * (i % 10) if i % 3 else None,
    ))
try:
    cursor.executemany("INSERT INTO pa_rows (id, name, amount, at, raw) VALUES (?, ?, ?, ?, ?)", rows)
    print("executemany rowcount", cursor.rowcount)
    connection.commit()
except pyodbc.Error as e:
    print("executemany failed", e.args[0])
    connection.rollback()

cursor.execute("SELECT id, name, amount, at, raw FROM pa_rows ORDER BY id")
stored = cursor.fetchall()
print("rows", len(stored))
for r in stored:
    print(tuple(r))

text = "".join(chr(0x41 + i % 26) if i % 1000 else "é" for i in range(200000))
blob = bytes((i * 31 + 7) % 256 for i in range(1024 * 1024))
cursor = connection.cursor()
cursor.execute("INSERT INTO pa_long (id, txt, raw) VALUES (?, ?, ?)", 1, text, blob)
print("long rowcount", cursor.rowcount)
connection.commit()
cursor.execute("SELECT txt, raw FROM pa_long WHERE id = 1")
txt, raw = cursor.fetchone()
print("text", len(txt), hashlib.sha256(txt.encode()).hexdigest(), txt == text)
print("bytes", len(raw), hashlib.sha256(raw).hexdigest(), raw == blob)
