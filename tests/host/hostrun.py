"""Runs the qelmtp host as a user would: plain pipes, or standard input and standard error on a
pseudo-terminal (the host's controlling terminal) so that the progress bar is drawn and a
Ctrl-C typed there reaches it as SIGINT."""
import fcntl
import os
import select
import signal
import subprocess
import termios
import time


class Result:
    def __init__(self, code, out, err):
        self.code = code
        self.out = out
        self.err = err

    def __repr__(self):
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


def run(argv, stdin=None, cwd=None, timeout=60):
    p = subprocess.run(argv, input=stdin, capture_output=True, cwd=cwd, timeout=timeout)
    return Result(p.returncode, p.stdout.decode("utf-8", "surrogateescape"),
                  p.stderr.decode("utf-8", "surrogateescape"))


class Terminal:
    """The host with a terminal for stdin and stderr and a pipe for stdout (or, with
    stdout_on_terminal, the terminal for all three: then everything is in .err)."""

    def __init__(self, argv, cwd=None, columns=100, stdout_on_terminal=False):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, bytes([24, 0, columns, 0, 0, 0, 0, 0]))

        def become_terminal_owner():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave if stdout_on_terminal else subprocess.PIPE,
                                     stderr=slave, cwd=cwd, preexec_fn=become_terminal_owner, close_fds=True)
        os.close(slave)
        self.out = b""
        self.err = b""

    def _pump(self, wait):
        fds = [fd for fd in (self.master, self.proc.stdout.fileno() if self.proc.stdout else None) if fd is not None]
        ready, _, _ = select.select(fds, [], [], wait)
        got = False
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # EIO: the terminal's other side has closed
                chunk = b""
            if fd == self.master:
                self.err += chunk
            else:
                self.out += chunk
            got = got or bool(chunk)
        return got

    def wait_for(self, predicate, timeout=30, stream="err"):
        """Reads until predicate(text of stderr, or of stdout) holds; false when the host ended or
        time ran out."""
        text = lambda: getattr(self, stream).decode("utf-8", "replace")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate(text()):
                return True
            if not self._pump(0.05) and self.proc.poll() is not None:
                return predicate(text())
        return False

    def converse(self, line, prompt="qelmtp> "):
        """Types one line at the shell's prompt; what it printed on stdout before the next prompt."""
        start = len(self.out)
        if line is not None:
            self.type(line.encode() + b"\n")
        if not self.wait_for(lambda _: self.out[start:].endswith(prompt.encode()), stream="out"):
            raise AssertionError("no prompt after %r; stdout so far: %r" % (line, self.out[start:]))
        return self.out[start:-len(prompt)].decode("utf-8", "surrogateescape")

    def type(self, data):
        os.write(self.master, data)

    def finish(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self._pump(0.05) and self.proc.poll() is not None:
                break
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
            raise AssertionError("the host did not end within %s s" % timeout)
        while self._pump(0):
            pass
        os.close(self.master)
        if self.proc.stdout:
            self.proc.stdout.close()
        return Result(self.proc.returncode, self.out.decode("utf-8", "surrogateescape"),
                      self.err.decode("utf-8", "surrogateescape"))


def in_terminal(argv, cwd=None, timeout=60):
    return Terminal(argv, cwd=cwd).finish(timeout)


def pattern_bytes(n):
    """The simulated platform's generated data: byte i is (i * 0x9E3779B1) >> 24, truncated to 8 bits."""
    return bytes(((i * 0x9E3779B1) >> 24) & 0xFF for i in range(n))
