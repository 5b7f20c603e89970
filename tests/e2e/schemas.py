"""The published JSON Schemas (schema/ at the top of the repository), held against what
the real binary prints and writes wherever the end-to-end tests read it: every line of
its standard output (xenv.parse_lines and LineReader on a recorder process) and every
events.json read through read_event_log. Debian's python3-jsonschema validates (draft
2020-12)."""

import functools
import json
import os

import jsonschema

SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "schema")


@functools.lru_cache(maxsize=None)
def validator(name):
    with open(os.path.join(SCHEMA_DIR, name)) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def check_output_event(event):
    """Fails (AssertionError) unless the event is one the output schema describes."""
    errors = sorted(validator("output-event.schema.json").iter_errors(event), key=str)
    assert not errors, f"{json.dumps(event)} does not match output-event.schema.json: {errors[0]}"
    return event


def check_event_log(log):
    """Fails (AssertionError) unless events.json's object matches its schema."""
    errors = sorted(validator("event-log.schema.json").iter_errors(log), key=str)
    assert not errors, f"events.json does not match event-log.schema.json: {errors[0]}"
    return log


def read_event_log(out_dir):
    """The events.json of a recording, checked against its schema."""
    with open(os.path.join(out_dir, "events.json"), "rb") as f:
        return check_event_log(json.loads(f.read()))


def runs_recorder(argv):
    """Whether a command line runs vesk-capture (perhaps as another user)."""
    args = [argv] if isinstance(argv, (str, bytes)) else argv
    return any(os.path.basename(os.fsdecode(a)) == "vesk-capture" for a in args)
