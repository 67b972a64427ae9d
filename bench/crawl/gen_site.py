#!/usr/bin/python3
"""Writes a static test site for the crawl benchmark.

--kind synthetic (the default): pages /pN.html of about 30 KB each with 30 to
80 internal links, a few links to missing pages (404), to redirects (/r/N,
answered 301 by the server config) and to a second loopback host.

--kind realistic: pages that pack and parse as real ones do. Each page takes the
frame (navigation, sidebar, footer) of one page of a real HTML manual (Debian's
python3-doc by default) and runs of sections cut from two to five other pages
of it, up to a size drawn from the manual's own page sizes; its table of
contents lists the sections it holds. The head is the one a modern site sends:
viewport, description, canonical, Open Graph, schema JSON-LD, hreflang on some.
Links keep their places in the markup: links within the manual point at random
pages of the site, the frame's at the same pages on every page (next and
previous at the neighbours, so every page is reached), outside ones at the
second loopback host (a few hundred addresses); the same few 404, redirect and
robots-excluded links as the synthetic site are added.

Both kinds also write robots.txt (one Disallow) and sitemap.xml. Seeded, so
every run crawls the same site.
"""
import argparse
import html
import json
import os
import random
import re
import shutil
import sys
import zlib

WORDS = ("аудит сайт страница ссылка заголовок описание текст контент поиск индекс "
         "robots sitemap canonical hreflang image alt title meta header footer").split()

DEFAULT_DOCS = "/usr/share/doc/python3/html"
EXTERNAL_PAGES = 300
SITE_NAME = "Python 3.11 documentation"


def paragraph(rng, size):
    out = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        out.append(word)
        length += len(word.encode()) + 1
    return " ".join(out)


def extra_links(rng, args, i, n):
    """The links both kinds share: 404s, redirects, the other host, robots."""
    links = []
    if rng.random() < 0.05:
        links.append("/missing%d.html" % rng.randrange(n))
    if rng.random() < 0.05:
        links.append("/r/%d" % rng.randrange(n))
    if rng.random() < 0.10:
        links.append(args.external + "/e%d.html" % rng.randrange(200))
    if rng.random() < 0.01:
        links.append("/private/p%d.html" % i)
    return links


def page_name(i):
    return "index.html" if i == 0 else "p%d.html" % i


def write_synthetic(args, rng):
    n = args.pages
    for i in range(n):
        links = []
        for _ in range(rng.randint(30, 80)):
            links.append("/p%d.html" % rng.randrange(1, n))
        links += extra_links(rng, args, i, n)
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
        with open(os.path.join(args.root, page_name(i)), "w", encoding="utf-8") as f:
            f.write("".join(body))


# --- the realistic kind -------------------------------------------------------

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
TAG = re.compile(r"<(/?)([a-zA-Z][a-zA-Z0-9]*)\b[^>]*?(/?)>|<!--.*?-->", re.S)
ADDRESS = re.compile(r'\b(href|src|action)="([^"]*)"')
SECTION_TAG = re.compile(r"</?section\b[^>]*>")
HEADING = re.compile(r"<h([1-6])\b")
STRIP_TAGS = re.compile(r"<[^>]+>")
SPACES = re.compile(r"\s+")

# Parts of a page that are filled in per page: the self address, next and
# previous, and a link into the manual's body that points at a random page.
SELF, NEXT, PREV, RANDOM = range(4)


def top_level_blocks(text, first_only=False):
    """Splits markup into its top-level elements (text between them kept)."""
    blocks = []
    depth = 0
    start = 0
    for m in TAG.finditer(text):
        if m.group(2) is None:  # comment
            continue
        name = m.group(2).lower()
        if name in VOID or m.group(3):
            continue
        if m.group(1):
            depth -= 1
            if depth <= 0:
                depth = 0
                blocks.append(text[start:m.end()])
                start = m.end()
                if first_only:
                    return blocks
        else:
            if depth == 0 and m.start() > start:
                if text[start:m.start()].strip():
                    blocks.append(text[start:m.start()])
                start = m.start()
            depth += 1
    if text[start:].strip():
        blocks.append(text[start:])
    return blocks


def plain_text(markup):
    text = html.unescape(STRIP_TAGS.sub(" ", markup)).replace("¶", "")
    return SPACES.sub(" ", text).strip()


class Manual:
    """The manual's pages cut into frames and sections, their links tokenised."""

    def __init__(self, docs, pages):
        self.docs = os.path.realpath(docs)
        self.pages = pages
        self.frames = []
        self.sources = []  # per page: list of sections (id, level, title, parts)
        self.sizes = []
        for folder, _, files in os.walk(self.docs):
            for name in sorted(files):
                if not name.endswith(".html"):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, self.docs)
                with open(path, encoding="utf-8", errors="replace") as f:
                    self.add(rel, f.read())
        if not self.sources or not self.frames:
            sys.exit("gen_site: no manual pages with sections under %s" % docs)

    def site_page(self, target):
        """The page of the site that stands for one page of the manual everywhere."""
        return zlib.crc32(target.encode()) % max(self.pages - 1, 1) + 1

    def tokenise(self, rel, markup, nav):
        """Markup as literal texts and slots; nav: links go to fixed pages."""
        parts = []
        last = 0
        base = os.path.dirname(rel)
        for m in ADDRESS.finditer(markup):
            value = html.unescape(m.group(2))
            parts.append(markup[last:m.start(2)])
            last = m.end(2)
            if value.startswith("#") or value.startswith("mailto:"):
                parts.append(m.group(2))
                continue
            if value == "":
                parts.append(SELF)
                continue
            if re.match(r"[a-z][a-z0-9+.-]*:", value):
                if value.startswith(("http://", "https://")):
                    parts.append("{external}/e%d.html" % (zlib.crc32(value.encode()) % EXTERNAL_PAGES))
                else:
                    parts.append(m.group(2))
                continue
            path, _, fragment = value.partition("#")
            target = os.path.normpath(os.path.join(base, path)) if path else rel
            if target.startswith(("_static/", "_images/")):
                parts.append("/" + target)
                continue
            if target == rel:
                parts.append(SELF)
            elif nav == "frame":
                parts.append(("doc", target))
            else:
                parts.append(RANDOM)
            if fragment:
                parts.append("#" + fragment)
        parts.append(markup[last:])
        return merge_literals(parts)

    def add(self, rel, text):
        self.sizes.append(len(text.encode()))
        main = text.find('role="main">')
        head_end = text.find("</head>")
        body_start = text.find("<body")
        if main < 0 or head_end < 0 or body_start < 0:
            return
        main += len('role="main">')
        end = text.rfind("</section>")
        if end < main:
            return
        end += len("</section>")
        content = text[main:end]

        sections = []
        pieces = SECTION_TAG.split(content)
        ids = [m.group(0) for m in SECTION_TAG.finditer(content)]
        for k, piece in enumerate(pieces):
            opener = ids[k - 1] if k > 0 else ""
            if not piece.strip() or not opener.startswith("<section"):
                continue
            sid = re.search(r'id="([^"]*)"', opener)
            blocks = top_level_blocks(piece)
            if not blocks:
                continue
            # Anchors for old addresses (empty spans) may stand before the heading.
            at = next((j for j, b in enumerate(blocks[:4]) if HEADING.match(b.lstrip())), None)
            if at is None:
                continue
            blocks = ["".join(blocks[:at + 1])] + blocks[at + 1:]
            sections.append({
                "id": sid.group(1) if sid else "s%d" % k,
                "level": int(HEADING.search(blocks[0]).group(1)),
                "title": plain_text(blocks[0]),
                "heading": self.tokenise(rel, blocks[0], "body"),
                "size": len(blocks[0].encode()),
                "blocks": [(len(b.encode()), self.tokenise(rel, b, "body")) for b in blocks[1:]],
            })
        if sections:
            self.sources.append(sections)

        head = text[:head_end]
        assets = "\n".join("    " + line.strip() for line in head.splitlines()
                            if 'rel="stylesheet"' in line or 'rel="shortcut icon"' in line
                            or ("<script " in line and "src=" in line))
        next_doc = re.search(r'<link rel="next"[^>]*href="([^"]*)"', head)
        prev_doc = re.search(r'<link rel="prev"[^>]*href="([^"]*)"', head)
        pre = text[body_start:main]
        post = text[end:]
        # The frame's table of contents is the page's own: an empty slot here.
        toc = re.compile(r"Table of Contents</a></h3>\s*(?=<ul>)")

        def cut_toc(part):
            out = []
            last = 0
            for m in toc.finditer(part):
                if m.end() < last:
                    continue
                listed = top_level_blocks(part[m.end():], first_only=True)
                out.append(part[last:m.end()])
                out.append(None)
                last = m.end() + len(listed[0])
            out.append(part[last:])
            return out

        def frame_parts(part):
            result = []
            for piece in cut_toc(part):
                if piece is None:
                    result.append("{toc}")
                    continue
                tokens = self.tokenise(rel, piece, "frame")
                result += tokens
            return merge_literals(self.neighbours(result, rel, next_doc, prev_doc))

        self.frames.append({
            "size": len((pre + post).encode()),
            "assets": merge_literals([self.frame_link(p, {}) for p in self.tokenise(rel, assets, "frame")]),
            "pre": frame_parts(pre),
            "post": frame_parts(post),
        })

    def neighbours(self, parts, rel, next_doc, prev_doc):
        """The frame's next and previous links go to the page's neighbours, its
        other links to the pages that stand for their targets on every page."""
        base = os.path.dirname(rel)
        slots = {}
        for doc, slot in ((next_doc, NEXT), (prev_doc, PREV)):
            if doc:
                slots[os.path.normpath(os.path.join(base, doc.group(1)))] = slot
        return [self.frame_link(p, slots) for p in parts]

    def frame_link(self, part, slots):
        if not isinstance(part, tuple):
            return part
        return slots.get(part[1], "/p%d.html" % self.site_page(part[1]))


def merge_literals(parts):
    out = []
    for p in parts:
        if isinstance(p, str) and out and isinstance(out[-1], str):
            out[-1] += p
        else:
            out.append(p)
    return out


def fill(parts, slots, rng, n):
    out = []
    for p in parts:
        if isinstance(p, str):
            out.append(p)
        elif p == RANDOM:
            out.append("/p%d.html" % rng.randrange(1, n))
        else:
            out.append(slots[p])
    return "".join(out)


def describe(markup, limit=155):
    text = plain_text(markup)
    if len(text) <= limit:
        return text
    cut = text.rfind(" ", 0, limit)
    return text[:cut if cut > 60 else limit].rstrip(" ,.;:") + "…"


def attribute(text):
    return html.escape(text, quote=True)


def write_realistic(args, rng):
    n = args.pages
    manual = Manual(args.docs, n)
    origin = args.origin
    sizes = sorted(manual.sizes)
    for folder in ("_static", "_images"):
        source = os.path.join(manual.docs, folder)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(args.root, folder), dirs_exist_ok=True)
    total_bytes = 0
    total_links = 0
    for i in range(n):
        url = "%s/%s" % (origin, "" if i == 0 else page_name(i))
        slots = {SELF: "/" if i == 0 else "/" + page_name(i),
                 NEXT: "/p%d.html" % (i + 1 if i + 1 < n else 1),
                 PREV: "/p%d.html" % (i - 1 if i > 1 else n - 1)}
        frame = rng.choice(manual.frames)
        # A size as the manual's own pages have, without its few huge ones; the
        # head takes about 3 KB.
        target = min(max(rng.choice(sizes), 16000), 90000)
        budget = target - frame["size"] - 3000
        sections = []
        used = 0
        for _ in range(8):
            if used >= 0.9 * budget and len({id(s["blocks"]) for s, _ in sections}) >= 2:
                break
            source = rng.choice(manual.sources)
            start = rng.randrange(len(source))
            for section in source[start:start + rng.randint(1, 6)]:
                blocks = []
                size = section["size"]
                for block_size, block in section["blocks"]:
                    if used + size + block_size > budget:
                        break
                    blocks.append(block)
                    size += block_size
                if blocks or not sections:
                    sections.append((section, blocks))
                    used += size
                if len(blocks) < len(section["blocks"]):
                    break
        body = []
        toc = ["<ul>\n"]
        first_text = ""
        for k, (section, blocks) in enumerate(sections):
            level = 1 if k == 0 else max(2, min(section["level"], 4))
            heading = fill(section["heading"], slots, rng, n)
            heading = re.sub(r"<h[1-6]\b", "<h%d" % level, heading, count=1)
            heading = re.sub(r"</h[1-6]>", "</h%d>" % level, heading, count=1)
            sid = "%s-%d" % (section["id"], k) if any(s["id"] == section["id"] for s, _ in sections[:k]) else section["id"]
            body.append('<section id="%s">\n%s' % (sid, heading))
            for block in blocks:
                filled = fill(block, slots, rng, n)
                if not first_text and filled.lstrip().startswith("<p"):
                    first_text = filled
                body.append(filled)
            body.append("</section>\n")
            toc.append('<li><a class="reference internal" href="#%s">%s</a></li>\n'
                       % (sid, html.escape(section["title"], quote=False)))
        toc.append("</ul>")
        extras = extra_links(rng, args, i, n)
        if extras:
            body.append('<div class="admonition seealso"><p class="admonition-title">See also</p><ul>\n')
            for k, href in enumerate(extras):
                body.append('<li><p><a class="reference external" href="%s">Related page %d</a></p></li>\n' % (href, k))
            body.append("</ul></div>\n")

        title = sections[0][0]["title"] if sections else "Page %d" % i
        description = describe(first_text) if first_text else title
        page_title = "%s — %s" % (title, SITE_NAME)
        modified = "2026-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28))
        article = {
            "@context": "https://schema.org",
            "@type": "TechArticle",
            "headline": title,
            "description": description,
            "url": url,
            "inLanguage": "en",
            "datePublished": "2023-02-08",
            "dateModified": modified,
            "author": {"@type": "Organization", "name": "Python Software Foundation"},
            "publisher": {"@type": "Organization", "name": "Python Software Foundation",
                          "logo": {"@type": "ImageObject", "url": origin + "/_static/py.png"}},
            "isPartOf": {"@type": "WebSite", "name": SITE_NAME, "url": origin + "/"},
        }
        head = ['<!DOCTYPE html>\n\n<html lang="en">\n  <head>\n',
                '    <meta charset="utf-8" />\n',
                '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />\n',
                '    <title>%s</title>\n' % html.escape(page_title, quote=False),
                '    <meta name="description" content="%s" />\n' % attribute(description),
                '    <link rel="canonical" href="%s" />\n' % url,
                '    <meta property="og:title" content="%s" />\n' % attribute(title),
                '    <meta property="og:description" content="%s" />\n' % attribute(description),
                '    <meta property="og:type" content="article" />\n',
                '    <meta property="og:url" content="%s" />\n' % url,
                '    <meta property="og:site_name" content="%s" />\n' % SITE_NAME,
                '    <meta property="og:image" content="%s/_static/og-image.png" />\n' % origin,
                '    <meta name="twitter:card" content="summary" />\n']
        if rng.random() < 0.3:
            other = rng.randrange(1, n)
            head.append('    <link rel="alternate" hreflang="en" href="%s" />\n' % url)
            head.append('    <link rel="alternate" hreflang="ru" href="%s/p%d.html" />\n' % (origin, other))
            if rng.random() < 0.5:
                head.append('    <link rel="alternate" hreflang="de" href="%s/p%d.html" />\n'
                            % (origin, rng.randrange(1, n)))
            head.append('    <link rel="alternate" hreflang="x-default" href="%s" />\n' % url)
        head.append(fill(frame["assets"], slots, rng, n) + "\n")
        head.append('    <script type="application/ld+json">%s</script>\n'
                    % json.dumps(article, ensure_ascii=False).replace("</", "<\\/"))
        if rng.random() < 0.5:
            crumbs = {"@context": "https://schema.org", "@type": "BreadcrumbList", "itemListElement": [
                {"@type": "ListItem", "position": 1, "name": SITE_NAME, "item": origin + "/"},
                {"@type": "ListItem", "position": 2, "name": title, "item": url}]}
            head.append('    <script type="application/ld+json">%s</script>\n'
                        % json.dumps(crumbs, ensure_ascii=False).replace("</", "<\\/"))
        head.append("  </head>\n")

        toc_text = "".join(toc)
        page = "".join(head) + fill(frame["pre"], slots, rng, n).replace("{toc}", toc_text) \
            + "\n".join(body) + fill(frame["post"], slots, rng, n).replace("{toc}", toc_text)
        page = page.replace("{external}", args.external)
        data = page.encode()
        total_bytes += len(data)
        total_links += page.count("<a ")
        with open(os.path.join(args.root, page_name(i)), "wb") as f:
            f.write(data)
    print("realistic site: %d pages from %d manual pages, %.1f KB and %.0f links a page on average"
          % (n, len(manual.sources), total_bytes / n / 1000, total_links / n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--pages", type=int, default=5000)
    ap.add_argument("--origin", required=True, help="http://127.0.0.1:PORT")
    ap.add_argument("--external", required=True, help="http://127.0.0.2:PORT")
    ap.add_argument("--kind", choices=("synthetic", "realistic"), default="synthetic")
    ap.add_argument("--docs", default=DEFAULT_DOCS, help="the HTML manual the realistic kind draws from")
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.root, exist_ok=True)
    n = args.pages
    if args.kind == "realistic":
        write_realistic(args, rng)
    else:
        write_synthetic(args, rng)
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
