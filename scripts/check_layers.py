#!/usr/bin/env python3
"""Fails when a source includes a header, or a library links a library, of a floor it must
not use.

Floors, lowest first: the platform; the engines (imaging, syntax, xbase, zip, crypto) and the
explorer components, each on the platform alone; the archive layer on the engines and the
explorer components; the deliverables; the host. Tests, fuzz targets and benchmarks stand
where the folder they mirror stands; the drivers under tools/ use engines and explorer
components; the tests' shared helpers (tests/test_support) serve every floor.

usage: check_layers.py [ROOT]   (default: the repository holding this script)
"""
import os
import re
import sys

# Each folder stands on a floor; a floor may use the floors named beside it, and its own
# folder. The engines stand side by side and use only the platform; the explorer components
# use only the platform; the archive layer stands on the engines and the explorer components.
FLOOR_USES = {
    "platform": {"platform"},
    "engines": {"platform"},
    "explorer": {"platform"},
    "archive": {"platform", "engines", "explorer"},
    "tools": {"platform", "engines", "explorer"},
    "deliverables": {"platform", "engines", "explorer", "archive", "deliverables"},
    "host": {"platform", "engines", "explorer", "archive", "tools", "deliverables", "host"},
}

# Folder prefixes and their floors; the longest prefix wins.
FOLDERS = {
    "platform/": "platform",
    "imaging/": "engines",
    "syntax/": "engines",
    "xbase/": "engines",
    "zip/": "engines",
    "crypto/": "engines",
    "explorer/": "explorer",
    "archive/": "archive",
    "tools/": "tools",
    "viewer_framework/": "deliverables",
    "viewers/": "deliverables",
    "utilities/": "deliverables",
    "script_editor/": "deliverables",
    "host/": "host",
}

SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
SKIPPED_DIRS = {".git", "build", "testdata", "corpus", "samples"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """(prefix, floor) of the folder a path lies in, or None."""
    best = None
    for prefix, floor in FOLDERS.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, floor)
    return best


# What the tests, fuzz targets and benchmarks of a floor may use besides: the explorer's
# thumbnails are drawn by whatever image library the program lends, and theirs lend ours.
CHECKS_ALSO_USE = {"explorer": {"engines"}}


def place_of_source(rel):
    """(prefix, floor, whether it checks that folder) a source file stands on, or None when no
    floor rule applies to it."""
    parts = rel.split("/")
    if parts[0] == "tests" and len(parts) > 2:
        if parts[1] == "test_support":
            return None  # helpers for the tests of every floor
        place = folder_of("/".join(parts[1:]))
    elif parts[0] in ("fuzz", "bench") and len(parts) > 2:
        place = folder_of(parts[1] + "/")
    else:
        place = folder_of(rel)
        return place + (False,) if place else None
    return place + (True,) if place else None


def may_use(own, used):
    """Whether code standing at own (prefix, floor[, checks]) may use what stands at used."""
    if own[0] == used[0]:
        return True
    if len(own) > 2 and own[2] and used[1] in CHECKS_ALSO_USE.get(own[1], ()):
        return True
    return used[1] in FLOOR_USES[own[1]]


def check_includes(root, problems):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            own = place_of_source(rel)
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
                    # A tests' helper header ("explorer/mime_env.h" of tests/explorer) is no
                    # component's.
                    if not os.path.exists(os.path.join(root, header)) and os.path.exists(
                            os.path.join(root, "tests", header)):
                        continue
                    used = folder_of(header)
                    if used is not None and not may_use(own, used):
                        problems.append(f"{rel}:{lineno}: includes {header} ({used[1]}), "
                                        f"which {own[1]} code must not use")


LIBRARY = re.compile(r"\b(qz_library|qz_platform_part|target_link_libraries)\s*\(([^)]*)\)")
KEYWORDS = {"SHARED", "STATIC", "FOLDER", "SOURCES", "LIBS", "PUBLIC", "PRIVATE", "INTERFACE"}


def cmake_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("."))
        if "CMakeLists.txt" in filenames:
            full = os.path.join(dirpath, "CMakeLists.txt")
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as f:
                text = re.sub(r"#[^\n]*", "", f.read())
            yield rel, text


def check_links(root, problems):
    """A library may link only libraries of the floors its folder may use."""
    defined = {}  # library name -> (prefix, floor) of its folder
    links = []  # (CMakeLists, library, linked name)
    for rel, text in cmake_files(root):
        folder = rel[: -len("CMakeLists.txt")]
        for kind, args in LIBRARY.findall(text):
            words = args.split()
            if not words:
                continue
            if kind == "qz_platform_part":
                name, place, libs = "qz_" + words[0], folder_of("platform/"), words[1:]
            else:
                name, place = words[0], folder_of(folder)
                if kind == "qz_library":
                    libs = words[words.index("LIBS") + 1:] if "LIBS" in words else []
                    for i, w in enumerate(libs):
                        if w in KEYWORDS:
                            libs = libs[:i]
                            break
                else:
                    libs = [w for w in words[1:] if w not in KEYWORDS]
            if place is None:
                continue
            if kind != "target_link_libraries":
                defined[name] = place
            links.extend((rel, name, lib) for lib in libs)
    for rel, name, lib in links:
        own, used = defined.get(name), defined.get(lib)
        if own is not None and used is not None and not may_use(own, used):
            problems.append(f"{rel}: {name} links {lib} ({used[1]}), which {own[1]} code must not use")


def check(root):
    problems = []
    check_includes(root, problems)
    check_links(root, problems)
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) or link(s) against the floors "
              "(platform <- engines, explorer <- archive <- deliverables <- host)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
