#!/usr/bin/env python3
"""The guard lines no test can reach, whose condition texts the modules must
write word for word: a guard line prints its condition as the source writes
it, so each text below must be written by as many guards of its module as
there are checks that write it. A guard that a test can reach is checked by
that module's test, which asserts the line it logs; it has no row here.

A guard writes its text as GUARD_NOASSERT(<text>...) or
GUARD_NOASSERT_TEXT("<text>", ...). An interception transaction's guards come
from GuardTransaction(result, "<commit text>"): each call writes
"::DetourTransactionBegin() != 0L" when the transaction cannot begin and its
commit text when the commit fails.

Usage: guard_texts.py <project root>"""
import re
import sys
from pathlib import Path

HOTJOIN = "src/modules/client/coop_fix_hotjoin/module.cpp"
REWARDS = "src/modules/client/coop_fix_rewardunlocks/module.cpp"
MENU = "src/modules/client/ctf_add_menu_gametype/module.cpp"
CONTENT = "src/modules/client/base_add_contentcheck/module.cpp"
BEGIN = "::DetourTransactionBegin() != 0L"

# (source file, condition text, number of guards writing it)
ROWS = [
    (HOTJOIN, BEGIN, 2),
    (REWARDS, "frame == nullptr", 2),
    (REWARDS, "event.Caller() == nullptr", 1),
    (REWARDS, "setupClass == nullptr", 1),
    (MENU, "menu == nullptr", 3),
    (MENU, "renderer == nullptr", 2),
    (CONTENT, "!Real_Browse", 1),
    (CONTENT, "!Real_SendLogin", 1),
    (CONTENT, "!Real_GetOnlineChallengeResponse", 1),
    (CONTENT, "!Real_Close", 1),
    (CONTENT, BEGIN, 2),
    (CONTENT, "!attached_", 1),
    (CONTENT, "::DetourTransactionCommit() != 0L", 1),
]

GUARD = re.compile(r"GUARD_NOASSERT\(\s*(.*?)\s*(?:,[^,()]*)?\);")
TEXT_GUARD = re.compile(r'GUARD_NOASSERT_TEXT\(\s*"((?:[^"\\]|\\.)*)"')
TRANSACTION = re.compile(r'GuardTransaction\(\s*[^,()]+,\s*"((?:[^"\\]|\\.)*)"\s*\)')


def written(source: str) -> list[str]:
    texts = GUARD.findall(source) + TEXT_GUARD.findall(source)
    for commit in TRANSACTION.findall(source):
        texts += [BEGIN, commit]
    return texts


def main() -> int:
    root = Path(sys.argv[1])
    sources: dict[str, list[str]] = {}
    failures = []
    for path, text, count in ROWS:
        if path not in sources:
            sources[path] = written((root / path).read_text(encoding="utf-8"))
        found = sources[path].count(text)
        if found != count:
            failures.append(f"{path}: {count} guard(s) must write ({text}); {found} do")
    for failure in failures:
        print(failure)
    print(f"{len(ROWS) - len(failures)} of {len(ROWS)} guard texts as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
