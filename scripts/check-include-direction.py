#!/usr/bin/env python3
"""Fails when a folder of a library includes, directly or through other
folders of the same library, a folder that includes it back: folders inside
a library must include downward only, so their include graph has no cycle.

Usage: check-include-direction.py <source root> <library folder>...
Each library folder lies in the source root; its headers are included as
<Library>/<Folder>/<Header>.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_graph(root, folder):
    prefix = os.path.basename(folder)
    base = os.path.join(root, folder)
    edges = {}
    for directory, subdirs, files in os.walk(base):
        subdirs[:] = [d for d in subdirs if d not in ('tests',)]
        relative = os.path.relpath(directory, base)
        if relative == '.':
            continue
        here = relative.split(os.sep)[0]
        for name in files:
            if not name.endswith(('.hpp', '.cpp', '.h', '.c')):
                continue
            text = open(os.path.join(directory, name), encoding='utf-8', errors='replace').read()
            for included in INCLUDE.findall(text):
                parts = included.split('/')
                if parts[0] != prefix or len(parts) < 2:
                    continue
                there = parts[1]
                if there != here:
                    edges.setdefault(here, {}).setdefault(there, []).append(
                        os.path.relpath(os.path.join(directory, name), root) + ' includes ' + included)
    return edges


def tangles(edges):
    """The groups of folders that reach each other (strongly connected
    components of more than one folder), each sorted, in sorted order."""
    index = {}
    lowest = {}
    stack = []
    on_stack = set()
    found = []

    def visit(node):
        index[node] = lowest[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, {})):
            if target not in index:
                visit(target)
                lowest[node] = min(lowest[node], lowest[target])
            elif target in on_stack:
                lowest[node] = min(lowest[node], index[target])
        if lowest[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(found)


def cycle_within(edges, group):
    """One cycle through the first folder of `group`, by the shortest way
    back, so the report names as few includes as it can."""
    members = set(group)
    start = group[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for target in sorted(edges.get(node, {})):
            if target not in members:
                continue
            if target == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if target not in previous:
                previous[target] = node
                queue.append(target)
    return [start]


def main():
    root = sys.argv[1]
    failed = False
    for folder in sys.argv[2:]:
        edges = folder_graph(root, folder)
        for group in tangles(edges):
            failed = True
            cycle = cycle_within(edges, group)
            print(f'{folder}: folders include each other: ' + ' -> '.join(cycle))
            if len(group) > len(cycle) - 1:
                print('  tangled with them: ' + ', '.join(g for g in group if g not in cycle))
            for here, there in zip(cycle, cycle[1:]):
                print('  ' + edges[here][there][0])
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
