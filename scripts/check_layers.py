#!/usr/bin/env python3
"""Fails when a source includes a header, or a target links a library, of a floor it must
not use.

Floors, lowest first: the platform, itself on four floors (rtl; win: the registry, files,
processes and COM; drawing: gdi, the bitmap kit, the class library's graphic classes and
the metafile player; UI: the rest of the class library, with its forms, controls, dialogs,
menus, clipboard and window back end, and axctrls, shell, db, editor, richedit, media,
script, storage, textconv); the engines (imaging, syntax, xbase, zip, crypto), on the
platform's rtl, win and drawing floors, never its UI floor; the explorer components, on the
platform; the archive layer, on the engines and the explorer components; the deliverables;
the host. A platform part uses only its own floor and the floors below it. Tests, fuzz
targets and benchmarks stand where the folder they mirror stands (an engine's lend it a
user interface, as the layer above does); the drivers under tools/ use engines and explorer
components; the tests' shared helpers (tests/test_support) serve every floor.

usage: check_layers.py [ROOT]   (default: the repository holding this script)
"""
import os
import re
import sys

# The platform's floors, lowest first; each may use itself and those below it.
PLATFORM_FLOORS = ["rtl", "win", "drawing", "UI"]
PLATFORM = set(PLATFORM_FLOORS)

# Each folder stands on a floor; a floor may use the floors named beside it, and its own
# folder. The engines stand side by side and use only the platform below its UI; the
# explorer components use only the platform; the archive layer stands on the engines and
# the explorer components.
FLOOR_USES = {floor: set(PLATFORM_FLOORS[: i + 1]) for i, floor in enumerate(PLATFORM_FLOORS)}
FLOOR_USES.update({
    "engines": {"rtl", "win", "drawing"},
    "explorer": PLATFORM,
    "archive": PLATFORM | {"engines", "explorer"},
    "tools": PLATFORM | {"engines", "explorer"},
    "deliverables": PLATFORM | {"engines", "explorer", "archive", "deliverables"},
    "host": PLATFORM | {"engines", "explorer", "archive", "tools", "deliverables", "host"},
})

# Folder prefixes and their floors; the longest prefix wins.
FOLDERS = {
    "platform/rtl/": "rtl",
    "platform/win/": "win",
    "platform/com/": "win",
    "platform/gdi/": "drawing",
    "platform/bmk/": "drawing",
    "platform/graphics/": "drawing",
    "platform/metafile/": "drawing",
    # the editor's contract with highlighters: header only, it knows no editor code
    "platform/editor/highlighter_intf.h": "drawing",
    "platform/vcl/": "UI",
    "platform/axctrls/": "UI",
    "platform/shell/": "UI",
    "platform/db/": "UI",
    "platform/editor/": "UI",
    "platform/richedit/": "UI",
    "platform/media/": "UI",
    "platform/script/": "UI",
    "platform/storage/": "UI",
    "platform/textconv/": "UI",
    # a part not named above stands on the UI floor until it is
    "platform/": "UI",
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
# thumbnails are drawn by whatever image library the program lends, and theirs lend ours;
# an engine shows and asks through what the layer above lends, and its tests lend the UI.
CHECKS_ALSO_USE = {"explorer": {"engines"}, "engines": {"UI"}}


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


COMMAND = re.compile(r"\b([A-Za-z_]\w*)\s*\(([^)]*)\)")
FOREACH = re.compile(r"\bforeach\s*\(\s*(\w+)\s+([^)]*)\)(.*?)\bendforeach\s*\(\s*\)", re.S)
FUNCTION = re.compile(r"\b(function|macro)\s*\(.*?\bend\1\s*\(\s*\)", re.S)
VARIABLE = re.compile(r"\$\{(\w+)\}")
TARGET_EXPRESSION = re.compile(r"\$<TARGET_[A-Z_]+:(\w+)>")
KEYWORDS = {"SHARED", "STATIC", "MODULE", "OBJECT", "FOLDER", "SOURCES", "LIBS", "SEEDS", "TEST_PROPERTIES",
            "PUBLIC", "PRIVATE", "INTERFACE"}
# The commands that make a target, and whether their sources follow the name directly.
MAKERS = {"add_library", "add_executable", "qz_library", "qz_test", "qz_bench", "qz_fuzz", "qz_viewer_plugin"}


def cmake_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("."))
        if "CMakeLists.txt" in filenames:
            full = os.path.join(dirpath, "CMakeLists.txt")
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as f:
                text = re.sub(r"#[^\n]*", "", f.read())
            yield rel, text


def unrolled(text):
    """The text without its functions' definitions, and with each plain foreach loop written
    out once for each of its items (a target named after a loop over a list keeps the
    variable in its name)."""
    def unroll(m):
        var, items, body = m.group(1), m.group(2).split(), m.group(3)
        if items and items[0] == "IN":
            return m.group(0)
        return "\n".join(body.replace("${" + var + "}", item) for item in items)
    return FOREACH.sub(unroll, FUNCTION.sub("", text))


def words_after(words, keyword):
    """The words after keyword up to the next keyword."""
    if keyword not in words:
        return []
    out = []
    for w in words[words.index(keyword) + 1:]:
        if w in KEYWORDS:
            break
        out.append(w)
    return out


def place_of_folder(folder, first_source=None):
    """Where a target of the CMakeLists in folder stands: by its first source when that lies
    in a folder below, else by the folder itself."""
    path = folder + (first_source if first_source and "/" in first_source else "x")
    return place_of_source(path)


def check_links(root, problems):
    """A target (library or program) may link only libraries of the floors its folder may use."""
    defined = {}  # target name -> where it stands
    links = []  # (CMakeLists, target, linked name)
    for rel, text in cmake_files(root):
        folder = rel[: -len("CMakeLists.txt")]
        variables = {}
        for command, args in COMMAND.findall(unrolled(text)):
            args = TARGET_EXPRESSION.sub(r"\1", args)
            args = VARIABLE.sub(lambda m: variables.get(m.group(1), m.group(0)), args)
            words = args.split()
            if not words:
                continue
            if command == "set":
                variables[words[0]] = " ".join(words[1:])
                continue
            name = words[0]
            if command == "qz_platform_part":
                # the part's library, the objects it is built from and their static copy
                place = folder_of("platform/" + name + "/")
                for target in ("qz_" + name, "qz_" + name + "_objects", "qz_" + name + "_static"):
                    defined[target] = place
                links.extend((rel, "qz_" + name, lib) for lib in words[1:])
            elif command in MAKERS:
                if command == "qz_library":
                    given = words_after(words, "FOLDER")
                    place = folder_of(given[0] + "/") if given else place_of_folder(folder)
                elif command.startswith("add_"):
                    sources = [w for w in words[1:] if w not in KEYWORDS]
                    place = place_of_folder(folder, sources[0] if sources else None)
                else:
                    place = place_of_folder(folder)
                if place is None:
                    continue
                defined[name] = place
                links.extend((rel, name, lib) for lib in words_after(words, "LIBS"))
            elif command == "target_link_libraries":
                links.extend((rel, name, lib) for lib in words[1:] if lib not in KEYWORDS)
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
              "(platform: rtl <- win <- drawing <- UI; rtl, win, drawing <- engines; "
              "platform <- explorer; engines, explorer <- archive <- deliverables <- host)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
