#!/usr/bin/env python3
"""Power-loss simulator for yozpkg's tree changes.

Traces one command (strace -f, with the data of every write) on a copy of a
tree, then rebuilds the tree as a power loss at each point of the trace could
leave it under the strict model: synced file data and synced folder entries
survive; any subset of the other changes survives, in any order. On each such
tree it runs the next writer's load (which finishes or undoes an interrupted
install) and requires the files to be exactly one of the allowed versions.
Scratch-named files (".$", ".~") of an install cut before its journal may
stay: nothing can prove them the install's own once their list is lost.

usage: powerloss.py BIN BEFORE_TREE EXPECT_TREE... -- COMMAND ARGS...
  (the command gets "-r TREE" appended)
options (environment): PL_SAMPLES crash states per trace (default 40),
  PL_SEED, PL_DROP_SYNC=1 removes the folder syncs between moving the old
  files aside and the new ones in, and looks for a bad state there.
"""
import hashlib, os, random, re, shutil, subprocess, sys, tempfile

TRACED = ("openat,write,pwrite64,close,ftruncate,rename,renameat,renameat2,unlink,unlinkat,"
          "mkdir,mkdirat,rmdir,fsync,fdatasync,syncfs")


def tree_files(root):
    """path -> sha256 of every file, the lock file aside."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, root)
            if rel == "SYSTEM/PACKAGES/PKGOP.LCK":
                continue
            with open(p, "rb") as f:
                out[rel] = hashlib.sha256(f.read()).hexdigest()
    return out


def scratch(rel):
    base = os.path.basename(rel)
    return ".$" in base or ".~" in base or base == "PKGOP.TMP"


def unescape(s):
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", s))


def parse(trace, root):
    """The trace as a list of operations on paths below root."""
    ops, fds, pending = [], {}, {}
    for raw in open(trace, encoding="latin-1"):
        m = re.match(r"(\d+) +(.*)", raw.rstrip("\n"))
        pid, line = m.group(1), m.group(2)
        if line.endswith("<unfinished ...>"):
            pending[pid] = line[: -len("<unfinished ...>")]
            continue
        r = re.match(r"<\.\.\. \w+ resumed>(.*)", line)
        if r:
            line = pending.pop(pid, "") + r.group(1)
        c = re.match(r"(\w+)\((.*)\) += (-?\d+)(?:<([^>]*)>)?", line)
        if not c or int(c.group(3)) < 0:
            continue
        name, args, ret, retpath = c.group(1), c.group(2), int(c.group(3)), c.group(4)
        paths = [unescape(p).decode("latin-1") for p in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', args)]
        fd = re.match(r"(-?\d+)<([^>]*)>", args)
        fdpath = fd and unescape(fd.group(2)).decode("latin-1") if fd and "\\x" in fd.group(2) else (fd and fd.group(2))
        def inside(p):
            return p is not None and (p == root or p.startswith(root + "/"))
        if name == "openat":
            if retpath is None:
                continue
            path = unescape(retpath).decode("latin-1") if "\\x" in retpath else retpath
            fds[ret] = [path, 0]
            if inside(path) and "O_CREAT" in args:
                ops.append(("create", path, "O_TRUNC" in args))
            elif inside(path) and "O_TRUNC" in args:
                ops.append(("truncate", path, 0))
            if "O_APPEND" in args:
                fds[ret][1] = None
        elif name == "close":
            fds.pop(int(args.split("<")[0]), None)
        elif name in ("write", "pwrite64"):
            f = fds.get(int(fd.group(1)))
            data = unescape(re.search(r'"((?:\\x[0-9a-f]{2})*)"', args).group(1))[:ret]
            path = fdpath
            if name == "pwrite64":
                off = int(args.rsplit(",", 1)[1])
            elif f is None or f[1] is None:
                off = None  # appended
            else:
                off = f[1]
                f[1] += ret
            if inside(path):
                ops.append(("write", path, (off, data)))
        elif name == "ftruncate":
            if inside(fdpath):
                ops.append(("truncate", fdpath, int(args.rsplit(",", 1)[1])))
        elif name.startswith("rename"):
            if inside(paths[0]) or inside(paths[1]):
                ops.append(("rename", paths[0], paths[1]))
        elif name in ("unlink", "unlinkat"):
            if inside(paths[0]):
                ops.append(("rmdir" if "AT_REMOVEDIR" in args else "unlink", paths[0], None))
        elif name in ("mkdir", "mkdirat"):
            if inside(paths[0]):
                ops.append(("mkdir", paths[0], None))
        elif name == "rmdir":
            if inside(paths[0]):
                ops.append(("rmdir", paths[0], None))
        elif name in ("fsync", "fdatasync"):
            if inside(fdpath):
                ops.append(("sync", fdpath, None))
        elif name == "syncfs":
            ops.append(("syncall", None, None))
    return ops


class Fs:
    """Folder entries (path -> inode or folder) and file contents (inode -> bytes)."""

    def __init__(self, root):
        self.entries, self.data, self.next = {}, {}, 0
        for d, dirs, names in os.walk(root):
            for n in dirs:
                self.entries[os.path.join(d, n)] = "dir"
            for n in names:
                with open(os.path.join(d, n), "rb") as f:
                    self.data[self.next] = bytearray(f.read())
                self.entries[os.path.join(d, n)] = self.next
                self.next += 1

    def parent(self, p):
        d = os.path.dirname(p)
        return d == self.root or self.entries.get(d) == "dir"

    def apply_data(self, op, inodes):
        """A change of a file's content, whatever name it has by then."""
        kind, a, b = op
        ino = inodes.get(id(op))
        if ino is None:
            return
        buf = self.data.setdefault(ino, bytearray())
        if kind == "create" and b:
            del buf[:]
        elif kind == "write":
            off, data = b
            off = len(buf) if off is None else off
            if len(buf) < off:
                buf.extend(b"\0" * (off - len(buf)))
            buf[off : off + len(data)] = data
        elif kind == "truncate":
            del buf[b:]

    def apply_entry(self, op, inodes):
        """A change of a folder's entries."""
        kind, a, b = op
        e = self.entries
        if kind == "create":
            if a not in e and self.parent(a):
                e[a] = inodes[id(op)]
                self.data.setdefault(e[a], bytearray())
        elif kind == "rename":
            if a in e and e[a] != "dir" and self.parent(b) and e.get(b) != "dir":
                e[b] = e.pop(a)
        elif kind == "unlink":
            if a in e and e[a] != "dir":
                del e[a]
        elif kind == "mkdir":
            if a not in e and self.parent(a):
                e[a] = "dir"
        elif kind == "rmdir":
            if e.get(a) == "dir" and not any(p.startswith(a + "/") for p in e):
                del e[a]

    def write_out(self, root):
        for p in sorted(self.entries):
            if self.entries[p] == "dir":
                os.makedirs(p.replace(self.root, root, 1), exist_ok=True)
        for p, ino in self.entries.items():
            if ino != "dir":
                q = p.replace(self.root, root, 1)
                os.makedirs(os.path.dirname(q), exist_ok=True)
                with open(q, "wb") as f:
                    f.write(self.data.get(ino, b""))


def initial(before, root):
    """The tree before the command, with its paths where the command saw them."""
    fs = Fs(before)
    fs.entries = {p.replace(before, root, 1): v for p, v in fs.entries.items()}
    fs.root = root
    return fs


def inode_map(ops, before, root):
    """Which inode each op's path means when it ran (the trace, replayed whole)."""
    fs = initial(before, root)
    inodes, live = {}, dict(fs.entries)
    for op in ops:
        kind, a, b = op
        if kind == "create":
            if a not in live:
                live[a] = fs.next
                fs.next += 1
            inodes[id(op)] = live[a]
        elif kind in ("write", "truncate"):
            inodes[id(op)] = live.get(a)
        elif kind == "sync":
            inodes[id(op)] = live.get(a)
        elif kind == "rename" and a in live:
            live[b] = live.pop(a)
        elif kind == "unlink":
            live.pop(a, None)
    return inodes, fs.next


def durable(ops, k, inodes):
    """Indexes of ops before k that a later sync before k made durable."""
    forced = set()
    for j in range(k):
        kind, a, _ = ops[j]
        if kind == "syncall":
            forced.update(i for i in range(j) if ops[i][0] not in ("sync", "syncall"))
        elif kind == "sync":
            ino = inodes.get(id(ops[j]))
            for i in range(j):
                ki, ai, bi = ops[i]
                if ki in ("write", "truncate") and inodes.get(id(ops[i])) == ino and ino is not None:
                    forced.add(i)
                elif ki in ("create", "unlink", "mkdir", "rmdir") and os.path.dirname(ai) == a:
                    forced.add(i)
                elif ki == "rename" and (os.path.dirname(ai) == a or os.path.dirname(bi) == a):
                    # a rename is durable once both of its folders are synced;
                    # tracked per folder, both must appear
                    forced.add((i, a))
    out = set()
    for f in forced:
        if isinstance(f, tuple):
            i, _ = f
            ki, ai, bi = ops[i]
            da, db = os.path.dirname(ai), os.path.dirname(bi)
            if (i, da) in forced and (i, db) in forced:
                out.add(i)
        else:
            out.add(f)
    return out


def main():
    sep = sys.argv.index("--")
    binary, before = sys.argv[1], os.path.abspath(sys.argv[2])
    expects = [tree_files(t) for t in sys.argv[3:sep]]
    command = sys.argv[sep + 1 :]
    samples = int(os.environ.get("PL_SAMPLES", "40"))
    rng = random.Random(int(os.environ.get("PL_SEED", "1")))
    drop = os.environ.get("PL_DROP_SYNC") == "1"
    work = tempfile.mkdtemp(prefix="powerloss.")
    try:
        root = os.path.join(work, "T")
        shutil.copytree(before, root, symlinks=True)
        trace = os.path.join(work, "trace.txt")
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", "1000000000", "-e", "trace=" + TRACED,
                        "-o", trace, binary] + command + ["-r", root], cwd=work, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ops = parse(trace, root)
        if not ops:
            print("powerloss: nothing traced")
            return 2
        lo, hi = 0, len(ops)
        if drop:
            asides = [i for i, o in enumerate(ops) if o[0] == "rename" and ".~" in os.path.basename(o[2])]
            ins = [i for i, o in enumerate(ops) if o[0] == "rename" and ".$" in os.path.basename(o[1])]
            if not asides or not ins:
                print("powerloss: no swap in the trace")
                return 2
            dropped = [i for i in range(asides[0], ins[0]) if ops[i][0] in ("sync", "syncall")]
            if not dropped:
                print("powerloss: no sync between moving aside and moving in")
                return 2
            ops = [o for i, o in enumerate(ops) if i not in set(dropped)]
            later = [i for i, o in enumerate(ops) if i > ins[0] - len(dropped) and o[0] in ("sync", "syncall")]
            lo, hi = ins[0] - len(dropped) + 1, (later[0] if later else len(ops))
        inodes, _ = inode_map(ops, before, root)
        seen, bad, runs, leftovers = set(), 0, 0, 0
        points = list(range(lo, hi + 1))
        states = []
        # Every crash point once with all unsynced changes lost and once with
        # all kept, then random subsets in random orders.
        for k in points:
            states.append((k, "none"))
            states.append((k, "all"))
        while len(states) < 2 * len(points) + samples:
            states.append((rng.choice(points), "random"))
        if not drop:
            rng.shuffle(states)
            states = states[: max(samples, 1)] if samples < len(states) else states
        for k, how in states:
            forced = durable(ops, k, inodes)
            optional = [i for i in range(k) if i not in forced and ops[i][0] not in ("sync", "syncall")]
            if how == "none":
                chosen = []
            elif how == "all":
                chosen = list(optional)
            else:
                chosen = [i for i in optional if rng.random() < 0.5]
                rng.shuffle(chosen)
            # Contents change in their own order (a synced write implies the
            # earlier ones to that file); folder entries in any order.
            kept = set(forced) | set(chosen)
            fs = initial(before, root)
            for i in sorted(kept):
                if ops[i][0] in ("create", "write", "truncate"):
                    fs.apply_data(ops[i], inodes)
            entries = [i for i in chosen if ops[i][0] not in ("write", "truncate")]
            order = sorted(i for i in forced if ops[i][0] not in ("write", "truncate"))
            order += entries if how == "random" else sorted(entries)
            if how != "random":
                order = sorted(order)
            for i in order:
                fs.apply_entry(ops[i], inodes)
            key = hashlib.sha256(repr(sorted((p, bytes(fs.data.get(v, b"")) if v != "dir" else v)
                                             for p, v in fs.entries.items())).encode()).hexdigest()
            if key in seen:
                continue
            seen.add(key)
            state = os.path.join(work, "S")
            shutil.rmtree(state, ignore_errors=True)
            fs.write_out(state)
            runs += 1
            subprocess.run([binary, "remove", "acme.none", "-r", state], cwd=work, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            got = tree_files(state)
            kept = {p: h for p, h in got.items() if not scratch(p)}
            if len(kept) != len(got):
                leftovers += 1
            if not any(kept == e for e in expects):
                bad += 1
                print("powerloss: a crash at op %d of %d (%s) leaves neither version:" % (k, len(ops), how))
                for e in expects[:2]:
                    for p in sorted(set(e) | set(kept)):
                        if e.get(p) != kept.get(p):
                            print("   ", p, (e.get(p) or "-")[:12], "->", (kept.get(p) or "-")[:12])
                    print("    --")
                if drop:
                    break
                if bad > 3:
                    break
        print("powerloss: %d operations, %d crash states run, %d bad, %d with scratch left%s"
              % (len(ops), runs, bad, leftovers, " (a sync dropped)" if drop else ""))
        return 1 if bad else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
