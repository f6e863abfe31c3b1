#!/usr/bin/python3
"""A LibreOffice document written by hand (flat ODF): a town's disaster-preparedness handbook,
A5, headings at two levels, three footnotes, a ruled 4x4 table, a captioned screenshot."""
import base64
img = base64.b64encode(open("shot-term.png", "rb").read()).decode()
P = lambda t: f"<text:p text:style-name='Body'>{t}</text:p>"
H1 = lambda t: f"<text:h text:style-name='Heading_20_1' text:outline-level='1'>{t}</text:h>"
H2 = lambda t: f"<text:h text:style-name='Heading_20_2' text:outline-level='2'>{t}</text:h>"
N = lambda n, t: f"<text:note text:note-class='footnote'><text:note-citation>{n}</text:note-citation><text:note-body><text:p text:style-name='Foot'>{t}</text:p></text:note-body></text:note>"
cell = lambda t: f"<table:table-cell table:style-name='C'><text:p text:style-name='Cell'>{t}</text:p></table:table-cell>"
row = lambda *cs: "<table:table-row>" + "".join(cell(c) for c in cs) + "</table:table-row>"
body = [
 "<text:p text:style-name='Title'>わが家の防災手帳</text:p>",
 "<text:p text:style-name='Sub'>桜が丘三丁目町内会 編</text:p>",
 H1("第一章 備えを始める"),
 P("大きな地震や水害は、いつ起きるか分かりません。この手帳は、家族で話し合いながら備えを進めるための覚え書きです。難しいことから始める必要はありません。まず一週間分の水と食料を用意し、家の中の危ない場所を確かめることから始めましょう" + N(1, "一人一日三リットルの水が目安とされています。") + "。"),
 P("備えは一度で終わりではありません。季節の変わり目ごとに中身を見直し、期限の近い食品は普段の食事で使って買い足します。この方法は回転備蓄と呼ばれ、無理なく続けられます。"),
 H2("1.1 家の中を見直す"),
 P("背の高い家具は、壁に固定するか、倒れても出口をふさがない向きに置きます。寝室には重い物を置かないようにします。ガラス戸には飛散防止のフィルムを貼っておくと安心です。"),
 P("夜中に停電したときのために、枕元に懐中電灯と靴を用意しておきます" + N(2, "割れたガラスの上を歩くことになるため、底の厚い靴がよいでしょう。") + "。電池の残りも月に一度は確かめます。"),
 H2("1.2 持ち出す物をそろえる"),
 P("避難のときに持ち出す物は、一つのリュックにまとめて玄関の近くに置きます。下の表は、町内会がすすめる最低限の品目と、その数の目安です。"),
 "<table:table table:name='T1' table:style-name='T'><table:table-column table:number-columns-repeated='4'/>"
 + row("品目", "数の目安", "置き場所", "確かめる月")
 + row("飲み水", "九リットル", "台所の床下", "三月と九月")
 + row("非常食", "三日分", "玄関の棚", "六月")
 + row("携帯ラジオ", "一台", "リュックの中", "毎月")
 + "</table:table>",
 P("表にない物でも、薬や眼鏡など、家族それぞれに欠かせない物は必ず加えてください。"),
 H1("第二章 情報を集める"),
 P("災害のときは、正しい情報をすばやく得ることが大切です。町の防災無線のほか、携帯電話の緊急速報や、ラジオの放送を聞く習慣をつけておきましょう。"),
 H2("2.1 パソコンで確かめる"),
 P("町内会の掲示板は、パソコンからも読めます。下の図は、端末で記録を確かめたときの画面の例です。"),
 f"<text:p text:style-name='Fig'><draw:frame draw:name='shot' text:anchor-type='as-char' svg:width='110mm' svg:height='63.7mm'><draw:image><office:binary-data>{img}</office:binary-data></draw:image></draw:frame></text:p>",
 "<text:p text:style-name='Caption'>図1 端末で記録を確かめる画面</text:p>",
 P("画面の文字が小さいときは、表示を拡大して読んでください。分からないことは、班長に遠慮なく尋ねましょう" + N(3, "班長の連絡先は、回覧板の裏に書いてあります。") + "。"),
 H2("2.2 家族の集合場所"),
 P("家族が別々の場所で被災したときに備えて、集合場所を二か所決めておきます。一つは近所の公園、もう一つは小学校の体育館です。連絡がつかないときは、災害用伝言ダイヤルを使います。"),
 P("年に一度、家族で集合場所まで歩いてみると、道の危ない所や、かかる時間が分かります。"),
]
doc = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>わが家の防災手帳</dc:title></office:meta>
<office:font-face-decls><style:font-face style:name="IPAexMincho" svg:font-family="IPAexMincho"/><style:font-face style:name="IPAexGothic" svg:font-family="IPAexGothic"/></office:font-face-decls>
<office:styles>
<style:default-style style:family="paragraph"><style:text-properties style:font-name="IPAexMincho" style:font-name-asian="IPAexMincho" fo:font-size="10.5pt" style:font-size-asian="10.5pt"/></style:default-style>
<style:style style:name="Body" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="2mm" fo:text-indent="1em"/></style:style>
<style:style style:name="Title" style:family="paragraph"><style:paragraph-properties fo:text-align="center" fo:margin-top="30mm"/><style:text-properties style:font-name-asian="IPAexGothic" fo:font-size="24pt" style:font-size-asian="24pt"/></style:style>
<style:style style:name="Sub" style:family="paragraph"><style:paragraph-properties fo:text-align="center" fo:margin-bottom="10mm"/></style:style>
<style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:default-outline-level="1"><style:paragraph-properties fo:margin-top="5mm" fo:margin-bottom="3mm"/><style:text-properties style:font-name-asian="IPAexGothic" fo:font-size="16pt" style:font-size-asian="16pt" fo:font-weight="bold" style:font-weight-asian="bold"/></style:style>
<style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:default-outline-level="2"><style:paragraph-properties fo:margin-top="3mm" fo:margin-bottom="2mm"/><style:text-properties style:font-name-asian="IPAexGothic" fo:font-size="12.5pt" style:font-size-asian="12.5pt" fo:font-weight="bold" style:font-weight-asian="bold"/></style:style>
<style:style style:name="Foot" style:family="paragraph"><style:text-properties fo:font-size="8.5pt" style:font-size-asian="8.5pt"/></style:style>
<style:style style:name="Cell" style:family="paragraph"><style:text-properties fo:font-size="9.5pt" style:font-size-asian="9.5pt"/></style:style>
<style:style style:name="Fig" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>
<style:style style:name="Caption" style:family="paragraph"><style:paragraph-properties fo:text-align="center" fo:margin-bottom="3mm"/><style:text-properties fo:font-size="9pt" style:font-size-asian="9pt"/></style:style>
</office:styles>
<office:automatic-styles>
<style:page-layout style:name="pm"><style:page-layout-properties fo:page-width="148mm" fo:page-height="210mm" fo:margin="15mm"/><style:footer-style/></style:page-layout>
<style:style style:name="T" style:family="table"><style:table-properties style:width="118mm" table:align="center"/></style:style>
<style:style style:name="C" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000" fo:padding="1mm"/></style:style>
<style:style style:name="FP" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/><style:text-properties fo:font-size="9pt"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm"><style:footer><text:p text:style-name="FP"><text:page-number text:select-page="current">1</text:page-number></text:p></style:footer></style:master-page></office:master-styles>
<office:body><office:text>
{''.join(body)}
</office:text></office:body></office:document>"""
open("office.fodt", "w", encoding="utf-8").write(doc)
