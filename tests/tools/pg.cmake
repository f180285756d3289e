# PostgreSQL test cluster fixture (defined by tests/tools/pg.cmake).
