"""A pyodbc reader of the fetch fixture (fa_typed, fa_long), printing what
pyodbc hands the application, for comparison against another data source.

usage: fetch_pyodbc.py DSN {sqlite|pg} [SECTION...]

Sections (all when none is named), each on a cursor of its own (a statement
handle of its own):
  numbers  cursor.description; the typed rows without text or bytes by
           fetchone, fetchmany(7), cursor.skip(3) (inside a block of
           twenty) and fetchall, each value with its Python type; what a
           fetch and a skip past the end give
  text     the VARCHAR labels (on PostgreSQL the driver's wide columns)
  wide     the labels again with SQL_CHAR columns decoded as UTF-16, so
           that pyodbc reads them as SQL_C_WCHAR
  bytes    the short binary values
  long     the 100 KB text by length, digest and its ends
  sets     on PostgreSQL, the result sets of a two-SELECT batch by nextset()
  error    a statement naming a column that is not there: its SQLSTATE and
           message
  connect  nothing: what pyodbc itself asks at connecting, for counting
           the calls of a section
"""
import hashlib
import sys

import pyodbc

dsn, kind = sys.argv[1], sys.argv[2]
sections = sys.argv[3:] or ["numbers", "text", "wide", "bytes", "long", "sets", "error"]


def show(value):
    if isinstance(value, (bytes, bytearray)):
        return "%s:%s" % (type(value).__name__, value.hex())
    return "%s:%r" % (type(value).__name__, value)


def print_rows(how, rows):
    for row in rows:
        print(how, " ".join(show(v) for v in row))


def describe(cur):
    for d in cur.description:
        print("column", d[0], d[1].__name__, d[2], d[3], d[4], d[5], d[6])


def error(e):
    return "%s %s" % (type(e).__name__, " | ".join(str(a) for a in e.args))


def numbers(cur):
    cur.execute("SELECT id, big, amount, day, moment FROM fa_typed ORDER BY id")
    describe(cur)
    print_rows("fetchone", [cur.fetchone() for _ in range(3)])
    print_rows("fetchmany", cur.fetchmany(7))
    cur.skip(3)  # rows 11 to 13, inside the first block
    print_rows("after-skip", [cur.fetchone()])
    print_rows("fetchall", cur.fetchall())
    print("past the end", cur.fetchone())
    try:
        cur.skip(1)
        print("skip past the end: no error")
    except pyodbc.Error as e:
        print("skip past the end:", error(e))


def text(cur):
    cur.execute("SELECT id, label FROM fa_typed ORDER BY id")
    describe(cur)
    print_rows("text", cur.fetchall())


def wide(cur):
    cnxn.setdecoding(pyodbc.SQL_CHAR, encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
    cur.execute("SELECT id, label, amount FROM fa_typed ORDER BY id")
    describe(cur)
    print_rows("wide", cur.fetchall())
    cnxn.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8", ctype=pyodbc.SQL_CHAR)


def binary(cur):
    cur.execute("SELECT id, data FROM fa_typed ORDER BY id")
    describe(cur)
    print_rows("bytes", cur.fetchall())


def long_text(cur):
    cur.execute("SELECT id, body FROM fa_long")
    describe(cur)
    for key, body in cur.fetchall():
        data = body.encode("utf-8")
        print("long", key, len(body), len(data), hashlib.sha256(data).hexdigest(), repr(body[:40]), repr(body[-40:]))


def result_sets(cur):
    if kind != "pg":
        return
    cur.execute("SELECT id, label FROM fa_typed WHERE id <= 3 ORDER BY id; "
                "SELECT day, moment, amount FROM fa_typed WHERE id BETWEEN 40 AND 45 ORDER BY id")
    result = 1
    while True:
        describe(cur)
        print_rows("set %d" % result, cur.fetchall())
        if not cur.nextset():
            break
        result += 1
    print("result sets", result)


def bad_column(cur):
    try:
        cur.execute("SELECT id, no_such_column FROM fa_typed")
    except pyodbc.Error as e:
        print("bad column:", error(e))


readers = {"numbers": numbers, "text": text, "wide": wide, "bytes": binary, "long": long_text,
           "sets": result_sets, "error": bad_column, "connect": lambda cur: None}
cnxn = pyodbc.connect("DSN=" + dsn, autocommit=True)
for section in sections:
    cur = cnxn.cursor()
    readers[section](cur)
    cur.close()
cnxn.close()
