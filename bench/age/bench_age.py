#!/usr/bin/env python3
"""The strong-format transforms (age_bench: our engine, one process per
transform) against `age -p` and `age -d` on one file, same work factor (18).
Whole processes, interleaved runs, medians; peak memory of each process, and
for ours split at the end of key derivation. With --zelmora, the whole
`zelmora encrypt --strong` and `zelmora decrypt` commands run beside them
(their times include the login's Argon2id password check).

age reads its passphrase from the terminal, so it runs under
tests/support/drive_age.py (a pseudo-terminal); its time is taken inside the
driver, from fork to exit, so Python's start-up is not counted against it.

With --keys N (default 5), files for N X25519 keys of age-keygen's making
are timed too: ours against `age -R`, and decryption with one of the keys
against `age -d -i`. Keys need no scrypt, so these show what the keys cost
next to the passphrase.

Usage: bench/age/bench_age.py --bench build-bench/bin/age_bench [--zelmora build-bench/bin/zelmora]
                              [--size-mib 1024] [--runs 5] [--keys 5] [--dir /tmp]
                              [-- extra age_bench options]
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "..", "tests", "support", "drive_age.py")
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


def zelmora(binary, home, args, dst):
    remove(dst)
    e = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    start = time.perf_counter()
    p = subprocess.Popen([binary] + args + ["--password-stdin"], env=e, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    p.stdin.write((PASSWORD + "\n").encode())
    p.stdin.close()
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    err = p.stderr.read().decode()
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"zelmora {' '.join(args)} failed: {err}")
    return {"seconds": seconds, "peak_kib": usage.ru_maxrss}


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="path of the age_bench binary")
    ap.add_argument("--zelmora", default=None, help="path of the zelmora binary, to time whole commands too")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keys", type=int, default=5, help="recipients of the key files timed (0: none)")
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
    if a.keys:
        # N keys; the one that decrypts comes last in the header, so every
        # stanza before it is tried first, as for a file sent to many.
        recipients = os.path.join(work, "recipients.txt")
        with open(recipients, "w") as r:
            for i in range(a.keys):
                key = os.path.join(work, f"key{i}.txt")
                subprocess.run(["age-keygen", "-o", key], check=True, capture_output=True)
                r.write(subprocess.run(["age-keygen", "-y", key], check=True, capture_output=True,
                                       text=True).stdout)
        identity = os.path.join(work, f"key{a.keys - 1}.txt")
        for_keys = os.path.join(work, "keys.age")
        subprocess.run(["age", "-R", recipients, "-o", for_keys, plain], check=True)
        ours(a.bench, "encrypt", plain, ours_enc, a.extra + ["--recipients", recipients])
        subprocess.run(["age", "-d", "-i", identity, "-o", age_dec, ours_enc], check=True)
        ours(a.bench, "decrypt", for_keys, ours_dec, a.extra + ["--identity", identity])
        if digest(age_dec) != want or digest(ours_dec) != want:
            sys.exit("a file for keys decrypts to something else than the original")
        steps += [
            (f"ours encrypt, {a.keys} keys",
             lambda: ours(a.bench, "encrypt", plain, ours_enc, a.extra + ["--recipients", recipients])),
            (f"age -R, {a.keys} keys", lambda: age(["-R", recipients, "-o", age_enc, plain], age_enc)),
            ("ours decrypt, key", lambda: ours(a.bench, "decrypt", for_keys, ours_dec,
                                                a.extra + ["--identity", identity])),
            ("age -d -i", lambda: age(["-d", "-i", identity, "-o", age_dec, for_keys], age_dec)),
        ]
    if a.zelmora:
        home = os.path.join(work, "home")
        os.makedirs(home)
        subprocess.run([a.zelmora, "init", "--password-stdin"], check=True, capture_output=True,
                       input=f"{PASSWORD}\n{PASSWORD}\nbb\n".encode(),
                       env=dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data")))
        zdir = os.path.join(work, "z")
        os.makedirs(zdir)
        zplain = os.path.join(zdir, "plain")
        os.link(plain, zplain)

        def zel_decrypt():
            # A link of the fixed file under a ".age" name: "Delete Encrypted
            # File After Decryption" sends the link to the trash, not the file.
            link = os.path.join(zdir, "fixed.age")
            remove(link)
            os.link(fixed, link)
            result = zelmora(a.zelmora, home, ["decrypt", link], os.path.join(zdir, "fixed"))
            shutil.rmtree(os.path.join(home, "data", "Trash"), ignore_errors=True)
            return result

        steps += [
            ("zelmora encrypt --strong",
             lambda: zelmora(a.zelmora, home, ["encrypt", "--strong", "--replace", zplain], zplain + ".qor")),
            ("zelmora decrypt", zel_decrypt),
        ]
    results = {name: [] for name, _ in steps}
    for r in range(a.runs):
        order = steps if r % 2 == 0 else list(reversed(steps))
        for name, run in order:
            results[name].append(run())
        for path in (ours_enc, age_enc, ours_dec, age_dec):
            remove(path)
        if a.zelmora:
            for path in (zplain + ".qor", os.path.join(zdir, "fixed")):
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
    if a.keys:
        k = f"ours encrypt, {a.keys} keys"
        print(f"{a.keys} keys: ours {med(k, 'seconds'):.2f} s against {med('ours encrypt', 'seconds'):.2f} s "
              f"with the passphrase ({med('ours encrypt', 'seconds') / med(k, 'seconds'):.2f} x), "
              f"{med(f'age -R, {a.keys} keys', 'seconds') / med(k, 'seconds'):.2f} x age -R")
        print(f"decryption with a key: ours {med('age -d -i', 'seconds') / med('ours decrypt, key', 'seconds'):.2f} "
              f"x age -d -i (with the passphrase: "
              f"{med('age -d', 'seconds') / med('ours decrypt', 'seconds'):.2f} x age -d)")
    if a.zelmora:
        print(f"whole command: zelmora encrypt --strong "
              f"{med('age -p', 'seconds') / med('zelmora encrypt --strong', 'seconds'):.2f} x age -p, "
              f"zelmora decrypt {med('age -d', 'seconds') / med('zelmora decrypt', 'seconds'):.2f} x age -d")
    for name in ("ours encrypt", "ours decrypt"):
        print(f"{name}: peak up to the end of key derivation {med(name, 'derivation_peak_kib') / 1024:.1f} MiB, "
              f"after it {med(name, 'job_peak_kib') / 1024:.1f} MiB")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
