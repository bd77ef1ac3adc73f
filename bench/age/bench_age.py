#!/usr/bin/env python3
"""The strong-format transforms (age_bench: our engine, one process per
transform) against `age -p` and `age -d` on one file, same work factor (18).
Whole processes, interleaved runs, medians; peak memory of each process, and
for ours split at the end of key derivation.

age reads its passphrase from the terminal, so it runs under
tests/engine/drive_age.py (a pseudo-terminal); its time is taken inside the
driver, from fork to exit, so Python's start-up is not counted against it.

Usage: bench/age/bench_age.py --bench build-bench/bin/age_bench
                              [--size-mib 1024] [--runs 5] [--dir /tmp] [-- extra age_bench options]
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "..", "tests", "engine", "drive_age.py")
PASSWORD = "bench-pässwörd"


def make_file(path, size):
    block = bytearray(os.urandom(1 << 20))
    with open(path, "wb") as f:
        done = 0
        while done < size:
            n = min(len(block), size - done)
            block[done % 4096] ^= 0x5A   # not the same block over and over
            f.write(block[:n])
            done += n
        f.flush()
        os.fsync(f.fileno())


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def env():
    e = dict(os.environ)
    e["ZEL_AGE_PASSWORD"] = PASSWORD
    return e


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def ours(bench, mode, src, dst, extra):
    remove(dst)
    start = time.perf_counter()
    p = subprocess.Popen([bench, mode, src, dst] + extra, env=env(), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    out, err = p.stdout.read().decode(), p.stderr.read().decode()
    p.stdout.close()
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"age_bench {mode} failed: {out}{err}")
    report = json.loads(out)
    return {"seconds": seconds, "peak_kib": max(report["derivation_peak_kib"], report["job_peak_kib"]),
            "derivation_peak_kib": report["derivation_peak_kib"], "job_peak_kib": report["job_peak_kib"]}


def age(args, dst):
    remove(dst)
    with tempfile.NamedTemporaryFile(suffix=".json") as stats:
        code = subprocess.call([sys.executable, DRIVER, "--stats", stats.name, "--", "age"] + args, env=env())
        if code != 0:
            sys.exit(f"age {' '.join(args)} failed")
        report = json.load(open(stats.name))
    return {"seconds": report["seconds"], "peak_kib": report["max_rss_kib"]}


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="path of the age_bench binary")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default="/tmp")
    ap.add_argument("extra", nargs="*", help="options passed to age_bench")
    a = ap.parse_args()
    size = a.size_mib << 20
    work = tempfile.mkdtemp(prefix="age-bench.", dir=a.dir)
    plain = os.path.join(work, "plain")
    ours_enc, age_enc = os.path.join(work, "ours.age"), os.path.join(work, "age.age")
    ours_dec, age_dec = os.path.join(work, "ours.out"), os.path.join(work, "age.out")
    print(f"{a.size_mib} MiB in {work}, {a.runs} interleaved runs, load before: {loadavg()}")
    make_file(plain, size)
    want = digest(plain)

    # One file from age that both decrypt in every run; and each side's
    # output checked once by the other.
    age(["-p", "-o", age_enc, plain], age_enc)
    ours(a.bench, "encrypt", plain, ours_enc, a.extra)
    age(["-d", "-o", age_dec, ours_enc], age_dec)
    ours(a.bench, "decrypt", age_enc, ours_dec, a.extra)
    if digest(age_dec) != want or digest(ours_dec) != want:
        sys.exit("a decrypted file differs from the original")
    fixed = os.path.join(work, "fixed.age")
    os.rename(age_enc, fixed)

    steps = [
        ("ours encrypt", lambda: ours(a.bench, "encrypt", plain, ours_enc, a.extra)),
        ("age -p", lambda: age(["-p", "-o", age_enc, plain], age_enc)),
        ("ours decrypt", lambda: ours(a.bench, "decrypt", fixed, ours_dec, a.extra)),
        ("age -d", lambda: age(["-d", "-o", age_dec, fixed], age_dec)),
    ]
    results = {name: [] for name, _ in steps}
    for r in range(a.runs):
        order = steps if r % 2 == 0 else list(reversed(steps))
        for name, run in order:
            results[name].append(run())
        for path in (ours_enc, age_enc, ours_dec, age_dec):
            remove(path)
    print(f"load after: {loadavg()}")

    def med(name, key):
        return statistics.median(x[key] for x in results[name])

    print()
    print("| What | median s | MB/s | runs (s) | peak RSS MiB |")
    print("|---|---|---|---|---|")
    for name, _ in steps:
        s = med(name, "seconds")
        runs = ", ".join(f"{x['seconds']:.2f}" for x in results[name])
        peak = med(name, "peak_kib") / 1024
        print(f"| {name} | {s:.2f} | {size / 1e6 / s:.0f} | {runs} | {peak:.0f} |")
    print()
    print(f"encryption: ours {med('age -p', 'seconds') / med('ours encrypt', 'seconds'):.2f} x age -p")
    print(f"decryption: ours {med('age -d', 'seconds') / med('ours decrypt', 'seconds'):.2f} x age -d")
    for name in ("ours encrypt", "ours decrypt"):
        print(f"{name}: peak up to the end of key derivation {med(name, 'derivation_peak_kib') / 1024:.1f} MiB, "
              f"after it {med(name, 'job_peak_kib') / 1024:.1f} MiB")
    for path in (plain, fixed):
        remove(path)
    os.rmdir(work)


if __name__ == "__main__":
    main()
