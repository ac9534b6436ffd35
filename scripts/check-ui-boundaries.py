#!/usr/bin/env python3
"""Fails when a screen reaches past what screens may use.

Usage: check-ui-boundaries.py <source root> [<direct links file> <link closure file>]

- No file under KeysteadUI/ includes the bridge's service side
  ("QuorvelBridgeHost/...") or the storage ("KeysteadData/...",
  "Platform/Keychain/...", <sqlite3.h>): screens reach the vault through
  the one interface the models declare.
- No file under KeysteadUI/*/Models/ includes a Qt header.
- With the link files CMake wrote for KeysteadUIModels (one library a line):
  no library it links, directly or through others, is Qt, SQLite, the
  storage (KeysteadData, the keychain's and the cloud store's layers, both
  kept in SQLite) or the bridge's library that holds the storage: screens
  reach stored data only through the interfaces their models declare, which
  the app fills.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^>"]+)[>"]', re.MULTILINE)
FORBIDDEN_EVERYWHERE = (
    (re.compile(r'^QuorvelBridgeHost/'), 'the bridge service'),
    (re.compile(r'^KeysteadData/'), 'the storage'),
    (re.compile(r'^Platform/Keychain/'), 'the keychain'),
    (re.compile(r'^sqlite3\.h$'), 'SQLite'),
)
QT_HEADER = re.compile(r'^(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*$|q[a-z]+\.h$)')
QT_LIBRARY = re.compile(r'^Qt[0-9]*(::|[A-Z])')
FORBIDDEN_LIBRARIES = (
    (QT_LIBRARY, 'Qt'),
    (re.compile(r'sqlite', re.IGNORECASE), 'SQLite'),
    (re.compile(r'^KeysteadData$'), 'the storage'),
    (re.compile(r'^Platform(Keychain|CloudKit)$'), 'a store kept in SQLite'),
    (re.compile(r'^KeysteadBridge$'), 'the bridge with its storage'),
)


def faults(root):
    found = []
    base = os.path.join(root, 'KeysteadUI')
    for directory, _, files in os.walk(base):
        relative = os.path.relpath(directory, base).split(os.sep)
        in_models = len(relative) >= 2 and relative[1] == 'Models' or (
            len(relative) >= 2 and relative[0] == 'tests' and relative[1] == 'Models')
        for name in sorted(files):
            if not name.endswith(('.hpp', '.cpp', '.h')):
                continue
            path = os.path.join(directory, name)
            shown = os.path.relpath(path, root)
            text = open(path, encoding='utf-8', errors='replace').read()
            for included in INCLUDE.findall(text):
                for pattern, what in FORBIDDEN_EVERYWHERE:
                    if pattern.search(included):
                        found.append('%s includes %s (%s)' % (shown, included, what))
                if in_models and QT_HEADER.search(included):
                    found.append('%s includes %s (Qt, in a model)' % (shown, included))
    return found


def libraries(path):
    with open(path, encoding='utf-8') as stream:
        return [line.strip() for line in stream if line.strip()]


def link_faults(direct, closure):
    own = libraries(direct)
    found = []
    for library in dict.fromkeys(own + libraries(closure)):
        for pattern, what in FORBIDDEN_LIBRARIES:
            if pattern.search(library):
                how = 'itself' if library in own else 'through its libraries'
                found.append('KeysteadUIModels links %s %s (%s)' % (library, how, what))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = faults(argv[1])
    if len(argv) > 3:
        found += link_faults(argv[2], argv[3])
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
