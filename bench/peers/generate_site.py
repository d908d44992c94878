#!/usr/bin/env python3
"""generate_site.py FOLDER [PAGES]: writes a news-portal-like site of about
PAGES HTML pages (default 50,000, which it makes exactly) for the peer comparison (run.sh with
TRELLIQ_PEER_SITE=FOLDER).

The site: a home page, 24 sections (4 of them Chinese, in GBK), each with an
index, list pages of 50 articles and the articles; seven fixed pages (about,
contact, ...) that every page links to; a style sheet, a script and a logo
that every page names. Every page repeats the same navigation (home, the 24
sections, the fixed pages), a breadcrumb, and in an article ten related
articles of its section, five of other sections, three fixed off-host links
in the footer and one to three off-host references of its own. Articles run
from about 2 KB to some 60 KB (a log-normal spread around 9 KB), as pages of
such sites do. Every page is reachable within three links of the home page.
Output is the same for the same arguments."""
import math
import os
import random
import sys

SECTIONS_EN = [
    'world', 'business', 'markets', 'technology', 'science', 'health', 'sports', 'culture',
    'travel', 'food', 'books', 'music', 'film', 'education', 'climate', 'energy', 'cars',
    'property', 'opinion', 'local',
]
# Chinese sections: ASCII paths, GBK pages, Chinese names and text.
SECTIONS_ZH = [('guonei', '国内新闻'), ('caijing', '财经频道'), ('keji', '科技资讯'), ('wenhua', '文化生活')]
FIXED = ['about', 'contact', 'privacy', 'terms', 'help', 'jobs', 'advertise']
PER_LIST = 50

WORDS = ('the of and to in that is for on with as was by at from market report city year '
         'people government company data study new public water energy research school '
         'team season game plan policy price growth rate bank local world health '
         'travel music film book food climate power network system service question '
         'council budget project result analysis figure history future election court '
         'industry worker family island river mountain village airport station bridge').split()
HANZI = ('的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后'
         '多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它'
         '合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条'
         '只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资'
         '边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北'
         '造百规热领七海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清美再采转更单风切打白教速花带安场身车例')


def words(rng, n):
    return ' '.join(rng.choice(WORDS) for _ in range(n))


def hanzi(rng, n):
    return ''.join(rng.choice(HANZI) for _ in range(n))


class Site:
    def __init__(self, pages):
        self.rng = random.Random(2026)
        self.sections = [(s, s.capitalize(), False) for s in SECTIONS_EN]
        self.sections += [(s, name, True) for s, name in SECTIONS_ZH]
        fixed_pages = 1 + len(FIXED)
        # Each section: its index, ceil(A / 50) list pages and A articles.
        per_section = (pages - fixed_pages) // len(self.sections)
        self.articles = {}
        self.lists = {}
        spare = pages - fixed_pages - per_section * len(self.sections)
        for i, (s, _, _) in enumerate(self.sections):
            budget = per_section + (1 if i < spare else 0) - 1
            articles = budget
            while articles + math.ceil(articles / PER_LIST) > budget:
                articles -= 1
            self.lists[s] = max(1, math.ceil(articles / PER_LIST))
            self.articles[s] = articles
        self.total = fixed_pages + sum(1 + self.lists[s] + self.articles[s] for s, _, _ in self.sections)

    @staticmethod
    def article_path(section, n):
        return f'/s/{section}/{2015 + n % 10}/{n:05d}.html'

    @staticmethod
    def list_path(section, k):
        return f'/s/{section}/index.html' if k == 0 else f'/s/{section}/list-{k}.html'

    def head(self, title, chinese):
        charset = 'gbk' if chinese else 'utf-8'
        return (f'<!DOCTYPE html>\n<html lang="{"zh-CN" if chinese else "en"}">\n<head>\n'
                f'<meta charset="{charset}">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n'
                f'<title>{title}</title>\n<link rel="stylesheet" href="/static/site.css">\n'
                f'<script src="/static/site.js"></script>\n'
                '<script>window.dataLayer = window.dataLayer || []; '
                'function track(e) { if (e && e.length < 3) { dataLayer.push(e); } }</script>\n'
                '<style>.nav a { padding: 0 4px } .related li { margin: 2px 0 }</style>\n</head>\n')

    def nav(self, chinese):
        home = '首页' if chinese else 'Home'
        items = [f'<li><a href="/index.html">{home}</a></li>']
        items += [f'<li><a href="/s/{s}/index.html">{name}</a></li>' for s, name, _ in self.sections]
        return ('<body>\n<div id="top"><a href="/index.html"><img src="/static/logo.png" alt="logo"></a>\n'
                f'<ul class="nav">\n' + '\n'.join(items) + '\n</ul></div>\n')

    def footer(self, chinese, references=()):
        fixed = ' | '.join(f'<a href="/{p}.html">{p.capitalize()}</a>' for p in FIXED)
        outside = ('<a href="https://weibo.example.com/portal">微博</a> | '
                   '<a href="https://partner.example.org/">Partner</a> | '
                   '<a href="http://ads.example.net/click?site=portal&amp;pos=footer">Ads</a>')
        refs = ''.join(f'<li><a href="{u}" rel="nofollow">{"来源" if chinese else "Source"}</a></li>'
                       for u in references)
        refs = f'<ul class="refs">{refs}</ul>\n' if refs else ''
        return (f'{refs}<div id="footer"><p>{fixed}</p>\n<p>{outside}</p>\n'
                '<!-- footer ends -->\n</div>\n</body>\n</html>\n')

    def paragraphs(self, chinese, size):
        rng = self.rng
        out = []
        length = 0
        while length < size:
            if chinese:
                text = '，'.join(hanzi(rng, rng.randrange(6, 20)) for _ in range(rng.randrange(3, 9))) + '。'
                length += 2 * len(text)
            else:
                text = '. '.join(words(rng, rng.randrange(6, 18)).capitalize()
                                 for _ in range(rng.randrange(3, 8))) + '.'
                if rng.random() < 0.15:
                    text = f'<b>{words(rng, 2)}</b> {text} <em>{words(rng, 3)}</em>'
                length += len(text)
            out.append(f'<p>{text}</p>')
        return '\n'.join(out)

    def article(self, section, name, chinese, n):
        rng = self.rng
        count = self.articles[section]
        title = hanzi(rng, rng.randrange(8, 16)) if chinese else words(rng, rng.randrange(5, 10)).title()
        # Log-normal around 9 KB, kept within 1 to 56 KB of text.
        size = int(min(56000, max(1000, rng.lognormvariate(math.log(8000), 0.75))))
        related = ''.join(
            f'<li><a href="{self.article_path(section, rng.randrange(count))}">'
            f'{hanzi(rng, 10) if chinese else words(rng, 6)}</a></li>' for _ in range(10))
        others = []
        for _ in range(5):
            s, _, zh = rng.choice(self.sections)
            others.append(f'<li><a href="{self.article_path(s, rng.randrange(self.articles[s]))}">'
                          f'{hanzi(rng, 8) if zh else words(rng, 5)}</a></li>')
        references = [f'https://ref{rng.randrange(400)}.example.com/{section}/{n}-{k}.html'
                      for k in range(rng.randrange(1, 4))]
        listed = self.list_path(section, 1 + n // PER_LIST)
        body = self.paragraphs(chinese, size)
        layout = ('<table class="layout" width="100%"><tr><td valign="top">\n' if chinese else
                  '<div class="main">\n')
        layout_end = '</td></tr></table>\n' if chinese else '</div>\n'
        page = (self.head(title, chinese) + self.nav(chinese) +
                f'<div class="crumbs"><a href="/index.html">Home</a> &gt; '
                f'<a href="/s/{section}/index.html">{name}</a> &gt; <a href="{listed}">'
                f'{"列表" if chinese else "List"}</a></div>\n' + layout +
                f'<h1>{title}</h1>\n<p class="meta">{2015 + n % 10}-{1 + n % 12:02d}-{1 + n % 28:02d}</p>\n'
                f'{body}\n<h2>{"相关文章" if chinese else "Related"}</h2>\n<ul class="related">{related}</ul>\n'
                f'<h2>{"更多" if chinese else "More"}</h2>\n<ul class="related">{"".join(others)}</ul>\n'
                + layout_end + self.footer(chinese, references))
        return page

    def list_page(self, section, name, chinese, k):
        rng = self.rng
        count = self.articles[section]
        lists = self.lists[section]
        first = (k - 1) * PER_LIST if k > 0 else 0
        items = []
        for n in range(first, min(count, first + PER_LIST)):
            text = hanzi(rng, rng.randrange(10, 20)) if chinese else words(rng, rng.randrange(6, 12))
            summary = hanzi(rng, 30) if chinese else words(rng, 20)
            items.append(f'<li><a href="{self.article_path(section, n)}">{text}</a><br>'
                         f'<span class="summary">{summary}</span></li>')
        # The index lists every list page; a list page its neighbours, the first and the last.
        pager = range(1, lists + 1) if k == 0 else sorted(
            {1, lists} | {p for p in range(k - 5, k + 6) if 1 <= p <= lists})
        pages = ' '.join(f'<a href="{self.list_path(section, p)}">{p}</a>' for p in pager)
        title = f'{name} - {k}' if k else name
        return (self.head(title, chinese) + self.nav(chinese) + f'<h1>{title}</h1>\n<ul class="list">\n' +
                '\n'.join(items) + f'\n</ul>\n<div class="pager">{pages}</div>\n' + self.footer(chinese))

    def home(self):
        rng = self.rng
        items = []
        for _ in range(40):
            s, _, zh = rng.choice(self.sections)
            items.append(f'<li><a href="{self.article_path(s, rng.randrange(self.articles[s]))}">'
                         f'{hanzi(rng, 12) if zh else words(rng, 8)}</a></li>')
        return (self.head('Portal', False) + self.nav(False) + '<h1>Portal</h1>\n<ul class="latest">\n' +
                '\n'.join(items) + '\n</ul>\n' + self.paragraphs(False, 3000) + '\n' + self.footer(False))

    def fixed(self, page):
        return (self.head(page.capitalize(), False) + self.nav(False) + f'<h1>{page.capitalize()}</h1>\n' +
                self.paragraphs(False, 2500) + '\n' + self.footer(False))


def write(folder, path, text, chinese=False):
    full = os.path.join(folder, path.lstrip('/'))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'wb') as out:
        out.write(text.encode('gbk' if chinese else 'utf-8'))


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1].startswith('-'):
        sys.exit('usage: generate_site.py FOLDER [PAGES]')
    if len(sys.argv) == 3 and not (sys.argv[2].isdigit() and int(sys.argv[2]) > 0):
        sys.exit(f'generate_site.py: PAGES must be a positive number, not {sys.argv[2]!r}')
    folder = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) == 3 else 50000
    site = Site(pages)
    if pages < 1 + len(FIXED) + 3 * len(site.sections):
        sys.exit(f'generate_site.py: at least {1 + len(FIXED) + 3 * len(site.sections)} pages')
    write(folder, '/index.html', site.home())
    for page in FIXED:
        write(folder, f'/{page}.html', site.fixed(page))
    for section, name, chinese in site.sections:
        for k in range(site.lists[section] + 1):
            write(folder, site.list_path(section, k), site.list_page(section, name, chinese, k), chinese)
        for n in range(site.articles[section]):
            write(folder, site.article_path(section, n), site.article(section, name, chinese, n), chinese)
    write(folder, '/static/site.css', 'body { font: 14px sans-serif } .nav li { display: inline }\n')
    write(folder, '/static/site.js', 'function share(u) { return encodeURIComponent(u); }\n')
    # The smallest valid PNG (one transparent pixel).
    with open(os.path.join(folder, 'static', 'logo.png'), 'wb') as out:
        out.write(bytes.fromhex('89504e470d0a1a0a0000000d4948445200000001000000010806000000'
                                '1f15c4890000000d49444154789c6360000002000100e221bc330000'
                                '000049454e44ae426082'))
    print(f'generate_site.py: {site.total} pages in {folder}')


if __name__ == '__main__':
    main()
