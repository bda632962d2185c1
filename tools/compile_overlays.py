#!/usr/bin/env python3
"""Compiles the runtime's newest capture file into native overlay shards.

The runtime starts this script in the background (autocompile) with PSX_OVERLAY_CAPTURES, PSX_OVERLAY_CACHE_DIR
and PSX_OVERLAY_SHARD_DIR in its environment; the options below take their place when given. The recompiler
(psx_translate overlay) turns each captured window into a C++ source and its manifest; each source whose shard
the shard directory does not hold yet is compiled into a shared library under a temporary name, then the
manifest and the library are moved into the shard directory, in that order, and announced:

    PSX_SHARD_PUBLISHED <library path>

The last line is the run's result; the exit status is 0 when no shard failed:

    PSX_SHARD_RESULT ok=N failed=N skipped=N functions_skipped=N elapsed_ms=N
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time


def make_private_dirs(path):
    """Creates path and its missing parents writable only by their owner (the loader refuses others)."""
    missing = []
    p = os.path.abspath(path)
    while not os.path.isdir(p):
        missing.append(p)
        parent = os.path.dirname(p)
        if parent == p:
            break
        p = parent
    for d in reversed(missing):
        try:
            os.mkdir(d, 0o755)
        except FileExistsError:
            continue
        os.chmod(d, 0o755)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--captures", default=os.environ.get("PSX_OVERLAY_CAPTURES", ""))
    ap.add_argument("--game-toml", default="game.toml")
    ap.add_argument("--recompiler", required=True)
    ap.add_argument("--runtime-include", required=True)
    ap.add_argument("--out-dir", default=os.environ.get("PSX_OVERLAY_CACHE_DIR", ""))
    ap.add_argument("--shard-dir", default=os.environ.get("PSX_OVERLAY_SHARD_DIR", ""))
    ap.add_argument("--cps", action="store_true")
    ap.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    ap.add_argument("--tcc", default="")
    ap.add_argument("--cxx", default=os.environ.get("CXX", "g++"))
    args = ap.parse_args()

    started = time.monotonic()
    ok = failed = skipped = functions_skipped = 0

    def finish(code):
        elapsed = int((time.monotonic() - started) * 1000)
        print(f"PSX_SHARD_RESULT ok={ok} failed={failed} skipped={skipped} "
              f"functions_skipped={functions_skipped} elapsed_ms={elapsed}", flush=True)
        return code

    if not args.captures or not os.path.isfile(args.captures):
        print(f"compile_overlays: no capture file ({args.captures or 'PSX_OVERLAY_CAPTURES not set'})", flush=True)
        failed = 1
        return finish(1)
    if not args.shard_dir:
        print("compile_overlays: PSX_OVERLAY_SHARD_DIR is not set: the runtime names the directory it loads from",
              flush=True)
        failed = 1
        return finish(1)
    # The tcc tier's compiler is called like g++; the project's stand-in tool chain has no other.
    cxx = args.tcc if args.compiler == "tcc" and args.tcc else args.cxx
    make_private_dirs(args.shard_dir)
    mode = os.stat(args.shard_dir).st_mode
    if mode & (stat.S_IWGRP | stat.S_IWOTH):
        print(f"compile_overlays: warning: {args.shard_dir} can be written by others; the runtime will not load "
              "from it", flush=True)

    work = tempfile.mkdtemp(prefix="overlay-build-")
    try:
        tr = subprocess.run([args.recompiler, "overlay", "--captures", args.captures, "--out", work],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        sys.stdout.write(tr.stdout)
        sys.stdout.flush()
        if tr.returncode != 0:
            print(f"compile_overlays: {args.recompiler} exited with {tr.returncode}", flush=True)
            failed = 1
            return finish(1)
        for line in tr.stdout.splitlines():
            if line.startswith("window ") and "skipped=" in line:
                functions_skipped += int(line.rsplit("skipped=", 1)[1])
        for name in sorted(os.listdir(work)):
            if not name.endswith(".cpp"):
                continue
            stem = name[:-4]
            library = os.path.join(args.shard_dir, stem + ".dll")
            if os.path.exists(library):
                skipped += 1
                continue
            tmp_library = os.path.join(args.shard_dir, f".{stem}.{os.getpid()}.so.tmp")
            cc = subprocess.run([cxx, "-std=c++20", "-shared", "-fPIC", "-O2", "-I", args.runtime_include,
                                 "-o", tmp_library, os.path.join(work, name)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if cc.returncode != 0:
                sys.stdout.write(cc.stdout)
                print(f"compile_overlays: {stem} did not compile", flush=True)
                failed += 1
                if os.path.exists(tmp_library):
                    os.unlink(tmp_library)
                continue
            # The manifest first: once the library is there, the loader finds what it provides.
            tmp_manifest = os.path.join(args.shard_dir, f".{stem}.{os.getpid()}.ranges.tmp")
            shutil.copyfile(os.path.join(work, stem + ".ranges"), tmp_manifest)
            os.chmod(tmp_manifest, 0o644)
            os.replace(tmp_manifest, os.path.join(args.shard_dir, stem + ".ranges"))
            os.chmod(tmp_library, 0o755)
            os.replace(tmp_library, library)
            print(f"PSX_SHARD_PUBLISHED {os.path.abspath(library)}", flush=True)
            ok += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(0 if failed == 0 else 1)


if __name__ == "__main__":
    sys.exit(main())
