#!/usr/bin/env python3
"""Fails when QUARN_TRY is used anywhere but in the three safe places.

QUARN_TRY returns from the middle of a statement expression. Inside an
argument list or an aggregate initializer that return skips the destructors
of whatever the enclosing expression had already built, so the macro may
only stand as

    QUARN_TRY(expr);                 a whole statement
    auto value = QUARN_TRY(expr);    the whole initializer of a variable
    value = QUARN_TRY(expr);         the whole right side of an assignment

Usage: check_try_usage.py [FILE_OR_DIR ...]   (default: src tests bench fuzz)
Prints one line per misuse and exits 1 when there is any.
"""

import os
import re
import sys

MACRO = "QUARN_TRY"
SUFFIXES = (".h", ".cc", ".hpp", ".cpp", ".inc")
# Keywords and label ends after which a statement begins.
STATEMENT_KEYWORDS = ("else", "do")


def blank_out(text):
    """Replaces comments, string and character literals and preprocessor
    lines with spaces, keeping line breaks so positions keep their line."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def matching_paren(text, open_index):
    depth = 0
    for j in range(open_index, len(text)):
        if text[j] == "(":
            depth += 1
        elif text[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return -1


def starts_statement(text, index):
    """True when a statement may begin at index (what precedes it ends one)."""
    before = text[:index].rstrip()
    if not before or before[-1] in ";{}":
        return True
    if before[-1] == ")":
        # The condition of if/while/for, or a (void) cast of a statement.
        depth, j = 0, len(before) - 1
        while j >= 0:
            if before[j] == ")":
                depth += 1
            elif before[j] == "(":
                depth -= 1
                if depth == 0:
                    break
            j -= 1
        head = before[:j].rstrip()
        if re.search(r"\b(if|while|for|switch)$", head) or re.search(r"\bif\s+constexpr$", head):
            return True
        return before[j:].replace(" ", "") == "(void)" and starts_statement(text, j)
    word = re.search(r"(\w+)$", before)
    if word and word.group(1) in STATEMENT_KEYWORDS:
        return True
    if before[-1] == ":" and not before.endswith("::"):
        # A label: `case X:`, `default:`, `public:`; not the `:` of `?:`.
        statement = re.split(r"[;{}]", before[:-1])[-1].strip()
        return bool(re.match(r"(case\b|default$|public$|private$|protected$|\w+$)", statement)) and "?" not in statement
    return False


def assignment_target_ok(text, eq_index):
    """For `... = QUARN_TRY(...)`: the `=` is an assignment or initializer
    (not a comparison) and the statement holding it starts a statement."""
    prev = text[eq_index - 1] if eq_index > 0 else ""
    if prev in "=!":
        return False
    if prev in "<>" and (eq_index < 2 or text[eq_index - 2] != prev):
        return False  # `<=` or `>=`, but not `<<=` or `>>=`
    # Walk back to the start of the statement at bracket depth zero; an
    # unmatched opening bracket means the assignment sits inside an argument
    # list or a braced initializer.
    depth = 0
    j = eq_index - 1
    while j >= 0:
        c = text[j]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                # `if (auto x = QUARN_TRY(...); ...)` and `for (...)`: an
                # init-statement is a statement of its own.
                head = text[:j].rstrip()
                return bool(re.search(r"\b(if|for|switch|while)$", head) or re.search(r"\bif\s+constexpr$", head))
            depth -= 1
        elif depth == 0 and c in ";{}":
            # A `;` cannot follow the macro inside a braced initializer, so
            # a `{` reached here opens a block (or a lambda body).
            return True
        elif depth == 0 and c == "?":
            return False
        j -= 1
    return True


def check_text(text):
    """Returns (line, message) for each misuse in one file's text."""
    clean = blank_out(text)
    problems = []
    for m in re.finditer(r"\b" + MACRO + r"\s*\(", clean):
        start = m.start()
        close = matching_paren(clean, m.end() - 1)
        line = clean.count("\n", 0, start) + 1
        if close < 0:
            problems.append((line, "unbalanced parentheses"))
            continue
        after = clean[close + 1:].lstrip()
        ok = after.startswith(";")
        if ok:
            before = clean[:start].rstrip()
            if before.endswith("=") and not before.endswith("=="):
                ok = assignment_target_ok(clean, len(before) - 1)
            else:
                ok = starts_statement(clean, start)
        if not ok:
            problems.append((line, MACRO + " used inside an expression; bind it to a local first"))
    return problems


def source_files(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for dirpath, dirnames, filenames in os.walk(path):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SUFFIXES):
                    yield os.path.join(dirpath, name)


def main(argv):
    paths = argv[1:] or ["src", "tests", "bench", "fuzz"]
    count = 0
    for path in source_files(p for p in paths if os.path.exists(p)):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if MACRO not in text:
            continue
        for line, message in check_text(text):
            print(f"{path}:{line}: {message}")
            count += 1
    if count:
        print(f"{count} misuse(s) of {MACRO}; see src/base/try.h", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
