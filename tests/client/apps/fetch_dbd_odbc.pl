# A Perl DBI reader of the fetch fixture (fa_typed, fa_long) through
# DBD::ODBC, printing what the application is handed, for comparison against
# another data source.
#
# usage: perl fetch_dbd_odbc.pl DSN
#
# Prints each statement's column names, SQL types, precisions, scales and
# nullability; the typed rows by fetchrow_arrayref, fetchrow_array,
# fetchrow_hashref, bound columns and fetchall_arrayref; a fetch past the
# end; the 100 KB text with LongReadLen below its length (LongTruncOk on:
# cut; off: the truncation error) and above it; and a failing statement's
# native error, SQLSTATE and text.
use strict;
use warnings;

use DBI;
use Digest::SHA qw(sha256_hex);

my $dsn = shift @ARGV;
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn", undef, undef, {RaiseError => 0, PrintError => 0, AutoCommit => 1})
    or die "connect: $DBI::state $DBI::errstr\n";

sub show
{
    my ($v) = @_;
    return defined $v ? "'$v'" : 'undef';
}

sub row_text { return join(' ', map { show($_) } @_); }

sub describe
{
    my ($sth) = @_;
    for my $i (0 .. $sth->{NUM_OF_FIELDS} - 1) {
        print join(' ', 'column', $sth->{NAME}[$i], map { defined $_ ? $_ : 'undef' }
                            $sth->{TYPE}[$i], $sth->{PRECISION}[$i], $sth->{SCALE}[$i], $sth->{NULLABLE}[$i]), "\n";
    }
}

sub failure
{
    my ($h) = @_;
    return join(' | ', defined $h->err ? $h->err : 'undef', $h->state, $h->errstr // '');
}

sub run
{
    my ($sql) = @_;
    my $sth = $dbh->prepare($sql) or die "prepare: " . failure($dbh) . "\n";
    $sth->execute or die "execute: " . failure($sth) . "\n";
    describe($sth);
    return $sth;
}

my $typed = run('SELECT id, big, amount, label, day, moment FROM fa_typed ORDER BY id');
for (1 .. 10) {
    my $row = $typed->fetchrow_arrayref;
    print 'arrayref ', row_text(@$row), "\n";
}
for (1 .. 10) {
    my @row = $typed->fetchrow_array;
    print 'array ', row_text(@row), "\n";
}
for (1 .. 10) {
    my $row = $typed->fetchrow_hashref;
    print 'hashref ', join(' ', map { "$_=" . show($row->{$_}) } sort keys %$row), "\n";
}
my $rest = $typed->fetchall_arrayref;
print 'all ', row_text(@$_), "\n" for @$rest;
my $after = $typed->fetchrow_arrayref;
print 'past the end ', defined $after ? 'a row' : 'undef', ' err ', defined $typed->err ? $typed->err : 'undef', "\n";

my $bytes = run('SELECT id, data FROM fa_typed ORDER BY id');
my ($id, $data);
$bytes->bind_columns(\$id, \$data);
print 'bound ', show($id), ' ', defined $data ? unpack('H*', $data) : 'undef', "\n" while $bytes->fetch;

for my $case ([1000, 1], [1000, 0], [200000, 0]) {
    my ($length, $ok) = @$case;
    $dbh->{LongReadLen} = $length;
    $dbh->{LongTruncOk} = $ok;
    my $long = run('SELECT id, body FROM fa_long');
    my $row = $long->fetchrow_arrayref;
    if ($row) {
        my $body = $row->[1];
        print "LongReadLen $length LongTruncOk $ok: id $row->[0] length ", length($body), ' ', sha256_hex($body), ' ',
            show(substr($body, 0, 30)), ' ', show(substr($body, -30)), "\n";
    } else {
        print "LongReadLen $length LongTruncOk $ok: ", failure($long), "\n";
    }
    $long->finish;
}

my $bad = $dbh->prepare('SELECT id, no_such_column FROM fa_typed');
print 'bad column: ', failure($bad && !$bad->execute ? $bad : $dbh), "\n";
$dbh->disconnect;
