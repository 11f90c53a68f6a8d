"""Every qelmtp example that README.md, docs/host-guide.md and `qelmtp --help` show, run as
written (through the shell, with this build's qelmtp first on PATH) against the demo device, each
in a temporary folder of its own that holds the local files it names. An example is a command
line that starts with `qelmtp ` and names no placeholder (OBJECT, LOCAL-DIR, [NAME], N|PNP-ID):
an inline code span, a line of a code block, or a line of the help's examples."""
import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest

HOST = os.environ["QELMTP_HOST"]
SOURCE = os.environ["QELMTP_SOURCE_DIR"]

# The options that take a value, so that the arguments of an example can be told apart.
VALUED = {"--device", "--scenario", "--folder", "--depth", "--stream-delay", "--call-delay", "--call-log",
          "--include", "--exclude", "--bandwidth"}
PLACEHOLDER = re.compile(r"^-*[A-Z][A-Z0-9_-]*(\|[A-Z0-9_-]+)*$|^\[.*\]$|\.\.\.|^<.*>$")


def is_example(text):
    if not text.startswith("qelmtp "):
        return False
    try:
        words = shlex.split(text, comments=True)
    except ValueError:
        return False
    return len(words) > 1 and not any(PLACEHOLDER.search(w) for w in words[1:] if w not in ("-", "--"))


def markdown_examples(path):
    """The examples of a Markdown file: lines of its code blocks, and its inline code spans (which
    may run over a line break)."""
    found, prose, fenced = [], [], False
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            prose.append("")
            continue
        if fenced:
            stripped = line.strip()
            if stripped.startswith("$ "):
                stripped = stripped[2:]
            if is_example(stripped):
                found.append(stripped)
        else:
            prose.append(line)
    for span in re.findall(r"`([^`]+)`", "\n".join(prose)):
        span = " ".join(span.split())
        if is_example(span):
            found.append(span)
    return found


def help_examples():
    text = subprocess.run([HOST, "--help"], capture_output=True, check=True).stdout.decode("utf-8")
    return [line.strip() for line in text.split("\n") if line.startswith("  ") and is_example(line.strip())]


def command_parts(words):
    """(the options' values by name, the command, its arguments, -r given)."""
    values, rest, recursive, i = {}, [], False, 1
    while i < len(words):
        w = words[i]
        name = w.split("=", 1)[0]
        if name in VALUED:
            value = w.split("=", 1)[1] if "=" in w else words[i + 1] if i + 1 < len(words) else ""
            values.setdefault(name, []).append(value)
            i += 1 if "=" in w else 2
            continue
        if w in ("-r", "--recursive"):
            recursive = True
        elif not (w.startswith("-") and w != "-"):
            rest.append(w)
        i += 1
    return values, (rest[0] if rest else ""), rest[1:], recursive


def provide_local_files(example, folder):
    """The local files and folders an example reads, made in its folder; what it writes is its own."""
    values, command, args, recursive = command_parts(shlex.split(example, comments=True))
    def make_dir(path):
        os.makedirs(os.path.join(folder, path, "sub"), exist_ok=True)
        with open(os.path.join(folder, path, "sub", "hello.txt"), "w") as f:
            f.write("hello\n")
        with open(os.path.join(folder, path, "notes.txt"), "w") as f:
            f.write("notes\n")
    for d in values.get("--folder", []):
        make_dir(d)
    if command == "put" and len(args) >= 2:
        local = os.path.join(folder, args[1])
        if recursive:
            make_dir(args[1])
        elif not os.path.exists(local):
            os.makedirs(os.path.dirname(local) or folder, exist_ok=True)
            with open(local, "w") as f:
                f.write("an example's file\n")


def run_example(example):
    with tempfile.TemporaryDirectory(prefix="qelmtp-example-") as folder:
        provide_local_files(example, folder)
        env = dict(os.environ, PATH=os.path.dirname(HOST) + os.pathsep + os.environ.get("PATH", ""))
        p = subprocess.run(["sh", "-c", example], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


class Examples(unittest.TestCase):
    def check(self, source, examples, at_least):
        self.assertGreaterEqual(len(examples), at_least, "%s: the examples were not found" % source)
        for example in examples:
            with self.subTest(source=source, example=example):
                code, out, err = run_example(example)
                self.assertEqual(code, 0, "%s: %s\nexit %d\n--- stdout\n%s--- stderr\n%s" %
                                 (source, example, code, out, err))
                self.assertNotIn("qelmtp: error", err)
                if " --json" in example:
                    for line in out.splitlines():
                        json.loads(line)

    def test_readme(self):
        self.check("README.md", markdown_examples(os.path.join(SOURCE, "README.md")), 5)

    def test_host_guide(self):
        self.check("docs/host-guide.md", markdown_examples(os.path.join(SOURCE, "docs", "host-guide.md")), 5)

    def test_help(self):
        self.check("qelmtp --help", help_examples(), 5)

    def test_a_broken_example_is_caught(self):
        code, _, err = run_example('qelmtp get "/Internal storage/DCIM/IMG_0001.jpg" .')
        self.assertNotEqual(code, 0)
        self.assertIn("no object named IMG_0001.jpg", err)


if __name__ == "__main__":
    unittest.main()
