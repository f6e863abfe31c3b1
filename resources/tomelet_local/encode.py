"""The `encode-pages` command: JPEG page images become WebP images."""

import concurrent.futures
import os
import re

from .common import STARTING_PARENT, ScriptError, killed_with_parent

PAGE_IMAGE_NAME = re.compile(r"^[0-9]{6}\.jpg$")
# The encoder's effort for lossy images (0 fastest to 6). Measured on 300 dpi gray page scans of
# bench/import/make-scanned-book.py and the bench books' vertical pages, at quality 82: 2 encodes
# a page in 0.33 s where the library's default 4 takes 0.74 s, into files 3 % smaller on noisy
# scans and 5 % larger on clean ones, 0.2 dB less close to the page (38.7 against 38.9 dB PSNR):
# a book's images are encoded after its pages were read, by a few workers, in minutes on a
# long book.
LOSSY_METHOD = 2


def end_with_parent():
    """The encoding threads would otherwise finish every queued page before a gentler ending
    took effect, for nobody to collect."""
    killed_with_parent(STARTING_PARENT)


def encode_one(source, target, lossless):
    from PIL import Image

    with Image.open(source) as image:
        image.load()
        if image.mode not in ("RGB", "RGBA", "L"):
            image = image.convert("RGB")
        temporary = target + ".partial"
        if lossless:
            image.save(temporary, "WEBP", lossless=True, quality=100, method=4)
        else:
            image.save(temporary, "WEBP", quality=82, method=LOSSY_METHOD)
    os.replace(temporary, target)


def command_encode_pages(arguments):
    end_with_parent()
    try:
        import PIL.features
    except ImportError as error:
        raise ScriptError(f"the imaging library Pillow is not available: {error}")
    if not PIL.features.check("webp"):
        raise ScriptError("this Pillow has no WebP support")
    if not os.path.isdir(arguments.input):
        raise ScriptError(f"input folder not found: {arguments.input}")
    os.makedirs(arguments.output, exist_ok=True)
    names = sorted(n for n in os.listdir(arguments.input) if PAGE_IMAGE_NAME.match(n))
    workers = max(1, arguments.workers)
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {
            name: pool.submit(encode_one, os.path.join(arguments.input, name),
                              os.path.join(arguments.output, name[:-4] + ".webp"), arguments.lossless)
            for name in names
        }
        for name, future in futures.items():
            try:
                future.result()
            except Exception as error:  # any image-library failure fails that file
                failures.append(f"{name}: {error}")
    if failures:
        raise ScriptError("could not encode " + str(len(failures)) + " image(s):\n" + "\n".join(failures))
    print(f"encoded {len(names)} image(s)")
    return 0


