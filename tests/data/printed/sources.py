#!/usr/bin/python3
"""Writes the sources of the printed documents (HTML for the browser, flat ODF for the office
suite) and, from the same description, each folder's expected.json: the title, author, outline,
the body paragraphs in reading order, the tables' ruled rows and the captioned figures, as the
source says them, not as any conversion reads them.

Texts: Natsume Soseki's prose (public domain; typed for these documents, the wording may differ
from the first editions) and passages of the Japanese manual pages Debian ships in
manpages-ja / the shadow and man-db packages (passwd(1), shadow(5), login.defs(5); their
licences as the packages say)."""

import base64
import html
import io
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

KUSAMAKURA = [
    "山路を登りながら、こう考えた。",
    "智に働けば角が立つ。情に棹させば流される。意地を通せば窮屈だ。とかくに人の世は住みにくい。",
    "住みにくさが高じると、安い所へ引き越したくなる。どこへ越しても住みにくいと悟った時、詩が生れて、画が出来る。",
    "人の世を作ったものは神でもなければ鬼でもない。やはり向う三軒両隣りにちらちらするただの人である。ただの人が作った人の世が住みにくいからとて、越す国はあるまい。あれば人でなしの国へ行くばかりだ。人でなしの国は人の世よりもなお住みにくかろう。",
    "越す事のならぬ世が住みにくければ、住みにくい所をどれほどか、寛容て、束の間の命を、束の間でも住みよくせねばならぬ。ここに詩人という天職が出来て、ここに画家という使命が降る。あらゆる芸術の士は人の世を長閑にし、人の心を豊かにするが故に尊とい。",
    ("住みにくき世から、住みにくき", ("煩", "わずら"), "いを引き抜いて、ありがたい世界をまのあたりに写すのが詩である、画である。あるは音楽と彫刻である。"),
]
YUME = [
    "こんな夢を見た。",
    ("腕組をして枕元に坐っていると、仰向に寝た女が、静かな声でもう死にますと云う。女は長い髪を枕に敷いて、輪郭の柔らかな", ("瓜実", "うりざね"), "顔をその中に横たえている。真白な頬の底に温かい血の色がほどよく差して、唇の色は無論赤い。とうてい死にそうには見えない。"),
    "自分は透き徹るほど深く見えるこの黒眼の色沢を眺めて、これでも死ぬのかと思った。それで、ねんごろに枕の傍へ口を付けて、死ぬんじゃなかろうね、大丈夫だろうね、とまた聞き返した。",
    "しばらくして、女がまたこう云った。",
    "死んだら、埋めて下さい。大きな真珠貝で穴を掘って。そうして天から落ちて来る星の破片を墓標に置いて下さい。そうして墓の傍に待っていて下さい。また逢いに来ますから。",
    "自分は、いつ逢いに来るかねと聞いた。",
    "日が出るでしょう。それから日が沈むでしょう。それからまた出るでしょう、そうしてまた沈むでしょう。赤い日が東から西へ、東から西へと落ちて行くうちに、あなた、待っていられますか。",
]
NEKO = [
    ("", ("吾輩", "わがはい"), "は猫である。名前はまだ無い。"),
    "どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生という人間中で一番獰悪な種族であったそうだ。",
    "この書生というのは時々我々を捕えて煮て食うという話である。しかしその当時は何という考もなかったから別段恐しいとも思わなかった。ただ彼の掌に載せられてスーと持ち上げられた時何だかフワフワした感じがあったばかりである。",
    "ふと気が付いて見ると書生はいない。たくさんおった兄弟が一疋も見えぬ。肝心の母親さえ姿を隠してしまった。その上今までの所とは違って無暗に明るい。眼を明いていられぬくらいだ。",
]
COLOPHON = "この抄録は Natsume Soseki の作品から 2 篇を選び、Chromium で縦に組んだ。"


def plain(paragraph):
    """The paragraph's text without its ruby readings."""
    if isinstance(paragraph, str):
        return paragraph
    return "".join(part if isinstance(part, str) else part[0] for part in paragraph)


def readings(paragraphs):
    return [part[1] for p in paragraphs if not isinstance(p, str) for part in p if not isinstance(part, str)]


def html_paragraph(paragraph):
    if isinstance(paragraph, str):
        return html.escape(paragraph)
    return "".join(html.escape(part) if isinstance(part, str)
                   else f"<ruby>{html.escape(part[0])}<rt>{html.escape(part[1])}</rt></ruby>" for part in paragraph)


def write(folder, name, text):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    mode = "wb" if isinstance(text, bytes) else "w"
    with open(os.path.join(HERE, folder, name), mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as handle:
        handle.write(text)


def write_expected(folder, expected):
    write(folder, "expected.json", json.dumps(expected, ensure_ascii=False, indent=1) + "\n")


# ---------------------------------------------------------------------------------------------
# A vertical novel printed by the browser: CSS vertical-rl, ruby, an upright year set sideways.

def chromium_tate():
    sections = [("一", "草枕", KUSAMAKURA), ("二", "夢十夜", YUME)]
    body = []
    for number, title, paragraphs in sections:
        body.append(f"<h1>{number}　{title}</h1>")
        body += [f"<p>{html_paragraph(p)}</p>" for p in paragraphs]
    body.append(f"<p class=colophon>{html.escape(COLOPHON)}</p>")
    page = f"""<!DOCTYPE html>
<html lang="ja"><head><meta charset="utf-8"><title>草枕・夢十夜（抄）</title>
<style>
@page {{ size: 148mm 105mm; margin: 10mm; }}
html {{ writing-mode: vertical-rl; }}
* {{ font-synthesis: none; }}
body {{ font-family: "IPAexMincho", serif; font-size: 10.5pt; line-height: 1.75; margin: 0; }}
h1 {{ font-family: "IPAexGothic", sans-serif; font-size: 14pt; margin: 0 0 0 1em; }}
p {{ margin: 0; text-indent: 1em; }}
rt {{ font-size: 50%; }}
h1:not(:first-child) {{ break-before: page; }}
</style></head>
<body>
{chr(10).join(body)}
</body></html>
"""
    write("chromium-tate", "chromium-tate.html", page)
    write_expected("chromium-tate", {
        "source": "chromium-tate.html", "title": "草枕・夢十夜（抄）", "author": "",
        "outline": [{"title": f"{n}　{t}".replace("　", " "), "level": 1} for n, t, _ in sections],
        "sections": [{"title": f"{n} {t}", "paragraphs": [plain(p) for p in ps]} for n, t, ps in sections],
        "last_paragraph": COLOPHON, "readings": readings(KUSAMAKURA + YUME), "figures": [], "tables": [],
    })


TYPE3_COLOPHON = "この抄録は明朝体で縦に組み、ブラウザで印刷した。"


def chromium_tate_type3():
    # The same set in Noto Serif CJK, which the browser embeds as Type 3 fonts: glyph boxes
    # 2.6 em tall, glyphs of a column run together into words at one spot.
    sections = [("一", "吾輩は猫である", NEKO)]
    body = []
    for number, title, paragraphs in sections:
        body.append(f"<h1>{number}　{title}</h1>")
        body += [f"<p>{html_paragraph(p)}</p>" for p in paragraphs]
    body.append(f"<p>{html.escape(TYPE3_COLOPHON)}</p>")
    page = f"""<!DOCTYPE html>
<html lang="ja"><head><meta charset="utf-8"><title>吾輩は猫である（抄）</title>
<style>
@page {{ size: 148mm 105mm; margin: 10mm; }}
html {{ writing-mode: vertical-rl; }}
body {{ font-family: "Noto Serif CJK JP", serif; font-size: 10.5pt; line-height: 1.9; margin: 0; text-align: justify; }}
h1 {{ font-size: 14pt; margin: 0 0 0 1em; }}
p {{ margin: 0; text-indent: 1em; }}
rt {{ font-size: 50%; }}
</style></head>
<body>
{chr(10).join(body)}
</body></html>
"""
    write("chromium-tate-type3", "chromium-tate-type3.html", page)
    write_expected("chromium-tate-type3", {
        "source": "chromium-tate-type3.html", "title": "吾輩は猫である（抄）", "author": "",
        "outline": [{"title": f"{n} {t}", "level": 1} for n, t, _ in sections],
        "sections": [{"title": f"{n} {t}", "paragraphs": [plain(p) for p in ps]} for n, t, ps in sections],
        "last_paragraph": TYPE3_COLOPHON, "readings": readings(NEKO), "figures": [], "tables": [],
    })


# A vertical page after a horizontal one, its heading holding a digit the browser sets sideways:
# the digit's Type 3 box is its ascender turned, two and a half em wide across the column, and
# reaches over the body's first column.
DIGITS_INTRO = "この手引きは、市立図書館で本を借りる方法と返す方法を説明します。"
DIGITS_BODY = ("返却は、開館時間中であれば受付で行います。閉館後は、入口の横にある返却ポストを使ってください。"
               "雑誌の最新号は、ポストに入れないでください。")


def chromium_tate_digits():
    page = f"""<!DOCTYPE html>
<html lang="ja"><head><meta charset="utf-8"><title>図書館の使い方</title>
<style>
body {{ font-family: "IPAexMincho", serif; font-size: 11pt; }}
h1, h2 {{ font-family: "IPAexGothic", sans-serif; }}
.v {{ writing-mode: vertical-rl; height: 14cm; font-size: 12pt; break-before: page; }}
</style></head>
<body>
<h1>図書館の使い方</h1>
<h2>はじめに</h2>
<p>{html.escape(DIGITS_INTRO)}</p>
<div class="v"><h2>第4章 縦書きの案内</h2><p>{html.escape(DIGITS_BODY)}</p></div>
</body></html>
"""
    write("chromium-tate-digits", "chromium-tate-digits.html", page)
    write_expected("chromium-tate-digits", {
        # No author: the page names none, but the development model's rule takes the heading
        # under the title for one, which is no matter of this page's text.
        "source": "chromium-tate-digits.html", "title": "図書館の使い方",
        "outline": [{"title": "図書館の使い方", "level": 1}, {"title": "はじめに", "level": 2},
                    {"title": "第4章 縦書きの案内", "level": 2}],
        "sections": [{"title": "はじめに", "paragraphs": [DIGITS_INTRO]},
                     {"title": "第4章 縦書きの案内", "paragraphs": [DIGITS_BODY]}],
        "last_paragraph": "", "readings": [], "figures": [], "tables": [],
    })


# ---------------------------------------------------------------------------------------------
# A manual with ruled tables, printed by the browser. One table's cells wrap over lines.

PASSWD_INTRO = ("passwd はユーザアカウント・グループアカウントのパスワードを変更する。一般ユーザは自分のアカウントのパスワードしか変更できない。"
                "スーパーユーザはいかなるアカウントのパスワードも変更できる。グループの管理者はグループのパスワードを変更できる。")
PASSWD_CHANGE = ("パスワードが既にある場合は、まず古いパスワードを入力するよう促される。入力されたパスワードは暗号化され、記録されているものと照合される。"
                 "正しいパスワードを 1 回で入力しなくてはならない。")
PASSWD_RULE = "一般的な指針としては、パスワードは以下の集合それぞれから一つ以上の文字を使った 6 から 8 文字のものにすべきである。"
OPTIONS = [
    ["オプション", "意味"],
    ["-d, --delete", "ユーザのパスワードを削除する (パスワードを空にする)。"],
    ["-e, --expire", "ユーザのパスワードを期限切れにする。ユーザは次のログインでパスワードの変更を強制される。"],
    ["-l, --lock", "指定したアカウントをロックする。暗号化されたパスワードの先頭に「!」を付けて、パスワードを無効にする。"],
    ["-u, --unlock", "指定したアカウントのロックを解除する。パスワードを以前の値に戻す。"],
]
SHADOW_FIELDS = [
    ["番号", "フィールド", "説明"],
    ["1", "ログイン名", "システムに存在するアカウントの名前でなければならない。"],
    ["2", "暗号化されたパスワード", "暗号化されたパスワードの詳細は crypt(3) を参照すること。このフィールドが感嘆符 (!) で始まる場合、パスワードがロックされていることを意味する。"],
    ["3", "最終パスワード変更日", "1970 年 1 月 1 日からの日数で表した、最後にパスワードが変更された日付。0 は次のログインで変更が必要であることを意味する。"],
    ["4", "パスワードが変更可能となるまでの日数", "パスワードを変更した後、再び変更が許されるまでの日数。空欄または 0 はいつでも変更できることを意味する。"],
    ["5", "パスワードを変更しなくてはならなくなる日数", "この日数が過ぎると、ユーザはパスワードを変更しなければならない。"],
]
EXIT_CODES = [["値", "意味"], ["0", "成功"], ["1", "権限がない"], ["2", "オプションの組み合わせが不正"],
              ["3", "予期しない失敗、何も行われなかった"], ["5", "passwd ファイルがビジー。再実行すること"]]


def html_table(rows, caption=None):
    head = "".join(f"<th>{html.escape(c)}</th>" for c in rows[0])
    body = "".join("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in row) + "</tr>" for row in rows[1:])
    cap = f"<caption>{html.escape(caption)}</caption>" if caption else ""
    return f"<table>{cap}<thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


TABLE_STYLE = """
table { border-collapse: collapse; margin: 6pt 0; }
th, td { border: 0.75pt solid #000; padding: 2pt 5pt; vertical-align: top; text-align: left; }
th { background: #e8e8e8; }
caption { caption-side: top; text-align: left; font-weight: bold; padding-bottom: 3pt; }
"""


def chromium_tables():
    title = "パスワード管理マニュアル"
    date = "公開日: 2024 年 01 月 31 日"
    page = f"""<!DOCTYPE html>
<html lang="ja"><head><meta charset="utf-8"><title>{title}</title>
<style>
@page {{ size: A5; margin: 14mm; }}
* {{ font-synthesis: none; }}
body {{ font-family: "IPAexGothic", sans-serif; font-size: 9.5pt; line-height: 1.6; margin: 0; }}
h1 {{ font-size: 18pt; margin: 30mm 0 4mm; }}
.date {{ font-size: 10pt; margin-bottom: 10mm; }}
h2 {{ font-size: 13pt; margin: 10pt 0 4pt; }}
h3 {{ font-size: 11pt; margin: 8pt 0 3pt; }}
p {{ margin: 0 0 4pt; }}
td.w {{ width: 45%; }}
{TABLE_STYLE}
</style></head>
<body>
<h1>{title}</h1>
<div class="date">{date}</div>
<h2>1 概要</h2>
<p>{html.escape(PASSWD_INTRO)}</p>
<h3>1.1 パスワードの変更</h3>
<p>{html.escape(PASSWD_CHANGE)}</p>
<p>{html.escape(PASSWD_RULE)}</p>
<h2>2 オプション</h2>
{html_table(OPTIONS, "表 2.1 passwd のオプション")}
<h2>3 shadow ファイルの書式</h2>
<p>/etc/shadow の各行は以下のフィールドをコロンで区切ったものである。</p>
{html_table(SHADOW_FIELDS, "表 3.1 shadow のフィールド")}
<h2>4 返り値</h2>
{html_table(EXIT_CODES, "表 4.1 passwd の返り値")}
</body></html>
"""
    write("chromium-tables", "chromium-tables.html", page)
    write_expected("chromium-tables", {
        "source": "chromium-tables.html", "title": title, "date": date, "author": "",
        "outline": [{"title": title, "level": 1}, {"title": "1 概要", "level": 2},
                    {"title": "1.1 パスワードの変更", "level": 3}, {"title": "2 オプション", "level": 2},
                    {"title": "3 shadow ファイルの書式", "level": 2}, {"title": "4 返り値", "level": 2}],
        "paragraphs": [PASSWD_INTRO, PASSWD_CHANGE, PASSWD_RULE, "/etc/shadow の各行は以下のフィールドをコロンで区切ったものである。"],
        "tables": [{"caption": "表 2.1 passwd のオプション", "number": "2.1", "rows": OPTIONS},
                   {"caption": "表 3.1 shadow のフィールド", "number": "3.1", "rows": SHADOW_FIELDS},
                   {"caption": "表 4.1 passwd の返り値", "number": "4.1", "rows": EXIT_CODES}],
        "figures": [{"caption": c, "number": n, "kind": "table"} for c, n in
                    (("表 2.1 passwd のオプション", "2.1"), ("表 3.1 shadow のフィールド", "3.1"), ("表 4.1 passwd の返り値", "4.1"))],
    })


# ---------------------------------------------------------------------------------------------
# A manual with captioned screenshots (PNGs drawn here), an uncaptioned icon and an uncaptioned
# large screenshot, printed by the browser.

def terminal_png(lines, width, height, seed):
    from PIL import Image, ImageDraw, ImageFont
    image = Image.new("RGB", (width, height), (250, 250, 250))
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, width - 1, 22], fill=(60, 80, 120))
    for i, colour in enumerate(((230, 90, 80), (230, 190, 60), (90, 190, 90))):
        draw.ellipse([8 + 18 * i, 6, 20 + 18 * i, 18], fill=colour)
    draw.rectangle([0, 23, width - 1, height - 1], fill=(24, 26, 30))
    try:
        font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 13)
    except OSError:
        font = ImageFont.load_default()
    for row, line in enumerate(lines):
        draw.text((10, 32 + 18 * row), line.expandtabs(4), fill=(200 + seed % 40, 220, 200), font=font)
    buffer = io.BytesIO()
    image.save(buffer, "PNG", optimize=True)
    return buffer.getvalue()


def icon_png():
    from PIL import Image, ImageDraw
    image = Image.new("RGB", (48, 48), (255, 255, 255))
    draw = ImageDraw.Draw(image)
    draw.ellipse([2, 2, 45, 45], fill=(40, 110, 200))
    draw.rectangle([21, 10, 26, 30], fill=(255, 255, 255))
    draw.rectangle([21, 34, 26, 39], fill=(255, 255, 255))
    buffer = io.BytesIO()
    image.save(buffer, "PNG", optimize=True)
    return buffer.getvalue()


def data_uri(png):
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")


SHOT_TEXT = [
    "ユーザのパスワードを変更するには、端末で passwd を実行する。古いパスワードを尋ねられたら入力する。",
    "新しいパスワードを 2 回入力する。2 回の入力が一致すれば、パスワードが変更される。",
    "パスワードの状態は -S オプションで確認できる。出力の 2 番目のフィールドがパスワードの状態を表す。",
    "管理者は -e オプションでパスワードを期限切れにできる。ユーザは次のログインで変更を求められる。",
]


def chromium_shots():
    title = "端末でのパスワード変更"
    shots = [
        (["$ passwd", "Changing password for user.", "Current password:"], "図 2-1 passwd の実行"),
        (["New password:", "Retype new password:", "passwd: password updated successfully"], "図 2-2 新しいパスワードの入力"),
        (["$ passwd -S user", "user P 01/31/2024 0 99999 7 -1"], "図 3-1 パスワードの状態"),
    ]
    pngs = [terminal_png(lines, 420, 110, i) for i, (lines, _) in enumerate(shots)]
    big = terminal_png(["# passwd -e user", "passwd: password expiry information changed.", "# chage -l user",
                        "Last password change\t\t\t\t\t: password must be changed",
                        "Password expires\t\t\t\t\t: password must be changed",
                        "Password inactive\t\t\t\t\t: password must be changed",
                        "Account expires\t\t\t\t\t\t: never", "Minimum number of days between password change\t\t: 0",
                        "Maximum number of days between password change\t\t: 99999",
                        "Number of days of warning before password expires\t: 7"], 560, 440, 7)
    figure = lambda png, caption: (f'<figure><img src="{data_uri(png)}" style="width:95mm">'
                                   f"<figcaption>{html.escape(caption)}</figcaption></figure>")
    page = f"""<!DOCTYPE html>
<html lang="ja"><head><meta charset="utf-8"><title>{title}</title>
<style>
@page {{ size: A5; margin: 14mm; }}
* {{ font-synthesis: none; }}
body {{ font-family: "IPAexGothic", sans-serif; font-size: 9.5pt; line-height: 1.6; margin: 0; }}
h1 {{ font-size: 16pt; }} h2 {{ font-size: 12pt; margin: 10pt 0 4pt; }}
p {{ margin: 0 0 4pt; }}
figure {{ margin: 6pt 0; break-inside: avoid; }}
figcaption {{ font-size: 9pt; margin-top: 2pt; }}
.note {{ display: flex; gap: 6pt; align-items: center; }}
{TABLE_STYLE}
</style></head>
<body>
<h1>{title}</h1>
<h2>1 はじめに</h2>
<div class="note"><img src="{data_uri(icon_png())}" style="width:8mm"><p>この文書では passwd の使い方を画面の例で示す。</p></div>
<h2>2 パスワードの変更</h2>
<p>{html.escape(SHOT_TEXT[0])}</p>
{figure(pngs[0], shots[0][1])}
<p>{html.escape(SHOT_TEXT[1])}</p>
{figure(pngs[1], shots[1][1])}
<h2>3 状態の確認</h2>
<p>{html.escape(SHOT_TEXT[2])}</p>
{figure(pngs[2], shots[2][1])}
{html_table([["フィールド", "意味"], ["P", "使用可能なパスワード"], ["L", "ロックされている"], ["NP", "パスワードがない"]], "【表 3‑1】 状態の表記")}
<h2>4 期限切れ</h2>
<p>{html.escape(SHOT_TEXT[3])}</p>
<img src="{data_uri(big)}" style="width:118mm">
</body></html>
"""
    write("chromium-shots", "chromium-shots.html", page)
    write_expected("chromium-shots", {
        "source": "chromium-shots.html", "title": title, "author": "",
        "outline": [{"title": title, "level": 1}, {"title": "1 はじめに", "level": 2}, {"title": "2 パスワードの変更", "level": 2},
                    {"title": "3 状態の確認", "level": 2}, {"title": "4 期限切れ", "level": 2}],
        "paragraphs": ["この文書では passwd の使い方を画面の例で示す。"] + SHOT_TEXT,
        "figures": [{"caption": c, "number": c.split()[1], "kind": "figure"} for _, c in shots]
                   + [{"caption": "【表 3‑1】 状態の表記", "number": "3-1", "kind": "table"}],
        "uncaptioned_pictures": 2,
        "tables": [{"caption": "【表 3‑1】 状態の表記", "rows": [["フィールド", "意味"], ["P", "使用可能なパスワード"], ["L", "ロックされている"], ["NP", "パスワードがない"]]}],
    })


# ---------------------------------------------------------------------------------------------
# Documents written by the office suite, as flat ODF.

FODT_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>{title}</dc:title></office:meta>
<office:font-face-decls>
 <style:font-face style:name="Noto Serif CJK JP" svg:font-family="'Noto Serif CJK JP'"/>
 <style:font-face style:name="Noto Sans CJK JP" svg:font-family="'Noto Sans CJK JP'"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:paragraph-properties style:writing-mode="{mode}"/>
  <style:text-properties style:font-name="Noto Serif CJK JP" fo:font-size="10pt"
   style:font-name-asian="Noto Serif CJK JP" style:font-size-asian="10pt" fo:language="ja" fo:country="JP"
   style:language-asian="ja" style:country-asian="JP"/>
 </style:default-style>
 <style:style style:name="Standard" style:family="paragraph" style:class="text"/>
 <style:style style:name="Text_20_body" style:display-name="Text body" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:margin-bottom="0.1cm" fo:line-height="150%"/>
 </style:style>
 <style:style style:name="Title" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:margin-top="3cm" fo:margin-bottom="0.6cm"/>
  <style:text-properties fo:font-size="20pt" style:font-size-asian="20pt" style:font-name-asian="Noto Sans CJK JP" fo:font-weight="bold" style:font-weight-asian="bold"/>
 </style:style>
 <style:style style:name="Heading" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:margin-top="0.4cm" fo:margin-bottom="0.2cm" fo:keep-with-next="always"/>
  <style:text-properties style:font-name-asian="Noto Sans CJK JP" fo:font-weight="bold" style:font-weight-asian="bold"/>
 </style:style>
 <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="1">
  <style:text-properties fo:font-size="15pt" style:font-size-asian="15pt"/>
 </style:style>
 <style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="2">
  <style:text-properties fo:font-size="12pt" style:font-size-asian="12pt"/>
 </style:style>
 <style:style style:name="Caption" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:keep-with-next="always"/>
  <style:text-properties fo:font-size="9pt" style:font-size-asian="9pt"/>
 </style:style>
 <style:style style:name="Footnote" style:family="paragraph" style:parent-style-name="Standard">
  <style:text-properties fo:font-size="8pt" style:font-size-asian="8pt"/>
 </style:style>
 <style:style style:name="Table_20_Contents" style:display-name="Table Contents" style:family="paragraph" style:parent-style-name="Standard"/>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="pm1">
  <style:page-layout-properties fo:page-width="{width}" fo:page-height="{height}" style:writing-mode="{mode}"
   fo:margin-top="1.5cm" fo:margin-bottom="1.5cm" fo:margin-left="1.5cm" fo:margin-right="1.5cm"/>
 </style:page-layout>
 <style:style style:name="Tbl" style:family="table"><style:table-properties style:width="12cm" table:align="left"/></style:style>
 <style:style style:name="Cell" style:family="table-cell">
  <style:table-cell-properties fo:padding="0.08cm" fo:border="0.5pt solid #000000"/>
 </style:style>
 <style:style style:name="Break" style:family="paragraph" style:parent-style-name="Text_20_body">
  <style:paragraph-properties fo:break-before="page"/>
 </style:style>
 <style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="none" style:vertical-pos="top" style:horizontal-pos="center" style:horizontal-rel="paragraph"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>
<office:body><office:text>
"""
FODT_TAIL = "</office:text></office:body></office:document>\n"


def x(text):
    return html.escape(text, quote=False)


def fodt_heading(level, text, style=None):
    return f'<text:h text:style-name="{style or f"Heading_20_{level}"}" text:outline-level="{level}">{x(text)}</text:h>\n'


def fodt_paragraph(paragraph, style="Text_20_body", notes=()):
    if isinstance(paragraph, str):
        body = x(paragraph)
    else:
        body = "".join(x(part) if isinstance(part, str) else
                       f'<text:ruby><text:ruby-base>{x(part[0])}</text:ruby-base><text:ruby-text>{x(part[1])}</text:ruby-text></text:ruby>'
                       for part in paragraph)
    for number, note in notes:
        body += (f'<text:note text:id="n{number}" text:note-class="footnote"><text:note-citation>{number}</text:note-citation>'
                 f'<text:note-body><text:p text:style-name="Footnote">{x(note)}</text:p></text:note-body></text:note>')
    return f'<text:p text:style-name="{style}">{body}</text:p>\n'


def fodt_table(rows):
    out = ['<table:table table:name="T1" table:style-name="Tbl">']
    out.append(f'<table:table-column table:number-columns-repeated="{len(rows[0])}"/>')
    for row in rows:
        out.append("<table:table-row>" + "".join(
            f'<table:table-cell table:style-name="Cell" office:value-type="string"><text:p text:style-name="Table_20_Contents">{x(c)}</text:p></table:table-cell>'
            for c in row) + "</table:table-row>")
    out.append("</table:table>\n")
    return "".join(out)


LOGIN_DEFS = [
    "/etc/login.defs ファイルはシャドウパスワード機能の設定を定義する。このファイルは必須である。",
    "このファイルは可読なテキストファイルで、ファイルの各行は 1 つの設定パラメータを記述する。",
    "各行はパラメータ名と値をスペースで区切ったものからなる。空行とコメント行は無視される。",
]
LOGIN_ITEMS = [["パラメータ", "型", "説明"], ["PASS_MAX_DAYS", "数値", "パスワードが使用可能な最大日数"],
               ["PASS_MIN_DAYS", "数値", "パスワード変更の間隔の最小日数"], ["PASS_WARN_AGE", "数値", "期限切れの警告を出す日数"],
               ["UMASK", "8 進数", "ホームディレクトリを作るときの許可マスク"]]
NOTE_1 = "古い版ではこのファイルがない場合もある。"
NOTE_2 = "8 進数は先頭に 0 を付けて書く。"


def writer_manual():
    title = "login.defs の手引き"
    png = terminal_png(["$ grep ^PASS /etc/login.defs", "PASS_MAX_DAYS\t99999", "PASS_MIN_DAYS\t0", "PASS_WARN_AGE\t7"], 420, 110, 3)
    caption = "図 1 login.defs の抜粋"
    body = [f'<text:p text:style-name="Title">{x(title)}</text:p>\n',
            fodt_heading(1, "1. 免責事項"),
            fodt_paragraph("この手引きは参考のために書かれたもので、内容の正しさは保証しない。"),
            fodt_heading(1, "2. 概要"),
            fodt_paragraph(LOGIN_DEFS[0], notes=[(1, NOTE_1)]),
            fodt_paragraph(LOGIN_DEFS[1]),
            fodt_heading(2, "2.1 書式"),
            fodt_paragraph(LOGIN_DEFS[2]),
            fodt_heading(1, "3. 主なパラメータ"),
            fodt_paragraph("主なパラメータを表に示す。", notes=[(2, NOTE_2)]),
            fodt_paragraph("表 1 パラメータの一覧", style="Caption"),
            fodt_table(LOGIN_ITEMS),
            fodt_heading(1, "4. 設定の確認"),
            fodt_paragraph("現在の設定は grep で確かめられる。"),
            '<text:p text:style-name="Standard"><draw:frame draw:style-name="fr1" draw:name="img1" text:anchor-type="as-char" '
            'svg:width="10cm" svg:height="2.6cm"><draw:image><office:binary-data>'
            + base64.b64encode(png).decode("ascii") + '</office:binary-data></draw:image></draw:frame></text:p>\n',
            fodt_paragraph(caption, style="Caption")]
    head = FODT_HEAD.format(title=x(title), mode="lr-tb", width="14.8cm", height="21cm")
    write("writer-manual", "writer-manual.fodt", head + "".join(body) + FODT_TAIL)
    write_expected("writer-manual", {
        "source": "writer-manual.fodt", "title": title, "author": "",
        "outline": [{"title": t, "level": l} for l, t in ((1, "1. 免責事項"), (1, "2. 概要"), (2, "2.1 書式"),
                                                              (1, "3. 主なパラメータ"), (1, "4. 設定の確認"))],
        "paragraphs": ["この手引きは参考のために書かれたもので、内容の正しさは保証しない。", LOGIN_DEFS[0], LOGIN_DEFS[1],
                       LOGIN_DEFS[2], "主なパラメータを表に示す。", "現在の設定は grep で確かめられる。"],
        "footnotes": [NOTE_1, NOTE_2],
        "tables": [{"caption": "表 1 パラメータの一覧", "number": "1", "rows": LOGIN_ITEMS}],
        "figures": [{"caption": caption, "number": "1", "kind": "figure"}, {"caption": "表 1 パラメータの一覧", "number": "1", "kind": "table"}],
    })


WRITER_COLOPHON = "この抄録は LibreOffice Writer 7.4 で縦に組んだ。"


def writer_tate():
    # Headings numbered in Latin digits, set sideways in their column as the Latin words of
    # the last paragraph are.
    title = "吾輩は猫である（抄）"
    sections = [("1. 吾輩は猫である", NEKO), ("2. 草枕", KUSAMAKURA[:4] + [WRITER_COLOPHON])]
    body = [f'<text:p text:style-name="Title">{x(title)}</text:p>\n']
    for heading, paragraphs in sections:
        body.append(fodt_heading(1, heading))
        body += [fodt_paragraph(p) for p in paragraphs]
    head = FODT_HEAD.format(title=x(title), mode="tb-rl", width="14.8cm", height="10.5cm")
    write("writer-tate", "writer-tate.fodt", head + "".join(body) + FODT_TAIL)
    write_expected("writer-tate", {
        "source": "writer-tate.fodt", "title": title, "author": "",
        "outline": [{"title": heading, "level": 1} for heading, _ in sections],
        "sections": [{"title": heading, "paragraphs": [plain(p) for p in paragraphs]} for heading, paragraphs in sections],
        "readings": readings(NEKO), "figures": [], "tables": [],
    })


def bookmark_pages(folder):
    """After printing: the page of each outline entry, from the PDF's bookmarks, which must name
    the source's headings in its order (the producer places them; the source says which)."""
    import fitz
    path = os.path.join(HERE, folder, "expected.json")
    with open(path, encoding="utf-8") as handle:
        expected = json.load(handle)
    with fitz.open(os.path.join(HERE, folder, folder + ".pdf")) as document:
        bookmarks = document.get_toc()
    titles = [" ".join(t.replace("　", " ").split()) for _, t, _ in bookmarks]
    wanted = [entry["title"] for entry in expected["outline"]]
    if titles != wanted:
        raise SystemExit(f"{folder}: bookmarks {titles} are not the source's headings {wanted}")
    for entry, (_, _, page) in zip(expected["outline"], bookmarks):
        entry["page"] = page
    write_expected(folder, expected)


MAKERS = (chromium_tate, chromium_tate_type3, chromium_tate_digits, chromium_tables, chromium_shots, writer_manual, writer_tate)

if __name__ == "__main__":
    if sys.argv[1:2] == ["--bookmark-pages"]:
        for make in MAKERS:
            bookmark_pages(make.__name__.replace("_", "-"))
    else:
        for make in MAKERS:
            if len(sys.argv) < 2 or make.__name__.replace("_", "-") in sys.argv[1:]:
                make()
