#!/usr/bin/env python3
"""Fails, naming each one, while a text of the sources has no translation in a .ts file.

usage: check-translations.py TS LUPDATE [OPTION...]

LUPDATE with its OPTIONs (the sources among them) runs into a copy of TS in a temporary folder, so that the
checkout is never written: a text it adds there, or one the file holds unfinished or empty, is named.
"""
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def untranslated(ts):
    """The (context, source) of every live message without a finished, non-empty translation."""
    missing = []
    for context in ElementTree.parse(ts).getroot().iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = None if translation is None else translation.get("type")
            # Texts no longer in the sources stay in the file for a while; nobody sees them.
            if kind in ("vanished", "obsolete"):
                continue
            forms = [] if translation is None else list(translation.iter("numerusform")) or [translation]
            if kind == "unfinished" or not forms or not all((form.text or "").strip() for form in forms):
                missing.append((name, message.findtext("source", "")))
    return missing


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ts = Path(argv[1])
    with tempfile.TemporaryDirectory() as folder:
        copy = Path(folder) / ts.name
        shutil.copyfile(ts, copy)
        run = subprocess.run([*argv[2:], "-ts", str(copy)], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"lupdate failed ({run.returncode}):\n{run.stdout}{run.stderr}", file=sys.stderr)
            return 1
        missing = untranslated(copy)
    for context, source in missing:
        print(f'{ts.name} has no translation of {context}: "{source}"')
    if missing:
        print(f"Fill them in (./dev translations takes the new texts into {ts}, then Qt Linguist) and commit it.")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
