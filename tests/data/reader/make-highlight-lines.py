# Generates highlight-lines.pdf: three 595.3 × 841.9 pt pages of plain text
# lines (run with Debian's /usr/bin/python3, which has python3-fitz).
import fitz

pages = [
    ["Cherry blossoms fall", "over the old river", "Cherry blossoms fall", "and the boats drift"],
    ["Second page line one", "Second page line two"],
    ["Last page text"],
]
doc = fitz.open()
for lines in pages:
    page = doc.new_page(width=595.3, height=841.9)
    for i, line in enumerate(lines):
        page.insert_text((72, 100 + 30 * i), line, fontsize=14)
doc.save("highlight-lines.pdf")
