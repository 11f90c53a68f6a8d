"""The complete hosts of docs/host-guide.md, as a user copies them: each block is taken from the
guide, built against a fresh `cmake --install` tree and run against the simulated platform's demo
device (Python on the qelmtp package, C# with Mono's mcs and mono, Delphi with fpc -Mdelphi); the
C host is also built for Windows with mingw-w64, linked to import libraries made from the
library's .def file and the test service's, and run under Wine against a Windows build's DLLs
when WINDOWS_BUILD and WINE name them. Each run downloads the device's first file into
downloaded.bin.

    check_guide_examples.py BUILD_DIR WORK_DIR   (CMAKE, MCS, MONO, FPC, MINGW_CC, DLLTOOL, PYTHON,
                                                  WINDOWS_BUILD, WINE in the environment; an empty
                                                  one skips that language or that run)"""
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GUIDE = os.path.join(ROOT, "docs", "host-guide.md")
build, work = sys.argv[1:3]
env = os.environ
prefix = os.path.join(work, "prefix")
failures = []


def run(*args, **kw):
    print("+", " ".join(args), flush=True)
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def block(marker, language):
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    m = re.search(r"<!-- %s[^>]*-->\n```%s\n(.*?)\n```\n" % (re.escape(marker), language), guide, re.S)
    if m is None:
        raise SystemExit("the guide has no %s block" % marker)
    return m.group(1) + "\n"


def example(name, marker, language):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    path = os.path.join(folder, marker)
    with open(path, "w", encoding="utf-8") as f:
        f.write(block(marker, language))
    return folder, path


def check_download(name, folder, out):
    got = re.search(r"downloading (.+) \((\d+) bytes\) into downloaded\.bin", out)
    size = os.path.getsize(os.path.join(folder, "downloaded.bin")) if got else -1
    if not got or size != int(got.group(2)) or "uploaded" not in out:
        failures.append("%s: %s" % (name, out))
    else:
        print("%s: downloaded %d bytes and uploaded them back" % (name, size))


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
run(env.get("CMAKE", "cmake"), "--install", build, "--prefix", prefix)
lib = os.path.join(prefix, "lib")

# Python: the package of the install tree finds the tree's lib/ folder.
folder, path = example("python", "host_example.py", "python")
out = run(env["PYTHON"], path, "--demo", cwd=folder, env=dict(env, PYTHONPATH=os.path.join(prefix, "bindings", "python")))
check_download("python", folder, out)

# C#: the binding's sources and the example in one program, beside which the library is found.
if env.get("MCS"):
    folder, path = example("dotnet", "HostExample.cs", "csharp")
    sources = sorted(os.path.join(prefix, "bindings", "dotnet", "src", f)
                     for f in os.listdir(os.path.join(prefix, "bindings", "dotnet", "src")))
    exe = os.path.join(folder, "HostExample.exe")
    run(env["MCS"], "-langversion:7.2", "-warnaserror", "-out:" + exe, path, *sources)
    for f in ("libQelMtpLib.so", "libQelMtpSim.so"):
        shutil.copy2(os.path.join(lib, f), folder)
    check_download("dotnet", folder, run(env["MONO"], exe, "--demo", cwd=folder))

# Delphi: the units of the install tree, linked to its libraries.
if env.get("FPC"):
    folder, path = example("delphi", "host_example.dpr", "pascal")
    units = os.path.join(prefix, "bindings", "delphi")
    before = sorted(os.listdir(units))
    # The guide's line, in the host's folder: the units' output stays out of the install tree.
    run(env["FPC"], "-Mdelphi", "-vewn", "-Sew", "-Fu" + units, "-FU.", "-Fl" + lib, "-k-rpath=" + lib, path, cwd=folder)
    if sorted(os.listdir(units)) != before:
        failures.append("delphi: the build wrote into the install tree: %s" % sorted(set(os.listdir(units)) - set(before)))
    check_download("delphi", folder, run(os.path.join(folder, "host_example"), "--demo", cwd=folder))

# C for Windows: the guide's C host compiles and links with mingw-w64, plainly and with the test
# service (QELMTP_SIMULATED), against import libraries made from the library's .def file and the
# service's module definition (generated from its headers, as the Windows build makes it). Given a
# Windows build (WINDOWS_BUILD) and Wine (WINE), the simulated host runs under Wine with the
# build's two DLLs beside it, in a fresh prefix where nothing is registered: the host registers
# the test service for its own process, and downloads the demo's first file.
if env.get("MINGW_CC"):
    folder, path = example("c-windows", "host-example.c", "c")
    implib = os.path.join(folder, "libQelMtpLib.dll.a")
    run(env["DLLTOOL"], "-d", os.path.join(ROOT, "src", "exports", "QelMtpLib.def"), "-D", "QelMtpLib.dll", "-l", implib)
    sim_headers = [os.path.join(ROOT, "sim", "include", "QelMtpSim.h"),
                   os.path.join(ROOT, "windows", "include", "QelMtpSimWindows.h")]
    sim_def = os.path.join(folder, "QelMtpSim.def")
    run(env.get("CMAKE", "cmake"), "-DOUTPUT=" + sim_def, "-P", os.path.join(ROOT, "windows", "sim_def.cmake"), "--",
        *sim_headers)
    sim_implib = os.path.join(folder, "libQelMtpSim.dll.a")
    run(env["DLLTOOL"], "-d", sim_def, "-D", "QelMtpSim.dll", "-l", sim_implib)
    compile_c = [env["MINGW_CC"], "-std=c11", "-Wall", "-Wextra", "-Werror", "-I" + os.path.join(prefix, "include")]
    run(*compile_c, path, "-o", os.path.join(folder, "host_example.exe"), implib)
    simulated = os.path.join(folder, "host_example_simulated.exe")
    run(*compile_c, "-DQELMTP_SIMULATED", *("-I" + os.path.dirname(h) for h in sim_headers), path, "-o", simulated,
        implib, sim_implib)
    print("c-windows: host_example.exe and host_example_simulated.exe built")
    if env.get("WINDOWS_BUILD") and env.get("WINE"):
        for dll in ("QelMtpLib.dll", "QelMtpSim.dll"):
            shutil.copy2(os.path.join(env["WINDOWS_BUILD"], "bin", dll), folder)
        wine_env = dict(env, WINEPREFIX=os.path.join(folder, "wine-prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        wine_env.pop("WINEPATH", None)
        out = run(env["WINE"], os.path.basename(simulated), cwd=folder, env=wine_env).replace("\r", "")
        got = re.search(r"downloading (.+) \((\d+) bytes\) into downloaded\.bin", out)
        size = os.path.getsize(os.path.join(folder, "downloaded.bin")) if got else -1
        if not got or size != int(got.group(2)):
            failures.append("c-windows under Wine: %s" % out)
        else:
            print("c-windows: under Wine, downloaded %d bytes from the test service" % size)

if failures:
    raise SystemExit("\n".join(failures))
print("every example of the guide ran")
