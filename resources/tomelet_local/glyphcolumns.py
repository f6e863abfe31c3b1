"""Where a page's glyphs stand decides whether its text runs in columns, not the writing
direction the file declares. Browsers and office suites print vertical text (CSS
`writing-mode: vertical-rl`, a page style set top to bottom) as one horizontal line a glyph;
TeX's vertical fonts declare the direction. Either way the reading order comes from the
geometry: a stack of one-glyph lines, each below the last and in line with it, is a column.

All the thresholds of that reading are in `COLUMN_PARAMS` (the documents that set them are named
beside each), so they are read and tuned in one place."""

import dataclasses


@dataclasses.dataclass(frozen=True)
class ColumnParams:
    """The thresholds of joining glyphs into columns, in units of the glyph's size (its em)
    unless said otherwise.

    Set on tests/data/realworld (upLaTeX + dvipdfmx, Identity-V fonts: novel-tate, sheet-tate,
    ruby-sheet) and tests/data/printed (Chromium's `writing-mode: vertical-rl`: chromium-tate;
    LibreOffice Writer's top-to-bottom page style: writer-tate)."""

    # A glyph continues a column when its centre is this near the column's centre across the
    # column: Writer sets a ruby's base half an em off the rest of its column (writer-tate's
    # 「吾輩」), Chromium's sideways Latin stands 0.12 em off the kanji's centre; the next
    # column stands 1.5 em or more away, and ruby is half the size (refused by `size_ratio`).
    centre_offset: float = 0.55
    # ... and it starts between this far above the column's last glyph's end (overlapping
    # boxes of punctuation) and this far below it (the ideographic space of a heading such as
    # 「一　草枕」 is one em; 1.2 em leaves room for Writer's kerning).
    overlap: float = 0.4
    gap: float = 1.2
    # ... and it is set in about the column's size (ruby is half of it).
    size_ratio: float = 0.15
    # A gap of more than this between two glyphs of a column is a space: a word space set in a
    # column is a third of an em or less (chromium-tate-digits' 「第4章 縦書きの案内」 0.27 em,
    # Writer's 「第三章 冬の支度」 0.34 em, novel-tate's 「夏目 漱石」), glyphs set solid stand
    # up to 0.16 em apart (chromium-tate's boxes).
    space_gap: float = 0.2
    # ... except beside ruby, whose reading longer than its base spreads the base's glyphs up to
    # half an em apart (writer-tate's 「吾輩」, novel-tate's 「煩」「睫」「璆鏘」): there only a gap
    # of more than `ruby_space_gap` is a space. Ruby is a glyph at most `ruby_size` of both the
    # column's size and the page's body size (the median glyph's; Writer's ruby is 0.6, TeX's
    # 0.5) within `ruby_reach` of the column across it: the body beside a heading is as small
    # beside the heading (Writer's 11 pt body touching its 18 pt 「第三章 冬の支度」), but it is
    # the body's own size.
    ruby_space_gap: float = 0.5
    ruby_size: float = 0.7
    ruby_reach: float = 0.5
    # The em box of an upright glyph from its origin: the ideographic embox of the fonts these
    # producers embed (IPAex, Noto CJK) runs 0.88 em above the baseline and 0.12 em below;
    # the boxes the library gives from Noto CJK's ascender and descender are 2.9 em tall and
    # overlap their neighbours.
    em_above: float = 0.88
    em_below: float = 0.12
    # A horizontal line whose box is taller than this is measured by its em box too
    # (writer-manual's lines: 2.9 em; TeX's and the browser's: 1.0 to 1.4 em).
    tall_line: float = 1.8
    # A paragraph's column runs on into the next one when it reaches this near the foot of
    # the page's columns: justified text (TeX) fills every column but the last to the foot;
    # a browser fills none (chromium-tate: a column ends up to two glyphs short where the next
    # one may not start with 「︒」), so where the paragraphs are indented an unindented column
    # carries on the paragraph from that far up.
    justified_shortfall: float = 0.8
    # The most a paragraph's next column stands from the last, edge to edge: Writer's 150 %
    # spacing of Noto CJK sets columns 2.2 em apart, 2.3 where sideways Latin is in one
    # (writer-tate); TeX's novels 1.7 to 1.9 em.
    column_pitch: float = 2.6
    unjustified_shortfall: float = 2.6
    # A page is read in columns when at least `stacked_glyphs` of its lines are one glyph each (a
    # vertical book's last page may hold two short columns: chromium-tate-type3's 17 glyphs),
    # they carry at least `stacked_share` of its characters, and at least `column_share` of them
    # stand in columns of `column_length` glyphs or more. A horizontal page has few one-glyph
    # lines (a page number, a bullet, a table's one-letter cells: 4 of chromium-shots' 300
    # characters); chromium-tate's pages have 95 to 330 of them and nothing else.
    stacked_glyphs: int = 8
    stacked_share: float = 0.5
    column_share: float = 0.6
    column_length: int = 3


COLUMN_PARAMS = ColumnParams()


def upright_glyph_box(box, origin, size, params=COLUMN_PARAMS):
    """The em box of a glyph set upright in a column, from its pen position: across the column
    as the library gives it, along it from the baseline."""
    return (box[0], origin[1] - params.em_above * size, box[2], origin[1] + params.em_below * size)


def sideways_glyph_box(box, origin, size, params=COLUMN_PARAMS):
    """The em box of Latin set sideways in a column (turned a quarter clockwise, its glyphs'
    tops to the right): along the column as the library gives it, across it from the baseline.
    The library's box spans the font's whole ascender and descender, 4.3 em for Writer's Noto
    CJK, and would reach into the next column."""
    return (origin[0] - params.em_below * size, box[1], origin[0] + params.em_above * size, box[3])


def reads_in_columns(stacked, all_characters, columns, params=COLUMN_PARAMS):
    """True when a page's one-glyph lines (`stacked`, of the page's `all_characters`) are
    vertical text: many, most of the page, and most of them in columns (`columns`, the runs
    `join_vertical_glyphs` made of them)."""
    if len(stacked) < params.stacked_glyphs or len(stacked) < params.stacked_share * max(1, all_characters):
        return False
    in_columns = sum(len(c) for c in columns if len(c) >= params.column_length)
    return in_columns >= params.column_share * len(stacked)


def column_space(previous, glyph, glyphs, params=COLUMN_PARAMS):
    """Whether a space stands between two glyphs of a column, `previous` above `glyph`, each
    (text, box, size, ...) with its box (x0, y0, x1, y1) from the page's top-left; `glyphs` are
    the page's glyphs, among them any ruby beside the column."""
    size = glyph[2]
    gap = glyph[1][1] - previous[1][3]
    if gap <= params.space_gap * size:
        return False
    return gap > params.ruby_space_gap * size or not beside_ruby(previous, glyph, glyphs, params)


def beside_ruby(previous, glyph, glyphs, params=COLUMN_PARAMS):
    """Whether ruby stands beside the gap between two glyphs of a column (see `ruby_size`)."""
    size = glyph[2]
    sizes = sorted(g[2] for g in glyphs)
    body = sizes[len(sizes) // 2] if sizes else size
    small = params.ruby_size * min(size, body)
    left = min(previous[1][0], glyph[1][0]) - params.ruby_reach * size
    right = max(previous[1][2], glyph[1][2]) + params.ruby_reach * size
    top, bottom = previous[1][1], glyph[1][3]
    return any(g[2] <= small and g[1][0] < right and g[1][2] > left and g[1][1] < bottom and g[1][3] > top
               for g in glyphs)
