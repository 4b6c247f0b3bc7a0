#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md names a file of the tree, and every #anchor a
heading of its target, with the anchors GitHub makes from headings. Usage: links_test.py ROOT"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers from 1."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation but '-' and '_' dropped, blanks to '-'."""
    text = re.sub(r"`|\*\*|\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    result = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        m = HEADING.match(line)
        if not m:
            continue
        base = anchor(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f"{base}-{n}")
    return result


def problems(root):
    documents = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
    for doc in documents:
        for number, line in prose_lines(doc.read_text(encoding="utf-8")):
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue  # a URL, not a file of the tree
                path, _, fragment = target.partition("#")
                file = (doc.parent / path).resolve() if path else doc
                where = f"{doc.relative_to(root)}:{number}: '{target}'"
                if not file.exists():
                    yield f"{where} names no file"
                elif fragment and (file.suffix != ".md" or fragment not in anchors(file)):
                    yield f"{where} names no heading of {file.relative_to(root)}"


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    found = list(problems(root))
    for line in found:
        print(line)
    # The README's own sections must stay reachable: the check above would pass on no links.
    if not any(True for _ in LINK.finditer((root / "README.md").read_text(encoding="utf-8"))):
        print("README.md has no link")
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
