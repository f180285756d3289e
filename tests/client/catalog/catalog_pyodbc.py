"""pyodbc's catalog calls on the test's fixture schema.

usage: catalog_pyodbc.py DSN {sqlite|pg}

Prints, for each of pyodbc's catalog methods, cursor.description and the
rows, narrowed to the fixture's own ct_ objects by name patterns; then the
description and row of a typed SELECT. A method the driver refuses prints
the error pyodbc raised. The output is meant to be compared between a data
source and its bridge: it prints what pyodbc got, nothing is judged here.

On PostgreSQL the connection is made by the narrow SQLDriverConnect
(ansi=True): psqlODBC describes text as SQL_WVARCHAR and the like only to an
application that connected by SQLDriverConnectW, and the serving process
connects its driver narrow, so a wide connection would see wide types
directly and narrow ones through the bridge.
"""
import sys

import pyodbc

dsn, kind = sys.argv[1], sys.argv[2]
cnxn = pyodbc.connect("DSN=" + dsn, autocommit=True, ansi=(kind == "pg"))


def show(title, call):
    print("==", title)
    cur = cnxn.cursor()
    try:
        call(cur)
    except pyodbc.Error as e:
        print("error:", e.args[0], e.args[1])
        return
    for d in cur.description or []:
        print("column:", d)
    for row in cur.fetchall():
        print("row:", tuple(row))


show("tables", lambda c: c.tables(table="ct_%"))
show("tables of type TABLE", lambda c: c.tables(table="ct_%", tableType="TABLE"))
show("columns ct_orders", lambda c: c.columns(table="ct_orders"))
show("columns ct_MixedCase", lambda c: c.columns(table="ct_MixedCase"))
show("columns ct_orders.amount", lambda c: c.columns(table="ct_orders", column="amount"))
show("primaryKeys", lambda c: c.primaryKeys("ct_orders"))
show("foreignKeys of ct_customers", lambda c: c.foreignKeys(table="ct_customers"))
show("foreignKeys into ct_orders", lambda c: c.foreignKeys(foreignTable="ct_orders"))
show("statistics", lambda c: c.statistics("ct_orders"))
show("statistics unique", lambda c: c.statistics("ct_orders", unique=True))
show("procedures", lambda c: c.procedures(procedure="ct_%"))
show("procedureColumns", lambda c: c.procedureColumns(procedure="ct_adjust"))
show("rowIdColumns", lambda c: c.rowIdColumns("ct_orders"))
show("rowVerColumns", lambda c: c.rowVerColumns("ct_orders"))
show("getTypeInfo", lambda c: c.getTypeInfo())
show("getTypeInfo SQL_TYPE_TIMESTAMP", lambda c: c.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP))
show("typed select", lambda c: c.execute(
    "SELECT o.id, o.customer_id, o.amount, o.placed, o.note, c.name, c.joined "
    "FROM ct_orders o JOIN ct_customers c ON c.id = o.customer_id ORDER BY o.id"))
cnxn.close()
