#!/usr/bin/env python3
"""Writes the small image fixtures of the graphics tests, benchmarks and fuzz seeds.

Run from this folder: python3 make_fixtures.py. Every file is a few hundred bytes at most and
is written byte by byte here (PNG chunks through zlib, BMP, TGA, GIF with a plain LZW stream),
so each one's content is plain to read. image.jpg is the one file made elsewhere: an 8 x 8
picture of RGB(200, 40, 40) written by libjpeg at quality 95 (4:4:4), and progressive.jpg, the
same colour at 16 x 16 written by libjpeg's simple progression. bad_huffman.jpg,
bad_huffman_fill.jpg and undefined_huffman.jpg are inputs the image-loader fuzz target found:
JPEGs whose Huffman tables hold more than 256 codes, or whose scan names a table never defined.
"""
import struct
import zlib

# ---- PNG -----------------------------------------------------------------------------------

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, color_type, rows, extra=(), interlace=0):
    """rows: one bytes object per row, without the filter byte."""
    header = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace)
    raw = b"".join(b"\x00" + row for row in rows)
    out = SIGNATURE + chunk(b"IHDR", header)
    for kind, data in extra:
        out += chunk(kind, data)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def adam7_png(width, height, pixels):
    """An interlaced 8-bit RGB file; pixels[y][x] = (r, g, b)."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            row = b"".join(bytes(pixels[y][x]) for x in range(x0, width, dx))
            if row:
                raw += b"\x00" + row
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)
    return SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def rgb_rows(pixels):
    return [b"".join(bytes(p) for p in row) for row in pixels]


# ---- BMP, TGA, GIF -------------------------------------------------------------------------


def bmp(pixels):
    """24-bit bottom-up BMP; pixels[y][x] = (r, g, b), y from the top."""
    height = len(pixels)
    width = len(pixels[0])
    row_bytes = (width * 3 + 3) // 4 * 4
    body = b""
    for row in reversed(pixels):
        line = b"".join(bytes((b, g, r)) for r, g, b in row)
        body += line + b"\x00" * (row_bytes - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 3780, 3780, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return file_header + info + body


def tga(pixels):
    """Uncompressed 24-bit TGA, bottom row first (the format's default origin)."""
    height = len(pixels)
    width = len(pixels[0])
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    body = b"".join(bytes((b, g, r)) for row in reversed(pixels) for r, g, b in row)
    return header + body


def gif_frame_data(indices):
    """LZW with a minimum code size of 2, a clear code after every two pixels, so all codes stay
    3 bits wide."""
    clear, end = 4, 5
    codes = []
    for n, index in enumerate(indices):
        if n % 2 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits = 0
    count = 0
    data = bytearray()
    for code in codes:
        bits |= code << count
        count += 3
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 0xFF)
    blocks = b""
    for start in range(0, len(data), 255):
        part = bytes(data[start:start + 255])
        blocks += bytes((len(part),)) + part
    return b"\x02" + blocks + b"\x00"


def gif(width, height, palette, frames):
    """palette: four (r, g, b); frames: lists of palette indices, row by row."""
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF1, 0, 0)
    out += b"".join(bytes(c) for c in palette)
    for indices in frames:
        out += b"\x21\xF9\x04\x00\x0A\x00\x00\x00"  # graphic control: 0.1 s, no transparency
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += gif_frame_data(indices)
    return out + b"\x3B"


# ---- The fixtures --------------------------------------------------------------------------

def solid(width, height, color):
    return [[color] * width for _ in range(height)]


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def main():
    # PNG conversions and the blend.
    write("rgb.png", png(2, 2, 8, 2, rgb_rows([[(255, 0, 0), (0, 255, 0)], [(0, 0, 255), (128, 128, 128)]])))
    write("rgba.png", png(3, 1, 8, 6, [bytes((200, 100, 50, 0, 255, 0, 255, 128, 10, 20, 30, 255))]))
    write("palette_trns.png", png(2, 1, 8, 3, [bytes((0, 1))],
                                  extra=[(b"PLTE", bytes((255, 0, 0, 0, 0, 255))), (b"tRNS", bytes((0,)))]))
    write("grey16.png", png(2, 1, 16, 0, [struct.pack(">HH", 0x1234, 0xFFFF)]))
    write("grey4.png", png(2, 1, 4, 0, [bytes((0x0F,))]))
    write("grey_alpha.png", png(2, 1, 8, 4, [bytes((200, 255, 100, 0))]))
    write("gamma.png", png(1, 1, 8, 2, [bytes((128, 128, 128))], extra=[(b"gAMA", struct.pack(">I", 100000))]))
    interlaced = [[((x * 30) % 256, (y * 40) % 256, (x * y * 7) % 256) for x in range(9)] for y in range(9)]
    write("interlaced.png", adam7_png(9, 9, interlaced))
    write("interlaced_reference.bmp", bmp(interlaced))

    # A PNG cut off inside its image data, a PNG name holding a BMP, a PNG under ".PNG".
    noisy = [bytes(((x * 37 + y * 91) * 13 % 256 for x in range(48))) for y in range(16)]
    whole = png(16, 16, 8, 2, noisy)
    idat = whole.index(b"IDAT")
    write("truncated.png", whole[:idat + 40])
    write("not_png.png", bmp(solid(2, 2, (9, 9, 9))))
    write("rgba_upper.PNG", png(3, 1, 8, 6, [bytes((200, 100, 50, 0, 255, 0, 255, 128, 10, 20, 30, 255))]))

    # The shell loader's formats.
    picture = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)], [(255, 255, 0), (0, 255, 255), (255, 255, 255)]]
    write("image.bmp", bmp(picture))
    write("bmp_named.PNG", bmp(picture))
    write("image.tga", tga(picture))
    write("image.gif", gif(2, 2, [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)],
                           [[0, 1, 2, 3], [3, 3, 3, 3]]))

    # Compositing: a two-frame button, a ten-frame strip, a gradient, an image to clip, and a
    # picture with black pixels for the replacement colour.
    button = [[(200, 0, 0)] * 20 + [(0, 0, 200)] * 20 for _ in range(20)]
    button[5][25] = (255, 0, 255)  # a transparent-colour pixel in the pressed half
    write("button.bmp", bmp(button))
    strip = [[(10 + (x // 20) * 20, 100, 200) for x in range(200)] for _ in range(2)]
    write("strip.bmp", bmp(strip))
    write("gradient.bmp", bmp([[(x * 25, 0, 255 - x * 25) for x in range(10)]]))
    # The same strip and gradient as PNG files for the shell's loader, with alpha channels it
    # must not apply: half-transparent frames, a clear gradient.
    write("strip.png", png(200, 2, 8, 6, [bytes(v for p in row for v in p + (128,)) for row in strip]))
    write("gradient.png", png(10, 1, 8, 6, [bytes(v for x in range(10) for v in (x * 25, 0, 255 - x * 25, 0))]))
    write("clip.bmp", bmp(solid(12, 12, (0, 200, 0))))
    write("black_white.bmp", bmp([[(0, 0, 0), (255, 255, 255)], [(255, 255, 255), (0, 0, 0)]]))
    write("cell.bmp", bmp(solid(10, 10, (220, 220, 0))))

    # Rotation: a needle 5 wide and 20 tall, pointing up (a red tip over a white shaft, black
    # around), and two sizes whose canvases are 20 and 21 pixels square.
    needle = [[(0, 0, 0)] * 5 for _ in range(20)]
    for y in range(20):
        needle[y][2] = (255, 0, 0) if y < 3 else (255, 255, 255)
    write("needle.bmp", bmp(needle))
    write("side20.bmp", bmp(solid(10, 18, (0, 0, 255))))
    write("side21.bmp", bmp(solid(10, 19, (0, 0, 255))))

    # Benchmarks: a 32 x 32 RGBA icon (a shaded disc whose edge fades out over two pixels, clear
    # around it, as a weather icon is) and a 64 x 64 needle (PNG and BMP).
    def icon_pixel(x, y):
        distance = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
        alpha = max(0, min(255, int((14 - distance) * 128)))
        return (255 - y * 4, 200 - x * 3, 40 + x * 2, alpha) if alpha else (0, 0, 0, 0)
    rgba32 = [bytes(v for x in range(32) for v in icon_pixel(x, y)) for y in range(32)]
    write("rgba32.png", png(32, 32, 8, 6, rgba32))
    needle64 = [[(0, 0, 0)] * 64 for _ in range(64)]
    for y in range(64):
        for x in range(30, 34):
            needle64[y][x] = (255, 0, 0) if y < 8 else (255, 255, 255)
    write("needle64.bmp", bmp(needle64))
    write("needle64.png", png(64, 64, 8, 2, rgb_rows(needle64)))


if __name__ == "__main__":
    main()
