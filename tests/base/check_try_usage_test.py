#!/usr/bin/env python3
"""Tests of scripts/check_try_usage.py on lines of good and bad QUARN_TRY use."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import check_try_usage  # noqa: E402

GOOD = [
    "QUARN_TRY(write(value));",
    "  QUARN_TRY(json::read_record(r, shape, [&](std::size_t m, Reader& e) -> Result<void> {\n"
    "    out.name = QUARN_TRY(json::read_string(e));\n"
    "    return {};\n"
    "  }));",
    "auto value = QUARN_TRY(parse(bytes));",
    "const std::size_t index =\n    QUARN_TRY(read_choice(reader, shape));",
    "auto [a, b] = QUARN_TRY(pair_of(x));",
    "row.expire_ts = QUARN_TRY(in.read_be<std::int64_t>(\"V0 row expire_ts\"));",
    "map[key] = QUARN_TRY(value_of(x));",
    "total += QUARN_TRY(size_of(x));",
    "if (flags & kHasTs) row.ts = QUARN_TRY(read_ts(in));",
    "if (ready) QUARN_TRY(flush());",
    "for (auto& t : tables) QUARN_TRY(t.check());",
    "while (more) QUARN_TRY(step());",
    "if (a) {\n} else QUARN_TRY(other());",
    "switch (k) {\n  case Kind::A: QUARN_TRY(a()); break;\n  default: QUARN_TRY(b());\n}",
    "switch (k) {\n  case 1: {\n    auto m = QUARN_TRY(members(r));\n    return m;\n  }\n}",
    "if (auto v = QUARN_TRY(read(r)); v > 2) return v;",
    "(void)QUARN_TRY(ignored());",
    "auto f = [&]() -> Result<void> { QUARN_TRY(a()); return {}; };",
    "// out.push_back(QUARN_TRY(read(r)));  comments are not code",
    "/* return Pair{a, QUARN_TRY(read(r))}; */",
    "log(\"push_back(QUARN_TRY(x))\");",
    "auto s = R\"(f(QUARN_TRY(x)))\";",
    "#define WRAP(x) f(QUARN_TRY(x))",
    "std::uint64_t n = 1'000; auto v = QUARN_TRY(read(n));",
]

BAD = [
    "out.push_back(QUARN_TRY(read(r)));",
    "return Subcompaction{std::move(*range), QUARN_TRY(handles_of(t))};",
    "if (QUARN_TRY(holds_object(fd, child))) return true;",
    "if (ok && QUARN_TRY(holds_object(fd, child))) found = true;",
    "auto p = std::make_shared<const Block>(QUARN_TRY(Block::decode(b)));",
    "return QUARN_TRY(last_id(start)) + 1;",
    "return QUARN_TRY(read(r));",
    "auto v = QUARN_TRY(decoded(QUARN_TRY(read_at(location))));",
    "out = Value::string(QUARN_TRY(read_string(r)));",
    "auto n = QUARN_TRY(read(r)).size();",
    "bool same = x == QUARN_TRY(read(r));",
    "bool less = x <= QUARN_TRY(read(r));",
    "auto v = c ? QUARN_TRY(a()) : QUARN_TRY(b());",
    "T t{QUARN_TRY(read(r))};",
    "f(a, b = QUARN_TRY(c()));",
    "map.insert_or_assign(std::move(name),\n    QUARN_TRY(read_value(e)));  // last one wins",
    "case K::String: return Value::string(QUARN_TRY(read(r)));",
]


class CheckTryUsageTest(unittest.TestCase):
    def test_allowed_forms_pass(self):
        for text in GOOD:
            with self.subTest(text=text):
                self.assertEqual(check_try_usage.check_text(text), [])

    def test_each_misuse_is_reported(self):
        for text in BAD:
            with self.subTest(text=text):
                self.assertNotEqual(check_try_usage.check_text(text), [])

    def test_both_nested_uses_are_reported_with_their_lines(self):
        text = "int x;\nf(QUARN_TRY(a()),\n  QUARN_TRY(b()));\n"
        self.assertEqual([line for line, _ in check_try_usage.check_text(text)], [2, 3])

    def test_command_fails_on_a_misuse_and_passes_on_clean_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            clean = os.path.join(tmp, "clean.cc")
            with open(clean, "w") as f:
                f.write("\n".join(GOOD))
            script = os.path.join(ROOT, "scripts", "check_try_usage.py")
            ok = subprocess.run([sys.executable, script, tmp], capture_output=True, text=True)
            self.assertEqual(ok.returncode, 0, ok.stdout + ok.stderr)
            with open(os.path.join(tmp, "bad.h"), "w") as f:
                f.write("void g() {\n  out.push_back(QUARN_TRY(read(r)));\n}\n")
            bad = subprocess.run([sys.executable, script, tmp], capture_output=True, text=True)
            self.assertEqual(bad.returncode, 1)
            self.assertIn("bad.h:2:", bad.stdout)

    def test_the_source_tree_is_clean(self):
        dirs = [os.path.join(ROOT, d) for d in ("src", "tests", "bench", "fuzz")]
        result = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "check_try_usage.py"), *dirs],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
