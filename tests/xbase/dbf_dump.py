"""Prints a DBF table as another reader (dbfread) sees it, for the xBase engine's tests.

Line 1: version byte, record count, then name (hex):type:length:decimals for every field.
Then one line per live record in file order: " ", then for every field the hex of its
stored bytes, or for memo fields "m" and the hex of the memo's bytes.
"""
import sys

from dbfread.dbf import DBF


def main(path):
    raw = DBF(path, raw=True, load=False, encoding="latin-1", ignore_missing_memofile=True, recfactory=list)
    parsed = DBF(path, load=False, encoding="latin-1", char_decode_errors="strict",
                 ignore_missing_memofile=True, recfactory=list)
    fields = raw.fields
    print("%02x %d %s" % (raw.header.dbversion, raw.header.numrecords,
                          " ".join("%s:%s:%d:%d" % (f.name.encode("latin-1").hex(), f.type, f.length, f.decimal_count) for f in fields)))

    live_raw = list(raw._iter_records(b" "))
    live_parsed = list(parsed._iter_records(b" "))
    for r, p in zip(live_raw, live_parsed):
        out = [" "]
        # Lists of (name, value): a name may occur twice.
        for f, (_, rv), (_, pv) in zip(fields, r, p):
            if f.type in "MGBP" and not (raw.header.dbversion == 0x30 and f.type == "B"):
                v = pv
                if v is None:
                    v = b""
                elif isinstance(v, str):
                    v = v.encode("latin-1")
                out.append("m" + v.hex())
            else:
                out.append(rv.hex())
        print("|".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
