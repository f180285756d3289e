# The failure table (failures.txt) through DBD::ODBC: each case's state and
# err (the native error) and errstr, or its rows and every warning the
# statement's calls gave; one line per execution.
#
# usage: perl failures.pl DSN
use strict;
use warnings;
use DBI;
use File::Basename qw(dirname);

my @warnings;
my $dbh = DBI->connect("dbi:ODBC:$ARGV[0]", '', '', {
    RaiseError => 0, PrintError => 0, PrintWarn => 0, AutoCommit => 1,
    LongReadLen => 5, LongTruncOk => 0,
    HandleSetErr => sub { my (undef, $err, $errstr, $state) = @_;
                          push @warnings, "$state" if defined $err && $err eq '0'; return 0; },
}) or die "connect: $DBI::errstr\n";
open my $table, '<', dirname(__FILE__) . '/failures.txt' or die "failures.txt: $!\n";
for my $line (<$table>) {
    chomp $line;
    next if $line =~ /^#/ || $line eq '';
    my ($name, $sql, $how) = split /\|/, $line;
    my $sth = $dbh->prepare($sql);
    for my $run ($how eq 'param' ? (1, 2) : (1)) {
        @warnings = ();
        my $ok = $sth && ($how eq 'param' ? $sth->execute(1) : $sth->execute());
        my $rows = $ok && $sth->{NUM_OF_FIELDS} ? $sth->fetchall_arrayref() : [];
        my $h = $sth || $dbh;
        if ($h->err) {
            my $errstr = $h->errstr;
            $errstr =~ s/\s+\(SQL-\w+\)//g;  # the driver manager's state tag, already shown
            print "$name: ", $h->state, " ", $h->err, " $errstr\n";
        } else {
            print "$name: ok ", join(';', map { join(',', map { $_ // 'NULL' } @$_) } @$rows),
                  " warnings [@warnings]\n";
        }
    }
}
$dbh->disconnect;
