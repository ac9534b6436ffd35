#!/usr/bin/env python3
"""Fails when the bridge's dispatcher names a request family: its files
include, directly or through other headers of the source tree, no header of
a family's folder, and name none of the classes, structs or enums a family
declares (so neither a field nor a parameter of the dispatcher is a
family's). The families register their own handlers with the registry the
dispatcher receives.

Usage: check-dispatcher-families.py <source root> <library> <dispatcher file>...
                                    --families <Family>,<Family>...
The dispatcher's files and the families' folders lie in <library>; headers
are included by their path from the source root.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# What a header declares at namespace level: this tree does not indent a
# namespace's contents, so nested types (a family's Dependencies) are not
# taken for the family's own.
DECLARED = re.compile(r'^(?:class|struct|enum class|enum)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]',
                      re.MULTILINE)
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.DOTALL)
STRING = re.compile(r'"(?:\\.|[^"\\])*"')
IDENTIFIER = re.compile(r'[A-Za-z_]\w*')


def read(path):
    with open(path, encoding='utf-8', errors='replace') as source:
        return source.read()


def family_of(path, library, families):
    parts = path.split('/')
    if len(parts) > 2 and parts[0] == library and parts[1] in families:
        return parts[1]
    return None


def included_families(root, start, library, families):
    """Each family header `start` reaches through the tree's own headers:
    (the family, the chain of includes that reaches it)."""
    found = []
    seen = {start}
    waiting = [(start, [start])]
    while waiting:
        here, chain = waiting.pop()
        for included in INCLUDE.findall(read(os.path.join(root, here))):
            if included in seen or not os.path.isfile(os.path.join(root, included)):
                continue
            seen.add(included)
            family = family_of(included, library, families)
            if family:
                found.append((family, chain + [included]))
            else:
                waiting.append((included, chain + [included]))
    return found


def declared_names(root, library, families):
    names = {}
    for family in families:
        base = os.path.join(root, library, family)
        for directory, _, files in os.walk(base):
            for name in files:
                if name.endswith(('.hpp', '.h')):
                    for declared in DECLARED.findall(read(os.path.join(directory, name))):
                        names.setdefault(declared, family)
    return names


def breaches(root, library, dispatcher, families):
    lines = []
    for path in dispatcher:
        for family, chain in included_families(root, path, library, families):
            lines.append(f'{path} includes request family {family}: ' + ' -> '.join(chain))
    names = declared_names(root, library, families)
    for path in dispatcher:
        text = STRING.sub('""', COMMENT.sub(' ', read(os.path.join(root, path))))
        for named in sorted(set(IDENTIFIER.findall(text)) & set(names)):
            lines.append(f'{path} names {named} of request family {names[named]}')
    return lines


def main(arguments):
    if '--families' not in arguments:
        print(__doc__, file=sys.stderr)
        return 2
    at = arguments.index('--families')
    families = [f for f in arguments[at + 1].split(',') if f]
    positional = arguments[:at] + arguments[at + 2:]
    if len(positional) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root, library, dispatcher = positional[0], positional[1], positional[2:]
    lines = breaches(root, library, dispatcher, families)
    for line in lines:
        print(line)
    return 1 if lines else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
