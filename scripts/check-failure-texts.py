#!/usr/bin/env python3
"""Fails when a screen could show a failure's own words.

Usage: check-failure-texts.py <source root>

An exception's what() was written for a developer. The screens (KeysteadUI/)
and the app's wiring of them (Quorvel/App/) word every failure through the
kit's one helper (KeysteadUI/Kit/Models/FailureText): a typed error's own
text, or a fixed text with the failure's words in the log. So outside that
helper, what() may be read there only to write a log line, and every other
use is a fault. Tests are not screens and are not read.
"""
import os
import re
import sys

FOLDERS = ('KeysteadUI', os.path.join('Quorvel', 'App'))
HELPER = os.path.join('KeysteadUI', 'Kit', 'Models', 'FailureText.cpp')
WHAT = re.compile(r'\.\s*what\s*\(\s*\)|->\s*what\s*\(\s*\)')
# A log call: a logger reached by a name ending in "log" or "Log", as a
# value or through its accessor, writing at any level.
LOG_CALL = re.compile(r'\b\w*[lL]og(?:\(\))?\s*\.\s*(?:fault|error|warning|notice|info|debug)\s*\(')


def statement_around(text, at):
    """The statement holding offset `at`: from the end of the one before to
    its own semicolon."""
    start = max(text.rfind(';', 0, at), text.rfind('{', 0, at), text.rfind('}', 0, at)) + 1
    end = text.find(';', at)
    return text[start:end if end >= 0 else len(text)]


def faults(root):
    found = []
    for folder in FOLDERS:
        for directory, subfolders, files in os.walk(os.path.join(root, folder)):
            subfolders[:] = [name for name in subfolders if name not in ('tests', 'programs')]
            for name in sorted(files):
                if not name.endswith(('.cpp', '.hpp')):
                    continue
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, root)
                if shown == HELPER:
                    continue
                text = open(path, encoding='utf-8', errors='replace').read()
                for match in WHAT.finditer(text):
                    if LOG_CALL.search(statement_around(text, match.start())):
                        continue
                    line = text.count('\n', 0, match.start()) + 1
                    found.append('%s:%d reads what() for something other than the log' % (shown, line))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = faults(argv[1])
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
