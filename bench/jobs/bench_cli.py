#!/usr/bin/env python3
"""Whole-process throughput of `zelmora encrypt` / `decrypt` next to
`openssl enc -rc4`, and of a folder encryption next to bsdtar (zip, stored)
followed by openssl. Prints MB/s, ratios and peak memory: zelmora's whole
process (from wait4), and the job's own, from `job_peak`, which runs the same
job code without the password check.

Usage: bench/jobs/bench_cli.py [--zelmora PATH] [--size-mib N] [--runs N] [--dir DIR]
Build first:  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZELMORA_TESTS=OFF -DZELMORA_BENCH=ON
              cmake --build build-release -j2 --target zelmora job_peak
"""
import argparse
import base64
import hashlib
import os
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
    """Runs cmd, returns (seconds, peak RSS KiB of that process, stderr)."""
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
    err = p.stderr.read().decode()
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{err}")
    return elapsed, usage.ru_maxrss, err


def digest(path):
    # In blocks: a forked child's peak memory starts from this process's size.
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(size >> 20):
            f.write(block[i % 256:] + block[:i % 256])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zelmora", default="build-release/bin/zelmora")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir", default=None, help="work folder (default: a temporary folder under /tmp)")
    args = ap.parse_args()
    zelmora = os.path.abspath(args.zelmora)
    for tool in ("openssl", "bsdtar"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (apt-get install openssl libarchive-tools)")

    work = tempfile.mkdtemp(prefix="zel-bench-", dir=args.dir)
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), HOME=work)
        pw = (PASSWORD + "\n").encode()
        subprocess.run([zelmora, "init", "--password-stdin"], env=env, check=True,
                       input=f"{PASSWORD}\n{PASSWORD}\nbb\n".encode(), capture_output=True)
        size = args.size_mib << 20
        src = os.path.join(work, "big.bin")
        make_file(src, size)
        key = key_hex(PASSWORD)
        mb = size / 1e6

        def ssl(inp, out):
            return ["openssl", "enc", "-rc4", "-nosalt", "-provider", "legacy", "-provider", "default",
                    "-K", key, "-in", inp, "-out", out]

        rows = {}
        peaks = []
        whole = []
        t_ssl, t_enc, t_dec = [], [], []
        for _ in range(args.runs):
            t, _, _ = timed(ssl(src, src + ".ssl"))
            t_ssl.append(t)
            t, rss, _ = timed([zelmora, "encrypt", src, "--password-stdin", "--replace"], env=env, stdin=pw)
            t_enc.append(t)
            whole.append(rss)
            if digest(src + ".qor") != digest(src + ".ssl"):
                sys.exit("zelmora and openssl outputs differ")
            os.remove(src + ".ssl")
            # Decrypt into a folder of its own so the name is free.
            ddir = os.path.join(work, "dec")
            os.makedirs(ddir, exist_ok=True)
            os.replace(src + ".qor", os.path.join(ddir, "big.bin.qor"))
            t, rss, _ = timed([zelmora, "decrypt", os.path.join(ddir, "big.bin.qor"), "--password-stdin"],
                              env=env, stdin=pw)
            t_dec.append(t)
            whole.append(rss)
            shutil.rmtree(ddir)
            shutil.rmtree(os.path.join(work, "data", "Trash"), ignore_errors=True)
        rows["openssl enc -rc4"] = statistics.median(t_ssl)
        rows["zelmora encrypt"] = statistics.median(t_enc)
        rows["zelmora decrypt"] = statistics.median(t_dec)

        # Folder: ~size bytes in 512 files.
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        per = max(size // 512, 1)
        block = os.urandom(per)
        for i in range(512):
            sub = os.path.join(tree, f"d{i % 16}")
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, f"f{i}.dat"), "wb") as f:
                f.write(block)
        tree_mb = per * 512 / 1e6
        t_pipe, t_folder = [], []
        for _ in range(args.runs):
            start = time.perf_counter()
            subprocess.run(["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
                            os.path.join(work, "peer.zip"), "-C", work, "tree"], check=True)
            subprocess.run(ssl(os.path.join(work, "peer.zip"), os.path.join(work, "peer.zip.ssl")), check=True)
            t_pipe.append(time.perf_counter() - start)
            os.remove(os.path.join(work, "peer.zip"))
            os.remove(os.path.join(work, "peer.zip.ssl"))
            t, rss, _ = timed([zelmora, "encrypt", tree, "--password-stdin", "--replace"], env=env, stdin=pw)
            t_folder.append(t)
            whole.append(rss)
            os.remove(os.path.join(work, "tree.zip.qor"))

        # The job's own footprint: the same job code, without the password check.
        job_peak = os.path.join(os.path.dirname(zelmora), "job_peak")
        if os.path.exists(job_peak):
            for target in (src, tree):
                out = subprocess.run([job_peak, "encrypt", target, PASSWORD], check=True, capture_output=True,
                                     text=True).stdout
                peaks += [int(l.split()[1]) for l in out.splitlines() if l.startswith("job-peak-rss-kib")]
                for done in (src + ".qor", os.path.join(work, "tree.zip.qor")):
                    if os.path.exists(done):
                        os.remove(done)

        print(f"file: {args.size_mib} MiB, median of {args.runs} runs, whole process")
        for name, t in rows.items():
            print(f"  {name:<22} {mb / t:8.1f} MB/s")
        print(f"  encrypt / openssl      {rows['openssl enc -rc4'] / rows['zelmora encrypt']:8.2f} x")
        print(f"  decrypt / openssl      {rows['openssl enc -rc4'] / rows['zelmora decrypt']:8.2f} x")
        print(f"folder: {tree_mb:.0f} MB in 512 files")
        print(f"  bsdtar + openssl       {tree_mb / statistics.median(t_pipe):8.1f} MB/s")
        print(f"  zelmora encrypt        {tree_mb / statistics.median(t_folder):8.1f} MB/s")
        print(f"  zelmora / pipeline     {statistics.median(t_pipe) / statistics.median(t_folder):8.2f} x")
        if peaks:
            print(f"peak RSS of the job itself (job_peak): {max(peaks) / 1024:.1f} MiB")
        else:
            print("peak RSS of the job itself: build the job_peak target (-DZELMORA_BENCH=ON) to measure it")
        print(f"zelmora peak RSS, whole process with the Argon2id password check: {max(whole) / 1024:.1f} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
