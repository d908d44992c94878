#!/usr/bin/perl
# man_breaks.pl PAGE OUTPUT: writes the manual page PAGE to OUTPUT with break
# points inside its Chinese text. groff breaks lines only at spaces, and
# Chinese has none, so a long sentence would run past the margin. This puts
# the zero-width break point \: between two Chinese characters, except before
# closing punctuation and after opening punctuation, where Chinese never
# breaks a line. Comments, the title and headings, and the name section
# (which mandb reads for whatis) stay as they are.
use strict;
use utf8;
use warnings;

die "usage: man_breaks.pl PAGE OUTPUT\n" unless @ARGV == 2;
my ($page, $output) = @ARGV;

my $cjk = qr/[\p{Han}\x{3000}-\x{303F}\x{FF00}-\x{FFEF}\x{2018}-\x{201D}]/;
my $opening = qr/[（“‘《【〈「『]/;
my $closing = qr/[，。、；：？！）”’》】〉」』]/;

# The character itself, followed by a break point when a line may end after it.
sub break_after {
    my ($character, $next) = @_;
    return $character if $character =~ $opening || $next =~ $closing;
    return "$character\\:";
}

open(my $in, '<:encoding(UTF-8)', $page) or die "man_breaks.pl: cannot read $page: $!\n";
open(my $out, '>:encoding(UTF-8)', "$output.tmp") or die "man_breaks.pl: cannot write $output.tmp: $!\n";
my $in_name_section = 0;
while (my $line = <$in>) {
    if ($line =~ /^[.']/) {
        $in_name_section = $line =~ /^\.SH\s+"?(NAME|名称)"?\s*$/;
    }
    unless ($in_name_section || $line =~ /^[.'](\\"|TH|SH|SS)/) {
        $line =~ s/($cjk)(?=($cjk))/break_after($1, $2)/ge;
    }
    print $out $line;
}
close($out) or die "man_breaks.pl: cannot write $output.tmp: $!\n";
rename("$output.tmp", $output) or die "man_breaks.pl: cannot rename $output.tmp: $!\n";
