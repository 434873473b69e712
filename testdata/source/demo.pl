#!/usr/bin/perl
# Perl sample
use strict;
my $name = "world";
my @list = (1, 2, 3);
print "Hello, $name\n" foreach @list;
