# The SQLite database behind the data source that the browsing tests browse
# (http_browse/browse.rows, browser/run_browser.sh). Sourced, not run.
#
#   people_db FILE [SQL]   makes the database FILE with the table people and
#                          then runs SQL (each caller's own tables and values)
#
# people: id, name, note; 25 rows "person 1" .. "person 25" with notes
# "note 1" ..., except the note of row 1, PEOPLE_SIXTY (60 characters, which a
# page shows cut to 49), the name of row 2, "<b>", and the note of row 3,
# NULL.

PEOPLE_SIXTY=$(printf '0123456789%.0s' {1..6})

people_db() {
  local file=$1 more=${2:-}
  sqlite3 "$file" <<SQL
CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25)
INSERT INTO people SELECT i, 'person ' || i, 'note ' || i FROM n;
UPDATE people SET note = '$PEOPLE_SIXTY' WHERE id = 1;
UPDATE people SET name = '<b>' WHERE id = 2;
UPDATE people SET note = NULL WHERE id = 3;
$more
SQL
}
