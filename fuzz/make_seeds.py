#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the hand-made seed inputs of the fuzz targets into fuzz/corpus/<target>/seed-*.

The seeds are well-formed sessions (a START, answers of every kind, pages and paints; a whole
firmware download) that the fuzzers then mutate. Run it again after changing an input format.
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(bytes(data))


def ck(b):
    return sum(b) & 0xFF


# --- fuzz_link_receive: opcodes as in fuzz_link_receive.cpp -----------------------------------
REQ = dict(RESET=0, TYPE_ESCR=1, SETUP=2, STACK=3, RETURN=4, CASS=5, SENSORS=6, OPTICS=7, VIDEO=8,
           IDENT=9, STATS=10, CLEAR=11, POLL=12)


def frame(kind, mask=0xFFFF0000):
    return [0, REQ[kind]] + list(struct.pack(">I", mask))


def read(data):
    """Reads of at most 128 bytes."""
    out = []
    for i in range(0, len(data), 128):
        part = data[i:i + 128]
        out += [2, len(part) - 1] + list(part)
    return out


def short(*status):
    return read(list(status) + [ck(status)])


START, TICK, TRANSMIT, PAINT = [9], [6], [7], [5]


def tab(page):
    return [4, page + 1]


setup = [0x01, 0x00, 0x01, 0x00, 0x01, 0x02, 0x01, 0x90, 0xFF, 0xFF, 0xFF,
         1, 2, 5, 10, 20, 50, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0]
ident = list(b"TVK") + list(b"000123456789") + list(b"V2.17a  ") + [0] * 7
stats = [(i * 37) & 0xFF for i in range(72)]
sensors = [0x01, 0x20, 0x80, 0x7F, 0x00] * 5 + [40, 42]
optics = [(i * 13 + 5) & 0xFF for i in range(336)]
video = [(i * 3 + 100) & 0xFF for i in range(280)]

session = START + TICK + TRANSMIT + read([0x00]) + frame("SETUP") + read(setup + [ck(setup)])
session += frame("IDENT") + read(ident + [ck(ident)]) + TICK + TRANSMIT + frame("POLL")
session += short(0x06) + frame("POLL") + short(0x90) + [12, 1, 1] + frame("STACK") + read([0x00])
session += frame("POLL") + short(0x80) + frame("POLL") + short(0x0B, 0x41, 0x81) + frame("POLL") + read([0xFF])
session += PAINT
for kind, data, page in (("STATS", stats, 1), ("SENSORS", sensors, 2), ("OPTICS", optics, 3), ("VIDEO", video, 4)):
    session += tab(page) + frame(kind) + read(data + [ck(data)]) + PAINT
session += [14, 1] + tab(5) + frame("POLL") + short(0x03) + PAINT + [14, 0] + PAINT + [13, 1, 2]
session += frame("POLL") + short(0x01, 0x02) + [8] + TICK + TRANSMIT + read([0x00]) + tab(0) + PAINT
write("fuzz_link_receive", "session", session)

ticks = START
for i in range(40):
    ticks += TICK + TRANSMIT + read([0x00])
    if i == 6:
        ticks += read(setup + [ck(setup)])
    if i == 16:
        ticks += read(ident + [ck(ident)])
write("fuzz_link_receive", "startup", ticks + PAINT)

write("fuzz_link_receive", "commands", START + sum(([10, i] + TICK + TRANSMIT for i in range(29)), []) + PAINT)
write("fuzz_link_receive", "garbage", [1, 16] + [0x37] * 16 + [3, 127, 0x55] * 4 + [1, 1, 0x33] + [3, 20, 0x10])


# --- fuzz_download ----------------------------------------------------------------------------
def image_built(groups, seed=0x11, change=0x00, check=(0x12, 0x34)):
    header = [(i * 5) & 0xFF for i in range(128)]
    header[126], header[127] = check
    return header + [groups, seed, change]


def ack():
    return [0x82, ord("#"), ord("A")]


def exchange(returned=0x55):
    return [0x00] + ack() + [0x80] + [returned] * 128 + ack()


def download(groups, check_answer, records_ok=None):
    script = [0x01] + ack() + [0x01] + [0x82, 0x00, 0x00] + exchange()
    n = groups * 32 if records_ok is None else records_ok
    for _ in range(n):
        script += exchange()
    if records_ok is not None:
        script += [0x00] + ack() + [0x80] + [0] * 128 + [0x82, ord("#"), ord("N")] * 101
    else:
        script += [0x82] + list(check_answer)
    return script


write("fuzz_download", "success-1-group", [0x00, 0] + image_built(1) + download(1, (0x12, 0x34)))
write("fuzz_download", "success-0-groups", [0x00, 0] + image_built(0) + download(0, (0x12, 0x34)))
write("fuzz_download", "crc-mismatch", [0x00, 0] + image_built(1) + download(1, (0x12, 0x35)))
write("fuzz_download", "record-refused", [0x00, 0] + image_built(1) + download(1, (0, 0), records_ok=3))
write("fuzz_download", "silent-loader", [0x00, 0] + image_built(1) + [0x01, 0x00])
write("fuzz_download", "short-image", [0x00, 0] + image_built(1, change=0x81) + download(1, (0x12, 0x34)))
write("fuzz_download", "raw-image", [0x10, 0, 0x00, 0x90] + [(i * 7) & 0xFF for i in range(0x90)] + [0x01] + ack())
long_name = list("Прошивка валидатора версия 2.17 от декабря — финальная сборка для сервиса, проверено.TVK".encode())
write("fuzz_download", "long-name", [0x00, len(long_name)] + long_name + image_built(0) + download(0, (0x12, 0x34)))
write("fuzz_download", "batch-no-prompt", [0x09, 0] + image_built(0) + download(0, (0x12, 0x34)))

# --- fuzz_settings ----------------------------------------------------------------------------
for name, port, content in (("good", 3, b"Com_Port_Num:1\r\n"), ("empty", 2, b""), ("digit-3", 0, b"Com_Port_Num:3\r\n"),
                            ("bad-digit", 4, b"Com_Port_Num:7\r\n"), ("short", 5, b"Com_Port"),
                            ("long-tail", 3, b"Com_Port_Num:2\r\nkept after the line\r\n"),
                            ("out-of-range", 0, b"Com_Port_Num:0\r\n")):
    write("fuzz_settings", name, bytes([port]) + content)

# --- fuzz_report ------------------------------------------------------------------------------
head = [0x0F, 0x05, 30, 15, 10, 7, 11, 53]
credits = list(struct.pack(">16H", *[1, 2, 5, 10, 20, 50, 100, 200, 500, 0, 0, 0, 0, 0, 0, 65535]))
revision = list(b"V2.17a") + [0, 0]
serial = [10] + list(b"TV12345678")
write("fuzz_report", "all-parts", head + credits + revision + serial + stats + sensors[:27] + optics + video)
write("fuzz_report", "none", [0x00] * 8 + credits + revision + [0])
write("fuzz_report", "max-values", [0xFF] * 8 + [0xFF] * 32 + list(b"ABCDEFGH") + [0] + [0xFF] * 715)

# --- fuzz_config_files: 0 ports.conf, 1 history.conf ---------------------------------------------
for name, content in (("ports-good", b"# Norvex\nCOM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\nCOM3=/dev/ttyACM0\n"),
                      ("ports-crlf", b"# comment\r\n\r\nCOM2=/dev/ttyUSB1\r\n"),
                      ("ports-twice", b"COM1=/dev/ttyUSB0\nCOM1=/dev/ttyUSB1\n")):
    write("fuzz_config_files", name, b"\x00" + content)
for name, content in (("history-sqlite", b"url=sqlite:~/h.sqlite\n"),
                      ("history-postgres", b"url=postgresql://tech:s3cret@workshop:5432/norvex?sslmode=verify-full\n"),
                      ("history-password-parameter", b"url=postgres://tech@h/db?password=s3cret&x=1\r\n"),
                      ("history-bare-at", b"# earlier\nurl=postgresql://tech:pa@ss@host/db\n")):
    write("fuzz_config_files", name, b"\x01" + content)

# --- fuzz_typed_frame -----------------------------------------------------------------------------
for name, text in (("poll", "33"), ("poll-checksum", "33 33"), ("bill-type", "34 FF FF 00 00"),
                   ("escrow", "35,01"), ("diagnostics", "37 FF 56 4E 54 00 DD"), ("identification", "3700"),
                   ("feature", "37 01 00 00 00 00"), ("bad-checksum", "33 34"), ("not-ours", "08 08")):
    write("fuzz_typed_frame", name, text.encode())

# --- fuzz_bus_decoder: frame length, frame, answer length, answer ---------------------------------------
def bus(frame_bytes, answer):
    return [len(frame_bytes)] + frame_bytes + [len(answer)] + answer


exchanges = bus([0x31, 0x31], setup + [ck(setup)]) + bus([0x33, 0x33], [0x90, 0x90])
exchanges += bus([0x37, 0x00, 0x37], ident + [ck(ident)]) + bus([0x33, 0x33], [0x0B, 0x41, 0x81, ck([0x0B, 0x41, 0x81])])
exchanges += bus([0x35, 0x01, 0x36], [0x00]) + bus([0x37, 0xFF, 0x56, 0x4E, 0x54, 0x00, 0xDD, 0x0B], stats[:40])
write("fuzz_bus_decoder", "session", exchanges)
write("fuzz_bus_decoder", "stray", bus([], [0xFF, 0x00, 0x13]) + bus([0x30], []))

# --- fuzz_stored_reading: cells as length byte (255 NULL) and bytes --------------------------------------
def cell(b):
    return ([len(b)] if len(b) < 254 else [254, len(b) >> 8, len(b) & 0xFF]) + list(b)


row = [16] + cell(b"r0123456789abcdef0123456789abcdef") + cell(b"TVK000123456") + cell(b"1790000000")
row += cell(b"2026-12-06 09:05:03") + cell(b"bench-pc") + cell(b"V2.17a") + cell(b"15") + cell(b"SN42")
row += cell(revision) + cell(credits) + cell(ident) + cell(setup) + cell(stats) + cell(sensors) + cell(optics)
row += cell(video)
write("fuzz_stored_reading", "whole", row)
write("fuzz_stored_reading", "old-and-short", [9] + cell(b"r1") + cell(b"X") + cell(b"-5") + cell(b"99-99-99 99:99:99")
      + [255, 255] + cell(b"999999999999") + cell(b"") + cell(b"\x01"))
sys.exit(0)
