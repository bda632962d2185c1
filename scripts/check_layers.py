#!/usr/bin/env python3
# Checks the layers of src/ from the #include lines: a library includes headers of its own layer and of the
# layers below it, never one of a layer above it (it reaches a higher one through an interface it owns and
# the front end fills at start-up). It fails on any include that reaches upwards, naming the file and line,
# and on a folder of src/ that is in no layer.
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
            errors.append(f"src/{rel}:{n}: includes {header}, a header of {m.group(1)}, a layer above {lib}")
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        print(f"layers: {len(errors)} fault(s)", file=sys.stderr)
        return 1
    print("layers: every include calls downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
