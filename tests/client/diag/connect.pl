# A failure of the bridge itself through DBD::ODBC: connects with the
# connection string given; with "wait", prints "connected", waits for a
# line on standard input and runs a query. Prints state, err and errstr
# (every record), or "ok".
#
# usage: perl connect.pl CONNECTION-STRING [wait]
use strict;
use warnings;
use DBI;

$| = 1;
my $dbh = DBI->connect("dbi:ODBC:$ARGV[0]", '', '', { RaiseError => 0, PrintError => 0, AutoCommit => 1 });
my $h = $dbh;
if ($dbh && $ARGV[1]) {
    print "connected\n";
    <STDIN>;
    my $sth = $dbh->prepare('SELECT 1');
    $h = $sth if $sth;
    $sth->execute() if $sth;
}
my ($state, $err, $errstr) = $h ? ($h->state, $h->err, $h->errstr) : ($DBI::state, $DBI::err, $DBI::errstr);
print $err ? "$state $err $errstr\n" : "ok\n";
