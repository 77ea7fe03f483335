#!/usr/bin/env python3
# zunkmb repair on each damage zunkmb check names, in bases of 4 and 1,000
# messages: check before, the exit code of repair, the messages kept, the
# faults it leaves named, check after. The bases (4 and 1,000 messages to
# SYSOP, every fifth a reply to the one before) are made in FOLDER.
# Usage: bench/repair_damage.py ZUNKMB [FOLDER, default /var/tmp/repair-bench]
import os, shutil, struct, subprocess, sys
Z = sys.argv[1]
FOLDER = sys.argv[2] if len(sys.argv) > 2 else '/var/tmp/repair-bench'
def make_base(size):
    host = f'{FOLDER}/h{size}.good'
    if os.path.exists(host + '/BBS/MAIL/MAIL.HDR'): return
    shutil.rmtree(host, ignore_errors=True)
    subprocess.run([Z, 'init', host], check=True, capture_output=True)
    batch = ''.join(f'Subject: S{i}\n' + (f'Reply-To: -{i - 1}\n' if i % 5 == 0 else '') +
                    f'\nmessage {i} text\nline two of the message with some more words\n.\n' for i in range(1, size + 1))
    subprocess.run([Z, 'post', host + '/BBS/MAIL/MAIL', '--batch', '--from', 'Alice Wonder', '--to', 'SYSOP'],
                   input=batch, text=True, check=True, capture_output=True)
def le32(b, o): return struct.unpack_from('<i', b, o)[0]
def rec_at(path, n):
    b = open(path, 'rb').read(12); size = struct.unpack_from('<H', b, 2)[0]; data = le32(b, 4)
    return data + (n - 1) * size, size
def records(path):
    b = open(path, 'rb').read(); off, size = rec_at(path, 1)
    return [(i + 1, b[off + i * size: off + (i + 1) * size]) for i in range((len(b) - off) // size)]
def find(path, field, value):
    for n, r in records(path):
        if r[0] != 0xFF and le32(r, field) == value: return n
    return 0
def patch(path, off, data):
    with open(path, 'r+b') as f: f.seek(off); f.write(data)
def kept(base):
    # messages: header records not free whose text's first block is a text block
    hdr = base + '.HDR'; msg = dict(records(base + '.MSG'))
    return sum(1 for n, r in records(hdr) if r[0] != 0xFF and le32(r, 17) in msg and msg[le32(r, 17)][0] != 0xFF)
for size in ('4', '1000'):
    make_base(int(size))
    good = f'{FOLDER}/h{size}.good/BBS/MAIL'
    base_dir = f'{FOLDER}/d{size}'
    H = lambda: base_dir + '/BBS/MAIL/MAIL.HDR'
    rows = []
    def row(name, fn): rows.append((name, fn))
    r = lambda k: rec_at(H(), find(H(), 1, k))[0]
    def mbr_sysop():
        p = base_dir + '/BBS/MAIL/MAIL.MBR'
        for n, rec in records(p):
            if rec[17:23] == b'\x05SYSOP': return p, rec_at(p, n)[0]
    def msg_block(k):
        p = base_dir + '/BBS/MAIL/MAIL.MSG'; return p, rec_at(p, le32(open(H(), 'rb').read(), r(k) + 17))[0]
    row('MessageCount', lambda: patch(H(), 12 + 83, struct.pack('<i', 5)))
    row('HighestNumber', lambda: patch(H(), 12 + 87, struct.pack('<i', 2)))
    row('FirstNumber 0', lambda: patch(H(), 12 + 91, struct.pack('<i', 0)))
    row('LastNumber', lambda: patch(H(), 12 + 95, struct.pack('<i', 2)))
    row('NextRecord', lambda: patch(H(), r(1) + 236, struct.pack('<i', find(H(), 1, 3))))
    row('NextNumber nowhere', lambda: patch(H(), r(3) + 202, struct.pack('<i', 99999)))
    row('duplicate Number', lambda: patch(H(), r(3) + 1, struct.pack('<i', 2)))
    row('NumberIndex bucket', lambda: patch(H(), 140 + 4 * 2, struct.pack('<i', 0)))
    row('Id', lambda: patch(H(), r(3) + 5, bytes([open(H(), 'rb').read()[r(3) + 5] ^ 1])))
    row('text Next', lambda: (lambda p, o: patch(p, o + 252, struct.pack('<i', 99999)))(*msg_block(1)))
    row('text Status', lambda: (lambda p, o: patch(p, o, b'\xff'))(*msg_block(3)))
    row('ReplyCount', lambda: patch(H(), r(4) + 131, struct.pack('<i', 7)))
    row('ThreadNext', lambda: patch(H(), r(1) + 211, bytes([open(H(), 'rb').read()[r(1) + 211] ^ 0x5A])))
    row('LastMail', lambda: (lambda p, o: patch(p, o + 57, struct.pack('<i', 1)))(*mbr_sysop()))
    row('PrevMail', lambda: patch(H(), r(3) + 226, struct.pack('<i', 1)))
    row('FreeHead', lambda: patch(H(), 8, struct.pack('<i', find(H(), 1, 1))))
    row('member name order', lambda: (lambda p, o: patch(p, o + 18, b'A'))(*mbr_sysop()))
    row('member name case', lambda: (lambda p, o: patch(p, o + 19, b'y'))(*mbr_sysop()))
    row('header Status', lambda: patch(H(), r(3), b'\x07'))
    row('Date', lambda: patch(H(), r(3) + 125, b'\x0d'))
    row('partial record', lambda: open(H(), 'ab').write(b'\x5a' * 100))
    print(f'base of {size} messages:')
    for name, fn in rows:
        shutil.rmtree(base_dir, ignore_errors=True); os.makedirs(base_dir + '/BBS'); shutil.copytree(good, base_dir + '/BBS/MAIL')
        fn()
        b = base_dir + '/BBS/MAIL/MAIL'
        c0 = subprocess.run([Z, 'check', b], capture_output=True, text=True).returncode
        p = subprocess.run([Z, 'repair', b], capture_output=True, text=True)
        named = sum(1 for l in p.stdout.splitlines() if ': not mended: ' in l)
        c1 = subprocess.run([Z, 'check', b], capture_output=True, text=True).returncode
        print(f'  {name:20s} check before {c0}  repair exit {p.returncode}  kept {kept(b)}/{size}  left named {named}  check after {c1}')
