#!/usr/bin/env python3
"""Fails when a screen could show a failure's own words.

Usage: check-failure-texts.py <source root>

An exception's what() was written for a developer. The screens (KeysteadUI/),
the app's wiring of them (Quorvel/App/), the Access Center's sources
(Quorvel/AccessCenter/), the secret binding sheet's runs
(KeysteadWorkspace/Bindings/) and the setup and sync wizards' steps
(KeysteadWorkspace/Flows/) word every failure through the kit's helper
(KeysteadUI/Kit/Models/FailureText) or, below the screens, the workspace
library's (workspaceFailureText), each naming its log over the one helper
in Platform/Log/FailureLog: a typed error's own text, or a fixed text with
the failure's words in the log. So outside that helper,
what() may be read there only inside the arguments of a log call, and every
other use is a fault. Tests are not screens and are not read.
"""
import os
import re
import sys

FOLDERS = ('KeysteadUI', os.path.join('Quorvel', 'App'), os.path.join('Quorvel', 'AccessCenter'),
           os.path.join('KeysteadWorkspace', 'Bindings'), os.path.join('KeysteadWorkspace', 'Flows'))
HELPER = os.path.join('KeysteadUI', 'Kit', 'Models', 'FailureText.cpp')
WHAT = re.compile(r'\.\s*what\s*\(\s*\)|->\s*what\s*\(\s*\)')
# A log call: a logger named "log" or "logger", or a name ending in "Log"
# ("appLog", not "dialog" or "catalog"), as a value or through its accessor,
# writing at any level. The match ends at the call's opening parenthesis.
LOG_CALL = re.compile(
    r'\b(?:log|logger|[a-z]\w*Log)(?:\(\))?\s*(?:\.|->)\s*(?:fault|error|warning|notice|info|debug)\s*\(')


def statement_around(text, at):
    """The bounds of the statement holding offset `at`: from the end of the
    one before to its own semicolon."""
    start = max(text.rfind(';', 0, at), text.rfind('{', 0, at), text.rfind('}', 0, at)) + 1
    end = text.find(';', at)
    return start, end if end >= 0 else len(text)


def closing(text, opening):
    """The offset of the parenthesis that closes the one at `opening`."""
    depth = 0
    for at in range(opening, len(text)):
        if text[at] == '(':
            depth += 1
        elif text[at] == ')':
            depth -= 1
            if depth == 0:
                return at
    return len(text)


def logged(text, at):
    """Whether offset `at` lies in the arguments of a log call of its
    statement: words handed to the log are not shown."""
    start, end = statement_around(text, at)
    for call in LOG_CALL.finditer(text, start, end):
        opening = call.end() - 1
        if opening < at < closing(text, opening):
            return True
    return False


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
                    if logged(text, match.start()):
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
