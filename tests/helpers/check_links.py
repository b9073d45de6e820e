#!/usr/bin/env python3
"""Checks the relative links of the project's Markdown documents.

Every relative link in README.md, docs/*.md and platform/README.md must
lead to a file or directory that exists, and a link with a #anchor must
name a heading of its target, by GitHub's rule for a heading's anchor:
the heading's text in lower case, each space a '-', every other
character but letters, digits, '-' and '_' dropped, and a second heading
of the same anchor given '-1', a third '-2', and so on.

  check_links.py [ROOT]     checks the documents below ROOT (default: the
                            source tree this script lies in): one line per
                            broken link, and exit code 1 when there is one
  check_links.py --self-test
                            runs the checker over a tree of its own cases
"""

import os
import re
import sys
import tempfile

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target); the text may hold one level of brackets.
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>]*>|[^\s)]+)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_ANCHOR = re.compile(r"<a\s[^>]*\b(?:name|id)\s*=\s*\"([^\"]+)\"", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def documents(root):
    names = ["README.md", "platform/README.md"]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        names += sorted("docs/" + n for n in os.listdir(docs) if n.endswith(".md"))
    return [n for n in names if os.path.isfile(os.path.join(root, n))]


def prose_lines(text):
    """(line number, line) for each line outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if fence is None:
            if m:
                fence = m.group(1)
                continue
            yield number, line
        elif m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) and not line.strip()[len(m.group(1)):]:
            fence = None


def heading_text(raw):
    """A heading's text as GitHub renders it: code spans give their text,
    links their text, and emphasis marks and HTML tags nothing."""
    parts = []
    at = 0
    for m in CODE_SPAN.finditer(raw):
        parts.append(plain_text(raw[at:m.start()]))
        parts.append(m.group(2).strip())
        at = m.end()
    parts.append(plain_text(raw[at:]))
    return "".join(parts)


def plain_text(text):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return re.sub(r"\*+|(?<!\w)_+|_+(?!\w)", "", text)


def slug(text):
    """GitHub's anchor for a heading: lower case, spaces to '-', every
    character but letters, digits, '-' and '_' dropped."""
    return re.sub(r"[^\w\- ]", "", heading_text(text).strip().lower()).replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    seen = {}
    found = set()
    previous = None
    for _, line in prose_lines(text):
        for name in HTML_ANCHOR.findall(line):
            found.add(name)
        heading = None
        m = ATX_HEADING.match(line)
        if m:
            heading = m.group(2) or ""
        elif previous is not None and previous.strip() and SETEXT_UNDERLINE.match(line) and \
                not ATX_HEADING.match(previous) and not previous.startswith(("    ", "\t")):
            heading = previous.strip()
        previous = line
        if heading is None:
            continue
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def links(text):
    """(line number, target) for each link outside code."""
    for number, line in prose_lines(text):
        m = REFERENCE_DEFINITION.match(line)
        if m:
            yield number, m.group(1)
            continue
        prose = CODE_SPAN.sub("", line)
        for m in INLINE_LINK.finditer(prose):
            yield number, m.group(2)


def check(root):
    """The broken links below root, as 'FILE:LINE: TARGET: why' lines."""
    problems = []
    names = documents(root)
    if "README.md" not in names:
        problems.append("README.md: missing")
    cache = {}
    for name in names:
        path = os.path.join(root, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, target in links(text):
            if target.startswith("<") and target.endswith(">"):
                target = target[1:-1]
            if SCHEME.match(target) or target.startswith("//"):
                continue  # not a link within the tree
            file_part, _, anchor = target.partition("#")
            if file_part.startswith("/"):
                dest = os.path.join(root, file_part.lstrip("/"))
            elif file_part:
                dest = os.path.join(os.path.dirname(path), file_part)
            else:
                dest = path
            dest = os.path.normpath(dest)
            where = "%s:%d: %s" % (name, number, target)
            if not os.path.exists(dest):
                problems.append(where + ": no such file")
                continue
            if not anchor:
                continue
            if not dest.endswith(".md") or not os.path.isfile(dest):
                problems.append(where + ": an anchor in a file that is not Markdown")
                continue
            if dest not in cache:
                cache[dest] = anchors(dest)
            if anchor not in cache[dest]:
                problems.append(where + ": no heading of that anchor in " + os.path.relpath(dest, root))
    return problems, names


def self_test():
    """The checker over a small tree: each broken kind of link is reported,
    and nothing else."""
    files = {
        "README.md": "\n".join([
            "# Top",
            "[fine](docs/a.md) [dir](docs) [here](#top) [there](docs/a.md#archives-side-by-side-telmox_jobs)",
            "[gone](docs/none.md)",
            "[bad anchor](docs/a.md#no-such-part)",
            "[second](docs/a.md#same-1) [third](docs/a.md#same-2)",
            "[punctuation](docs/a.md#scanexe-over-clamd-what-is-trusted)",
            "[code heading](docs/a.md#not-a-heading)",
            "`[in code](docs/missing-in-code.md)` [web](https://example.org/x.md) [mail](mailto:a@b)",
            "```",
            "[in a fence](docs/missing-in-fence.md)",
            "```",
            "[ref]: docs/missing-ref.md",
            "![picture](docs/missing.png \"title\")",
            "Setext",
            "======",
            "[setext](#setext) [case](#Top)",
        ]),
        "docs/a.md": "\n".join([
            "# Archives side by side (`TELMOX_JOBS`)",
            "## Same", "## Same", "## Same",
            "## SCAN.EXE over clamd: what is *trusted*?",
            "~~~",
            "# not a heading",
            "~~~",
            "[back](../README.md#top) [up](../README.md#nowhere)",
        ]),
        "platform/README.md": "[root](/README.md) [sibling](../docs/b.md)",
    }
    expected = {
        "README.md:3: docs/none.md: no such file",
        "README.md:4: docs/a.md#no-such-part: no heading of that anchor in docs/a.md",
        "README.md:7: docs/a.md#not-a-heading: no heading of that anchor in docs/a.md",
        "README.md:12: docs/missing-ref.md: no such file",
        "README.md:13: docs/missing.png: no such file",
        "README.md:16: #Top: no heading of that anchor in README.md",
        "docs/a.md:9: ../README.md#nowhere: no heading of that anchor in README.md",
        "platform/README.md:1: ../docs/b.md: no such file",
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text + "\n")
        problems, _ = check(root)
        empty = tempfile.mkdtemp(dir=root)
        missing, _ = check(empty)
    ok = True
    for line in sorted(set(problems) - expected):
        print("reported, but not broken: " + line)
        ok = False
    for line in sorted(expected - set(problems)):
        print("broken, but not reported: " + line)
        ok = False
    if missing != ["README.md: missing"]:
        print("a tree without README.md gave: %r" % missing)
        ok = False
    print("the link check's own cases: " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    problems, names = check(os.path.normpath(root))
    for line in problems:
        print(line)
    print("%d documents checked (%s): %s" % (len(names), ", ".join(names),
                                             "%d broken links" % len(problems) if problems else "every link resolves"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
