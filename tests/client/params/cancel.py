# pyodbc's cursor.cancel() from a second thread while the first runs a
# 3-second query on the same statement, then the next query on the same
# connection. Prints what cancel() answered, how the query ended and what
# the next one read.
#
# usage: cancel.py DSN
import sys
import threading
import time

import pyodbc

connection = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
cursor = connection.cursor()
ended = {}


def run():
    start = time.monotonic()
    try:
        cursor.execute("SELECT pg_sleep(3)")
        cursor.fetchall()
        ended["how"] = "completed"
    except pyodbc.Error as e:
        ended["how"] = "failed " + e.args[0]
    ended["seconds"] = time.monotonic() - start


worker = threading.Thread(target=run)
worker.start()
time.sleep(0.7)
try:
    cursor.cancel()
    print("cancel: success")
except pyodbc.Error as e:
    print("cancel:", e.args[0], e.args[1])
worker.join(30)
print("query ended:", not worker.is_alive(), ended.get("how"), "within %d s" % (ended.get("seconds", 99) + 1))
print("next query:", connection.cursor().execute("SELECT 42").fetchone()[0])
