"""The release's .deb names the package of every library that its programs
load: those the loader loads at start (their DT_NEEDED entries, which
dpkg-shlibdeps reads) and those the programs load themselves before their
first operation (cmake/DelayLoad.cmake, and the 7-Zip library that the
package links to), which no loader entry shows. A library the
package does not name is missing on a machine that installs the .deb alone,
and the program refuses every operation.

    package_depends.py <build folder>

Makes the .deb of the build with cpack into a temporary folder."""
import glob
import os
import subprocess
import sys
import tempfile


def run(*cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("%s failed (%d): %s%s" % (" ".join(cmd), done.returncode, done.stdout, done.stderr))
    return done.stdout


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def needed(path):
    """The sonames of the file's DT_NEEDED entries."""
    names = []
    for line in run("readelf", "-d", path).splitlines():
        if "(NEEDED)" in line and "[" in line:
            names.append(line[line.index("[") + 1:line.rindex("]")])
    return names


def system_libraries():
    """soname -> file, as the loader's cache finds them for this machine."""
    found = {}
    for line in run("/sbin/ldconfig", "-p").splitlines()[1:]:
        if "=>" not in line:
            continue
        soname = line.split()[0]
        path = line.split("=>")[1].strip()
        # Of a library kept for two architectures, the one of 64-bit programs.
        if soname not in found or "x86-64" in line:
            found[soname] = path
    return found


def owner(path):
    """The package that owns the file, or None. With /lib merged into
    /usr/lib, a file is known to dpkg under either name."""
    names = []
    for name in (path, os.path.realpath(path)):
        names += [name, name[4:] if name.startswith("/usr/") else "/usr" + name]
    for name in names:
        done = subprocess.run(["dpkg-query", "-S", name], capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout.split(":")[0].split(",")[0].strip()
    return None


def main():
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as out:
        run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out)
        debs = glob.glob(os.path.join(out, "*.deb"))
        if len(debs) != 1:
            raise SystemExit("expected one .deb, found %s" % debs)
        depends = run("dpkg-deb", "-f", debs[0], "Depends")
        named = set()
        for clause in depends.split(","):
            for choice in clause.split("|"):
                if choice.strip():
                    named.add(choice.split()[0].split(":")[0])
        tree = os.path.join(out, "tree")
        run("dpkg-deb", "-x", debs[0], tree)

        shipped = set()
        loads = {}  # soname -> who loads it
        outside = {}  # a link of the package to a file of the system -> that file
        for folder, _, files in os.walk(tree):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    target = os.readlink(path)
                    if os.path.isabs(target):
                        outside[os.path.relpath(path, tree)] = target
                    continue
                if not is_elf(path):
                    continue
                shipped.add(name)
                for soname in needed(path):
                    loads.setdefault(soname, set()).add(name + " (at start)")
        if not shipped:
            raise SystemExit("the .deb holds no program")

        delayed = {}
        with open(os.path.join(build, "libraries-loaded-late.txt"), encoding="utf-8") as f:
            for line in f:
                if "=" in line:
                    soname, path = line.strip().split("=", 1)
                    delayed[soname] = path
                    loads.setdefault(soname, set()).add("a program (before its first operation)")

        cache = system_libraries()
        missing = []
        for soname in sorted(loads):
            if soname in shipped:
                continue  # ours, in the package
            path = delayed.get(soname) or cache.get(soname)
            package = owner(path) if path else None
            if package is None:
                missing.append("%s: no package of this machine has it" % soname)
            elif package not in named:
                missing.append("%s (package %s), loaded by %s" % (soname, package, ", ".join(sorted(loads[soname]))))
        # A link into the system (the 7-Zip library) dangles unless the
        # package that owns its target is installed too.
        for link, target in sorted(outside.items()):
            package = owner(target)
            if package is None:
                missing.append("%s -> %s: no package of this machine has it" % (link, target))
            elif package not in named:
                missing.append("%s -> %s (package %s)" % (link, target, package))
        print("Depends:", depends.strip())
        print("libraries loaded: %d, of them at their first call: %s" % (len(loads), ", ".join(sorted(delayed))))
        if missing:
            print("the .deb does not name:\n  " + "\n  ".join(missing))
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
