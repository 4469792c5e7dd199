#!/usr/bin/env python3
"""Writes the seeds of fat_volume and ntfs_volume from volumes the formatting
tools make: the boot sector followed by the root directory (FAT, exFAT) or by
the first four records of the master file table (NTFS).

make_seeds.py   (rewrites tests/fuzz/{fat,ntfs}_volume/seeds/)
"""

import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAT_SEEDS = os.path.join(HERE, 'seeds')
NTFS_SEEDS = os.path.join(HERE, '..', 'ntfs_volume', 'seeds')


def make(path, size, cmd):
    with open(path, 'wb') as f:
        f.truncate(size)
    subprocess.run(cmd + [path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path, 'rb') as f:
        return f.read()


def fat_root(img):
    bs = img[:512]
    if bs[3:8] == b'EXFAT':
        bps = 1 << bs[108]
        spc = 1 << bs[109]
        heap, root = struct.unpack_from('<II', bs, 88)[0], struct.unpack_from('<I', bs, 96)[0]
        return ((root - 2) * spc + heap) * bps
    bps, spc, reserved = struct.unpack_from('<H', bs, 11)[0], bs[13], struct.unpack_from('<H', bs, 14)[0]
    nfats, entries = bs[16], struct.unpack_from('<H', bs, 17)[0]
    fat16 = struct.unpack_from('<H', bs, 22)[0]
    if fat16:
        return (reserved + nfats * fat16) * bps
    fat32, root = struct.unpack_from('<I', bs, 36)[0], struct.unpack_from('<I', bs, 44)[0]
    return ((root - 2) * spc + reserved + nfats * fat32 + (entries * 32 + bps - 1) // bps) * bps


def ntfs_records(img):
    bs = img[:512]
    cluster = struct.unpack_from('<H', bs, 11)[0] * bs[13]
    mft = struct.unpack_from('<q', bs, 48)[0] * cluster
    code = struct.unpack_from('<b', bs, 64)[0]
    size = code * cluster if code > 0 else 1 << -code
    return img[mft:mft + 4 * size]


def main():
    os.makedirs(FAT_SEEDS, exist_ok=True)
    os.makedirs(NTFS_SEEDS, exist_ok=True)
    fat = [
        ('fat12', 2 << 20, ['mkfs.fat', '-F', '12', '-n', 'SEED12']),
        ('fat16', 16 << 20, ['mkfs.fat', '-F', '16', '-s', '4', '-n', 'SEED16']),
        ('fat32', 40 << 20, ['mkfs.fat', '-F', '32', '-s', '1', '-n', 'SEED32']),
        ('exfat512', 16 << 20, ['mkfs.exfat', '-c', '512', '-L', 'Graine 512']),
        ('exfat128k', 64 << 20, ['mkfs.exfat', '-c', '128K', '-L', 'Graine 128K']),
    ]
    ntfs = [
        ('ntfs512', 8 << 20, ['mkntfs', '-Q', '-F', '-L', 'Données']),
        ('ntfs4096', 8 << 20, ['mkntfs', '-Q', '-F', '-s', '4096', '-L', 'Données 4K']),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, size, cmd in fat:
            img = make(os.path.join(tmp, name), size, cmd)
            root = fat_root(img)
            with open(os.path.join(FAT_SEEDS, name), 'wb') as f:
                f.write(img[:512] + img[root:root + 1024])
        for name, size, cmd in ntfs:
            img = make(os.path.join(tmp, name), size, cmd)
            with open(os.path.join(NTFS_SEEDS, name), 'wb') as f:
                f.write(img[:512] + ntfs_records(img))


if __name__ == '__main__':
    main()
