# A failure of the bridge itself through pyodbc: connects with the
# connection string given; with "wait", prints "connected", waits for a
# line on standard input and runs a query. Prints the exception's state and
# message (pyodbc joins every record), or "ok".
#
# usage: python3 connect.py CONNECTION-STRING [wait]
import sys

import pyodbc

try:
    connection = pyodbc.connect(sys.argv[1], autocommit=True)
    if len(sys.argv) > 2:
        print("connected", flush=True)
        sys.stdin.readline()
        connection.cursor().execute("SELECT 1").fetchall()
    print("ok")
except pyodbc.Error as e:
    print(f"{e.args[0]} {e.args[1]}")
