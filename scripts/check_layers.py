#!/usr/bin/env python3
"""Fails when a source includes a header of a layer it must not use.

Layers, lowest first: platform, engines, deliverables, host. A file may include headers of its
own layer and the layers below it. Tests, fuzz targets and benchmarks take the layer of the
folder they mirror; the engine drivers under tools/ are engine-level; the tests' shared
helpers (tests/test_support) serve every layer.

usage: check_layers.py [ROOT]   (default: the repository holding this script)
"""
import os
import re
import sys

LAYER_NAMES = ["platform", "engines", "deliverables", "host"]

# Folder prefixes and their layers; the longest prefix wins.
FOLDERS = {
    "platform/": 0,
    "imaging/": 1,
    "syntax/": 1,
    "xbase/": 1,
    "zip/": 1,
    "explorer/": 1,
    "crypto/": 1,
    "tools/": 1,
    "viewer_framework/": 2,
    "viewers/": 2,
    "utilities/": 2,
    "script_editor/": 2,
    "host/": 3,
}

SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
SKIPPED_DIRS = {".git", "build", "testdata", "corpus", "samples"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of_folder(path):
    best = None
    for prefix, layer in FOLDERS.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, layer)
    return best[1] if best else None


def layer_of_source(rel):
    """The layer a source file belongs to, or None when no layer rule applies to it."""
    parts = rel.split("/")
    if parts[0] == "tests" and len(parts) > 2:
        if parts[1] == "test_support":
            return None  # helpers for the tests of every layer
        return layer_of_folder("/".join(parts[1:]))
    if parts[0] in ("fuzz", "bench") and len(parts) > 2:
        return layer_of_folder(parts[1] + "/")
    return layer_of_folder(rel)


def check(root):
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            own = layer_of_source(rel)
            if own is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = m.group(1)
                    # A header beside the file is its own folder's.
                    if os.path.exists(os.path.join(dirpath, header)) and "/" not in header:
                        continue
                    used = layer_of_folder(header)
                    if used is not None and used > own:
                        problems.append(f"{rel}:{lineno}: includes {header} ({LAYER_NAMES[used]}), "
                                        f"which {LAYER_NAMES[own]} code must not use")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layers "
              "(platform <- engines <- deliverables <- host)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
