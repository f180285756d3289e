"""A pyodbc application against a data source through the bridge.

usage: pyodbc_query.py DSN {sqlite|pg}

Connects, makes a table, inserts typed literals, reads them back as int,
Decimal (SQLite: its driver's text), str, date, datetime and None, checks rowcount and
cursor.description, commits and disconnects. Prints "ok" and exits 0, or
says what differed and exits 1. With the argument "syntax" instead of a
kind, runs a statement the database cannot parse and prints the error
pyodbc raised.
"""
import datetime
import decimal
import sys

import pyodbc

dsn, kind = sys.argv[1], sys.argv[2]
cnxn = pyodbc.connect("DSN=" + dsn, autocommit=False)
cur = cnxn.cursor()

if kind == "syntax":
    try:
        cur.execute("SELEC 1")
    except pyodbc.Error as e:
        print(e.args[0])
        print(e.args[1])
    cnxn.close()
    sys.exit(0)

timestamp_type = "TIMESTAMP" if kind == "pg" else "DATETIME"
cur.execute("DROP TABLE IF EXISTS py_typed")
cur.execute(
    "CREATE TABLE py_typed (id INTEGER, amount DECIMAL(10,2), label VARCHAR(40), "
    "day DATE, moment " + timestamp_type + ", missing VARCHAR(10))"
)
cur.execute(
    "INSERT INTO py_typed VALUES (7, 1234.56, 'Grüße, 東京', '2024-02-29', "
    "'2024-02-29 13:45:10', NULL)"
)
problems = []
if cur.rowcount != 1:
    problems.append("INSERT rowcount %r" % cur.rowcount)
cnxn.commit()

cur.execute("SELECT id, amount, label, day, moment, missing FROM py_typed")
names = [d[0] for d in cur.description]
if names != ["id", "amount", "label", "day", "moment", "missing"]:
    problems.append("description names %r" % names)
row = cur.fetchone()
expected = [
    7,
    decimal.Decimal("1234.56"),
    "Grüße, 東京",
    datetime.date(2024, 2, 29),
    datetime.datetime(2024, 2, 29, 13, 45, 10),
    None,
]
if kind == "sqlite":
    # SQLite's driver describes a DECIMAL column as text: pyodbc gives what
    # the driver gives, directly and through the bridge alike.
    expected[1] = "1234.56"
for name, got, want in zip(names, row, expected):
    if got != want or type(got) is not type(want):
        problems.append("%s: got %r (%s), want %r (%s)" % (name, got, type(got).__name__, want, type(want).__name__))
if cur.fetchone() is not None:
    problems.append("a second row")
if cur.description[0][1] is not int:
    problems.append("description type of id %r" % (cur.description[0][1],))

cur.execute("DELETE FROM py_typed")
if cur.rowcount != 1:
    problems.append("DELETE rowcount %r" % cur.rowcount)
cnxn.rollback()
cur.execute("SELECT COUNT(*) FROM py_typed")
if cur.fetchone()[0] != 1:
    problems.append("the rolled-back DELETE stayed")
cur.execute("DROP TABLE py_typed")
cnxn.commit()
cur.close()
cnxn.close()

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("ok")
