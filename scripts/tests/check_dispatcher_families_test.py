#!/usr/bin/env python3
"""The dispatcher's family check on small trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-dispatcher-families.py')
DISPATCHER = ['Lib/Handler/Dispatcher.hpp', 'Lib/Handler/Dispatcher.cpp']


def run_check(files):
    """Writes `files` (path -> text) under a fresh root and checks the
    dispatcher against the families Reads and Writes."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root, 'Lib', *DISPATCHER, '--families', 'Reads,Writes'],
                              capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


FAMILIES = {
    'Lib/Reads/SecretReads.hpp': 'class SecretReads {\npublic:\n    struct Dependencies {};\n};\n',
    'Lib/Writes/ItemWrites.hpp': 'class ItemWrites final : public Base {};\n',
    'Lib/Handler/Registry.hpp': '#include "Lib/Replies/Outcome.hpp"\nclass Registry {};\n',
    'Lib/Replies/Outcome.hpp': 'struct Outcome {};\n',
}


class DispatcherFamiliesCheck(unittest.TestCase):
    def test_a_dispatcher_over_the_registry_alone_passes(self):
        status, output = run_check({
            **FAMILIES,
            'Lib/Handler/Dispatcher.hpp': '#include "Lib/Handler/Registry.hpp"\n#include <map>\n'
                                          '// Unlike SecretReads, it keeps only the registry.\n'
                                          'class Dispatcher {\n    struct Dependencies {};\n'
                                          '    const Registry& registry_;\n};\n',
            'Lib/Handler/Dispatcher.cpp': '#include "Lib/Handler/Dispatcher.hpp"\n'
                                          'const char* text = "ItemWrites";\n',
        })
        self.assertEqual((status, output), (0, []))

    def test_a_family_reached_or_named_fails_saying_how(self):
        status, output = run_check({
            **FAMILIES,
            'Lib/Handler/Wiring.hpp': '#include "Lib/Writes/ItemWrites.hpp"\n',
            'Lib/Handler/Dispatcher.hpp': '#include "Lib/Handler/Registry.hpp"\n'
                                          'class Dispatcher {\n    SecretReads* reads_;\n};\n',
            'Lib/Handler/Dispatcher.cpp': '#include "Lib/Handler/Dispatcher.hpp"\n'
                                          '#include "Lib/Handler/Wiring.hpp"\n',
        })
        self.assertEqual(status, 1)
        self.assertEqual(output, [
            'Lib/Handler/Dispatcher.cpp includes request family Writes: Lib/Handler/Dispatcher.cpp'
            ' -> Lib/Handler/Wiring.hpp -> Lib/Writes/ItemWrites.hpp',
            'Lib/Handler/Dispatcher.hpp names SecretReads of request family Reads',
        ])


if __name__ == '__main__':
    unittest.main()
