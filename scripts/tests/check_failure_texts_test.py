#!/usr/bin/env python3
"""The screens' failure-text check on small trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-failure-texts.py')


def run_check(files):
    """Writes `files` (path -> text) under a fresh root and runs the check;
    its exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def catching(body):
    return 'void f() {\n    try {\n        work();\n    } catch (const std::exception& error) {\n' + body + '\n    }\n}\n'


class ScreenFailureTextCheck(unittest.TestCase):
    def test_words_handed_to_a_log_and_the_kits_helper_pass(self):
        status, output = run_check({
            'KeysteadUI/Vault/Models/List.cpp':
                catching('        log.error(std::string("The list failed: ") + error.what());'),
            'Quorvel/App/Wiring.cpp':
                catching('        appLog().warning("Not folded: " + std::string(error.what()));'),
            'KeysteadUI/Kit/Models/FailureText.cpp': catching('        return error.what();'),
            'KeysteadUI/tests/Models/ListTests.cpp': catching('        EXPECT_EQ(error.what(), "x");'),
            'KeysteadUI/Vault/Models/Error.hpp': 'const char* what() const noexcept override { return t; }\n',
        })
        self.assertEqual((status, output), (0, ''))

    def test_words_that_reach_a_shown_text_are_named(self):
        cases = {
            'returned to a screen': ('KeysteadUI/Vault/Models/List.cpp', catching('        return error.what();')),
            'kept for the sheet beside a log line': (
                'Quorvel/App/Sheet.cpp',
                catching('        log.error("failed");\n        state.message = error.what();')),
            'in the same statement as a log call but not its argument': (
                'KeysteadUI/Settings/Models/Export.cpp',
                catching('        show(log.error("x"), error.what());')),
            'handed to a dialog, not a log': (
                'KeysteadUI/Settings/Models/Prompt.cpp', catching('        dialog.error(error.what());')),
            'through a pointer in the Access Center\'s sources': (
                'Quorvel/AccessCenter/Sources.cpp', 'std::string f(const std::exception* e) { return e->what(); }\n'),
            'in the binding sheet\'s runs': (
                'KeysteadWorkspace/Bindings/Apply.cpp', catching('        return std::string(error.what());')),
            'in the setup and sync wizards\' steps': (
                'KeysteadWorkspace/Flows/SyncFlow.cpp', catching('        wizard.errorMessage = error.what();')),
        }
        for name, (path, text) in cases.items():
            with self.subTest(name):
                status, output = run_check({path: text})
                self.assertEqual(status, 1)
                self.assertIn(path + ':', output)
                self.assertIn('reads what() for something other than the log', output)


if __name__ == '__main__':
    unittest.main()
