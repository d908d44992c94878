#!/usr/bin/env python3
"""Side-by-side figures of the peer comparison (run.sh): reads the access
logs of the two nginx instances and the /usr/bin/time -v reports."""
import re
import sys
import urllib.parse
from pathlib import Path

REQUEST = re.compile(r'"(GET|HEAD) (\S+) HTTP/[0-9.]+" (\d{3}) ')


def requests(log):
    """(method, path, status) of every request in an access log, in order."""
    rows = []
    for line in Path(log).read_text(encoding='utf-8', errors='replace').splitlines():
        m = REQUEST.search(line)
        if m:
            rows.append((m.group(1), m.group(2), int(m.group(3))))
    return rows


def page_key(target):
    """The file a request reads: percent-decoded (either crawler may escape
    a character the other leaves as it is), without the query, a folder
    meaning its index.html as nginx serves it."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
    if path.endswith('/'):
        path += 'index.html'
    return path


def html_pages(rows):
    return {page_key(t) for _, t, s in rows if s == 200 and page_key(t).endswith(('.html', '.htm'))}


def time_report(path):
    fields = {}
    for line in Path(path).read_text().splitlines():
        if ':' in line:
            key, _, value = line.strip().rpartition(': ')
            fields[key] = value
    wall = fields.get('Elapsed (wall clock) time (h:mm:ss or m:ss)', '0:0')
    seconds = 0.0
    for part in wall.split(':'):
        seconds = seconds * 60 + float(part)
    return {
        'cpu': float(fields.get('User time (seconds)', 0)) + float(fields.get('System time (seconds)', 0)),
        'wall': seconds,
        'rss_mb': int(fields.get('Maximum resident set size (kbytes)', 0)) / 1024,
    }


def main(work):
    work = Path(work)
    crawlers = {}
    for name in ('wget2', 'trelliq'):
        rows = requests(work / f'nginx-{name}' / 'access.log')
        crawlers[name] = {
            'rows': rows,
            'urls': len({t for _, t, _ in rows}),
            'html': html_pages(rows),
            **time_report(work / f'{name}.time'),
        }
    w, t = crawlers['wget2'], crawlers['trelliq']

    def line(label, a, b, fmt='{:.3f}'):
        ratio = (b / a) if a else float('nan')
        print(f'{label:<26}{fmt.format(a):>12}{fmt.format(b):>12}{ratio:>10.2f}')

    print(f'{"":<26}{"wget2":>12}{"Trelliq":>12}{"T/w":>10}')
    line('URLs requested', w['urls'], t['urls'], '{:d}')
    line('HTML pages fetched', len(w['html']), len(t['html']), '{:d}')
    line('wall seconds', w['wall'], t['wall'])
    line('HTML pages per second', len(w['html']) / max(w['wall'], 1e-9), len(t['html']) / max(t['wall'], 1e-9), '{:.1f}')
    line('CPU seconds', w['cpu'], t['cpu'])
    line('CPU ms per URL', 1000 * w['cpu'] / max(w['urls'], 1), 1000 * t['cpu'] / max(t['urls'], 1))
    line('peak RSS (MB)', w['rss_mb'], t['rss_mb'], '{:.1f}')
    only_w = sorted(w['html'] - t['html'])
    only_t = sorted(t['html'] - w['html'])
    print(f'\nHTML pages only wget2 fetched: {len(only_w)}')
    for p in only_w[:30]:
        print('  ' + p)
    print(f'HTML pages only Trelliq fetched: {len(only_t)}')
    for p in only_t[:30]:
        print('  ' + p)
    out = work / 'trelliq.out'
    if out.exists():
        print('\nTrelliq driver: ' + out.read_text().strip())


if __name__ == '__main__':
    main(sys.argv[1])
