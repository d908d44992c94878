#!/usr/bin/env python3
"""compare.py SITE_FOLDER: side-by-side figures of the peer comparison
(run.sh) for one site: the medians over the rounds (SITE_FOLDER/round*/),
each round holding the access logs of the two nginx instances, the
/usr/bin/time -v reports and the Trelliq driver's own line."""
import re
import statistics
import sys
import urllib.parse
from pathlib import Path

REQUEST = re.compile(r'"(GET|HEAD) (\S+) HTTP/[0-9.]+" (\d{3}) ')
CRAWLERS = ('wget2', 'trelliq')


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


def crawl(folder, name):
    rows = requests(folder / f'nginx-{name}' / 'access.log')
    html = html_pages(rows)
    figures = time_report(folder / f'{name}.time')
    figures.update({
        'requests': len(rows),
        'urls': len({t for _, t, _ in rows}),
        'pages': len(html),
        'html': html,
    })
    figures['cpu_page_ms'] = 1000 * figures['cpu'] / max(figures['pages'], 1)
    figures['cpu_url_ms'] = 1000 * figures['cpu'] / max(figures['urls'], 1)
    figures['pages_per_s'] = figures['pages'] / max(figures['wall'], 1e-9)
    return figures


def main(site_folder):
    site_folder = Path(site_folder)
    rounds = sorted(p for p in site_folder.glob('round*') if p.is_dir())
    runs = {name: [crawl(r, name) for r in rounds] for name in CRAWLERS}

    def median(name, key):
        return statistics.median(run[key] for run in runs[name])

    print(f'medians of {len(rounds)} rounds')
    print(f'{"":<28}{"wget2":>12}{"Trelliq":>12}{"T/w":>10}')
    lines = [
        ('requests', 'requests', '{:.0f}'),
        ('URLs requested', 'urls', '{:.0f}'),
        ('HTML pages fetched', 'pages', '{:.0f}'),
        ('wall seconds', 'wall', '{:.2f}'),
        ('HTML pages per second', 'pages_per_s', '{:.0f}'),
        ('CPU seconds', 'cpu', '{:.2f}'),
        ('CPU ms per HTML page', 'cpu_page_ms', '{:.3f}'),
        ('CPU ms per URL requested', 'cpu_url_ms', '{:.3f}'),
        ('peak RSS (MB)', 'rss_mb', '{:.1f}'),
    ]
    for label, key, fmt in lines:
        a, b = median('wget2', key), median('trelliq', key)
        ratio = b / a if a else float('nan')
        print(f'{label:<28}{fmt.format(a):>12}{fmt.format(b):>12}{ratio:>10.2f}')

    print('\nper round (wall s, CPU s, peak RSS MB), wget2 | Trelliq:')
    for i, r in enumerate(rounds):
        w, t = runs['wget2'][i], runs['trelliq'][i]
        print(f'  {r.name}: {w["wall"]:.2f} {w["cpu"]:.2f} {w["rss_mb"]:.1f} | '
              f'{t["wall"]:.2f} {t["cpu"]:.2f} {t["rss_mb"]:.1f}')

    for name in CRAWLERS:
        sets = {frozenset(run['html']) for run in runs[name]}
        if len(sets) > 1:
            print(f'note: {name} fetched different HTML page sets in different rounds')
    w, t = runs['wget2'][0]['html'], runs['trelliq'][0]['html']
    for label, only in (('wget2', sorted(w - t)), ('Trelliq', sorted(t - w))):
        print(f'HTML pages only {label} fetched: {len(only)}')
        for p in only[:30]:
            print('  ' + p)
    for i, r in enumerate(rounds):
        out = r / 'trelliq.out'
        if out.exists():
            print(f'Trelliq driver, {r.name}: ' + out.read_text().strip())


if __name__ == '__main__':
    main(sys.argv[1])
