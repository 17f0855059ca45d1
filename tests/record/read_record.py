#!/usr/bin/env python3
"""Reads Tazmo game records as an outside reader would, with libraries of its own.

Usage: read_record.py SCHEMA RECORD...
For each RECORD prints one line: its file name, then "schema valid" or "schema invalid",
then, when RECORD.sig exists beside it (base64), "signature good" or "signature bad",
checked with the record's own "key" over the file's exact bytes. Exit status 2 when a
library is missing.
"""
import base64
import json
import os
import sys

try:
    import jsonschema
    import nacl.exceptions
    import nacl.signing
except ImportError as e:
    print(f"missing library: {e}")
    sys.exit(2)


def read(validator, path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        record = json.loads(raw.decode("utf-8"))
    except ValueError:
        return "not json"
    errors = list(validator.iter_errors(record))
    words = ["schema valid" if not errors else "schema invalid"]
    if os.path.exists(path + ".sig"):
        with open(path + ".sig", "rb") as f:
            signature = base64.b64decode(f.read(), validate=True)
        try:
            key = nacl.signing.VerifyKey(base64.b64decode(record["key"], validate=True))
            key.verify(raw, signature)
            words.append("signature good")
        except (nacl.exceptions.BadSignatureError, ValueError, KeyError, TypeError):
            words.append("signature bad")
    return ", ".join(words)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    for path in sys.argv[2:]:
        print(f"{os.path.basename(path)}: {read(validator, path)}")


main()
