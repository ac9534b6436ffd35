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


def find_cycle(edges):
    state = {}
    stack = []

    def visit(node):
        state[node] = 'open'
        stack.append(node)
        for target in sorted(edges.get(node, {})):
            if state.get(target) == 'open':
                return stack[stack.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        stack.pop()
        state[node] = 'done'
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = sys.argv[1]
    failed = False
    for folder in sys.argv[2:]:
        edges = folder_graph(root, folder)
        cycle = find_cycle(edges)
        if cycle:
            failed = True
            print(f'{folder}: folders include each other: ' + ' -> '.join(cycle))
            for here, there in zip(cycle, cycle[1:]):
                print('  ' + edges[here][there][0])
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
