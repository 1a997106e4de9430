"""Whole-process benchmark of the Varnelo shell next to `chromium --kiosk --app=URL`.

Each launch gets fresh HOME / XDG_* directories and its own POS server; both programs are
launched alternately in the same run and every figure is a median over the runs. See
bench/README.md for what each row means.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DEFAULT_BINARY = os.path.join(REPO, "build", "shell", "varnelo")
APP_JS = os.path.join(REPO, "src", "app.js")
CONFIG_ID = "com.tessivar.varnelo"
CLK_TCK = os.sysconf("SC_CLK_TCK")

# Deadlines of the phases, in seconds.
WINDOW_DEADLINE_S = 30
FIRST_REQUEST_DEADLINE_S = 60
LOADED_DEADLINE_S = 30
RELOAD_DEADLINE_MIN_S = 120
RELOAD_DEADLINE_PER_RELOAD_S = 1.5
RECOVERY_DEADLINE_S = 30
PRINT_DEADLINE_S = 60
PRINT_POLL_S = 0.01
STOP_GRACE_S = 5
WINDOW_POLL_S = 0.015


class PhaseFailed(Exception):
    """A phase missed its deadline ("timeout") or the program ended early ("exited")."""

    def __init__(self, reason, detail=""):
        super().__init__(f"{reason}: {detail}" if detail else reason)
        self.reason = reason


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- process trees and /proc


def read_proc_table():
    """pid -> (ppid, session id, state, cpu ticks incl. reaped children)."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                raw = f.read().decode("ascii", "replace")
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields follow the last ')'.
        fields = raw[raw.rfind(")") + 2 :].split()
        state, ppid, sid = fields[0], int(fields[1]), int(fields[3])
        ticks = sum(int(v) for v in fields[11:15])  # utime stime cutime cstime
        table[int(name)] = (ppid, sid, state, ticks)
    return table


def tree_pids(root, table=None):
    """The live processes of the tree under root: its descendants, plus every process still in
    the session the harness gave it (helpers whose parent has died are reparented away)."""
    table = read_proc_table() if table is None else table
    children = {}
    for pid, (ppid, _, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found = set()
    stack = [root] if root in table else []
    while stack:
        pid = stack.pop()
        if pid in found:
            continue
        found.add(pid)
        stack.extend(children.get(pid, ()))
    found.update(pid for pid, (_, sid, _, _) in table.items() if sid == root)
    return {pid for pid in found if table[pid][2] != "Z"}


def process_memory_kib(root):
    """[(pid, kind, PSS KiB, USS KiB, written KiB)] of each live process of the tree: kind is
    the engine's --type= (renderer, zygote, utility…) or the program's name.

    PSS shares each page among every process that maps it, on the whole machine, and USS counts
    the pages no other process maps: both move with what else runs. While other programs map
    the same libraries (another Qt WebEngine program, a test run of this project), a library
    page the shell alone had touched becomes shared, and both fall, by 60 MiB and more; they
    rise again when those programs end. Written memory (Private_Dirty: the heaps, the pages a
    process changed) is the process's own whatever else runs, which is what shows growth."""
    found = []
    for pid in sorted(tree_pids(root)):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            kind = next((a[7:].decode() for a in argv if a.startswith(b"--type=")),
                        os.path.basename(argv[0].decode(errors="replace")))
            pss = uss = written = 0
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
                    elif line.startswith("Private_Clean:"):
                        uss += int(line.split()[1])
                    elif line.startswith("Private_Dirty:"):
                        uss += int(line.split()[1])
                        written = int(line.split()[1])
            found.append((pid, kind, pss, uss, written))
        except OSError:
            pass  # a helper that ended between the listing and the read
    return found


def tree_pss_kib(root):
    return sum(m[2] for m in process_memory_kib(root))


def tree_cpu_ticks(root):
    table = read_proc_table()
    return {pid: table[pid][3] for pid in tree_pids(root, table)}


def cpu_ms_per_s(root, seconds, proc):
    """CPU time of the whole tree per second of wall time, over `seconds` of doing nothing."""
    before = tree_cpu_ticks(root)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = tree_cpu_ticks(root)
    wall = time.monotonic() - t0
    if proc.poll() is not None:
        raise PhaseFailed("exited", f"status {proc.returncode}")
    used = sum(ticks - before.get(pid, 0) for pid, ticks in after.items())
    return used * 1000.0 / CLK_TCK / wall


# ---------------------------------------------------------------- launched programs

_live = []  # everything started and not yet stopped, for cleanup on any exit


def stop_tree(root, proc):
    def signal_all(sig):
        pids = tree_pids(root)
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        return pids

    if not signal_all(signal.SIGTERM):
        proc.poll()
        return
    deadline = time.monotonic() + STOP_GRACE_S
    while time.monotonic() < deadline:
        proc.poll()  # reap the root so it does not linger as a zombie
        if not tree_pids(root):
            break
        time.sleep(0.05)
    else:
        signal_all(signal.SIGKILL)
    try:
        proc.wait(timeout=STOP_GRACE_S)
    except subprocess.TimeoutExpired:
        pass


class Launch:
    """One program with its own session (so its whole tree can be found and ended) and its own
    fresh home and XDG directories."""

    def __init__(self, kind, argv, env, tmp):
        self.kind = kind
        self.argv = argv
        self.env = env
        self.tmp = tmp
        self.proc = None
        self.t0 = None

    def start(self):
        out = open(os.path.join(self.tmp, "output.log"), "wb")
        _live.append(self)
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(
            self.argv,
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        out.close()
        return self

    @property
    def pid(self):
        return self.proc.pid

    def check_alive(self):
        if self.proc.poll() is not None:
            raise PhaseFailed("exited", f"{self.kind} ended with status {self.proc.returncode}")

    def stop(self):
        if self.proc is not None:
            stop_tree(self.proc.pid, self.proc)
        if self in _live:
            _live.remove(self)
        shutil.rmtree(self.tmp, ignore_errors=True)


class PosServer:
    """The POS test server as a child process; its request log is gathered by a thread."""

    def __init__(self, reloads, port=0):
        self.events = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "pos_server.py"), "--reloads", str(reloads),
             "--port", str(port)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            start_new_session=True,
        )
        _live.append(self)
        first = self._read_line(10)
        if not first or json.loads(first).get("event") != "listening":
            self.stop()
            raise RuntimeError("the POS test server did not start")
        self.port = json.loads(first)["port"]
        self.t_listening = time.monotonic()
        threading.Thread(target=self._gather, daemon=True).start()

    def _read_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline() if ready else b""

    def _gather(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.events.append(event)
                self.cond.notify_all()

    def wait_for(self, match, deadline, launch, what):
        """The first logged event for which match() holds, or PhaseFailed at the deadline."""
        seen = 0
        with self.cond:
            while True:
                for event in self.events[seen:]:
                    if match(event):
                        return event
                seen = len(self.events)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise PhaseFailed("timeout", what)
                self.cond.wait(min(left, 0.5))
                launch.check_alive()

    def snapshot(self):
        with self.cond:
            return list(self.events)

    def release(self):
        self.proc.stdin.write(b"release\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=STOP_GRACE_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self in _live:
            _live.remove(self)


def stop_everything():
    for item in reversed(list(_live)):
        try:
            item.stop()
        except Exception as error:  # noqa: BLE001 - cleanup goes on with the rest
            log(f"cleanup: {error}")


# ---------------------------------------------------------------- display


class Display:
    """A private Xvfb with openbox when no display is given."""

    def __init__(self):
        self.procs = []
        self.name = None
        self.displayfd = None

    def start(self):
        _live.append(self)
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        os.close(write_fd)
        self.procs.append(xvfb)
        # Xvfb writes the number again after each server reset and dies if it cannot, so the
        # pipe stays open as long as the server runs.
        self.displayfd = read_fd
        ready, _, _ = select.select([read_fd], [], [], 15)
        number = os.read(read_fd, 64).decode().split("\n")[0].strip() if ready else ""
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        env = dict(os.environ, DISPLAY=self.name)
        wm = subprocess.Popen(
            ["openbox", "--sm-disable"],
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        self.procs.append(wm)
        # openbox announces itself on the root window once it manages windows.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            check = subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                env=env, capture_output=True, text=True,
            )
            if "window id" in check.stdout:
                return self.name
            time.sleep(0.1)
        raise RuntimeError("openbox did not start on the private display")

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=STOP_GRACE_S)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []
        if self.displayfd is not None:
            os.close(self.displayfd)
            self.displayfd = None
        if self in _live:
            _live.remove(self)


# ---------------------------------------------------------------- the two programs


def fresh_env(base_env, tmp):
    env = dict(base_env)
    env.pop("WAYLAND_DISPLAY", None)  # window detection is by X11 properties
    for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(tmp, sub)
        os.makedirs(path, mode=0o700)
        env[key] = path
    return env


def make_shell(args, base_env, server_url, kiosk=False):
    """The shell with a saved address; with none (server_url None), a first start."""
    tmp = tempfile.mkdtemp(prefix="varnelo-bench-")
    env = fresh_env(base_env, tmp)
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # Chromium refuses its sandbox as root
    if server_url is not None:
        config_dir = os.path.join(env["XDG_CONFIG_HOME"], CONFIG_ID)
        os.makedirs(config_dir)
        with open(os.path.join(config_dir, "config.json"), "w") as f:
            json.dump({"server_url": server_url, "kiosk": kiosk}, f)
    return Launch("shell", [args.binary], env, tmp)


def make_chromium(args, base_env, url):
    tmp = tempfile.mkdtemp(prefix="chromium-bench-")
    env = fresh_env(base_env, tmp)
    argv = [args.chromium, "--kiosk", f"--app={url}", f"--user-data-dir={tmp}/profile",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")
    return Launch("chromium", argv, env, tmp)


def make_bare(args, base_env, url):
    tmp = tempfile.mkdtemp(prefix="bare-bench-")
    env = fresh_env(base_env, tmp)
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return Launch("bare", [args.bare, url], env, tmp)


def window_query(launch):
    if launch.kind == "shell":
        return ["--name", "^Varnelo$"]
    if launch.kind == "bare":
        return ["--name", "^Bare view$"]
    return ["--class", "^Chromium$"]


def wait_window_shown(launch, env):
    """Seconds from process start until a window of the program is mapped and viewable."""
    argv = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(launch.pid),
            *window_query(launch)]
    deadline = launch.t0 + WINDOW_DEADLINE_S
    while time.monotonic() < deadline:
        # Windows that vanish during the search make xdotool fail now and then; poll again.
        found = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        now = time.monotonic()
        if found.returncode == 0 and found.stdout.strip():
            return now - launch.t0
        launch.check_alive()
        time.sleep(WINDOW_POLL_S)
    raise PhaseFailed("timeout", "window")


def is_request(path):
    return lambda e: e.get("event") == "request" and e.get("path") == path


# ---------------------------------------------------------------- one launch


def record(results, kind, key, value):
    results.setdefault(kind, {}).setdefault(key, []).append(value)


def pos_launch(kind, args, base_env, results):
    """Rows 1, 2, 3, 4 (idle) and 5 for one program, all from one launch."""
    keys = ["window_ms", "first_request_ms", "loaded_ms", "probe_ms", "pss_idle_kib",
            "uss_idle_kib", "cpu_idle",
            "pss_after_kib", "growth_kib", "pss_later_kib", "growth_later_kib", "reloads_s",
            "recovery_ms"]
    if kind != "shell":
        keys.remove("probe_ms")
    got = {}
    server = PosServer(args.reloads)
    url = f"http://127.0.0.1:{server.port}"
    if kind == "shell":
        launch = make_shell(args, base_env, url)
    elif kind == "bare":
        launch = make_bare(args, base_env, url + "/")
    else:
        launch = make_chromium(args, base_env, url + "/")
    try:
        launch.start()
        got["window_ms"] = wait_window_shown(launch, base_env) * 1000
        first = server.wait_for(is_request("/"), launch.t0 + FIRST_REQUEST_DEADLINE_S, launch,
                                "first request")
        got["first_request_ms"] = (first["t"] - launch.t0) * 1000
        if kind == "shell":
            # The launcher's reachability probe is a bare connection before the page request.
            probes = [e for e in server.snapshot()
                      if e.get("event") == "accept" and e["t"] < first["t"]]
            got["probe_ms"] = (probes[0]["t"] - launch.t0) * 1000 if probes else "no probe"
        # The page's own load event: what the cashier sees, not only what the server heard.
        loaded = server.wait_for(is_request("/loaded"), time.monotonic() + LOADED_DEADLINE_S,
                                 launch, "page load")
        got["loaded_ms"] = (loaded["t"] - launch.t0) * 1000
        time.sleep(args.settle)
        got["cpu_idle"] = cpu_ms_per_s(launch.pid, args.idle_seconds, launch.proc)
        each = process_memory_kib(launch.pid)
        got["pss_idle_kib"] = sum(m[2] for m in each)
        got["uss_idle_kib"] = sum(m[3] for m in each)
        if args.reloads > 0:
            loads_before = len([e for e in server.snapshot() if is_request("/")(e)])
            t_go = time.monotonic()
            server.release()
            deadline = t_go + max(RELOAD_DEADLINE_MIN_S,
                                  args.reloads * RELOAD_DEADLINE_PER_RELOAD_S)
            done = server.wait_for(is_request("/done"), deadline, launch, "reloads")
            got["reloads_s"] = done["t"] - t_go
            loads = len([e for e in server.snapshot() if is_request("/")(e)]) - loads_before
            if loads != args.reloads:
                log(f"  {kind}: the server saw {loads} page loads, not {args.reloads}")
            time.sleep(args.settle)
            launch.check_alive()
            got["pss_after_kib"] = tree_pss_kib(launch.pid)
            got["growth_kib"] = (got["pss_after_kib"] - got["pss_idle_kib"]) / args.reloads
            if args.growth_wait > 0:
                # A renderer frees the old documents' memory in its idle time: on a busy
                # machine a minute later, so what stays is told apart from what was late.
                time.sleep(args.growth_wait)
                launch.check_alive()
                got["pss_later_kib"] = tree_pss_kib(launch.pid)
                got["growth_later_kib"] = ((got["pss_later_kib"] - got["pss_idle_kib"]) /
                                           args.reloads)
        if args.outage > 0:
            server = outage(server, args, launch, got)
    except PhaseFailed as failure:
        log(f"  {kind}: {failure}")
        for key in keys:
            got.setdefault(key, failure.reason)
    finally:
        launch.stop()
        server.stop()
    for key in keys:
        if key in got:
            record(results, kind, key, got[key])
    log("  " + kind + ": " + ", ".join(f"{k}={fmt_raw(v)}" for k, v in got.items()))


def outage(server, args, launch, got):
    """The server goes away and comes back on the same port; the page notices (its pings fail
    and it reloads). The figure is the time from the server listening again to the program
    requesting the POS page; "n/a" when it never does."""
    port = server.port
    server.stop()
    time.sleep(args.outage)
    launch.check_alive()
    server = PosServer(args.reloads, port)
    try:
        back = server.wait_for(is_request("/"), server.t_listening + RECOVERY_DEADLINE_S,
                               launch, "recovery")
        got["recovery_ms"] = (back["t"] - server.t_listening) * 1000
    except PhaseFailed as failure:
        if failure.reason != "timeout":
            raise
        got["recovery_ms"] = "n/a"
    return server


class PrintQueue:
    """The default CUPS queue when it writes PDF files (made by cups_pdf_queue.sh beside this file
    where the machine has none), its jobs and the folder its PDF files land in."""

    def __init__(self):
        self.missing = None
        script = os.path.join(REPO, "bench", "whole_process", "cups_pdf_queue.sh")
        made = subprocess.run([script], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
        self.name = made.stdout.strip()
        if made.returncode != 0 or not self.name:
            self.missing = "no CUPS queue"
            return
        out = "${HOME}/PDF"
        try:
            with open("/etc/cups/cups-pdf.conf") as f:
                for line in f:
                    if line.startswith("Out "):
                        out = line[4:].strip()
        except OSError:
            pass
        self.folder = out.replace("${HOME}", os.path.expanduser("~"))

    def last_job(self):
        listing = subprocess.run(["lpstat", "-W", "all", "-o", self.name],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ids = [int(line.split()[0].rsplit("-", 1)[1]) for line in listing.stdout.splitlines()
               if line.startswith(self.name + "-")]
        return max(ids, default=0)

    def newest_pdf(self):
        try:
            times = [os.stat(os.path.join(self.folder, name)).st_mtime
                     for name in os.listdir(self.folder) if name.endswith(".pdf")]
        except OSError:
            return 0.0
        return max(times, default=0.0)


def print_launch(kind, args, base_env, queue, results):
    """Row 7: a receipt page calls print() (silent: the shell in kiosk mode, chromium with
    --kiosk-printing); the time until the queue has taken the job, and until its PDF is written."""
    keys = ["print_job_ms", "print_pdf_ms"]
    got = {}
    server = PosServer(0)
    url = f"http://127.0.0.1:{server.port}/receipt"
    if kind == "shell":
        launch = make_shell(args, base_env, url, kiosk=True)
    else:
        launch = make_chromium(args, base_env, url)
        launch.argv.insert(1, "--kiosk-printing")
    try:
        job_before = queue.last_job()
        pdf_before = queue.newest_pdf()
        launch.start()
        called = server.wait_for(is_request("/printing"), launch.t0 + PRINT_DEADLINE_S, launch,
                                 "print() called")
        deadline = called["t"] + PRINT_DEADLINE_S
        while queue.last_job() <= job_before:
            if time.monotonic() > deadline:
                raise PhaseFailed("timeout", "job taken")
            launch.check_alive()
            time.sleep(PRINT_POLL_S)
        got["print_job_ms"] = (time.monotonic() - called["t"]) * 1000
        while queue.newest_pdf() <= pdf_before:
            if time.monotonic() > deadline:
                raise PhaseFailed("timeout", "PDF written")
            time.sleep(PRINT_POLL_S)
        got["print_pdf_ms"] = (time.monotonic() - called["t"]) * 1000
    except PhaseFailed as failure:
        log(f"  {kind}: {failure}")
        for key in keys:
            got.setdefault(key, failure.reason)
    finally:
        launch.stop()
        server.stop()
    for key in keys:
        record(results, kind, key, got[key])
    log("  " + kind + " printing: " + ", ".join(f"{k}={fmt_raw(v)}" for k, v in got.items()))


def idle_launch(kind, mode, args, base_env, results):
    """CPU of a program showing the launcher: "splash" waits for a server that refuses
    connections, "form" is a first start with the address field focused (its caret blinks)."""
    key = "cpu_splash" if mode == "splash" else "cpu_form"
    # A bound socket that never listens: connections to its port are refused, and no other
    # program can take the port while the shell keeps probing it.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    port = holder.getsockname()[1]
    server = None
    if kind == "shell":
        url = f"http://127.0.0.1:{port}" if mode == "splash" else None
        launch = make_shell(args, base_env, url)
    else:
        server = PosServer(0)
        software = "&software=1" if args.software_page else ""
        launch = make_chromium(
            args, base_env,
            f"http://127.0.0.1:{server.port}/launcher/index.html?mode={mode}{software}")
    try:
        launch.start()
        wait_window_shown(launch, base_env)
        time.sleep(args.splash_settle)
        value = cpu_ms_per_s(launch.pid, args.splash_seconds, launch.proc)
    except PhaseFailed as failure:
        log(f"  {kind} {mode}: {failure}")
        value = failure.reason
    finally:
        launch.stop()
        holder.close()
        if server:
            server.stop()
    record(results, kind, key, value)
    log(f"  {kind} {mode}: {key}={fmt_raw(value)}")


# ---------------------------------------------------------------- the table


def fmt_raw(value):
    return f"{value:.1f}" if isinstance(value, float) else str(value)


def splash_ms():
    try:
        with open(APP_JS) as f:
            match = re.search(r"MIN_SPLASH\s*=\s*(\d+)", f.read())
        return int(match.group(1)) if match else None
    except OSError:
        return None


def cell(values, unit, scale=1.0, digits=0):
    """Median with the range of the runs, and how many runs failed and why."""
    if values is None:
        return "—"
    numbers = [v * scale for v in values if isinstance(v, (int, float))]
    failures = [v for v in values if not isinstance(v, (int, float))]
    if not numbers:
        return failures[0] if failures else "—"

    def num(x):
        return f"{x:.{digits}f}"

    text = f"{num(statistics.median(numbers))} {unit}"
    if len(numbers) > 1:
        text += f" ({num(min(numbers))}–{num(max(numbers))})"
    if failures:
        text += f" [{len(failures)}× {failures[0]}]"
    return text


def median_of(values):
    numbers = [v for v in values or () if isinstance(v, (int, float))]
    return statistics.median(numbers) if numbers else None


def ratio(a, b):
    return a / b if a is not None and b else None


def minus_splash(values):
    splash = splash_ms() or 0
    return None if values is None else [
        v - splash if isinstance(v, (int, float)) else v for v in values]


def figures(results):
    """The headline figures, each a median over the runs (None when missing)."""
    shell = results.get("shell", {})
    chrome = results.get("chromium", {})
    m = {}
    for key in ("first_request_ms", "loaded_ms", "pss_idle_kib", "uss_idle_kib", "cpu_splash",
                "cpu_form", "cpu_idle", "growth_kib", "recovery_ms", "window_ms"):
        m["shell_" + key] = median_of(shell.get(key))
        m["chromium_" + key] = median_of(chrome.get(key))
    m["shell_request_minus_splash_ms"] = median_of(minus_splash(shell.get("first_request_ms")))
    m["request_ratio"] = ratio(m["shell_request_minus_splash_ms"],
                               m["chromium_first_request_ms"])
    m["shell_loaded_minus_splash_ms"] = median_of(minus_splash(shell.get("loaded_ms")))
    m["loaded_ratio"] = ratio(m["shell_loaded_minus_splash_ms"], m["chromium_loaded_ms"])
    m["pss_ratio"] = ratio(m["shell_pss_idle_kib"], m["chromium_pss_idle_kib"])
    m["uss_ratio"] = ratio(m["shell_uss_idle_kib"], m["chromium_uss_idle_kib"])
    m["splash_cpu_ratio"] = ratio(m["shell_cpu_splash"], m["chromium_cpu_splash"])
    m["form_cpu_ratio"] = ratio(m["shell_cpu_form"], m["chromium_cpu_form"])
    m["growth_ratio"] = ratio(m["shell_growth_kib"], m["chromium_growth_kib"])
    m["recovery_ratio"] = ratio(m["shell_recovery_ms"], m["chromium_recovery_ms"])
    return m


def summary_line(results):
    """One line of key=value pairs for scripts; "-" for a figure that is missing."""
    m = figures(results)
    keys = [
        ("request_minus_splash_ms", m["shell_request_minus_splash_ms"]),
        ("request_ratio", m["request_ratio"]),
        ("loaded_minus_splash_ms", m["shell_loaded_minus_splash_ms"]),
        ("loaded_ratio", m["loaded_ratio"]),
        ("pss_mib", m["shell_pss_idle_kib"] and m["shell_pss_idle_kib"] / 1024),
        ("pss_ratio", m["pss_ratio"]),
        ("uss_mib", m["shell_uss_idle_kib"] and m["shell_uss_idle_kib"] / 1024),
        ("uss_ratio", m["uss_ratio"]),
        ("splash_cpu_ms_s", m["shell_cpu_splash"]),
        ("splash_cpu_ratio", m["splash_cpu_ratio"]),
        ("form_cpu_ms_s", m["shell_cpu_form"]),
        ("growth_kib", m["shell_growth_kib"]),
        ("growth_ratio", m["growth_ratio"]),
        ("recovery_ms", m["shell_recovery_ms"]),
        ("chromium_recovery_ms", m["chromium_recovery_ms"]),
    ]

    def num(v):
        return "-" if v is None else f"{v:.3g}" if abs(v) < 10 else f"{v:.0f}"

    return "summary: " + " ".join(f"{k}={num(v)}" for k, v in keys)


def build_table(results, args):
    shell = results.get("shell", {})
    chrome = results.get("chromium", {})
    splash = splash_ms()
    mib = 1 / 1024
    m = figures(results)

    def r(value):
        return "—" if value is None else f"{value:.2f}"

    rows = [
        ("1  start → window shown",
         cell(shell.get("window_ms"), "ms"), cell(chrome.get("window_ms"), "ms")),
        ("2  start → first POS page request",
         cell(shell.get("first_request_ms"), "ms"), cell(chrome.get("first_request_ms"), "ms")),
        ("     of which the launcher's fixed splash",
         f"{splash} ms" if splash is not None and "shell" in args.programs else "—", "—"),
        ("     start → POS page requested, minus the splash",
         cell(minus_splash(shell.get("first_request_ms")), "ms"),
         cell(chrome.get("first_request_ms"), "ms"), r(m["request_ratio"])),
        ("     start → POS page loaded (its load event), minus the splash",
         cell(minus_splash(shell.get("loaded_ms")), "ms"),
         cell(chrome.get("loaded_ms"), "ms"), r(m["loaded_ratio"])),
        ("     start → first reachability probe",
         cell(shell.get("probe_ms"), "ms"), "—"),
        ("3  total PSS, POS page loaded and idle",
         cell(shell.get("pss_idle_kib"), "MiB", mib, 1),
         cell(chrome.get("pss_idle_kib"), "MiB", mib, 1), r(m["pss_ratio"])),
        ("     of which its own alone (USS)",
         cell(shell.get("uss_idle_kib"), "MiB", mib, 1),
         cell(chrome.get("uss_idle_kib"), "MiB", mib, 1), r(m["uss_ratio"])),
        ("4  CPU while the splash waits (no server)",
         cell(shell.get("cpu_splash"), "ms/s", 1, 1), cell(chrome.get("cpu_splash"), "ms/s", 1, 1),
         r(m["splash_cpu_ratio"])),
        ("   CPU on the setup form (caret blinking)",
         cell(shell.get("cpu_form"), "ms/s", 1, 1), cell(chrome.get("cpu_form"), "ms/s", 1, 1),
         r(m["form_cpu_ratio"])),
        ("   CPU while the POS page is idle",
         cell(shell.get("cpu_idle"), "ms/s", 1, 1), cell(chrome.get("cpu_idle"), "ms/s", 1, 1)),
    ]
    if args.reloads > 0:
        rows += [
            ("5  total PSS at the first load",
             cell(shell.get("pss_idle_kib"), "MiB", mib, 1),
             cell(chrome.get("pss_idle_kib"), "MiB", mib, 1)),
            (f"   total PSS after {args.reloads} reloads",
             cell(shell.get("pss_after_kib"), "MiB", mib, 1),
             cell(chrome.get("pss_after_kib"), "MiB", mib, 1)),
            ("   growth per reload",
             cell(shell.get("growth_kib"), "KiB", 1, 1), cell(chrome.get("growth_kib"), "KiB", 1, 1),
             r(m["growth_ratio"])),
            (f"   total PSS {args.growth_wait:g} s later",
             cell(shell.get("pss_later_kib"), "MiB", mib, 1),
             cell(chrome.get("pss_later_kib"), "MiB", mib, 1)),
            ("   growth per reload, that much later",
             cell(shell.get("growth_later_kib"), "KiB", 1, 1),
             cell(chrome.get("growth_later_kib"), "KiB", 1, 1)),
            (f"   time for {args.reloads} reloads",
             cell(shell.get("reloads_s"), "s", 1, 1), cell(chrome.get("reloads_s"), "s", 1, 1)),
        ]
    if args.outage > 0:
        rows.append(("6  server answering again → POS page requested",
                     cell(shell.get("recovery_ms"), "ms"), cell(chrome.get("recovery_ms"), "ms"),
                     r(m["recovery_ratio"])))
    if args.print:
        rows += [
            ("7  print() → job taken by the queue",
             cell(shell.get("print_job_ms"), "ms"), cell(chrome.get("print_job_ms"), "ms"),
             r(ratio(median_of(shell.get("print_job_ms")), median_of(chrome.get("print_job_ms"))))),
            ("   print() → PDF written",
             cell(shell.get("print_pdf_ms"), "ms"), cell(chrome.get("print_pdf_ms"), "ms"),
             r(ratio(median_of(shell.get("print_pdf_ms")), median_of(chrome.get("print_pdf_ms"))))),
        ]
    rows = [row + ("",) * (4 - len(row)) for row in rows]
    if "shell" not in args.programs:
        rows = [(name, "—", c, "") for name, _, c, _ in rows]
    if "chromium" not in args.programs:
        rows = [(name, s, "—", "") for name, s, _, _ in rows]
    header = ("row", "Varnelo shell", "chromium --kiosk --app", "ratio")
    if args.bare:
        # The engine alone, on the POS page rows (it has no launcher).
        bare = results.get("bare", {})
        bare_cells = {
            "1  start → window shown": cell(bare.get("window_ms"), "ms"),
            "2  start → first POS page request": cell(bare.get("first_request_ms"), "ms"),
            "3  total PSS, POS page loaded and idle": cell(bare.get("pss_idle_kib"), "MiB", mib, 1),
            "     of which its own alone (USS)": cell(bare.get("uss_idle_kib"), "MiB", mib, 1),
            "   CPU while the POS page is idle": cell(bare.get("cpu_idle"), "ms/s", 1, 1),
            "5  total PSS at the first load": cell(bare.get("pss_idle_kib"), "MiB", mib, 1),
            "   growth per reload": cell(bare.get("growth_kib"), "KiB", 1, 1),
            f"   total PSS after {args.reloads} reloads":
                cell(bare.get("pss_after_kib"), "MiB", mib, 1),
            f"   time for {args.reloads} reloads": cell(bare.get("reloads_s"), "s", 1, 1),
        }
        rows = [row + (bare_cells.get(row[0], ""),) for row in rows]
        header += ("bare QWebEngineView",)
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    rule = "-+-".join("-" * w for w in widths)
    lines = [" | ".join(h.ljust(w) for h, w in zip(header, widths)), rule]
    lines += [" | ".join(c.ljust(w) for c, w in zip(r, widths)) for r in rows]
    return "\n".join(line.rstrip() for line in lines)


# ---------------------------------------------------------------- main


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="bench/run",
        description="Whole-process benchmark of the Varnelo shell next to chromium --kiosk "
                    "--app. Prints one table of medians (and ranges) over N runs.")
    parser.add_argument("-n", "--runs", type=int, default=5, help="runs per program (5)")
    parser.add_argument("--binary", default=DEFAULT_BINARY, help="the shell (build/shell/varnelo)")
    parser.add_argument("--chromium", default="chromium", help="the browser to compare with")
    parser.add_argument("--only", choices=("shell", "chromium"), help="measure one program only")
    parser.add_argument("--reloads", type=int, default=200, help="reloads for row 5 (200; 0 skips)")
    parser.add_argument("--growth-wait", type=float, default=60,
                        help="seconds after the reloads for the second PSS figure (60; 0 skips)")
    parser.add_argument("--idle-seconds", type=float, default=10, help="CPU window, idle page")
    parser.add_argument("--splash-seconds", type=float, default=10, help="CPU window, splash")
    parser.add_argument("--settle", type=float, default=3,
                        help="pause after a load before measuring (3 s)")
    parser.add_argument("--splash-settle", type=float, default=2,
                        help="pause after the window shows before the splash CPU window (2 s)")
    parser.add_argument("--outage", type=float, default=3,
                        help="seconds the server stays away before it comes back (3; 0 skips)")
    parser.add_argument("--no-print", dest="print", action="store_false",
                        help="skip row 7 (printing needs a CUPS queue that writes PDF files)")
    parser.add_argument("--no-launcher-rows", action="store_true",
                        help="skip the splash and setup-form CPU launches")
    parser.add_argument("--software-page", type=int, choices=(0, 1), default=None,
                        help="show chromium the launcher as the shell shows it on a software "
                             "renderer (1) or a GPU (0); default: 1 on the private display")
    parser.add_argument("--bare", metavar="PROGRAM",
                        help="also measure a bare QWebEngineView on the POS page "
                             "(build/bench/bench_bare_view, built with -DVARNELO_BENCH=ON)")
    parser.add_argument("--raw", metavar="FILE", help="also write every run's figures as JSON")
    args = parser.parse_args(argv)
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if args.reloads < 0:
        parser.error("--reloads must not be negative")
    if args.outage < 0:
        parser.error("--outage must not be negative")
    args.programs = [args.only] if args.only else ["shell", "chromium"]
    return args


def check_tools(args):
    missing = [tool for tool in ("xdotool", "xprop") if shutil.which(tool) is None]
    if not os.environ.get("DISPLAY"):
        missing += [tool for tool in ("Xvfb", "openbox") if shutil.which(tool) is None]
    if "chromium" in args.programs and shutil.which(args.chromium) is None:
        missing.append(args.chromium)
    if missing:
        sys.exit("bench/run: missing " + ", ".join(missing) + " (see scripts/install-deps.sh)")
    if "shell" in args.programs and not os.access(args.binary, os.X_OK):
        sys.exit(f"bench/run: no shell binary at {args.binary}; build it first, e.g.\n"
                 "  cmake --build build --target varnelo")
    if args.bare and not os.access(args.bare, os.X_OK):
        sys.exit(f"bench/run: no program at {args.bare}; build it with -DVARNELO_BENCH=ON and\n"
                 "  cmake --build build --target bench_bare_view")


def terminate_on_signal(signum, _frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main(argv):
    args = parse_args(argv)
    check_tools(args)
    # Also when started with SIGINT ignored (a background job), so Ctrl+C or kill -INT cleans up.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, terminate_on_signal)
    signal.signal(signal.SIGHUP, terminate_on_signal)
    results = {}
    load_at_start = os.getloadavg()[0]
    try:
        base_env = dict(os.environ)
        if not base_env.get("DISPLAY"):
            base_env["DISPLAY"] = Display().start()
            log(f"private display {base_env['DISPLAY']} with openbox")
            # Xvfb has no GPU: the shell renders in software there.
            if args.software_page is None:
                args.software_page = 1
        args.software_page = bool(args.software_page)
        queue = None
        for i in range(1, args.runs + 1):
            for kind in args.programs + (["bare"] if args.bare else []):
                log(f"[run {i}/{args.runs}] {kind}: POS page")
                pos_launch(kind, args, base_env, results)
            if args.print:
                if queue is None:
                    queue = PrintQueue()
                for kind in args.programs:
                    if queue.missing:
                        record(results, kind, "print_job_ms", queue.missing)
                        record(results, kind, "print_pdf_ms", queue.missing)
                        continue
                    log(f"[run {i}/{args.runs}] {kind}: receipt")
                    print_launch(kind, args, base_env, queue, results)
            if args.no_launcher_rows:
                continue
            for mode in ("splash", "form"):
                for kind in args.programs:
                    log(f"[run {i}/{args.runs}] {kind}: launcher {mode}")
                    idle_launch(kind, mode, args, base_env, results)
    except KeyboardInterrupt:
        log("interrupted; stopping everything started")
        stop_everything()
        return 130
    finally:
        stop_everything()
    if args.raw:
        with open(args.raw, "w") as f:
            json.dump(results, f, indent=2)
    # Other work on the machine shifts every figure; the load average tells how much there was.
    print(f"Whole-process benchmark: median (min–max) of {args.runs} run(s); {os.cpu_count()} CPUs, "
          f"load average {load_at_start:.2f} at the start, {os.getloadavg()[0]:.2f} at the end")
    print(build_table(results, args))
    print(summary_line(results))
    return 0
