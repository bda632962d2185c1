#!/usr/bin/env python3
# Checks the layers of src/ from the #include lines: a library includes headers of its own layer and of the
# layers below it, never one of a layer above it (it reaches a higher one through an interface it owns and
# the front end fills at start-up). The includes that still reach upwards are listed below, each with its
# reason; the check fails on any other, naming the file and line, and on a listed one that is gone, so that
# the list can only shrink.
# Usage: scripts/check_layers.py [source-root]   (default: this clone)
import pathlib
import re
import sys

# Bottom to top, one layer a line; the libraries of one layer may include one another's headers.
LAYERS = [
    ["platform"],
    ["base"],
    ["core"],
    ["gpu", "devices", "cdrom"],
    ["config"],
    ["render"],
    ["state"],
    ["net"],
    ["netplay"],
    ["mods"],
    ["overlay"],
    ["launcher"],
    ["frontend"],
    ["debug"],
    ["program"],
]

# The program's own files, above every library: main() and the wiring it links before main runs, which
# gives the front end the debug layer's functions through the records the front end owns. They sit in the
# front end's folder but are built only into the program and the test programs of the whole system.
PROGRAM = {"frontend/main.cpp", "frontend/program_install.cpp"}

# Includes that still reach a higher layer, each group under its reason: source file (under src/), included header.
EXCEPTIONS = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    me = pathlib.Path(__file__).name
    rank = {lib: n for n, layer in enumerate(LAYERS) for lib in layer}
    errors = []
    for d in sorted(p.name for p in src.iterdir() if p.is_dir()):
        if d not in rank:
            errors.append(f"src/{d}/ is in no layer: add it to the layers of {me}")
    listed = {pair for pairs in EXCEPTIONS.values() for pair in pairs}
    unused = set(listed)
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".c", ".cpp", ".inc") or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        lib = "program" if rel in PROGRAM else rel.split("/")[0]
        if lib not in rank:
            continue
        for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) not in rank or rank[m.group(1)] <= rank[lib]:
                continue
            header = line.split('"')[1]
            if (rel, header) in listed:
                unused.discard((rel, header))
                continue
            errors.append(f"src/{rel}:{n}: includes {header}, a header of {m.group(1)}, a layer above {lib}")
    for f, h in sorted(unused):
        errors.append(f"src/{f} no longer includes {h}: remove it from the exceptions of {me}")
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        print(f"layers: {len(errors)} fault(s)", file=sys.stderr)
        return 1
    print(f"layers: every include calls downward but the {len(listed)} listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
