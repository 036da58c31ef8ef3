#!/usr/bin/env python3
"""Error injection for yozpkg's tree changes.

For each case (a tree, a command, the trees it may end in), traces the
command once (strace -y) and lists every call of a file-system syscall that
touches the scope (by default the work folder's parent: the tree, the
package, the log). Then it runs the command again once per listed call with
that one call failing (strace inject), and judges the run (the run without a fault as well: status 0,
the command's own result, nothing reported as left or kept):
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
  from a file system without permission bits), FI_TIMEOUT (the seconds a
  run, a copy, a listing or FI_REMAKE may take, 120), FI_TREE (the tree
  under test, default WORK/t: a folder on another file system, such as a
  mount, while the start and end trees stay in WORK), FI_SCOPE (the folder
  whose calls are failed, default the parent of WORK; relative paths count
  when the current folder, WORK, is in it), FI_REMAKE (a shell command run
  before every run, before the start tree is copied in: it makes the file
  system of FI_TREE anew, so that a driver fault in one run cannot spoil the
  next).
A driver that stops answering (a copy, a listing or a run that does not end
while the tree no longer answers, or FI_REMAKE failing) is no verdict on
yozpkg: with FI_REMAKE the run is made again once on a new file system and
counted as run again; a second such fault is a fault.
"""
import os, pickle, re, select, shutil, signal, subprocess, sys, tempfile, time, traceback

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
    def fail(e):
        raise e

    out = tree_files(root)
    # A folder that cannot be listed fails the snapshot, as a file that
    # cannot be read does (os.walk would pass over it).
    for d, dirs, _ in os.walk(root, onerror=fail):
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


# Seconds a killed run may take to end, and FI_REMAKE at least (it may wait
# for a driver to end before it kills it).
KILL_WAIT, REMAKE_TIME = 10, 60
# Children of bounded() killed but not yet ended.
STUCK = []


class DriverFault(Exception):
    """The file system under test stopped answering or failed to be made."""


def bounded(timeout, fn, *args):
    """fn(*args) in a child process that is killed after timeout seconds, so
    that a file system that stopped answering cannot hang the pass. Returns
    fn's result; raises DriverFault when fn raised OSError or did not end."""
    for stuck in STUCK[:]:
        if os.waitpid(stuck, os.WNOHANG)[0]:
            STUCK.remove(stuck)
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(r)
            try:
                data = pickle.dumps(("ok", fn(*args)))
            except OSError as e:
                data = pickle.dumps(("os", "%s: %s" % (fn.__name__, e)))
            except BaseException:
                data = pickle.dumps(("bug", traceback.format_exc()))
            with os.fdopen(w, "wb") as f:
                f.write(data)
        finally:
            os._exit(0)
    os.close(w)
    data, end = b"", time.monotonic() + timeout
    with os.fdopen(r, "rb") as f:
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([f], [], [], left)[0]:
                os.kill(pid, signal.SIGKILL)
                # Not waited for: a call the driver took and never answers
                # outlives SIGKILL, until the driver goes.
                STUCK.append(pid)
                raise DriverFault("%s did not end within %d s" % (fn.__name__, timeout))
            chunk = os.read(f.fileno(), 65536)
            if not chunk:
                break
            data += chunk
    os.waitpid(pid, 0)
    kind, value = pickle.loads(data) if data else ("os", fn.__name__ + " died")
    if kind == "bug":
        raise RuntimeError(value)
    if kind == "os":
        raise DriverFault(value)
    return value


def left_files(text, tree):
    """Paths the output reports as left or kept (tree-relative, any case)."""
    paths = {m.group(2).upper() for m in re.finditer(r"^  (left|kept) (\S+) \(", text, re.M)}
    prefix = tree.upper() + "/"
    return {p[len(prefix):] if p.startswith(prefix) else p for p in paths}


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


def our_calls(trace, scope):
    """(syscall, n) of each call that names a path in scope (relative paths
    from the current folder); n counts every call of that syscall, as
    strace's when= does."""
    cwd = os.getcwd()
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
        # Relative names, but not the pipe:[...] and the like of strace -y.
        paths = [p if p.startswith("/") else os.path.join(cwd, p) for p in paths if p and ":[" not in p]
        if any(p.startswith(scope + "/") for p in paths):
            ours.append((name, seen[name]))
    return ours


def run(bin_path, args, inject=None, timeout=120, trace=None):
    """(status, out, err) of a run under strace, with the call inject names
    failing, or writing a trace of the calls; status None when it hung."""
    cmd = ["strace", "-f", "-qq"]
    if inject:
        sys_name, n, error = inject
        cmd += ["-o", "/dev/null", "-e", "trace=" + sys_name,
                "-e", "inject=%s:error=%s:when=%d" % (sys_name, error, n)]
    elif trace:
        cmd += ["-y", "-o", trace, "-e", "trace=" + SYSCALLS]
    else:
        cmd += ["-o", "/dev/null", "-e", "trace=none"]
    # A group of its own: a program that hangs goes with strace, not only
    # strace (killed alone, it lets its tracee run on).
    p = subprocess.Popen(cmd + [bin_path] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        try:
            p.communicate(timeout=KILL_WAIT)
        except subprocess.TimeoutExpired:
            # A call the driver took and never answers outlives SIGKILL,
            # until the driver goes.
            raise DriverFault("a run that hung did not end when killed")
        return None, "", ""
    return p.returncode, out.decode("latin-1"), err.decode("latin-1")


def main():
    bin_path, work, cases = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    errors = os.environ.get("FI_ERRORS", "EIO").split(",")
    stride = int(os.environ.get("FI_STRIDE", "1"))
    only = set(filter(None, os.environ.get("FI_ONLY", "").split(",")))
    timeout = int(os.environ.get("FI_TIMEOUT", "120"))
    cases_wanted = set(filter(None, os.environ.get("FI_CASES", "").split(",")))
    must_succeed = os.environ.get("FI_MUST_SUCCEED") == "1"
    tree = os.environ.get("FI_TREE", "t")
    scope = os.path.abspath(os.environ.get("FI_SCOPE", os.path.dirname(work)))
    remake = os.environ.get("FI_REMAKE")
    os.chdir(work)
    nextWriter = [a.replace("{T}", tree) for a in os.environ.get("FI_NEXT", "recover -r {T}").split()]
    faults, tried, retried = [], 0, 0
    for line in open(cases):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, start, allowed, success, *args = line.split("|")
        if cases_wanted and name not in cases_wanted:
            continue
        allowed = {a: snapshot(os.path.join(work, a)) for a in allowed.split(",")}
        want = allowed[success]
        argv = [a.replace("{T}", tree) for a in args]

        def fresh():
            if remake:
                # Standard error in a file: a driver started in the background
                # may hold it open for as long as it runs.
                with tempfile.TemporaryFile() as log:
                    p = subprocess.Popen(["bash", "-c", remake], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
                    try:
                        rc = p.wait(max(timeout, REMAKE_TIME))
                    except subprocess.TimeoutExpired:
                        os.killpg(p.pid, signal.SIGKILL)
                        raise DriverFault("making the file system anew did not end within %d s" %
                                          max(timeout, REMAKE_TIME))
                    if rc != 0:
                        log.seek(0)
                        raise DriverFault("making the file system anew failed: " +
                                          log.read().decode("latin-1").strip()[-300:])
            bounded(timeout, copy_tree, os.path.join(work, start), tree)

        # Every run is followed by a listing of the tree, bounded: a run that
        # did not end is the driver's fault when the tree no longer answers
        # either, and yozpkg's when it does.
        def trace():
            """The calls to fail, and the faults of the run without a fault:
            it ends in status 0 with the command's own result and reports
            nothing left or kept."""
            fresh()
            rc, out, err = run(bin_path, argv, None, timeout, "trace.txt")
            got = bounded(timeout, snapshot, tree)
            if rc is None:
                return [], [name + ": the run without a fault hung"]
            bad = [] if rc == 0 else ["%s: without a fault, status %d: %s" % (name, rc, err.strip()[-300:])]
            d = differs(got, want, set())
            bad += ["%s: without a fault, %s" % (name, d)] if d else []
            bad += ["%s: without a fault, %s" % (name, m.group(0).strip())
                    for m in re.finditer(r"^  (left|kept) .*", out, re.M)]
            return [c for c in our_calls("trace.txt", scope) if not only or c[0] in only], bad

        def judge(sys_name, n, error, what):
            """The faults of one run with that call failing."""
            fresh()
            rc, out, err = run(bin_path, argv, (sys_name, n, error), timeout)
            got = bounded(timeout, snapshot, tree)
            if rc is None:
                return [what + ": hung"]
            if rc < 0 or rc > 2 or "Sanitizer" in err or "runtime error" in err:
                return ["%s: crashed (%d): %s" % (what, rc, err.strip()[-300:])]
            left = left_files(out, tree)
            if must_succeed and rc != 0:
                return ["%s: status %d: %s" % (what, rc, err.strip()[-300:])]
            if rc == 0:
                bad = [what + ": success reported over a failed sync"] if sys_name in SYNCS else []
                d = differs(got, want, left)
                return bad + (["%s: success reported, but %s" % (what, d)] if d else [])
            bad = [] if re.search(r"^yozpkg: ", err, re.M) else ["%s: status %d without a word" % (what, rc)]
            rrc, rout, rerr = run(bin_path, nextWriter, None, timeout)
            got = bounded(timeout, snapshot, tree)
            if rrc is None:
                return bad + [what + ": then recover hung"]
            left |= left_files(rout, tree) | left_files(rerr, tree)
            if rrc != 0 and "holds no YOZ tree" not in rerr:
                bad.append("%s: then recover failed (%s): %s" % (what, rrc, rerr.strip()[-300:]))
            elif all(differs(got, s, left) for s in allowed.values()):
                bad.append("%s: after recovery the tree is no allowed one (%s: %s)" %
                           (what, success, differs(got, want, left)))
            return bad

        def twice(what, fn, *args):
            """fn's result; after a driver fault, with FI_REMAKE, once more on
            a new file system."""
            nonlocal retried
            try:
                return fn(*args)
            except DriverFault as e:
                if not remake:
                    raise DriverFault("%s: %s" % (what, e))
                print("%s: the file system failed (%s): made anew, run again" % (what, e), flush=True)
                retried += 1
            try:
                return fn(*args)
            except DriverFault as e:
                raise DriverFault("%s: the file system failed twice: %s" % (what, e))

        try:
            calls, bad = twice(name + ": the run without a fault", trace)
        except DriverFault as e:
            faults.append(str(e))
            continue
        faults += bad
        picked = [c for c in calls if (c[1] + len(c[0])) % stride == 0]
        for sys_name, n in picked:
            for error in errors:
                if error == "ENOSPC" and sys_name not in ROOMY:
                    continue
                what = "%s: %s #%d failing with %s" % (name, sys_name, n, error)
                tried += 1
                try:
                    faults += twice(what, judge, sys_name, n, error, what)
                except DriverFault as e:
                    faults.append(str(e))
    for f in faults:
        print(f)
    print("faults: %d runs, %d faults, %d run again after a file-system fault" % (tried, len(faults), retried))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
