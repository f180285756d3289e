# DBD::ODBC's parameter paths, printing what the application sees, for the
# comparison of a direct run with a bridged one:
#   - execute_array with native arrays (odbc_array_operations) and
#     ArrayTupleStatus, set 4 breaking the table's unique key;
#   - a 100 KB value above odbc_putdata_start, which DBD::ODBC sends at
#     execution through SQLPutData, read back by length and hash;
#   - PostgreSQL only: bind_param_inout on a function's INOUT parameters
#     through {call f(?, ?)} and on a procedure's INOUT and OUT parameters
#     (DBD::ODBC binds every bind_param_inout as SQL_PARAM_INPUT_OUTPUT,
#     which psqlODBC passes to a function as an argument, so a function's
#     OUT parameter is not reachable from here), and a call with its text
#     input at execution;
#   - odbc_more_results over "SELECT 1; SELECT 2".
#
# usage: dbi.pl DSN
# Tables pa_arr (id primary key, label) and pa_long (id, txt, raw) and, on
# PostgreSQL, the routines pa_twice_io, pa_proc and pa_measure of the test.
use strict;
use warnings;
use DBI qw(:sql_types);
use Digest::SHA qw(sha256_hex);

my $dsn = shift or die "usage: dbi.pl DSN\n";
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn", undef, undef,
                       {RaiseError => 0, PrintError => 0, AutoCommit => 1, odbc_array_operations => 1})
    or die "connect: $DBI::errstr\n";
my ($dbms) = $dbh->get_info(17);  # SQL_DBMS_NAME
my $pg = $dbms =~ /PostgreSQL/;
$| = 1;

sub said { my ($h) = @_; return "err=" . ($h->err // '') . " state=" . ($h->state // '') }
sub stored { my ($sql) = @_;
    my $rows = $dbh->selectall_arrayref($sql);
    return join(",", map { join("=", map { $_ // 'NULL' } @$_) } @$rows) }

print "-- execute_array, set 4 breaks the key\n";
my $sth = $dbh->prepare("INSERT INTO pa_arr (id, label) VALUES (?, ?)");
my @status;
my ($tuples, $rows) = $sth->execute_array({ArrayTupleStatus => \@status},
                                          [1, 2, 3, 2, 5, 6], ['a', 'b', 'c', 'd', 'e', 'f']);
print "tuples=", $tuples // 'undef', " rows=", $rows // 'undef', " ", said($sth), "\n";
print "  status: ", join(" ", map { ref $_ ? "[$$_[1]]" : $_ } @status), "\n";
print "  stored: ", stored("SELECT id, label FROM pa_arr ORDER BY id"), "\n";
($tuples, $rows) = $sth->execute_array({ArrayTupleStatus => \@status}, [11, 12, 13], ['x', undef, 'z']);
print "tuples=", $tuples // 'undef', " rows=", $rows // 'undef', " ", said($sth), "\n";
print "  status: ", join(" ", map { ref $_ ? "[$$_[1]]" : $_ } @status), "\n";
print "  stored: ", stored("SELECT id, label FROM pa_arr WHERE id > 10 ORDER BY id"), "\n";

print "-- 100 KB above odbc_putdata_start\n";
my $big = join("", map { chr(65 + $_ % 26) } 0 .. 102399);
my $ins = $dbh->prepare("INSERT INTO pa_long (id, txt) VALUES (?, ?)");
$ins->bind_param(1, 2, {TYPE => SQL_INTEGER});
$ins->bind_param(2, $big, {TYPE => SQL_LONGVARCHAR});
print "execute=", $ins->execute // 'undef', " ", said($ins), "\n";
$dbh->{LongReadLen} = 200000;
my ($back) = $dbh->selectrow_array("SELECT txt FROM pa_long WHERE id = 2");
print "  read ", length($back // ''), " ", sha256_hex($back // ''), " same=", (($back // '') eq $big ? 1 : 0), "\n";

if ($pg) {
    print "-- bind_param_inout, function INOUT through {call}\n";
    my $call = $dbh->prepare("{call pa_twice_io(?, ?)}");
    my ($n, $label) = (21, 'in');
    $call->bind_param_inout(1, \$n, 20, {TYPE => SQL_INTEGER});
    $call->bind_param_inout(2, \$label, 100, {TYPE => SQL_VARCHAR});
    print "execute=", $call->execute // 'undef', " ", said($call), "\n";
    print "  n=$n label=", $label // 'undef', "\n";
    ($n, $label) = (-4, undef);
    print "execute=", $call->execute // 'undef', " ", said($call), "\n";
    print "  n=$n label=", $label // 'undef', "\n";

    print "-- bind_param_inout, procedure INOUT and OUT\n";
    my $proc = $dbh->prepare("CALL pa_proc(?, ?)");
    ($n, $label) = (8, 'unchanged');
    $proc->bind_param_inout(1, \$n, 20, {TYPE => SQL_INTEGER});
    $proc->bind_param_inout(2, \$label, 100, {TYPE => SQL_VARCHAR});
    print "execute=", $proc->execute // 'undef', " ", said($proc), "\n";
    print "  n=$n label=", $label // 'undef', "\n";

    print "-- an input at execution before an INOUT\n";
    local $dbh->{odbc_putdata_start} = 100;
    my $measure = $dbh->prepare("{call pa_measure(?, ?)}");
    my $len = 7;
    $measure->bind_param(1, "y" x 5000, {TYPE => SQL_LONGVARCHAR});
    $measure->bind_param_inout(2, \$len, 20, {TYPE => SQL_INTEGER});
    print "execute=", $measure->execute // 'undef', " ", said($measure), "\n";
    print "  n=$len\n";
    $len = 1;
    print "execute=", $measure->execute // 'undef', " ", said($measure), "\n";
    print "  n=$len\n";
} else {
    print "(not PostgreSQL: no routines with output parameters)\n";
}

print "-- odbc_more_results\n";
my $two = $dbh->prepare("SELECT 1 AS a; SELECT 2 AS b");
if ($two && $two->execute) {
    do {
        print "  columns ", join(",", @{$two->{NAME} || []}), ": ";
        while (my @row = $two->fetchrow_array) { print join(",", @row), " " }
        print "\n";
    } while ($two->{odbc_more_results});
    print "  more_results ended ", said($two), "\n";
} else {
    print "  refused ", said($two || $dbh), "\n";
}
$dbh->disconnect;
print "done\n";
