#!/usr/bin/env python3
"""Checks the texts a person reads for names and phrases that do not belong
on this system: the product's old name, and the macOS wordings that have a
Linux wording of their own.

Usage: check-linux-wording.py <source root> <folder>...

Every string literal of the C++ sources under the folders (test folders
left out) is read, adjacent literals joined as the compiler joins them. A
literal that holds one of the phrases below fails the check, unless it is
one of the kept texts: wire texts that a peer or the command line matches,
and identifiers of earlier installs. A button, check box or menu action
whose text has a single "&" before a blank fails too: Qt takes it for a
mnemonic and underlines the blank.
"""
import os
import re
import sys

# (phrase, what a person on Linux reads instead)
PHRASES = [
    ('Keystead', 'Quorvel'),
    ('keystead-', 'quorvel-'),
    ('iCloud Keychain', 'synced keychain'),
    ('Tap ', 'Click (or Choose)'),
    ('Double-tap', 'Activate'),
    ('Quorvel.app', 'Quorvel'),
    ('this Mac', 'this computer'),
    ('your Mac', 'your computer'),
    ('Touch ID', 'your login password'),
    ('Mac password', 'login password'),
    ('System Settings', "your desktop's settings"),
    ('/Applications', 'its installed location'),
    ('Finder', 'the file manager'),
    ('menu bar', 'system tray'),
    ('app bundle', 'install'),
    ('Set Up CLI', 'Connect Quorvel'),
    ('iPhone', 'phone, the paired phone'),
    ('iCloud', 'the local record store'),
    ('Apple Account', 'the local record store'),
    ('Mac authentication', 'login password'),
    ('Local Mac', 'Local computer'),
    ('Mac approval panel', "this computer's approval panel"),
    ('receiving Mac', 'receiving computer'),
    ('Bundle ID', 'Code identity'),
]

# Texts that keep a phrase: what a peer or the command-line tool matches,
# and the names earlier installs stored.
KEPT = [
    'is restricted to Quorvel.app',
    'KeysteadBridge.MCPManagementError',
    'Vontira.Keystead',
    'iCloud.app.quorvel',
    'iCloudKeychainSyncEnabled',
    # The move of what an earlier install's synchronizable keychain items
    # left behind: there the words name those items, not the phone's store.
    'legacy iCloud Keychain reconciliation',
    'Legacy iCloud Keychain migration has not finished yet',
    # The name the account export suggests for its file, which the tool
    # writes and scripts look for.
    'keystead-backup',
]

BUTTON_CALL = re.compile(
    r'(addButton|QPushButton|QToolButton|QCheckBox|QRadioButton|QAction|addAction|KitButton|KitCheckBox|addSegment)\s*\(')
LONE_MNEMONIC = re.compile(r'(?<!&)&(?!&)\s')


def literals(text):
    """Yields (line, joined literal, text before it on its line) for every
    string literal of C++ source `text`, comments skipped."""
    at = 0
    line = 1
    pending = None  # [line, value, prefix]
    length = len(text)
    while at < length:
        char = text[at]
        if text.startswith('//', at):
            end = text.find('\n', at)
            at = length if end < 0 else end
            continue
        if text.startswith('/*', at):
            end = text.find('*/', at + 2)
            end = length if end < 0 else end + 2
            line += text.count('\n', at, end)
            at = end
            continue
        if char == "'":
            # A character literal: '"' must not open a string.
            end = at + 1
            while end < length and text[end] != "'":
                end += 2 if text[end] == '\\' else 1
            at = end + 1
            continue
        if char == '"':
            raw = at > 0 and text[at - 1] == 'R'
            if raw:
                close = text.find('(', at)
                delimiter = ')' + text[at + 1:close] + '"'
                end = text.find(delimiter, close)
                value = text[close + 1:end]
                stop = end + len(delimiter)
            else:
                end = at + 1
                while end < length and text[end] != '"':
                    end += 2 if text[end] == '\\' else 1
                value = text[at + 1:end]
                stop = end + 1
            start_of_line = text.rfind('\n', 0, at) + 1
            if pending is None:
                pending = [line, value, text[start_of_line:at]]
            else:
                pending[1] += value
            line += text.count('\n', at, stop)
            at = stop
            # Only blanks before the next literal join it to this one.
            gap = at
            while gap < length and text[gap] in ' \t\r\n':
                gap += 1
            if gap < length and text[gap] == '"':
                line += text.count('\n', at, gap)
                at = gap
                continue
            yield tuple(pending)
            pending = None
            continue
        if char == '\n':
            line += 1
        at += 1


def problems_in(path, text):
    found = []
    for line, value, before in literals(text):
        if before.lstrip().startswith('#include'):
            continue
        if not any(kept in value for kept in KEPT):
            for phrase, instead in PHRASES:
                if phrase in value:
                    found.append(f'{path}:{line}: "{phrase}" in "{value}"; on Linux: {instead}')
        if BUTTON_CALL.search(before) and LONE_MNEMONIC.search(value):
            found.append(f'{path}:{line}: "{value}" shows its "&" as an underlined mnemonic; write "&&"')
    return found


def main(arguments):
    if len(arguments) < 2:
        print(__doc__)
        return 2
    root, folders = arguments[0], arguments[1:]
    found = []
    for folder in folders:
        for directory, subfolders, files in os.walk(os.path.join(root, folder)):
            subfolders[:] = sorted(name for name in subfolders if name != 'tests')
            for name in sorted(files):
                if not name.endswith(('.cpp', '.hpp')):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding='utf-8') as source:
                    found.extend(problems_in(os.path.relpath(path, root), source.read()))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
