#!/usr/bin/env python3
"""Checks that the screens' widgets take every margin and gap from the
kit's spacing tokens (KeysteadUI/Kit/Widgets/KitMetrics.hpp) rather than
from numbers of their own.

Usage: check-layout-spacing.py <source root>

Every call that sets a layout's margins or spacing, a text or viewport
margin, or builds a QMargins, in the sources of KeysteadUI/<Screens>/Widgets/,
fails the check when its arguments hold a number other than 0, unless it is
one of the kept calls below, each with its reason.
"""
import os
import re
import sys

CALL = re.compile(
    r'\b(setContentsMargins|setSpacing|addSpacing|setHorizontalSpacing|setVerticalSpacing|setTextMargins'
    r'|setViewportMargins|QMargins(?:\s+\w+)?|margins|\w*Insets\s*=)\s*([({])')
NUMBER = re.compile(r'(?<![\w.])(\d+(?:\.\d*)?|\.\d+)(?![\w.])')

# (path under the root, text inside the call, why it keeps its number)
KEPT = [
]


def calls(text):
    """Yields (line, name, argument text) for every spacing call of `text`,
    comments left out."""
    code = re.sub(r'//[^\n]*', lambda m: ' ' * len(m.group(0)), text)
    for match in CALL.finditer(code):
        opening = match.group(2)
        closing = ')' if opening == '(' else '}'
        depth = 0
        at = match.end(2) - 1
        while at < len(code):
            if code[at] == opening:
                depth += 1
            elif code[at] == closing:
                depth -= 1
                if depth == 0:
                    break
            at += 1
        arguments = code[match.end(2):at]
        yield code.count('\n', 0, match.start()) + 1, match.group(1), arguments


def literal_numbers(arguments):
    return [number for number in NUMBER.findall(arguments) if float(number) != 0]


def widget_sources(root):
    screens = os.path.join(root, 'KeysteadUI')
    for screen in sorted(os.listdir(screens)):
        folder = os.path.join(screens, screen, 'Widgets')
        if screen == 'tests' or not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(('.cpp', '.hpp')):
                yield os.path.join(folder, name)


def check(root, kept=KEPT):
    """Returns the failures: calls with numbers of their own, and kept
    entries that no longer match a call."""
    failures = []
    used = set()
    for path in widget_sources(root):
        relative = os.path.relpath(path, root)
        with open(path, encoding='utf-8') as source:
            text = source.read()
        for line, name, arguments in calls(text):
            numbers = literal_numbers(arguments)
            if not numbers:
                continue
            allowed = [index for index, (where, snippet, _) in enumerate(kept)
                       if where == relative and snippet in arguments]
            if allowed:
                used.update(allowed)
                continue
            failures.append(f'{relative}:{line}: {name}({arguments.strip()}) uses '
                            f'{", ".join(numbers)}: take it from space:: (KitMetrics.hpp)')
    for index, (where, snippet, _) in enumerate(kept):
        if index not in used:
            failures.append(f'{where}: the kept call "{snippet}" is gone; drop it from KEPT')
    return failures


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failures = check(argv[1])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
