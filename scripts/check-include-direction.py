#!/usr/bin/env python3
"""Fails when a folder of a library includes, directly or through other
folders of the same library, a folder that includes it back: folders inside
a library must include downward only, so their include graph has no cycle.
The same holds one level down, among the sub-folders of each folder (the
folder's own files counting as one more node, named after the folder).

With --families <Library>/<Dispatcher>=<Family>,<Family>... it also fails
when a request family stands above the dispatcher: a family's folder
includes the dispatcher's folder, or a folder below them (one the
dispatcher or a family includes, directly or through others, that is no
family itself) includes a family's folder. Families may use each other.

Usage: check-include-direction.py <source root> <library folder>...
                                  [--families <Library>/<Dispatcher>=<Family>,...]...
Each library folder lies in the source root; its headers are included as
<Library>/<Folder>/<Header>.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes_of(root, folder):
    """Every include of the library's own headers by a file in one of its
    folders (tests aside): (the file's path below the library as a list,
    the included path below the library as a list, the report line)."""
    prefix = os.path.basename(folder)
    base = os.path.join(root, folder)
    found = []
    for directory, subdirs, files in os.walk(base):
        subdirs[:] = [d for d in subdirs if d not in ('tests',)]
        relative = os.path.relpath(directory, base)
        if relative == '.':
            continue
        for name in files:
            if not name.endswith(('.hpp', '.cpp', '.h', '.c')):
                continue
            path = os.path.join(directory, name)
            text = open(path, encoding='utf-8', errors='replace').read()
            for included in INCLUDE.findall(text):
                parts = included.split('/')
                if parts[0] != prefix or len(parts) < 2:
                    continue
                found.append((relative.split(os.sep) + [name], parts[1:],
                              os.path.relpath(path, root) + ' includes ' + included))
    return found


def add_edge(edges, here, there, line):
    if here != there:
        edges.setdefault(here, {}).setdefault(there, []).append(line)


def folder_graph(root, folder):
    edges = {}
    for source, target, line in includes_of(root, folder):
        add_edge(edges, source[0], target[0], line)
    return edges


def sub_folder_graphs(root, folder):
    """For each folder of the library that has sub-folders, the graph among
    them, the folder's own files counting as the node named after it."""
    graphs = {}
    for source, target, line in includes_of(root, folder):
        if source[0] != target[0]:
            continue
        top = source[0]
        here = source[1] if len(source) > 2 else top
        there = target[1] if len(target) > 2 else top
        add_edge(graphs.setdefault(top, {}), here, there, line)
    return graphs


def reached_from(edges, starts):
    seen = set()
    waiting = list(starts)
    while waiting:
        node = waiting.pop()
        for target in edges.get(node, {}):
            if target not in seen:
                seen.add(target)
                waiting.append(target)
    return seen


def family_breaches(edges, dispatcher, families):
    """The report lines of every include that puts a request family above
    the dispatcher, in sorted order."""
    lines = []
    for family in sorted(families):
        if dispatcher in edges.get(family, {}):
            lines.append(f'request family {family} includes the dispatcher\'s folder {dispatcher}')
            lines.append('  ' + edges[family][dispatcher][0])
    below = reached_from(edges, [dispatcher, *families]) - set(families) - {dispatcher}
    for here in sorted(below):
        for family in sorted(set(edges.get(here, {})) & set(families)):
            lines.append(f'{here}, below the dispatcher {dispatcher}, includes request family {family}')
            lines.append('  ' + edges[here][family][0])
    return lines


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


def report_tangles(name, edges):
    """Prints every cycle of the graph under `name`; whether there was one."""
    failed = False
    for group in tangles(edges):
        failed = True
        cycle = cycle_within(edges, group)
        print(f'{name}: folders include each other: ' + ' -> '.join(cycle))
        if len(group) > len(cycle) - 1:
            print('  tangled with them: ' + ', '.join(g for g in group if g not in cycle))
        for here, there in zip(cycle, cycle[1:]):
            print('  ' + edges[here][there][0])
    return failed


def main():
    arguments = sys.argv[1:]
    rules = {}
    while '--families' in arguments:
        at = arguments.index('--families')
        dispatcher, _, families = arguments[at + 1].partition('=')
        library, _, folder = dispatcher.partition('/')
        rules.setdefault(library, []).append((folder, [f for f in families.split(',') if f]))
        del arguments[at:at + 2]
    root = arguments[0]
    failed = False
    for folder in arguments[1:]:
        edges = folder_graph(root, folder)
        failed = report_tangles(folder, edges) or failed
        for top, graph in sorted(sub_folder_graphs(root, folder).items()):
            failed = report_tangles(f'{folder}/{top}', graph) or failed
        for dispatcher, families in rules.get(os.path.basename(folder), []):
            for line in family_breaches(edges, dispatcher, families):
                failed = True
                print(f'{folder}: {line}' if not line.startswith('  ') else line)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
