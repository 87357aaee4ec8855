"""Sample data for the scripts, the benchmark and the Python tests: bodies
of a few kinds, zlib streams and SWF files, the same on every run."""
import itertools
import random
import struct
import zlib


def text_like(size, seed):
    """Sentences of pseudo-words with a skewed word frequency: prose-like
    text that deflate shrinks about three to four times."""
    rng = random.Random(seed)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    letter_weights = [26 - i for i in range(26)]
    lengths = [2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11]
    words = list(dict.fromkeys("".join(rng.choices(letters, letter_weights,
                                                   k=rng.choice(lengths)))
                               for _ in range(6000)))
    # Accumulated once: choices() would otherwise add up all the weights at
    # every call (the same choices either way).
    word_weights = list(itertools.accumulate(1.0 / (rank + 1) for rank in range(len(words))))
    sentences = []
    for _ in range(20000):
        chosen = rng.choices(words, cum_weights=word_weights, k=rng.randint(4, 16))
        sentence = " ".join(chosen).capitalize() + rng.choice(".,;.!?.")
        sentences.append(sentence + ("\n" if rng.random() < 0.15 else " "))
    pieces, length = [], 0
    while length < size:
        batch = rng.choices(sentences, k=4096)
        pieces.extend(batch)
        length += sum(map(len, batch))
    return "".join(pieces).encode("ascii")[:size]


def binary_like(size, seed):
    """16-byte records as vector and tag data look: a skewed tag code, a
    small length, two coordinates whose high bytes vary little, a colour
    from a small palette and opaque alpha. Compresses about two times."""
    rng = random.Random(seed)
    records = -(-size // 16)
    out = bytearray(records * 16)

    def skewed(values):
        # A byte table mapping uniform bytes onto `values`, earlier ones
        # more often (weights 1/(i+1)).
        weights = [1.0 / (i + 1) for i in range(len(values))]
        total, table, acc = sum(weights), bytearray(), 0.0
        bounds = []
        for w in weights:
            acc += w / total
            bounds.append(acc * 256)
        for byte in range(256):
            index = next(i for i, b in enumerate(bounds) if byte < b or i == len(bounds) - 1)
            table.append(values[index])
        return bytes(table)

    def column(table=None):
        data = rng.randbytes(records)
        return data.translate(table) if table else data

    tags = skewed([1, 2, 26, 9, 43, 39, 12, 11, 32, 70])
    lengths = skewed(list(range(8, 64, 4)))
    high = skewed([0, 1, 2, 3, 4, 5])
    palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(16)]
    out[0::16] = column(tags)
    out[1::16] = column(skewed([0, 1]))
    out[2::16] = column(lengths)
    out[3::16] = bytes(records)
    for offset in (4, 8):
        out[offset::16] = column()
        out[offset + 1::16] = column(high)
        out[offset + 2::16] = bytes(records)
        out[offset + 3::16] = bytes(records)
    colours = column(skewed(list(range(16))))
    for channel in range(3):
        out[12 + channel::16] = colours.translate(bytes(palette[i % 16][channel] for i in range(256)))
    out[15::16] = b"\xff" * records
    return bytes(out[:size])


def incompressible(size, seed):
    return random.Random(seed).randbytes(size)


def deflate(data, level=6, window_bits=15, dictionary=None):
    """A zlib stream of `data` (raw deflate for window_bits -15, gzip for 31)."""
    if dictionary is None:
        compressor = zlib.compressobj(level, zlib.DEFLATED, window_bits)
    else:
        compressor = zlib.compressobj(level, zlib.DEFLATED, window_bits, zdict=dictionary)
    return compressor.compress(data) + compressor.flush()


def swf(signature, version, length_field, body):
    """An SWF file: signature, version, 32-bit little-endian length field, body."""
    return signature + bytes([version]) + struct.pack("<I", length_field & 0xFFFFFFFF) + body


def fws(body, version=10):
    """An uncompressed SWF file whose length field is right for `body`."""
    return swf(b"FWS", version, len(body) + 8, body)


def cws(body, version=10):
    """The compressed file of `body`, as brelko makes it."""
    return swf(b"CWS", version, len(body) + 8, deflate(body))
