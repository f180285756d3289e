# DBD::ODBC's catalog methods on the test's fixture schema.
#
# usage: perl catalog_dbi.pl DSN {sqlite|pg}
#
# Prints each catalog statement's NAME and TYPE and its rows, narrowed to the
# fixture's own ct_ objects by name patterns; type_info_all; NAME, TYPE,
# PRECISION, SCALE and NULLABLE of a typed SELECT; then values bound to a
# prepared INSERT (left to DBD::ODBC to type, which asks SQLDescribeParam)
# and read back (and deleted again). Meant to be compared between a data source and its bridge.
use strict;
use warnings;
use DBI qw(:sql_types);

my ($dsn, $kind) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn", undef, undef, {RaiseError => 0, PrintError => 0, AutoCommit => 1})
  or die "connect: $DBI::errstr\n";

sub shown { my ($v) = @_; return defined $v ? "'$v'" : 'undef' }
sub list { my ($a) = @_; return '[' . join(', ', map { shown($_) } @{$a || []}) . ']' }

sub error { my ($h) = @_; return 'error: ' . ($h->state // '') . ' ' . ($h->errstr // '') . "\n" }

sub show {
    my ($title, $sth) = @_;
    print "== $title\n";
    if (!$sth) {
        print error($dbh);
        return;
    }
    print 'NAME: ', list($sth->{NAME}), "\n";
    print 'TYPE: ', list($sth->{TYPE}), "\n";
    while (my $row = $sth->fetchrow_arrayref) {
        print 'row: ', list($row), "\n";
    }
    print error($sth) if $sth->err;
}

show('table_info', $dbh->table_info(undef, undef, 'ct_%', undef));
show('table_info of type TABLE', $dbh->table_info(undef, undef, 'ct_%', 'TABLE'));
show('column_info ct_orders', $dbh->column_info(undef, undef, 'ct_orders', undef));
show('column_info ct_MixedCase', $dbh->column_info(undef, undef, 'ct_MixedCase', '%'));
show('primary_key_info', $dbh->primary_key_info(undef, undef, 'ct_orders'));
show('foreign_key_info', $dbh->foreign_key_info(undef, undef, 'ct_customers', undef, undef, 'ct_orders'));
show('foreign_key_info of the referencing table', $dbh->foreign_key_info(undef, undef, undef, undef, undef, 'ct_orders'));
show('statistics_info', $dbh->statistics_info(undef, undef, 'ct_orders', 0, 1));
show('statistics_info unique', $dbh->statistics_info(undef, undef, 'ct_orders', 1, 1));

print "== type_info_all\n";
my $all = $dbh->type_info_all;
if ($all) {
    my ($index, @types) = @$all;
    print 'index: ', join(', ', map { "$_=$index->{$_}" } sort keys %$index), "\n";
    print 'row: ', list($_), "\n" for @types;
} else {
    print error($dbh);
}

my $select = 'SELECT id, customer_id, amount, placed, note FROM ct_orders ORDER BY id';
my $sth = $dbh->prepare($select);
print "== typed select\n";
if ($sth && $sth->execute) {
    print "$_: ", list($sth->{$_}), "\n" for qw(NAME TYPE PRECISION SCALE NULLABLE);
    while (my $row = $sth->fetchrow_arrayref) {
        print 'row: ', list($row), "\n";
    }
} else {
    print error($sth || $dbh);
}

print "== bind_param\n";
my $insert = $dbh->prepare('INSERT INTO ct_orders (id, customer_id, amount, placed, note) VALUES (?, ?, ?, ?, ?)');
$dbh->do('DELETE FROM ct_orders WHERE id = 501');
if ($insert) {
    $insert->bind_param(1, 501);
    $insert->bind_param(2, 2);
    $insert->bind_param(3, '-1234.56');
    $insert->bind_param(4, '2024-02-29 13:45:10', SQL_TYPE_TIMESTAMP);
    $insert->bind_param(5, 'bound by DBI');
    print 'execute: ', shown($insert->execute), "\n";
    print error($insert) if $insert->err;
    my $back = $dbh->selectrow_arrayref('SELECT id, customer_id, amount, placed, note FROM ct_orders WHERE id = 501');
    print 'read back: ', list($back), "\n";
    $dbh->do('DELETE FROM ct_orders WHERE id = 501');
} else {
    print error($dbh);
}
$dbh->disconnect;
