#!/usr/bin/env python3
"""Fails when a process role's library links, directly or through others,
a library it must not: another role's.

Usage: check-role-links.py <role library> <link closure file> <library>...
The closure file is the one CMake wrote for the role's library (one library
a line); the libraries after it are those the role must not link.
"""
import sys


def main():
    role, closure, forbidden = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(closure, encoding='utf-8') as stream:
        linked = {line.strip() for line in stream if line.strip()}
    found = [library for library in forbidden if library in linked]
    for library in found:
        print(f'{role} links {library}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
