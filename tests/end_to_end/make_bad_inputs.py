#!/usr/bin/env python3
"""Makes the bad-input corpus: photos and music files of every kind a user's
cameras, phones and downloads produce, good and broken, all made here from
ffmpeg's generators, cjpeg and hand-written headers (no file comes from
elsewhere).

    python3 make_bad_inputs.py FOLDER [--photos-only]

FOLDER/photos/   one file per kind (and a folder named x.jpg)
FOLDER/names/    good photos whose names are awkward (not UTF-8, quotes,
                 blanks, a newline, a leading dash)
FOLDER/many/     500 small photos
FOLDER/music/    one file per kind of music

Every child process has a time limit. Prints what it made, one line each.
"""
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import zlib

LIMIT = 60  # seconds for any one tool run


def run(*args, **kw):
    subprocess.run(args, check=True, timeout=LIMIT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def ffmpeg(*args):
    run('ffmpeg', '-nostdin', '-v', 'error', '-y', *args)


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


# --- JPEG -------------------------------------------------------------------

def ppm(width, height):
    """A picture with something in it: a colour ramp."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes((x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), 128))
        rows.append(bytes(row))
    return b'P6\n%d %d\n255\n' % (width, height) + b''.join(rows)


def cjpeg(ppm_data, *options):
    result = subprocess.run(['cjpeg', *options], input=ppm_data, check=True, timeout=LIMIT,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.stdout


def find_marker(jpeg, codes):
    """Offset of the first segment whose marker is one of codes."""
    pos = 2
    while pos + 4 <= len(jpeg):
        assert jpeg[pos] == 0xFF
        marker = jpeg[pos + 1]
        if marker in codes:
            return pos
        length = struct.unpack('>H', jpeg[pos + 2:pos + 4])[0]
        pos += 2 + length
    raise ValueError('marker not found')


def with_frame_size(jpeg, width, height):
    """The same stream whose frame header claims another size."""
    data = bytearray(jpeg)
    sof = find_marker(data, (0xC0, 0xC1, 0xC2))
    data[sof + 5:sof + 9] = struct.pack('>HH', height, width)
    return bytes(data)


def twelve_bit(jpeg):
    """The frame header of an extended-sequential 12-bit stream (SOF1, P=12).
    cjpeg of this libjpeg-turbo cannot make real 12-bit data, so the entropy
    data is that of the 8-bit stream: a decoder must refuse it from the header,
    as it refuses real 12-bit photos."""
    data = bytearray(jpeg)
    sof = find_marker(data, (0xC0,))
    data[sof + 1] = 0xC1
    data[sof + 4] = 12
    return bytes(data)


def cmyk_jpeg(width, height):
    """A CMYK JPEG (as print workflows write, Adobe-inverted), through
    libturbojpeg's own compressor."""
    tj = ctypes.CDLL('libturbojpeg.so.0')
    tj.tjInitCompress.restype = ctypes.c_void_p
    tj.tjCompress2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                               ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_ulong),
                               ctypes.c_int, ctypes.c_int, ctypes.c_int]
    tj.tjFree.argtypes = [ctypes.c_void_p]
    tj.tjDestroy.argtypes = [ctypes.c_void_p]
    TJPF_CMYK, TJSAMP_444 = 11, 0
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            # Cyan rising to the right, no black: reads back as a red ramp.
            pixels += bytes((255 - x * 255 // (width - 1), 255, 255, 255))
    handle = tj.tjInitCompress()
    out = ctypes.c_void_p()
    size = ctypes.c_ulong(0)
    if tj.tjCompress2(handle, bytes(pixels), width, width * 4, height, TJPF_CMYK, ctypes.byref(out),
                      ctypes.byref(size), TJSAMP_444, 90, 0) != 0:
        raise RuntimeError('tjCompress2 failed')
    data = ctypes.string_at(out, size.value)
    tj.tjFree(out)
    tj.tjDestroy(handle)
    return data


# --- BMP --------------------------------------------------------------------

def bmp(width, height, bits, rows, palette=(), compression=0, top_down=False):
    """rows: the pixel data as stored (already padded or RLE-coded)."""
    pixel_data = b''.join(rows) if isinstance(rows, list) else rows
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack('<2sIHHI', b'BM', offset + len(pixel_data), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, width, -height if top_down else height, 1, bits, compression,
                       len(pixel_data), 2835, 2835, len(palette), 0)
    return header + info + table + pixel_data


def pad(row):
    return row + b'\0' * (-len(row) % 4)


def bmp_indexed(width, height, bits):
    colours = 1 << bits
    palette = [((i * 255 // (colours - 1)), 0, 255 - (i * 255 // (colours - 1))) for i in range(colours)]
    rows = []
    for y in range(height):
        indices = [(x + y) % colours for x in range(width)]
        if bits == 8:
            row = bytes(indices)
        elif bits == 4:
            row = bytes((indices[i] << 4 | (indices[i + 1] if i + 1 < width else 0)) for i in range(0, width, 2))
        else:
            row = bytearray()
            for i in range(0, width, 8):
                byte = 0
                for k in range(8):
                    if i + k < width and indices[i + k]:
                        byte |= 0x80 >> k
                row.append(byte)
            row = bytes(row)
        rows.append(pad(row))
    return bmp(width, height, bits, rows, palette)


def bmp_rle8(width, height):
    palette = [(i, 255 - i, 0) for i in range(256)]
    data = bytearray()
    for y in range(height):
        data += bytes((width // 2, y * 7 % 256, width - width // 2, 255 - y * 7 % 256, 0, 0))  # two runs, end of line
    data += b'\0\1'  # end of picture
    return bmp(width, height, 8, bytes(data), palette, compression=1)


def bmp_rle4(width, height):
    palette = [(i * 17, 0, 255 - i * 17) for i in range(16)]
    data = bytearray()
    for y in range(height):
        data += bytes((width, (y % 16) << 4 | ((y + 5) % 16), 0, 0))
    data += b'\0\1'
    return bmp(width, height, 4, bytes(data), palette, compression=2)


def bmp_top_down(width, height):
    rows = [pad(bytes((0, y * 255 // (height - 1), 255 - y * 255 // (height - 1))) * width) for y in range(height)]
    return bmp(width, height, 24, rows, top_down=True)


# --- GIF --------------------------------------------------------------------

def lzw(indices, min_code_size):
    """GIF's LZW, with a clear code before every few codes so that the code
    width never grows past min_code_size + 1."""
    clear = 1 << min_code_size
    end = clear + 1
    width = min_code_size + 1
    bits, count, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, count
        bits |= code << count
        count += width
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8

    limit = (1 << width) - clear - 2  # codes until the dictionary would widen
    for i, index in enumerate(indices):
        if i % limit == 0:
            emit(clear)
        emit(index)
    emit(end)
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray((min_code_size,))
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes((len(chunk),)) + chunk
    return bytes(blocks + b'\0')


def gif(width, height, global_palette, local_palette):
    palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
    table = b''.join(bytes(c) for c in palette)
    flags = 0x80 | 0x01 if global_palette else 0  # 4 colours: size field 1
    data = b'GIF89a' + struct.pack('<HHBBB', width, height, flags, 0, 0)
    if global_palette:
        data += table
    local = 0x80 | 0x01 if local_palette else 0
    data += b',' + struct.pack('<HHHHB', 0, 0, width, height, local)
    if local_palette:
        data += table
    indices = [(x // max(width // 4, 1)) % 4 for y in range(height) for x in range(width)]
    return data + lzw(indices, 2) + b';'


# --- WAV --------------------------------------------------------------------

def wav_header_only():
    fmt = struct.pack('<HHIIHH', 1, 2, 44100, 44100 * 4, 4, 16)
    return b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8) + b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + \
        fmt + b'data' + struct.pack('<I', 0)


# ---------------------------------------------------------------------------

def make_photos(out):
    p = os.path.join(out, 'photos')
    os.makedirs(p)
    made = []

    def put(name, data):
        write(os.path.join(p, name), data)
        made.append(name)

    base = cjpeg(ppm(64, 48), '-quality', '90')
    put('good.jpg', base)
    put('zero-bytes.jpg', b'')
    big = cjpeg(ppm(320, 240), '-quality', '95')
    put('truncated.jpg', big[:len(big) * 6 // 10])
    put('text.jpg', b'This is a shopping list, not a picture.\nmilk\nbread\n')
    os.makedirs(os.path.join(p, 'x.jpg'))
    write(os.path.join(p, 'x.jpg', 'inside.jpg'), base)
    made.append('x.jpg/')
    put('huge-header.jpg', with_frame_size(base, 60000, 60000))
    put('twelve-bit.jpg', twelve_bit(base))
    put('arithmetic.jpg', cjpeg(ppm(64, 48), '-arithmetic'))
    put('cmyk.jpg', cmyk_jpeg(64, 48))
    put('grey.jpg', cjpeg(ppm(64, 48), '-grayscale'))
    put('progressive.jpg', cjpeg(ppm(64, 48), '-progressive'))
    put('png-named.jpg', png(32, 24))
    for bits in (1, 4, 8):
        put('indexed-%d.bmp' % bits, bmp_indexed(33, 21, bits))
    put('rle8.bmp', bmp_rle8(40, 30))
    put('rle4.bmp', bmp_rle4(40, 30))
    put('top-down.bmp', bmp_top_down(40, 30))
    put('global-palette.gif', gif(40, 30, True, False))
    put('local-palette.gif', gif(40, 30, False, True))
    put('no-palette.gif', gif(40, 30, False, False))
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=48x36:rate=5', '-frames:v', '5', os.path.join(p, 'animated.gif'))
    made.append('animated.gif')
    return made


def png(width, height):
    raw = b''.join(b'\0' + b''.join(bytes((x * 8 % 256, y * 8 % 256, 90)) for x in range(width))
                   for y in range(height))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) + \
        chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


def make_names(out):
    n = os.fsencode(os.path.join(out, 'names'))
    os.makedirs(n)
    base = cjpeg(ppm(48, 36), '-quality', '90')
    names = [b'latin-1 caf\xe9 \xff\xfe.jpg', b'quote " and apostrophe \'.jpg', b' blanks  around.jpg',
             b'new\nline.jpg', b'-leading-dash.jpg', b'--photos.jpg']
    for name in names:
        write(os.path.join(n, name), base)
    return [os.fsdecode(name) for name in names]


def make_many(out, count=500):
    m = os.path.join(out, 'many')
    os.makedirs(m)
    colours = [cjpeg(ppm(32, 24), '-quality', str(q)) for q in (50, 70, 90)]
    for i in range(count):
        write(os.path.join(m, 'photo-%03d.jpg' % i), colours[i % len(colours)])
    return ['%d photos' % count]


def make_music(out):
    m = os.path.join(out, 'music')
    os.makedirs(m)
    made = []

    def tone(name, seconds, *options, source=None):
        ffmpeg('-f', 'lavfi', '-i', source or 'sine=frequency=440:duration=%g' % seconds, *options,
               os.path.join(m, name))
        made.append(name)

    write(os.path.join(m, 'zero-bytes.mp3'), b'')
    write(os.path.join(m, 'text.mp3'), b'Track list:\n1. Intro\n2. Outro\n')
    made += ['zero-bytes.mp3', 'text.mp3']
    cover = os.path.join(m, 'cover.jpg')
    write(cover, cjpeg(ppm(32, 32)))
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-i', cover, '-map', '0', '-map', '1',
           '-c:a', 'libmp3lame', '-c:v', 'mjpeg', '-disposition:v', 'attached_pic', '-id3v2_version', '3',
           os.path.join(m, 'cover-art.mp3'))
    os.remove(cover)
    made.append('cover-art.mp3')
    # Variable bit rate without the Xing header that states the real length:
    # a mostly silent tone, so that the frames' sizes differ widely.
    tone('vbr-no-xing.mp3', 3, '-c:a', 'libmp3lame', '-q:a', '2', '-write_xing', '0',
         source='sine=frequency=440:duration=3,volume=enable=\'lt(t,2.5)\':volume=0')
    tone('u8.wav', 3, '-c:a', 'pcm_u8')
    tone('s24.wav', 3, '-c:a', 'pcm_s24le')
    tone('float.wav', 3, '-c:a', 'pcm_f32le')
    tone('six-channel.wav', 3, '-ac', '6', '-c:a', 'pcm_s16le')
    write(os.path.join(m, 'header-only.wav'), wav_header_only())
    made.append('header-only.wav')
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=25:duration=2', '-an', '-c:v', 'mpeg1video',
           os.path.join(m, 'video-no-audio.mpg'))
    made.append('video-no-audio.mpg')
    tone('long.mp3', 60, '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '32k')
    tone('tiny.wav', 0.08, '-ac', '2')
    tone('tone.wav', 3, '-ac', '2')
    return made


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    made = make_photos(out)
    if '--photos-only' not in sys.argv:
        made += make_names(out) + make_many(out) + make_music(out)
    for name in made:
        print(repr(name)[1:-1])
    return 0


if __name__ == '__main__':
    sys.exit(main())
