# AWK sample
BEGIN { FS = ":" }
{ total += length($1) }
END { printf("%d %s\n", total, NR) }
