"""A pyodbc reader whose serving process is killed in the middle of a result.

usage: reader.py DSN {next|scroll}

Runs the query, reads five rows (fetchone; for "scroll" every other row is
passed over by cursor.skip(1), SQLFetchScroll, and the row after it must
be the next one), prints "paused 5" and waits for a line on standard input;
then reads on. The error pyodbc raises is printed as "failed after N: STATE",
the end as "end N". Then a new connection runs the query to its end:
"again N". Exits 0 unless a row read is not the one expected.
"""
import signal
import sys

import pyodbc

# Python ignores SIGPIPE for its own writes; the default lets a write of the
# driver to a vanished peer end the process, as it would any other program.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)

QUERY = "SELECT id, label FROM kr_rows ORDER BY id"
dsn, way = sys.argv[1], sys.argv[2]
wrong = []


def step(cur, n):
    """The next row: True when there was one."""
    if way == "scroll" and n % 2 == 0:
        cur.skip(1)
        return True
    row = cur.fetchone()
    if row is None:
        return False
    if row[0] != n + 1 or row[1] != "row %04d" % (n + 1):
        wrong.append("row %d: %r" % (n + 1, tuple(row)))
    return True


cnxn = pyodbc.connect("DSN=" + dsn)
cur = cnxn.cursor()
cur.execute(QUERY)
n = 0
while n < 5 and step(cur, n):
    n += 1
print("paused", n, flush=True)
sys.stdin.readline()
try:
    while step(cur, n):
        n += 1
    print("end", n)
except pyodbc.Error as e:
    print("failed after %d: %s" % (n, e.args[0]))
try:
    cur.close()
    cnxn.close()
except pyodbc.Error as e:
    print("closing: %s" % e.args[0])

again = pyodbc.connect("DSN=" + dsn)
rows = again.cursor().execute(QUERY).fetchall()
print("again", len(rows))
again.close()
if wrong:
    print("\n".join(wrong))
sys.exit(1 if wrong else 0)
