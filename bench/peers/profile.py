#!/usr/bin/env python3
"""profile.py PERF_DATA PID [TOP]: one process's part of a system-wide
`perf record -a` (run.sh with TRELLIQ_PEER_PROFILE=1): its samples' shares
by library and by symbol, and with call graphs (`perf record -g`, useful in a
build with -fno-omit-frame-pointer) the shares by part of the crawl and the
inclusive shares of Trelliq's functions.

It reads `perf script` rather than `perf report`, whose --pid filter loses
the samples of shared libraries and the kernel in this perf version."""
import collections
import re
import subprocess
import sys

FRAME = re.compile(r'\s*[0-9a-f]+ (.*) \((.*)\)$')

# A sample belongs to the first part whose rule matches a frame of its chain.
# SQLite is built without frame pointers, so the chains of its file I/O end
# in libc; the crawl writes no other file (bodies stay in memory), so file
# reads, writes, syncs and locks are counted as the store's.
PARTS = [
    ('store (SQLite, its file I/O)', r'CrawlStore|libsqlite3|__libc_pwrite|__libc_pread|fdatasync|'
                                     r'__fcntl64'),
    ('inflate (zlib)', r'libz\.so'),
    ('link extraction', r'ParsedPage|Tokenizer|TreeBuilder|LinkParser|DetectPageCharset|Prescan'),
    ('links into the engine (history, staging)', r'Sink::AddLink|ClaimHistory|ReleaseHistory'),
    ('engine: take, commit, logs', r'CommitWorker|TakeRecord|PushLog|FileFiltered|Recycle'),
    ('scope filter', r'IsFiltered|ScopeMatches'),
    ('HTTP (libcurl, sockets)', r'libcurl|OpenRequest|SendRequest|HttpClient|HttpRequest|DownloadBody|'
                                r'tcp_|sock_|__poll|recv|__send'),
    ('thread hand-overs (futex, scheduler)', r'futex|pthread_cond|lll_lock|schedule|clone'),
    ('allocation', r'malloc|cfree|_int_free|_int_malloc'),
]


def samples(data, pid):
    out = subprocess.run(['perf', 'script', '-i', data, '--pid', pid, '-F', 'tid,ip,sym,dso'],
                         capture_output=True, text=True, check=True).stdout
    chain = None
    for line in out.splitlines():
        if not line.strip():
            if chain is not None:
                yield chain
            chain = None
        elif not line.startswith((' ' * 8, '\t')):
            chain = []
        elif chain is not None:
            m = FRAME.match(line)
            if m:
                chain.append((re.sub(r'\+0x[0-9a-f]+$', '', m.group(1)), m.group(2).rsplit('/', 1)[-1]))
    if chain is not None:
        yield chain


def main():
    data, pid = sys.argv[1], sys.argv[2]
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    chains = [c for c in samples(data, pid) if c]
    n = len(chains)
    if n == 0:
        print('profile: no samples of that process')
        return
    with_graph = sum(len(c) > 1 for c in chains) > n / 2

    def show(title, counter, k):
        print(f'-- {title}')
        for key, count in counter.most_common(k):
            print(f'{100 * count / n:6.2f} %  {key}')

    print(f'{n} samples')
    show('by library (where the sample was taken)', collections.Counter(c[0][1] for c in chains), 12)
    show('by symbol', collections.Counter(f'{c[0][1]}  {c[0][0][:90]}' for c in chains), top)
    if not with_graph:
        return
    parts = collections.Counter()
    inclusive = collections.Counter()
    for c in chains:
        text = ' '.join(f'{s} {d}' for s, d in c)
        parts[next((name for name, rule in PARTS if re.search(rule, text)), 'other')] += 1
        inclusive.update({s[:100] for s, _ in c if s.startswith('trelliq::')})
    show('by part of the crawl (first matching part of the call chain)', parts, len(PARTS) + 1)
    show("Trelliq's functions, inclusive", inclusive, top)


if __name__ == '__main__':
    main()
