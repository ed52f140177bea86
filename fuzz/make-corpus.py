#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/ from the byte arrays
and files of the ordinary tests (tests/*.cpp, tests/data). Run once when the tests gain cases
worth seeding; the fuzzers add what they find in their own working folders, not here."""
import hashlib
import os
import re
import struct

here = os.path.dirname(os.path.abspath(__file__))
tests = os.path.join(here, "..", "tests")


def write(target, seeds):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    # Inputs that once crashed a target stay: tools/fuzz-ci.sh runs them on every build.
    for old in os.listdir(folder):
        if not old.startswith("regression-"):
            os.remove(os.path.join(folder, old))
    for name, data in seeds:
        digest = hashlib.sha1(data).hexdigest()[:12]
        with open(os.path.join(folder, f"{name}-{digest}"), "wb") as f:
            f.write(data)


def chunk(data):
    return struct.pack(">H", len(data)) + data


# Art-Net: the datagram layouts of ArtNetEndpointTests and ArtNetPacketTests.
def poll_reply(net, sub, sw_out, num_ports, bind, mac_last):
    p = bytearray(239)
    p[0:8] = b"Art-Net\0"
    p[8:10] = b"\x00\x21"
    p[16], p[17] = 1, 2
    p[18], p[19] = net, sub
    p[26:31] = b"Short"
    p[44:55] = b"A long name"
    p[172], p[173] = num_ports >> 8, num_ports & 0xFF
    p[190] = sw_out
    p[201:207] = bytes([2, 0, 0, 0, 0, mac_last])
    p[211] = bind
    return bytes(p)


def art_dmx(sub_uni, net, length, data_bytes, value):
    head = b"Art-Net\0" + bytes([0x00, 0x50, 0, 14, 0, 0, sub_uni, net, length >> 8, length & 0xFF])
    return head + bytes([value]) * data_bytes


artnet = [
    ("pollreply", poll_reply(0x85, 0x13, 0x24, 0, 0, 0)),
    ("pollreply-300ports", poll_reply(0x85, 0x13, 0x24, 300, 1, 1)),
    ("pollreply-2ports", poll_reply(0, 0, 0, 2, 2, 2)),
    ("pollreply-short", poll_reply(0, 0, 0, 1, 0, 3)[:207]),
    ("dmx-512", art_dmx(0x00, 0, 512, 512, 0x7F)),
    ("dmx-odd", art_dmx(0x34, 5, 3, 3, 0x11)),
    ("dmx-length0", art_dmx(0x01, 0, 0, 0, 0)),
    ("dmx-longer-than-data", art_dmx(0x02, 0, 512, 10, 0x22)),
    ("dmx-universe511", art_dmx(0xFF, 1, 2, 2, 0x33)),
    ("ipprogreply", b"Art-Net\0\x00\xf9\x00\x0e" + bytes(22)),
    ("toddata", b"Art-Net\0\x00\x81\x00\x0e" + bytes(20)),
    ("rdm", b"Art-Net\0\x00\x83\x00\x0e" + bytes(16)),
    ("poll", b"Art-Net\0\x00\x20\x00\x0e\x00\x00"),
    ("not-artnet", b"Art-Nit\0\x00\x21"),
]
write("artnet_rx", artnet)

# Board protocol: the replies of COMPacketTests.
mac = bytes([0x02, 0x5A, 0x44, 0x41, 0x58, 0x01])
full_status = bytes([
    0x00, 0x2C, 0xCD, 0x20, 0x44, 0x34, 0x12, *mac, 0xE1, 0xE2, 0xE3, 0xE4,
    0xFF, 0xFF, 0xFE, 0x00, 0x0A, 0x00, 0x00, 0x15, 0x36, 0x19, 0xE5, 0xE6, 0xE7,
    0x30, 0x19, 0xE8, 0xE9, 0x05, 0x0A, 0x00, 0x00, 0x23, 0x0A, 0x00, 0x00, 0x27, 0x43, 0xCD, 0xAB])
board_replies = [
    ("ok", bytes([0x00, 0x01, 0x97])),
    ("error", bytes([0x00, 0x01, 0x99])),
    ("discover", bytes([0x00, 0x0B, 0xBF]) + mac + bytes([198, 18, 0, 2])),
    ("discover-other", bytes([0x00, 0x0E, 0xBF]) + mac + bytes([0x0A, 1, 2, 3, 0xEE, 0xEE, 0xEE])),
    ("status-full", full_status),
    ("status-13", full_status[:13]),
    ("status-35", full_status[:35]),
    ("models", bytes([0x00, 0x14, 0xD3, 0x08, 0x02, 0x01]) + b"WS2811  \nAPA102\n"),
    ("models-utf8", bytes([0x00, 0x0E, 0xD3, 0x08, 0x01, 0x00]) + "Pixel \u00dc\r\n".encode()),
    ("models-unterminated", bytes([0x00, 0x07, 0xD3, 0x08, 0x01, 0x00]) + b"ABC"),
    ("config-5", bytes([0x00, 0x03, 0xD3, 0x05, 0x04])),
    ("description", bytes([0x00, 0x13, 0xD7]) + b"Z-Dax Hall A  \0xyz"),
    ("description-long-l", bytes([0x00, 0x64, 0xD7]) + b"ABCDE"),
    ("description-cut-utf8", bytes([0x00, 0x08, 0xD7]) + b"Hall \xe2\x82"),
    ("fw-enable-ack", bytes([0x00, 0x04, 0xD5, 0x11, 0x22, 0xA9])),
    ("fw-block-ack", bytes([0x00, 0x0A, 0xD5, 0x11, 0x22, 0xA5, 0x33, 0x44, 0x00, 0x04, 0x01, 0x00])),
    ("fw-block-ack-11", bytes([0x00, 0x09, 0xD5, 0x00, 0x00, 0xA5, 0x00, 0x00, 0x00, 0x04, 0x00])),
    ("fw-final-ack", bytes([0x00, 0x0A, 0xD5, 0x00, 0x00, 0xA7, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00])),
]


def block_ack(offset):
    return bytes([0x00, 0x0A, 0xD5, 0x00, 0x00, 0xA5, 0x00, 0x00]) + struct.pack("<I", offset)


board = [(name, b"\x00" + chunk(d)) for name, d in board_replies]
board += [("fw-" + name, b"\x01" + chunk(d)) for name, d in board_replies if name.startswith("fw") or name == "error"]
board.append(("fw-whole-update", b"\x01" + chunk(board_replies[14][1]) + chunk(block_ack(0))
              + chunk(block_ack(0x400)) + chunk(board_replies[17][1])))
board.append(("fw-error-then-ack", b"\x01" + chunk(board_replies[14][1]) + chunk(bytes([0x00, 0x01, 0x99]))
              + chunk(block_ack(0))))
board.append(("discover-status-models-description", b"\x00" + b"".join(chunk(board_replies[i][1]) for i in (2, 4, 7, 11))))
write("board_rx", board)

# RDM: replies of the simulated fixture (RDMGetSetTests, RDMPortTests) from 4D56:12345678.
fixture = bytes([0x4D, 0x56, 0x12, 0x34, 0x56, 0x78])
controller = bytes([0x4D, 0x56, 0xFF, 0x00, 0x00, 0x00])


def rdm_reply(cc, pid, data, sub=0, response=0):
    body = bytes([0xCC, 0x01, 24 + len(data)]) + controller + fixture + bytes([0, response, 0]) \
        + struct.pack(">HBHB", sub, cc, pid, len(data)) + data
    return body + struct.pack(">H", sum(body) & 0xFFFF)


def step(op, value, data):
    return bytes([op, value]) + chunk(data)


device_info = struct.pack(">HHH4sHBBHHB", 0x0100, 0x1234, 0x0101, bytes([1, 2, 3, 4]), 12, 1, 3, 1, 0, 1)
device_info_subs = struct.pack(">HHH4sHBBHHB", 0x0100, 0x1234, 0x0101, bytes([1, 2, 3, 4]), 12, 1, 3, 1, 2, 1)
GET, SET = 0x21, 0x31
rdm = [
    ("device-info", step(0, 0, rdm_reply(GET, 0x0060, device_info))),
    # The root tells of two sub-devices; the next DEVICE_INFO asks all three records.
    ("device-info-subdevices", step(0, 0, rdm_reply(GET, 0x0060, device_info_subs))
     + step(0, 0, rdm_reply(GET, 0x0060, device_info_subs))
     + step(0x1F, 0, rdm_reply(GET, 0x0060, device_info, 1)) + step(0x1F, 0, rdm_reply(GET, 0x0060, device_info, 2))),
    ("device-info-echo", step(0x40, 0, rdm_reply(GET, 0x0060, device_info))),
    ("device-info-nack", step(0, 0, rdm_reply(GET, 0x0060, b"\x00\x05", response=2))),
    ("model", step(1, 0, rdm_reply(GET, 0x0080, b"MV Spot 300"))),
    ("personalities", step(0, 0, rdm_reply(GET, 0x0060, device_info))
     + step(2, 0, rdm_reply(GET, 0x00E1, b"\x01\x00\x0c8 channels"))
     + step(0x1F, 0, rdm_reply(GET, 0x00E1, b"\x02\x00\x10Sixteen"))
     + step(0x1F, 0, rdm_reply(GET, 0x00E1, b"\x03\x00\x01One"))),
    ("sensor", step(3, 0, rdm_reply(GET, 0x0201, b"\x00\x00\x2a\x00\x10\x00\x50\x00\x30"))),
    ("outpol", step(4, 0, rdm_reply(GET, 0x8004, b"\x01"))),
    ("setup", step(5, 0, rdm_reply(GET, 0xC614, bytes([10, 20, 30])))),
    ("nodmx", step(6, 0, rdm_reply(GET, 0xC600, b"\x00\x03"))),
    ("efm8-id", step(7, 0, rdm_reply(GET, 0xC611, b"\x30\x00\x41"))),
    ("set-address", step(8, 1, rdm_reply(SET, 0x00F0, b""))),
    ("set-personality", step(9, 2, rdm_reply(SET, 0x00E0, b""))),
    ("set-setup", step(5, 0, rdm_reply(GET, 0xC614, bytes([10, 20, 30]))) + step(10, 0, rdm_reply(SET, 0xC614, b""))),
    ("set-nodmx", step(11, 3, rdm_reply(SET, 0xC600, b""))),
    ("set-identify", step(12, 1, rdm_reply(SET, 0x1000, b""))),
    ("garbage-then-reply", step(0x80, 0, b"\xcc\x01\x05\x00" + rdm_reply(GET, 0x0060, device_info))),
]


# DISC_UNIQUE_BRANCH answers: preamble, separator, each byte as (b | 0xAA, b | 0x55), checksum.
def dub(uid, preamble=7, bad=False):
    enc = b"".join(bytes([b | 0xAA, b | 0x55]) for b in uid)
    s = sum(enc) + (1 if bad else 0)
    cs = bytes([(s >> 8) | 0xAA, (s >> 8) | 0x55, (s & 0xFF) | 0xAA, (s & 0xFF) | 0x55])
    return b"\xfe" * preamble + b"\xaa" + enc + cs


mute = rdm_reply(0x11, 0x0002, b"\x00\x00")
rdm.append(("discovery", step(13, 0, b"") + step(0x1F, 0, dub(fixture)) + step(0x1F, 0, mute)))
write("rdm_reply", rdm)
# The first request of a discovery is the unmute, which nothing answers.
unmuted = chunk(b"")
write("rdm_dub", [(name, unmuted + d) for name, d in [
    ("one", chunk(dub(fixture))),
    ("no-preamble", chunk(dub(fixture, 0))),
    ("bad-checksum", chunk(dub(fixture, 7, True))),
    ("collision", chunk(bytes(b | c for b, c in zip(dub(fixture), dub(bytes([0x9A, 0, 0, 0, 0, 2])))))),
    ("two-fixtures", chunk(dub(fixture)) + chunk(mute) + chunk(dub(bytes([0x9A, 0, 0, 0, 0, 2])))),
    ("cut", chunk(dub(fixture)[:15])),
]])

# Firmware files: tests/data and the byte strings of FirmwareTests.
source = open(os.path.join(tests, "FirmwareTests.cpp"), encoding="utf-8").read()
s1_0000 = "S113000000112233445566778899AABBCCDDEEFFF4"
s1_0010 = "S11300100102030405060708090A0B0C0D0E0F1054"
mot = [("fw_board", open(os.path.join(tests, "data", "fw_board.mot"), "rb").read())]
mot += [
    ("two-records-crlf", (s1_0000 + "\r\n" + s1_0010 + "\r\n").encode()),
    ("empty-record", ("S1030020DC\n" + s1_0010 + "\n").encode()),
    ("checksum-off", ("S113000000112233445566778899AABBCCDDEEFFF5\r\n" + s1_0010).encode()),
    ("short-at-end", (s1_0000 + "\r\nS1130010").encode()),
    ("s2-and-crc", b"S214010000DEADBEEFDEADBEEFDEADBEEFDEADBEEF0A\nSA060112345678\n"),
    ("s3", b"S30500000000FA\n"),
    ("overlap", (s1_0000 + "\n" + s1_0000 + "\n").encode()),
]
write("srec_file", mot)
fm8 = [("fw_sections", open(os.path.join(tests, "data", "fw_sections.fm8"), "rb").read())]
fm8 += [
    ("two-records", b"$\x03\x30\x11\x22$\x04\x33\x00\x00\x12"),
    ("zero-length", b"$\x03\x30\x11\x22$\x00$\x04\x33\x00\x00\x12"),
    ("cut-short", b"$\x03\x30\x11\x22$\x04\x33\x00"),
    ("stray-byte", b"$\x03\x30\x11\x22\x00$\x04\x33\x00\x00\x12"),
]
write("fm8_file", fm8)

# Test-sequence files: the XML bodies of TestSequenceFileTests.
text = open(os.path.join(tests, "TestSequenceFileTests.cpp"), encoding="utf-8").read()
bodies = re.findall(r'R"\((.*?)\)"', text, re.S)
seq = [("declared", b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<TEST_SEQ_DATA>\r\n'
        b'  <CUE pageId="1" cueId="1" fadeIn="0.1">\r\n    <CHANNEL chId="1" chValue="255"/>\r\n'
        b'  </CUE>\r\n</TEST_SEQ_DATA>\r\n')]
# What the reader must pass by or refuse: markup of every kind, other encodings, a DTD.
seq += [
    ("markup", b'<?xml version="1.0"?><!--a--><?p?><TEST_SEQ_DATA><![CDATA[<?x?>]]><CUE cueId="5" fadeIn="3">'
     b'<?a?><!--b-->c<CHANNEL chId="2" chValue="4&#50;"><![CDATA[d]]></CHANNEL></CUE><?e?></TEST_SEQ_DATA><!--f-->'),
    ("utf16", b"\xff\xfe" + '<TEST_SEQ_DATA><CUE cueId="5" fadeIn="3"><CHANNEL chId="2" chValue="42"/>'
     '</CUE></TEST_SEQ_DATA>'.encode("utf-16-le")),
    ("latin1", b'<?xml version="1.0" encoding="ISO-8859-1"?><TEST_SEQ_DATA><caf\xe9/><CUE cueId="1"/></TEST_SEQ_DATA>'),
    ("doctype", b'<!DOCTYPE TEST_SEQ_DATA [<!ENTITY a "1"><!ENTITY b "&a;&a;">]><TEST_SEQ_DATA><CUE cueId="&b;"/></TEST_SEQ_DATA>'),
]
for i, body in enumerate(bodies):
    b = body.encode()
    if b.startswith(b"<CUE") or b.startswith(b"<cue") or b.startswith(b"<NOTE"):
        b = b"<?xml version=\"1.0\"?>\n<TEST_SEQ_DATA>" + b + b"</TEST_SEQ_DATA>"
    elif b.startswith(b"pageId") or b.startswith(b"cueId"):
        b = b"<TEST_SEQ_DATA><CUE " + b + b'><CHANNEL chId="1" chValue="1"/></CUE></TEST_SEQ_DATA>'
    elif b.startswith(b"chId"):
        continue
    seq.append((f"case{i:02d}", b))
write("test_sequence", seq)
