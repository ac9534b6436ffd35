#!/usr/bin/env python3
"""The include direction check on small trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-include-direction.py')


def run_check(files, libraries=('Lib',), options=()):
    """Writes `files` (path -> text) under a fresh root and runs the check
    over `libraries`; its exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root, *libraries, *options], capture_output=True,
                              text=True)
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

    def test_sub_folders_include_downward_only(self):
        passing = {
            'Lib/A/Widgets/W.cpp': include('Lib/A/Models/M.hpp') + include('Lib/A/A.hpp'),
            'Lib/A/A.hpp': include('Lib/A/Models/M.hpp'),
            'Lib/A/Models/M.hpp': include('Lib/B/Models/N.hpp'),
            'Lib/B/Models/N.hpp': include('Lib/B/Widgets/Other.hpp'),
        }
        self.assertEqual(run_check(passing), (0, ''))
        cases = {
            'two sub-folders': (
                {
                    'Lib/A/Models/M.hpp': include('Lib/A/Widgets/W.hpp'),
                    'Lib/A/Widgets/W.cpp': include('Lib/A/Models/M.hpp'),
                },
                ['Lib/A: folders include each other: Models -> Widgets -> Models',
                 '  Lib/A/Models/M.hpp includes Lib/A/Widgets/W.hpp',
                 '  Lib/A/Widgets/W.cpp includes Lib/A/Models/M.hpp'],
            ),
            "the folder's own files and a sub-folder": (
                {
                    'Lib/A/A.hpp': include('Lib/A/Models/M.hpp'),
                    'Lib/A/Models/M.cpp': include('Lib/A/A.hpp'),
                },
                ['Lib/A: folders include each other: A -> Models -> A'],
            ),
            'deeper folders count as their sub-folder': (
                {
                    'Lib/A/Models/Deep/D.hpp': include('Lib/A/Widgets/W.hpp'),
                    'Lib/A/Widgets/W.cpp': include('Lib/A/Models/M.hpp'),
                },
                ['Lib/A: folders include each other: Models -> Widgets -> Models'],
            ),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                status, output = run_check(files)
                self.assertEqual(status, 1)
                for line in expected:
                    self.assertIn(line, output.splitlines())

    def test_no_request_family_above_the_dispatcher(self):
        # Handler dispatches to the families Reads and Writes; Caller and
        # Replies are below them, Listener above.
        layout = {
            'Lib/Listener/L.cpp': include('Lib/Handler/H.hpp'),
            'Lib/Handler/H.cpp': include('Lib/Reads/R.hpp') + include('Lib/Writes/W.hpp') +
                                 include('Lib/Replies/P.hpp'),
            'Lib/Reads/R.hpp': include('Lib/Caller/C.hpp'),
            'Lib/Writes/W.hpp': include('Lib/Caller/C.hpp') + include('Lib/Replies/P.hpp'),
            'Lib/Caller/C.hpp': include('Lib/Replies/P.hpp'),
        }
        families = ('--families', 'Lib/Handler=Reads,Writes')
        cases = {
            'the layout as it is': ({}, []),
            'a family uses another': ({'Lib/Writes/W.cpp': include('Lib/Reads/R.hpp')}, []),
            'a folder above the dispatcher uses a family': ({'Lib/Listener/L2.cpp': include('Lib/Reads/R.hpp')}, []),
            'a folder below includes a family': (
                {'Lib/Caller/C.cpp': include('Lib/Writes/W.hpp')},
                ['Lib: Caller, below the dispatcher Handler, includes request family Writes',
                 '  Lib/Caller/C.cpp includes Lib/Writes/W.hpp'],
            ),
            'the lowest folder includes a family': (
                {'Lib/Replies/P.cpp': include('Lib/Reads/R.hpp')},
                ['Lib: Replies, below the dispatcher Handler, includes request family Reads'],
            ),
        }
        for name, (extra, expected) in cases.items():
            with self.subTest(name):
                status, output = run_check({**layout, **extra}, options=families)
                self.assertEqual(status, 1 if expected else 0, output)
                for line in expected:
                    self.assertIn(line, output.splitlines())

    def test_a_family_including_the_dispatcher_is_named_as_such(self):
        # The dispatcher here reaches the family only through another
        # folder, so the include is no cycle of two, yet still a breach.
        status, output = run_check({
            'Lib/Handler/H.cpp': include('Lib/Registry/G.hpp'),
            'Lib/Registry/G.hpp': include('Lib/Reads/R.hpp'),
            'Lib/Reads/R.cpp': include('Lib/Handler/H.hpp'),
        }, options=('--families', 'Lib/Handler=Reads'))
        self.assertEqual(status, 1)
        self.assertIn("Lib: request family Reads includes the dispatcher's folder Handler", output.splitlines())
        self.assertIn('  Lib/Reads/R.cpp includes Lib/Handler/H.hpp', output.splitlines())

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


def run_house(files, rooms, options=()):
    """Writes `files` under a fresh root and draws the house of `rooms`; its
    exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, '--house', root, *rooms, *options], capture_output=True,
                              text=True)
        return done.returncode, done.stdout


class HouseCheck(unittest.TestCase):
    # Base at the bottom, Model over it, the app and a tool over the model;
    # the tool's headers are included as Cli/..., and a test of the tool's
    # may include the app.
    LAYOUT = {
        'Base/A/A.hpp': include('Base/B/B.hpp'),
        'Model/M/M.hpp': include('Base/A/A.hpp'),
        'App/Screen/S.cpp': include('Model/M/M.hpp') + include('Base/A/A.hpp') + include('<vector>'),
        'Tools/tool/Client/T.cpp': include('Cli/T.hpp') + include('Model/M/M.hpp'),
        'Tools/tool/tests/TTests.cpp': include('App/Screen/S.hpp'),
        'Tools/other/Main.cpp': include('Cli/T.hpp'),
    }
    ROOMS = ('Base', 'Model', 'App', 'Tools/tool', 'Tools/other')
    OPTIONS = ('--alias', 'Cli=Tools/tool', '--never-above', 'Tools/tool=App')

    def test_the_house_is_drawn_floor_by_floor(self):
        status, output = run_house(self.LAYOUT, self.ROOMS, self.OPTIONS + ('--draw',))
        self.assertEqual(status, 0, output)
        self.assertEqual(output.splitlines(), [
            '5 rooms on 4 floors, 0 arrows back up, 0 circles',
            'floor 3: Tools/other',
            'floor 2: App, Tools/tool',
            'floor 1: Model',
            'floor 0: Base',
        ])

    def test_a_room_standing_above_one_it_must_not_fails(self):
        cases = {
            'directly': (
                {'Tools/tool/Client/T.cpp': include('App/Screen/S.hpp')},
                ['house: Tools/tool stands above App: Tools/tool -> App',
                 '  Tools/tool/Client/T.cpp includes App/Screen/S.hpp'],
            ),
            'through a room between': (
                {'Tools/tool/Client/T.cpp': include('Tools/other/O.hpp'),
                 'Tools/other/Main.cpp': include('App/Screen/S.hpp')},
                ['house: Tools/tool stands above App: Tools/tool -> Tools/other -> App',
                 '  Tools/tool/Client/T.cpp includes Tools/other/O.hpp',
                 '  Tools/other/Main.cpp includes App/Screen/S.hpp'],
            ),
        }
        for name, (extra, expected) in cases.items():
            with self.subTest(name):
                status, output = run_house({**self.LAYOUT, **extra}, self.ROOMS, self.OPTIONS)
                self.assertEqual(status, 1, output)
                for line in expected:
                    self.assertIn(line, output.splitlines())

    def test_rooms_that_include_each_other_fail_as_a_circle_with_its_arrows_back_up(self):
        status, output = run_house({**self.LAYOUT, 'Base/A/A.cpp': include('Model/M/M.hpp')}, self.ROOMS,
                                   self.OPTIONS + ('--draw',))
        self.assertEqual(status, 1)
        lines = output.splitlines()
        self.assertIn('house: rooms include each other: Base -> Model -> Base', lines)
        self.assertIn('  Base/A/A.cpp includes Model/M/M.hpp', lines)
        self.assertIn('  Model/M/M.hpp includes Base/A/A.hpp', lines)
        self.assertIn('5 rooms on 3 floors, 2 arrows back up, 1 circles', lines)
        self.assertIn('floor 0: Base, Model', lines)

    def test_a_room_named_in_an_option_must_be_one_of_the_rooms(self):
        status, output = run_house(self.LAYOUT, self.ROOMS, ('--never-above', 'Tools/tool=Ap'))
        self.assertEqual(status, 2)
        self.assertIn('house: Ap is named but is no room', output.splitlines())


if __name__ == '__main__':
    unittest.main()
