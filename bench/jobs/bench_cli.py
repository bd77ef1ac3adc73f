#!/usr/bin/env python3
"""Whole-process figures of `zelmora` next to the tools a user would combine
instead: a file against `openssl enc -rc4`, a folder against bsdtar (zip,
stored) followed by openssl, decryption with unzip against `openssl enc -d`
followed by `bsdtar -xf`, and one call for many files against one call per
file. Every figure is the median of interleaved runs on a warm cache (a
first, discarded round warms it). Also the peak memory of the job itself,
from `job_peak`, which runs the same job code without the password check
(Argon2id's 64 MiB belong to the check, not to the job), and the machine's
load average before and after.

Usage: bench/jobs/bench_cli.py [--zelmora PATH] [--size-mib N] [--files N] [--tiny N] [--small N]
                               [--runs N] [--dir DIR] [--only-unzip]
--only-unzip times `decrypt --unzip` of the big tree alone (its encryption
runs once, untimed), against openssl enc -d then bsdtar -xf (the archive
is extracted while it is being decrypted). Interleaving can at best hide
the extraction, so the table also gives the pair's time over openssl
enc -d's alone: what a decryption as fast as openssl's could reach.
Build first:  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZELMORA_TESTS=OFF -DZELMORA_BENCH=ON
              cmake --build build-release -j2 --target zelmora job_peak
"""
import argparse
import base64
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

STD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
OUR = "cAItl5f3YxQbRiZeMXoJ2d1WOqgUSw9NyvmG78-ah6ksnuHBzpDj0+FrKPC4EVTL"
PASSWORD = "bench-pass"


def key_hex(password):
    encoded = base64.b64encode(password.encode()).decode().translate(str.maketrans(STD, OUR))
    return hashlib.md5(encoded.encode("utf-16-le")).hexdigest()[:10] + "0" * 22


def timed(cmd, env=None, stdin=None, cwd=None):
    """Runs cmd, returns (seconds, peak RSS KiB of that process)."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    if stdin:
        p.stdin.write(stdin)
    p.stdin.close()
    # The tools print a line or two, so waiting before reading cannot block;
    # wait4 gives this process's own peak memory.
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{err}")
    return elapsed, usage.ru_maxrss


def timed_all(cmds, **kw):
    """Runs commands one after the other; total seconds."""
    return sum(timed(c, **kw)[0] for c in cmds)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()


def tree_digest(root):
    h = hashlib.sha256()
    for d, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(files):
            p = os.path.join(d, name)
            h.update(os.path.relpath(p, root).encode())
            h.update(digest(p))
    return h.digest()


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(size >> 20):
            f.write(block[i % 256:] + block[:i % 256])


def make_tree(root, total, count):
    """`count` files of about total/count bytes in folders of 100."""
    per = max(total // count, 1)
    block = os.urandom(per + 256)
    for i in range(count):
        sub = os.path.join(root, f"d{i // 100}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"f{i}.dat"), "wb") as f:
            f.write(block[i % 256:i % 256 + per])


def make_tiny_tree(root, count):
    rng = random.Random(7)
    block = os.urandom(4096)
    for i in range(count):
        sub = os.path.join(root, f"d{i // 500}")
        if i % 500 == 0:
            os.makedirs(sub, exist_ok=True)
        n = rng.randint(1, 2000)
        with open(os.path.join(sub, f"f{i}.txt"), "wb") as f:
            f.write(block[i % 2000:i % 2000 + n])


def remove(*paths):
    for p in paths:
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.remove(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zelmora", default="build-release/bin/zelmora")
    ap.add_argument("--size-mib", type=int, default=1024, help="size of the big file and the big tree")
    ap.add_argument("--files", type=int, default=2000, help="files in the big tree")
    ap.add_argument("--tiny", type=int, default=50000, help="files of 1 to 2000 bytes in the tiny tree")
    ap.add_argument("--small", type=int, default=100, help="small files for one call against one call each (0: skip)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default=None, help="work folder (default: a temporary folder under /tmp)")
    ap.add_argument("--only-unzip", action="store_true", help="only decrypt --unzip of the big tree")
    args = ap.parse_args()
    if args.only_unzip:
        args.tiny = 0
        args.small = 0
    zelmora = os.path.abspath(args.zelmora)
    job_peak = os.path.join(os.path.dirname(zelmora), "job_peak")
    for tool in ("openssl", "bsdtar"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (apt-get install openssl libarchive-tools)")

    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="zel-bench-", dir=args.dir)
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), HOME=work)
        pw = (PASSWORD + "\n").encode()
        subprocess.run([zelmora, "init", "--password-stdin"], env=env, check=True,
                       input=f"{PASSWORD}\n{PASSWORD}\nbb\n".encode(), capture_output=True)
        key = key_hex(PASSWORD)
        trash = os.path.join(work, "data", "Trash")

        def ssl(inp, out, decrypt=False):
            return ["openssl", "enc", "-d" if decrypt else "-e", "-rc4", "-nosalt", "-provider", "legacy",
                    "-provider", "default", "-K", key, "-in", inp, "-out", out]

        def zel(*words):
            return [zelmora, *words, "--password-stdin"]

        size = args.size_mib << 20
        results = []   # (what, ours seconds, peer seconds, MB)
        ceilings = []  # (tree, the pair's time over openssl enc -d's alone, openssl's seconds)
        peaks = {}

        # --- a file -----------------------------------------------------------
        src = os.path.join(work, "big.bin")
        make_file(src, size)
        t_ours, t_peer = [], []
        for r in range(0 if args.only_unzip else args.runs + 1):
            a = timed(ssl(src, src + ".ssl"))[0]
            b = timed(zel("encrypt", src), env=env, stdin=pw)[0]
            if digest(src + ".qor") != digest(src + ".ssl"):
                sys.exit("zelmora and openssl outputs differ")
            remove(src + ".ssl", src + ".qor")
            if r:
                t_peer.append(a)
                t_ours.append(b)
        if t_ours:
            results.append(("file encrypt, %d MiB" % args.size_mib, t_ours, t_peer, size / 1e6,
                            "openssl enc -rc4"))
        if os.path.exists(job_peak) and not args.only_unzip:
            out = subprocess.run([job_peak, "encrypt", src, PASSWORD], check=True, capture_output=True,
                                 text=True).stdout
            peaks["file encrypt"] = int(out.split()[-1])
            remove(src + ".qor")
        remove(src)

        # --- folders ----------------------------------------------------------
        trees = []
        big = os.path.join(work, "tree")
        make_tree(big, size, args.files)
        trees.append(("%d MiB in %d files" % (args.size_mib, args.files), big))
        if args.tiny:
            tiny = os.path.join(work, "tiny")
            make_tiny_tree(tiny, args.tiny)
            trees.append(("%d files of 1-2000 bytes" % args.tiny, tiny))

        for label, tree in trees:
            name = os.path.basename(tree)
            qor = os.path.join(work, name + ".zip.qor")
            peer_zip = os.path.join(work, "peer.zip")
            tree_mb = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(tree) for f in fs) / 1e6
            original = tree_digest(tree)

            # Encryption: one pass against bsdtar then openssl.
            t_ours, t_peer = [], []
            for r in range(1 if args.only_unzip else args.runs + 1):
                a = timed_all([["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", peer_zip,
                                "-C", work, name], ssl(peer_zip, peer_zip + ".ssl")])
                remove(peer_zip, peer_zip + ".ssl")
                remove(qor)
                b = timed(zel("encrypt", tree), env=env, stdin=pw)[0]
                if r:
                    t_peer.append(a)
                    t_ours.append(b)
            if t_ours:
                results.append(("folder encrypt, " + label, t_ours, t_peer, tree_mb,
                                "bsdtar -cf (zip, stored), then openssl enc"))
            if os.path.exists(job_peak) and not args.only_unzip:
                remove(qor)
                out = subprocess.run([job_peak, "encrypt", tree, PASSWORD], check=True, capture_output=True,
                                     text=True).stdout
                peaks["folder encrypt, " + label] = int(out.split()[-1])

            # Decryption with unzip, against openssl -d then bsdtar -xf of the
            # same encrypted file. Both keep the archive and the extracted tree.
            t_ours, t_peer, t_ssl = [], [], []
            for r in range(args.runs + 1):
                peer_dir = os.path.join(work, "peer")
                os.makedirs(peer_dir)
                ssl_alone = timed(ssl(qor, peer_zip, decrypt=True))[0]
                a = ssl_alone + timed(["bsdtar", "-xf", peer_zip, "-C", peer_dir])[0]
                ok_peer = tree_digest(peer_dir) == original   # our archive's names are below the folder
                remove(peer_dir, peer_zip)
                ours = os.path.join(work, "dec")
                os.makedirs(ours)
                os.link(qor, os.path.join(ours, name + ".zip.qor"))
                b = timed(zel("decrypt", os.path.join(ours, name + ".zip.qor"), "--unzip"), env=env, stdin=pw)[0]
                ok_ours = tree_digest(os.path.join(ours, name)) == original
                if not (ok_peer and ok_ours):
                    sys.exit("a decrypted tree differs from the original")
                remove(ours, trash)
                if r:
                    t_peer.append(a)
                    t_ours.append(b)
                    t_ssl.append(ssl_alone)
            results.append(("decrypt + unzip, " + label, t_ours, t_peer, tree_mb,
                            "openssl enc -d, then bsdtar -xf"))
            ceilings.append((label, statistics.median(t_peer) / statistics.median(t_ssl),
                             statistics.median(t_ssl)))
            if os.path.exists(job_peak):
                ours = os.path.join(work, "dec")
                os.makedirs(ours)
                os.link(qor, os.path.join(ours, name + ".zip.qor"))
                out = subprocess.run([job_peak, "unzip", os.path.join(ours, name + ".zip.qor"), PASSWORD],
                                     check=True, capture_output=True, text=True).stdout
                peaks["decrypt + unzip, " + label] = int(out.split()[-1])
                remove(ours)
            remove(qor)

        # --- many small files: one call against one call each ----------------
        small = os.path.join(work, "small")
        os.makedirs(small)
        names = [os.path.join(small, f"s{i}.txt") for i in range(args.small)]
        for i, p in enumerate(names):
            with open(p, "wb") as f:
                f.write(os.urandom(100 + 10 * i))
        t_one, t_each = [], []
        for r in range(args.runs + 1 if names else 0):
            a = timed(zel("encrypt", *names), env=env, stdin=pw)[0]
            for p in names:
                remove(p + ".qor")
            start = time.perf_counter()
            for p in names:
                timed(zel("encrypt", p), env=env, stdin=pw)
            b = time.perf_counter() - start
            for p in names:
                remove(p + ".qor")
            if r:
                t_one.append(a)
                t_each.append(b)
        load_after = os.getloadavg()

        print(f"zelmora whole-process figures, median of {args.runs} interleaved runs, warm cache")
        print(f"load average before: {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
              f"after: {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} ({os.cpu_count()} cores)")
        print()
        print("| What | zelmora | peer | zelmora × peer | peer |")
        print("|---|---|---|---|---|")
        for what, ours, peer, mb, peer_name in results:
            o, p = statistics.median(ours), statistics.median(peer)
            print(f"| {what} | {o:.2f} s ({mb / o:.0f} MB/s) | {p:.2f} s ({mb / p:.0f} MB/s) | {p / o:.2f} | {peer_name} |")
        if names:
            o, e = statistics.median(t_one), statistics.median(t_each)
            print(f"| {len(names)} small files | {o:.2f} s, one call | {e:.2f} s, {len(names)} calls | {e / o:.1f} "
                  f"| one call per file |")
        print()
        for label, ceiling, alone in ceilings:
            print(f"decrypt + unzip, {label}: a decryption as fast as openssl enc -d ({alone:.2f} s) with the "
                  f"extraction wholly hidden would reach {ceiling:.2f} x the pair")
        if peaks:
            print("Peak resident memory of the job itself (job_peak, without the password check):")
            for what, kib in peaks.items():
                print(f"  {what}: {kib / 1024:.1f} MiB")
        else:
            print("Peak memory of the job itself: build the job_peak target (-DZELMORA_BENCH=ON) to measure it")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
