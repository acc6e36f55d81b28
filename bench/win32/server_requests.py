#!/usr/bin/env python3
"""Counts the wineserver requests of each thread in a WINEDEBUG=+server trace of bench_windows.

Under Wine every window, socket and synchronisation call that needs the server is a round trip to
its one process; this shows which thread asks what, and how often. The trace is cut where the
bench starts a process (each sender is one), so the bare loop's run and the window's run count
apart. Usage:

    WINEDEBUG=+server tests/wine/run build/windows/bench/win32/bench_windows.exe \\
        --receive-only --seconds 3 --rates 10000 2>trace.txt
    bench/win32/server_requests.py trace.txt [--least N]

Divide by the datagrams the run took (the bench's table) for requests per datagram.
"""
import argparse
import collections
import re

REQUEST = re.compile(r'^([0-9a-f]{4}): (\w+)\((.*)$')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('trace')
    parser.add_argument('--least', type=int, default=2000, help='leave out threads with fewer requests in a part')
    args = parser.parse_args()

    process_of = {}
    part = 0
    counts = collections.defaultdict(collections.Counter)  # (part, thread) -> request name -> count
    with open(args.trace, errors='replace') as trace:
        for line in trace:
            match = REQUEST.match(line)
            if not match:
                continue
            thread, name, rest = match.groups()
            if rest.startswith(') ='):  # a reply
                if name in ('init_first_thread', 'init_thread'):
                    ids = re.search(r'pid=([0-9a-f]+), tid=([0-9a-f]+)', rest)
                    if ids:
                        process_of[ids.group(2)] = ids.group(1)
                elif name == 'new_thread':
                    made = re.search(r'tid=([0-9a-f]+)', rest)
                    if made:
                        process_of.setdefault(made.group(1), process_of.get(thread, '?'))
                continue
            if name == 'new_process':
                part += 1
            counts[(part, thread)][name] += 1

    for (number, thread), names in sorted(counts.items()):
        total = sum(names.values())
        if total < args.least:
            continue
        print(f'part {number}, thread {thread} of process {process_of.get(thread, "?")}: {total} requests')
        for name, count in names.most_common(16):
            print(f'  {count:9d}  {name}')


if __name__ == '__main__':
    main()
