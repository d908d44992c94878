#!/usr/bin/env python3
"""small_pages.py FOLDER [COUNT]: writes COUNT (default 2000) HTML pages of
about 2.7 KB each, with twenty links and a title, the size at which a body's
trip through the file system cost the most. For run.sh with
TRELLIQ_BENCH_ROOT=FOLDER."""
import os
import random
import sys

folder = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
random.seed(2024)
os.makedirs(folder, exist_ok=True)
words = "crawl page link level queue filter store record engine worker".split()
for n in range(count):
    links = "".join(
        f'<li><a href="p{random.randrange(count)}.html">{random.choice(words)} '
        f"{random.randrange(1000)}</a></li>\n" for _ in range(20))
    text = " ".join(random.choice(words) for _ in range(260))
    page = (f"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Page {n}</title>"
            f"</head>\n<body><h1>Page {n}</h1>\n<p>{text}</p>\n<ul>\n{links}</ul>\n"
            f"</body></html>\n")
    with open(os.path.join(folder, f"p{n}.html"), "w") as out:
        out.write(page)
