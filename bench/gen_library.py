#!/usr/bin/env python3
"""Writes profile libraries for the benchmarks, in the exact text form the program writes.

Usage: gen_library.py OUT.json PROFILES RULES_PER_PROFILE [SEED]

The content is deterministic for a given seed. Names, User-Agents, arguments and patterns
look like what a user would keep: a few non-ASCII names, argument lists of different
lengths, and patterns of the usual kinds ("*.shop-1234.example", "mail.corp-77.test",
sets, "?" and contains-style patterns), each one distinct so nothing can be cached by
pattern text.
"""

import json
import random
import sys

USER_AGENTS = [
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/{major}.0.{build}.{patch} Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.{minor} Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:{major}.0) Gecko/20100101 Firefox/{major}.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_{minor} like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.{minor} Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/{major}.0.{build}.{patch} Mobile Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/{major}.0.0.0 Safari/537.36 Edg/{major}.0.{build}.{patch}",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/{major}.0.0.0 Safari/537.36",
    "Mozilla/5.0 (iPad; CPU OS 16_{minor} like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) CriOS/{major}.0.{build}.{patch} Mobile/15E148 Safari/604.1",
]

PERSONAS = [
    "Work", "Personal", "QA", "Shopping", "Banking", "Research", "Support desk",
    "Zoë's test", "Müller GmbH", "Ærøskøbing shop", "Тестовый", "São Paulo office",
    "Marketing", "Staging", "Kiosk", "Travel",
]
PLATFORMS = [
    "Chrome Win11", "Safari macOS", "Firefox Linux", "iPhone", "Pixel 8", "Edge Win10",
    "Chromium Linux", "iPad",
]
WORDS = [
    "shop", "mail", "news", "cdn", "static", "auth", "pay", "media", "store", "portal",
    "docs", "api", "video", "forum", "blog", "wiki", "tracker", "ads", "images", "login",
]
ARGUMENTS = [
    [],
    ["--incognito"],
    ["--lang=de-DE", "--window-size=1280,800"],
    ["--proxy-server=socks5://127.0.0.1:9050", "--host-resolver-rules=MAP * ~NOTFOUND"],
    ["--disable-extensions", "--no-first-run", "--disable-sync"],
    ["--user-data-dir=/home/user/.config/tolvane/p{n}", "--no-default-browser-check"],
    ["--force-device-scale-factor=1.25"],
]
NOTES = [
    "Used for QA of the checkout flow; rotate weekly.",
    "Client account — do not log into personal mail here.",
    "Mobile layout checks (viewport 390×844).",
    "Legacy intranet needs this one.",
    "",
    "Ticket #{n}: reproduce the cookie banner bug.",
    "Shared with the support team.",
]
PATTERNS = [
    "*.shop-{n}.example",
    "mail.corp-{n}.test",
    "*.{w}-{n}.example.com",
    "{w}{n}.example.org",
    "cdn[0-9].{w}-{n}.example.net",
    "api-?.svc-{n}.example",
    "*.{w}.{n}.test",
    "{w}-{n}.example:8443",
    "*{w}{n}*",
    "login.{w}-{n}.[a-m]*.example",
]


def make_profile(index, rules_per_profile, rng):
    serial = f"{index:05d}"
    major = rng.randint(110, 131)
    user_agent = rng.choice(USER_AGENTS).format(
        major=major, minor=rng.randint(0, 6), build=rng.randint(4000, 6999),
        patch=rng.randint(10, 250))
    arguments = [a.format(n=serial) for a in rng.choice(ARGUMENTS)]
    rules = []
    for r in range(rules_per_profile):
        n = index * rules_per_profile + r
        template = PATTERNS[(index + r) % len(PATTERNS)]
        rules.append({"pattern": template.format(n=n, w=rng.choice(WORDS))})
    return {
        "name": f"{rng.choice(PERSONAS)} – {rng.choice(PLATFORMS)} #{serial}",
        "user_agent": user_agent,
        "extra_args": arguments,
        "notes": rng.choice(NOTES).format(n=serial),
        "rules": rules,
    }


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    out, profiles, rules_per_profile = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) == 5 else 1234)
    library = {"profiles": [make_profile(i, rules_per_profile, rng) for i in range(profiles)]}
    # The program's own text form: two-space indent, non-ASCII as itself, one final line feed.
    text = json.dumps(library, indent=2, ensure_ascii=False) + "\n"
    with open(out, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)


if __name__ == "__main__":
    main()
