#!/usr/bin/env python3
"""Reads a TELMOX results file in JSON Lines form back with Python's json
module, as a caller would, and holds every record against the schema in
docs/results.md: the keys in their order, each always present, its type,
null only where allowed, the *_hex fields matching the strings beside them.

Prints each record again, one a line, as json.dumps writes it (ASCII only,
no blanks), with the run's start, checked to be the same on every line,
as "START". Anything wrong goes to standard error, with exit code 1.

    read_results.py RESULTS.jsonl
"""
import json
import re
import sys

KEYS = ["schema_version", "run_start", "archive", "archive_hex", "dos_name", "outcome",
        "archiver_exit_code", "archiver_signal", "scanner_exit_code", "scanner_signal",
        "engine", "findings", "findings_left_out", "parts_not_examined", "parts_not_examined_left_out"]
OUTCOMES = {"clean", "infected", "scan-aborted", "failed", "not-examined", "not-found"}
START = re.compile(r"^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:[0-5]\d$")
HEX = re.compile(r"^([0-9a-f]{2})+$")


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


def pairs(items):
    keys = [k for k, _ in items]
    need(len(keys) == len(set(keys)), "a key twice: %r" % keys)
    return dict(items)


def no_constant(name):
    raise Bad("not JSON: %s" % name)


def small_int(v, what):
    need(v is None or (type(v) is int and 0 <= v <= 255), "%s: %r" % (what, v))


def matches_hex(text, hex_value, what):
    """A string with bytes that are not UTF-8, and their exact form."""
    if hex_value is None:
        return
    need(isinstance(hex_value, str) and HEX.match(hex_value), "%s: not hexadecimal" % what)
    raw = bytes.fromhex(hex_value)
    need(text == raw.decode("utf-8", errors="replace"), "%s does not match its bytes" % what)
    try:
        raw.decode("utf-8")
        need(False, "%s: hexadecimal for well-formed UTF-8" % what)
    except UnicodeDecodeError:
        pass


def check_items(items, left_out, text_key, what):
    if items is None:
        need(left_out is None, what + "_left_out without " + what)
        return
    need(isinstance(items, list), what + ": not a list")
    need(type(left_out) is int and left_out >= 0, what + "_left_out: %r" % left_out)
    for item in items:
        need(isinstance(item, dict) and list(item) == ["path", "path_hex", "path_cut", text_key],
             "%s item keys: %r" % (what, item))
        path, path_hex = item["path"], item["path_hex"]
        need(isinstance(path, list) and path and all(isinstance(p, str) for p in path),
             what + ": path %r" % path)
        if path_hex is not None:
            need(isinstance(path_hex, list) and len(path_hex) == len(path),
                 what + ": path_hex %r" % path_hex)
            need(any(h is not None for h in path_hex), what + ": path_hex of nulls only")
            for p, h in zip(path, path_hex):
                matches_hex(p, h, what + " layer")
        else:
            need(all("\ufffd" not in p for p in path), what + ": U+FFFD without path_hex")
        need(type(item["path_cut"]) is bool, what + ": path_cut")
        need(isinstance(item[text_key], str), what + ": " + text_key)


def check(record):
    need(isinstance(record, dict), "not an object")
    need(list(record) == KEYS, "keys %r" % list(record))
    need(record["schema_version"] == 1, "schema_version")
    need(isinstance(record["run_start"], str) and START.match(record["run_start"]), "run_start")
    need(isinstance(record["archive"], str), "archive")
    matches_hex(record["archive"], record["archive_hex"], "archive")
    if record["archive_hex"] is None:
        need("\ufffd" not in record["archive"], "archive: U+FFFD without archive_hex")
    need(record["dos_name"] is None or isinstance(record["dos_name"], str), "dos_name")
    need(record["outcome"] in OUTCOMES, "outcome")
    for tool in ("archiver", "scanner"):
        code, signal = record[tool + "_exit_code"], record[tool + "_signal"]
        small_int(code, tool + "_exit_code")
        small_int(signal, tool + "_signal")
        need(code is None or signal is None, tool + ": an exit code and a signal")
    need(record["engine"] is None or isinstance(record["engine"], str), "engine")
    check_items(record["findings"], record["findings_left_out"], "signature", "findings")
    check_items(record["parts_not_examined"], record["parts_not_examined_left_out"], "reason", "parts_not_examined")
    if record["outcome"] == "not-found":
        need(record["dos_name"] is None and record["findings"] is None, "not-found with an archive")


def main():
    data = open(sys.argv[1], "rb").read()
    need(data == b"" or data.endswith(b"\n"), "the last record has no line end")
    start = None
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        try:
            record = json.loads(raw.decode("utf-8"), object_pairs_hook=pairs, parse_constant=no_constant)
            check(record)
        except (ValueError, Bad) as e:
            raise Bad("line %d: %s: %r" % (number, e, raw[:300]))
        if start is None:
            start = record["run_start"]
        need(record["run_start"] == start, "line %d: another run's start" % number)
        record["run_start"] = "START"
        print(json.dumps(record, separators=(",", ":")))


if __name__ == "__main__":
    try:
        main()
    except Bad as e:
        sys.stderr.write("read_results.py: %s\n" % e)
        sys.exit(1)
