"""A CUPS scheduler of the calling script's own with one queue that writes PDF files, made its
default: its own socket, spool and configuration under a temporary folder, so that no other
program on the machine prints to it or counts its jobs, and the machine's scheduler is left
alone. Needs root (cupsd, and cups-pdf reads its instance settings from /etc/cups). Ends with
the calling process, however that ends."""

import ctypes
import os
import shutil
import signal
import subprocess
import time

PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd"
QUEUE = "varnelo-bench-pdf"
PR_SET_PDEATHSIG = 1
START_DEADLINE_S = 30


def _end_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class PrivateCups:
    def __init__(self):
        self.root = None
        self.instance_conf = None
        self.proc = None
        self.socket = None
        self.folder = None

    def missing(self):
        """Why there can be no such queue here, or None."""
        if os.geteuid() != 0:
            return "a scheduler of its own needs root"
        if not os.access("/usr/sbin/cupsd", os.X_OK) or not os.path.exists(PPD):
            return "cupsd or cups-pdf is not installed"
        return None

    def env(self, base):
        """`base` with CUPS_SERVER pointing at this scheduler, for the programs that print."""
        return dict(base, CUPS_SERVER=self.socket)

    def _tool(self, argv):
        return subprocess.run(argv, env=self.env(os.environ), capture_output=True, text=True,
                              timeout=30)

    def start(self):
        """Starts the scheduler and adds the queue; returns None, or why it could not."""
        reason = self.missing()
        if reason:
            return reason
        instance = f"varnelo-bench-{os.getpid()}"
        self.root = os.path.join("/tmp", instance)
        for sub in ("etc/ppd", "spool", "tmp", "state", "cache", "log", "pdf"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        # Readable on the way down and a temporary folder for all: the filters run as lp.
        os.chmod(self.root, 0o755)
        os.chmod(os.path.join(self.root, "tmp"), 0o1777)
        self.socket = os.path.join(self.root, "cups.sock")
        self.folder = os.path.join(self.root, "pdf")
        # The machine's access rules, on a socket of its own.
        conf = []
        try:
            with open("/etc/cups/cupsd.conf") as f:
                for line in f:
                    word = (line.split() or [""])[0]
                    if word not in ("Listen", "Port", "Browsing", "BrowseLocalProtocols",
                                    "WebInterface"):
                        conf.append(line.rstrip("\n"))
        except OSError:
            pass
        conf += [f"Listen {self.socket}", "Browsing No", "WebInterface No"]
        files = [f"ServerRoot {self.root}/etc", f"RequestRoot {self.root}/spool",
                 f"TempDir {self.root}/tmp", f"StateDir {self.root}/state",
                 f"CacheDir {self.root}/cache", f"ErrorLog {self.root}/log/error_log",
                 f"AccessLog {self.root}/log/access_log", f"PageLog {self.root}/log/page_log",
                 "SystemGroup root lpadmin"]
        # cups-pdf reads the settings of the instance its device address names from /etc/cups.
        self.instance_conf = f"/etc/cups/cups-pdf-{instance}.conf"
        with open(os.path.join(self.root, "etc", "cupsd.conf"), "w") as f:
            f.write("\n".join(conf) + "\n")
        with open(os.path.join(self.root, "etc", "cups-files.conf"), "w") as f:
            f.write("\n".join(files) + "\n")
        with open(self.instance_conf, "w") as f:
            f.write(f"Out {self.folder}\nGrp root\n")
        self.proc = subprocess.Popen(
            ["/usr/sbin/cupsd", "-f", "-c", os.path.join(self.root, "etc", "cupsd.conf"),
             "-s", os.path.join(self.root, "etc", "cups-files.conf")],
            preexec_fn=_end_with_parent, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_DEADLINE_S
        while "is running" not in self._tool(["lpstat", "-r"]).stdout:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                return "the scheduler of its own did not start"
            time.sleep(0.1)
        # Rendered through cairo, the PDF keeps its text for pdftotext to read back (through
        # Ghostscript the glyphs lose their Unicode mapping).
        if self._tool(["lpadmin", "-p", QUEUE, "-v", f"cups-pdf:/{instance}", "-E", "-P", PPD,
                       "-o", "pdftops-renderer-default=pdftocairo"]).returncode != 0:
            return "its queue could not be added"
        if self._tool(["lpadmin", "-d", QUEUE]).returncode != 0:
            return "its queue could not be made the default"
        return None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        if self.instance_conf and os.path.exists(self.instance_conf):
            os.remove(self.instance_conf)
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
