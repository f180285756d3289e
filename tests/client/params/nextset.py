# pyodbc's nextset() over two result sets of one batch, printing each set's
# columns and rows and what ended the walk.
#
# usage: nextset.py DSN
import sys

import pyodbc

cursor = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True).cursor()
try:
    cursor.execute("SELECT 1 AS a; SELECT 2 AS b")
except pyodbc.Error as e:
    print("refused", e.args[0], e.args[1].split("]")[-1])
    sys.exit(0)
while True:
    print("columns", [d[0] for d in cursor.description], "rows", [tuple(r) for r in cursor.fetchall()])
    if not cursor.nextset():
        break
print("no more sets")
