#!/usr/bin/env python3
"""Checks JSON files against a JSON Schema as an outside reader would, with jsonschema.

Usage: check_json.py SCHEMA FILE...
For each FILE prints one line: its path, then "valid", or "invalid" and the first problem.
Exit status 2 when the library is missing.
"""
import json
import sys

try:
    import jsonschema
except ImportError as e:
    print(f"missing library: {e}")
    sys.exit(2)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            try:
                document = json.loads(f.read().decode("utf-8"))
            except ValueError:
                print(f"{path}: not json")
                continue
        errors = list(validator.iter_errors(document))
        print(f"{path}: valid" if not errors else f"{path}: invalid: {errors[0].message} at {list(errors[0].path)}")


main()
