<?php
// A failure of the bridge itself through PHP's odbc extension: connects
// with the connection string given; with "wait", prints "connected", waits
// for a line on standard input and runs a query. Prints odbc_error and
// odbc_errormsg, or "ok".
//
// usage: php connect.php CONNECTION-STRING [wait]
$c = @odbc_connect($argv[1], '', '');
if (!$c)
    exit("connect: " . odbc_error() . " " . odbc_errormsg() . "\n");
if (isset($argv[2])) {
    echo "connected\n";
    fgets(STDIN);
    if (!@odbc_exec($c, 'SELECT 1'))
        exit("exec: " . odbc_error($c) . " " . odbc_errormsg($c) . "\n");
}
echo "ok\n";
