#!/usr/bin/env python3
"""Plain Python 3 references for the core measures; each prints one JSON line.

  reference.py resolve FILE URL REPS      the same resolution with fnmatch.fnmatchcase
  reference.py resolve-compiled FILE URL REPS
                                          the same, with every pattern's regular expression
                                          compiled beforehand (compilation not timed)
  reference.py wildcard                   fnmatchcase on the *a*a*...*b pattern
  reference.py json FILE OUT REPS         json.load + json.dump(indent=2, ensure_ascii=False)
"""

import fnmatch
import json
import re
import statistics
import sys
import time


def host_of(url):
    # str.replace removes non-overlapping occurrences in one pass from the left, as the
    # program does, and the host ends at the first "/".
    stripped = url.replace("https://", "").replace("http://", "")
    return stripped.split("/", 1)[0]


def resolve(library, url, current_index, matches):
    profiles = library.get("profiles", [])
    if not profiles:
        return None
    host = host_of(url)
    for profile in profiles:
        for rule in profile.get("rules", []):
            if matches(host, rule.get("pattern", "")):
                return profile
    return profiles[min(current_index, len(profiles) - 1)]


def load(path):
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def run_resolve(path, url, reps, compiled):
    library = load(path)
    matches = fnmatch.fnmatchcase
    if compiled:
        table = {}
        for profile in library["profiles"]:
            for rule in profile.get("rules", []):
                pattern = rule.get("pattern", "")
                table[pattern] = re.compile(fnmatch.translate(pattern)).match

        def matches(host, pattern):  # noqa: F811 - the compiled variant
            return table[pattern](host) is not None

    fallback = library["profiles"][0]
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        found = resolve(library, url, 0, matches)
        times.append(time.perf_counter() - start)
        if found is not fallback:
            sys.exit("the URL matched a rule")
    print(json.dumps({"times": times, "median": statistics.median(times)}))


def per_call(pattern, texts):
    # Batches of the different texts alternate, as in the C++ measure.
    batches = [[] for _ in texts]
    for _ in range(15):
        for which, text in enumerate(texts):
            calls = 0
            start = time.perf_counter()
            while True:
                for _ in range(8):
                    if fnmatch.fnmatchcase(text, pattern):
                        sys.exit("pattern matched")
                calls += 8
                elapsed = time.perf_counter() - start
                if elapsed >= 0.01:
                    break
            batches[which].append(elapsed / calls)
    return [statistics.median(samples) for samples in batches]


def run_wildcard():
    t1k, t10k = per_call("*a*a*a*a*a*a*a*a*a*b", ["a" * 1000, "a" * 10000])
    print(json.dumps({"t1k": t1k, "t10k": t10k}))


def run_json(path, out, reps):
    loads, saves, totals = [], [], []
    for _ in range(reps):
        start = time.perf_counter()
        library = load(path)
        loaded = time.perf_counter() - start
        start = time.perf_counter()
        with open(out, "w", encoding="utf-8") as handle:
            json.dump(library, handle, indent=2, ensure_ascii=False)
        saved = time.perf_counter() - start
        loads.append(loaded)
        saves.append(saved)
        totals.append(loaded + saved)
    print(json.dumps({"load": loads, "save": saves, "total": totals}))


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[0] in ("resolve", "resolve-compiled"):
        run_resolve(args[1], args[2], int(args[3]), args[0] == "resolve-compiled")
    elif args == ["wildcard"]:
        run_wildcard()
    elif len(args) == 4 and args[0] == "json":
        run_json(args[1], args[2], int(args[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
