<?php
// A PHP ODBC reader whose serving process is killed in the middle of a
// result.
//
// usage: php reader.php DSN {next|scroll}
//
// Runs the query ("next": on a forward-only cursor, odbc_fetch_row without
// row numbers; "scroll": on a static cursor, odbc_fetch_row with the number
// of each row), fetches five rows, prints "paused 5" and waits for a line on
// standard input; then fetches on. PHP's fetch functions answer a failure
// with false alone, as they answer the end: when fewer rows came than the
// table holds, the next statement on the connection tells why, printed as
// "failed after N: STATE"; else "end N". Then a new connection runs the
// query to its end: "again N". Exits 0 unless a row read is not the one
// expected.
[$script, $dsn, $way] = $argv;
$query = 'SELECT id, label FROM kr_rows ORDER BY id';
ini_set('odbc.default_cursortype', $way === 'scroll' ? '3' : '0');
$wrong = [];

$c = odbc_connect($dsn, '', '') or exit("connect: " . odbc_errormsg() . "\n");
$r = odbc_exec($c, $query) or exit("exec: " . odbc_errormsg($c) . "\n");
$n = 0;
$step = function () use ($r, $way, &$n, &$wrong) {
    if (!($way === 'scroll' ? odbc_fetch_row($r, $n + 1) : odbc_fetch_row($r)))
        return false;
    ++$n;
    $id = odbc_result($r, 1);
    $label = odbc_result($r, 2);
    if ((int)$id !== $n || $label !== sprintf('row %04d', $n))
        $wrong[] = "row $n: $id $label";
    return true;
};
while ($n < 5 && $step()) {
}
echo "paused $n\n";
fgets(STDIN);
while ($step()) {
}
$count = odbc_exec($c, 'SELECT COUNT(*) FROM kr_rows');
if ($count && odbc_fetch_row($count) && (int)odbc_result($count, 1) === $n)
    echo "end $n\n";
else
    echo "failed after $n: ", odbc_error($c), "\n";
odbc_free_result($r);
odbc_close($c);

$again = odbc_connect($dsn, '', '') or exit("connect again: " . odbc_errormsg() . "\n");
$all = odbc_exec($again, $query) or exit("again: " . odbc_errormsg($again) . "\n");
$rows = 0;
while (odbc_fetch_row($all))
    ++$rows;
echo "again $rows\n";
odbc_close($again);
foreach ($wrong as $w)
    echo "$w\n";
exit($wrong ? 1 : 0);
