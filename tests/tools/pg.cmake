# PostgreSQL test cluster fixture.
#
# Tests that need a real PostgreSQL (and the SQLite data source beside it) ask
# for it with
#
#     qm_use_pg(<test name>)
#
# after the test is defined. ctest then runs the test pg_setup first, which
# starts a private cluster (tests/tools/pg-setup.sh) in ${QM_PG_DIR}, and the
# test pg_cleanup last, which stops it and removes the directory; ctest runs
# the cleanup also when tests failed, and pg_setup first removes what an
# interrupted run left there.
#
# ${QM_PG_DIR} lies outside the build tree, under /var/tmp, named after the
# build tree: the postgres user and the throwaway test users that serving
# processes switch to must reach it, and a checkout under a private home
# directory (/root is 0700) would hide it from them. The test gets in its
# environment:
#
#     ODBCINI=${QM_PG_DIR}/odbc.ini      DSNs qm_pg (PostgreSQL), qm_pg_upd (the same with
#                                        UpdatableCursors=1) and qm_sqlite, and
#                                        qm_bridge_pg, qm_bridge_pg_upd, qm_bridge_sqlite
#                                        through the client driver (server 127.0.0.1:8888,
#                                        user qmtest1); qm_bridge_pg_block and
#                                        qm_bridge_sqlite_block with BLOCKFETCHSIZE=20,
#                                        qm_bridge_pg_wide and qm_bridge_sqlite_wide with
#                                        BLOCKFETCHSIZE=20 and DISGUISEWIDE=1,
#                                        qm_bridge_pg_attrs and qm_bridge_sqlite_attrs
#                                        with IGNORESTMTATTRS=0 (the query timeout
#                                        swallowed by the client), qm_bridge_pg_threads
#                                        through the client driver registered with
#                                        Threading = 1
#     ODBCSYSINI=${QM_PG_DIR}            odbcinst.ini with the three drivers (the
#                                        client driver also as "Quillmar ODBC
#                                        Threading 1")
#     QM_PG_DIR=${QM_PG_DIR}             pg.env there has PGHOST, PGPORT, ...
#     LSAN_OPTIONS=suppressions=...      the outside drivers' own leaks (pg-lsan.supp)
#
# The cluster listens on 127.0.0.1 at a free port and on a Unix socket in
# ${QM_PG_DIR}/sock; a test running in tests/tools/sandbox.sh (its own network
# namespace) reaches it through the socket, which the DSN qm_pg uses. Run one
# such test by hand with:  ctest --test-dir BUILD -R 'pg_setup|NAME|pg_cleanup'
string(SHA256 qm_pg_key "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${qm_pg_key}" 0 16 qm_pg_key)
set(QM_PG_DIR /var/tmp/qm-pg-${qm_pg_key})

add_test(NAME pg_setup COMMAND ${CMAKE_CURRENT_LIST_DIR}/pg-setup.sh ${QM_PG_DIR} $<TARGET_FILE:qmkivclient>)
set_tests_properties(pg_setup PROPERTIES FIXTURES_SETUP pg TIMEOUT 180)
add_test(NAME pg_cleanup COMMAND ${CMAKE_CURRENT_LIST_DIR}/pg-cleanup.sh ${QM_PG_DIR})
set_tests_properties(pg_cleanup PROPERTIES FIXTURES_CLEANUP pg TIMEOUT 120)

function(qm_use_pg test)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED pg)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "ODBCINI=${QM_PG_DIR}/odbc.ini" "ODBCSYSINI=${QM_PG_DIR}" "QM_PG_DIR=${QM_PG_DIR}"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pg-lsan.supp")
endfunction()

# Tests that keep a write transaction open on the shared SQLite database
# (autocommit off) take this lock, so that they never wait out each other's
# transactions (SQLite locks the whole file while one is open).
function(qm_holds_sqlite_transactions test)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK qm_sqlite_write)
endfunction()
