#!/usr/bin/python3
"""Writes a static test site for the crawl benchmark.

Pages /pN.html of about 30 KB each with 30 to 80 internal links, a few links to
missing pages (404), to redirects (/r/N, answered 301 by the server config) and
to a second loopback host. Also robots.txt (one Disallow) and sitemap.xml.
Seeded, so every run crawls the same site.
"""
import argparse
import os
import random

WORDS = ("аудит сайт страница ссылка заголовок описание текст контент поиск индекс "
         "robots sitemap canonical hreflang image alt title meta header footer").split()


def paragraph(rng, size):
    out = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        out.append(word)
        length += len(word.encode()) + 1
    return " ".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--pages", type=int, default=5000)
    ap.add_argument("--origin", required=True, help="http://127.0.0.1:PORT")
    ap.add_argument("--external", required=True, help="http://127.0.0.2:PORT")
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.root, exist_ok=True)
    n = args.pages
    for i in range(n):
        links = []
        for _ in range(rng.randint(30, 80)):
            links.append("/p%d.html" % rng.randrange(1, n))
        if rng.random() < 0.05:
            links.append("/missing%d.html" % rng.randrange(n))
        if rng.random() < 0.05:
            links.append("/r/%d" % rng.randrange(n))
        if rng.random() < 0.10:
            links.append(args.external + "/e%d.html" % rng.randrange(200))
        if rng.random() < 0.01:
            links.append("/private/p%d.html" % i)
        body = []
        body.append("<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\">")
        body.append("<title>Страница %d</title><meta name=\"description\" content=\"Описание %d\">" % (i, i))
        body.append("<link rel=\"canonical\" href=\"%s/p%d.html\"></head><body>" % (args.origin, i))
        body.append("<h1>Страница %d</h1>" % i)
        text_budget = 30000 - 60 * len(links)
        for k, href in enumerate(links):
            body.append("<p>%s <a href=\"%s\">ссылка %d</a></p>" % (paragraph(rng, 40), href, k))
        while text_budget > 0:
            chunk = paragraph(rng, 400)
            body.append("<h2>Раздел</h2><p>%s</p><img src=\"/img%d.png\" alt=\"\">" % (chunk, rng.randrange(50)))
            text_budget -= 480
        body.append("</body></html>")
        name = "index.html" if i == 0 else "p%d.html" % i
        with open(os.path.join(args.root, name), "w", encoding="utf-8") as f:
            f.write("".join(body))
    with open(os.path.join(args.root, "robots.txt"), "w") as f:
        f.write("User-agent: *\nDisallow: /private/\n")
    with open(os.path.join(args.root, "sitemap.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n')
        for i in range(1, n, 10):
            f.write("<url><loc>%s/p%d.html</loc></url>\n" % (args.origin, i))
        f.write("</urlset>\n")


if __name__ == "__main__":
    main()
