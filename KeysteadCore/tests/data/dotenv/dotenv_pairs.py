"""Prints, as one JSON object keyed by path, the assignments python-dotenv's
parser finds in each file named on the command line: a list of [name, value]
pairs in file order (duplicates kept, no interpolation), or {"error": why}
when the file cannot be read as UTF-8 text."""

import json
import sys

from dotenv.parser import parse_stream


def pairs(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return [
                [binding.key, binding.value]
                for binding in parse_stream(stream)
                if binding.key is not None and binding.value is not None
            ]
    except (UnicodeDecodeError, OSError) as failure:
        return {"error": type(failure).__name__}


json.dump({path: pairs(path) for path in sys.argv[1:]}, sys.stdout)
