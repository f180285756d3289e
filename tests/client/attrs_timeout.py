"""A pyodbc application whose cursors carry a query timeout (cnxn.timeout).

usage: attrs_timeout.py DSN

Inserts two rows by parameters into sa_timeout (made by the caller, with
the rows 1 'alpha' and 2 'beta'), reads every row back and prints one line
per row, then the count; each cursor is made after the timeout was set, so
pyodbc sets SQL_ATTR_QUERY_TIMEOUT on each.
"""
import sys

import pyodbc

cnxn = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
cnxn.timeout = 30
cur = cnxn.cursor()
cur.execute("INSERT INTO sa_timeout (id, label) VALUES (?, ?)", 3, "gamma")
cur.execute("INSERT INTO sa_timeout (id, label) VALUES (?, ?)", 4, None)
cur.close()
cur = cnxn.cursor()
for row in cur.execute("SELECT id, label FROM sa_timeout ORDER BY id"):
    print(row.id, row.label)
print("rows", cnxn.cursor().execute("SELECT COUNT(*) FROM sa_timeout").fetchone()[0])
print("timeout", cnxn.timeout)
cnxn.close()
