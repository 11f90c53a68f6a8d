"""The package's types as a host's type checker sees them: `mypy --strict` (Debian's python3-mypy)
on the qelmtp package, the guide's complete Python host (taken from docs/host-guide.md as a user
copies it) and examples/python.

    check_types.py WORK_DIR"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
ROOT = os.path.dirname(os.path.dirname(SOURCE))
work = sys.argv[1]
os.makedirs(work, exist_ok=True)
with open(os.path.join(ROOT, "docs", "host-guide.md"), encoding="utf-8") as f:
    guide = re.search(r"<!-- host_example\.py[^>]*-->\n```python\n(.*?)\n```\n", f.read(), re.S)
if guide is None:
    raise SystemExit("the guide has no host_example.py block")
example = os.path.join(work, "host_example.py")
with open(example, "w", encoding="utf-8") as f:
    f.write(guide.group(1) + "\n")
checked = [os.path.join(SOURCE, "qelmtp"), example, os.path.join(ROOT, "examples", "python", "qelmtp_host.py")]
env = dict(os.environ, MYPYPATH=SOURCE)
result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-color-output",
                         "--cache-dir", os.path.join(work, "mypy-cache")] + checked, env=env)
sys.exit(result.returncode)
