#!/usr/bin/env bash
# Checks that the folders of src/topdata form the stack that
# docs/architecture.md draws: every `#include "topdata/..."` of a file in
# src/topdata names a header of its own folder or of a folder listed below
# it in the document's `layers:` block, and no file reaches itself through
# its includes, and no file outside a folder (or its tests) includes one of
# the folder's internal headers (topdata/<folder>/internal/...), and no
# file outside a package (or its tests) includes one of the package's
# internal headers (<package>/internal/...). Prints
# every offence as FILE:LINE and exits non-zero when there is one.
#
#   scripts/check-layers.sh            # the checkout this script is in
#   scripts/check-layers.sh DIR        # another checkout
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
doc = os.path.join(root, "docs", "architecture.md")
src = os.path.join(root, "src", "topdata")

# The layer order: the fenced block opened by "```layers", one folder a
# line, the bottom layer first.
layers, inside = [], False
with open(doc, encoding="utf-8") as f:
    for line in f:
        line = line.strip()
        if line == "```layers":
            inside = True
        elif inside and line.startswith("```"):
            break
        elif inside and line and not line.startswith("#"):
            layers.append(line)
if not layers:
    sys.exit(f"{doc}: no ```layers block")
rank = {name: i for i, name in enumerate(layers)}

include = re.compile(r'^\s*#\s*include\s*"topdata/([^"]+)"')
problems = []
edges = {}  # file (relative to src/topdata) -> [(included file, line)]
for dirpath, _, names in os.walk(src):
    for name in sorted(names):
        if not name.endswith((".hpp", ".cpp")):
            continue
        path = os.path.join(dirpath, name)
        rel = os.path.relpath(path, src)
        folder = rel.split("/")[0] if "/" in rel else ""
        if folder not in rank:
            problems.append(f"src/topdata/{rel}: folder {folder or '(top)'!r} is not in the layers of docs/architecture.md")
            continue
        edges[rel] = []
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = include.match(line)
                if not m:
                    continue
                target = m.group(1)
                edges[rel].append((target, number))
                to = target.split("/")[0] if "/" in target else ""
                if to not in rank:
                    problems.append(f"src/topdata/{rel}:{number}: includes topdata/{target} from a folder outside the layers")
                elif rank[to] > rank[folder]:
                    problems.append(f"src/topdata/{rel}:{number}: upward include of topdata/{target} ({folder} is below {to})")

# Internal headers: "topdata/<folder>/internal/..." is for the files of
# src/topdata/<folder> and their tests in tests/topdata/<folder>; every
# other file (another folder, another package, another folder's tests)
# includes the folder's public header instead.
internal = re.compile(r'^\s*#\s*include\s*"topdata/([^/"]+)/internal/[^"]+"')
# A package's own internal/ folder (src/<package>/internal/) is likewise for
# the package's files and its tests (tests/<package>/) only.
package_internal = re.compile(r'^\s*#\s*include\s*"((?!topdata/)[^/"]+)/internal/[^"]+"')
for base in ("src", "tests"):
    top = os.path.join(root, base)
    for dirpath, _, names in os.walk(top):
        for name in sorted(names):
            if not name.endswith((".hpp", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                for number, line in enumerate(f, 1):
                    for pattern, area in ((internal, "topdata/"), (package_internal, "")):
                        m = pattern.match(line)
                        if not m:
                            continue
                        owner = area + m.group(1)
                        if not rel.startswith((f"src/{owner}/", f"tests/{owner}/")):
                            problems.append(f"{rel}:{number}: includes an internal header of {owner}; "
                                            f"use {owner}/{m.group(1)}.hpp")

# Include cycles between files: a depth-first walk over the include edges.
state = {}  # 1 on the walk's path, 2 done
stack = []
def walk(node):
    state[node] = 1
    stack.append(node)
    for target, number in edges.get(node, []):
        if state.get(target) == 1:
            cycle = stack[stack.index(target):] + [target]
            problems.append(f"src/topdata/{node}:{number}: include cycle: " + " -> ".join(cycle))
        elif target in edges and target not in state:
            walk(target)
    stack.pop()
    state[node] = 2
sys.setrecursionlimit(100000)
for node in sorted(edges):
    if node not in state:
        walk(node)

for p in problems:
    print(p)
if problems:
    print(f"check-layers: {len(problems)} problem(s); the layer order is in docs/architecture.md")
    sys.exit(1)
print(f"check-layers: {len(edges)} files, {len(layers)} layers, no upward include, no include cycle, "
      "no internal header used outside its folder")
PY
