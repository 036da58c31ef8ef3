#!/usr/bin/env python3
"""Error injection for yozpkg's tree changes.

For each case (a tree, a command, the trees it may end in), traces the
command once (strace -y) and lists every call of a file-system syscall that
touches the work folder (the tree, the package, the log). Then it runs the
command again once per listed call with that one call failing (strace
inject), and judges the run:
- it ends by itself (no hang) and does not crash (no signal, no sanitizer
  report);
- status 0 means the work is done: the tree is exactly the command's own
  result, no journal, list or scratch left, except files the output names as
  left; a failed sync never ends in status 0;
- any other status comes with a "yozpkg: " line on standard error, and the
  next writer (yozpkg recover, without a fault) succeeds and leaves the tree
  exactly as one of the allowed results.

usage: faults.py BIN WORK CASES.txt
  CASES.txt: one case a line, "name|from|allowed,...|success|args..." with
  "{T}" for the tree (the trees are folders of WORK).
environment: FI_ERRORS (default EIO; "EIO,ENOSPC" tries both, ENOSPC only
  where a call can run out of room), FI_STRIDE (default 1: every call; N:
  every N-th, from a start that differs per syscall), FI_ONLY (comma list of
  syscalls), FI_CASES (comma list of case names), FI_MUST_SUCCEED=1 (every
  run must end in status 0: for errors that are no failure, such as ENOSYS
  from a file system without permission bits), FI_TIMEOUT (seconds, 120).
"""
import os, re, shutil, subprocess, sys

from powerloss import tree_files

SYSCALLS = ("openat,newfstatat,statx,fstat,lstat,stat,getdents64,read,pread64,write,pwrite64,"
            "close,lseek,fcntl,fsync,fdatasync,syncfs,rename,renameat,renameat2,unlink,unlinkat,"
            "mkdir,mkdirat,rmdir,fchmod,fchmodat,chmod,ftruncate,link,linkat,statfs,fstatfs,"
            "readlink,readlinkat,access,faccessat,faccessat2,utimensat,flock")
SYNCS = {"fsync", "fdatasync", "syncfs"}
# The calls that can run out of room.
ROOMY = {"openat", "mkdir", "mkdirat", "write", "pwrite64", "ftruncate", "fsync", "fdatasync",
         "syncfs", "rename", "renameat", "renameat2", "link", "linkat"}
DATA_CALLS = {"read", "pread64", "write", "pwrite64"}


def snapshot(root):
    """relative path -> "dir" or the SHA-256 of a file; the lock file and
    its folder aside (an empty SYSTEM/PACKAGES is no tree yet)."""
    out = tree_files(root)
    for d, dirs, _ in os.walk(root):
        for n in dirs:
            rel = os.path.relpath(os.path.join(d, n), root)
            if rel != "SYSTEM/PACKAGES":
                out[rel] = "dir"
    return out


def copy_tree(src, dst):
    """Files and folders alone: a FAT file system keeps no modes to copy."""
    shutil.rmtree(dst, ignore_errors=True)
    for d, _, names in os.walk(src):
        out = os.path.join(dst, os.path.relpath(d, src))
        os.makedirs(out, exist_ok=True)
        for n in names:
            shutil.copyfile(os.path.join(d, n), os.path.join(out, n))


def left_files(text):
    """Paths the output reports as left or kept (tree-relative, any case)."""
    paths = {m.group(2).upper() for m in re.finditer(r"^  (left|kept) (\S+) \(", text, re.M)}
    return {p[2:] if p.startswith("T/") else p for p in paths}


def differs(got, want, left):
    """A short account of how got differs from want, or "" when it does not.
    Files reported as left may stay (with their folders)."""
    bad = []
    for p in sorted(set(got) | set(want)):
        if got.get(p) == want.get(p):
            continue
        if p not in want and (p.upper() in left or
                              (got[p] == "dir" and any(l.startswith(p.upper() + "/") for l in left))):
            continue
        bad.append(("extra " if p not in want else "missing " if p not in got else "changed ") + p)
    return "; ".join(bad[:4])


def unescape(s):
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), s)


def our_calls(trace, work):
    """(syscall, n) of each call that names a path beside work, or a relative
    one; n counts every call of that syscall, as strace's when= does."""
    seen, ours = {}, []
    for line in open(trace, encoding="latin-1"):
        m = re.match(r"\d+ +(\w+)\((.*)", line)
        if not m:
            continue
        name, rest = m.group(1), m.group(2)
        seen[name] = seen.get(name, 0) + 1
        args = re.sub(r"AT_FDCWD<[^>]*>", "AT_FDCWD", rest.split(") = ")[0])
        # The quoted strings of the data calls are data, not paths.
        paths = [] if name in DATA_CALLS else [
            unescape(p) for p in re.findall(r'"((?:[^"\\]|\\.)*)"', args)]
        paths += [unescape(p) for p in re.findall(r"\b\d+<([^>]*)>", args)]
        if any(p.startswith(os.path.dirname(work) + "/") or (p and not p.startswith("/") and ":[" not in p)
               for p in paths):
            ours.append((name, seen[name]))
    return ours


def run(bin_path, args, inject=None, timeout=120):
    cmd = ["strace", "-f", "-qq", "-o", "/dev/null"]
    if inject:
        sys_name, n, error = inject
        cmd += ["-e", "trace=" + sys_name, "-e", "inject=%s:error=%s:when=%d" % (sys_name, error, n)]
    else:
        cmd += ["-e", "trace=none"]
    try:
        p = subprocess.run(cmd + [bin_path] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def main():
    bin_path, work, cases = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    errors = os.environ.get("FI_ERRORS", "EIO").split(",")
    stride = int(os.environ.get("FI_STRIDE", "1"))
    only = set(filter(None, os.environ.get("FI_ONLY", "").split(",")))
    timeout = int(os.environ.get("FI_TIMEOUT", "120"))
    cases_wanted = set(filter(None, os.environ.get("FI_CASES", "").split(",")))
    must_succeed = os.environ.get("FI_MUST_SUCCEED") == "1"
    nextWriter = os.environ.get("FI_NEXT", "recover -r t").split()
    os.chdir(work)
    tree = os.path.join(work, "t")
    faults, tried = [], 0
    for line in open(cases):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, start, allowed, success, *args = line.split("|")
        if cases_wanted and name not in cases_wanted:
            continue
        allowed = {a: snapshot(os.path.join(work, a)) for a in allowed.split(",")}
        want = allowed[success]
        argv = [a.replace("{T}", "t") for a in args]

        def fresh():
            copy_tree(os.path.join(work, start), tree)

        fresh()
        subprocess.run(["strace", "-f", "-qq", "-y", "-o", "trace.txt", "-e", "trace=" + SYSCALLS,
                        bin_path] + argv, capture_output=True, check=False)
        calls = [c for c in our_calls("trace.txt", work) if not only or c[0] in only]
        picked = [c for c in calls if (c[1] + len(c[0])) % stride == 0]
        for sys_name, n in picked:
            for error in errors:
                if error == "ENOSPC" and sys_name not in ROOMY:
                    continue
                what = "%s: %s #%d failing with %s" % (name, sys_name, n, error)
                fresh()
                tried += 1
                rc, out, err = run(bin_path, argv, (sys_name, n, error), timeout)
                if rc is None:
                    faults.append(what + ": hung")
                    continue
                if rc < 0 or rc > 2 or "Sanitizer" in err or "runtime error" in err:
                    faults.append("%s: crashed (%d): %s" % (what, rc, err.strip()[-300:]))
                    continue
                left = left_files(out)
                if must_succeed and rc != 0:
                    faults.append("%s: status %d: %s" % (what, rc, err.strip()[-300:]))
                    continue
                if rc == 0:
                    if sys_name in SYNCS:
                        faults.append(what + ": success reported over a failed sync")
                    d = differs(snapshot(tree), want, left)
                    if d:
                        faults.append("%s: success reported, but %s" % (what, d))
                    continue
                if not re.search(r"^yozpkg: ", err, re.M):
                    faults.append("%s: status %d without a word" % (what, rc))
                rrc, rout, rerr = run(bin_path, nextWriter, None, timeout)
                left |= left_files(rout) | left_files(rerr)
                got = snapshot(tree)
                if rrc != 0 and "holds no YOZ tree" not in rerr:
                    faults.append("%s: then recover failed (%s): %s" % (what, rrc, rerr.strip()[-300:]))
                elif all(differs(got, s, left) for s in allowed.values()):
                    faults.append("%s: after recovery the tree is no allowed one (%s: %s)" %
                                  (what, success, differs(got, want, left)))
    for f in faults:
        print(f)
    print("faults: %d runs, %d faults" % (tried, len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
