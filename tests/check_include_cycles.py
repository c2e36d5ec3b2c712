#!/usr/bin/env python3
"""Fails when the #include "..." lines under a source root form a cycle.

A header and its source (same path, other extension) count as one unit, so
a.cpp including b.h and b.cpp including a.h is a cycle, while a.cpp including
a.h is not. Includes are resolved against the root, then against the folder of
the including file; those that name no file under the root are left out.

Usage: check_include_cycles.py ROOT
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")


def unit_of(path):
    return os.path.splitext(path)[0]


def read_graph(root):
    files = []
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(EXTENSIONS):
                files.append(os.path.relpath(os.path.join(folder, name), root))
    known = set(files)
    graph = {unit_of(f): set() for f in files}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for line in text:
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                beside = os.path.normpath(os.path.join(os.path.dirname(f), target))
                for candidate in (os.path.normpath(target), beside):
                    if candidate in known:
                        if unit_of(candidate) != unit_of(f):
                            graph[unit_of(f)].add(unit_of(candidate))
                        break
    return graph


def cycles(graph):
    """Strongly connected components of more than one unit (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__.strip().splitlines()[-1])
        return 2
    graph = read_graph(sys.argv[1])
    found = cycles(graph)
    for component in found:
        members = set(component)
        print("include cycle: " + ", ".join(component))
        for unit in component:
            for target in sorted(graph[unit] & members):
                print("  %s -> %s" % (unit, target))
    if found:
        return 1
    print("no include cycles among %d units" % len(graph))
    return 0


if __name__ == "__main__":
    sys.exit(main())
