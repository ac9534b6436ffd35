#!/usr/bin/env python3
"""The wording check on small trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-linux-wording.py')


def run_check(files):
    """Writes `files` (path -> text) under a fresh root and checks its folder
    Lib; the exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root, 'Lib'], capture_output=True, text=True)
        return done.returncode, done.stdout


class LinuxWordingCheck(unittest.TestCase):
    def test_each_phrase_and_its_exceptions(self):
        cases = [
            ('the old name', 'auto a = "Unlock Keystead";', True),
            ('the old file name', 'return "keystead-notes-" + day;', True),
            ('a phrase split over joined literals', 'auto b = "legacy iCloud "\n    "Keychain copies";', True),
            ('a tap', 'return "Tap Raw or Decoded";', True),
            ('a double tap', 'auto h = "Double-tap to copy";', True),
            ('the bundle name', 'auto m = "Copy Quorvel.app to its installed location";', True),
            ('a button no guide has', 'auto s = "Run Set Up CLI to update it.";', True),
            ('a lone mnemonic on a button', 'buttons->addButton(QStringLiteral("Decrypt & Import"), role);', True),
            ('the phone by its maker\'s name', 'auto p = "Waiting for iPhone…";', True),
            ('the phone\'s store by its maker\'s name', 'auto c = "Uses your Apple Account as a courier";', True),
            ('a source label of the other system', 'return "Local Mac";', True),
            ('a code identity by its other name', 'rows.push_back({.label = "Bundle ID"});', True),
            ('the record store\'s container', 'auto n = "iCloud.app.quorvel";', False),
            ('the legacy synchronizable items\' move', 'log("Deferred legacy iCloud Keychain reconciliation: ");',
             False),
            ('a wire text', 'auto w = "HTTP audit is restricted to Quorvel.app";', False),
            ('the account export\'s file name', 'return "keystead-backup-" + day;', False),
            ('an earlier install\'s identifier', 'const char* ids[] = {"app.quorvel", "Vontira.Keystead"};', False),
            ('an escaped ampersand', 'new QPushButton(QStringLiteral("Decrypt && Import"));', False),
            ('an ampersand in a label', 'new QLabel(QStringLiteral("Import & Export"));', False),
            ('a comment', '// "Touch ID" as the Parts say\nint x = 0;', False),
            ('an include', '#include "KeysteadUI/Kit/Models/Kit.hpp"\n', False),
            ('a quote character', "char q = '\"'; auto t = \"fine\";", False),
            ('Linux wording', 'auto l = "Unlock Quorvel with your login password";', False),
        ]
        for name, source, fails in cases:
            with self.subTest(name):
                status, output = run_check({'Lib/a.cpp': source + '\n'})
                self.assertEqual(status, 1 if fails else 0, output)

    def test_tests_are_not_read_and_the_line_is_named(self):
        status, output = run_check({'Lib/tests/t.cpp': 'auto t = "Keystead";\n',
                                    'Lib/Models/m.hpp': '\n\nauto u = "this Mac";\n'})
        self.assertEqual(status, 1)
        self.assertEqual(output.strip().splitlines(),
                         ['Lib/Models/m.hpp:3: "this Mac" in "this Mac"; on Linux: this computer'])


if __name__ == '__main__':
    unittest.main()
