#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/NAME/.

The seeds are small, well-formed inputs in the shapes the tests use; the
committed files are this script's output (run it again after a format change).
"""
import hashlib
import lzma
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
FIXTURES = os.path.join(HERE, "..", "src", "catalogue", "fixtures")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def pack_index_seeds():
    def index(objects, free):
        out = b"sbpk" + bytes(4) + struct.pack("<QQ", len(objects), len(free)) + bytes(8)
        for seed, offset, length in objects:
            out += hashlib.sha256(seed).digest() + struct.pack("<QQ", offset, length)
        for offset, size in free:
            out += struct.pack("<QQ", offset, size)
        return out

    put("pack_index", "empty", index([], []))
    put("pack_index", "two", index([(b"a", 0, 100), (b"b", 256, 300)], []))
    put("pack_index", "free", index([(b"a", 0, 64), (b"c", 1024, 1000)], [(256, 768)]))
    put("pack_index", "past_end", index([(b"a", 3840, 4000)], [(0, 256)]))
    put("pack_index", "short", b"sbpk" + bytes(28))


def envelope_seeds():
    def header(compressed, size, props=bytes(5)):
        h = bytearray(48)
        h[1] = compressed
        h[2] = compressed
        h[8:16] = struct.pack("<Q", size)
        h[32:37] = props
        return bytes(h)

    def wanted(n):
        return struct.pack("<I", n)[:3]

    plain = b"hello envelope " * 5
    # Mode 1: sealed by the target (header, then the plain payload).
    put("envelope", "sealed_stored", b"\x01" + wanted(len(plain)) + header(0, len(plain)) + plain)
    put("envelope", "sealed_empty", b"\x01" + wanted(0) + header(0, 0))
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}]
    packed = lzma.compress(plain * 4, format=lzma.FORMAT_RAW, filters=filters)
    props = lzma._encode_filter_properties(filters[0])
    put("envelope", "sealed_lzma", b"\x01" + wanted(len(plain) * 4) + header(1, len(plain) * 4, props) + packed)
    # Mode 0: raw bytes as stored (the tag will not match: the early refusals).
    put("envelope", "raw", b"\x00" + wanted(16) + header(0, 16) + bytes(16))


def node_line_seeds():
    def line(kind, mode, seed, mtime, name):
        return "%s %04o %s %d %s\n" % (kind, mode, hashlib.sha256(seed).hexdigest(), mtime, name)

    put("node_line", "listing", line("reg", 0o644, b"a", 1700000000, "a b.txt")
        + line("dir", 0o755, b"d", 1700000001, "docs") + line("lnk", 0o777, b"l", 3, "link"))
    put("node_line", "unicode", line("reg", 0o600, b"u", -5, "文档 ü"))
    put("node_line", "short", "dir 0755 abc\n")


def settings_xml_seeds():
    put("settings_xml", "global", '<?xml version="1.0" encoding="utf-8"?>\n<global>\n'
        "   <revised_version>9</revised_version>\n   <clean>\n"
        "      <expire_months>6</expire_months>\n      <interval>604800</interval>\n"
        "   </clean>\n</global>\n")
    put("settings_xml", "repository", "<repository><repo_url>00ff</repo_url><email_url>abc</email_url>"
        "<clean><name>old</name><interval>fixed 60</interval></clean>"
        "<auto_backup><usb_volume><signature>ab</signature><path>b&amp;k</path></usb_volume>"
        "</auto_backup></repository>")
    put("settings_xml", "tasks", "<tasks><task><name>docs</name><path>/home/ann</path>"
        "<schedule><kind>daily</kind></schedule></task><task><name>&lt;x&gt;</name></task></tasks>")


def catalogue_page_seeds():
    for name in ("fixture-512.plain.db", "fixture-4096.plain.db"):
        with open(os.path.join(FIXTURES, name), "rb") as f:
            put("catalogue_page", name.replace(".plain.db", ""), b"\x00" + f.read())
    with open(os.path.join(FIXTURES, "fixture-512.aes256cbc.db"), "rb") as f:
        put("catalogue_page", "encrypted-512", b"\x01" + f.read())


def imap_response_seeds():
    greeting = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n"
    session = (greeting + "A0001 OK logged in\r\nA0002 NO [ALREADYEXISTS] exists\r\n"
               "* 3 EXISTS\r\nA0003 OK [READ-WRITE] selected\r\n"
               "+ OK\r\nA0004 OK [APPENDUID 38505 3955] done\r\n"
               "* 1 FETCH (UID 3955 BODY[1] {5}\r\nhello)\r\nA0005 OK done\r\n"
               '* 1 FETCH (UID 3955 BODY[2]<0> "quoted")\r\nA0006 OK done\r\n'
               "* 1 FETCH (FLAGS (\\Deleted))\r\nA0007 OK stored\r\n"
               "A0008 OK noop\r\nA0009 OK closed\r\n* BYE bye\r\nA0010 OK out\r\n")
    put("imap_response", "session", "\x04" + session)
    put("imap_response", "preauth", "\x00* PREAUTH hi\r\n* 2 FETCH (BODY[1] NIL)\r\nA0001 BAD no\r\n")
    put("imap_response", "bye", "\x3f* BYE busy\r\n")


def server_requests_seeds():
    def request(opcode, body, version=0):
        return struct.pack("<HB5xQ", opcode, version, len(body)) + body

    def text(t):
        b = t.encode()
        return struct.pack("<I", len(b)) + b

    def record(mask, device="1", path="/data", time="2026-01-01 00:00:00", compress=0,
               root=(2, 0o644, bytes(32), 1700000000, "data"), log=""):
        out = struct.pack("<I", mask)
        if mask & 0x001: out += text(device)
        if mask & 0x002: out += text(path)
        if mask & 0x100: out += text(time)
        if mask & 0x200: out += bytes([compress])
        if mask & 0x400:
            kind, mode, content, mtime, name = root
            out += struct.pack("<II", kind, mode) + content + struct.pack("<Q", mtime) + text(name)
        if mask & 0x800: out += text(log)
        return out

    # The one object the fuzz target's repository holds.
    stored = hashlib.sha256(b"content of the one object").digest()
    i64 = lambda v: struct.pack("<q", v)
    requests = {
        "exists": request(1, stored),
        "read_raw": request(2, stored + struct.pack("<Q", 0x400030)),
        "read_header": request(2, stored + struct.pack("<Q", 48)),
        "write_raw": request(3, stored + bytes(64)),
        "replace_raw": request(4, stored + bytes(48)),
        "list_devices": request(7, b""),
        "add_backup": request(8, record(0xF03, log="note")),
        "list_tasks": request(10, text("1")),
        "get_task_path": request(11, i64(1)),
        "list_backups": request(12, i64(1)),
        "get_backup": request(13, bytes(32) + struct.pack("<I", 0xF03)),
        "set_compress": request(14, bytes(32) + record(0x200, compress=1)),
        "commit": request(17, b""),
        "message": request(18, text("global.xml") + struct.pack("<I", 3) + text("<x/>")),
        "unassigned": request(5, bytes(10)),
        "version_1": request(1, stored, version=1),
    }
    for name, data in requests.items():
        put("server_requests", name, data)
    put("server_requests", "session", b"".join(requests.values()))


if __name__ == "__main__":
    shutil.rmtree(CORPUS, ignore_errors=True)
    pack_index_seeds()
    envelope_seeds()
    node_line_seeds()
    settings_xml_seeds()
    catalogue_page_seeds()
    imap_response_seeds()
    server_requests_seeds()
