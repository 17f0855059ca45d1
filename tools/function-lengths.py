#!/usr/bin/env python3
"""Lines of every function body in the given C++ files or folders, longest first.

    tools/function-lengths.py league lib            # every function, longest first
    tools/function-lengths.py --over 40 league lib  # only those over 40 lines

A function is a brace block at file or namespace level (or a class's) whose heading has a
parameter list; its length counts the lines between its opening brace and its closing one, so
lambdas and local classes count towards the function that holds them. A function longer than
--reason lines (default 40) is to say why in the comment just above it, in a line that starts
"Kept whole:"; the listing shows that reason or "NO REASON". --fail N exits 1 when a function is
longer than N lines, or one longer than --reason has no reason.
"""
import argparse
import signal
import pathlib
import re
import statistics
import sys

SCOPES = re.compile(r"\b(namespace|struct|class|enum|union|extern\s+\"C\")\b[^;(]*$")


def strip(text):
    """The text with comments, strings and character literals blanked, line ends kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delim = text[i + 2:open_paren]
            j = text.find(")" + delim + '"', open_paren)
            j = n if j < 0 else j + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'" and not (c == "'" and re.search(r"(?<![\w'])\d[\w']*$", text[max(0, i - 40):i])):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else " " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def reason(lines, head_line):
    """The "Kept whole:" reason in the comment block just above line head_line (1-based)."""
    i = head_line - 2
    while i >= 0 and lines[i].strip().startswith("//"):
        text = lines[i].strip()[2:].strip()
        if text.startswith("Kept whole:"):
            return text[len("Kept whole:"):].strip()
        i -= 1
    return ""


def functions(path):
    raw = path.read_text(encoding="utf-8", errors="replace")
    lines = raw.split("\n")
    text = strip(raw)
    stack = []  # for each open brace: (is a function, start line, heading)
    heading_start = 0
    found = []
    line = 1
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
        elif c in ";}" or c == "{":
            if c == "{":
                inside_function = any(entry[0] for entry in stack)
                heading = text[heading_start:i]
                first = heading_start + len(heading) - len(heading.lstrip())
                head_line = text.count("\n", 0, first) + 1
                is_function = (not inside_function and "(" in heading and not SCOPES.search(heading.strip())
                               and not re.search(r"=\s*$", heading.strip()))
                stack.append((is_function, line, heading.strip(), head_line))
            elif c == "}" and stack:
                is_function, start, heading, head_line = stack.pop()
                if is_function:
                    name = re.sub(r"\s+", " ", heading.split("(")[0]).split(" ")[-1]
                    found.append((max(0, line - start - 1), str(path), start, name, reason(lines, head_line)))
            if not any(entry[0] for entry in stack):
                heading_start = i + 1
    return found


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that stops early (head) ends the listing quietly
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--over", type=int, default=0, help="list only functions longer than this")
    parser.add_argument("--reason", type=int, default=40, help="longer than this needs a reason")
    parser.add_argument("--fail", type=int, default=0, help="exit 1 when a function is longer than this")
    args = parser.parse_args()
    files = []
    for p in map(pathlib.Path, args.paths):
        files += sorted(p.rglob("*.cpp")) if p.is_dir() else [p]
    found = sorted((f for path in files for f in functions(path)), reverse=True)
    if not found:
        return 0
    sizes = [f[0] for f in found]
    deciles = statistics.quantiles(sizes, n=10) if len(sizes) > 1 else sizes * 9
    print(f"{len(sizes)} functions: median {statistics.median(sizes):g}, 90th percentile {deciles[8]:g},"
          f" longest {sizes[0]}")
    unexplained = 0
    for size, path, start, name, why in found:
        if size > args.reason and not why:
            unexplained += 1
        if size > args.over:
            note = ("  kept whole: " + why if why else "  NO REASON") if size > args.reason else ""
            print(f"{size:5} {path}:{start} {name}{note}")
    return 1 if args.fail and (sizes[0] > args.fail or unexplained) else 0


if __name__ == "__main__":
    sys.exit(main())
