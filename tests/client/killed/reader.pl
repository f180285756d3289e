# A DBD::ODBC reader whose serving process is killed in the middle of a
# result.
#
# usage: perl reader.pl DSN {next|scroll}
#
# Runs the query ("scroll": on a static cursor, odbc_cursortype), fetches
# five rows, prints "paused 5" and waits for a line on standard input; then
# fetches on. The statement's error is printed as "failed after N: STATE",
# the end as "end N". Then a new connection runs the query to its end:
# "again N". Exits 0 unless a row read is not the one expected.
use strict;
use warnings;
use DBI qw(:sql_types);

$| = 1;
my ($dsn, $way) = @ARGV;
my $query = 'SELECT id, label FROM kr_rows ORDER BY id';
my %attr = (RaiseError => 0, PrintError => 0, AutoCommit => 1);
$attr{odbc_cursortype} = DBI::SQL_CURSOR_STATIC if $way eq 'scroll';
my @wrong;

my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn", undef, undef, \%attr) or die "connect: $DBI::errstr\n";
my $sth = $dbh->prepare($query) or die "prepare: $DBI::errstr\n";
$sth->execute or die "execute: $DBI::errstr\n";
my $n = 0;
my $step = sub {
    my $row = $sth->fetchrow_arrayref or return 0;
    ++$n;
    push @wrong, "row $n: @$row" if $row->[0] != $n || $row->[1] ne sprintf('row %04d', $n);
    return 1;
};
while ($n < 5 && $step->()) { }
print "paused $n\n";
my $go = <STDIN>;
while ($step->()) { }
if ($sth->err) {
    print "failed after $n: ", $sth->state, "\n";
} else {
    print "end $n\n";
}
$sth->finish;
undef $sth;
$dbh->disconnect;

my $again = DBI->connect("dbi:ODBC:DSN=$dsn", undef, undef, \%attr) or die "connect again: $DBI::errstr\n";
my $rows = $again->selectall_arrayref($query) or die "again: $DBI::errstr\n";
print 'again ', scalar(@$rows), "\n";
$again->disconnect;
print "$_\n" for @wrong;
exit(@wrong ? 1 : 0);
