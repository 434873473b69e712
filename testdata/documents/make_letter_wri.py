#!/usr/bin/env python3
"""Writes letter.wri, a Windows Write document, laid out as Write lays out its files: a
128-byte header, the text (Windows-1252, paragraphs ended by CR LF), then one page of
character runs and one page of paragraph properties. Usage: make_letter_wri.py OUT"""
import struct
import sys

PAGE = 128
# (text, character properties) runs; character properties: reserved 1, bold/italic bits,
# size in half points, underline bit
runs = [
    ("Quarterly Letter\r\n", bytes([1, 1, 32])),
    ("Sales rose in ", bytes([1, 0, 24])),
    ("every", bytes([1, 2, 24])),
    (" region, ", bytes([1, 0, 24])),
    ("North", bytes([1, 1, 24])),
    (" most of all.\r\n", bytes([1, 0, 24])),
    ("Costs ", bytes([1, 0, 24])),
    ("fell", bytes([1, 0, 24, 1])),
    (" by a tenth; the caf\u00e9s stayed open.\r\n", bytes([1, 0, 24])),
    ("Written by our own Write layout, shown by our own converter.\r\n", bytes([1, 2, 20])),
]
# paragraph properties per paragraph: reserved 61, alignment (0 left, 1 centred, 2 right)
paragraphs = [bytes([61, 1]), bytes([61, 0]), bytes([61, 0]), bytes([61, 2])]

text = b"".join(t.encode("cp1252") for t, _ in runs)
fc_mac = PAGE + len(text)


def fkp(entries):
    """One formatted-disk page: the first text position, (limit, properties) entries, and
    the properties stored from the page's end down, each once."""
    page = bytearray(PAGE)
    struct.pack_into("<I", page, 0, PAGE)
    top = PAGE - 1  # the entry count is the page's last byte
    stored = {}
    for i, (limit, prop) in enumerate(entries):
        if prop not in stored:
            top -= 1 + len(prop)
            page[top] = len(prop)
            page[top + 1:top + 1 + len(prop)] = prop
            stored[prop] = top - 4  # offsets count from byte 4
        struct.pack_into("<IH", page, 4 + 6 * i, limit, stored[prop])
    assert 4 + 6 * len(entries) <= top
    page[PAGE - 1] = len(entries)
    return bytes(page)


char_entries, at = [], PAGE
for t, prop in runs:
    at += len(t.encode("cp1252"))
    char_entries.append((at, prop))
para_entries, at = [], PAGE
for line, prop in zip(text.split(b"\r\n")[:-1], paragraphs):
    at += len(line) + 2
    para_entries.append((at, prop))
assert at == fc_mac

pn_char = (fc_mac + PAGE - 1) // PAGE
pn_para = pn_char + 1
pn_mac = pn_para + 1  # no font table, section or page table follows
header = bytearray(PAGE)
struct.pack_into("<H", header, 0, 0xBE31)
struct.pack_into("<H", header, 4, 0xAB00)
struct.pack_into("<I", header, 14, fc_mac)
struct.pack_into("<HHHHHH", header, 18, pn_para, pn_mac, pn_mac, pn_mac, pn_mac, pn_mac)
struct.pack_into("<H", header, 96, pn_mac)
body = bytes(header) + text
body += b"\0" * (pn_char * PAGE - len(body))
body += fkp(char_entries) + fkp(para_entries)
with open(sys.argv[1], "wb") as out:
    out.write(body)
