#!/usr/bin/env python3
"""The spacing check on small trees written for each case."""
import os
import runpy
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-layout-spacing.py')
# The check's own function, read from the script without running its main.
check = runpy.run_path(SCRIPT, run_name='check_layout_spacing')['check']


def failures(source, kept=()):
    """Checks one screen's widget source `source`; the failures."""
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, 'KeysteadUI', 'Screen', 'Widgets')
        os.makedirs(folder)
        with open(os.path.join(folder, 'View.cpp'), 'w', encoding='utf-8') as out:
            out.write(source)
        return check(root, list(kept))


class LayoutSpacingCheck(unittest.TestCase):
    def test_each_call_and_its_exceptions(self):
        cases = [
            ('a literal margin', 'row->setContentsMargins(12, 8, 12, 8);', True),
            ('a literal gap', 'column->setSpacing(6);', True),
            ('a literal in a choice', 'line->setSpacing(stack ? 4 : 6);', True),
            ('a built margin', 'setContentsMargins(embedded ? QMargins() : QMargins(24, 24, 24, 24));', True),
            ('an inset field', 'options.contentInsets = {16, 10, 16, 10};', True),
            ('a text margin', 'setTextMargins(10, 8, 10, 8);', True),
            ('the tokens', 'row->setContentsMargins(space::margins(space::md, space::sm));', False),
            ('tokens added up', 'column->addSpacing(space::lg - space::xs);', False),
            ('no margin', 'row->setContentsMargins(0, 0, 0, 0);', False),
            ('a commented number', '// setSpacing(6) once\nrow->setSpacing(space::sm);', False),
            ('a number elsewhere', 'button->setMinimumHeight(36);', False),
        ]
        for name, source, fails in cases:
            with self.subTest(name):
                self.assertEqual(bool(failures(source)), fails, failures(source))

    def test_a_kept_call_passes_and_a_stale_one_fails(self):
        kept = [('KeysteadUI/Screen/Widgets/View.cpp', '6, 8', 'why')]
        self.assertEqual(failures('row->setContentsMargins(6, 8, 6, 8);', kept), [])
        stale = failures('row->setSpacing(space::sm);', kept)
        self.assertEqual(len(stale), 1)
        self.assertIn('is gone', stale[0])


if __name__ == '__main__':
    unittest.main()
