<?php
// A PHP reader of the fetch fixture (fa_typed, fa_long) through php-odbc,
// printing what the application is handed, for comparison against another
// data source.
//
// usage: php fetch_php.php DSN
//
// Prints each result's field names, types and lengths; the typed rows by
// odbc_fetch_row without a row number and odbc_result by position and by
// name; rows picked by number (forwards, backwards, the last, past the
// end); the binary values; the 100 KB text with odbc_longreadlen below its
// length and above it; and a failing statement's SQLSTATE and text.

$dsn = $argv[1];
$db = odbc_connect($dsn, '', '');
if (!$db) {
    echo "connect: ", odbc_error(), " ", odbc_errormsg(), "\n";
    exit(1);
}

function show($v)
{
    return $v === null ? 'null' : ($v === false ? 'false' : "'" . $v . "'");
}

function run($db, $sql)
{
    $r = odbc_exec($db, $sql);
    if (!$r) {
        echo "exec: ", odbc_error($db), " ", odbc_errormsg($db), "\n";
        exit(1);
    }
    for ($i = 1; $i <= odbc_num_fields($r); ++$i)
        echo "field ", odbc_field_name($r, $i), " ", odbc_field_type($r, $i), " ", odbc_field_len($r, $i), " ",
            odbc_field_scale($r, $i), "\n";
    return $r;
}

function row_text($r, $mode)
{
    $cells = [];
    for ($i = 1; $i <= odbc_num_fields($r); ++$i) {
        $v = odbc_result($r, $i);
        $cells[] = show($mode == 'hex' && is_string($v) ? bin2hex($v) : $v);
    }
    return implode(' ', $cells);
}

$typed = 'SELECT id, big, amount, label, day, moment FROM fa_typed ORDER BY id';

$r = run($db, $typed);
while (odbc_fetch_row($r))
    echo "next ", row_text($r, 'text'), " label ", show(odbc_result($r, 'label')), "\n";
odbc_free_result($r);

$r = run($db, $typed);
foreach ([5, 6, 1, 45, 20, 46, 3] as $n) {
    $got = odbc_fetch_row($r, $n);
    echo "row $n: ", $got ? row_text($r, 'text') : 'none ' . odbc_error($db), "\n";
}
echo "then next: ", odbc_fetch_row($r) ? row_text($r, 'text') : 'none', "\n";
odbc_free_result($r);

$r = run($db, 'SELECT id, data FROM fa_typed ORDER BY id');
while (odbc_fetch_row($r))
    echo "bytes ", row_text($r, 'hex'), "\n";
odbc_free_result($r);

foreach ([1000, 200000] as $length) {
    $r = run($db, 'SELECT id, body FROM fa_long');
    odbc_longreadlen($r, $length);
    odbc_fetch_row($r);
    $body = odbc_result($r, 2);
    echo "longreadlen $length: id ", odbc_result($r, 1), " length ", strlen($body), " ", hash('sha256', $body), " ",
        show(substr($body, 0, 30)), " ", show(substr($body, -30)), "\n";
    odbc_free_result($r);
}

$r = @odbc_exec($db, 'SELECT id, no_such_column FROM fa_typed');
echo "bad column: ", $r ? 'ran' : odbc_error($db) . " " . odbc_errormsg($db), "\n";
odbc_close($db);
