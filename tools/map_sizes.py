#!/usr/bin/env python3
"""What each part of the code brings into an executable, from the GNU linker's map (-Wl,-Map).

    tools/map_sizes.py MAP [--by object|subsystem] [--top N]

Adds up the input sections that the link kept (code, read-only data, data, unwind tables) per
object file, or per subsystem: the project's folder (host/, output/, ctl/verbs/, ...) or the
library (libstdc++, libgcc, mingw's C runtime, winpthread)."""
import argparse
import collections
import os
import re

SECTION = re.compile(r"^ (\.[\w$.]+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\.[\w$.]+)$")


def kept_sections(path):
    """(section, size, input file) for each input section the link placed."""
    lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    pending = None
    for line in lines[start:]:
        named = NAME_ONLY.match(line)
        if named:
            pending = named.group(1)
            continue
        placed = SECTION.match(line)
        if placed and (placed.group(1) or pending):
            name = placed.group(1) or pending
            size = int(placed.group(3), 16)
            if size and int(placed.group(2), 16):
                yield name, size, placed.group(4).strip()
        pending = None


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS_OF = collections.defaultdict(list)  # "apply.cpp" -> ["ctl/verbs/"]
for folder, _, files in os.walk(ROOT):
    relative = os.path.relpath(folder, ROOT)
    if relative.startswith(("build", ".git")):
        continue
    for name in files:
        if name.endswith(".cpp"):
            FOLDERS_OF[name].append(relative + "/")


def subsystem(source):
    """The project's folder for its own objects; the library's name for the runtime's."""
    member = re.search(r"\(([^)]*)\)$", source)
    library = source.split("(")[0].rsplit("/", 1)[-1]
    own = member.group(1) if member and library.startswith("libvex_") else source
    name = own.rsplit("/", 1)[-1]
    folders = FOLDERS_OF.get(name[:-4], []) if name.endswith(".cpp.obj") else []
    if folders:
        # Two folders may hold a file of the same name: the library's name tells which.
        part = library[len("libvex_"):-len(".a")] if library.startswith("libvex_") else ""
        return next((f for f in folders if part and f.startswith(part)), sorted(folders)[0])
    if name.endswith(".res"):
        return "resources (version, event messages)"
    return library


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("map")
    parser.add_argument("--by", choices=["object", "subsystem"], default="subsystem")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()
    totals = collections.Counter()
    kinds = collections.defaultdict(collections.Counter)
    for section, size, source in kept_sections(args.map):
        key = subsystem(source) if args.by == "subsystem" else source.rsplit("/", 1)[-1]
        kind = section.split("$")[0].lstrip(".").split(".")[0]
        totals[key] += size
        kinds[key][kind] += size
    print(f"| {args.by} | KiB | of which text / rdata / data / pdata+xdata |")
    print("|---|---|---|")
    for key, size in totals.most_common(args.top):
        k = kinds[key]
        print(f"| {key} | {size / 1024:.1f} | {k['text'] / 1024:.1f} / {k['rdata'] / 1024:.1f} / "
              f"{k['data'] / 1024:.1f} / {(k['pdata'] + k['xdata']) / 1024:.1f} |")
    print(f"| all | {sum(totals.values()) / 1024:.1f} | |")


if __name__ == "__main__":
    main()
