# The failure table (failures.txt) through pyodbc: each case's SQLSTATE and
# message as pyodbc's exception gives them, or its rows and the warnings
# the statement left in cursor.messages; one line per execution.
#
# usage: python3 failures.py DSN
import os
import sys

import pyodbc

here = os.path.dirname(os.path.abspath(__file__))
cases = [line.rstrip("\n").split("|") for line in open(os.path.join(here, "failures.txt"))
         if line.strip() and not line.startswith("#")]
connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
cursor = connection.cursor()
for name, sql, how in cases:
    for params in ([(1,), (1,)] if how == "param" else [()]):
        try:
            cursor.execute(sql, *params)
            rows = [tuple(r) for r in cursor.fetchall()] if cursor.description else []
            print(f"{name}: ok {rows} warnings {cursor.messages}")
        except pyodbc.Error as e:
            print(f"{name}: {e.args[0]} {e.args[1]}")
connection.close()
