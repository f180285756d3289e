<?php
// The failure table (failures.txt) through PHP's odbc extension (an ODBC 2
// application): each case's odbc_error and odbc_errormsg, or its rows; one
// line per execution.
//
// usage: php failures.php DSN
$c = odbc_connect($argv[1], '', '') or exit("connect: " . odbc_errormsg() . "\n");
foreach (file(__DIR__ . '/failures.txt', FILE_IGNORE_NEW_LINES) as $line) {
    if ($line === '' || $line[0] === '#')
        continue;
    [$name, $sql, $how] = explode('|', $line);
    $s = $how === 'param' ? @odbc_prepare($c, $sql) : null;
    foreach ($how === 'param' ? [1, 2] : [1] as $run) {
        $r = $how === 'param' ? ($s && @odbc_execute($s, [1]) ? $s : false) : @odbc_exec($c, $sql);
        if (!$r) {
            echo "$name: ", odbc_error($c), " ", odbc_errormsg($c), "\n";
            continue;
        }
        if ($how === 'short')
            odbc_longreadlen($r, 5);
        $rows = [];
        while (odbc_fetch_row($r)) {
            $row = [];
            for ($i = 1; $i <= odbc_num_fields($r); ++$i)
                $row[] = addcslashes(odbc_result($r, $i) ?? 'NULL', "\0..\37");
            $rows[] = implode(',', $row);
        }
        echo "$name: ok ", implode(';', $rows), "\n";
    }
}
odbc_close($c);
