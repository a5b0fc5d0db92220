#!/usr/bin/env python3
"""A whole movie job, timed beside the same movie made by one hand-tuned ffmpeg command.

Run through bench/job, which installs what is missing and builds quenlay-make first.

Workload (made once, kept in the cache folder): photos of 4000x3000, JPEG quality 90, each a
different colour gradient under a fine grid with a little grain, and 90 s of MP3 music.

In one run, for each repetition, both commands are timed one after the other (the order
alternates between repetitions):
  program  quenlay-make --size 640x480 --seconds 4 --effect move-right (high quality on, the
           default), with the photos' folder and the music; its hidden --phase-times option
           prints where its time went;
  ffmpeg   one ffmpeg command: each photo decoded and scaled once, looped for its span, xfade
           wipes from black, the music looped, cut where the program cuts it and padded with
           silence to the end, and the final encoder options of the program's encoder run.

Measured per command: wall time; CPU time of the whole process tree (user + system of every
descendant, from the rusage of reaped children); peak memory of the whole process tree: the
sum of the resident set sizes (VmRSS) of every process in the tree, sampled every 10 ms from
/proc, the highest sum seen. Pages shared between processes of the tree (libraries) count once
per process, so the sum errs on the high side.
"""

import argparse
import json
import math
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time

FPS_NUM, FPS_DEN = 30000, 1001
SECONDS_PER_PHOTO = 4
WIDTH, HEIGHT = 640, 480
MUSIC_SECONDS = 90
PHOTO_W, PHOTO_H = 4000, 3000
JPEG_QUALITY = 90
WORKLOAD_VERSION = "1"  # change to make the cache anew
GOAL_WALL_RATIO = 1.0
GOAL_PEAK_MB = 300.0
GOAL_GROWTH = 1.2
PAGE = os.sysconf("SC_PAGE_SIZE")


def log(text):
    print(text, file=sys.stderr, flush=True)


# Workload ----------------------------------------------------------------------------------


def make_photo(path, index):
    """A 4000x3000 JPEG: a gradient of its own colours, a fine grid (5 to 10 pixels) and grain."""
    grid = 5 + index % 6
    graph = (f"gradients=s={PHOTO_W}x{PHOTO_H}:nb_colors={2 + index % 5}:seed={index}:type={index % 4},"
             f"drawgrid=w={grid}:h={grid}:t=1:c=white@0.35,noise=alls=6:allf=u")
    temporary = path + ".part"
    with open(temporary, "wb") as out:
        draw = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", graph, "-frames:v", "1",
                                 "-f", "image2pipe", "-vcodec", "ppm", "-"], stdout=subprocess.PIPE)
        subprocess.run(["cjpeg", "-quality", str(JPEG_QUALITY)], stdin=draw.stdout, stdout=out, check=True)
        draw.stdout.close()
        if draw.wait() != 0:
            raise RuntimeError(f"ffmpeg could not draw {path}")
    os.replace(temporary, path)


def make_music(path):
    """90 s of a two-voice tune, stereo 44.1 kHz, MP3 at 128 kbit/s."""
    note = "220*pow(2,mod(floor(t*2),8)/12)"  # a rising scale, two notes a second
    tune = (f"aevalsrc=exprs='0.4*sin(2*PI*{note}*t)+0.2*sin(3*PI*{note}*t)|0.4*sin(3*PI*{note}*t)'"
            f":s=44100:d={MUSIC_SECONDS}")
    temporary = path + ".part.mp3"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", tune, "-c:a", "libmp3lame",
                    "-b:a", "128k", temporary], check=True)
    os.replace(temporary, path)


def prepare_workload(cache, count):
    """The folder of `count` photos and the music, made where missing."""
    stamp = os.path.join(cache, "version")
    if os.path.exists(stamp) and open(stamp).read().strip() != WORKLOAD_VERSION:
        log(f"bench/job: the cache {cache} is of another version; making it anew")
        shutil.rmtree(cache)
    pool = os.path.join(cache, "photos")
    os.makedirs(pool, exist_ok=True)
    with open(stamp, "w") as out:
        out.write(WORKLOAD_VERSION + "\n")
    music = os.path.join(cache, "music.mp3")
    if not os.path.exists(music):
        log("bench/job: making the music")
        make_music(music)
    missing = [i for i in range(count) if not os.path.exists(os.path.join(pool, f"photo{i:04d}.jpg"))]
    for n, i in enumerate(missing):
        log(f"bench/job: making photo {n + 1} of {len(missing)}")
        make_photo(os.path.join(pool, f"photo{i:04d}.jpg"), i)
    # The program takes a folder: the first `count` photos of the pool, linked.
    folder = os.path.join(cache, f"set-{count}")
    if not os.path.isdir(folder):
        temporary = folder + ".part"
        shutil.rmtree(temporary, ignore_errors=True)
        os.makedirs(temporary)
        for i in range(count):
            name = f"photo{i:04d}.jpg"
            os.link(os.path.join(pool, name), os.path.join(temporary, name))
        os.replace(temporary, folder)
    photos = [os.path.join(folder, f"photo{i:04d}.jpg") for i in range(count)]
    return folder, photos, music


# Measurement -------------------------------------------------------------------------------


def tree_of(root):
    """The process ids of root and its descendants (threads' children included)."""
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        found.append(pid)
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as children:
                    stack.extend(int(c) for c in children.read().split())
        except OSError:
            pass  # it has just ended
    return found


def resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/statm") as statm:
            return int(statm.read().split()[1]) * PAGE
    except (OSError, IndexError, ValueError):
        return 0


class Measured:
    def __init__(self, wall, cpu, peak, status, stderr):
        self.wall, self.cpu, self.peak, self.status, self.stderr = wall, cpu, peak, status, stderr


def measure(command, env=None, interval=0.01, watch=None):
    """Runs command; wall s, CPU s of its tree, peak tree resident bytes, exit status, stderr.

    watch, when given, is called with the tree's process ids at every sample."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    peak = 0
    done = threading.Event()

    def sample():
        nonlocal peak
        while not done.is_set():
            pids = tree_of(process.pid)
            peak = max(peak, sum(resident_bytes(pid) for pid in pids))
            if watch:
                watch(pids)
            done.wait(interval)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    out, err = process.communicate()
    wall = time.monotonic() - started
    done.set()
    sampler.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return Measured(wall, cpu, peak, process.returncode, err.decode(errors="replace"))


# The two commands --------------------------------------------------------------------------


def frame_count(seconds):
    # Frame n starts at n * 1001 / 30000 s; frames run while their start lies before the end.
    return math.ceil(seconds * FPS_NUM / FPS_DEN)


def program_command(build, folder, music, output):
    return [os.path.join(build, "bin", "quenlay-make"), "--yes", "--phase-times", "--photos", folder, "--music", music,
            "--output", output, "--size", f"{WIDTH}x{HEIGHT}", "--seconds", str(SECONDS_PER_PHOTO), "--effect",
            "move-right"]


def ffmpeg_command(photos, music, output):
    """The same movie as one ffmpeg command, as well as ffmpeg can make it."""
    n, d = len(photos), SECONDS_PER_PHOTO
    show = (n + 1) * d           # the music's part: the program cuts (or repeats) the music to this
    total = show + d             # the last photo stays d seconds after the music
    rate = f"{FPS_NUM}/{FPS_DEN}"
    args = ["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "error", "-y"]
    for photo in photos:
        args += ["-i", photo]
    args += ["-stream_loop", "-1", "-i", music]
    size = f"{WIDTH}:{HEIGHT}"
    graph = [f"color=c=black:s={WIDTH}x{HEIGHT}:r={rate}:d={d},format=yuv420p[b]"]
    for i in range(n):
        # Photo i is on screen from i*d to (i+2)*d, the last one to the end.
        span = total - i * d if i == n - 1 else 2 * d
        graph.append(f"[{i}:v]scale={size}:force_original_aspect_ratio=increase,crop={size},format=yuv420p,"
                     f"setsar=1,loop=loop={frame_count(span) - 1}:size=1:start=0,settb={FPS_DEN}/{FPS_NUM},"
                     f"setpts=N,fps={rate}[v{i}]")
    last = "b"
    for i in range(n):
        out = "video" if i == n - 1 else f"x{i}"
        graph.append(f"[{last}][v{i}]xfade=transition=wiperight:duration={d}:offset={i * d}[{out}]")
        last = out
    graph.append(f"[{n}:a]atrim=end={show},apad=whole_dur={total}[audio]")
    args += ["-filter_complex", ";".join(graph), "-map", "[video]", "-map", "[audio]",
             "-c:v", "mpeg4", "-b:v", "1200k", "-mbd", "2", "-flags:v", "+mv4+aic", "-trellis", "1",
             "-cmp", "2", "-subcmp", "2", "-r", rate, "-frames:v", str(frame_count(total)),
             "-c:a", "aac", "-b:a", "128k", output]
    return args


def probe(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                             "stream=codec_type,width,height,r_frame_rate,nb_read_packets:format=duration",
                             "-of", "json", path], capture_output=True, text=True, check=True)
    info = json.loads(result.stdout)
    video = next(s for s in info["streams"] if s["codec_type"] == "video")
    audio = next((s for s in info["streams"] if s["codec_type"] == "audio"), None)
    return {"size": f"{video['width']}x{video['height']}", "rate": video["r_frame_rate"],
            "frames": int(video["nb_read_packets"]), "duration": float(info["format"]["duration"]),
            "audio": audio is not None}


def check_movies(program_movie, ffmpeg_movie):
    a, b = probe(program_movie), probe(ffmpeg_movie)
    problems = []
    for key in ("size", "rate", "audio"):
        if a[key] != b[key]:
            problems.append(f"{key}: program {a[key]}, ffmpeg {b[key]}")
    frame = FPS_DEN / FPS_NUM
    if abs(a["duration"] - b["duration"]) > frame + 0.001:
        problems.append(f"duration: program {a['duration']:.3f} s, ffmpeg {b['duration']:.3f} s")
    return a, b, problems


PHASE_LINE = re.compile(r"^(?P<name>[A-Za-z][A-Za-z ]*?)\s+(?P<wall>\d+\.\d+)\s+(?P<cpu>\d+\.\d+)\s+(?P<n>\d+)$")


def phase_times(stderr):
    phases = []
    for line in stderr.splitlines():
        m = PHASE_LINE.match(line.strip())
        if m:
            phases.append((m["name"], float(m["wall"]), float(m["cpu"]), int(m["n"])))
    return phases


# One comparison ----------------------------------------------------------------------------


def compare(build, workload, runs, work):
    folder, photos, music = workload
    count = len(photos)
    env = dict(os.environ, QUENLAY_PREFIX=os.path.join(work, "prefix"))
    program_movie = os.path.join(work, "program.mp4")
    ffmpeg_movie = os.path.join(work, "ffmpeg.mp4")
    # The first start of a prefix registers the components and installs XviD: not part of a job.
    subprocess.run([os.path.join(build, "bin", "quenlay-make"), "--yes"], env=env, capture_output=True, timeout=120)

    results = {"program": [], "ffmpeg": []}
    for run in range(runs):
        order = ["program", "ffmpeg"] if run % 2 == 0 else ["ffmpeg", "program"]
        for which in order:
            log(f"bench/job: {count} photos, run {run + 1} of {runs}: {which}")
            for path in (program_movie, ffmpeg_movie):
                if os.path.exists(path):
                    os.unlink(path)
            if which == "program":
                m = measure(program_command(build, folder, music, program_movie), env=env)
            else:
                m = measure(ffmpeg_command(photos, music, ffmpeg_movie))
            if m.status != 0:
                log(m.stderr[-4000:])
                raise SystemExit(f"bench/job: {which} failed with status {m.status}")
            results[which].append(m)
            if which == "program":
                keep_program = program_movie + ".kept"
                os.replace(program_movie, keep_program)
            else:
                keep_ffmpeg = ffmpeg_movie + ".kept"
                os.replace(ffmpeg_movie, keep_ffmpeg)
    a, b, problems = check_movies(keep_program, keep_ffmpeg)
    os.unlink(keep_program)
    os.unlink(keep_ffmpeg)
    return results, a, b, problems


# The intermediate file alone ------------------------------------------------------------


def intermediate_comparison(build, workload, runs, work):
    """The program's composition (photos to TempData.avi) beside its video compressor alone.

    The composition's time is the job's wall time up to the start of the final encoder (start-up
    included). The compressor alone: ffmpeg encoding the program's own frames (240 frames of its
    intermediate file, decoded to the RGB24 the compressor is fed, looped to the movie's frame
    count) with the same encoder and settings (libxvid, quantiser 3, a key frame every 300
    frames, no B-frames, threads as the program gives them), into an AVI without sound."""
    folder, photos, music = workload
    env = dict(os.environ, QUENLAY_PREFIX=os.path.join(work, "prefix"))
    movie = os.path.join(work, "program.mp4")
    intermediate = os.path.join(work, "TempData.avi")
    kept = os.path.join(work, "intermediate.avi")
    subprocess.run([os.path.join(build, "bin", "quenlay-make"), "--yes"], env=env, capture_output=True, timeout=120)
    compositions = []
    for run in range(runs):
        encoder_seen = []

        def watch(pids):
            # The final encoder runs once the intermediate file is complete: keep it (a link
            # outlives the program's clean-up) and note when composition ended.
            if encoder_seen:
                return
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                        if b"TempData.avi" in cmdline.read():
                            encoder_seen.append(time.monotonic())
                            if not os.path.exists(kept):
                                os.link(intermediate, kept)
                            return
                except OSError:
                    pass

        log(f"bench/job: composition, run {run + 1} of {runs}")
        started = time.monotonic()
        m = measure(program_command(build, folder, music, movie), env=env, watch=watch)
        if m.status != 0 or not encoder_seen:
            log(m.stderr[-4000:])
            raise SystemExit("bench/job: the program failed, or its encoder was not seen")
        compositions.append(encoder_seen[0] - started)
        os.unlink(movie)
    info = probe(kept)
    frames, size = info["frames"], info["size"]
    raw = os.path.join(work, "frames.raw")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", kept, "-frames:v", "240", "-an", "-f", "rawvideo",
                    "-pix_fmt", "bgr24", raw], check=True)
    os.unlink(kept)
    alone = {}
    for threads in (os.cpu_count(), 1):
        walls, cpus = [], []
        for run in range(runs):
            log(f"bench/job: the compressor alone, {threads} thread(s), run {run + 1} of {runs}")
            m = measure(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-f", "rawvideo",
                         "-pix_fmt", "bgr24", "-s", size, "-r", f"{FPS_NUM}/{FPS_DEN}", "-i", raw,
                         "-frames:v", str(frames), "-c:v", "libxvid", "-qscale:v", "3", "-g", "300", "-bf", "0",
                         "-threads", str(threads), "-vtag", "XVID", "-an", "-f", "avi",
                         os.path.join(work, "alone.avi")])
            if m.status != 0:
                log(m.stderr[-4000:])
                raise SystemExit("bench/job: ffmpeg could not encode the frames alone")
            walls.append(m.wall)
            cpus.append(m.cpu)
        alone[threads] = (statistics.median(walls), min(walls), statistics.median(cpus))
    os.unlink(raw)
    print(f"\ncomposition of {len(photos)} photos ({frames} frames of {size}, the movie's frames at high quality) "
          f"beside its video compressor alone on the same frames; {runs} run(s):")
    print(f"{'':34} {'median s':>8} {'best s':>8}")
    print(f"{'composition (start to encoder)':34} {statistics.median(compositions):8.2f} {min(compositions):8.2f}")
    for threads, (median_wall, best_wall, cpu) in alone.items():
        name = f"compressor alone, {threads} thread(s)"
        print(f"{name:34} {median_wall:8.2f} {best_wall:8.2f}   (cpu {cpu:.2f} s)")


def median_run(runs):
    ordered = sorted(runs, key=lambda m: m.wall)
    return ordered[(len(ordered) - 1) // 2]


def report(count, results, a, b, problems):
    mb = 1024 * 1024
    p, f = results["program"], results["ffmpeg"]
    print(f"\n{count} photos: {a['frames']} frames of {a['size']} at {a['rate']} fps, {a['duration']:.2f} s "
          f"(ffmpeg: {b['frames']} frames, {b['duration']:.2f} s); {len(p)} run(s) of each")
    print(f"{'':16} {'wall s':>8} {'cpu s':>8} {'peak MB':>8}")
    for i in range(len(p)):
        for name, m in (("quenlay-make", p[i]), ("ffmpeg", f[i])):
            print(f"{name + ' #' + str(i + 1):16} {m.wall:8.2f} {m.cpu:8.2f} {m.peak / mb:8.1f}")
    med = lambda runs, key: statistics.median(getattr(m, key) for m in runs)
    best = lambda runs, key: min(getattr(m, key) for m in runs)
    wall_ratio, cpu_ratio, peak_ratio = (med(p, k) / med(f, k) for k in ("wall", "cpu", "peak"))
    best_wall_ratio, best_cpu_ratio = (best(p, k) / best(f, k) for k in ("wall", "cpu"))
    if len(p) > 1:
        print(f"{'median program':16} {med(p, 'wall'):8.2f} {med(p, 'cpu'):8.2f} {med(p, 'peak') / mb:8.1f}")
        print(f"{'median ffmpeg':16} {med(f, 'wall'):8.2f} {med(f, 'cpu'):8.2f} {med(f, 'peak') / mb:8.1f}")
        print(f"{'best program':16} {best(p, 'wall'):8.2f} {best(p, 'cpu'):8.2f}")
        print(f"{'best ffmpeg':16} {best(f, 'wall'):8.2f} {best(f, 'cpu'):8.2f}")
    print(f"{'program/ffmpeg':16} {wall_ratio:7.2f}x {cpu_ratio:7.2f}x {peak_ratio:7.2f}x   (medians)")
    if len(p) > 1:
        # Another job on the machine stretches wall time only while it runs: the fastest run of
        # each command is the one least disturbed.
        print(f"{'program/ffmpeg':16} {best_wall_ratio:7.2f}x {best_cpu_ratio:7.2f}x {'':8}   (best runs)")
    print("same size, frame rate and duration: " + ("yes" if not problems else "NO: " + "; ".join(problems)))

    phases = phase_times(median_run(p).stderr)
    if phases:
        wall = median_run(p).wall
        print(f"\nquenlay-make by phase (its median run; thread CPU time per phase, wall time summed over "
              f"the threads, so phases of different threads overlap):")
        print(f"{'phase':26} {'cpu s':>8} {'wall s':>8} {'entries':>8}")
        cpu_total = 0.0
        for name, w, c, n in phases:
            print(f"{name:26} {c:8.2f} {w:8.2f} {n:8d}")
            cpu_total += c
        final = next((w for name, w, c, n in phases if name == "final encoding"), 0.0)
        print(f"{'(tree CPU outside them)':26} {median_run(p).cpu - cpu_total:8.2f}")
        print(f"job wall {wall:.2f} s: before the encoder (start-up, composition) {wall - final:.2f} s, "
              f"the encoder {final:.2f} s")
    return (best_wall_ratio if len(p) > 1 else wall_ratio), med(p, "peak"), len(p)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                        os.path.expanduser("~/.cache"), "quenlay", "bench-job"))
    parser.add_argument("--photos", type=int, action="append",
                        help="photos in the movie (repeatable); default 20, --long adds 200")
    parser.add_argument("--long", action="store_true", help="also 200 photos, and compare the peak memory")
    parser.add_argument("--intermediate", action="store_true",
                        help="instead: the composition of the intermediate file beside its compressor alone")
    parser.add_argument("--runs", type=int,
                        help="repetitions of each comparison, in alternating order (default 3, and 1 for "
                             "more than 50 photos); the table takes the median")
    options = parser.parse_args()
    counts = options.photos or [20]
    if options.long and 200 not in counts:
        counts.append(200)
    for tool in ("ffmpeg", "ffprobe", "cjpeg"):
        if not shutil.which(tool):
            raise SystemExit(f"bench/job: {tool} is missing (scripts/deps.sh installs it)")

    workloads = {count: prepare_workload(options.cache, count) for count in counts}
    work = os.path.join(options.cache, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print(f"machine: {os.cpu_count()} processors, load average {os.getloadavg()[0]:.2f} at the start")
    figures = {}
    try:
        if options.intermediate:
            for count in counts:
                intermediate_comparison(options.build, workloads[count], options.runs or 3, work)
            return
        for count in counts:
            runs = options.runs or (3 if count <= 50 else 1)
            results, a, b, problems = compare(options.build, workloads[count], runs, work)
            figures[count] = report(count, results, a, b, problems)
            if problems:
                raise SystemExit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("\ngoals:")
    for count, (ratio, peak, runs) in figures.items():
        which = "best runs" if runs > 1 else "one run"
        print(f"  {count} photos: wall time program/ffmpeg ({which}) {ratio:.2f}x (goal at most {GOAL_WALL_RATIO:.1f}x: "
              f"{'met' if ratio <= GOAL_WALL_RATIO else 'not met'}); peak memory {peak / 1048576:.0f} MB "
              f"(goal under {GOAL_PEAK_MB:.0f} MB: {'met' if peak / 1048576 < GOAL_PEAK_MB else 'not met'})")
    if 20 in figures and 200 in figures:
        growth = figures[200][1] / figures[20][1]
        print(f"  peak memory 200 photos / 20 photos: {growth:.2f}x (goal at most {GOAL_GROWTH:.1f}x: "
              f"{'met' if growth <= GOAL_GROWTH else 'not met'})")
    print(f"load average {os.getloadavg()[0]:.2f} at the end (the machine may be shared)")


if __name__ == "__main__":
    main()
