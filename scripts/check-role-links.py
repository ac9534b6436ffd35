#!/usr/bin/env python3
"""Fails when a process role's library or program links, directly or through
others, a library it must not: another role's, or for a command-line
program one of the app's; or does not link its own.

Usage: check-role-links.py <role> <link closure file> <library>...
                           [--requires <library>...]
The closure file is the one CMake wrote for the role's library or program
(one library a line); the libraries after it are those the role must not
link, and those after --requires the ones it must (its own role's, so that
a closure written for the wrong target cannot pass).
"""
import sys


def main():
    role, closure, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    forbidden, required = rest, []
    if '--requires' in rest:
        at = rest.index('--requires')
        forbidden, required = rest[:at], rest[at + 1:]
    with open(closure, encoding='utf-8') as stream:
        linked = {line.strip() for line in stream if line.strip()}
    found = [library for library in forbidden if library in linked]
    for library in found:
        print(f'{role} links {library}')
    missing = [library for library in required if library not in linked]
    for library in missing:
        print(f'{role} does not link {library}')
    return 1 if found or missing else 0


if __name__ == '__main__':
    sys.exit(main())
