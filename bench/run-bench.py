#!/usr/bin/env python3
"""The benchmarks: the project against md5sum, the floor of hashing every file.

    run-bench.py BIN-FOLDER [--tiny] [--figure N]...

BIN-FOLDER holds scan-driver, digest-bench, doxu-bench and make-bench-data. The corpus and the
data files are made in a temporary folder that is removed at the end. Each figure runs a
warm-up turn, then turns of the baseline and the project in alternation (A B A B ...), and
prints the median of each and the ratio of each turn. Figures 7 to 9 probe a live monitor
(doxu-bench --serve) from outside: its processor time from /proc, its change log and heap
through SIGUSR1. Figures 10 and 11 show what the index of the data files buys and costs: the
same small files checked against data files of 100 to 1,000,000 entries, and the index's build
time and memory (index-bench). Figure 13 scans files that are all infected in the delete mode
against the same scan in the ignore mode: what listing and deleting hits costs. --tiny (or
BENCH_SIZE=tiny) runs every figure once over a tiny corpus, to prove that the bench works;
--figure N (repeatable) runs only those figures (2, 3 and 4 go together, and 11 needs 10).
"""

import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024
KiB = 1024

# BENCH_PAIRS, BENCH_SMALL_PAIRS, BENCH_MEMORY_FILES and BENCH_DELETE_HITS override the numbers
# of turns, the size of the memory corpus and the number of hits of figure 13 (the full sizes take long at the project's present speed).
FULL = dict(pairs=5, scan_pairs=int(os.environ.get("BENCH_PAIRS", 5)),
            small_pairs=int(os.environ.get("BENCH_SMALL_PAIRS", 5)), digest_mib=256, large=400, small=20000,
            growth=(10000, 100000, 1000000), growth_pairs=(int(os.environ.get("BENCH_PAIRS", 5)),) * 3,
            lookup_files=2000, lookup_entries=(100, 100000, 1000000), lookup_pairs=int(os.environ.get("BENCH_PAIRS", 5)),
            memory_files=int(os.environ.get("BENCH_MEMORY_FILES", 100000)), memory_hits=1000, memory_runs=1,
            monitor_files=50, large_range=(256 * KiB, 4 * MiB), outside_writes=20000, log_changes=100000,
            renamed_files=20, overrun_files=100000, held_files=20000, moved_folders=600,
            delete_hits=int(os.environ.get("BENCH_DELETE_HITS", 10000)))
TINY = dict(pairs=1, scan_pairs=1, small_pairs=1, digest_mib=8, large=12, small=200, growth=(300, 3000),
            growth_pairs=(1, 1), lookup_files=200, lookup_entries=(100, 3000), lookup_pairs=1, memory_files=1000, memory_hits=10, memory_runs=1, monitor_files=5,
            large_range=(256 * KiB, 1 * MiB), outside_writes=2000, log_changes=2000, renamed_files=3,
            overrun_files=2000, held_files=2000, moved_folders=20, delete_hits=int(os.environ.get("BENCH_DELETE_HITS", 200)))


def log(text):
    print(text, flush=True)


class ServedMonitor:
    """A live doxu (doxu-bench --serve) watching one folder as drive c:, probed from outside."""

    def __init__(self, program, drive, backend=None, stderr=subprocess.DEVNULL):
        env = dict(os.environ, QWN_DRIVES=f"c={drive}", QT_QPA_PLATFORM="offscreen")
        if backend:
            env["QWN_NOTIFY_BACKEND"] = backend
        self.proc = subprocess.Popen([program, "--serve", drive], stdout=subprocess.PIPE,
                                     stderr=stderr, text=True, env=env)
        line = self.proc.stdout.readline()
        if not line.startswith("doxu-bench: serving"):
            self.proc.kill()
            raise RuntimeError(f"doxu-bench --serve did not start: {line!r}")

    def cpu(self):
        """Processor time of all its threads so far, in seconds (nanoseconds from schedstat)."""
        total = 0
        for task in os.listdir(f"/proc/{self.proc.pid}/task"):
            try:
                with open(f"/proc/{self.proc.pid}/task/{task}/schedstat") as stat:
                    total += int(stat.read().split()[0])
            except OSError:
                pass  # a thread that has just ended
        return total / 1e9

    def probe(self):
        """(log lines, their text bytes, heap bytes in use)."""
        os.kill(self.proc.pid, signal.SIGUSR1)
        fields = self.proc.stdout.readline().split()
        if len(fields) != 5 or fields[0] != "log":
            raise RuntimeError(f"doxu-bench gave no probe line: {fields}")
        return int(fields[1]), int(fields[2]), int(fields[4])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=120)


def wait_until_gone(path, limit):
    start = time.perf_counter()
    while os.path.exists(path):
        if time.perf_counter() - start > limit:
            return None
        time.sleep(0.0001)
    return (time.perf_counter() - start) * 1000


class Bench:
    def __init__(self, bin_folder, size, tiny):
        self.bin = os.path.abspath(bin_folder)
        self.size = size
        self.tiny = tiny
        self.tmp = tempfile.mkdtemp(prefix="qwn-bench-")
        self.random = random.Random(8)
        self.patterns = []

    # --- making things -------------------------------------------------------------------

    def program_folder(self, name, program, entries, hits, ini, lines=16):
        """A folder with a copy of program, the data files and qwn.ini beside it."""
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(os.path.join(self.bin, program), folder)
        made = subprocess.run([os.path.join(self.bin, "make-bench-data"), folder, str(entries), str(lines)],
                              input="".join(f"{kind} {path}\n" for kind, path in hits), capture_output=True,
                              text=True, check=True)
        with open(os.path.join(folder, "qwn.ini"), "w", newline="") as out:
            out.write(ini)
        return folder, made.stdout.split()

    def corpus(self, name, count, low, high, hit_count):
        """count files of random bytes; hit_count of them are known by digest, window or pattern.

        Returns the folder and the hit list for make-bench-data; the pattern files are planted
        once the patterns are known (plant_patterns)."""
        folder = os.path.join(self.tmp, name)
        hits, self.pending = [], []
        step = count // hit_count if hit_count else 0
        for i in range(count):
            sub = os.path.join(folder, f"d{i // 1000:03d}")
            if i % 1000 == 0:
                os.makedirs(sub, exist_ok=True)
            path = os.path.join(sub, f"f{i:06d}.bin")
            with open(path, "wb") as out:
                out.write(self.random.randbytes(self.random.randint(low, high)))
            if step and i % step == 0 and len(hits) + len(self.pending) < hit_count:
                kind = "dwh"[(i // step) % 3]
                if kind == "h":
                    self.pending.append(path)
                else:
                    hits.append((kind, path))
        return folder, hits

    def plant_patterns(self, patterns):
        for n, path in enumerate(self.pending):
            with open(path, "r+b") as out:
                size = os.path.getsize(path)
                out.seek(self.random.randint(700, max(700, size - 64)))
                out.write(patterns[n % len(patterns)].encode())
        self.pending = []

    # --- running things ------------------------------------------------------------------

    @staticmethod
    def timed(argv, **kw):
        start = time.perf_counter()
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
        took = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        return took, done.stdout

    @staticmethod
    def md5sum_folder(folder):
        return Bench.timed(["sh", "-c", 'find "$1" -type f -print0 | xargs -0 md5sum', "sh", folder])[0]

    def scan(self, program_folder, corpus, label):
        took, out = Bench.timed([os.path.join(program_folder, "scan-driver"), "--folder", corpus])
        self.labels[label] = " / ".join(out.decode(errors="replace").splitlines()[-3:])
        return took

    def turns(self, title, unit, amount, runs, pairs):
        """Runs the warm-up and the turns; runs is a list of (label, callable -> seconds), the
        first the baseline. Prints medians and the ratio of each turn to its baseline."""
        runs[0][1]()  # warm-up: the baseline reads every file into the page cache
        rates = {label: [] for label, _ in runs}
        for _ in range(pairs):
            for label, run in runs:
                rates[label].append(amount / run())
        base = runs[0][0]
        log(f"\n{title}")
        result = {}
        for label, _ in runs:
            median = statistics.median(rates[label])
            line = f"  {label:<28} median {median:10.1f} {unit}"
            if label != base:
                ratios = [a / b for a, b in zip(rates[label], rates[base])]
                line += f"   ratio to {base} per turn: " + " ".join(f"{r:.2f}" for r in ratios)
                line += f"  (median {statistics.median(ratios):.2f})"
            log(line)
            result[label] = median
        return result

    # --- the figures ---------------------------------------------------------------------

    def figure1(self):
        path = os.path.join(self.tmp, "digest.bin")
        with open(path, "wb") as out:
            for _ in range(self.size["digest_mib"]):
                out.write(self.random.randbytes(MiB))
        mb = self.size["digest_mib"] * MiB / 1e6
        expected = self.timed(["md5sum", path])[1].split()[0].decode().upper()
        got = self.timed([os.path.join(self.bin, "digest-bench"), path])[1].decode().strip()
        if got != expected:
            raise RuntimeError(f"digest-bench gave {got}, md5sum {expected}")
        self.turns(f"1. digest: one file of {self.size['digest_mib']} MiB", "MB/s", mb,
                   [("md5sum", lambda: self.timed(["md5sum", path])[0]),
                    ("FileDigestText", lambda: self.timed([os.path.join(self.bin, "digest-bench"), path])[0])],
                   self.size["pairs"])
        os.remove(path)

    def scan_figure(self, title, corpus, hits, entries, unit, amount, pairs, with_heuristics=True):
        on, patterns = self.program_folder(f"prog-on-{entries}", "scan-driver", entries, hits,
                                           "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n")
        self.plant_patterns(patterns)
        off, _ = self.program_folder(f"prog-off-{entries}", "scan-driver", entries, hits,
                                     "[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n")
        self.labels = {}
        runs = [("md5sum", lambda: self.md5sum_folder(corpus)),
                ("scan-driver heuristics off", lambda: self.scan(off, corpus, "off"))]
        if with_heuristics:
            runs.append(("scan-driver heuristics on", lambda: self.scan(on, corpus, "on")))
        result = self.turns(title, unit, amount, runs, pairs)
        for label, text in sorted(self.labels.items()):
            log(f"  (heuristics {label}: {text})")
        shutil.rmtree(on), shutil.rmtree(off)
        return result

    @staticmethod
    def folder_bytes(folder):
        return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)

    def figures2to4(self):
        count = self.size["large"]
        low, high = self.size["large_range"]
        corpus, hits = self.corpus("large", count, low, high, max(3, count // 20))
        mb = self.folder_bytes(corpus) / 1e6
        self.scan_figure(f"2. scan, large files: {count} files, {mb:.0f} MB, 1,000 entries, 16 heuristic lines",
                         corpus, hits, 1000, "MB/s", mb, self.size["scan_pairs"])

        count = self.size["small"]
        small, small_hits = self.corpus("small", count, 1 * KiB, 4 * KiB, max(3, count // 100))
        self.scan_figure(f"3. scan, small files: {count} files of 1-4 KiB, 1,000 entries", small, small_hits, 1000,
                         "files/s", count, self.size["small_pairs"])
        shutil.rmtree(small)

        for entries, pairs in zip(self.size["growth"], self.size["growth_pairs"]):
            if not self.memory_allows(entries):
                log(f"\n4. growth: figure 2 with {entries:,} entries in each data file\n  not measured: too little memory")
                continue
            self.scan_figure(f"4. growth: figure 2 with {entries:,} entries in each data file ({pairs} turns)",
                             corpus, hits, entries, "MB/s", mb, pairs, with_heuristics=False)

    @staticmethod
    def memory_allows(entries):
        """Room for the data files of that many entries, their index and a scan beside them."""
        with open("/proc/meminfo") as info:
            fields = dict(line.split(":", 1) for line in info)
        available = int(fields["MemAvailable"].split()[0]) * KiB
        return available > 1024 * MiB + entries * 1000

    @staticmethod
    def timed_peak(argv):
        """(seconds, peak resident MiB, standard output) of one run."""
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        took = time.perf_counter() - start
        proc.returncode = 0
        if status != 0:
            raise RuntimeError(f"{argv[0]} failed ({status})")
        return took, usage.ru_maxrss / 1024, out

    def figure10(self):
        """The same small files against data files of growing size."""
        count = self.size["lookup_files"]
        corpus, hits = self.corpus("lookup", count, 1 * KiB, 4 * KiB, max(3, count // 100))
        levels = [e for e in self.size["lookup_entries"] if self.memory_allows(e)]
        ini = "[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n"
        self.pending = []
        folders = {e: self.program_folder(f"prog-lookup-{e}", "scan-driver", e, hits, ini)[0] for e in levels}
        peaks = {e: [] for e in levels}

        def scan(entries):
            took, peak, _ = self.timed_peak([os.path.join(folders[entries], "scan-driver"), "--folder", corpus])
            peaks[entries].append(peak)
            return took

        runs = [("md5sum", lambda: self.md5sum_folder(corpus))]
        runs += [(f"{e:,} entries", lambda e=e: scan(e)) for e in levels]
        result = self.turns(f"10. lookups: {count:,} files of 1-4 KiB, heuristics off, against data files of "
                            + ", ".join(f"{e:,}" for e in levels) + " entries", "files/s", count, runs,
                            self.size["lookup_pairs"])
        base = f"{levels[0]:,} entries"
        for e in levels:
            log(f"  {e:>9,} entries: {result[f'{e:,} entries'] / result[base]:.2f} of the rate at {levels[0]:,},"
                f" peak resident {statistics.median(peaks[e]):.1f} MiB")
        self.lookup_folders = folders
        shutil.rmtree(corpus)

    def figure11(self):
        """The index of each data file: its build time and its memory."""
        log("\n11. index of the data files: build time and memory (index-bench, each file alone)")
        for entries, folder in self.lookup_folders.items():
            files = [os.path.join(folder, name) for name in ("database.db", "tdb.ldb")]
            out = self.timed([os.path.join(self.bin, "index-bench")] + files)[1].decode().split("\n")
            for name, line in zip(("database.db", "tdb.ldb"), out):
                size, ms, index, peak = line.split()
                log(f"  {entries:>9,} entries, {name:<12} {int(size) / 1e6:7.1f} MB: built in {float(ms):7.1f} ms,"
                    f" index {int(index) / 1e6:6.2f} MB ({int(index) / int(size):.2f} bytes a byte),"
                    f" peak resident {int(peak) / 1024:6.1f} MiB")
            shutil.rmtree(folder)

    def figure5(self):
        count, hit_count = self.size["memory_files"], self.size["memory_hits"]
        clean, _ = self.corpus("memory-clean", count, 1 * KiB, 2 * KiB, 0)
        infected, hits = self.corpus("memory-hits", count, 1 * KiB, 2 * KiB, hit_count)
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        ini = "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n"
        prog, patterns = self.program_folder("prog-memory", "scan-driver", 1000, hits, ini)
        self.plant_patterns(patterns)

        def peak(folder):
            proc = subprocess.Popen([os.path.join(prog, "scan-driver"), "--folder", folder],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            out = proc.stdout.read()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = 0
            if status != 0:
                raise RuntimeError("scan-driver failed in the memory figure")
            return usage.ru_maxrss / 1024, out.decode(errors="replace").splitlines()[-3:]

        log(f"\n5. memory: peak resident memory of scan-driver over {count:,} files of 1-2 KiB "
            f"({self.size['memory_runs']} runs each)")
        start = statistics.median(peak(empty)[0] for _ in range(self.size["memory_runs"]))
        log(f"  at start (an empty folder)   {start:8.1f} MiB")
        for title, folder in (("no hit", clean), (f"{hit_count:,} hits", infected)):
            runs = [peak(folder) for _ in range(self.size["memory_runs"])]
            value = statistics.median(r[0] for r in runs)
            log(f"  {title:<28} {value:8.1f} MiB, {value - start:+8.1f} MiB above start   ({runs[0][1][0]})")
        shutil.rmtree(clean), shutil.rmtree(infected)

    def figure6(self):
        drive = os.path.join(self.tmp, "drive-c")
        os.makedirs(drive)
        sample = os.path.join(self.tmp, "sample.bin")
        with open(sample, "wb") as out:
            out.write(self.random.randbytes(MiB))
        prog, _ = self.program_folder("prog-doxu", "doxu-bench", 1000, [("d", sample)],
                                      "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n")
        env = dict(os.environ, QWN_DRIVES=f"c={drive}", QT_QPA_PLATFORM="offscreen")
        count = self.size["monitor_files"]
        _, out = self.timed([os.path.join(prog, "doxu-bench"), drive, sample, str(count)], env=env, timeout=600)
        ms = [float(x) for x in out.split()]
        log(f"\n6. monitor: close of the write of an infected 1 MiB file until doxu has deleted it ({count} files)")
        log(f"  median {statistics.median(ms):8.1f} ms   max {max(ms):8.1f} ms   min {min(ms):8.1f} ms")

    # --- the live monitor ---------------------------------------------------------------

    def serve_folder(self):
        """A program folder for doxu-bench whose data files detect self.sample (4 KiB) and
        self.big_sample (1 MiB, as figure 6 writes), deleting hits."""
        if not hasattr(self, "serve_prog"):
            self.sample = os.path.join(self.tmp, "serve-sample.bin")
            self.big_sample = os.path.join(self.tmp, "serve-big-sample.bin")
            for path, size in ((self.sample, 4 * KiB), (self.big_sample, MiB)):
                with open(path, "wb") as out:
                    out.write(self.random.randbytes(size))
            self.serve_prog, _ = self.program_folder("prog-serve", "doxu-bench", 1000,
                                                     [("d", self.sample), ("d", self.big_sample)],
                                                     "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n")
        return os.path.join(self.serve_prog, "doxu-bench")

    def writer(self, folder, count, sample=None, every=0):
        """Runs doxu-bench --write; its own processor time in seconds, from the kernel."""
        argv = [os.path.join(self.bin, "doxu-bench"), "--write", folder, str(count)]
        if sample:
            argv += [sample, str(every)]
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0
        if status != 0:
            raise RuntimeError("doxu-bench --write failed")
        return usage.ru_utime + usage.ru_stime

    def figure7(self):
        count = self.size["outside_writes"]
        title = f"7. fanotify: doxu's CPU for {count:,} writes outside its drives, against the writer's own"
        if os.geteuid() != 0:
            log(f"\n{title}\n  not measured: fanotify needs root")
            return
        drive, outside = os.path.join(self.tmp, "drive-7"), os.path.join(self.tmp, "outside-7")
        os.makedirs(drive), os.makedirs(outside)
        monitor = ServedMonitor(self.serve_folder(), drive, "fanotify")
        try:
            time.sleep(0.5)
            idle_start, start = monitor.cpu(), time.perf_counter()
            time.sleep(1.0)
            idle_rate = (monitor.cpu() - idle_start) / (time.perf_counter() - start)
            before, start = monitor.cpu(), time.perf_counter()
            writer = self.writer(outside, count)
            time.sleep(0.3)  # the last events drained
            wall = time.perf_counter() - start
            doxu = monitor.cpu() - before - idle_rate * wall
        finally:
            monitor.stop()
        log(f"\n{title}")
        log(f"  writer {writer:.3f} s   doxu {doxu:.3f} s (its idle {idle_rate * wall:.3f} s taken off)   "
            f"ratio {doxu / writer:.3f}")
        shutil.rmtree(drive), shutil.rmtree(outside)

    def figure8(self):
        count = self.size["log_changes"]
        every = max(1, count // 100)
        drive = os.path.join(self.tmp, "drive-8")
        os.makedirs(drive)
        monitor = ServedMonitor(self.serve_folder(), drive)
        try:
            # One infected file first: what the first check sets up once (its 5 MiB read buffer,
            # the data files' views and indexes) is no cost of a line.
            warm_up = os.path.join(drive, "warm-up.bin")
            shutil.copyfile(self.sample, warm_up)
            if wait_until_gone(warm_up, 20) is None:
                raise RuntimeError("doxu-bench did not delete the warm-up file")
            lines0, text0, heap0 = monitor.probe()
            self.writer(os.path.join(drive, "burst"), count, self.sample, every)
            deadline, last = time.perf_counter() + 1200, None
            while time.perf_counter() < deadline:
                probe = monitor.probe()
                if probe[0] - lines0 >= count and probe == last:
                    break
                last = probe
                time.sleep(1.0)
            lines1, text1, heap1 = monitor.probe()
        finally:
            monitor.stop()
        lines = lines1 - lines0
        infected = range(0, count, every)
        deleted = sum(not os.path.exists(os.path.join(drive, "burst", f"d{i // 100}", f"f{i}.bin")) for i in infected)
        per_line, text = (heap1 - heap0) / max(lines, 1), (text1 - text0) / max(lines, 1)
        log(f"\n8. monitor: change-log memory per line over {count:,} new files written at once ({lines:,} lines)")
        log(f"  {per_line:.1f} bytes a line for {text:.1f} bytes of text: {per_line - text:.1f} bytes above the text"
            f"   ({deleted} of {len(infected)} infected files among them deleted)")
        shutil.rmtree(drive)

    def figure9(self):
        count = self.size["renamed_files"]
        drive, outside = os.path.join(self.tmp, "drive-9"), os.path.join(self.tmp, "outside-9")
        os.makedirs(drive), os.makedirs(outside)
        monitor = ServedMonitor(self.serve_folder(), drive)
        with open(self.big_sample, "rb") as sample_file:
            sample = sample_file.read()
        ms = []
        try:
            for i in range(-1, count):  # the first is a warm-up
                saving = os.path.join(outside, f"saving-{i}.tmp")
                with open(saving, "wb") as out:
                    out.write(sample)
                saved = os.path.join(drive, f"saved-{i}.bin")
                start = time.perf_counter()  # the file is closed: its rename saves it
                os.rename(saving, saved)
                if wait_until_gone(saved, 5.0) is None:
                    raise RuntimeError(f"{saved} was not deleted")
                if i >= 0:
                    ms.append((time.perf_counter() - start) * 1000)
        finally:
            monitor.stop()
        log(f"\n9. monitor: close of an infected 1 MiB file written outside and renamed into a drive until doxu "
            f"has deleted it ({count} files)")
        log(f"  median {statistics.median(ms):8.1f} ms   max {max(ms):8.1f} ms   min {min(ms):8.1f} ms")
        shutil.rmtree(drive), shutil.rmtree(outside)

    def overrun(self, backend, drive, count, writers, hold, moved=0):
        """Infected files (1 in 100) among count new files that doxu left, of how many, and how
        often it said that changes were lost: written by so many writers at once into folders
        watched before (a folder made meanwhile is walked whole once it is seen), with doxu
        stopped for hold seconds as they begin. With moved, that many more infected files are
        written while doxu is stopped, each in a folder of its own that is renamed as doxu goes
        on, and a folder of 25 infected files made beside the drive before doxu started is
        moved into it while doxu is stopped."""
        every = 100
        share = count // writers
        for w in range(writers):
            for sub in range((share + 99) // 100):
                os.makedirs(os.path.join(drive, f"w{w}", f"d{sub}"))
        outside = drive + "-outside"
        if moved:
            for k in range(moved):
                os.makedirs(os.path.join(drive, f"m{k}"))
            for j in range(25):
                os.makedirs(os.path.join(outside, "pack", f"s{j // 5}"), exist_ok=True)
                shutil.copyfile(self.sample, os.path.join(outside, "pack", f"s{j // 5}", f"f{j}.bin"))
        said = tempfile.TemporaryFile(mode="w+")
        monitor = ServedMonitor(self.serve_folder(), drive, backend, stderr=said)
        try:
            time.sleep(0.5)
            if hold:
                os.kill(monitor.proc.pid, signal.SIGSTOP)
            argv = [os.path.join(self.bin, "doxu-bench"), "--write"]
            procs = [subprocess.Popen(argv + [os.path.join(drive, f"w{w}"), str(share), self.sample, str(every)],
                                      stdout=subprocess.DEVNULL) for w in range(writers)]
            infected = [os.path.join(drive, f"w{w}", f"d{i // 100}", f"f{i}.bin")
                        for w in range(writers) for i in range(0, share, every)]
            if moved:
                for k in range(moved):
                    shutil.copyfile(self.sample, os.path.join(drive, f"m{k}", "f.bin"))
                os.rename(os.path.join(outside, "pack"), os.path.join(drive, "pack"))
                infected += [os.path.join(drive, "pack", f"s{j // 5}", f"f{j}.bin") for j in range(25)]
                infected += [os.path.join(drive, f"n{k}", "f.bin") for k in range(moved)]
            if hold:
                time.sleep(hold)
                os.kill(monitor.proc.pid, signal.SIGCONT)
            for k in range(moved):
                os.rename(os.path.join(drive, f"m{k}"), os.path.join(drive, f"n{k}"))
            for proc in procs:
                if proc.wait() != 0:
                    raise RuntimeError("doxu-bench --write failed")
            # Quiet: its log has not grown for three probes, or for one once no infected file is left.
            deadline, last, still = time.perf_counter() + 600, None, 0
            while time.perf_counter() < deadline:
                probe = monitor.probe()
                still = still + 1 if probe == last else 0
                if still >= 3 or (still >= 1 and not any(map(os.path.exists, infected))):
                    break
                last = probe
                time.sleep(2.0)
            left = sum(map(os.path.exists, infected))
        finally:
            monitor.stop()
        shutil.rmtree(outside, ignore_errors=True)
        said.seek(0)
        return left, len(infected), said.read().count("were lost")

    def figure12(self):
        count, held, moved_files = self.size["overrun_files"], self.size["held_files"], self.size["moved_folders"]
        log(f"\n12. monitor: infected files (1 in 100) left unchecked when the kernel's queue runs over")
        for backend in ("inotify", "fanotify"):
            if backend == "fanotify" and os.geteuid() != 0:
                log("  fanotify: not measured, it needs root")
                continue
            for what, files, writers, hold, moved in (
                    (f"{count:,} new files by 16 writers at once", count, 16, 0, 0),
                    (f"{held:,} new files while doxu is stopped for 1 s", held, 1, 1.0, 0),
                    (f"same, {moved_files} folders renamed and one moved in", held, 1, 1.0, moved_files)):
                drive = os.path.join(self.tmp, "overrun-drive")
                os.makedirs(drive)
                left, infected, losses = self.overrun(backend, drive, files, writers, hold, moved)
                log(f"  {backend:8}  {what:48} {left} of {infected} left ({100 * left / infected:.0f}%), "
                    f"changes lost {losses} times")
                shutil.rmtree(drive)

    def figure13(self):
        """Every file infected (by its digest), heuristics off: the delete mode against the ignore
        mode over the same files, which the delete mode's turns get back from a copy, untimed."""
        count = self.size["delete_hits"]
        pristine, _ = self.corpus("delete-pristine", count, 1 * KiB, 4 * KiB, 0)
        hits = [("d", os.path.join(d, f)) for d, _, fs in os.walk(pristine) for f in fs]
        corpus = os.path.join(self.tmp, "delete")
        shutil.copytree(pristine, corpus)
        # The data files name the files of the copy, which hold the same bytes.
        ignoring, _ = self.program_folder("prog-ignore", "scan-driver", count, hits,
                                          "[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n")
        deleting, _ = self.program_folder("prog-delete", "scan-driver", count, hits,
                                          "[Settings]\r\nUseHeuristics=0\r\nDelete=1\r\nIgnore=0\r\n")
        self.labels = {}
        seconds = {"ignore": [], "delete": []}
        emptied = [False]

        def scan(mode, program_folder):
            if emptied[0]:
                shutil.rmtree(corpus)
                shutil.copytree(pristine, corpus)
            took = self.scan(program_folder, corpus, mode)
            emptied[0] = mode == "delete"
            removed = count if mode == "delete" else 0
            if self.labels[mode] != f"Files scanned: {count} / Infected: {count} / Removed: {removed}":
                raise RuntimeError(f"the scan in {mode} mode gave {self.labels[mode]}")
            seconds[mode].append(took)
            return took

        self.turns(f"13. hits: {count:,} files of 1-4 KiB, every one infected (digest), heuristics off, "
                   "delete mode against ignore mode", "files/s", count,
                   [("ignore mode", lambda: scan("ignore", ignoring)),
                    ("delete mode", lambda: scan("delete", deleting))], self.size["scan_pairs"])
        # The first scan in the ignore mode was the warm-up.
        ignore, removed = statistics.median(seconds["ignore"][1:]), statistics.median(seconds["delete"])
        log(f"  median time: ignore mode {ignore:.2f} s, delete mode {removed:.2f} s, "
            f"ratio {removed / ignore:.2f}   (ignore: {self.labels['ignore']}; delete: {self.labels['delete']})")
        for folder in (pristine, corpus, ignoring, deleting):
            shutil.rmtree(folder, ignore_errors=True)

    FIGURES = {1: "figure1", 2: "figures2to4", 3: "figures2to4", 4: "figures2to4", 5: "figure5", 6: "figure6",
               7: "figure7", 8: "figure8", 9: "figure9", 10: "figure10", 11: "figure11", 12: "figure12",
               13: "figure13"}

    def run(self, figures=None):
        """Runs the figures named (all when none is) in the order of their numbers."""
        wanted = sorted(figures) if figures else sorted(self.FIGURES)
        if 11 in wanted and 10 not in wanted:
            wanted = sorted(wanted + [10])  # figure 11 indexes the data files that figure 10 makes
        try:
            cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
            log(f"machine: {os.cpu_count()} CPUs, {cpu}, kernel {os.uname().release}"
                f"{' (tiny corpus)' if self.tiny else ''}")
            done = set()
            for number in wanted:
                method = self.FIGURES[number]
                if method not in done:
                    done.add(method)
                    getattr(self, method)()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    usage = "usage: run-bench.py BIN-FOLDER [--tiny] [--figure N]..."
    args = sys.argv[1:]
    tiny = "--tiny" in args or os.environ.get("BENCH_SIZE") == "tiny"
    args = [a for a in args if a != "--tiny"]
    figures, rest = [], []
    while args:
        arg = args.pop(0)
        if arg == "--figure":
            if not args or not args[0].isdigit() or int(args[0]) not in Bench.FIGURES:
                sys.exit(f"{usage}\n--figure takes one of " + ", ".join(map(str, sorted(Bench.FIGURES))))
            figures.append(int(args.pop(0)))
        else:
            rest.append(arg)
    if len(rest) != 1:
        sys.exit(usage)
    Bench(rest[0], TINY if tiny else FULL, tiny).run(figures)


if __name__ == "__main__":
    main()
