#!/usr/bin/python3
"""Chapters 1-2 of the Japanese Debian New Maintainers' Guide (maint-guide-ja 1.2.53 HTML) as one
book for WeasyPrint: a contents page with dot leaders, running heads with the chapter and folios,
two captioned screenshots."""
import re
src = "/usr/share/doc/maint-guide-ja/html/"
def body(name):
    h = open(src + name, encoding="utf-8").read()
    h = re.sub(r'<div class="navheader">.*?</div>', '', h, flags=re.S)
    h = re.sub(r'<div class="navfooter">.*', '', h, flags=re.S)
    h = re.sub(r'<div class="toc">.*?</dl>\s*</div>', '', h, flags=re.S)
    h = re.sub(r'<img[^>]*>', '', h)
    return h.split("<body>", 1)[1]
chapters = ["start.ja.html", "first.ja.html"]
parts = [body(c) for c in chapters]
text = "\n".join(parts)
heads = re.findall(r'<h([12]) class="title"[^>]*><a id="([^"]+)"\s*/>(.*?)</h\1>', text, flags=re.S)
toc = "".join(f'<li class="l{lv}"><a href="#{i}">{re.sub("<[^>]+>","",t).strip()}</a></li>' for lv, i, t in heads)
fig1 = ('<figure><img src="shot-term.png" style="width:100%"/>'
        '<figcaption>図1 端末で dpkg -L と apt-cache policy を実行した画面</figcaption></figure>')
fig2 = ('<figure><img src="shot-index.png" style="width:100%"/>'
        '<figcaption>図2 ブラウザーで表示した HTML 版の表紙</figcaption></figure>')
# the screenshots go after the first paragraph of section 1.2 and of 2.2
text = re.sub(r'(<a id="needprogs"\s*/>.*?</p>)', lambda m: m.group(1) + fig1, text, count=1, flags=re.S)
text = re.sub(r'(<a id="choose"\s*/>.*?</p>)', lambda m: m.group(1) + fig2, text, count=1, flags=re.S)
css = """
@page { size: A5; margin: 18mm 14mm 16mm 14mm;
  @top-left { content: string(chap); font-size: 7.5pt; }
  @top-right { content: counter(page); font-size: 7.5pt; }
  @bottom-center { content: "Debian 新メンテナーガイド"; font-size: 7pt; } }
@page :first { @top-left { content: none } @top-right { content: none } @bottom-center { content: none } }
body { font-family: "IPAexMincho"; font-size: 9pt; line-height: 1.55; }
h1, h2, h3, h4 { font-family: "IPAexGothic"; }
h1 { string-set: chap content(text); break-before: page; font-size: 15pt; }
h2 { font-size: 11.5pt; } h3 { font-size: 10pt; }
pre, code, tt { font-family: "DejaVu Sans Mono"; font-size: 7.5pt; }
pre { background: #eee; padding: 3pt; white-space: pre-wrap; }
.title-page { text-align: center; margin-top: 50mm; break-after: page; }
.title-page h1 { font-size: 22pt; break-before: auto; string-set: none; }
nav h2 { font-size: 14pt; }
nav ul { list-style: none; padding: 0; }
nav li.l2 { padding-left: 1.5em; }
nav a { color: black; text-decoration: none; }
nav a::after { content: leader('.') target-counter(attr(href), page); }
figure { margin: 6pt 0; } figcaption { font-size: 8pt; text-align: center; }
table { border-collapse: collapse; } td, th { border: 0.5pt solid #666; padding: 2pt; font-size: 8pt; }
a { color: black; text-decoration: none; }
"""
html = f"""<!DOCTYPE html><html lang="ja"><head><meta charset="utf-8"/><title>Debian 新メンテナーガイド</title><style>{css}</style></head><body>
<div class="title-page"><h1 style="string-set:none">Debian 新メンテナーガイド</h1><p>Josip Rodin, Osamu Aoki ほか 著</p><p>倉澤 望, 八津尾 雄介, 佐々木 洋平, 倉敷 悟 訳</p><p>第1章・第2章</p></div>
<nav style="break-after: page"><h2>目次</h2><ul>{toc}</ul></nav>
{text}</body></html>"""
open("guide.html", "w", encoding="utf-8").write(html)
