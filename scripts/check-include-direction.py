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

With --house it draws the whole tree instead: each folder named after the
source root is a room (a folder below another room is a room of its own,
Tools/quorvel beside Tools/quorvel-mcp), an include of one room's header by
another room's file (tests aside) an arrow, and a room stands a floor above
the highest room it includes. It fails when rooms include each other (a
circle), when an arrow points back up (to the same floor or higher: only a
circle makes one), and, with --never-above <Room>=<Room>,..., when the first
room stands above one of the others, directly or through rooms between.
--alias <Prefix>=<Room> names the room of the headers included as
<Prefix>/... whose include folder is named otherwise; --draw prints the
house floor by floor.

Usage: check-include-direction.py --house <source root> <room>...
                                  [--alias <Prefix>=<Room>]... [--never-above <Room>=<Room>,...]...
                                  [--draw]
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


def source_files(root, folder):
    """Every source file below `folder` of the root, tests aside, as its
    path below the root."""
    for directory, subdirs, files in os.walk(os.path.join(root, folder)):
        subdirs[:] = sorted(d for d in subdirs if d != 'tests')
        for name in sorted(files):
            if name.endswith(('.hpp', '.cpp', '.h', '.c')):
                yield os.path.relpath(os.path.join(directory, name), root)


def room_of(path, rooms):
    """The deepest room holding `path` (a path below the root, '/'-separated),
    or None."""
    best = None
    for room in rooms:
        if (path == room or path.startswith(room + '/')) and (best is None or len(room) > len(best)):
            best = room
    return best


def house_graph(root, rooms, aliases):
    """The arrows between rooms: {room: {room: [report line, ...]}}."""
    edges = {}
    for room in rooms:
        for path in source_files(root, room):
            if room_of(path.replace(os.sep, '/'), rooms) != room:
                continue
            text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
            for included in INCLUDE.findall(text):
                prefix = included.split('/')[0]
                there = aliases.get(prefix) or room_of(included, rooms)
                if there is not None:
                    add_edge(edges, room, there, path.replace(os.sep, '/') + ' includes ' + included)
    return edges


def floors(edges, rooms):
    """Each room's floor: 0 for one that includes no room, else one above
    the highest room it includes; the rooms of a circle share the floor of
    the circle."""
    group_of = {room: room for room in rooms}
    for group in tangles(edges):
        for member in group:
            group_of[member] = group[0]
    floor = {}

    def visit(group, path):
        if group in floor:
            return floor[group]
        path = path | {group}
        below = [group_of[target] for member in rooms if group_of[member] == group
                 for target in edges.get(member, {}) if group_of[target] != group]
        floor[group] = 1 + max((visit(b, path) for b in below if b not in path), default=-1)
        return floor[group]

    return {room: visit(group_of[room], set()) for room in rooms}


def path_between(edges, start, goal):
    """The rooms on one shortest way of arrows from `start` to `goal`, or None."""
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        if node == goal:
            path = [node]
            while previous[path[-1]] is not None:
                path.append(previous[path[-1]])
            return list(reversed(path))
        for target in sorted(edges.get(node, {})):
            if target not in previous:
                previous[target] = node
                queue.append(target)
    return None


def check_house(root, rooms, aliases, never_above, draw):
    edges = house_graph(root, rooms, aliases)
    floor = floors(edges, rooms)
    failed = False
    circles = tangles(edges)
    for group in circles:
        failed = True
        cycle = cycle_within(edges, group)
        print('house: rooms include each other: ' + ' -> '.join(cycle))
        for here, there in zip(cycle, cycle[1:]):
            print('  ' + edges[here][there][0])
    back_up = [(here, there) for here in sorted(edges) for there in sorted(edges[here])
               if floor[there] >= floor[here]]
    for here, there in back_up:
        failed = True
        print(f'house: {here} (floor {floor[here]}) includes {there} (floor {floor[there]}), '
              'which stands no lower')
        print('  ' + edges[here][there][0])
    for upper, lowers in never_above:
        for lower in lowers:
            path = path_between(edges, upper, lower)
            if path is None or upper == lower:
                continue
            failed = True
            print(f'house: {upper} stands above {lower}: ' + ' -> '.join(path))
            for here, there in zip(path, path[1:]):
                print('  ' + edges[here][there][0])
    if draw:
        count = max(floor.values(), default=-1) + 1
        print(f'{len(rooms)} rooms on {count} floors, {len(back_up)} arrows back up, {len(circles)} circles')
        for level in reversed(range(count)):
            print(f'floor {level}: ' + ', '.join(sorted(r for r in rooms if floor[r] == level)))
    return failed


def house_main(arguments):
    aliases = {}
    never_above = []
    draw = False
    rest = []
    at = 0
    while at < len(arguments):
        argument = arguments[at]
        if argument == '--alias':
            prefix, _, room = arguments[at + 1].partition('=')
            aliases[prefix] = room
            at += 2
        elif argument == '--never-above':
            upper, _, lowers = arguments[at + 1].partition('=')
            never_above.append((upper, [lower for lower in lowers.split(',') if lower]))
            at += 2
        elif argument == '--draw':
            draw = True
            at += 1
        else:
            rest.append(argument)
            at += 1
    root, rooms = rest[0], [room.rstrip('/') for room in rest[1:]]
    unknown = sorted({r for r in aliases.values()} | {u for u, _ in never_above} |
                     {low for _, lows in never_above for low in lows} - set(rooms))
    unknown = [room for room in unknown if room not in rooms]
    for room in unknown:
        print(f'house: {room} is named but is no room')
    if unknown:
        return 2
    return 1 if check_house(root, rooms, aliases, never_above, draw) else 0


def main():
    arguments = sys.argv[1:]
    if arguments and arguments[0] == '--house':
        return house_main(arguments[1:])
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
