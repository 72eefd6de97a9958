#!/usr/bin/env python3
"""Calls into functions in a callgrind profile, and the instructions collected.

    bench/callgrind_calls.py callgrind.out.PID-01 NAME...

For each NAME (a function's unqualified name), the number of calls into it
that the profile recorded. With `bin/update_work` (see its header) divide by
its COUNT.
"""
import re
import sys


def main():
    profile, names = sys.argv[1], sys.argv[2:]
    fn_names = {}
    counts = {n: 0 for n in names}
    total = None
    callee = None
    pattern = {n: re.compile(r"(^|[:\s])" + re.escape(n) + r"(\(|$)") for n in names}
    with open(profile, errors="replace") as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                total = line.split()[1]
            elif line.startswith("cfn="):
                m = re.match(r"cfn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
                if m.group(2) is not None:
                    fn_names[m.group(1)] = m.group(2)
                callee = fn_names.get(m.group(1), "")
            elif line.startswith(("fn=")):
                m = re.match(r"fn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
                if m and m.group(2) is not None:
                    fn_names[m.group(1)] = m.group(2)
            elif line.startswith("calls=") and callee is not None:
                calls = int(line.split("=", 1)[1].split()[0])
                for n in names:
                    if pattern[n].search(callee):
                        counts[n] += calls
                callee = None
    print("instructions", total)
    for n in names:
        print(n, counts[n])


if __name__ == "__main__":
    main()
