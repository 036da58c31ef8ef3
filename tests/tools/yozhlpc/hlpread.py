#!/usr/bin/env python3
"""Independent reader of compiled help files, for the tests.

Checks the layout strictly (sections back to back in their order, no padding,
reserved fields zero, the header last) and prints the content as plain lines
that a test compares with what its sources say:

  header topics=N toc=N index=N trigrams=N strings=N images=N default='id'
  topic I 'id' 'title'
    block TYPE FLAG 'data'           (an image block: block 5 FLAG @OFFSET+SIZE 'hex')
  toc 'title' TOPIC DEPTH             (TOPIC is - for a section heading)
  index 'keyword' TOPIC
  trigram abc K t1 t2 ...

Texts are shown with every byte outside printable ASCII, the quote and the
backslash as \\xNN. Any fault in the file ends the script with status 1 and a
line "bad: ..." on standard error.

Besides the layout, the string table and the search index are rebuilt from the
file's own topics, contents and index in the plainest way (strings in order of
first use; each topic's search text scanned byte by byte) and must match what
the compiler stored.
"""
import struct
import sys

SEARCHED_TYPES = (1, 2, 3, 4, 6, 7, 8, 10, 11)
TRIGRAM_BYTES = b'0123456789abcdefghijklmnopqrstuvwxyz'


def search_index(topics):
    """The trigrams of the topics' search texts with every topic that holds
    them, sorted by their bytes: the title, a space, then the text and a space
    of each searched block that has text, lower-cased; three bytes in a row
    that are all digits or letters make a trigram."""
    found = {}
    for number, (title, blocks) in enumerate(topics):
        text = title + b' ' + b''.join(body + b' ' for typ, body in blocks
                                       if typ in SEARCHED_TYPES and body)
        text = text.lower()
        for i in range(2, len(text)):
            tri = text[i - 2:i + 1]
            if all(c in TRIGRAM_BYTES for c in tri):
                numbers = found.setdefault(tri, [])
                if not numbers or numbers[-1] != number:
                    numbers.append(number)
    return sorted(found.items())


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


def show(data):
    out = []
    for b in data:
        if 32 <= b < 127 and b not in (0x27, 0x5C):
            out.append(chr(b))
        else:
            out.append('\\x%02x' % b)
    return "'" + ''.join(out) + "'"


def read(path):
    data = open(path, 'rb').read()
    need(len(data) >= 60, 'shorter than the header')
    hdr = data[-60:]
    (magic, version, ntopics, dir_at, toc_at, ntoc, idx_at, nidx, srch_at, srch_size,
     str_at, str_size, img_at, img_size, default_id) = struct.unpack('<4s14I', hdr)
    need(magic == b'YPLH', 'magic')
    need(version == 1, 'version')
    need(img_at == 0, 'image section not at 0')
    end = len(data) - 60

    # Section order and sizes, back to back.
    need(dir_at + 20 * ntopics == end, 'directory does not end at the header')
    need(str_at + str_size == dir_at, 'string table does not end at the directory')
    need(srch_at + srch_size == str_at, 'search index does not end at the string table')
    need(idx_at + 8 * nidx == srch_at, 'index does not end at the search index')
    need(toc_at + 8 * ntoc == idx_at, 'contents do not end at the index')

    strtab = data[str_at:str_at + str_size]
    need(str_size >= 1 and strtab[0] == 0, 'offset 0 is not the empty string')
    need(strtab[-1] == 0, 'string table does not end with NUL')
    starts = {0}
    pos = 0
    strings = []
    while pos < len(strtab):
        nul = strtab.index(0, pos)
        strings.append(strtab[pos:nul])
        pos = nul + 1
        starts.add(pos)
    need(len(set(strings)) == len(strings), 'a string is stored twice')

    def string(off):
        need(off < str_size and off in starts, 'string offset %d not at a string' % off)
        return strtab[off:strtab.index(0, off)]

    lines = []
    lines.append('header topics=%d toc=%d index=%d trigrams=%d strings=%d images=%d default=%s'
                 % (ntopics, ntoc, nidx, struct.unpack_from('<I', data, srch_at)[0],
                    len(strings), img_size, show(string(default_id))))

    expect = img_size
    texts = []  # (title, [(type, data)]) of every topic, for the search index
    used = [b'']  # strings in the order the compiler adds them
    for t in range(ntopics):
        tid, ttitle, off, size, zero = struct.unpack_from('<5I', data, dir_at + 20 * t)
        need(zero == 0, 'directory reserved field')
        need(off == expect, 'topic %d stream at %d, expected %d' % (t, off, expect))
        expect = off + size
        lines.append('topic %d %s %s' % (t, show(string(tid)), show(string(ttitle))))
        used += [string(tid), string(ttitle)]
        texts.append((string(ttitle), []))
        p = off
        while True:
            need(p + 4 <= off + size, 'topic %d stream runs past its size' % t)
            typ, flag, length = struct.unpack_from('<BBH', data, p)
            body = data[p + 4:p + 4 + length]
            need(len(body) == length, 'block past the end')
            p += 4 + length
            if typ == 255:
                need(flag == 0 and length == 0, 'end block')
                break
            need(1 <= typ <= 11, 'block type %d' % typ)
            texts[-1][1].append((typ, body))
            if typ == 5:
                need(length == 8, 'image block length')
                need(flag <= 2, 'image alignment %d' % flag)
                ioff, isize = struct.unpack('<II', body)
                need(ioff + isize <= img_size, 'image outside the image section')
                lines.append('  block 5 %d @%d+%d %s' % (flag, ioff, isize,
                                                          data[ioff:ioff + isize].hex()))
            else:
                if typ == 9:
                    need(length == 0, 'rule with data')
                if typ == 10:
                    need(flag <= 2, 'note kind %d' % flag)
                else:
                    need(flag == 0, 'flag on block type %d' % typ)
                lines.append('  block %d %d %s' % (typ, flag, show(body)))
        need(p == off + size, 'topic %d: end block before the stream size' % t)
    need(expect == toc_at, 'topic streams do not end at the contents')

    for i in range(ntoc):
        title, topic, depth, zero = struct.unpack_from('<IHBB', data, toc_at + 8 * i)
        need(zero == 0, 'contents reserved byte')
        need(topic == 0xFFFF or topic < ntopics, 'contents topic out of range')
        used.append(string(title))
        lines.append('toc %s %s %d' % (show(string(title)), '-' if topic == 0xFFFF else topic,
                                        depth))

    prev = None
    for i in range(nidx):
        kw, topic, zero = struct.unpack_from('<IHH', data, idx_at + 8 * i)
        need(zero == 0, 'index reserved field')
        need(topic < ntopics, 'index topic out of range')
        word = string(kw)
        if prev is not None:
            need(prev.lower() <= word.lower(), 'index not sorted ignoring case')
        prev = word
        used.append(word)
        lines.append('index %s %d' % (show(word), topic))
    need(strings == list(dict.fromkeys(used)),
         'string table is not the strings in order of first use')

    (n,) = struct.unpack_from('<I', data, srch_at)
    list_at = 4 + 8 * n
    prev = None
    stored = []
    for i in range(n):
        chars = data[srch_at + 4 + 8 * i:srch_at + 7 + 8 * i]
        k, loff = struct.unpack_from('<BI', data, srch_at + 7 + 8 * i)
        need(all(c in b'0123456789abcdefghijklmnopqrstuvwxyz' for c in chars),
             'trigram characters')
        need(prev is None or prev < chars, 'trigrams not sorted or repeated')
        prev = chars
        need(loff == list_at, 'topic list of trigram %d not where expected' % i)
        nums = list(struct.unpack_from('<%dH' % k, data, srch_at + loff))
        list_at += 2 * k
        need(all(a < b for a, b in zip(nums, nums[1:])), 'topic list not increasing')
        need(all(x < ntopics for x in nums), 'trigram topic out of range')
        stored.append((chars, nums))
        lines.append('trigram %s %d %s' % (chars.decode(), k, ' '.join(map(str, nums))))
    need(list_at == srch_size, 'search index size')
    rebuilt = [(chars, nums[:255]) for chars, nums in search_index(texts)]
    if stored != rebuilt:
        diff = next((a, b) for a, b in zip(stored + [None], rebuilt + [None]) if a != b)
        raise Bad('search index differs from the topics\' texts: stored %r, rebuilt %r' % diff)
    return lines


def main():
    try:
        lines = read(sys.argv[1])
    except (Bad, struct.error, ValueError) as e:
        sys.stderr.write('bad: %s\n' % e)
        sys.exit(1)
    sys.stdout.write(''.join(line + '\n' for line in lines))


if __name__ == '__main__':
    main()
