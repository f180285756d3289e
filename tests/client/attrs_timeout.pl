# A DBD::ODBC application with a query timeout on its statements
# (odbc_query_timeout).
#
# usage: perl attrs_timeout.pl DSN
#
# Inserts two rows by placeholders into sa_timeout (made by the caller, with
# the rows 1 'alpha' and 2 'beta'), reads every row back and prints one line
# per row, then the count; DBD::ODBC sets SQL_ATTR_QUERY_TIMEOUT on each
# statement it prepares.
use strict;
use warnings;
use DBI;

my $dbh = DBI->connect("dbi:ODBC:DSN=$ARGV[0]", undef, undef,
                       {RaiseError => 1, PrintError => 0, AutoCommit => 1});
$dbh->{odbc_query_timeout} = 30;
my $insert = $dbh->prepare("INSERT INTO sa_timeout (id, label) VALUES (?, ?)");
$insert->execute(3, "gamma");
$insert->execute(4, undef);
my $select = $dbh->prepare("SELECT id, label FROM sa_timeout ORDER BY id");
$select->execute;
while (my @row = $select->fetchrow_array) {
    print join(" ", map { defined $_ ? $_ : "NULL" } @row), "\n";
}
my ($count) = $dbh->selectrow_array("SELECT COUNT(*) FROM sa_timeout");
print "rows $count\n";
print "timeout $dbh->{odbc_query_timeout}\n";
# SQLite's driver refuses to disconnect while statements are allocated.
undef $insert;
undef $select;
$dbh->disconnect;
