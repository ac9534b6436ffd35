#!/usr/bin/env python3
"""The process-statics check on small trees written for each case."""
import os
import runpy
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-process-statics.py')
# The check's own function, read from the script without running its main.
check = runpy.run_path(SCRIPT, run_name='check_process_statics')['check']


def failures(source, kept=(), path=('Library', 'Part', 'Source.cpp')):
    """Checks one library source `source` at `path`; the failures."""
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, *path[:-1])
        os.makedirs(folder)
        with open(os.path.join(folder, path[-1]), 'w', encoding='utf-8') as out:
            out.write(source)
        return check(root, ['Library'], list(kept))


class ProcessStaticsCheck(unittest.TestCase):
    def test_each_declaration(self):
        cases = [
            ('a local cache', 'void f() {\n    static QHash<QString, QPixmap> cache;\n}', True),
            ('a local lock', 'std::mutex& l() {\n    static std::mutex lock;\n    return lock;\n}', True),
            ('a never destroyed object', 'X& x() {\n    static X* const shared = new X;\n}', True),
            ('a constructed local', 'void f() {\n    static PixmapCache tiles(512);\n}', True),
            ('an initialised local', 'void f() {\n    static QElapsedTimer timer = [] {\n    }();\n}', True),
            ('a static data member', 'class A {\n    static inline std::map<int, int> seen;\n};', True),
            ('a namespace variable', 'namespace {\n\nstd::atomic<int> count{0};\n\n}', True),
            ('a namespace array', 'char name[] = "app";', True),
            ('a static namespace variable', 'static std::vector<int> kept;', True),
            ('a constant table', 'void f() {\n    static constexpr int sizes[] = {1, 2};\n}', False),
            ('a const object', 'void f() {\n    static const std::set<std::string> keys{"a"};\n}', False),
            ('a const namespace table', 'const std::array<int, 2> sizes{1, 2};', False),
            ('a thread-local', 'void f() {\n    thread_local std::vector<int> held;\n}', False),
            ('an installation slot', 'constinit platform::ProcessWide<A> gInstalled("A::shared()");', False),
            ('a static function', 'class A {\n    static A& shared();\n    static int f(int x);\n};', False),
            ('a static function body', 'class A {\n    static void after() { unlock(); }\n};', False),
            ('a local variable', 'void f() {\n    std::mutex lock;\n}', False),
            ('a comment', 'void f() {\n    // static std::mutex lock;\n}', False),
            ('a string', 'const char* text = "static int n = 0;";', False),
        ]
        for name, source, fails in cases:
            with self.subTest(name):
                self.assertEqual(bool(failures(source)), fails, failures(source))

    def test_tests_and_programs_are_left_out(self):
        source = 'void f() {\n    static int calls = 0;\n}'
        self.assertEqual(failures(source, path=('Library', 'tests', 'Tests.cpp')), [])
        self.assertEqual(failures('int main(int, char**) {\n}\n' + source), [])

    def test_a_kept_static_passes_and_a_stale_one_fails(self):
        kept = [('Library/Part/Source.cpp', 'lock', 'why')]
        self.assertEqual(failures('std::mutex& l() {\n    static std::mutex lock;\n}', kept), [])
        stale = failures('void f() {}', kept)
        self.assertEqual(len(stale), 1)
        self.assertIn('is gone', stale[0])


if __name__ == '__main__':
    unittest.main()
