#!/usr/bin/env python3
"""The include direction check on small trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-include-direction.py')


def run_check(files, libraries=('Lib',)):
    """Writes `files` (path -> text) under a fresh root and runs the check
    over `libraries`; its exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root, *libraries], capture_output=True, text=True)
        return done.returncode, done.stdout


def include(header):
    return f'#include "{header}"\n'


class IncludeDirectionCheck(unittest.TestCase):
    def test_downward_includes_pass(self):
        status, output = run_check({
            'Lib/Top/Top.cpp': include('Lib/Middle/Middle.hpp') + include('Lib/Base/Base.hpp'),
            'Lib/Middle/Middle.hpp': include('Lib/Base/Base.hpp'),
            'Lib/Base/Base.hpp': include('Lib/Base/Other.hpp'),
        })
        self.assertEqual((status, output), (0, ''))

    def test_cycles_fail_naming_the_includes(self):
        cases = {
            'two folders': (
                {
                    'Lib/A/A.hpp': include('Lib/B/B.hpp'),
                    'Lib/B/B.cpp': include('Lib/A/A.hpp'),
                },
                ['Lib: folders include each other: A -> B -> A',
                 '  Lib/A/A.hpp includes Lib/B/B.hpp',
                 '  Lib/B/B.cpp includes Lib/A/A.hpp'],
            ),
            'through a third folder': (
                {
                    'Lib/A/A.hpp': include('Lib/B/B.hpp'),
                    'Lib/B/B.hpp': include('Lib/C/C.hpp'),
                    'Lib/C/C.cpp': include('Lib/A/A.hpp'),
                },
                ['Lib: folders include each other: A -> B -> C -> A'],
            ),
            'folders beside the shortest loop': (
                {
                    'Lib/A/A.hpp': include('Lib/B/B.hpp'),
                    'Lib/B/B.hpp': include('Lib/A/A.hpp') + include('Lib/C/C.hpp'),
                    'Lib/C/C.hpp': include('Lib/B/B.hpp'),
                },
                ['Lib: folders include each other: A -> B -> A', '  tangled with them: C'],
            ),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                status, output = run_check(files)
                self.assertEqual(status, 1)
                lines = output.splitlines()
                for line in expected:
                    self.assertIn(line, lines)

    def test_each_separate_cycle_is_reported(self):
        status, output = run_check({
            'Lib/A/A.hpp': include('Lib/B/B.hpp'),
            'Lib/B/B.hpp': include('Lib/A/A.hpp'),
            'Lib/C/C.hpp': include('Lib/D/D.hpp'),
            'Lib/D/D.hpp': include('Lib/C/C.hpp'),
        })
        self.assertEqual(status, 1)
        self.assertIn('Lib: folders include each other: A -> B -> A', output)
        self.assertIn('Lib: folders include each other: C -> D -> C', output)

    def test_what_lies_outside_the_folders_is_not_counted(self):
        # Tests, other libraries and files at the library's root may include
        # anything.
        status, output = run_check({
            'Lib/A/A.hpp': include('Lib/B/B.hpp') + include('Other/A/A.hpp'),
            'Lib/B/tests/BTests.cpp': include('Lib/A/A.hpp'),
            'Lib/Root.cpp': include('Lib/A/A.hpp'),
            'Other/A/A.hpp': include('Lib/B/B.hpp'),
            'Other/B/B.hpp': include('Other/A/A.hpp'),
        }, libraries=('Lib', 'Other'))
        self.assertEqual((status, output), (0, ''))

    def test_a_failing_library_fails_the_run_among_passing_ones(self):
        status, output = run_check({
            'Good/A/A.hpp': include('Good/B/B.hpp'),
            'Bad/A/A.hpp': include('Bad/B/B.hpp'),
            'Bad/B/B.hpp': include('Bad/A/A.hpp'),
        }, libraries=('Good', 'Bad'))
        self.assertEqual(status, 1)
        self.assertTrue(output.startswith('Bad: '))


if __name__ == '__main__':
    unittest.main()
