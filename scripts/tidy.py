#!/usr/bin/env python3
"""clang-tidy (the checks of .clang-tidy) on the program's sources, with the
compile commands of a configured and built build folder. Run by
scripts/tidy.sh; see there for the modes.

The record .clang-tidy-swept holds, per source folder, whether the last full
sweep found it clean, and the content (git blob hash) of each of its files
then. A file whose content differs from the record has changed. The quick
check looks at every changed source, and for each changed header one
translation unit that includes it (the source of the same name, else the
nearest includer); it reports a finding in any file of a clean folder and in
a changed file of a folder not yet swept, and none in an unchanged file of
such a folder. A folder whose sweep used other checks than .clang-tidy holds
now counts as changed throughout.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
RECORD = ".clang-tidy-swept"
CONFIG = ".clang-tidy"
# Top folders that hold no program sources.
NOT_PROGRAM = {"tests", "bench", "fuzz", "scripts", "data", "packaging"}
SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
FINDING = re.compile(r"^\S+:\d+:\d+: (warning|error):", re.M)


def blob(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        data = f.read()
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


def checks_hash():
    """The hash of what .clang-tidy says, without its comments: a comment
    changed does not undo a sweep."""
    with open(os.path.join(ROOT, CONFIG), encoding="utf-8") as f:
        lines = [line.rstrip() for line in f if line.strip() and not line.lstrip().startswith("#")]
    return hashlib.sha1("\n".join(lines).encode()).hexdigest()


def program_files():
    """Every .cpp and .h of the program's folders, tracked or new, as paths
    relative to the root."""
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                         check=True, capture_output=True, text=True).stdout
    files = []
    for path in out.splitlines():
        top, sep, _ = path.partition("/")
        if sep and top not in NOT_PROGRAM and path.endswith(SUFFIXES) and os.path.isfile(os.path.join(ROOT, path)):
            files.append(path)
    return sorted(set(files))


def folder_of(path):
    return path.partition("/")[0]


def read_record():
    """{folder: (state, checks blob)}, {path: blob}"""
    folders, blobs = {}, {}
    path = os.path.join(ROOT, RECORD)
    if not os.path.exists(path):
        return folders, blobs
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "folder" and len(words) == 4 and words[2] in ("clean", "unswept"):
                folders[words[1]] = (words[2], words[3])
            elif len(words) == 2 and re.fullmatch(r"[0-9a-f]{40}", words[0]):
                blobs[words[1]] = words[0]
            else:
                sys.exit(f"{RECORD}:{number}: not a record line: {line.rstrip()}")
    return folders, blobs


def write_record(folders, blobs):
    lines = [
        "# Written by scripts/tidy.sh --all (or --baseline): per folder whether the",
        "# last full clang-tidy sweep found it clean (with the checks of .clang-tidy",
        "# whose hash follows) or whether it has not been swept yet, then the",
        "# blob hash of each of its files at that time. scripts/tidy.sh checks the",
        "# files that differ from it.",
    ]
    for name in sorted(folders):
        state, checks = folders[name]
        lines.append(f"folder {name} {state} {checks}")
    for path in sorted(blobs):
        lines.append(f"{blobs[path]} {path}")
    with open(os.path.join(ROOT, RECORD), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def translation_units(build):
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit(f"No {path}: configure and build first")
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    units = set()
    for entry in entries:
        file = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        if file.startswith(ROOT + os.sep):
            units.add(os.path.relpath(file, ROOT))
    return units


def includers(files):
    """{header: [files that include it by its path from the root]}"""
    result = {}
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            for header in INCLUDE.findall(f.read()):
                result.setdefault(header, []).append(path)
    return result


def unit_for_header(header, units, included_by):
    """The translation unit that shows a header's findings: the source of the
    same name, else the nearest source that includes it (one in the header's
    folder first)."""
    companion = header[:-2] + ".cpp"
    if companion in units:
        return companion
    seen, level = {header}, [header]
    while level:
        found = sorted({p for h in level for p in included_by.get(h, []) if p in units},
                       key=lambda p: (folder_of(p) != folder_of(header), p))
        if found:
            return found[0]
        level = sorted({p for h in level for p in included_by.get(h, []) if p.endswith(".h")} - seen)
        seen.update(level)
    return None


def run_one(build, unit, line_filter):
    command = ["clang-tidy-14", "-p", build, "--quiet", "--header-filter=.*", "--line-filter=" + line_filter,
               "--extra-arg=-Wno-unknown-warning-option", os.path.join(ROOT, unit)]
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    output = done.stdout + done.stderr
    failed = done.returncode != 0 or FINDING.search(done.stdout) is not None
    return unit, failed, output


def main(argv):
    build = os.environ.get("BUILD_DIR", "build-test")
    jobs = int(os.environ.get("TIDY_JOBS", "0")) or os.cpu_count() or 1
    mode, named, listing = "changed", [], False
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--build" and args:
            build = args.pop(0)
        elif arg in ("--all", "--baseline"):
            mode = arg[2:]
        elif arg == "--list":
            listing = True
        elif arg.startswith("-"):
            sys.exit(f"tidy: unknown option {arg}")
        else:
            named.append(arg.rstrip("/"))
    build = os.path.realpath(os.path.join(ROOT, build))

    files = program_files()
    present = sorted({folder_of(p) for p in files})
    for name in named:
        if name not in present:
            sys.exit(f"tidy: {name} is not a folder of the program's sources ({' '.join(present)})")
    if named and mode == "changed":
        sys.exit("tidy: folders are named only with --all or --baseline")
    folders, recorded = read_record()
    checks = checks_hash()
    current = {p: blob(p) for p in files}

    if mode == "baseline":
        if not named:
            sys.exit("tidy: --baseline takes the folders to record as not swept")
        for name in named:
            folders[name] = ("unswept", "-")
            recorded = {p: b for p, b in recorded.items() if folder_of(p) != name}
            recorded.update({p: b for p, b in current.items() if folder_of(p) == name})
        write_record(folders, recorded)
        print(f"tidy: recorded {' '.join(named)} as not swept in {RECORD}")
        return 0

    def clean(name):
        state = folders.get(name)
        return state is not None and state[0] == "clean" and state[1] == checks

    def changed(path):
        folder = folder_of(path)
        return current[path] != recorded.get(path) or (folders.get(folder, ("", ""))[0] == "clean" and not clean(folder))

    units = translation_units(build)
    selected = {}
    if mode == "all":
        sweep = named or present
        reported = [p for p in files if folder_of(p) in sweep or clean(folder_of(p))]
        for unit in sorted(units):
            if folder_of(unit) in sweep and unit in current:
                selected[unit] = "swept"
    else:
        sweep = []
        reported = [p for p in files if clean(folder_of(p)) or changed(p)]
        included_by = None
        for path in files:
            if not changed(path):
                continue
            if path.endswith(".cpp"):
                if path in units:
                    selected.setdefault(path, "changed")
                else:
                    print(f"tidy: {path} changed but the build does not compile it")
                continue
            if included_by is None:
                included_by = includers(files)
            unit = unit_for_header(path, units, included_by)
            if unit is None:
                print(f"tidy: {path} changed but no source of the build includes it")
            else:
                selected.setdefault(unit, "includes " + path)

    if listing:
        for unit in sorted(selected):
            print(f"{unit}  ({selected[unit]})")
        return 0
    if mode == "changed" and not selected:
        print("tidy: no source changed since the last sweep")
        return 0
    print(f"tidy: clang-tidy on {len(selected)} files, {jobs} at a time", flush=True)
    if mode == "changed":
        for unit in sorted(selected):
            print(f"  {unit}  ({selected[unit]})")
    started = time.monotonic()
    line_filter = json.dumps([{"name": os.path.join(ROOT, p)} for p in reported])
    failed = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        runs = [pool.submit(run_one, build, unit, line_filter) for unit in sorted(selected)]
        for count, run in enumerate(concurrent.futures.as_completed(runs), 1):
            unit, bad, output = run.result()
            if bad:
                failed.append(unit)
                print(f"== {unit} ({selected[unit]})\n{output}", flush=True)
            elif mode == "all":
                print(f"[{count}/{len(runs)}] {unit}", flush=True)
    took = f"{time.monotonic() - started:.0f} s"
    if failed:
        print(f"tidy: {took}; findings in {len(failed)} of {len(selected)} files: " + " ".join(sorted(failed)))
        return 1
    if mode == "all":
        for name in sweep:
            folders[name] = ("clean", checks)
            recorded = {p: b for p, b in recorded.items() if folder_of(p) != name}
            recorded.update({p: b for p, b in current.items() if folder_of(p) == name})
        write_record(folders, recorded)
        print(f"tidy: {took}; {' '.join(sweep)} clean; recorded in {RECORD}")
    else:
        print(f"tidy: {took}; no finding")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
