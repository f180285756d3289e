<?php
// An ODBC 2 application through PHP's odbc extension: the columns' names
// and types, rows fetched by row number out of order and their values by
// column number and by name, autocommit off with a rollback and a commit,
// and odbc_error and odbc_errormsg after failures.
//
// usage: php odbc_app.php DSN (the table o2_app made by the test)
ini_set('odbc.default_cursortype', '3');  // a static cursor: rows by number
$c = odbc_connect($argv[1], '', '') or exit("connect: " . odbc_error() . " " . odbc_errormsg() . "\n");
$count = function () use ($c) {
    $r = odbc_exec($c, 'SELECT COUNT(*) FROM o2_app');
    odbc_fetch_row($r);
    echo "rows ", odbc_result($r, 1), "\n";
    odbc_free_result($r);
};

$r = odbc_exec($c, 'SELECT id, label, amount FROM o2_app ORDER BY id');
$fields = odbc_num_fields($r);
echo "fields $fields\n";
for ($i = 1; $i <= $fields; ++$i)
    echo odbc_field_name($r, $i), " ", odbc_field_type($r, $i), " ", odbc_field_len($r, $i), "\n";
foreach ([3, 1, 4, 2, 9] as $n) {
    if (odbc_fetch_row($r, $n))
        echo "row $n: ", odbc_result($r, 1), " ", odbc_result($r, 'label'), " ", odbc_result($r, 'amount'), "\n";
    else
        echo "row $n: none\n";
}
odbc_free_result($r);

odbc_autocommit($c, false);
echo "autocommit ", (int)odbc_autocommit($c), "\n";
odbc_exec($c, "INSERT INTO o2_app VALUES (10, 'rolled back', 1.50)");
$count();
odbc_rollback($c);
$count();
odbc_exec($c, "INSERT INTO o2_app VALUES (11, 'committed', 2.25)");
odbc_commit($c);
odbc_autocommit($c, true);
echo "autocommit ", (int)odbc_autocommit($c), "\n";
$count();

foreach (['SELECT nothing FROM o2_app', "INSERT INTO o2_app VALUES (1, 'again', 0)", 'SELEC 1'] as $sql) {
    $x = @odbc_exec($c, $sql);
    echo $x ? "ok" : "failed", ": ", odbc_error($c), " ", odbc_errormsg($c), "; last ", odbc_error(), "\n";
}
odbc_close($c);
