#!/usr/bin/env python3
"""Reference model of the GTE commands, written straight from the command formulas (Python integers,
no code shared with the runtime). It prints the C++ case table of gte_ops_test.cpp: for every case the
instruction, the canonical input words that are not zero and the output words that differ from the
input (FLAG always listed).

Regenerate the table with:  python3 tests/devices/gte_reference.py > /tmp/cases.inc
and paste it between the GENERATED markers of gte_ops_test.cpp.
"""
import random


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def u32(v):
    return v & 0xFFFFFFFF


def lo(v):
    return s16(v)


def hi(v):
    return s16(v >> 16)


def pack(a, b):
    return (a & 0xFFFF) | ((b & 0xFFFF) << 16)


def unr(i):
    return max(0, (0x40000 // (i + 0x100) + 1) // 2 - 0x101)


def rgb15(ir1, ir2, ir3):
    def c(v):
        if v <= 0:
            return 0
        return min(v >> 7, 31)
    return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10)


def lzcr(v):
    v &= 0xFFFFFFFF
    top = v >> 31
    n = 0
    for bit in range(31, -1, -1):
        if (v >> bit) & 1 == top:
            n += 1
        else:
            break
    return n


MATRIX_NAMES = [["RT11", "RT12", "RT13", "RT21", "RT22", "RT23", "RT31", "RT32", "RT33"],
                ["L11", "L12", "L13", "L21", "L22", "L23", "L31", "L32", "L33"],
                ["LR1", "LR2", "LR3", "LG1", "LG2", "LG3", "LB1", "LB2", "LB3"]]


class Gte:
    def __init__(self, data, ctrl):
        d, c = data, ctrl
        r = {}
        for i in range(3):
            r["VX%d" % i] = lo(d[2 * i])
            r["VY%d" % i] = hi(d[2 * i])
            r["VZ%d" % i] = lo(d[2 * i + 1])
        r["RGBC"] = d[6]
        r["OTZ"] = d[7] & 0xFFFF
        for i in range(4):
            r["IR%d" % i] = s16(d[8 + i])
            r["SZ%d" % i] = d[16 + i] & 0xFFFF
            r["MAC%d" % i] = s32(d[24 + i])
        for i in range(3):
            r["SXY%d" % i] = d[12 + i]
            r["RGB%d" % i] = d[20 + i]
        r["LZCS"] = d[30]
        for base, names in zip((0, 8, 16), MATRIX_NAMES):
            words = c[base:base + 5]
            halves = []
            for w in words[:4]:
                halves += [lo(w), hi(w)]
            halves.append(lo(words[4]))
            for n, v in zip(names, halves):
                r[n] = v
        for i, n in enumerate(("TRX", "TRY", "TRZ")):
            r[n] = s32(c[5 + i])
        for i, n in enumerate(("RBK", "GBK", "BBK")):
            r[n] = s32(c[13 + i])
        for i, n in enumerate(("RFC", "GFC", "BFC")):
            r[n] = s32(c[21 + i])
        r["OFX"] = s32(c[24])
        r["OFY"] = s32(c[25])
        r["H"] = c[26] & 0xFFFF
        r["DQA"] = s16(c[27])
        r["DQB"] = s32(c[28])
        r["ZSF3"] = s16(c[29])
        r["ZSF4"] = s16(c[30])
        r["FLAG"] = 0
        self.r = r

    def words(self):
        r = self.r
        d = [0] * 32
        c = [0] * 32
        for i in range(3):
            d[2 * i] = pack(r["VX%d" % i], r["VY%d" % i])
            d[2 * i + 1] = r["VZ%d" % i] & 0xFFFF
            d[12 + i] = u32(r["SXY%d" % i])
            d[20 + i] = u32(r["RGB%d" % i])
        d[6] = u32(r["RGBC"])
        d[7] = r["OTZ"] & 0xFFFF
        for i in range(4):
            d[8 + i] = u32(s16(r["IR%d" % i]))
            d[16 + i] = r["SZ%d" % i] & 0xFFFF
            d[24 + i] = u32(r["MAC%d" % i])
        d[15] = d[14]
        d[23] = 0
        d[28] = d[29] = rgb15(r["IR1"], r["IR2"], r["IR3"])
        d[30] = u32(r["LZCS"])
        d[31] = lzcr(r["LZCS"])
        for base, names in zip((0, 8, 16), MATRIX_NAMES):
            v = [r[n] for n in names]
            c[base + 0] = pack(v[0], v[1])
            c[base + 1] = pack(v[2], v[3])
            c[base + 2] = pack(v[4], v[5])
            c[base + 3] = pack(v[6], v[7])
            c[base + 4] = v[8] & 0xFFFF
        for i, n in enumerate(("TRX", "TRY", "TRZ")):
            c[5 + i] = u32(r[n])
        for i, n in enumerate(("RBK", "GBK", "BBK")):
            c[13 + i] = u32(r[n])
        for i, n in enumerate(("RFC", "GFC", "BFC")):
            c[21 + i] = u32(r[n])
        c[24] = u32(r["OFX"])
        c[25] = u32(r["OFY"])
        c[26] = r["H"] & 0xFFFF
        c[27] = u32(r["DQA"])
        c[28] = u32(r["DQB"])
        c[29] = u32(r["ZSF3"])
        c[30] = u32(r["ZSF4"])
        c[31] = r["FLAG"]
        return d, c

    # ---- helpers ----
    def flag(self, bit):
        self.r["FLAG"] |= 1 << bit

    def sat(self, v, lo_, hi_, bit):
        if v < lo_:
            if bit is not None:
                self.flag(bit)
            return lo_
        if v > hi_:
            if bit is not None:
                self.flag(bit)
            return hi_
        return v

    def ir_from_mac(self, lm):
        low = 0 if lm else -0x8000
        for i, bit in ((1, 24), (2, 23), (3, 22)):
            self.r["IR%d" % i] = self.sat(self.r["MAC%d" % i], low, 0x7FFF, bit)

    def push_colour(self):
        r = self.r
        rr = self.sat(r["MAC1"] >> 4, 0, 255, 21)
        gg = self.sat(r["MAC2"] >> 4, 0, 255, 20)
        bb = self.sat(r["MAC3"] >> 4, 0, 255, 19)
        code = (r["RGBC"] >> 24) & 0xFF
        r["RGB0"], r["RGB1"] = r["RGB1"], r["RGB2"]
        r["RGB2"] = (code << 24) | (bb << 16) | (gg << 8) | rr

    def matrix_rows(self, names):
        r = self.r
        return [[r[names[3 * i + j]] for j in range(3)] for i in range(3)]

    def light_transform(self, vec, lm):
        L = self.matrix_rows(MATRIX_NAMES[1])
        for i in range(3):
            self.r["MAC%d" % (i + 1)] = s32(sum(L[i][j] * vec[j] for j in range(3)) >> 12)
        self.ir_from_mac(lm)

    def light_colour(self, lm):
        r = self.r
        C = self.matrix_rows(MATRIX_NAMES[2])
        bk = [r["RBK"], r["GBK"], r["BBK"]]
        ir = [r["IR1"], r["IR2"], r["IR3"]]
        for i in range(3):
            r["MAC%d" % (i + 1)] = s32((bk[i] * 4096 + sum(C[i][j] * ir[j] for j in range(3))) >> 12)
        self.ir_from_mac(lm)

    def towards_far(self, base, sh, lm):
        r = self.r
        fc = [r["RFC"], r["GFC"], r["BFC"]]
        for i, bit in ((0, 24), (1, 23), (2, 22)):
            t = self.sat(((fc[i] << 12) - base[i]) >> sh, -0x8000, 0x7FFF, bit)
            r["MAC%d" % (i + 1)] = s32((base[i] + t * r["IR0"]) >> sh)
        self.ir_from_mac(lm)

    def depth_cue_ir(self, sh, lm):
        r = self.r
        self.towards_far([r["IR1"] << 12, r["IR2"] << 12, r["IR3"] << 12], sh, lm)

    def colour_out(self, lm):
        r = self.r
        col = [r["RGBC"] & 0xFF, (r["RGBC"] >> 8) & 0xFF, (r["RGBC"] >> 16) & 0xFF]
        for i, bit in ((0, 24), (1, 23), (2, 22)):
            m = (col[i] * r["IR%d" % (i + 1)]) >> 8
            r["MAC%d" % (i + 1)] = s32(m)
            if lm and m < 0:
                m = 0
                self.flag(bit)
            r["IR%d" % (i + 1)] = m
        self.push_colour()

    def divide(self):
        r = self.r
        sz3, h = r["SZ3"], r["H"]
        if h >= 2 * sz3:
            self.flag(17)
            return 0x1FFFF
        k = 0
        while not (sz3 << k) & 0x8000:
            k += 1
        d = sz3 << k
        u = unr((d - 0x7FC0) >> 7) + 0x101
        e = 0x20000 + ((0x80 - d * u) >> 8)
        f = (e * u + 0x80) >> 8
        return min(((h << k) * f + 0x8000) >> 16, 0x1FFFF)

    def project(self, i, sh, lm, last):
        r = self.r
        v = [r["VX%d" % i], r["VY%d" % i], r["VZ%d" % i]]
        R = self.matrix_rows(MATRIX_NAMES[0])
        tr = [r["TRX"], r["TRY"], r["TRZ"]]
        S = [tr[k] * 0x1000 + sum(R[k][j] * v[j] for j in range(3)) for k in range(3)]
        for k in range(3):
            r["MAC%d" % (k + 1)] = s32(S[k] >> sh)
        z = s32(S[2] >> 12)
        low = 0 if lm else -0x8000
        r["IR1"] = self.sat(r["MAC1"], low, 0x7FFF, 24)
        r["IR2"] = self.sat(r["MAC2"], low, 0x7FFF, 23)
        r["IR3"] = self.sat(r["MAC3"], low, 0x7FFF, None)
        if z < -0x8000 or z > 0x7FFF:
            self.flag(22)
        r["SZ0"], r["SZ1"], r["SZ2"] = r["SZ1"], r["SZ2"], r["SZ3"]
        r["SZ3"] = self.sat(z, 0, 0xFFFF, 18)
        n = self.divide()
        X = r["OFX"] + r["IR1"] * n
        Y = r["OFY"] + r["IR2"] * n
        sx = self.sat(X >> 16, -0x400, 0x3FF, 14)
        sy = self.sat(Y >> 16, -0x400, 0x3FF, 13)
        r["SXY0"], r["SXY1"] = r["SXY1"], r["SXY2"]
        r["SXY2"] = pack(sx, sy)
        if last:
            M = r["DQA"] * n + r["DQB"]
            r["MAC0"] = s32(M)
            if M > 0x7FFFFFFF:
                self.flag(16)
                self.flag(12)
                r["IR0"] = 0x1000
            elif M < -0x80000000:
                self.flag(15)
                self.flag(12)
                r["IR0"] = 0
            else:
                r["IR0"] = self.sat(M >> 12, 0, 0x1000, 12)

    def mac0_checked(self, v):
        if v > 0x7FFFFFFF:
            self.flag(16)
        elif v < -0x80000000:
            self.flag(15)
        self.r["MAC0"] = s32(v)

    def avsz(self, zsf, total):
        r = self.r
        m = zsf * total
        r["MAC0"] = s32(m)
        if m > 0x7FFFFFFF:
            self.flag(18)
            self.flag(16)
            r["OTZ"] = 0xFFFF
        elif m < -0x80000000:
            self.flag(18)
            self.flag(15)
            r["OTZ"] = 0
        else:
            r["OTZ"] = self.sat(m >> 12, 0, 0xFFFF, 18)

    def run(self, instr):
        r = self.r
        sh = 12 if instr & (1 << 19) else 0
        lm = bool(instr & (1 << 10))
        cmd = instr & 0x3F
        vec = lambda i: [r["VX%d" % i], r["VY%d" % i], r["VZ%d" % i]]
        if cmd == 0x01:
            self.project(0, sh, lm, True)
        elif cmd == 0x30:
            self.project(0, sh, lm, False)
            self.project(1, sh, lm, False)
            self.project(2, sh, lm, True)
        elif cmd == 0x06:
            sx = [lo(r["SXY%d" % i]) for i in range(3)]
            sy = [hi(r["SXY%d" % i]) for i in range(3)]
            self.mac0_checked(sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]))
        elif cmd == 0x0C:
            d1, d2, d3 = r["RT11"], r["RT22"], r["RT33"]
            i1, i2, i3 = r["IR1"], r["IR2"], r["IR3"]
            r["MAC1"] = s32((d2 * i3 - d3 * i2) >> sh)
            r["MAC2"] = s32((d3 * i1 - d1 * i3) >> sh)
            r["MAC3"] = s32((d1 * i2 - d2 * i1) >> sh)
            self.ir_from_mac(lm)
        elif cmd == 0x10:
            c = r["RGBC"]
            self.towards_far([(c & 0xFF) << 16, ((c >> 8) & 0xFF) << 16, ((c >> 16) & 0xFF) << 16], sh, lm)
            self.push_colour()
        elif cmd == 0x2A:
            for c in (r["RGB0"], r["RGB1"], r["RGB2"]):
                self.towards_far([(c & 0xFF) << 16, ((c >> 8) & 0xFF) << 16, ((c >> 16) & 0xFF) << 16], sh, lm)
                self.push_colour()
        elif cmd == 0x29:
            c = r["RGBC"]
            col = [c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF]
            base = []
            for i, bit in ((0, 24), (1, 23), (2, 22)):
                p = col[i] * r["IR%d" % (i + 1)]
                if lm and p < 0:
                    self.flag(bit)
                    base.append(0)
                else:
                    base.append((p >> 8) << 12)
            self.towards_far(base, sh, lm)
            self.push_colour()
        elif cmd == 0x11:
            self.depth_cue_ir(sh, lm)
            self.push_colour()
        elif cmd == 0x12:
            msel, vsel, tsel = (instr >> 17) & 3, (instr >> 15) & 3, (instr >> 13) & 3
            M = self.matrix_rows(MATRIX_NAMES[msel]) if msel < 3 else [[0] * 3] * 3
            V = vec(vsel) if vsel < 3 else [r["IR1"], r["IR2"], r["IR3"]]
            T = [[r["TRX"], r["TRY"], r["TRZ"]], [r["RBK"], r["GBK"], r["BBK"]],
                 [r["RFC"], r["GFC"], r["BFC"]], [0, 0, 0]][tsel]
            for i in range(3):
                S = T[i] * 0x1000 + sum(M[i][j] * V[j] for j in range(3))
                if sh:
                    r["MAC%d" % (i + 1)] = s32(S >> 12)
                else:
                    if S > (1 << 35) - 1:
                        self.flag(30 - i)
                    elif S < -(1 << 35):
                        self.flag(27 - i)
                    r["MAC%d" % (i + 1)] = s32(S)
            self.ir_from_mac(lm)
        elif cmd in (0x1E, 0x20, 0x1B, 0x3F, 0x13, 0x16):
            count = 3 if cmd in (0x20, 0x3F, 0x16) else 1
            for i in range(count):
                self.light_transform(vec(i), lm)
                self.light_colour(lm)
                if cmd in (0x1E, 0x20):
                    self.push_colour()
                elif cmd in (0x1B, 0x3F):
                    self.colour_out(lm)
                else:
                    self.depth_cue_ir(sh, lm)
                    self.colour_out(lm)
        elif cmd == 0x1C:
            self.light_colour(lm)
            self.colour_out(lm)
        elif cmd == 0x14:
            self.light_colour(lm)
            self.depth_cue_ir(sh, lm)
            self.colour_out(lm)
        elif cmd == 0x28:
            for i in (1, 2, 3):
                r["MAC%d" % i] = s32((r["IR%d" % i] ** 2) >> sh)
            self.ir_from_mac(lm)
        elif cmd == 0x3D:
            for i in (1, 2, 3):
                r["MAC%d" % i] = s32((r["IR0"] * r["IR%d" % i]) >> sh)
            self.ir_from_mac(lm)
            self.push_colour()
        elif cmd == 0x3E:
            for i in (1, 2, 3):
                r["MAC%d" % i] = s32(((r["MAC%d" % i] << sh) + r["IR0"] * r["IR%d" % i]) >> sh)
            self.ir_from_mac(lm)
            self.push_colour()
        elif cmd == 0x2D:
            self.avsz(r["ZSF3"], r["SZ1"] + r["SZ2"] + r["SZ3"])
        elif cmd == 0x2E:
            self.avsz(r["ZSF4"], r["SZ0"] + r["SZ1"] + r["SZ2"] + r["SZ3"])
        else:
            raise ValueError("undefined command")
        if r["FLAG"] & 0x7F87E000:
            r["FLAG"] |= 1 << 31


SF = 1 << 19
LM = 1 << 10


def mvmva(m, v, t):
    return 0x12 | (m << 17) | (v << 15) | (t << 13)


def random_state(rng, wild):
    """Canonical input words: plausible magnitudes, or any 32-bit values when wild."""
    if wild:
        d = [rng.getrandbits(32) for _ in range(32)]
        c = [rng.getrandbits(32) for _ in range(32)]
    else:
        def h(mag):
            return rng.randint(-mag, mag) & 0xFFFF
        d = [0] * 32
        c = [0] * 32
        for i in range(3):
            d[2 * i] = h(0x400) | (h(0x400) << 16)
            d[2 * i + 1] = h(0x400)
        d[6] = rng.getrandbits(32)
        d[7] = rng.getrandbits(16)
        d[8] = rng.randint(0, 0x1000)
        for i in (9, 10, 11):
            d[i] = h(0x1800)
        for i in (12, 13, 14):
            d[i] = h(0x300) | (h(0x200) << 16)
        for i in (16, 17, 18, 19):
            d[i] = rng.randint(0, 0xFFFF)
        for i in (20, 21, 22):
            d[i] = rng.getrandbits(32)
        for i in (24, 25, 26, 27):
            d[i] = rng.randint(-0x80000, 0x80000) & 0xFFFFFFFF
        d[30] = rng.getrandbits(32)
        for base in (0, 8, 16):
            for k in range(4):
                c[base + k] = h(0x1400) | (h(0x1400) << 16)
            c[base + 4] = h(0x1400)
        c[5] = rng.randint(-0x400, 0x400) & 0xFFFFFFFF
        c[6] = rng.randint(-0x400, 0x400) & 0xFFFFFFFF
        c[7] = rng.randint(0x200, 0x2000)
        for i in (13, 14, 15, 21, 22, 23):
            c[i] = rng.randint(-0x800, 0x1000) & 0xFFFFFFFF
        c[24] = rng.randint(-0x400000, 0x2000000) & 0xFFFFFFFF
        c[25] = rng.randint(-0x400000, 0x2000000) & 0xFFFFFFFF
        c[26] = rng.randint(0x80, 0x400)
        c[27] = h(0x200)
        c[28] = rng.randint(0, 0x2000000)
        c[29] = 0x155
        c[30] = 0x100
    # canonical form of the inputs
    g = Gte(d, c)
    dd, cc = g.words()
    cc[31] = c[31] & 0x7FFFF000
    return dd, cc


def run_case(d, c, instr):
    g = Gte(d, c)
    g.run(instr)
    return g.words()


COMMANDS = [
    ("RTPS", 0x01), ("RTPT", 0x30), ("NCLIP", 0x06), ("OP", 0x0C), ("DPCS", 0x10), ("INTPL", 0x11),
    ("MVMVA", 0x12), ("NCDS", 0x13), ("CDP", 0x14), ("NCDT", 0x16), ("NCCS", 0x1B), ("CC", 0x1C),
    ("NCS", 0x1E), ("NCT", 0x20), ("SQR", 0x28), ("DPCL", 0x29), ("DPCT", 0x2A), ("AVSZ3", 0x2D),
    ("AVSZ4", 0x2E), ("GPF", 0x3D), ("GPL", 0x3E), ("NCCT", 0x3F),
]


def emit(name, instr, d, c):
    od, oc = run_case(d, c, instr)
    ins = ["{0,%d,0x%08X}" % (i, v) for i, v in enumerate(d) if v] + \
          ["{1,%d,0x%08X}" % (i, v) for i, v in enumerate(c) if v]
    outs = ["{0,%d,0x%08X}" % (i, v) for i, v in enumerate(od) if v != d[i]] + \
           ["{1,%d,0x%08X}" % (i, v) for i, v in enumerate(oc) if v != c[i] or i == 31]
    print('    {"%s", 0x%08X,' % (name, instr))
    print("     {" + ",".join(ins) + "},")
    print("     {" + ",".join(outs) + "}},")


def main():
    rng = random.Random(0x67E)
    for name, cmd in COMMANDS:
        variants = [cmd, cmd | SF, cmd | SF | LM]
        if cmd == 0x12:
            variants = [mvmva(m, v, t) | sf | lm for m in range(4) for v in range(4) for t in range(4)
                        for sf, lm in ((SF, 0),) if (m + v + t) % 3 == 0]
            variants += [mvmva(0, 0, 0), mvmva(1, 3, 1) | LM, mvmva(2, 1, 2), mvmva(3, 2, 0) | SF | LM,
                         mvmva(0, 3, 3), mvmva(2, 2, 1) | SF]
        for k, instr in enumerate(variants):
            d, c = random_state(rng, wild=False)
            emit("%s/%d" % (name, k), instr, d, c)
        for k in range(2):
            d, c = random_state(rng, wild=True)
            emit("%s/wild%d" % (name, k), cmd | (SF if k else 0) | (LM if k else 0) |
                 (rng.getrandbits(6) << 13 if cmd == 0x12 else 0), d, c)


if __name__ == "__main__":
    main()
