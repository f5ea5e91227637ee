#!/usr/bin/env bash
# Checks that the packages of src/ form the order of docs/architecture.md's
# `packages` block (a package includes only packages on the lines below its
# own; every folder of src/ is in the block), that the document's count of
# files outside topdata/core including core's headers is right, and that
# the folders of src/topdata form the stack that the document draws: every `#include "topdata/..."` of a file in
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
def fenced(tag):
    """The non-blank lines of the document's block opened by ```tag."""
    lines, inside = [], False
    with open(doc, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line == "```" + tag:
                inside = True
            elif inside and line.startswith("```"):
                break
            elif inside and line and not line.startswith("#"):
                lines.append(line)
    if not lines:
        sys.exit(f"{doc}: no ```{tag} block")
    return lines

layers = fenced("layers")
rank = {name: i for i, name in enumerate(layers)}
problems = []

def sources(top):
    """(path relative to root, lines) of every .hpp and .cpp below root/top."""
    for dirpath, dirs, names in os.walk(os.path.join(root, top)):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".hpp", ".cpp")):
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="surrogateescape") as f:
                    yield os.path.relpath(path, root), f.readlines()

# The package order: the ```packages block, the top package first, one line
# per level; a line names its packages before the first run of two spaces
# ("cmd/kilncraft" is the folder cmd). A package includes packages of the
# lines below its own only.
level = {}
packages_block = fenced("packages")
for i, line in enumerate(packages_block):
    for name in re.split(r"\s{2,}", line)[0].split():
        name = name.split("/")[0]
        if name in level:
            problems.append(f"docs/architecture.md: package {name!r} is twice in the packages block")
        level.setdefault(name, len(packages_block) - i)
folders = sorted(d for d in os.listdir(os.path.join(root, "src")) if os.path.isdir(os.path.join(root, "src", d)))
for folder in folders:
    if folder not in level:
        problems.append(f"src/{folder}: package {folder!r} is not in the packages block of docs/architecture.md")
for name in sorted(level):
    if name not in folders:
        problems.append(f"docs/architecture.md: package {name!r} of the packages block is no folder of src/")
package_include = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
core_users = 0
for rel, lines in sources("src"):
    folder = rel.split("/")[1]
    uses_core = False
    for number, line in enumerate(lines, 1):
        m = package_include.match(line)
        if not m:
            continue
        to = m.group(1)
        uses_core = uses_core or line.split('"')[1].startswith("topdata/core/")
        if to == folder or to not in level or folder not in level:
            continue
        if level[to] >= level[folder]:
            where = "above" if level[to] > level[folder] else "beside"
            problems.append(f"{rel}:{number}: {folder} includes {to}/, a package {where} it in docs/architecture.md")
    if uses_core and not rel.startswith("src/topdata/core/"):
        core_users += 1

# The count the document gives of the files of src/ outside topdata/core
# that include core's headers: "about N", kept within a tenth of the truth
# (an exact figure would fail every change that adds one include).
with open(doc, encoding="utf-8") as f:
    stated = re.search(r"about (\d+) files of `src/`\s+outside it include its headers", f.read())
if not stated:
    problems.append("docs/architecture.md: no count of the files of `src/` that include core's headers")
elif abs(int(stated.group(1)) - core_users) > max(5, core_users // 10):
    problems.append(f"docs/architecture.md: says {stated.group(1)} files of src/ outside topdata/core include "
                    f"its headers; {core_users} do")

include = re.compile(r'^\s*#\s*include\s*"topdata/([^"]+)"')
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
                                            f"use its public header(s) (docs/architecture.md)")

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
print(f"check-layers: {len(folders)} packages in order; {len(edges)} files, {len(layers)} layers, "
      "no upward include, no include cycle, no internal header used outside its folder")
PY
