#!/usr/bin/env python3
"""Holds the records' schema to a full JSON Schema validator: the schema must be
valid draft 2020-12, accept the records of real runs, and refuse broken ones.
The test suite's own checker sees every record; this one keeps it honest."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

schema_path, vevtool, demo = sys.argv[1:4]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

failures = 0
with tempfile.TemporaryDirectory() as folder:
    runs = [
        ["list", "--json", demo],
        ["test", "--json", demo, "missing.vev"],
        ["extract", "--json", "-o", os.path.join(folder, "out"), demo],
        ["scan", "--json", demo, "missing.vev"],
        ["repair", "--json", "--check", os.path.join(os.path.dirname(demo), "sent.vev")],
        ["repair", "--json", "--check", "missing.vev"],
        ["--version", "--json"],
    ]
    for args in runs:
        done = subprocess.run([vevtool] + args, cwd=folder, capture_output=True)
        lines = done.stdout.decode("utf-8").splitlines()
        if not lines:
            print("no records from vevtool", *args)
            failures += 1
        for line in lines:
            for error in validator.iter_errors(json.loads(line)):
                print("vevtool", *args, ":", error.message, "in", line)
                failures += 1

broken = [
    {"type": "end", "members": 1, "errors": 0, "end_offset": 10, "file_size": None},   # no selected
    {"type": "damage", "offset": 0, "length": 1, "kind": "melted", "message": ""},
    {"type": "member"},
    {"type": "nothing"},
]
for record in broken:
    if validator.is_valid(record):
        print("the schema takes a broken record:", record)
        failures += 1
print(f"{failures} failed")
sys.exit(1 if failures else 0)
