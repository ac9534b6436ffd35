#!/usr/bin/env python3
"""The screens' boundary check on small trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-ui-boundaries.py')


def run_check(files, direct=None, closure=None):
    """Writes `files` (path -> text) under a fresh root and runs the check,
    with the link files when given; its exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        arguments = [sys.executable, SCRIPT, root]
        if direct is not None:
            for name, lines in (('direct', direct), ('closure', closure)):
                path = os.path.join(root, name)
                with open(path, 'w', encoding='utf-8') as out:
                    out.write(''.join(line + '\n' for line in lines))
                arguments.append(path)
        done = subprocess.run(arguments, capture_output=True, text=True)
        return done.returncode, done.stdout


class ScreenBoundaryCheck(unittest.TestCase):
    def test_models_and_widgets_that_keep_their_places_pass(self):
        status, output = run_check({
            'KeysteadUI/Codes/Models/List.hpp': '#include "KeysteadCore/OTP/Account.hpp"\n#include <vector>\n',
            'KeysteadUI/Codes/Widgets/ListView.hpp': '#include <QListView>\n#include "KeysteadUI/Codes/Models/List.hpp"\n',
            'KeysteadUI/tests/Widgets/ListViewTests.cpp': '#include <QtTest/QtTest>\n',
        }, ['KeysteadCore', 'PlatformText'], ['KeysteadCore', 'PlatformText', 'ICU::uc'])
        self.assertEqual((status, output), (0, ''))

    def test_each_reach_past_the_boundary_is_named(self):
        cases = {
            'a model including Qt': ({'KeysteadUI/Codes/Models/List.hpp': '#include <QString>\n'},
                                     'KeysteadUI/Codes/Models/List.hpp includes QString (Qt, in a model)'),
            'a model test including Qt': ({'KeysteadUI/tests/Models/ListTests.cpp': '#include <QtCore/QObject>\n'},
                                          'includes QtCore/QObject (Qt, in a model)'),
            'a widget including the service': ({'KeysteadUI/Codes/Widgets/Row.cpp':
                                                '#include "QuorvelBridgeHost/Listener/X.hpp"\n'},
                                               'includes QuorvelBridgeHost/Listener/X.hpp (the bridge service)'),
            'a screen including a store': ({'KeysteadUI/Vault/Models/List.cpp':
                                            '#include "KeysteadData/Vault/VaultRepository.hpp"\n'},
                                           '(the storage)'),
            'a screen including SQLite': ({'KeysteadUI/Vault/Widgets/List.cpp': '#include <sqlite3.h>\n'}, '(SQLite)'),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                status, output = run_check(files)
                self.assertEqual(status, 1)
                self.assertIn(expected, output)

    def test_qt_anywhere_below_the_models_and_sqlite_of_their_own_fail(self):
        status, output = run_check({}, ['KeysteadCore', 'SQLite::SQLite3'],
                                   ['KeysteadCore', 'Helper', 'Qt6::Core'])
        self.assertEqual(status, 1)
        self.assertIn('KeysteadUIModels links SQLite::SQLite3 itself', output)
        self.assertIn('KeysteadUIModels links Qt6::Core through its libraries', output)

    def test_storage_or_sqlite_anywhere_below_the_models_fail(self):
        cases = {
            'SQLite through a store': ('SQLite::SQLite3', 'links SQLite::SQLite3 through its libraries (SQLite)'),
            'the storage': ('KeysteadData', 'links KeysteadData through its libraries (the storage)'),
            'the keychain': ('PlatformKeychain', 'links PlatformKeychain through its libraries'),
            'the cloud store': ('PlatformCloudKit', 'links PlatformCloudKit through its libraries'),
            'the bridge': ('KeysteadBridge', 'links KeysteadBridge through its libraries'),
        }
        for name, (library, expected) in cases.items():
            with self.subTest(name):
                status, output = run_check({}, ['KeysteadCore'], ['KeysteadCore', 'Helper', library])
                self.assertEqual(status, 1)
                self.assertIn(expected, output)
        # The bridge's records, which hold no storage, pass.
        status, output = run_check({}, ['KeysteadBridgeRecords'], ['KeysteadBridgeRecords', 'KeysteadWire'])
        self.assertEqual((status, output), (0, ''))


if __name__ == '__main__':
    unittest.main()
