<?php
// PHP's ODBC catalog functions on the test's fixture schema.
//
// usage: php catalog_php.php DSN {sqlite|pg}
//
// Prints odbc_tables, odbc_columns and odbc_primarykeys (narrowed to the
// fixture's ct_ objects by name patterns) and a typed SELECT, each result
// with odbc_field_name, odbc_field_type and odbc_field_len of every column
// and its rows. Meant to be compared between a data source and its bridge.
[, $dsn, $kind] = $argv;
$c = odbc_connect("DSN=$dsn", "", "");
if (!$c) {
    echo "connect: ", odbc_error(), " ", odbc_errormsg(), "\n";
    exit(1);
}

function show($c, $title, $r)
{
    echo "== $title\n";
    if (!$r) {
        echo "error: ", odbc_error($c), " ", odbc_errormsg($c), "\n";
        return;
    }
    $n = odbc_num_fields($r);
    for ($i = 1; $i <= $n; $i++) {
        echo "column: ", odbc_field_name($r, $i), " ", odbc_field_type($r, $i), " ", odbc_field_len($r, $i), "\n";
    }
    while (($row = odbc_fetch_array($r)) !== false) {
        echo "row: ", json_encode($row, JSON_UNESCAPED_UNICODE), "\n";
    }
}

show($c, "odbc_tables", odbc_tables($c, null, null, "ct_%"));
show($c, "odbc_tables of type TABLE", odbc_tables($c, null, null, "ct_%", "TABLE"));
show($c, "odbc_columns ct_orders", odbc_columns($c, null, null, "ct_orders"));
show($c, "odbc_columns ct_MixedCase", odbc_columns($c, null, null, "ct_MixedCase", "%"));
show($c, "odbc_primarykeys ct_orders", odbc_primarykeys($c, null, "", "ct_orders"));
show($c, "odbc_primarykeys ct_customers", odbc_primarykeys($c, null, "", "ct_customers"));
show($c, "typed select", odbc_exec($c,
    "SELECT o.id, o.customer_id, o.amount, o.placed, o.note, c.name, c.joined "
    . "FROM ct_orders o JOIN ct_customers c ON c.id = o.customer_id ORDER BY o.id"));
odbc_close($c);
