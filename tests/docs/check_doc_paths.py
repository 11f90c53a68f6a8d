"""Every repository path the guides (docs/*.md, README.md) and the release bundle's READMEs
(windows/bundle/*.md) cite exists: each word of their code spans and code blocks whose first
component is a top-level folder of the repository (src/exports/unload.cpp, tests/windows/*_test.cpp,
windows/) names a tracked file or folder, or a glob that matches one; each relative link of a guide
reaches a file.

    check_doc_paths.py [SOURCE_DIR]   (default: the checkout this script is in)"""
import fnmatch
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))


def tracked_files():
    """The files of the checkout: git's list where there is one, else what is on disk."""
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], check=True, capture_output=True).stdout
        return [p for p in out.decode("utf-8").split("\0") if p]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, files in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith(("build", "dist", "."))]
            found += [os.path.relpath(os.path.join(folder, f), ROOT).replace(os.sep, "/") for f in files]
        return found


FILES = set(tracked_files())
FOLDERS = {"/".join(f.split("/")[:i]) for f in FILES for i in range(1, f.count("/") + 1)}
TOP_FOLDERS = {f.split("/")[0] for f in FILES if "/" in f}

FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.S | re.M)
SPAN = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
SEPARATORS = re.compile(r"[\s=,;()\"'|]+")


def words_of(text):
    """The candidate words of a piece of text: those that start with a top-level folder."""
    for word in SEPARATORS.split(text):
        word = word.replace("\\", "/").rstrip(".:")
        if "/" not in word or word.split("/")[0] not in TOP_FOLDERS:
            continue
        if re.search(r"[<>$%{}]|\.\.\.|VERSION", word):  # a placeholder, not a path
            continue
        yield word.rstrip("/")


def exists(path):
    if any(c in path for c in "*?["):
        return any(fnmatch.fnmatchcase(f, path) for f in FILES)
    return path in FILES or path in FOLDERS


def cited_paths(text):
    """The cited paths, each with whether it names something. Each code block, and each
    paragraph's code spans, is one unit: a path there may be relative to a folder the same unit
    cites (`bindings/dotnet` ... `src/*.cs`)."""
    units = [list(words_of(block)) for block in FENCE.findall(text)]
    for paragraph in re.split(r"\n\s*\n", FENCE.sub("", text)):
        units.append([w for span in SPAN.findall(paragraph) for w in words_of(span)])
    for words in units:
        bases = [w for w in words if w in FOLDERS]
        for word in words:
            yield word, exists(word) or any(exists(base + "/" + word) for base in bases)


def main():
    guides = sorted(glob.glob(os.path.join(ROOT, "docs", "*.md"))) + [os.path.join(ROOT, "README.md")]
    bundle_readmes = sorted(glob.glob(os.path.join(ROOT, "windows", "bundle", "*.md")))
    missing = []
    checked = 0
    for doc in guides + bundle_readmes:
        name = os.path.relpath(doc, ROOT)
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        for path, found in sorted(set(cited_paths(text))):
            checked += 1
            if not found:
                missing.append("%s cites %s, which does not exist" % (name, path))
        if doc in bundle_readmes:
            continue  # its links are the bundle's, relative to its place there
        for target in sorted(set(LINK.findall(FENCE.sub("", text)))):
            target = target.split("#")[0]
            if not target or re.match(r"[a-z]+:", target):
                continue  # an anchor of the page itself, or a web address
            checked += 1
            path = os.path.normpath(os.path.join(os.path.dirname(name), target)).replace(os.sep, "/")
            if not exists(path):
                missing.append("%s links to %s, which does not exist" % (name, target))
    if missing:
        print("\n".join(missing))
        return 1
    print("%d paths cited by %d documents: every one exists" % (checked, len(guides) + len(bundle_readmes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
