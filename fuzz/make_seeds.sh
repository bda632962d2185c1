#!/bin/bash
# Builds the seed corpora of the fuzz targets: make_seeds.sh <normal build dir> <corpus dir>.
# Disc seeds are small images made here (genisoimage, chdman) plus the end-to-end discs of the build.
set -euo pipefail
build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in exe cue disc chd memcard datashard cmdline config snapshot drive tomledit netproto netsession rbmsg netbarrier lanlobby publicip lobbymsg lobbyprobe debugreq debugcmd modmanifest modstate modfingerprint modzip overlaytext; do mkdir -p "$out/$t"; done

# A tiny ISO9660 volume: SYSTEM.CNF naming a small PS-X EXE, and one folder with a file.
mkdir -p "$work/root/DATA"
printf 'BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n' > "$work/root/SYSTEM.CNF"
python3 - "$work/root/MAIN.EXE" <<'PY'
import struct, sys
h = bytearray(2048)
h[0:8] = b"PS-X EXE"
struct.pack_into("<IIIIIIIIII", h, 0x10, 0x80010000, 0, 0x80010000, 2048, 0, 0, 0, 0, 0x801FFF00, 0)
h[0x4C:0x4C+20] = b"Sony Computer Entertainment Inc. for North America area"[:20]
open(sys.argv[1], "wb").write(bytes(h) + bytes(range(256)) * 8)
PY
cp "$work/root/MAIN.EXE" "$out/exe/main.exe"
printf 'hello' > "$work/root/DATA/A.TXT"
genisoimage -quiet -o "$work/small.iso" "$work/root"
# Only the sectors up to the last file are needed.
python3 - "$work/small.iso" "$out/disc/iso" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
end = len(d.rstrip(b"\0")) + 2047 & ~2047
open(sys.argv[2], "wb").write(b"\0" + d[:max(end, 18 * 2048)])
PY
# The same volume as raw Mode 2 frames (sync, header, subheader; no EDC/ECC).
python3 - "$out/disc/iso" "$out/disc/raw" "$work/small.bin" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()[1:]
out = bytearray()
for lba in range(len(d) // 2048):
    a = lba + 150
    bcd = lambda v: (v // 10) * 16 + v % 10
    f = bytearray(2352)
    f[0:12] = b"\x00" + b"\xff" * 10 + b"\x00"
    f[12:16] = bytes([bcd(a // 4500), bcd(a // 75 % 60), bcd(a % 75), 2])
    f[16:24] = b"\x00\x00\x08\x00" * 2
    f[24:24 + 2048] = d[lba * 2048:(lba + 1) * 2048]
    out += f
open(sys.argv[2], "wb").write(b"\x01" + out)
open(sys.argv[3], "wb").write(out)
PY
printf 'FILE "small.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > "$work/small.cue"
chdman createcd -i "$work/small.cue" -o "$out/chd/small.chd" >/dev/null 2>&1
chdman createcd -c none -i "$work/small.cue" -o "$out/chd/small_raw.chd" >/dev/null 2>&1
chdman createcd -c cdzl -i "$work/small.cue" -o "$out/chd/small_zlib.chd" >/dev/null 2>&1
chdman createcd -c cdzs -i "$work/small.cue" -o "$out/chd/small_zstd.chd" >/dev/null 2>&1 || true
for f in "$build"/guest/e2e/discs/*.chd; do [ -f "$f" ] && [ "$(stat -c %s "$f")" -lt 200000 ] && cp "$f" "$out/chd/"; done

# Cue sheets over the files the target lays beside the sheet (a.bin, b.bin, c.iso).
cue=$out/cue
printf 'FILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > "$cue/one"
printf 'FILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:22\nFILE "b.bin" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n' > "$cue/multi"
printf 'REM comment\nCATALOG 0000000000000\nFILE "c.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n' > "$cue/iso"
printf 'FILE A.BIN WAVE\n  TRACK 1 AUDIO\n  FLAGS DCP\n    INDEX 1 0:0:0\n' > "$cue/wave"

# PS-X EXE headers with odd fields.
python3 - "$out/exe" <<'PY'
import struct, sys, os
for name, fields in {"bss": (0x80010000, 0, 0x80010000, 2048, 0, 0, 0x80020000, 0x1000, 0x801FFF00, 0),
                     "big": (0x80010000, 0, 0x801FF000, 0x200000, 0, 0, 0, 0, 0, 0)}.items():
    h = bytearray(2048)
    h[0:8] = b"PS-X EXE"
    struct.pack_into("<IIIIIIIIII", h, 0x10, *fields)
    open(os.path.join(sys.argv[1], name), "wb").write(bytes(h) + b"\0" * 2048)
PY

# Memory cards: a formatted card with one save, and a short file.
python3 - "$out/memcard" <<'PY'
import os, sys
card = bytearray(131072)
def frame(i, b):
    b = bytes(b).ljust(127, b"\0")
    x = 0
    for c in b: x ^= c
    card[i * 128:i * 128 + 128] = b + bytes([x])
frame(0, b"MC")
for i in range(1, 16):
    frame(i, b"\xa0\x00\x00\x00" + b"\x00" * 4 + b"\xff\xff")
frame(1, b"\x51\x00\x00\x00" + (8192).to_bytes(4, "little") + b"\xff\xff" + b"BISLPS-00000GAME")
for i in range(16, 36):
    frame(i, b"\xff\xff\xff\xff" + b"\x00" * 4 + b"\xff\xff")
card[8192:8194] = b"SC"
open(os.path.join(sys.argv[1], "card"), "wb").write(card)
open(os.path.join(sys.argv[1], "short"), "wb").write(card[:8192])
PY

# Data shard: one input range and one output range in RAM.
python3 - "$out/datashard/shard" <<'PY'
import struct, sys
h = bytearray(124)
struct.pack_into("<IIIIIIII", h, 0, 0x31534450, 0x80012340, 100, 0, 1, 1, 4, 4)
body = struct.pack("<II", 0x1000, 4) + b"\0\0\0\0" + struct.pack("<II", 0x2000, 4) + b"abcd"
open(sys.argv[1], "wb").write(bytes(h) + body)
PY

printf -- '--disc\0game.cue\0--renderer\0vulkan\0--memcard-dir\0saves\0--headless' > "$out/cmdline/a"
printf -- 'x.bin\0--bios\0y.bin\0--net-bind\00.0.0.0:7777\0--net-session-id\04294967296\0--renderer' > "$out/cmdline/b"
printf '%s' '{"cmd":"event_ring_dump","id":7,"path":"dumps/ring.json","n":"0x10"}' > "$out/debugreq/a"
printf '%s' '{"cmd":"x","ranges":" 0x80010000 , 0x80020000 ; 16,32 ","count":4096}' > "$out/debugreq/b"
printf '%s' '{"count":70,"seq_lo":"0x10","seq_hi":99,"frame_lo":-1,"newest":1,"addr":"0x1004","tail":5}' > "$out/debugcmd/a"
printf '%s' '{"count":-1,"offset":4294967295,"start":2147483647,"end":-2147483648,"window":0,"tcb":"0x101"}' > "$out/debugcmd/b"

# Configuration files: the first byte picks the reader (see config_fuzz.cpp).
c=$out/config
{ printf '\0'; printf '[game]\nname = "Test"\nexe = "game.exe"\nload_address = "80010000"\nentry_pc = "80010100"\ntext_size = "1000"\nstack_base = "801FFF00"\n[recompiler]\nseeds = "seeds.toml"\n[widescreen]\nenabled = true\n[[recompiler.patch]]\nid = "a"\naddress = "80010000"\nexpected = "0"\nreplacement = "0"\n'; } > "$c/game"
{ printf '\1'; printf '[video]\nscale = 2\nfullscreen = false\naspect = "16:9"\n[audio]\nvolume = 80\n[input]\npad_mode = "analog"\n'; } > "$c/settings"
{ printf '\2'; printf '[Player1]\nCross = X\nCircle = C\nStart = Return\nUp = Up, W\nLeftStickLeft = A\n[Player2]\nCross = Mouse1\n'; } > "$c/keys"
{ printf '\3'; printf '[[entry]]\nsrc_hex = "8240824182428243"\nen = "Hello"\nterm = "nul"\nram_addr = 0x80010000\n[[glyph_label]]\nsrc_hex = "8240"\naddr = 0x80010400\nwidth = 8\nen = "Hi"\n[[vram_patch]]\nsrc_hex = "00000000"\nen_hex = "ffffffff"\nx = 0\ny = 0\nw = 2\nh = 1\n[[msg_sep]]\naddr = 0x80010500\n'; } > "$c/xlate"
{ printf '\4'; printf '[[option]]\nname = "volume"\naddr = "80010000"\nsize = 1\nmin = 0\nmax = 10\n'; } > "$c/options"
{ printf '\5'; printf 'version=1\nvolume=3\nspeed=200\n'; } > "$c/optfile"
{ printf '\6'; printf '[bios]\nname = "open"\nid = "ob"\nrom = "bios.bin"\nload_address = "BFC00000"\nentry_pc = "BFC00000"\ntext_size = "80000"\n'; } > "$c/bios"

# Drive: a command script (GetTN, GetTD, Setmode, Setloc, ReadN, Pause, Play, GetlocP/L, ReadTOC, ReadS)
# followed by a cue sheet over the target's data files.
python3 - "$out/drive" <<'PY'
import os, sys
sheets = {"one": b'FILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n',
          "multi": b'FILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'
                   b'    INDEX 00 00:00:20\n    INDEX 01 00:00:22\nFILE "b.bin" BINARY\n  TRACK 03 AUDIO\n'
                   b'    INDEX 01 00:00:00\n'}
script = bytes([0x13, 0, 0x14, 1, 1, 0x14, 1, 2, 0x14, 1, 0x99, 0x0E, 1, 0xC8, 0x02, 3, 0, 2, 5, 0x06, 0, 0x09, 0,
                0x03, 1, 2, 0x11, 0, 0x10, 0, 0x1E, 0, 0x1B, 0])
for name, sheet in sheets.items():
    open(os.path.join(sys.argv[1], name), "wb").write(bytes([len(script)]) + script + sheet)
PY

# game.toml edits (tomledit): the controller table in its different shapes.
n=0
for v in '[game]\nname = "A"\n[controller]\nanalog = true\n' 'controller.rumble = false\n[game]\nname = "A"\n' \
         'controller = { rumble = false, analog = 1 }\n' '[game]\n[controller.pads]\nn = 2\n' '[[controller]]\nx = 1\n' \
         '# c\n[video]\nscale = 2 # [controller]\ns = """\n[controller]\n"""\n'; do
  printf "$v" > "$out/tomledit/edit$((++n))"
done

# Peer datagrams: one valid datagram of every message type (header, body, FNV-1a-32 trailer).
python3 - "$out/netproto" <<'PY'
import os, struct, sys
def fnv(b):
    h = 0x811C9DC5
    for c in b: h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h
bodies = {1: b"\x01\x02\x04\x00", 2: b"\x01\0\0\0", 3: struct.pack("<I", 0),
          4: struct.pack("<BBHI", 1, 2, 0, 5) + struct.pack("<IH", 6, 8) + bytes(range(8)) + struct.pack("<IH", 7, 0),
          5: struct.pack("<BxxxI", 4, 516), 6: struct.pack("<BHxII", 1, 0, 9, 0xDEADBEEF), 7: b"\x01\0\0\0",
          8: struct.pack("<BBBxIII", 0, 1, 1, 1, 2000, 0x1234), 9: struct.pack("<BxxxIIHxx", 0, 1, 1120, 3) + b"abc",
          10: struct.pack("<BxxxII", 1, 1, 1120), 11: struct.pack("<BBBxII", 0, 2, 1, 4096, 7),
          12: struct.pack("<BBBBII", 1, 2, 1, 1, 4096, 7), 13: struct.pack("<BBIHH", 1, 2, 3, 4, 5),
          20: struct.pack("<BBBBIIIi", 1, 0, 1, 0, 3, 10, 20, -1),
          21: struct.pack("<BBHIIII", 1, 1, 2, 3, 100, 130, 101) + bytes(14),
          22: struct.pack("<BxIIIIII", 1, 3, 100, 1, 1, 2, 3), 23: struct.pack("<BBIIII", 1, 1, 3, 140, 1, 2),
          24: struct.pack("<BxII", 1, 77, 0xABCD), 25: struct.pack("<BxI", 1, 88)}
def datagram(t, body):
    d = struct.pack("<IHI", 0x524E4554, t, 99) + body
    return d + struct.pack("<I", fnv(d))
for t, body in bodies.items():
    open(os.path.join(sys.argv[1], "type%02d" % t), "wb").write(datagram(t, body))
# The session target: seat count and slot, then datagrams each with a 2-byte length (it rewrites magic,
# session id and trailer itself). A guest through a transfer, and a host hearing a guest.
def series(seats, slot, items):
    out = bytes([seats, slot])
    for t, body in items:
        d = datagram(t, body)
        out += struct.pack("<H", len(d)) + d
    return out
chunks = [(9, struct.pack("<BxxxIIHxx", 0, 1, o, min(1120, 3000 - o)) + bytes(min(1120, 3000 - o))) for o in (0, 1120, 2240)]
guest = [(3, bodies[3]), (1, bodies[1]), (4, bodies[4]), (8, struct.pack("<BBBxIII", 0, 1, 1, 1, 3000, 0x1234))] + chunks + \
        [(6, bodies[6]), (5, bodies[5]), (11, bodies[11]), (20, bodies[20]), (21, bodies[21]), (24, bodies[24])]
host = [(2, bodies[2]), (1, struct.pack("<BBBx", 1, 2, 4)), (4, bodies[4]), (10, bodies[10]), (12, bodies[12]), (7, bodies[7])]
open(os.path.join(os.path.dirname(sys.argv[1]), "netsession", "guest"), "wb").write(series(0, 1, guest))
open(os.path.join(os.path.dirname(sys.argv[1]), "netsession", "host"), "wb").write(series(0, 0, host))
PY

# The rollback coordinator (rbmsg): a setup byte (bit 0 the local seat, bits 1..2 digests confirmed through
# 16 or 32, bit 3 the agreed tick 32), then steps, each an operation byte and its fields, a field below 0xC0
# in one byte and any other as 0xC0 and four bytes (see rbmsg_fuzz.cpp). A follower's episode from BEGIN to
# POST; an initiator's episode refused by a NACK and ended by three ABORT copies; a dual initiation; raw
# datagram bytes of each rollback type.
python3 - "$out/rbmsg" <<'PY'
import os, struct, sys
def big(v): return bytes([0xC0]) + struct.pack("<I", v & 0xFFFFFFFF)
def sync(e, a, b, c, slot, kind, flags=0): return bytes([0]) + bytes([e, a, b]) + (big(c) if c >= 0xC0 or c < 0 else bytes([c])) + bytes([slot, kind, flags])
def rows(e, base, target, slot, first, n): return bytes([1, e, base, target, slot, first, n]) + bytes(n)
def baseline(e, load, ready): return bytes([2, e, load, 7, ready])
def post(e, tip): return bytes([3, e, tip, 3, 1])
def resolved(t): return bytes([4, t])
def rewind(t, peer): return bytes([6, t, 2 if peer else 0])
def wait(n=1): return bytes([8, 20]) * n
follow = bytes([0x06]) + sync(9, 38, 32, 36, 1, 1) + rows(9, 32, 36, 1, 0, 5) + wait() + baseline(9, 32, 1) + \
    wait(3) + post(9, 36) + wait(8) + resolved(36)
nack = bytes([0x02]) + rewind(38, True) + wait() + sync(8, 38, 16, 1000, 0, 0) + sync(8, 38, 16, 38, 0, 0) + \
    sync(8, 2, 0, 0, 0, 2) * 3 + wait(2)
dual = bytes([0x0B]) + rewind(34, True) + sync(8, 34, 32, 36, 0, 1) + rows(8, 32, 36, 0, 0, 5) + wait(4) + \
    sync(8, 0, 36, 0, 0, 3) + wait(2)
guest = bytes([0x07]) + sync(8, 38, 32, 100000, 200, 1) + rows(8, 32, 0xBF, 9, 150, 24) + wait(4)
raw = bytes([0x02]) + b"".join(bytes([5 + 9 * k, 40]) + bytes(range(1, 41)) for k in range(6))
for name, data in (("follow", follow), ("nack", nack), ("dual", dual), ("guest", guest), ("raw", raw)):
    open(os.path.join(sys.argv[1], name), "wb").write(data)
PY

# The barrier target: commands of probes and transfers as a host sends them (see netbarrier_fuzz.cpp). Cards
# that differ and arrive, a slot the service refuses, a save blob cut short, a ready probe.
python3 - "$out/netbarrier" <<'PY'
import os, struct, sys
def probe(op, slot, size, value): return bytes([op << 2]) + bytes([slot]) + struct.pack("<II", size, value)
def xfer(op, slot, blob, card=False): return bytes([1 | (op << 2) | (0x10 if card else 0), slot]) + struct.pack("<H", len(blob)) + blob
seeds = {
    "cards": probe(2, 0, 0x40004, 1) + xfer(2, 0, bytes([1, 0, 0, 0]) + bytes(range(256)) * 4, True) + bytes([2, 20]),
    "cards_bad": probe(2, 0, 0x40004, 1) + xfer(2, 0, bytes([7, 0, 0, 0]), True) + xfer(2, 0, bytes(100)),
    "slot200": probe(0, 200, 0, 1005) + probe(1, 200, 64, 9) + xfer(0, 200, bytes(64)),
    "save_cut": probe(0, 3, 0, 1005) + probe(0, 3, 30, 7) + xfer(0, 3, b"BXSP" + bytes(26)),
    "load": probe(1, 2, 40, 7) + xfer(1, 2, b"BXSP" + bytes(36)) + probe(1, 2, 0, 0x4C4F4144) + bytes([3, 5]),
}
for name, data in seeds.items(): open(os.path.join(sys.argv[1], name), "wb").write(data)
PY

# LAN lobby datagrams and a state file of the current layout.
printf 'ZEPH1 BEACON\nLobby\nGame\n0.0.0.0:7777\n1\n4\n1\n3\n2\n4\n1\n' > "$out/lanlobby/beacon"
printf 'ZEPH3 JOIN\nid\nName\npw\nscph1001\n0\n1\n' > "$out/lanlobby/join"
printf 'ZEPH4 UPDATE\n2\n0\n0\n1\nh\nHost\n1\n1\n1\n0\ng\nGuest\n1\n0\n1\n1\n' > "$out/lanlobby/update4"
printf 'ZEPH3 UPDATE\n2\n1\n1\n3\nh\nHost\ng\nGuest\n' > "$out/lanlobby/update3"
printf 'ZEPH1 START\n4\n3\n5\n1\nopenbios\n' > "$out/lanlobby/start"
printf 'L\nG\n10.0.0.2:7777\nHost\nGuest\n0\n0\n\n2\n3\nHost\nGuest\n\nh\ng\n\n' > "$out/lanlobby/statefile"
# Public-address answers (publicip): a bare address, one in a chunked body, a refused status, and a
# number with a leading zero.
printf 'HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n203.0.113.7\n' > "$out/publicip/ok"
printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n203.0.113.7\r\n0\r\n\r\n' > "$out/publicip/chunked"
printf 'HTTP/1.1 404 Not Found\r\n\r\n1.2.3.4' > "$out/publicip/missing"
printf 'HTTP/1.1 200 OK\r\n\r\n03.0.112.7' > "$out/publicip/leading_zero"
# Online lobby server messages (lobbymsg): the first byte is what the player did before (bits 0-1 the
# identity, 2-3 none/create/join/join with a LAN bind, 4-5 the address the server was reached at, 6 four
# seats and a named server, 7 ICE signals taken and a BIOS offer), then one message a line, in the shapes
# the lobby server of the tests sends.
python3 - "$out/lobbymsg" <<'PY'
import json, os, sys
caps = {"v": 1, "aspect_num": 4, "aspect_den": 3, "input_delay": 3, "input_prediction": 6, "bios_hle": False,
        "force_input_relay": False, "force_turn": False, "rollback": True, "language": "en", "session_bios": "scph1001"}
def seats(*ids, ready=True, offer=True):
    out = []
    for i, pid in enumerate(ids):
        s = {"slot": i, "player_id": pid, "display_name": "N" + pid, "ready": ready}
        if offer: s["bios_offer"] = {"v": 1, "prefer": "openbios" if i else "scph1001", "can_openbios": True, "can_scph1001": True}
        out.append(s)
    return out
def lobby(op, **kw):
    d = {"op": op, "lobby_id": "L1", "session_id": 1005, "host_endpoint": "198.51.100.2:7777", "guest_endpoint": "",
         "player_count": 1, "max_slots": 2, "host_player_id": "P1", "slots": seats("P1")}
    d.update(kw)
    return d
turn_ok = {"op": "turn_credentials", "ok": True, "stun_host": "127.0.0.1", "stun_port": 3478, "turn_host": "127.0.0.1",
           "turn_port": 3478, "username": "1700000000:P1", "password": "s3cr3t", "ttl_secs": 600}
listing = {"op": "lobby_list", "lobbies": [
    {"lobby_id": "L1", "name": "Room", "game_name": "Game", "game_version": "1.0", "player_count": 1, "max_slots": 2,
     "has_password": True, "host_endpoint": "127.0.0.1:7777", "lan_endpoints": ["192.168.1.4:7777", "10.0.0.2:7777"]},
    {"lobby_id": "L2", "name": "Dev", "game_name": "Game", "player_count": 3, "max_slots": 4, "has_password": False,
     "host_endpoint": "localhost:7790", "lan_endpoints": []},
    {"lobby_id": "L3", "name": "Other", "game_name": "Other", "game_version": "2.0", "host_endpoint": ""}]}
seeds = {
    "list": (0x01, [{"op": "welcome", "player_id": "P2"}, turn_ok, listing, listing]),
    "host": (0x05, [{"op": "welcome", "player_id": "P1"}, turn_ok, lobby("created", local_slot=0, match_caps=caps),
                    lobby("lobby_update", player_count=2, all_ready=True, slots=seats("P1", "P2")),
                    {"op": "signal", "type": 102, "flag": 0, "text": "80", "from_player_id": "P2"},
                    lobby("launch", player_count=2, guest_endpoint="203.0.113.9:7778", transport="udp",
                          relay_endpoint="127.0.0.1:9000", slots=seats("P1", "P2"))]),
    "guest": (0x99, [{"op": "welcome", "player_id": "P2"},
                     lobby("joined", local_slot=1, player_count=2, guest_endpoint="203.0.113.9:7778", slots=seats("P1", "P2")),
                     {"op": "signal", "type": 1, "flag": 1, "text": "v=0 ice-ufrag:abcd", "from_player_id": "P1"},
                     {"op": "signal", "type": 3, "flag": 0, "text": "candidate:1 1 UDP 2130706431 192.168.1.4 7777 typ host",
                      "from_player_id": "P1"},
                     lobby("launch", player_count=2, guest_endpoint="203.0.113.9:7778", transport="udp",
                           slots=seats("P1", "P2"), match_caps=caps),
                     {"op": "error", "code": "rate_limited"}, {"op": "left"}]),
    "mesh": (0x45, [{"op": "welcome", "player_id": "P1"}, lobby("created", local_slot=0, max_slots=4),
                    lobby("lobby_update", player_count=4, max_slots=4, all_ready=True, slots=seats("P1", "P2", "P3", "P4")),
                    lobby("launch", player_count=4, max_slots=4, transport="ice_p2p", slots=seats("P1", "P2", "P3", "P4"))]),
    "fulllist": (0x03, [{"op": "lobby_list", "lobbies": [
        {"lobby_id": "L%d" % i, "host_endpoint": "127.0.0.%d:7" % (i + 1), "lan_endpoints": ["10.0.0.%d:7" % i, "x"]}
        for i in range(33)]}]),
    "errors": (0x2a, [{"op": "error", "code": "full"}, lobby("joined", local_slot=1), {"op": "error", "code": "bad_password"},
                      {"op": "turn_credentials", "ok": False, "error": "no_turn"}, {"op": "kicked"}, {"op": "lobby_closed"}]),
    "outofrange": (0x09, [dict(turn_ok, turn_port=70000), dict(turn_ok, stun_port=0),
                          lobby("joined", local_slot=2147483647, slots=[{"slot": 2147483647, "player_id": "P2"},
                                                                        {"slot": -1, "player_id": "P3"}, 1, 2, {"player_id": "P4"}]),
                          lobby("lobby_update", slots=seats("P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"))]),
}
for name, (setup, messages) in seeds.items():
    lines = "\n".join(json.dumps(m, separators=(",", ":")) for m in messages)
    open(os.path.join(sys.argv[1], name), "wb").write(bytes([setup]) + lines.encode())
# A message that does not parse, and one the server cut short.
open(os.path.join(sys.argv[1], "broken"), "wb").write(b'\x09{"op":"kicked", "broken\n{"op":"joined","lobby_id":"L1","slots":[{"slot":0,')
PY
# Measurement datagrams (lobbyprobe): a byte saying whether the probe knows its peer, then records of a
# reader byte (0 the LAN beacon listener, 1 the round-trip probe), a 16-bit length and the datagram.
python3 - "$out/lobbyprobe" <<'PY'
import os, struct, sys
def rec(reader, text): return bytes([reader]) + struct.pack(">H", len(text)) + text
seeds = {
    "announce": b"\x00" + rec(0, b"RNETBC1\nANNOUNCE\nL1\n192.168.1.4:7777\nGame\n") + rec(0, b"RNETBC1\nANNOUNCE\nL2\n10.0.0.2:7790\n\n")
                + rec(0, b"RNETBC1\nANNOUNCE\nL1\n8.8.8.8:7777\nGame\n"),
    "ping": b"\x01" + rec(1, b"RNETDJ1\nPING\n123456\n") + rec(1, b"RNETDJ1\nPING\n") + rec(1, b"RNETDJ1\nPONG\n5000\n"),
    "stranger": b"\x00" + rec(1, b"RNETDJ1\nPING\n1\n") * 9 + rec(1, b"RNETDJ1\nPONG\n18446744073709551615\n"),
}
for name, data in seeds.items(): open(os.path.join(sys.argv[1], name), "wb").write(data)
PY

# Snapshot sections: every module, the mutating mode.
for m in 0 1 2 3 4 5 6 7; do printf "\\x0$m\\x01" > "$out/snapshot/m$m"; printf "\\x0$m\\x03abc" > "$out/snapshot/t$m"; done
# Mod manifests (modmanifest): a feature-style package using every table, and a legacy package with a
# derived disc. The target lays pay.bin ("tessaly overlay payload" and a line feed) beside the manifest.
python3 - "$out/modmanifest" <<'PY'
import hashlib, os, sys
pay = hashlib.sha256(b"tessaly overlay payload\n").hexdigest()
head = ('format_version = %d\nid = "demo"\nversion = "1.2.0-rc.1"\nname = "Demo"\nsource_url = "https://example.org"\n'
        'author_link = [{name = "site", url = "https://example.org"}]\nconflicts = ["other"]\n'
        '[[target]]\ngame_id = "*"\ndisc_sha256 = "' + "d" * 64 + '"\n[[dependency]]\nid = "base"\nversion = "^1.0.0"\n')
feature = head % 5 + """[[feature]]
id = "core"
name = "Core"
default_enabled = true
[[feature]]
id = "extra"
name = "Extra"
[[option]]
feature = "core"
id = "lo"
label = "Low"
type = "integer"
min = 0
max = 100
step = 2
default = 2
[[option]]
feature = "core"
id = "hi"
label = "High"
type = "integer"
min = 0
max = 100
default = 50
[[option]]
feature = "core"
id = "on"
label = "On"
type = "boolean"
default = "true"
[[option]]
feature = "extra"
id = "mode"
label = "Mode"
type = "choice"
default = "fast"
choice = [{value = "fast", label = "Fast"}, {value = "slow", label = "Slow"}]
[[resource]]
feature = "extra"
id = "art"
label = "Artwork"
format = "folder"
required = true
[[constraint]]
feature = "core"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["lo", "hi"]
[[constraint]]
feature = "core"
kind = "requires_feature"
requires_feature = "extra"
requires_option = "mode"
requires_value = "fast"
[[patch]]
feature = "core"
target = "main_exe"
address = 0x80010000
expected = "0800083c 08000835"
replace_from = {option = "hi", encoding = "mips_lui_ori_u32", omit_when_default = true}
[[patch]]
feature = "core"
target = "disc_user"
offset = 4096
expected = "00000000"
fields = [{offset = 0, replace = "aa"}, {offset = 2, option = "lo", encoding = "u16le", addend = 1}]
when_integer = {option = "lo", op = "ge", value = 4}
when = {on = "true"}
[[patch]]
feature = "core"
target = "disc"
offset = 2350
expected = "0000"
replace = "1111"
order = 9
[[overlay]]
feature = "extra"
target = "disc_raw"
offset = 0
file = "pay.bin"
sha256 = "PAYLOAD"
when_feature = {package = "base", feature = "core", enabled = false}
[[plugin]]
feature = "core"
id = "speedup"
when_option = "on"
when_value = "true"
""".replace("PAYLOAD", pay)
legacy = head % 1 + """[[option]]
id = "v"
label = "V"
type = "boolean"
[[patch]]
target = "main_exe"
address = 256
expected = "00"
replace = "01"
[[derived_disc]]
patch = "disc.vcdiff"
patch_sha256 = "BBBB"
output_size = 4096
output_sha256 = "CCCC"
when_option = "v"
when_value = "true"
""".replace("BBBB", "b" * 64).replace("CCCC", "c" * 64)
# A payload name with a NUL inside, and the same feature and option twice.
nul = feature.replace('file = "pay.bin"', 'file = "pay.bin\\u0000x"')
duplicate = feature.replace('id = "extra"\nname = "Extra"', 'id = "core"\nname = "Again"').replace('id = "hi"', 'id = "lo"')
for name, text in {"feature": feature, "legacy": legacy, "nul": nul, "duplicate": duplicate}.items():
    open(os.path.join(sys.argv[1], name), "w").write(text)
PY

# Mod selection files (modstate).
printf 'format_version = 2\n\n[[package]]\nid = "demo"\nversion = "1.0.0"\nenabled = true\n[package.values]\nspeed = "7"\n\n[[feature]]\npackage_id = "demo"\nid = "core"\nenabled = false\n[feature.values]\n"with.dot" = "a\\"b\\\\c\\n\\u0001"\nn = 3\n[feature.resources]\nart = "/p/a b.png"\n' > "$out/modstate/v2"
printf 'format_version = 1\n[[package]]\nid = "old"\nvalues = { on = true, n = -4 }\n[[feature]]\npackage_id = "old"\nid = "x"\nenabled = true\n' > "$out/modstate/v1"

# Mod fingerprints (modfingerprint): cue sheets, and a range header over a small raw image.
printf '\0FILE "disc.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > "$out/modfingerprint/cue"
printf '\0  file disc.bin BINARY\r\nFILE "other.bin" BINARY\n' > "$out/modfingerprint/cue2"
python3 - "$out/modfingerprint/range" <<'PY'
import struct, sys
frames = bytes(2352 * 3)
open(sys.argv[1], "wb").write(b"\x01\x01" + struct.pack("<QI", 2048 + 100, 3000) + frames)
PY

# Mod archives (modzip): raw deflate streams of each block type after 0 and their 3-byte size, and ZIP
# archives of stored and deflated entries, a folder and a comment after 1.
python3 - "$out/modzip" <<'PY'
import io, os, struct, sys, warnings, zipfile, zlib
text = b"".join(b"sector %d overlay guard\n" % (i * 7919 % 1000) for i in range(400))
runs = b"a" * 3000 + b"b" + b"ab" * 500
for name, data, level, strategy in [("fixed", text, 6, zlib.Z_FIXED), ("dynamic", text, 9, zlib.Z_DEFAULT_STRATEGY),
                                     ("stored", text[:2000], 0, zlib.Z_DEFAULT_STRATEGY), ("rle", runs, 6, zlib.Z_RLE)]:
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    stream = c.compress(data) + c.flush()
    open(os.path.join(sys.argv[1], "deflate_" + name), "wb").write(b"\0" + struct.pack("<I", len(data))[:3] + stream)
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr(zipfile.ZipInfo("manifest.toml"), b'format_version = 5\nid = "a"\nversion = "1.0.0"\n', zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("data/"), b"")
    z.writestr(zipfile.ZipInfo("data/payload.bin"), bytes(range(256)) * 4, zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("docs\\readme.txt"), text[:1500], zipfile.ZIP_DEFLATED)
    z.comment = b"seed archive"
open(os.path.join(sys.argv[1], "archive"), "wb").write(b"\1" + buf.getvalue())
# A name that a NUL would end at the manifest's (zipfile cuts names at a NUL, so it is put in afterwards),
# and the manifest twice.
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr(zipfile.ZipInfo("manifest.toml"), b'format_version = 5\nid = "a"\n', zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("manifest.toml#junk"), b"format_version = 1\n", zipfile.ZIP_STORED)
open(os.path.join(sys.argv[1], "archive_nul"), "wb").write(b"\1" + buf.getvalue().replace(b"manifest.toml#", b"manifest.toml\0"))
buf = io.BytesIO()
with warnings.catch_warnings(), zipfile.ZipFile(buf, "w") as z:
    warnings.simplefilter("ignore")
    z.writestr(zipfile.ZipInfo("manifest.toml"), b'format_version = 5\nid = "a"\n', zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("manifest.toml"), b'format_version = 5\nid = "b"\n', zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("x/../manifest.toml"), b"", zipfile.ZIP_STORED)
open(os.path.join(sys.argv[1], "archive_duplicate"), "wb").write(b"\1" + buf.getvalue())
PY

# Overlay set-up and autocompile texts (overlaytext): an env file, a quoted command line, a compile run's
# output with its result line, and a SYSTEM.CNF.
printf '# captures\nPSX_OVERLAY_CAPTURES = "a b.json"\nPSX_OVERLAY_CAPTURE_ROOT=\047caps\047\n' > "$out/overlaytext/env"
printf '"C:/Program Files/py.exe" -3 "tools/compile overlays.py" --recompiler=tools/x "" a\\b' > "$out/overlaytext/cmd"
printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=12\nPSX_SHARD_PUBLISHED /c/x.dll\nlog: PSX_SHARD_RESULT ok=1 failed=0 skipped=0 note\n' > "$out/overlaytext/out"
printf 'BOOT = cdrom:\\SLUS_905.17;1\r\nTCB = 4\r\n' > "$out/overlaytext/cnf"

echo "seeds in $out"
